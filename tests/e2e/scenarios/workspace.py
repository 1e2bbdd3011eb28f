"""The application shell with the operator: naming the workspace in the picker, the saved
workspace at the next start, the picker's refusals, a second start raising the running instance,
the start in the tray, and the management window."""

import re
import time

from harness import picker
from harness import service as svc
from harness.driver import ScenarioFailure, check
from harness.record import poll_until
from scenarios import scenario

MANAGEMENT_TITLE = "Perlo · Yönetim"
SCREEN = (1920, 1080)


def health_requests(d, since=0.0):
    return [r for r in d.service.requests.items() if r["path"] == "/api/saglik" and r["time"] >= since]


def console_requests(d, since=0.0):
    return [r for r in d.service.requests.items() if r["path"].startswith("/konsol/") and r["time"] >= since]


def panel_requests(d, host, since=0.0):
    return [r["path"] for r in d.service.requests.items()
            if r["host"] == host and r["path"].startswith("/panel") and r["time"] >= since]


def saved_line(address):
    return rf"^\d+ çalışma alanı: {re.escape(address)}$"


def script_value(console, code, timeout=20):
    out = console.outcome(console.run_script(code), timeout)
    check(out["tur"] == "sonuc", f"console script {code!r}: {out}")
    return out["deger"]


@scenario("workspace_first_start", deadline=150)
def workspace_first_start(d):
    """First start: the picker shows; typing "  HTTPS://ACME.<domain>/konsol/ " and Enter checks
    the health of acme, saves exactly the bare address, logs it and the console loads in "ana".
    Next start: the console loads at once, without a health check and without the picker."""
    domain, version = d.settings.service_domain, d.settings.version
    tenant = d.tenant("acme")
    first = d.start()
    ana = d.wait_window(picker.MAIN_TITLE, timeout=60)
    picker.wait_drawn(d, ana)
    text = picker.wait_text(d, ana, lambda t: picker.footer(version) in t, "its footer with the version")
    check(picker.HEADING in text and picker.BUTTON in picker.lines(text), f"picker text {text!r}")

    # The operator puts the focus into the input (the page's autofocus does not take: the card is
    # not displayed yet when the page loads), types the address and presses Enter.
    console = d.console(tenant)
    since = time.monotonic()
    picker.submit(d, ana, f"  HTTPS://ACME.{domain}/konsol/ ")
    asked = d.service.wait_request(lambda r: r["time"] >= since and r["path"] == "/api/saglik", 30)
    check(asked and asked["host"] == f"acme.{domain}" and asked["method"] == "GET",
          f"the health check went to {asked}")
    d.wait_file(d.workspace_file, tenant, timeout=30)
    with open(d.workspace_file, "rb") as f:
        check(f.read() == tenant.encode(), "the saved file holds more than the address")
    d.wait_log_line(saved_line(tenant), timeout=10)
    ready = console.wait_ready(30, after=since)
    check(ready["adres"] == tenant + "/konsol/" and ready["perlo"], f"the console after the save: {ready}")
    check(script_value(console, "return P.window.label") == "ana", "the console is not in 'ana'")
    d.screenshot("console-after-save")
    first.stop()

    # Next start: straight to the console.
    since = time.monotonic()
    d.start()
    ready = console.wait_ready(60, after=since)
    check(ready["adres"] == tenant + "/konsol/", f"the next start loaded {ready['adres']}")
    check(script_value(console, "return history.length") == 1,
          "the picker stayed in the history: it was not replaced by the console")
    check(not health_requests(d, since), f"the next start checked the health: {health_requests(d, since)}")
    lines = [ln for ln in d.log_lines() if "çalışma alanı:" in ln]
    check(len(lines) == 1, f"workspace log lines after the next start: {lines}")


