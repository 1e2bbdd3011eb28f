#!/usr/bin/python3
"""A bare WebKitGTK window with one web view per address given, printing what the engine did,
one JSON object a line: {"uri", "event": "finished" | "failed" | "cancelled" | "abandoned" | "tls-error", "error"}.

The sandbox checks use it to show, without the program, that the engine inside the sandbox
resolves the host names, trusts the test CA, refuses the untrusted certificate and runs the test
console. It keeps its window open after the last address until it is ended.
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

TITLE = "E2E Sonda"

# With --fake-perlo every page gets a stand-in window.__PERLO__ before its scripts run, so the test
# console's steps can be checked in the real engine without the program: invoke answers
# {"komut", "arg"} (and rejects the command "reddet" with "hayır"); listen fires the event once.
FAKE_PERLO = r"""
window.__PERLO__ = {
  invoke(komut, arg) {
    return komut === "reddet" ? Promise.reject("hayır") : Promise.resolve({ komut: komut, arg: arg === undefined ? null : arg });
  },
  event: {
    listen(olay, isleyici, secenek) {
      const t = setTimeout(() => isleyici({ event: olay, id: 1, payload: { hedef: secenek ? secenek.target : null } }), 20);
      return Promise.resolve(() => clearTimeout(t));
    }
  }
};
"""


def say(**kw):
    sys.stdout.write(json.dumps(kw) + "\n")
    sys.stdout.flush()


def main(args):
    fake = "--fake-perlo" in args
    uris = [a for a in args if a != "--fake-perlo"]
    win = Gtk.Window(title=TITLE)
    win.set_default_size(1000, 700)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    win.add(box)
    win.connect("destroy", Gtk.main_quit)

    # One view per address, all loading at once: no load can cancel another one.
    for uri in uris:
        view = WebKit2.WebView()
        if fake:
            view.get_user_content_manager().add_script(WebKit2.UserScript(
                FAKE_PERLO, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
        failed = {"yes": False, "retries": 0}

        def retry(v, uri, failed, event, error):
            # The engine sometimes ends a load that its TLS check refused as
            # cancelled, or abandons it without any report, instead of reporting
            # the TLS error; such a load is tried again (a few times at most), so
            # that the check still gets to see the engine's verdict.
            if failed["retries"] >= 3:
                return False
            failed["retries"] += 1
            say(uri=uri, event=event, error=error)
            GLib.idle_add(lambda: v.load_uri(uri) and False)
            return True

        def on_changed(v, event, failed=failed, uri=uri):
            if event != WebKit2.LoadEvent.FINISHED:
                return
            if failed["yes"]:
                failed["yes"] = False
                return
            resource = v.get_main_resource()
            if resource is None or resource.get_response() is None:
                if retry(v, uri, failed, "abandoned", None):
                    return
            say(uri=v.get_uri(), event="finished", error=None)

        def on_failed(v, event, uri, error, failed=failed):
            cancelled = error.matches(WebKit2.NetworkError.quark(), WebKit2.NetworkError.CANCELLED) \
                or error.matches(Gio.io_error_quark(), Gio.IOErrorEnum.CANCELLED)
            failed["yes"] = True
            if cancelled and retry(v, uri, failed, "cancelled", error.message):
                return True
            say(uri=uri, event="failed", error=error.message,
                domain=GLib.quark_to_string(error.domain), code=error.code)
            return True  # no error page: it would be one more load to tell apart

        def on_tls(v, uri, cert, errors, failed=failed):
            failed["yes"] = True
            say(uri=uri, event="tls-error", error=str(int(errors)))
            return True

        view.connect("load-changed", on_changed)
        view.connect("load-failed", on_failed)
        view.connect("load-failed-with-tls-errors", on_tls)
        box.pack_start(view, True, True, 0)
        view.load_uri(uri)
    win.show_all()
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
