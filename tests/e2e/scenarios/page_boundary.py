"""The page boundary against hostile pages: a refused page that keeps calling while the host loads
an allowed page into its window gets nothing through; loopback servers under the names the engine
sends to loopback are not the built-in pages; the management window navigates to every address
the address rule accepts; a card text cut inside a surrogate pair is shown."""

import json
import os
import time

from harness import service as svc
from harness.driver import check
from scenarios import scenario
from scenarios.notifications import NOTE_TITLE, open_console, wait_cards

MANAGEMENT_TITLE = "Perlo · Yönetim"

# A page of a refused origin: calls three commands without pause (reading the program's state,
# switching start at login on, saving another workspace) and reports how many calls were
# answered and how many refused.
HOSTILE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Kotu</title></head><body>
<script>
(function () {
  const P = window.__PERLO__;
  const sayfa = Math.random().toString(36).slice(2);
  let gecen = 0, reddedilen = 0, ornek = null, n = 0;
  const rapor = () => fetch("/__rapor", {method: "POST", keepalive: true, cache: "no-store",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({tur: "kotu", koken: location.origin, adres: location.href, sayfa,
                          gecen, reddedilen, ornek, n})}).catch(() => {});
  if (!P) { reddedilen = -1; rapor(); return; }
  const cagir = (komut, arg) => P.invoke(komut, arg).then(
    () => { gecen++; rapor(); },
    (e) => { reddedilen++; if (ornek === null) ornek = String(e); });
  const ates = () => {
    for (let i = 0; i < 10; i++) {
      n++;
      cagir("uygulama_bilgisi", {});
      cagir("plugin:autostart|enable", {});
      cagir("calisma_alani_kaydet", {adres: "https://beta.perlo.example"});
    }
    setTimeout(ates, 0);
  };
  ates();
  setInterval(rapor, 50);
})();
</script></body></html>"""


def autostart_file(d):
    return os.path.join(d.env["XDG_CONFIG_HOME"], "autostart", "Perlo.desktop")


def disk_state(d):
    """What a granted call of the hostile page would have changed on disk."""
    return {"workspace": d.read_text(d.workspace_file), "autostart": os.path.exists(autostart_file(d)),
            "saved lines": [ln for ln in d.log_lines() if "çalışma alanı" in ln]}


@scenario("refused_page_while_window_navigates", deadline=200)
def refused_page_while_window_navigates(d):
    """The management window follows a redirect to a refused origin, whose page calls without
    pause; meanwhile alan_ac sends the window back to the tenant's panel, four times. None of the
    refused page's calls is answered, and nothing changes on disk: the saved workspace, the
    start-at-login entry and the log stay as they were."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    domain = d.settings.service_domain
    d.service.add_file("/kotu.html", HOSTILE_PAGE.encode(), host="evil.example",
                       content_type="text/html; charset=utf-8")
    d.service.add_answer("/panel/yardim", svc.redirect_answer("https://evil.example/kotu.html"),
                         host=f"acme.{domain}")
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    before = disk_state(d)

    def alan_ac(sorgu):
        out = console.outcome(console.invoke("alan_ac", {"alan": "yonetim", "sorgu": sorgu}), 30)
        check(out["tur"] == "sonuc" and out["deger"] is None, f"alan_ac {sorgu!r}: {out}")

    def answered():
        return [r for r in d.service.reports.items() if r.get("tur") == "kotu" and r.get("gecen", 0) > 0]

    for round_ in range(4):
        since = time.monotonic()
        alan_ac("yardim")
        # The refused page has loaded and is calling (and being refused).
        running = d.service.wait_report(lambda r: r.get("tur") == "kotu" and r["_time"] >= since
                                        and r.get("reddedilen", 0) > 0, 30)
        check(running, f"round {round_}: the refused page did not run{d.console_summary()}")
        check(str(running["ornek"]).endswith(" not allowed by ACL"),
              f"round {round_}: the refused page's calls were refused with {running['ornek']!r}")
        since = time.monotonic()
        alan_ac("ayarlar")
        loaded = d.service.wait_request(lambda r: r["time"] >= since and r["host"] == f"acme.{domain}"
                                        and r["path"] == "/panel/ayarlar", 20)
        # Reports still on their way from the refused page arrive within a bounded look.
        d.stays_false(lambda: answered(), 1.0)
        check(not answered(), f"round {round_}: calls of the refused page were answered: "
                              f"{json.dumps(answered()[:3], ensure_ascii=False)}")
        after = disk_state(d)
        check(after == before, f"round {round_}: the disk changed: before {before}, after {after}")
        check(loaded, f"round {round_}: the allowed panel page was not loaded")


