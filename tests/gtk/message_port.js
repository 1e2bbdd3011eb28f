// The Windows web view's message port (window.chrome.webview), played in the
// real engine on top of the WebKit channel the way the Windows backend treats
// messages: "<call id>:<message>" comes in, the message goes to the host, and
// the host's reply is handed back by running the interface's `answer` with
// that id. Injected before the script interface, which then takes this port;
// the port meets the channel's own script (host/scripts/channel.js) the way
// the interface does where there is no port.
// What the interface posted is kept in `window.__portSent` for the tests, and
// `window.__portRaw(message)` hands any message to the channel's script as
// it stands, giving a promise of the reply.
(function () {
  "use strict";
  let element = null;
  const raw = new Map();
  let nextRaw = 1;
  const onReply = (ev) => {
    const colon = ev.detail.indexOf(":");
    const id = ev.detail.substring(0, colon);
    const reply = ev.detail.substring(colon + 1);
    if (raw.has(id)) {
      raw.get(id)(reply);
      raw.delete(id);
    } else {
      window.__PERLO_IC__.answer(id, reply);
    }
  };
  const dispatch = (id, message) => {
    element.setAttribute("data-cagri", id);
    element.dispatchEvent(new CustomEvent("perlo-ileti", { detail: message }));
  };
  const attach = (e) => {
    element = e;
    element.addEventListener("perlo-cevap", onReply);
  };
  const take = (ev) => {
    document.removeEventListener("perlo-arayuz", take, true);
    if (element) return;
    ev.preventDefault();
    attach(ev.relatedTarget);
  };
  document.addEventListener("perlo-arayuz", take, true);
  const own = document.createElement("span");
  if (!document.dispatchEvent(new FocusEvent("perlo-kanal", { relatedTarget: own, cancelable: true })) && !element) {
    document.removeEventListener("perlo-arayuz", take, true);
    attach(own);
  }
  const sent = [];
  Object.defineProperty(window, "__portSent", { value: sent });
  Object.defineProperty(window, "__portRaw", {
    value: (message) => new Promise((resolve) => {
      const id = "ham." + nextRaw++;
      raw.set(id, resolve);
      dispatch(id, message);
    }),
  });
  window.chrome = {
    webview: {
      postMessage(text) {
        sent.push(text);
        const colon = text.indexOf(":");
        dispatch(text.substring(0, colon), text.substring(colon + 1));
      },
    },
  };
})();
