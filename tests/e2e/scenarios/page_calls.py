"""Page calls of the real program: the built-in pages' own calls answered, a key the permission
table does not grant refused before anything runs, and an event addressed to a label reaching
the listeners of the any-target and of that label only."""

import time

from harness import picker
from harness.driver import check
from scenarios import scenario

INFO_KEYS = ["surum", "otomatik_baslat", "bildirim_penceresi", "bildirim_hazir", "gosterilen",
             "yedege_dusen", "bekleyen", "son_hata"]


def health_requests(d, since=0.0):
    return [r for r in d.service.requests.items() if r["path"] == "/api/saglik" and r["time"] >= since]


@scenario("builtin_page_answers", deadline=150)
def builtin_page_answers(d):
    """The picker asks calisma_alani_al and uygulama_bilgisi: with no saved workspace the answers
    show the card and the version in its footer; with one, the picker replaces itself with the
    console (no history entry, no health check). The notification page's bildirim_hazir call is
    answered: the state reads ready."""
    version = d.settings.version
    first = d.start()
    ana = d.wait_window(picker.MAIN_TITLE, timeout=60)
    picker.wait_text(d, ana, lambda t: picker.footer(version) in t, "the version from uygulama_bilgisi")
    first.stop()

    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    history = console.run_script("return history.length")
    label = console.run_script("return P.window.label")
    since = time.monotonic()
    d.start()
    ready = console.wait_ready(60, after=since)
    check(ready["adres"] == tenant + "/konsol/", f"the picker went to {ready['adres']}")
    for kimlik, want in ((history, 1), (label, "ana")):
        out = console.outcome(kimlik, 20)
        check(out["tur"] == "sonuc" and out["deger"] == want, f"console script: {out}, expected {want!r}")
    check(not health_requests(d, since), f"a health check with a saved workspace: {health_requests(d, since)}")

    # bildirim.html calls bildirim_hazir once it is listening; the answer flips the state.
    def info():
        out = console.outcome(console.invoke("uygulama_bilgisi", {"yok": [1, 2]}), 20)
        check(out["tur"] == "sonuc", f"uygulama_bilgisi rejected: {out}")
        return out["deger"]
    got = info()
    deadline = time.monotonic() + 20
    while not got["bildirim_hazir"] and time.monotonic() < deadline:
        got = info()
    check(list(got) == INFO_KEYS and got["surum"] == version and got["bildirim_penceresi"] is True
          and got["bildirim_hazir"] is True and got["bekleyen"] == 0 and got["son_hata"] is None,
          f"uygulama_bilgisi after the notification page's bildirim_hazir: {got}")


@scenario("refused_page_calls", deadline=90)
def refused_page_calls(d):
    """Keys outside the permission table reject with "Command … not allowed by ACL" and nothing
    runs (the close of "ana" did not happen); granted keys in the same page are answered."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    ana = d.wait_window(picker.MAIN_TITLE, timeout=30)
    cases = [  # (key, arguments, expected: ("sonuc", value) or ("ret", text))
        ("plugin:window|close", {"label": "ana"}, ("ret", "Command plugin:window|close not allowed by ACL")),
        ("plugin:window|destroy", None, ("ret", "Command plugin:window|destroy not allowed by ACL")),
        ("Uygulama_bilgisi", None, ("ret", "Command Uygulama_bilgisi not allowed by ACL")),
        ("uygulama_bilgisi ", None, ("ret", "Command uygulama_bilgisi  not allowed by ACL")),
        ("plugin:app|version", None, ("sonuc", d.settings.version)),
        ("plugin:window|is_visible", {"label": "ana"}, ("sonuc", True)),
        ("calisma_alani_al", {}, ("sonuc", tenant)),
    ]
    steps = [(key, console.invoke(key, args)) for key, args, _ in cases]
    for (key, _args, (kind, value)), (_k, kimlik) in zip(cases, steps):
        out = console.outcome(kimlik, 20)
        got = out.get("hata") if out["tur"] == "ret" else out.get("deger")
        check(out["tur"] == kind and got == value, f"{key!r}: {out['tur']} {got!r}, expected {kind} {value!r}")
    # The refused close ran nowhere: "ana" is still there and mapped.
    def gone():
        w = d.window_info(ana.id)
        return w is None or not w.mapped
    check(d.stays_false(gone, 1.0), "the main window went away after a refused plugin:window|close")


@scenario("event_to_label", deadline=90)
def event_to_label(d):
    """Three listeners in "ana" (any-target, target "ana", target "bildirim"): emitTo("ana")
    reaches the first two, emitTo("bildirim") the first and the third; a listener registered
    afterwards receives neither."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    name = "e2e-olay"
    listeners = {"any": console.listen(name), "ana": console.listen(name, "ana"),
                 "bildirim": console.listen(name, "bildirim")}
    for who, kimlik in listeners.items():
        out = console.outcome(kimlik, 20)
        check(out["tur"] == "dinleniyor", f"listener {who}: {out}")

    def emit_to(label, payload):
        code = f"await P.event.emitTo({label!r}, {name!r}, {payload!r}); return true"
        out = console.outcome(console.run_script(code), 20)
        check(out["tur"] == "sonuc" and out["deger"] is True, f"emitTo({label!r}) failed: {out}")

    emit_to("ana", {"n": 1})
    for who in ("any", "ana"):
        got = d.service.wait_report(lambda r: r.get("tur") == "olay" and r.get("kimlik") == listeners[who]
                                    and r.get("veri") == {"n": 1}, 20)
        check(got and got["olay"] == name, f"the {who} listener did not get the event sent to 'ana'"
                                           f"{d.console_summary()}")
    emit_to("bildirim", {"n": 2})
    for who in ("any", "bildirim"):
        got = d.service.wait_report(lambda r: r.get("tur") == "olay" and r.get("kimlik") == listeners[who]
                                    and r.get("veri") == {"n": 2}, 20)
        check(got, f"the {who} listener did not get the event sent to 'bildirim'{d.console_summary()}")
    late = console.listen(name)
    check(console.outcome(late, 20)["tur"] == "dinleniyor", "the late listener was not registered")

    # A bounded look for deliveries that must not happen.
    def wrong():
        return ([e["veri"] for e in console.events(listeners["ana"]) if e["veri"] != {"n": 1}]
                + [e["veri"] for e in console.events(listeners["bildirim"]) if e["veri"] != {"n": 2}]
                + [e["veri"] for e in console.events(late)])
    check(d.stays_false(wrong, 1.5), f"events reached listeners of other labels or a late listener: {wrong()}")
    counts = {who: len(console.events(k)) for who, k in listeners.items()}
    check(counts == {"any": 2, "ana": 1, "bildirim": 1}, f"events per listener: {counts}")