@scenario("workspace_picker_refusals", deadline=150)
def workspace_picker_refusals(d):
    """A name with "_", a leading "-" or of 31 characters shows the pattern text and sends no
    request; a health answer with another "urun", or one that is not JSON, shows "… bulunamadı.
    Adresi kontrol edin."; offline, "İnternet bağlantısı yok."; nothing is saved and no console
    is asked for."""
    domain = d.settings.service_domain
    not_found = picker.not_found_text("acme", domain)
    cases = [  # (typed, health answer or None when no request may be made, expected error line)
        ("acme_x", None, picker.PATTERN_TEXT),
        ("acme", svc.json_answer({"urun": "baska"}), not_found),
        ("a" * 31, None, picker.PATTERN_TEXT),
        ("ACME", svc.text_answer("<html>json değil</html>", content_type="text/html"), not_found),
        ("-acme", None, picker.PATTERN_TEXT),
    ]
    d.start()
    ana = d.wait_window(picker.MAIN_TITLE, timeout=60)
    picker.wait_text(d, ana, lambda t: picker.HEADING in t, "its card")
    previous = ""
    for i, (typed, health, error) in enumerate(cases, 1):
        if health:
            d.service.set_health(health)
        since = time.monotonic()
        picker.submit(d, ana, typed)
        if health:
            asked = d.service.wait_request(lambda r: r["time"] >= since and r["path"] == "/api/saglik", 20)
            check(asked and asked["host"] == f"acme.{domain}", f"{typed!r}: health check {asked}")
        else:
            check(error != previous, "cases without a request must change the error line")
        text = picker.wait_text(d, ana, lambda t: error in picker.lines(t), f"{error!r} for {typed!r}")
        check(picker.BUTTON in picker.lines(text) and picker.BUTTON_BUSY not in text,
              f"{typed!r}: the button is not back to {picker.BUTTON!r}: {text!r}")
        if not health:
            check(not health_requests(d, since), f"{typed!r} sent a request: {health_requests(d, since)}")
        d.screenshot(f"refusal-{i}", window=ana)
        previous = error

    # Offline: no default route and the service's port closed, so the health check fails.
    # The engine learns of the lost route a few seconds later; until then a submission still
    # reads online, so the operator's submission is repeated until the page reads offline.
    d.service.close_port(443)
    d.sb.set_default_route(False)
    end = time.monotonic() + 30
    while True:
        picker.submit(d, ana, "acme")
        try:
            text = picker.wait_text(d, ana, lambda t: picker.OFFLINE_TEXT in picker.lines(t),
                                    "the offline text", timeout=3)
            break
        except ScenarioFailure:
            if time.monotonic() > end:
                raise
    check(picker.BUTTON in picker.lines(text), f"offline: the button is not usable again: {text!r}")
    d.screenshot("refusal-offline", window=ana)
    d.sb.set_default_route(True)
    d.service.open_port(443)
    check(not d.read_text(d.workspace_file), "a workspace was saved")
    check(not console_requests(d), f"a console was asked for: {console_requests(d)}")
    check(not [ln for ln in d.log_lines() if "çalışma alanı:" in ln], f"log: {d.log_lines()}")


@scenario("second_start_raises", deadline=150)
def second_start_raises(d):
    """A second start ends with exit code 0, opens no window of its own and brings "ana" back:
    after a hide, after the window's close button (which hides it to the tray) and when the
    second start carries "--tepside"."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    events = d.record_x_events()
    first = d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    ana = d.wait_window(picker.MAIN_TITLE, timeout=30)
    trays = len(d.fakes.items.items())

    def second(args=()):
        p = d.start(args)
        code = p.wait_exit(30)
        check(code == 0, f"second start {list(args)} ended with {code}: {p.stderr_text()[-1000:]}")
        return p

    hides = [
        ("already visible", lambda: None),
        ("hidden by the page", lambda: script_value(console, "await P.window.hide(); return true")),
        ("closed to the tray", lambda: d.close_window(ana)),
        ("closed, second start with --tepside", lambda: d.close_window(ana)),
    ]
    for what, hide in hides:
        hide()
        if what != "already visible":
            d.wait_mapped(ana, mapped=False, timeout=10)
            check(d.window_info(ana.id), f"{what}: the main window was destroyed")
        second(["--tepside"] if "--tepside" in what else ())
        d.wait_mapped(ana, timeout=10)
        check(script_value(console, "return await P.window.isVisible()") is True, f"{what}: not visible")
        focused = script_value(console, "return await P.window.isFocused()")
        check(focused is True, f"{what}: 'ana' is not focused after the second start ({focused})")
    check(first.running(), "the first instance ended")
    mains = [w for w in d.windows("^Perlo$") if w.title == picker.MAIN_TITLE]
    check(len(mains) == 1, f"main windows: {mains}")
    check(len(d.fakes.items.items()) == trays, f"a second start registered a tray item: {d.fakes.items.items()}")
    # Every window mapped since the first start showed "ana" is "ana": the second starts showed none.
    others = [e for e in events.events.items() if e["kind"] == "map" and e["window"] != int(ana.id)]
    check(not others, f"windows mapped besides 'ana': {others}")


@scenario("tray_start_then_second_start", deadline=120)
def tray_start_then_second_start(d):
    """Started with "--tepside" the console loads in the hidden "ana", which stays unmapped; a
    second start shows it."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start(["--tepside"])
    check(console.wait_ready(60)["perlo"], "the console did not load in the hidden main window")
    ana = d.the_window(picker.MAIN_TITLE, timeout=10)
    check(script_value(console, "return await P.window.isVisible()") is False, "'ana' reads as visible")
    check(d.stays_false(lambda: (d.window_info(ana.id) or ana).mapped, 1.5), "'ana' was mapped")
    p = d.start()
    check(p.wait_exit(30) == 0, f"the second start ended with {p.returncode}: {p.stderr_text()[-1000:]}")
    d.wait_mapped(ana, timeout=10)
    check(script_value(console, "return await P.window.isVisible()") is True, "'ana' still reads as hidden")
    d.screenshot("shown-by-second-start")


