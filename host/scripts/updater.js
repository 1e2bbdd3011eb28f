// The self-updater's commands, for pages: window.__PERLO__.updater.
(function () {
  "use strict";
  const perlo = window.__PERLO__;
  if (!perlo) return;
  const invoke = perlo.invoke;
  const command = (name) => (options) => invoke("plugin:updater|" + name, options || {});
  Object.defineProperty(perlo, "updater", {
    enumerable: true,
    value: Object.freeze({
      check: command("check"),
      download: command("download"),
      install: command("install"),
      downloadAndInstall: command("download_and_install"),
    }),
  });
})();
