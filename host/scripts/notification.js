// Desktop notifications, for pages: window.__PERLO__.notification. It also
// stands in for the web's Notification interface, so a page's own notifications
// go to the desktop through the host as well; permission is always granted.
(function () {
  "use strict";
  const perlo = window.__PERLO__;
  if (!perlo) return;
  const invoke = perlo.invoke;

  // Only the title and the body travel; every other option is dropped.
  function notify(title, body) {
    const options = { title: String(title) };
    if (body !== undefined && body !== null) options.body = String(body);
    return invoke("plugin:notification|notify", { options });
  }

  Object.defineProperty(perlo, "notification", {
    enumerable: true,
    value: Object.freeze({
      isPermissionGranted: () => invoke("plugin:notification|is_permission_granted", {}),
      requestPermission: () => invoke("plugin:notification|request_permission", {}),
      sendNotification: (options) => {
        if (typeof options === "string") return notify(options, undefined);
        const o = options || {};
        return notify(o.title === undefined ? "" : o.title, o.body);
      },
    }),
  });

  const Base = window.EventTarget;
  class Notification extends Base {
    constructor(title, options) {
      super();
      if (arguments.length === 0) throw new TypeError("Notification: 1 argument required, but only 0 present.");
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined || o.body === null ? "" : String(o.body);
      this.tag = o.tag === undefined ? "" : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onshow = null;
      this.onerror = null;
      this.onclick = null;
      this.onclose = null;
      notify(this.title, this.body).then(
        () => this._fire("show"),
        () => this._fire("error"));
    }
    static get permission() { return "granted"; }
    static requestPermission(callback) {
      if (typeof callback === "function") callback("granted");
      return Promise.resolve("granted");
    }
    static get maxActions() { return 0; }
    close() { this._fire("close"); }
    _fire(type) {
      const ev = new Event(type);
      const own = this["on" + type];
      if (typeof own === "function") {
        try { own.call(this, ev); } catch (e) { console.error(e); }
      }
      this.dispatchEvent(ev);
    }
  }
  Object.defineProperty(window, "Notification", {
    value: Notification, writable: true, enumerable: false, configurable: true,
  });
})();
