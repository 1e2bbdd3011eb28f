// Start at login, for pages: window.__PERLO__.autostart.
(function () {
  "use strict";
  const perlo = window.__PERLO__;
  if (!perlo) return;
  const invoke = perlo.invoke;
  Object.defineProperty(perlo, "autostart", {
    enumerable: true,
    value: Object.freeze({
      enable: () => invoke("plugin:autostart|enable", {}),
      disable: () => invoke("plugin:autostart|disable", {}),
      isEnabled: () => invoke("plugin:autostart|is_enabled", {}),
    }),
  });
})();
