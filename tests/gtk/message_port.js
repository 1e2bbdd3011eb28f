// The Windows web view's message port (window.chrome.webview), played in the
// real engine on top of the WebKit channel the way the Windows backend treats
// messages: "<call id>:<message>" comes in, the message goes to the host, and
// the host's reply is handed back by running the interface's `answer` with
// that id. Injected before the script interface, which then takes this port.
// What the interface posted is kept in `window.__portSent` for the tests.
(function () {
  "use strict";
  const channel = window.webkit.messageHandlers.perlo;
  const post = channel.postMessage.bind(channel);
  const sent = [];
  Object.defineProperty(window, "__portSent", { value: sent });
  window.chrome = {
    webview: {
      postMessage(text) {
        sent.push(text);
        const colon = text.indexOf(":");
        const id = text.substring(0, colon);
        post(text.substring(colon + 1)).then((reply) => window.__PERLO_IC__.answer(id, reply));
      },
    },
  };
})();
