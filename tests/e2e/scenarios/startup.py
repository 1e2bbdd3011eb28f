"""The program starts in the sandbox: picker page, the console's page calls and their permission
check by origin, and the engine's refusal of a certificate the test CA did not sign."""

import os
import re
import shutil
import time

from harness.driver import check
from scenarios import scenario

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

# Colours of the picker page: the page background, the card and the accent blue of the button.
PAGE_BACKGROUND = (0xF6, 0xF8, 0xFD)
CARD = (0xFF, 0xFF, 0xFF)
ACCENT = (0x0B, 0x57, 0xF5)
MAIN_TITLE = "Perlo"


def start_and_wait_main(d):
    program = d.start()
    d.wait_window(MAIN_TITLE, timeout=60)
    return program


@scenario("picker_page", deadline=120)
def picker_page(d):
    """Without a saved workspace the main window shows the picker page; its screenshot is kept."""
    program = start_and_wait_main(d)
    d.wait_log_line(rf"^\d+ açılış {re.escape(d.settings.version)}$", timeout=30)
    window = d.wait_window(MAIN_TITLE)

    # The page has drawn when the button's blue and the card sit on the page background.
    # Button: full card width (up to 440 px less padding) by 48 px.
    def drawn():
        shot = d.screenshot("picker-try", window=window)
        counts = (d.count_colour(shot, PAGE_BACKGROUND, 2), d.count_colour(shot, CARD, 1),
                  d.count_colour(shot, ACCENT, 3))
        return counts if counts[0] > 200_000 and counts[1] > 60_000 and counts[2] > 8_000 else None
    counts = None
    for _ in range(60):
        counts = drawn()
        if counts or not program.running():
            break
    check(program.running(), f"the program ended (code {program.returncode}): {program.stderr_text()[-2000:]}")
    check(counts, "the main window never showed the picker page (no card with its blue button "
                  "on the page background)")
    shot = os.path.join(d.artifacts, "picker.png")
    os.replace(os.path.join(d.artifacts, "picker-try.png"), shot)
    d.screenshot("picker-screen")
    if os.environ.get("PERLO_E2E_UPDATE_DOCS") == "1":
        os.makedirs(os.path.join(REPO, "docs"), exist_ok=True)
        shutil.copy(shot, os.path.join(REPO, "docs", "picker.png"))

    # Nothing was saved and no workspace was asked: the picker waits for the operator.
    check(not os.path.exists(d.workspace_file), "a workspace file appeared without a save")
    konsol = [r for r in d.service.requests.items() if r["path"].startswith("/konsol/")]
    check(not konsol, f"the picker went to a console by itself: {konsol}")
    program.stop()


@scenario("console_granted_command", deadline=120)
def console_granted_command(d):
    """The saved workspace's console loads in the main window and its page calls are answered."""
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    saved = console.invoke("calisma_alani_al")
    info = console.invoke("uygulama_bilgisi")
    start_and_wait_main(d)

    ready = console.wait_ready(60)
    check(ready["adres"] == tenant + "/konsol/", f"the console loaded at {ready['adres']}")
    check(ready["perlo"], "window.__PERLO__ is missing on the workspace console")
    out = console.outcome(saved, 20)
    check(out["tur"] == "sonuc" and out["deger"] == tenant,
          f"calisma_alani_al answered {out.get('tur')}: {out.get('deger', out.get('hata'))!r}")
    out = console.outcome(info, 20)
    check(out["tur"] == "sonuc", f"uygulama_bilgisi was rejected: {out.get('hata')!r}")
    check(list(out["deger"]) == ["surum", "otomatik_baslat", "bildirim_penceresi", "bildirim_hazir",
                                 "gosterilen", "yedege_dusen", "bekleyen", "son_hata"]
          and out["deger"]["surum"] == d.settings.version,
          f"uygulama_bilgisi answered {out['deger']}")
    d.screenshot("console")


@scenario("console_origins", deadline=180)
def console_origins(d):
    """The main window walks the test console through origins: the permission table grants the
    page calls by the page's address, so an explicit port other than 443, plain HTTP and
    look-alike hosts get
    "Command … not allowed by ACL", while tenants, the service domain and the support host pass."""
    domain, support = d.settings.service_domain, d.settings.support_host
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    cases = [  # (page origin as navigated to, granted)
        (f"https://acme.{domain}:8443", False),   # explicit port other than 443
        (f"http://acme.{domain}", False),         # the tenant over plain HTTP
        (f"https://acme{domain}", False),         # the domain's text without the dot
        ("https://evil.example", False),
        (f"https://a.b.{domain}", True),          # two labels before the domain
        (f"https://{domain}", True),              # the service domain itself
        (f"https://{support}", True),             # the support host
        (f"https://acme.{domain}:443", True),     # the default port written out
    ]
    commands = ["calisma_alani_al", "uygulama_bilgisi"]

    current = d.console(tenant)
    start_and_wait_main(d)
    check(current.wait_ready(60)["perlo"], f"window.__PERLO__ is missing on {tenant}")
    for address, granted in cases:
        page = d.console(address.removesuffix(":443"))
        since = time.monotonic()
        current.navigate(address + "/konsol/")
        ready = page.wait_ready(30, after=since)
        check(ready["perlo"], f"window.__PERLO__ is missing on {address}")
        calls = [(cmd, page.invoke(cmd)) for cmd in commands]
        for cmd, kimlik in calls:
            out = page.outcome(kimlik, 20)
            what = f"{cmd} from {address}: {out['tur']} {out.get('hata', out.get('deger'))!r}"
            if granted:
                check(out["tur"] == "sonuc", what + ", expected an answer")
            else:
                want = f"Command {cmd} not allowed by ACL"
                check(out["tur"] == "ret" and out["hata"] == want, what + f", expected {want!r}")
        if not granted:
            d.screenshot("refused-" + address.replace("://", "-").replace(":", "-"))
        current = page
    saved = [r for r in d.service.reports.items()
             if r.get("tur") == "sonuc" and r.get("komut") == "calisma_alani_al"]
    check(all(r["deger"] == tenant for r in saved), f"calisma_alani_al answers: {saved}")


@scenario("untrusted_certificate_refused", deadline=120)
def untrusted_certificate_refused(d):
    """A workspace whose server presents a certificate the test CA did not sign never loads."""
    host = f"beta.{d.settings.service_domain}"
    d.service.present_bad_certificate(host)
    d.save_workspace(f"https://{host}")
    start_and_wait_main(d)

    refused = d.service.tls.wait_for(lambda t: t["sni"] == host and not t["ok"], 60)
    check(refused, f"the program never tried {host}; handshakes: {d.service.tls.items()}")

    def got_through():
        return ([t for t in d.service.tls.items() if t["sni"] == host and t["ok"]]
                or [r for r in d.service.requests.items() if r["host"] == host]
                or [r for r in d.service.reports.items() if host in r.get("koken", "")])
    # The engine may retry the handshake; within this window none may succeed.
    check(d.stays_false(got_through, 2.0), f"the untrusted server got through: {got_through()}")
    d.screenshot("refused-certificate")
