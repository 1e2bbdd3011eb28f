#!/usr/bin/python3
"""Small X11 client for what xdotool and xwininfo do not give the driver, run as its own process:

    xhelper.py record        prints one JSON object a line for every top-level window created,
                             mapped, unmapped or destroyed: {"t", "kind", "window"}, "t" on the
                             monotonic clock (the same clock as the test's time.monotonic());
                             the first line is {"kind": "ready"} once it listens
    xhelper.py close WID     sends the window the close request a window manager sends
                             (WM_PROTOCOLS / WM_DELETE_WINDOW)
    xhelper.py clipboard     prints the text of the CLIPBOARD selection (empty when there is none)
    xhelper.py netclose WID  asks the window manager to close the window, as a taskbar or pager
                             does (_NET_CLOSE_WINDOW to the root window); the manager then sends
                             the window its WM_DELETE_WINDOW
    xhelper.py time          prints the X server's current time (a property change's timestamp),
                             the time a tray host puts into the click it passes on
    xhelper.py dock SIDE PX X,Y,W,H
                             maps a dock-type window (a panel) of PX pixels along the SIDE (right or
                             bottom) of the monitor at X,Y of size W×H, reserving the space with
                             _NET_WM_STRUT_PARTIAL, prints "ready" and stays until killed
    xhelper.py window TITLE  maps an ordinary top-level window titled TITLE (another program's
                             window to put in front), prints its id and stays until killed

`record` also prints the client messages sent to the root window (what clients ask the window
manager: {"kind": "client", "type": atom name, "window", "data": [five longs]}).

Only libX11 (through ctypes) and, for the clipboard, GTK are used.
"""

import ctypes
import json
import sys
import time

CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY, CLIENT_MESSAGE = 16, 17, 18, 19, 33
PROPERTY_NOTIFY = 28
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
SUBSTRUCTURE_REDIRECT_MASK = 1 << 20
PROPERTY_CHANGE_MASK = 1 << 22
XA_ATOM, XA_CARDINAL, XA_STRING = 4, 6, 31
KINDS = {CREATE_NOTIFY: "create", DESTROY_NOTIFY: "destroy", UNMAP_NOTIFY: "unmap", MAP_NOTIFY: "map"}


def xlib():
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XGetAtomName.restype = ctypes.c_void_p
    x.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XCreateSimpleWindow.restype = ctypes.c_ulong
    x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                  ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
    x.XSetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int]
    return x


def atom(x, dpy, name):
    return x.XInternAtom(dpy, name.encode(), 0)


def set_longs(x, dpy, window, prop, kind, values):
    data = (ctypes.c_long * len(values))(*values)
    x.XChangeProperty(dpy, window, atom(x, dpy, prop), kind, 32, 0, ctypes.byref(data), len(values))


def open_display(x):
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    return dpy


def record():
    x = xlib()
    dpy = open_display(x)
    x.XSelectInput(dpy, x.XDefaultRootWindow(dpy), SUBSTRUCTURE_NOTIFY_MASK)
    x.XSync(dpy, 0)
    print(json.dumps({"kind": "ready", "t": time.monotonic()}), flush=True)
    # XEvent is a union of 24 longs; for these four kinds the window is the sixth long
    # (CreateNotify: parent, window; the others: event, window).
    ev = (ctypes.c_long * 24)()
    names = {}
    while True:
        x.XNextEvent(dpy, ctypes.byref(ev))
        kind = KINDS.get(ev[0] & 0xFFFFFFFF)
        if (ev[0] & 0xFFFFFFFF) == CLIENT_MESSAGE:
            if ev[5] not in names:
                p = x.XGetAtomName(dpy, ev[5])
                names[ev[5]] = ctypes.string_at(p).decode() if p else str(ev[5])
                if p:
                    x.XFree(p)
            print(json.dumps({"kind": "client", "type": names[ev[5]], "window": ev[4] & 0xFFFFFFFFFFFFFFFF,
                              "data": [v & 0xFFFFFFFF for v in ev[7:12]], "t": time.monotonic()}), flush=True)
        elif kind:
            print(json.dumps({"kind": kind, "window": ev[5] & 0xFFFFFFFFFFFFFFFF, "t": time.monotonic()}),
                  flush=True)


def close(window):
    x = xlib()
    dpy = open_display(x)
    ev = (ctypes.c_long * 24)()
    ev[0] = CLIENT_MESSAGE
    ev[2] = 1                                               # send_event
    ev[4] = window                                          # window
    ev[5] = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)          # message_type
    ev[6] = 32                                              # format
    ev[7] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)      # data.l[0]
    ev[8] = 0                                               # data.l[1]: CurrentTime
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x.XSync(dpy, 0)
    x.XCloseDisplay(dpy)


def net_close(window):
    x = xlib()
    dpy = open_display(x)
    root = x.XDefaultRootWindow(dpy)
    ev = (ctypes.c_long * 24)()
    ev[0] = CLIENT_MESSAGE
    ev[2] = 1
    ev[4] = window
    ev[5] = atom(x, dpy, "_NET_CLOSE_WINDOW")
    ev[6] = 32
    ev[7] = server_time(x, dpy)  # data.l[0]: timestamp
    ev[8] = 2                    # data.l[1]: source indication, a pager (the user's request)
    x.XSendEvent(dpy, root, 0, SUBSTRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_REDIRECT_MASK, ctypes.byref(ev))
    x.XSync(dpy, 0)
    x.XCloseDisplay(dpy)


