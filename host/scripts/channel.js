// The channel's own side: the only script that reaches the host's message
// handler, which the host registers in a script world of its own. Injected at
// document start into the top frame, in that world; no page script and no
// frame can reach this world's objects.
//
// The script interface in the page's world reaches this side through one
// element that neither side ever puts into the document, so no page listener
// sees what crosses it. The two sides meet once at document start, before any
// page script runs: each announces its own element to the other with a
// "perlo-kanal" event on the document (the interface) or "perlo-arayuz" (this
// side), whichever comes second finds the first one listening, and the
// listener takes the announced element and cancels the event. Nothing else is
// accepted afterwards.
//
// On that element the interface dispatches "perlo-ileti" events whose detail is
// the message, with the call's id in the element's "data-cagri" attribute; a
// message goes to the host only when it is at most the size limit and begins
// with the call key, so a message the interface did not build never leaves
// this process. The host's reply comes back as a "perlo-cevap" event on the
// element, "<call id>:<reply>".
(function () {
  "use strict";
  const KEY = "@@PERLO_KEY@@";
  const LIMIT = Number("@@PERLO_LIMIT@@");
  const TOO_LARGE = "@@PERLO_TOO_LARGE@@";
  const BAD_KEY = "@@PERLO_BAD_KEY@@";

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.perlo;
  if (!channel || typeof channel.postMessage !== "function") return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const StringCtor = String;
  const CustomEventCtor = CustomEvent;

  let port = null;
  const reply = (id, text) => {
    try {
      port.dispatchEvent(new CustomEventCtor("perlo-cevap", { detail: id + ":" + text }));
    } catch (_) {
      // The document is going away.
    }
  };
  const refuse = (id, text) => reply(id, "0" + stringify(text));

  function onMessage(ev) {
    // The call id is on the element for the time of the dispatch.
    const id = StringCtor(port.getAttribute("data-cagri"));
    const text = ev.detail;
    // The length decides before any character is read, then the key.
    if (typeof text !== "string") {
      refuse(id, BAD_KEY);
      return;
    }
    if (text.length > LIMIT) {
      refuse(id, TOO_LARGE);
      return;
    }
    if (text.substring(0, KEY.length) !== KEY) {
      refuse(id, BAD_KEY);
      return;
    }
    let sent;
    try {
      sent = post(text);
    } catch (e) {
      refuse(id, StringCtor(e && e.message ? e.message : e));
      return;
    }
    sent.then((answer) => reply(id, StringCtor(answer)), (e) => refuse(id, StringCtor(e && e.message ? e.message : e)));
  }

  function attach(element) {
    port = element;
    port.addEventListener("perlo-ileti", onMessage);
  }

  function take(ev) {
    document.removeEventListener("perlo-kanal", take, true);
    if (port) return;
    const element = ev.relatedTarget;
    if (!element || typeof element.addEventListener !== "function") return;
    ev.preventDefault();
    attach(element);
  }

  document.addEventListener("perlo-kanal", take, true);
  const own = document.createElement("span");
  const taken = !document.dispatchEvent(new FocusEvent("perlo-arayuz", { relatedTarget: own, cancelable: true }));
  if (taken && !port) {
    document.removeEventListener("perlo-kanal", take, true);
    attach(own);
  }
})();
