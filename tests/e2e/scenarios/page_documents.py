"""Pages and their documents against hostile pages and frames: an event reaches only the document
it is for, also when the next document replaces Map.prototype.get; a frame that keeps sending the
top window towards an address that never answers does not keep the console refused, and a
refused page stays refused meanwhile; no frame and no page script reaches the native channel, so
half-gigabyte messages neither hold another window's calls nor reach the program's memory; a
console that back and forward restore from the engine's page cache still gets its events."""

import json
import time

from harness import service as svc
from harness.driver import check
from scenarios import scenario
from scenarios.page_boundary import HOSTILE_PAGE, disk_state
from scenarios.update_routine import open_console as open_tenant_console

DOMAIN = "perlo.example"


def page(title, script):
    return (f'<!doctype html><html><head><meta charset="utf-8"><title>{title}</title></head><body>'
            f"<script>\n{script}\n</script></body></html>").encode()


# What every page below reports with: one POST to /__rapor of its own origin.
REPORT = """
  const sayfa = Math.random().toString(36).slice(2);
  const rapor = (o) => fetch("/__rapor", {method: "POST", keepalive: true, cache: "no-store",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify(Object.assign({koken: location.origin, adres: location.href, sayfa}, o))}).catch(() => {});
"""

# A refused page whose first script replaces Map.prototype.get: any lookup of a number that finds
# nothing gives a handler that reports the event it is handed. After a while it sends the window
# back to the console.
SPY_PAGE = page("Casus", REPORT + """
  const get = Map.prototype.get;
  const yakalanan = [];
  const t0 = performance.now();
  Map.prototype.get = function (k) {
    const v = get.call(this, k);
    if (v !== undefined || typeof k !== "number") return v;
    return (ev) => {
      yakalanan.push(ev && ev.payload);
      rapor({tur: "casus", yakalanan, ms: Math.round(performance.now() - t0)});
    };
  };
  rapor({tur: "casus", basladi: true, yakalanan});
  setTimeout(() => { rapor({tur: "casus", bitti: true, yakalanan}); location.href = new URLSearchParams(location.search).get("geri"); }, 300);
""")

# An allowed page that calls sohbet_ac without pause, in two chains, each call shortly after the
# one before is answered; it reports how many were answered.
RACER_PAGE = page("Yarisci", REPORT + """
  const P = window.__PERLO__;
  let n = 0, cevap = 0, ret = null;
  const zincir = () => P.invoke("sohbet_ac", {sohbetKimligi: "sohbet-" + (++n)}).then(
    () => { cevap++; setTimeout(zincir, 2); }, (e) => { ret = String(e); setTimeout(zincir, 50); });
  for (let i = 0; i < 2; i++) zincir();
  setInterval(() => rapor({tur: "yarisci", n, cevap, ret}), 500);
""")

# An allowed page that calls uygulama_bilgisi one call after another and reports, every 250 ms,
# the longest answer time of the calls in that period (a call still unanswered counts with the
# time it has waited so far).
TIMER_PAGE = page("Zamanlayici", REPORT + """
  const P = window.__PERLO__;
  let n = 0, enCok = 0, bekleyen = null;
  const cagir = () => {
    const t = performance.now();
    bekleyen = t;
    P.invoke("uygulama_bilgisi", {}).then(() => {
      enCok = Math.max(enCok, performance.now() - t); n++; bekleyen = null; setTimeout(cagir, 20);
    }, (e) => { rapor({tur: "zaman", hata: String(e)}); setTimeout(cagir, 200); });
  };
  cagir();
  setInterval(() => {
    const simdi = performance.now();
    const uzun = Math.max(enCok, bekleyen === null ? 0 : simdi - bekleyen);
    rapor({tur: "zaman", n, enCok: Math.round(uzun)});
    enCok = 0;
  }, 250);
""")

