#!/usr/bin/python3
"""A stand-in StatusNotifierItem with a two-entry dbusmenu, for checking the driver's tray
helpers without the program. It registers with the watcher and prints every call it gets as one
JSON line: {"method", "args"}."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

ITEM_XML = """
<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  </interface>
</node>"""

MENU_XML = """
<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
  </interface>
</node>"""

# One 2 x 1 icon: an opaque red pixel and a half-transparent blue one, ARGB big-endian.
ICON = [(2, 1, bytes([255, 255, 0, 0, 128, 0, 0, 255]))]


def say(**kw):
    sys.stdout.write(json.dumps(kw) + "\n")
    sys.stdout.flush()


def item_property(name):
    return {
        "Id": GLib.Variant("s", "stand-in"),
        "Title": GLib.Variant("s", "Stand-in"),
        "Status": GLib.Variant("s", "Active"),
        "Menu": GLib.Variant("o", "/MenuBar"),
        "IconPixmap": GLib.Variant("a(iiay)", ICON),
        "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], "İpucu", "")),
    }.get(name)


def layout():
    def entry(item_id, label, enabled=True):
        props = {"label": GLib.Variant("s", label), "enabled": GLib.Variant("b", enabled)}
        return GLib.Variant("(ia{sv}av)", (item_id, props, []))
    root = (0, {"children-display": GLib.Variant("s", "submenu")},
            [entry(1, "Birinci"), entry(2, "İkinci", False)])
    return GLib.Variant("(u(ia{sv}av))", (1, root))


def on_call(conn, sender, path, iface, method, params, invocation):
    say(method=method, args=params.unpack())
    if method == "GetLayout":
        invocation.return_value(layout())
    else:
        invocation.return_value(None)


def main():
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    item = Gio.DBusNodeInfo.new_for_xml(ITEM_XML).interfaces[0]
    menu = Gio.DBusNodeInfo.new_for_xml(MENU_XML).interfaces[0]
    conn.register_object("/StatusNotifierItem", item, on_call,
                         lambda c, s, p, i, name: item_property(name), None)
    conn.register_object("/MenuBar", menu, on_call, None, None)
    conn.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                   GLib.Variant("(s)", ("/StatusNotifierItem",)), None,
                   Gio.DBusCallFlags.NONE, 5000, None)
    say(method="registered", args=[conn.get_unique_name()])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
