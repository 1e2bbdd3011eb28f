#!/usr/bin/python3
"""Small X11 client for what xdotool and xwininfo do not give the driver, run as its own process:

    xhelper.py record        prints one JSON object a line for every top-level window created,
                             mapped, unmapped or destroyed: {"t", "kind", "window"}, "t" on the
                             monotonic clock (the same clock as the test's time.monotonic());
                             the first line is {"kind": "ready"} once it listens
    xhelper.py close WID     sends the window the close request a window manager sends
                             (WM_PROTOCOLS / WM_DELETE_WINDOW)
    xhelper.py clipboard     prints the text of the CLIPBOARD selection (empty when there is none)

Only libX11 (through ctypes) and, for the clipboard, GTK are used.
"""

import ctypes
import json
import sys
import time

CREATE_NOTIFY, DESTROY_NOTIFY, UNMAP_NOTIFY, MAP_NOTIFY, CLIENT_MESSAGE = 16, 17, 18, 19, 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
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
    return x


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
    while True:
        x.XNextEvent(dpy, ctypes.byref(ev))
        kind = KINDS.get(ev[0] & 0xFFFFFFFF)
        if kind:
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
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