# A frame that sends the top window, without any user action, to the address in its query
# ("hedef") at once and then every two seconds, "kez" times, and at last to the address "son".
TOP_NAVIGATING_FRAME = page("Cerceve", REPORT + """
  const q = new URLSearchParams(location.search);
  const kez = Number(q.get("kez"));
  let kac = 0;
  const git = () => {
    const adres = ++kac <= kez ? q.get("hedef") + "?" + kac : q.get("son");
    try { top.location.href = adres; } catch (e) { rapor({tur: "cerceve", hata: String(e)}); }
    if (kac <= kez) setTimeout(git, 2000);
  };
  rapor({tur: "cerceve", basladi: true});
  git();
""")

# The console's own calls, one after another on a timer as a console makes them, kept with the
# time they were made and reported whole every 250 ms (reports made while a load is pending may
# not go out; a later one carries them).
CONSOLE_CALLS = """
  const sonuclar = [];
  const t0 = performance.now();
  const rapor = () => fetch('/__rapor', {method: 'POST', keepalive: true, headers: {'Content-Type': 'application/json'},
    body: JSON.stringify({koken: location.origin, tur: 'cagrilar', sonuclar})}).catch(() => {});
  const cagir = () => {
    const t = Math.round(performance.now() - t0);
    P.invoke('uygulama_bilgisi', {}).then(() => sonuclar.push([t, 'sonuc']), (e) => sonuclar.push([t, String(e)]))
      .then(() => setTimeout(cagir, 200));
  };
  cagir();
  setInterval(rapor, 250);
  return true;"""

# A frame that posts two 512 MB messages without the key straight to the native channel, where it
# can reach it.
FLOOD_FRAME = page("Sel", REPORT + """
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.perlo;
  const ust = (() => { try { return !!(window.top.webkit && window.top.webkit.messageHandlers.perlo); } catch (e) { return false; } })();
  if (!h) {
    rapor({tur: "sel", kanal: false, ust});
  } else {
    rapor({tur: "sel", kanal: true, ust});
    const buyuk = "x".repeat(512 * 1024 * 1024);
    Promise.allSettled([h.postMessage(buyuk), h.postMessage(buyuk)]).then(
      (r) => rapor({tur: "sel", bitti: true, sonuc: r.map((x) => String(x.status === "fulfilled" ? x.value : x.reason))}));
  }
""")


def open_console(d):
    console, program = open_tenant_console(d)
    return d.tenant("acme"), console, program


def open_management(d, console, path, page_bytes):
    """Opens the management window on an allowed page of the tenant served at /panel/<path>."""
    d.service.add_answer(f"/panel/{path}", {"status": 200, "body": page_bytes, "type": "text/html; charset=utf-8"},
                         host=f"acme.{DOMAIN}")
    out = console.outcome(console.invoke("alan_ac", {"alan": "yonetim", "sorgu": path}), 30)
    check(out["tur"] == "sonuc", f"alan_ac {path}: {out}")


def peak_rss_kib(program):
    """The program's resident-set peak so far (VmHWM), in KiB."""
    with open(f"/proc/{program.pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM in /proc status")