@scenario("management_window", deadline=150)
def management_window(d):
    """alan_ac "yonetim" opens a centred 1440 × 900 window "Perlo · Yönetim" (minimum 1100 × 680)
    on the workspace's /panel/; a non-empty "sorgu" navigates it, an empty one does not; saving
    another workspace closes it and loads that workspace's console, whose alan_ac opens its panel."""
    domain = d.settings.service_domain
    tenant, other = d.tenant("acme"), d.tenant("beta")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")

    def alan_ac(page, args):
        out = page.outcome(page.invoke("alan_ac", args), 30)
        check(out["tur"] == "sonuc" and out["deger"] is None, f"alan_ac {args}: {out}")

    since = time.monotonic()
    alan_ac(console, {"alan": "yonetim"})
    win = d.wait_window(MANAGEMENT_TITLE, timeout=30)
    check(d.service.wait_request(lambda r: r["time"] >= since and r["host"] == f"acme.{domain}"
                                 and r["path"].startswith("/panel"), 20), "the panel was not requested")
    check(panel_requests(d, f"acme.{domain}", since) == ["/panel/"],
          f"panel requests: {panel_requests(d, f'acme.{domain}', since)}")
    size, pos = win.size(), win.position()
    check(size == (1440, 900), f"management window size {size}")
    check(pos == ((SCREEN[0] - 1440) // 2, (SCREEN[1] - 900) // 2), f"management window not centred: {pos}")
    hints = d.window_property(win, "WM_NORMAL_HINTS")
    check(re.search(r"minimum size: 1100 by 680", hints), f"minimum size hints: {hints}")
    # A new window is shown focused.
    check(poll_until(lambda: d.focused_window_id() == win.id, 5),
          f"the keyboard focus is on {d.focused_window_id()}, not {win.id}")
    check(script_value(console, "return await P.window.isFocused('yonetim')") is True,
          "the management window does not read as focused")
    d.screenshot("management", window=win)

    since = time.monotonic()
    alan_ac(console, {"alan": "yonetim", "sorgu": "kullanicilar?sekme=2"})
    check(d.service.wait_request(lambda r: r["time"] >= since and r["path"] == "/panel/kullanicilar?sekme=2", 20),
          f"sorgu did not navigate: {panel_requests(d, f'acme.{domain}', since)}")
    since = time.monotonic()
    alan_ac(console, {"alan": "yonetim", "sorgu": ""})
    alan_ac(console, {"alan": "ana"})
    check(d.stays_false(lambda: panel_requests(d, f"acme.{domain}", since), 1.5),
          f"an empty sorgu or alan 'ana' navigated: {panel_requests(d, f'acme.{domain}', since)}")
    managed = [w for w in d.windows("Yönetim") if w.title == MANAGEMENT_TITLE]
    check(len(managed) == 1 and managed[0].mapped, f"management windows: {managed}")

    beta = d.console(other)
    since = time.monotonic()
    console.invoke("calisma_alani_kaydet", {"adres": other})
    ready = beta.wait_ready(30, after=since)
    check(ready["adres"] == other + "/konsol/", f"the main window loaded {ready['adres']}")
    d.wait_window(MANAGEMENT_TITLE, visible=False, timeout=10)
    check(not [w for w in d.windows("Yönetim") if w.title == MANAGEMENT_TITLE],
          "the management window still exists after another workspace was saved")
    check(d.read_text(d.workspace_file) == other, f"saved: {d.read_text(d.workspace_file)!r}")
    d.wait_log_line(saved_line(other), timeout=10)

    since = time.monotonic()
    alan_ac(beta, {"alan": "yonetim"})
    d.wait_window(MANAGEMENT_TITLE, timeout=30)
    check(d.service.wait_request(lambda r: r["time"] >= since and r["host"] == f"beta.{domain}"
                                 and r["path"] == "/panel/", 20), "the new workspace's panel was not requested")
