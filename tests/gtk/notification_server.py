"""A desktop notification service for the tests: owns
org.freedesktop.Notifications on the session bus and writes every Notify call
it receives as one JSON line to the file given as its first argument. Its
capabilities are "body", or the comma-separated list given as the second
argument. Prints "ready" once it owns the name."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""

out = open(sys.argv[1], "a", encoding="utf-8")
capabilities = sys.argv[2].split(",") if len(sys.argv) > 2 else ["body"]
next_id = [1]


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "Notify":
        a = params.unpack()
        out.write(json.dumps({
            "app_name": a[0], "replaces_id": a[1], "app_icon": a[2], "summary": a[3], "body": a[4],
            "actions": a[5], "hints": a[6], "expire_timeout": a[7],
        }, ensure_ascii=False) + "\n")
        out.flush()
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        next_id[0] += 1
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("deneme", "perlo", "1", "1.2")))


def on_bus(conn, name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()