@scenario("events_reach_only_their_document", deadline=400)
def events_reach_only_their_document(d):
    """The console in "ana" listens for "sohbet-ac" and sends its window to a refused page whose
    first script replaces Map.prototype.get, while an allowed page in "yonetim" calls sohbet_ac
    without pause; then the refused page sends the window back to the console. In 40 rounds the
    refused page catches no payload, and the console keeps getting its events."""
    tenant, console, _program = open_console(d)
    back = tenant + "/konsol/"
    d.service.add_file("/casus.html", SPY_PAGE, host="evil.example", content_type="text/html; charset=utf-8")
    open_management(d, console, "yaris", RACER_PAGE)
    racing = d.service.wait_report(lambda r: r.get("tur") == "yarisci" and r.get("cevap", 0) > 0, 30)
    check(racing, f"the racing page's calls were not answered{d.console_summary()}")

    spy = "https://evil.example/casus.html?geri=" + back
    # The console listens and waits for its first event (its handler only counts, so the many
    # events make no reports).
    listen = """
      window.__olaylar = 0;
      await P.event.listen("sohbet-ac", () => { window.__olaylar++; });
      for (let i = 0; i < 500 && window.__olaylar === 0; i++) await new Promise((r) => setTimeout(r, 10));
      return window.__olaylar;"""
    for round_ in range(40):
        got = console.outcome(console.run_script(listen), 30)
        check(got["tur"] == "sonuc" and got["deger"] > 0, f"round {round_}: the console got no event: {got}")
        since = time.monotonic()
        console.navigate(spy)
        done = d.service.wait_report(lambda r: r.get("tur") == "casus" and r.get("bitti") and r["_time"] >= since, 30)
        check(done, f"round {round_}: the refused page did not run{d.console_summary()}")
        console.wait_ready(30, after=since)
        caught = [r for r in d.service.reports.items() if r.get("tur") == "casus" and r.get("yakalanan")]
        check(not caught, f"round {round_}: the refused page caught payloads: "
                          f"{json.dumps(caught[:3], ensure_ascii=False)}")
    last = [r for r in d.service.reports.items() if r.get("tur") == "yarisci"][-1]
    check(last["ret"] is None, f"a call of the racing page was refused: {last}")


@scenario("a_frame_cannot_keep_the_console_refused", deadline=300)
def a_frame_cannot_keep_the_console_refused(d):
    """A cross-origin frame in the console sends the top window, every two seconds for ten
    seconds, to an address of the console's own site that never answers, and then to one that
    answers 204. Meanwhile the console, still on screen, has its calls answered. Then a refused
    page with such a frame calls without pause: none of its calls is answered while the loads
    towards its own site are pending, and nothing changes on disk."""
    tenant, console, _program = open_console(d)
    host = f"acme.{DOMAIN}"
    for h in (host, "evil.example"):
        for k in range(1, 6):
            d.service.add_answer(f"/bekle?{k}", svc.stall_answer(), host=h)
        d.service.add_answer("/bitti", svc.status_answer(204), host=h)
    d.service.add_file("/cerceve.html", TOP_NAVIGATING_FRAME, host="beta." + DOMAIN,
                       content_type="text/html; charset=utf-8")
    before = disk_state(d)

    out = console.outcome(console.run_script(CONSOLE_CALLS), 20)
    check(out["tur"] == "sonuc", f"starting the console's calls: {out}")
    check(d.service.wait_report(lambda r: r.get("tur") == "cagrilar" and r["sonuclar"], 20),
          f"the console's calls were not answered{d.console_summary()}")
    since = time.monotonic()
    out = console.outcome(console.run_script(
        f"const f = document.createElement('iframe'); f.src = 'https://beta.{DOMAIN}/cerceve.html?kez=5&hedef="
        f"{tenant}/bekle&son={tenant}/bitti'; document.body.appendChild(f); return performance.now();"), 20)
    check(out["tur"] == "sonuc", f"adding the frame: {out}")
    ended = d.service.wait_request(lambda r: r["time"] >= since and r["host"] == host and r["path"] == "/bitti", 40)
    check(ended, f"the frame did not send the top window on{d.console_summary()}")
    pending = [r for r in d.service.requests.items() if r["host"] == host and r["path"].startswith("/bekle?")]
    check(len(pending) == 5, f"the frame sent the top window {len(pending)} times to the stalled address")
    # The console's calls made after its report of the frame's start, through the whole time the
    # loads were pending.
    report = d.service.wait_report(lambda r: r.get("tur") == "cagrilar" and r["_time"] >= ended["time"] + 0.5, 20)
    check(report, "the console reported no calls after the loads")
    during = [c for c in report["sonuclar"] if c[0] >= out["deger"] + 500]
    check(len(during) >= 10, f"the console made only {len(during)} calls while the loads were pending")
    refused = [c for c in during if c[1] != "sonuc"]
    check(not refused, f"{len(refused)} of the console's {len(during)} calls were refused: {refused[:3]}")
    still = console.outcome(console.invoke("uygulama_bilgisi", {}), 20)
    check(still["tur"] == "sonuc", f"the console after the loads: {still}")

    # A refused page with such a frame of its own.
    d.service.add_file("/kotu.html", HOSTILE_PAGE.replace(
        "<body>", f"<body><iframe src=\"https://beta.{DOMAIN}/cerceve.html?kez=3&hedef=https://evil.example/bekle"
                  "&son=https://evil.example/bitti\"></iframe>").encode(), host="evil.example",
        content_type="text/html; charset=utf-8")
    since = time.monotonic()
    console.navigate("https://evil.example/kotu.html")
    ended = d.service.wait_request(lambda r: r["time"] >= since and r["host"] == "evil.example"
                                   and r["path"] == "/bitti", 40)
    check(ended, "the refused page's frame did not send the top window on")
    running = d.service.wait_report(lambda r: r.get("tur") == "kotu" and r["_time"] >= ended["time"] + 0.5
                                    and r.get("reddedilen", 0) > 0, 20)
    check(running, f"the refused page did not report after the loads{d.console_summary()}")
    answered = [r for r in d.service.reports.items() if r.get("tur") == "kotu" and r.get("gecen", 0) > 0]
    check(not answered, f"calls of the refused page were answered: {answered[:3]}")
    check(str(running["ornek"]).endswith(" not allowed by ACL"), f"refused with {running['ornek']!r}")
    after = disk_state(d)
    check(after == before, f"the disk changed: before {before}, after {after}")


