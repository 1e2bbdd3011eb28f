// Ending and restarting the program, for pages: window.__PERLO__.process.
(function () {
  "use strict";
  const perlo = window.__PERLO__;
  if (!perlo) return;
  const invoke = perlo.invoke;
  Object.defineProperty(perlo, "process", {
    enumerable: true,
    value: Object.freeze({
      exit: (code) => invoke("plugin:process|exit", { code: code === undefined ? 0 : code }),
      relaunch: () => invoke("plugin:process|restart", {}),
    }),
  });
})();
