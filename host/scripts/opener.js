// Opening addresses in the system's default handler, for pages:
// window.__PERLO__.opener. Link clicks that would open a new window (target
// "_blank", or Ctrl or Shift held) go to the default handler as well.
(function () {
  "use strict";
  const perlo = window.__PERLO__;
  if (!perlo) return;
  const invoke = perlo.invoke;
  const openUrl = (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith });
  Object.defineProperty(perlo, "opener", { enumerable: true, value: Object.freeze({ openUrl }) });

  const Anchor = window.HTMLAnchorElement;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === "function" ? e.composedPath() : [e.target];
    let link = null;
    for (const node of path) {
      if (node instanceof Anchor) {
        link = node;
        break;
      }
    }
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let address;
    try {
      address = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(address.protocol)) return;
    e.preventDefault();
    openUrl(link.href).catch((err) => console.error(err));
  });
})();