@scenario("loopback_pages_are_remote", deadline=150)
def loopback_pages_are_remote(d):
    """Real HTTP servers on loopback, under perlo.localhost (the engine sends every *.localhost
    name to loopback) on the default and another port, under localhost and under 127.0.0.1,
    serve a page that the console steps drive: every call that only the built-in pages may make
    is refused, and nothing changes on disk."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    d.service.open_port(8000, tls=False)
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    before = disk_state(d)

    page = console
    for origin in ("http://perlo.localhost", "http://perlo.localhost:8000", "http://PERLO.localhost:8000",
                   "http://localhost:8000", "http://127.0.0.1"):
        loaded = origin.lower()
        here = d.console(loaded)
        since = time.monotonic()
        page.navigate(origin + "/konsol/")
        ready = here.wait_ready(30, after=since)
        check(ready["perlo"], f"window.__PERLO__ is missing at {origin}")
        for komut, arg in (("calisma_alani_kaydet", {"adres": d.tenant("beta")}),
                           ("plugin:autostart|enable", {}), ("uygulama_bilgisi", {}),
                           ("bildirim_hazir", {})):
            out = here.outcome(here.invoke(komut, arg), 20)
            check(out["tur"] == "ret" and out["hata"] == f"Command {komut} not allowed by ACL",
                  f"{komut} at {origin}: {out['tur']} {out.get('hata', out.get('deger'))!r}")
        page = here
    after = disk_state(d)
    check(after == before, f"the disk changed: before {before}, after {after}")


@scenario("management_window_any_accepted_address", deadline=150)
def management_window_any_accepted_address(d):
    """alan_ac hands the management window the address the URL rule accepted, also where it keeps
    a "%" that is no escape: "ara?indirim=50%" navigates the open window, and "a b%zz<>" opens the
    window anew on the rule's serialisation of it."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    domain = d.settings.service_domain
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")

    def alan_ac(sorgu):
        args = {"alan": "yonetim"}
        if sorgu is not None:
            args["sorgu"] = sorgu
        out = console.outcome(console.invoke("alan_ac", args), 30)
        check(out["tur"] == "sonuc" and out["deger"] is None, f"alan_ac {sorgu!r}: {out}")

    def panel_request(path, since):
        r = d.service.wait_request(lambda r: r["time"] >= since and r["host"] == f"acme.{domain}"
                                   and r["path"] == path, 20)
        got = [r["path"] for r in d.service.requests.items()
               if r["time"] >= since and r["path"].startswith("/panel")]
        check(r, f"{path} was not requested; panel requests: {got}")

    since = time.monotonic()
    alan_ac(None)
    win = d.wait_window(MANAGEMENT_TITLE, timeout=30)
    panel_request("/panel/", since)

    since = time.monotonic()
    alan_ac("ara?indirim=50%")
    panel_request("/panel/ara?indirim=50%", since)

    d.close_window(win)
    d.wait_window(MANAGEMENT_TITLE, visible=False, timeout=20)
    since = time.monotonic()
    alan_ac("a b%zz<>")
    d.wait_window(MANAGEMENT_TITLE, timeout=30)
    panel_request("/panel/a%20b%zz%3C%3E", since)


@scenario("card_text_cut_inside_a_pair", deadline=120)
def card_text_cut_inside_a_pair(d):
    """A card whose title and text the console cut by UTF-16 length, inside a surrogate pair
    ("Merhaba 😀😀😀".slice(0, 9)), is shown, and its toast carries U+FFFD where the pair was cut."""
    console, _ana = open_console(d)
    code = """
      const cut = "Merhaba \\u{1F600}\\u{1F600}\\u{1F600}".slice(0, 9);
      return await P.invoke("bildirim_goster", {girdi: {baslik: cut, metin: cut + " sonu", etiket: "kesik",
                                                        kalici: true, windows_bildirimi: true}});"""
    out = console.outcome(console.run_script(code), 20)
    check(out["tur"] == "sonuc" and out["deger"] is None, f"bildirim_goster with a cut text: {out}")
    toast = d.wait_toast(lambda n: True, 10)
    check(toast["summary"] == "Merhaba \ufffd" and toast["body"] == "Merhaba \ufffd sonu",
          f"toast {toast['summary']!r} / {toast['body']!r}")
    note = d.wait_window(NOTE_TITLE, timeout=20)
    wait_cards(d, note, 1, "kesik-kart")