def server_time(x, dpy):
    """The X server's time now: the timestamp of a PropertyNotify caused on a window of our own."""
    w = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0)
    x.XSelectInput(dpy, w, PROPERTY_CHANGE_MASK)
    set_longs(x, dpy, w, "PERLO_E2E_TIME", XA_CARDINAL, [0])
    ev = (ctypes.c_long * 24)()
    while True:
        x.XNextEvent(dpy, ctypes.byref(ev))
        if (ev[0] & 0xFFFFFFFF) == PROPERTY_NOTIFY and ev[4] == w:
            return ev[6] & 0xFFFFFFFF  # XPropertyEvent: type, serial, send_event, display, window, atom, time


def print_time():
    x = xlib()
    dpy = open_display(x)
    print(server_time(x, dpy), flush=True)


def dock(side, size, monitor):
    """A panel along one side of the monitor (x, y, w, h) that reserves its space."""
    x = xlib()
    dpy = open_display(x)
    root = x.XDefaultRootWindow(dpy)
    mx, my, mw, mh = monitor
    # The struts count from the screen's edges: the root window's size.
    width, height = x.XDisplayWidth(dpy, 0), x.XDisplayHeight(dpy, 0)
    strut = [0] * 12  # left, right, top, bottom, then the start and end of each
    if side == "right":
        gx, gy, gw, gh = mx + mw - size, my, size, mh
        strut[1] = width - (mx + mw) + size
        strut[6], strut[7] = my, my + mh - 1
    elif side == "bottom":
        gx, gy, gw, gh = mx, my + mh - size, mw, size
        strut[3] = height - (my + mh) + size
        strut[10], strut[11] = mx, mx + mw - 1
    else:
        sys.exit(f"unknown side {side}")
    w = x.XCreateSimpleWindow(dpy, root, gx, gy, gw, gh, 0, 0, 0x303030)
    x.XStoreName(dpy, w, f"panel-{side}".encode())
    # Its place and size as the panel's own (WM_NORMAL_HINTS: USPosition, USSize), so that the
    # manager leaves it along its edge.
    set_longs(x, dpy, w, "WM_NORMAL_HINTS", atom(x, dpy, "WM_SIZE_HINTS"), [1 | 2, gx, gy, gw, gh] + [0] * 13)
    set_longs(x, dpy, w, "_NET_WM_WINDOW_TYPE", XA_ATOM, [atom(x, dpy, "_NET_WM_WINDOW_TYPE_DOCK")])
    set_longs(x, dpy, w, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, strut)
    set_longs(x, dpy, w, "_NET_WM_STRUT", XA_CARDINAL, strut[:4])
    x.XMapWindow(dpy, w)
    x.XSync(dpy, 0)
    print("ready", hex(w), flush=True)
    ev = (ctypes.c_long * 24)()
    while True:
        x.XNextEvent(dpy, ctypes.byref(ev))


def window(title):
    """An ordinary window of another program, which takes the focus when it is activated."""
    x = xlib()
    dpy = open_display(x)
    w = x.XCreateSimpleWindow(dpy, x.XDefaultRootWindow(dpy), 100, 100, 500, 400, 0, 0, 0x806040)
    x.XStoreName(dpy, w, title.encode())
    # An ordinary client's hints: it takes the keyboard input (WM_HINTS: InputHint, input true)
    # and has a class.
    set_longs(x, dpy, w, "WM_HINTS", atom(x, dpy, "WM_HINTS"), [1, 1, 0, 0, 0, 0, 0, 0, 0])
    wm_class = b"baska\0Baska\0"
    x.XChangeProperty(dpy, w, atom(x, dpy, "WM_CLASS"), XA_STRING, 8, 0, wm_class, len(wm_class))
    protocols = (ctypes.c_ulong * 1)(atom(x, dpy, "WM_DELETE_WINDOW"))
    x.XSetWMProtocols(dpy, w, ctypes.byref(protocols), 1)
    x.XMapWindow(dpy, w)
    x.XSync(dpy, 0)
    print(hex(w), flush=True)
    ev = (ctypes.c_long * 24)()
    while True:
        x.XNextEvent(dpy, ctypes.byref(ev))


def clipboard():
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    Gtk.init([])
    text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
    sys.stdout.write(text or "")


def main(args):
    if args[:1] == ["record"]:
        record()
    elif args[:1] == ["close"] and len(args) == 2:
        close(int(args[1], 0))
    elif args[:1] == ["clipboard"]:
        clipboard()
    elif args[:1] == ["netclose"] and len(args) == 2:
        net_close(int(args[1], 0))
    elif args[:1] == ["time"]:
        print_time()
    elif args[:1] == ["dock"] and len(args) == 4:
        dock(args[1], int(args[2]), [int(v) for v in args[3].split(",")])
    elif args[:1] == ["window"] and len(args) == 2:
        window(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
