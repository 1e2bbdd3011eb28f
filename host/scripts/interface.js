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

  // Methods are called through `call(method, object, ...)`, which was bound
  // here: a page that replaces a prototype's method later changes nothing.
  const call = Function.prototype.call.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const promiseThen = Promise.prototype.then;
  const StringCtor = String;
  const define = Object.defineProperty;
  const freeze = Object.freeze;
  const isView = ArrayBuffer.isView;
  const ArrayBufferCtor = ArrayBuffer;
  const Uint8ArrayCtor = Uint8Array;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const CustomEventCtor = CustomEvent;
  const FocusEventCtor = FocusEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const preventDefault = Event.prototype.preventDefault;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const detailOf = getter(CustomEvent.prototype, "detail");
  const relatedTargetOf = getter(FocusEvent.prototype, "relatedTarget");
  const persistedOf = getter(PageTransitionEvent.prototype, "persisted");
  const setAttribute = Element.prototype.setAttribute;
  const createElement = Document.prototype.createElement;
  const indexOf = String.prototype.indexOf;
  const substring = String.prototype.substring;
  const getRandomValues = Crypto.prototype.getRandomValues;
  const cryptoObject = window.crypto;
  const Uint32ArrayCtor = Uint32Array;
  const doc = document;

  // A random token of this document.
  function randomToken() {
    const random = new Uint32ArrayCtor(2);
    call(getRandomValues, cryptoObject, random);
    return random[0].toString(36) + random[1].toString(36);
  }

  // Calls waiting for their reply, by call id; the ids start with a random
  // token of this document, so a reply meant for the document before never
  // settles a call of this one.
  function replies() {
    const documentToken = randomToken();
    const pending = new MapCtor();
    let nextCall = 1;
    return {
      // Runs `post(id, message)` and gives the promise of the reply to `id`.
      send(message, post) {
        const id = documentToken + "." + nextCall++;
        return new PromiseCtor((resolve, reject) => {
          call(mapSet, pending, id, resolve);
          try {
            post(id, message);
          } catch (e) {
            call(mapDelete, pending, id);
            reject(e);
          }
        });
      },
      answer(id, reply) {
        const resolve = call(mapGet, pending, id);
        if (!resolve) return;
        call(mapDelete, pending, id);
        resolve(reply);
      },
    };
  }

  // The transport of the web view this page runs in: `send(message)` hands a
  // message to the host and gives a promise of the host's reply text;
  // `answer(id, reply)` is how the host's reply to call `id` comes back.
  //  - the web view's message port (window.chrome.webview), top frame only:
  //    each message goes as "<call id>:<message>", and the host answers by
  //    running `answer` with that id;
  //  - otherwise the channel's own script in its script world (channel.js),
  //    reached through one element that only the two of them hold: each
  //    message is dispatched on it with its call id, and the reply comes back
  //    on it the same way.
  function openTransport() {
    const port = window.chrome && window.chrome.webview;
    if (port && typeof port.postMessage === "function") {
      if (window.top !== window) return null;
      const postToPort = port.postMessage.bind(port);
      const waiting = replies();
      return {
        send: (message) => waiting.send(message, (id, text) => postToPort(id + ":" + text)),
        answer: waiting.answer,
      };
    }
    const waiting = replies();
    let element = null;
    const onReply = (ev) => {
      const text = call(detailOf, ev);
      if (typeof text !== "string") return;
      const colon = call(indexOf, text, ":");
      if (colon <= 0) return;
      waiting.answer(call(substring, text, 0, colon), call(substring, text, colon + 1));
    };
    const attach = (e) => {
      element = e;
      call(addListener, element, "perlo-cevap", onReply);
    };
    const take = (ev) => {
      call(removeListener, doc, "perlo-arayuz", take, true);
      if (element) return;
      const e = call(relatedTargetOf, ev);
      if (!e) return;
      call(preventDefault, ev);
      attach(e);
    };
    call(addListener, doc, "perlo-arayuz", take, true);
    const own = call(createElement, doc, "span");
    const taken = !call(dispatch, doc, new FocusEventCtor("perlo-kanal", { relatedTarget: own, cancelable: true }));
    if (taken && !element) {
      call(removeListener, doc, "perlo-arayuz", take, true);
      attach(own);
    }
    return {
      send: (message) => waiting.send(message, (id, text) => {
        if (!element) throw "the page channel is not open";
        call(setAttribute, element, "data-cagri", id);
        call(dispatch, element, new CustomEventCtor("perlo-ileti", { detail: text }));
      }),
      answer: () => {},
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
      call(promiseThen, sent,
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
  const registered = new MapCtor();  // callback id -> what it listens for, to register again
  // Ids start at a random place in each document, so that an event addressed to
  // the listeners of the document before finds none of this one's.
  let nextCallback = (() => {
    const random = new Uint32ArrayCtor(1);
    call(getRandomValues, cryptoObject, random);
    return random[0] * 0x800 + 1;
  })();
  // The page generation this document's listeners were registered under (the
  // host's count of the window's documents): deliveries name the generation
  // they are for, and any other runs nothing here.
  let generation = null;

  function normaliseTarget(target) {
    if (target === undefined || target === null) return { kind: "Any" };
    if (typeof target === "string") return target;
    const out = { kind: StringCtor(target.kind) };
    if (target.label !== undefined) out.label = target.label;
    return out;
  }

  function unlisten(event, eventId) {
    call(mapDelete, callbacks, eventId);
    call(mapDelete, registered, eventId);
    return invoke("plugin:event|unlisten", { event, eventId });
  }

  // Registers the callback `id` with the host; resolves with its event id.
  function register(id, event, target) {
    return call(promiseThen, invoke("plugin:event|listen", { event, target, handler: id }), (reply) => {
      if (reply && typeof reply.generation === "number") generation = reply.generation;
      return reply ? reply.eventId : undefined;
    });
  }

  // Registers `handler` for `event`; resolves with a function that removes it.
  function listen(event, handler, options) {
    if (typeof handler !== "function") return PromiseCtor.reject("the event handler is not a function");
    const id = nextCallback++;
    call(mapSet, callbacks, id, handler);
    const target = normaliseTarget(options && options.target);
    call(mapSet, registered, id, { event: StringCtor(event), target });
    return call(promiseThen, register(id, event, target),
      (eventId) => () => unlisten(event, eventId),
      (e) => {
        call(mapDelete, callbacks, id);
        call(mapDelete, registered, id);
        throw e;
      });
  }

  // A document the engine kept and shows again (back and forward) is a new
  // page for the host, which knows none of its listeners: they are registered
  // again, and until then no delivery runs here.
  call(addListener, window, "pageshow", (ev) => {
    if (!call(persistedOf, ev)) return;
    generation = null;
    call(mapForEach, registered, (what, id) => {
      call(promiseThen, register(id, what.event, what.target), undefined, reportError);
    });
  }, true);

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
  // payload as JSON text; each listener gets its own copy), when this document
  // is the page of `forGeneration`. True when at least one of the listeners is
  // here, so that the host can tell an event that reached no one here.
  function deliver(event, payloadText, ids, forGeneration) {
    if (generation === null || forGeneration !== generation) return false;
    let found = false;
    for (let i = 0; i < ids.length; i++) {
      const handler = call(mapGet, callbacks, ids[i]);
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
