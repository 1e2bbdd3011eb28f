"""Recording fakes on the sandbox's session bus: a notification server and a StatusNotifierWatcher.

Both live on one bus connection served by a GLib main loop on a thread of their own, so the test
thread can wait on what they recorded while the program talks to them.
"""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .record import Recorder  # noqa: E402

NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"

SERVER_INFO = ("perlo-e2e-notifications", "perlo-e2e", "1.0", "1.2")
CAPABILITIES = ["body", "persistence"]

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="capabilities" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
  </interface>
</node>"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class SessionFakes:
    """Owns org.freedesktop.Notifications and (optionally) org.kde.StatusNotifierWatcher."""

    def __init__(self, bus_address, watcher=True):
        self.bus_address = bus_address
        self.with_watcher = watcher
        self.notifications = Recorder()   # every Notify call, as a dict
        self.calls = Recorder()           # every method call on either fake: (interface, method)
        self.items = Recorder()           # every tray item registration
        self.unregistered = Recorder()
        self.item_signals = Recorder()    # signals of tray items and their menus, as a host hears them
        self._registered = []             # "service/path" texts, in order
        self._lock = threading.Lock()
        self._next_id = 0
        self._ready = threading.Event()
        self._error = None
        self._ctx = None
        self._loop = None
        self._conn = None
        self._thread = threading.Thread(target=self._run, name="dbus-fakes", daemon=True)

    # ---- lifecycle -------------------------------------------------------------------------
    def start(self, timeout=10):
        self._thread.start()
        if not self._ready.wait(timeout):
            raise RuntimeError("D-Bus fakes did not start")
        if self._error:
            raise RuntimeError(f"D-Bus fakes failed: {self._error}")

    def stop(self):
        if self._loop is None:
            return
        src = GLib.idle_source_new()
        src.set_callback(lambda *_: (self._loop.quit(), False)[1])
        src.attach(self._ctx)
        self._thread.join(5)

    def start_watcher(self, timeout=10):
        """Puts the StatusNotifierWatcher on the bus (a tray host that starts late or again)."""
        self._on_loop(self._add_watcher, timeout)

    def stop_watcher(self, timeout=10):
        """Takes the watcher off the bus, as a tray host that ends; its items are forgotten."""
        self._on_loop(self._remove_watcher, timeout)

    def _on_loop(self, fn, timeout):
        done = threading.Event()
        failure = []

        def run(*_):
            try:
                fn()
            except Exception as e:  # reported to the caller
                failure.append(e)
            done.set()
            return False
        src = GLib.idle_source_new()
        src.set_callback(run)
        src.attach(self._ctx)
        if not done.wait(timeout):
            raise RuntimeError("the D-Bus fakes' loop did not run the request")
        if failure:
            raise failure[0]

    def _add_watcher(self):
        watcher_info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self._watcher_reg = self._conn.register_object(WATCHER_PATH, watcher_info, self._on_call,
                                                       self._on_get_property, None)
        self._request_name(WATCHER_NAME)

    def _remove_watcher(self):
        self._conn.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            GLib.Variant("(s)", (WATCHER_NAME,)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, -1, None)
        self._conn.unregister_object(self._watcher_reg)
        with self._lock:
            self._registered = []

    def registered_items(self):
        with self._lock:
            return list(self._registered)

    # ---- the service thread ----------------------------------------------------------------
    def _run(self):
        self._ctx = GLib.MainContext()
        self._ctx.push_thread_default()
        try:
            self._conn = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            notify_info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
            self._conn.register_object(NOTIFICATIONS_PATH, notify_info, self._on_call, None, None)
            self._request_name(NOTIFICATIONS_NAME)
            self._conn.signal_subscribe(
                "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE,
                self._on_name_owner_changed)
            # What a tray host listens to: the items' change signals and their menus'.
            for iface in ("org.kde.StatusNotifierItem", "com.canonical.dbusmenu"):
                self._conn.signal_subscribe(None, iface, None, None, None, Gio.DBusSignalFlags.NONE,
                                            self._on_item_signal)
            if self.with_watcher:
                self._add_watcher()
            self._loop = GLib.MainLoop(self._ctx)
        except Exception as e:  # reported to start()
            self._error = e
            self._ready.set()
            return
        self._ready.set()
        self._loop.run()
        self._conn.close_sync(None)
        self._ctx.pop_thread_default()

    def _request_name(self, name):
        reply = self._conn.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
            Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError(f"could not own {name}")

    def _on_call(self, conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        self.calls.add({"interface": interface, "method": method, "sender": sender,
                        "args": args, "time": time.monotonic()})
        if interface == "org.freedesktop.Notifications":
            self._notifications_call(conn, sender, method, args, invocation)
        else:
            self._watcher_call(conn, sender, method, args, invocation)

    def _notifications_call(self, conn, sender, method, args, invocation):
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, expire = args
            with self._lock:
                if replaces_id:
                    nid = replaces_id
                else:
                    self._next_id += 1
                    nid = self._next_id
            self.notifications.add({
                "id": nid, "app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
                "summary": summary, "body": body, "actions": list(actions), "hints": dict(hints),
                "expire_timeout": expire, "sender": sender, "time": time.monotonic()})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
            conn.emit_signal(None, NOTIFICATIONS_PATH, "org.freedesktop.Notifications",
                             "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", SERVER_INFO))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _watcher_call(self, conn, sender, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = args[0]
            # An item names either its bus name or its object path (then the sender is the name).
            if arg.startswith("/"):
                service, path = sender, arg
            else:
                service, path = arg, "/StatusNotifierItem"
            entry = f"{service}{path}"
            with self._lock:
                if entry not in self._registered:
                    self._registered.append(entry)
            self.items.add({"sender": sender, "service": service, "path": path, "arg": arg,
                            "time": time.monotonic()})
            invocation.return_value(None)
            conn.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.registered_items())
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_item_signal(self, conn, sender, path, interface, signal, params):
        self.item_signals.add({"sender": sender, "path": path, "interface": interface,
                               "signal": signal, "args": params.unpack(), "time": time.monotonic()})

    def _on_name_owner_changed(self, conn, sender, path, interface, signal, params):
        name, _old, new = params.unpack()
        if new:
            return
        with self._lock:
            gone = [e for e in self._registered if e.startswith(name + "/")]
            self._registered = [e for e in self._registered if e not in gone]
        for entry in gone:
            self.unregistered.add({"entry": entry, "time": time.monotonic()})
            conn.emit_signal(None, WATCHER_PATH, "org.kde.StatusNotifierWatcher",
                             "StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))