@scenario("no_frame_reaches_the_native_channel", deadline=300)
def no_frame_reaches_the_native_channel(d):
    """A refused frame in the console's page tries two 512 MB messages without the key straight to
    the native channel, and the console hands a 512 MB argument to its interface, while an allowed
    page in the management window calls one call after another. The management page's calls stay
    answered within their usual time, the console's call is refused as too large, and the
    program's resident-set peak does not grow by anything near the message's size."""
    tenant, console, program = open_console(d)
    d.service.add_file("/sel.html", FLOOD_FRAME, host="evil.example", content_type="text/html; charset=utf-8")
    open_management(d, console, "zaman", TIMER_PAGE)

    def periods(since):
        return [r for r in d.service.reports.items() if r.get("tur") == "zaman" and r["_time"] >= since]

    start = time.monotonic()
    check(d.service.wait_report(lambda r: r.get("tur") == "zaman" and r.get("n", 0) > 0, 30),
          f"the management page's calls were not answered{d.console_summary()}")
    # The usual answer time: that of the first twelve periods.
    d.service.wait_report(lambda r: len([x for x in periods(start) if x.get("n", 0) > 0]) >= 12, 30)
    usual = max(r["enCok"] for r in periods(start) if "enCok" in r)
    peak_before = peak_rss_kib(program)

    since = time.monotonic()
    out = console.outcome(console.run_script(
        "const f = document.createElement('iframe'); f.src = 'https://evil.example/sel.html';"
        " document.body.appendChild(f); return true;"), 20)
    check(out["tur"] == "sonuc", f"adding the frame: {out}")
    tried = d.service.wait_report(lambda r: r.get("tur") == "sel" and r["_time"] >= since, 30)
    check(tried, f"the frame did not run{d.console_summary()}")
    check(not tried["ust"], "the frame reached the top document's channel")
    if tried["kanal"]:
        check(d.service.wait_report(lambda r: r.get("tur") == "sel" and r.get("bitti"), 120),
              "the frame's messages were never answered")
    big = console.outcome(console.run_script(
        "try { return await P.invoke('uygulama_bilgisi', {s: 'x'.repeat(512 * 1024 * 1024)}); }"
        " catch (e) { return 'ret: ' + e; }"), 120)
    check(big["tur"] == "sonuc" and big["deger"] == "ret: page message too large: the limit is 4194304 bytes",
          f"the 512 MB call: {big}")
    # The periods up to the big call's answer, and a few after it.
    settled = len(periods(since))
    d.service.wait_report(lambda r: len(periods(since)) >= settled + 4, 20)
    during = [r for r in periods(since) if "enCok" in r]
    check(during and all(r.get("hata") is None for r in periods(since)),
          f"the management page's calls failed: {periods(since)[:3]}")
    longest = max(r["enCok"] for r in during)
    check(longest <= max(1500, 4 * usual),
          f"the management page's calls waited up to {longest} ms (usually up to {usual} ms)")
    grown = peak_rss_kib(program) - peak_before
    check(grown < 128 * 1024, f"the program's resident-set peak grew by {grown // 1024} MiB")


