#!/usr/bin/python3
"""A bare WebKitGTK window that loads addresses one after another and prints what the engine did,
one JSON object a line: {"uri", "event": "finished" | "failed" | "tls-error", "error"}.

The sandbox checks use it to show, without the program, that the engine inside the sandbox
resolves the host names, trusts the test CA, refuses the untrusted certificate and runs the test
console. It keeps its window open after the last address until it is ended.
"""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

TITLE = "E2E Sonda"


def say(**kw):
    sys.stdout.write(json.dumps(kw) + "\n")
    sys.stdout.flush()


def main(uris):
    win = Gtk.Window(title=TITLE)
    win.set_default_size(1000, 700)
    view = WebKit2.WebView()
    win.add(view)
    win.connect("destroy", Gtk.main_quit)
    pending = list(uris)
    state = {"failed": False}

    def next_uri():
        if pending:
            state["failed"] = False
            view.load_uri(pending.pop(0))

    def on_changed(v, event):
        if event == WebKit2.LoadEvent.FINISHED:
            if not state["failed"]:
                say(uri=v.get_uri(), event="finished", error=None)
            GLib.idle_add(lambda: (next_uri(), False)[1])

    def on_failed(v, event, uri, error):
        state["failed"] = True
        say(uri=uri, event="failed", error=error.message)
        return False

    def on_tls(v, uri, cert, errors):
        state["failed"] = True
        say(uri=uri, event="tls-error", error=str(int(errors)))
        return False

    view.connect("load-changed", on_changed)
    view.connect("load-failed", on_failed)
    view.connect("load-failed-with-tls-errors", on_tls)
    win.show_all()
    next_uri()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
