// The host's page interface: command calls, events and a small window API,
// published as the one global object `window.__PERLO__`.
//
// Injected at document start into the top frame of every page, before any of the
// page's own scripts. The host substitutes the call key and the window label
// below. The key stays inside this closure: it is never stored on an object the
// page can reach, and every built-in the calls rely on is taken here, before the
// page can replace it.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__PERLO__")) return;

  const KEY = "@@PERLO_KEY@@";
  const LABEL = "@@PERLO_LABEL@@";

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const StringCtor = String;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const MapCtor = Map;

  // The transport of the web view this page runs in: `send(message)` hands a
  // message to the host and gives a promise of the host's reply text;
  // `answer(id, reply)` is how a host without replies of its own hands one back.
  //  - the web view's message port (window.chrome.webview), top frame only:
  //    each message goes as "<call id>:<message>", and the host answers by
  //    running `answer` with that id. The ids start with a random token of this
  //    document, so an answer meant for the document before never settles a
  //    call of this one;
  //  - otherwise a message handler with replies (window.webkit.messageHandlers.perlo).
  function openTransport() {
    const port = window.chrome && window.chrome.webview;
    if (!port || typeof port.postMessage !== "function") {
      const handlers = window.webkit && window.webkit.messageHandlers;
      const channel = handlers && handlers.perlo;
      if (!channel || typeof channel.postMessage !== "function") return null;
      const postToChannel = channel.postMessage.bind(channel);
      return { send: (message) => postToChannel(message), answer: () => {} };
    }
    if (window.top !== window) return null;
    const post = port.postMessage.bind(port);
    const random = new Uint32Array(2);
    crypto.getRandomValues(random);
    const documentToken = random[0].toString(36) + random[1].toString(36);
    const pending = new MapCtor();
    let nextCall = 1;
    return {
      send(message) {
        const id = documentToken + "." + nextCall++;
        return new PromiseCtor((resolve, reject) => {
          pending.set(id, resolve);
          try {
            post(id + ":" + message);
          } catch (e) {
            pending.delete(id);
            reject(e);
          }
        });
      },
      answer(id, reply) {
        const resolve = pending.get(id);
        if (!resolve) return;
        pending.delete(id);
        resolve(reply);
      },
    };
  }
  const transport = openTransport();
  if (!transport) return;
  // This document's own address, read through the location object's getter
  // taken now (both are unforgeable, so the page cannot stand in for them).
  const here = window.location;
  const hrefDescriptor = Object.getOwnPropertyDescriptor(here, "href") ||
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(here), "href");
  const readHref = hrefDescriptor.get;
  const callHref = Function.prototype.call.bind(readHref);
  const reportError = (e) => {
    try {
      console.error(e);
    } catch (_) {
      // The page replaced the console; nothing else to do.
    }
  };

  // The call's arguments as JSON text: an object of named values, or raw bytes.
  function encodeArgs(args) {
    if (args === undefined || args === null) return ',"args":{}';
    if (args instanceof ArrayBufferCtor || isView(args)) {
      const bytes = args instanceof ArrayBufferCtor
        ? new Uint8ArrayCtor(args)
        : new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
      let out = ',"bytes":[';
      for (let i = 0; i < bytes.length; i++) out += (i ? "," : "") + bytes[i];
      return out + "]";
    }
    const text = stringify(args);
    return ',"args":' + (text === undefined ? "{}" : text);
  }

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return StringCtor(e);
  }

  // Calls a host command; resolves with its answer or rejects with its error text.
  // The message is the key followed by one JSON object: the command, the
  // address of this document and the arguments. The host compares the key
  // before it reads anything else.
  function invoke(cmd, args) {
    let message;
    try {
      // Built by concatenation, so no page-defined toJSON ever sees the key.
      message = KEY + '{"cmd":' + stringify(StringCtor(cmd)) + ',"url":' + stringify(callHref(here)) +
        encodeArgs(args) + "}";
    } catch (e) {
      return PromiseCtor.reject(errorText(e));
    }
    return new PromiseCtor((resolve, reject) => {
      let sent;
      try {
        sent = transport.send(message);
      } catch (e) {
        reject(errorText(e));
        return;
      }
      sent.then(
        (reply) => {
          if (typeof reply !== "string" || reply.length === 0) {
            reject("invalid reply from the host");
            return;
          }
          let value;
          try {
            value = parse(reply.substring(1));
          } catch (e) {
            reject(errorText(e));
            return;
          }
          if (reply.charCodeAt(0) === 49 /* "1" */) resolve(value);
          else reject(value);
        },
        (e) => reject(errorText(e)));
    });
  }

  // ---- events ----

  const callbacks = new MapCtor();  // callback id -> handler
  // Ids start at a random place in each document, so that an event addressed to
  // the listeners of the document before finds none of this one's.
  let nextCallback = Math.floor(Math.random() * 0x100000000) * 0x800 + 1;

  function normaliseTarget(target) {
    if (target === undefined || target === null) return { kind: "Any" };
    if (typeof target === "string") return target;
    const out = { kind: StringCtor(target.kind) };
    if (target.label !== undefined) out.label = target.label;
    return out;
  }

  function unlisten(event, eventId) {
    callbacks.delete(eventId);
    return invoke("plugin:event|unlisten", { event, eventId });
  }

  // Registers `handler` for `event`; resolves with a function that removes it.
  function listen(event, handler, options) {
    if (typeof handler !== "function") return PromiseCtor.reject("the event handler is not a function");
    const id = nextCallback++;
    callbacks.set(id, handler);
    const target = normaliseTarget(options && options.target);
    return invoke("plugin:event|listen", { event, target, handler: id }).then(
      (eventId) => () => unlisten(event, eventId),
      (e) => {
        callbacks.delete(id);
        throw e;
      });
  }

  // Like listen, but the handler runs for the first event only.
  function once(event, handler, options) {
    let off = null;
    let done = false;
    const wrapped = (ev) => {
      if (done) return;
      done = true;
      if (off) off();
      handler(ev);
    };
    return listen(event, wrapped, options).then((f) => {
      off = f;
      if (done) f();
      return f;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: normaliseTarget(target), event, payload });
  }

  // Hands one event to the page's listeners `ids` (called by the host with the
  // payload as JSON text; each listener gets its own copy).
  // Runs the handlers `ids` of this document; true when at least one of them is
  // here, so that the host can tell an event that reached no one here.
  function deliver(event, payloadText, ids) {
    let found = false;
    for (let i = 0; i < ids.length; i++) {
      const handler = callbacks.get(ids[i]);
      if (!handler) continue;
      found = true;
      let payload = null;
      try {
        payload = parse(payloadText);
      } catch (e) {
        reportError(e);
      }
      try {
        handler({ event, id: ids[i], payload });
      } catch (e) {
        reportError(e);
      }
    }
    return found;
  }

  // ---- windows ----

  const windowCommands = {
    show: "show",
    hide: "hide",
    setFocus: "set_focus",
    unminimize: "unminimize",
    isFocused: "is_focused",
    isVisible: "is_visible",
    title: "title",
    innerSize: "inner_size",
    outerSize: "outer_size",
    innerPosition: "inner_position",
    outerPosition: "outer_position",
    scaleFactor: "scale_factor",
    isFullscreen: "is_fullscreen",
    isMinimized: "is_minimized",
    isMaximized: "is_maximized",
    isDecorated: "is_decorated",
    isResizable: "is_resizable",
    isMaximizable: "is_maximizable",
    isMinimizable: "is_minimizable",
    isClosable: "is_closable",
    isEnabled: "is_enabled",
    isAlwaysOnTop: "is_always_on_top",
    theme: "theme",
  };
  const windowApi = { label: LABEL };
  for (const name of Object.keys(windowCommands)) {
    const cmd = "plugin:window|" + windowCommands[name];
    // Acts on the window of `label`, this page's own window when none is given.
    windowApi[name] = (label) => invoke(cmd, { label: label === undefined ? LABEL : label });
  }

  const appApi = {
    version: () => invoke("plugin:app|version", {}),
    name: () => invoke("plugin:app|name", {}),
    identifier: () => invoke("plugin:app|identifier", {}),
  };

  const api = {};
  const fixed = (value) => ({ value, enumerable: true, writable: false, configurable: false });
  Object.defineProperties(api, {
    invoke: fixed(invoke),
    event: fixed(freeze({ listen, once, unlisten, emit, emitTo })),
    window: fixed(freeze(windowApi)),
    app: fixed(freeze(appApi)),
  });
  define(window, "__PERLO__", { value: api, enumerable: false, writable: false, configurable: false });
  define(window, "__PERLO_IC__", {
    value: freeze({ deliver, answer: transport.answer }), enumerable: false, writable: false, configurable: false,
  });
})();