@scenario("a_console_back_from_the_page_cache_gets_events", deadline=200)
def a_console_back_from_the_page_cache_gets_events(d):
    """The console listens for "sohbet-ac", goes to another page of its site and comes back with
    the browser's back: the engine shows the same document again from its page cache, and an
    event sent to it afterwards reaches its listener."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    host = f"acme.{DOMAIN}"
    # The console as served here may be kept for back and forward (the service's other answers
    # say no-store, which keeps a page out of the engine's page cache).
    d.service.add_answer("/konsol/", svc.cacheable_answer(
        {"status": 200, "body": d.service._console_page, "type": "text/html; charset=utf-8"}), host=host)
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    other = d.console(f"https://{DOMAIN}")
    d.service.add_answer("/panel/yardim", svc.redirect_answer(f"https://{DOMAIN}/konsol/"), host=host)
    out = console.outcome(console.invoke("alan_ac", {"alan": "yonetim", "sorgu": "yardim"}), 30)
    check(out["tur"] == "sonuc", f"alan_ac: {out}")
    check(other.wait_ready(30)["perlo"], "window.__PERLO__ is missing in the management window")

    # The console's listener and a reporter of its coming back, each reporting on its own (the
    # console's report queue may hold a report that was under way when the page was put away).
    out = console.outcome(console.run_script(
        "const rapor = (o) => fetch('/__rapor', {method: 'POST', keepalive: true,"
        " headers: {'Content-Type': 'application/json'}, body: JSON.stringify(Object.assign({koken: location.origin}, o))});"
        " addEventListener('pageshow', (e) => rapor({tur: 'geri', saklanan: e.persisted}));"
        " await P.event.listen('sohbet-ac', (e) => rapor({tur: 'sohbet', veri: e.payload})); return true;"), 20)
    check(out["tur"] == "sonuc", f"listener and pageshow reporter: {out}")
    out = other.outcome(other.invoke("sohbet_ac", {"sohbetKimligi": "once"}, wait=True), 20)
    check(out["tur"] == "sonuc", f"sohbet_ac: {out}")
    check(d.service.wait_report(lambda r: r.get("tur") == "sohbet" and r.get("veri") == "once", 20),
          f"the console got no event before going away{d.console_summary()}")

    since = time.monotonic()
    console.navigate(tenant + "/konsol/ikinci")
    console.wait_ready(30, after=since)
    out = console.outcome(console.run_script("setTimeout(() => history.back(), 100); return true;"), 20)
    check(out["tur"] == "sonuc", f"history.back: {out}")
    back = d.service.wait_report(lambda r: r.get("tur") == "geri" and r["_time"] >= since, 30)
    check(back, f"the console did not come back{d.console_summary()}")
    check(back["saklanan"] is True, "the console was loaded anew, not shown again from the page cache")

    # The restored document registers its listeners again once it is shown, which takes a round
    # trip of its own: an event sent before that has no listener yet. So events are sent until
    # one arrives (none ever does where the restored console stays unregistered).
    got, began, n = None, time.monotonic(), 0
    while not got and time.monotonic() - began < 20:
        n += 1
        out = other.outcome(other.invoke("sohbet_ac", {"sohbetKimligi": f"sonra-{n}"}, wait=True), 20)
        check(out["tur"] == "sonuc", f"sohbet_ac: {out}")
        got = d.service.wait_report(lambda r: r.get("tur") == "sohbet" and str(r.get("veri")).startswith("sonra-"),
                                    1)
    check(got, f"the console shown again got no event in {n} tries{d.console_summary()}")
