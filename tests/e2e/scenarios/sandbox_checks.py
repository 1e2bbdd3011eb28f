"""Checks of the sandbox itself, without the program: names, trust, the mock service, the engine,
the session bus fakes. They fail when the harness would make every program scenario meaningless."""

import base64
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

from harness import service as svc
from harness import signing
from harness.driver import check
from scenarios import scenario

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def curl(d, url, *extra, origin=None):
    """(exit code, status, headers dict, body) of a request made with curl's default trust."""
    cmd = ["curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/stdout", *extra]
    if origin:
        cmd += ["-H", f"Origin: {origin}"]
    r = subprocess.run(cmd + [url], capture_output=True, env=d.env)
    head, _, body = r.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and lines[0].startswith("HTTP/") else None
    headers = {}
    for ln in lines[1:]:
        k, _, v = ln.partition(":")
        headers[k.strip().lower()] = v.strip()
    return r.returncode, status, headers, body


def gnutls_connect(d, host, port=443):
    """Result of a TLS connection through glib-networking (GnuTLS): "ok" or the error text."""
    code = (
        "import gi,sys\n"
        "gi.require_version('Gio','2.0')\n"
        "from gi.repository import Gio\n"
        "c=Gio.SocketClient.new(); c.set_tls(True); c.set_timeout(10)\n"
        "try:\n"
        f"  s=c.connect_to_host('{host}:{port}',443,None)\n"
        "  s.get_output_stream().write_all(b'GET /api/saglik HTTP/1.0\\r\\nHost: x\\r\\n\\r\\n',None)\n"
        "  print('ok')\n"
        "except Exception as e:\n"
        "  print('error:',e.message if hasattr(e,'message') else e)\n")
    r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True,
                       env=d.env, timeout=30)
    return r.stdout.strip() or r.stderr.strip()


@scenario("sandbox_names_and_trust", deadline=60, program=False)
def names_and_trust(d):
    s = d.settings
    # Names: every sandbox host resolves to loopback with AI_ADDRCONFIG, as the engine asks.
    for name in s.host_names():
        infos = socket.getaddrinfo(name, 443, 0, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
        check({i[4][0] for i in infos} == {"127.0.0.1"}, f"{name} resolves to {infos}")
    try:
        socket.getaddrinfo("nowhere.invalid", 443)
        check(False, "an unknown name resolved")
    except socket.gaierror:
        pass

    # Trust through OpenSSL (libcurl) and GnuTLS (glib-networking), on every served name.
    d.service.present_bad_certificate(f"beta.{s.service_domain}")
    for name in [n for n in s.host_names() if not n.startswith("beta.")]:
        rc, status, _h, body = curl(d, f"https://{name}/api/saglik")
        check(rc == 0 and status == 200 and json.loads(body) == {"urun": "perlo"},
              f"curl https://{name}/api/saglik: rc={rc} status={status} body={body!r}")
    check(gnutls_connect(d, f"acme.{s.service_domain}") == "ok", "GnuTLS refused the test CA")
    check(gnutls_connect(d, f"acme.{s.service_domain}", 8443) == "ok", "GnuTLS refused :8443")
    rc, *_ = curl(d, f"https://beta.{s.service_domain}/api/saglik")
    check(rc == 60, f"curl accepted the untrusted certificate (rc={rc})")
    rc, status, _h, body = curl(d, f"http://acme.{s.service_domain}/api/saglik")
    check(rc == 0 and status == 200, f"plain HTTP on port 80: rc={rc} status={status}")
    bad = gnutls_connect(d, f"beta.{s.service_domain}")
    check(bad.startswith("error:"), f"GnuTLS accepted the untrusted certificate: {bad}")
    check(d.service.tls.wait_for(lambda t: not t["ok"] and t["sni"] == f"beta.{s.service_domain}", 5),
          "the service recorded no refused handshake for the bad certificate")


@scenario("sandbox_service_answers", deadline=60, program=False)
def service_answers(d):
    s = d.settings
    tenant = f"https://acme.{s.service_domain}"
    first = f"https://{s.service_domain}{svc.UPDATE_PATH}"
    second = f"https://{s.support_host}{svc.UPDATE_PATH}"

    # Health: default, CORS for the built-in page's origin, and the three failure modes.
    rc, status, headers, body = curl(d, f"{tenant}/api/saglik", origin="perlo://localhost")
    check(status == 200 and json.loads(body) == {"urun": "perlo"}
          and headers.get("access-control-allow-origin") in ("*", "perlo://localhost"),
          f"health answer {status} {headers} {body!r}")
    rc, status, headers, _ = curl(d, f"{tenant}/api/saglik", "-X", "OPTIONS", origin="perlo://localhost")
    check(status == 204 and "access-control-allow-origin" in headers, f"preflight {status} {headers}")
    d.service.set_health(svc.json_answer({"urun": "baska"}))
    check(json.loads(curl(d, f"{tenant}/api/saglik")[3]) == {"urun": "baska"}, "other urun")
    d.service.set_health(svc.text_answer("<html>not json</html>", content_type="text/html"))
    body = curl(d, f"{tenant}/api/saglik")[3]
    check(body == b"<html>not json</html>", f"non-JSON health body {body!r}")
    d.service.close_port(443)
    rc = curl(d, f"{tenant}/api/saglik")[0]
    check(rc == 7, f"closed port: curl rc={rc}, expected connection refused (7)")
    d.service.open_port(443)
    d.service.set_health(svc.json_answer({"urun": "perlo"}))
    check(curl(d, f"{tenant}/api/saglik")[1] == 200, "port 443 did not come back")

    # Update endpoints: scripted per host, used in order, the last one repeating.
    manifest = {"version": "0.4.0", "url": f"https://{s.support_host}/uygulama/paket.exe",
                "signature": "c2ln"}
    d.service.set_update_answers(s.service_domain, [svc.status_answer(204), svc.status_answer(500),
                                                    svc.cut_connection(),
                                                    svc.text_answer("bu json değil")])
    d.service.set_update_answers(s.support_host, [svc.json_answer(manifest), svc.status_answer(404)])
    d.service.add_file("/uygulama/paket.exe", b"MZ-package", host=s.support_host)
    cases = [  # (url, expected curl rc, expected status, expected body)
        (first, 0, 204, b""),
        (second, 0, 200, json.dumps(manifest).encode()),
        (first, 0, 500, b""),
        (second, 0, 404, b""),
        (first, 52, None, b""),                      # closed without an answer
        (first, 0, 200, "bu json değil".encode()),
        (first, 0, 200, "bu json değil".encode()),   # the last answer repeats
        (f"https://{s.support_host}/uygulama/paket.exe", 0, 200, b"MZ-package"),
        (f"https://{s.service_domain}/uygulama/paket.exe", 0, 404, b"not found"),  # per host
    ]
    for url, want_rc, want_status, want_body in cases:
        rc, status, _h, body = curl(d, url)
        check((rc, status) == (want_rc, want_status) and (want_status is None or body == want_body),
              f"{url}: rc={rc} status={status} body={body!r}; wanted {want_rc} {want_status} {want_body!r}")
    hosts = [r["host"] for r in d.service.requests.items() if r["path"] == svc.UPDATE_PATH]
    check(hosts.count(s.service_domain) == 5 and hosts.count(s.support_host) == 2,
          f"update requests by host: {hosts}")

    # Panel pages show their path in the title.
    body = curl(d, f"{tenant}/panel/kullanicilar?x=1")[3].decode()
    check("<title>Panel /panel/kullanicilar?x=1</title>" in body, f"panel page: {body[:200]}")

    # Console step queue: steps go out once acknowledged, to whichever page polls next.
    origin = tenant
    d.service.console_steps(origin, [{"tur": "cagir", "komut": "a"}, {"tur": "cagir", "komut": "b"}])
    q = urllib.parse.quote(origin, safe="")
    steps = json.loads(curl(d, f"{tenant}/__adimlar?koken={q}")[3])
    check([x["komut"] for x in steps] == ["a", "b"] and [x["sira"] for x in steps] == [0, 1],
          f"steps {steps}")
    curl(d, f"{tenant}/__rapor", "-X", "POST", "-H", "Content-Type: application/json",
         "--data", json.dumps({"tur": "basladi", "sira": 0, "koken": origin}))
    steps = json.loads(curl(d, f"{tenant}/__adimlar?koken={q}")[3])
    check([x["komut"] for x in steps] == ["b"], f"after acknowledging step 0: {steps}")
    check(json.loads(curl(d, f"https://evil.example/__adimlar?koken=x")[3]) == [],
          "another origin got steps")


class EngineProbe:
    """The bare engine window of harness/engine_probe.py, for checks that do not need the program."""

    def __init__(self, d, *uris, fake_perlo=False, name="engine-probe"):
        self.d, self.name, self.events = d, name, []
        self._lines, self._cond = [], threading.Condition()
        cmd = ["/usr/bin/python3", os.path.join(HERE, "harness", "engine_probe.py"), *uris]
        if fake_perlo:
            cmd.append("--fake-perlo")
        self.proc = subprocess.Popen(cmd, env=d.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self._lines.append(line)
                self._cond.notify_all()

    def wait_event(self, match, timeout):
        """Waits for an event the probe printed for which match holds; None after timeout."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self._lines:
                    if line.startswith("{") and match(json.loads(line)):
                        return json.loads(line)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=10)
        with self._cond:
            out = "".join(self._lines)
        with open(os.path.join(self.d.artifacts, f"{self.name}.jsonl"), "w") as f:
            f.write(out or "")
        self.events = [json.loads(x) for x in (out or "").splitlines() if x.startswith("{")]
        return False


@scenario("sandbox_engine", deadline=90, program=False)
def engine(d):
    """The web engine in the sandbox: resolves names, trusts the test CA, refuses the untrusted
    certificate, runs the test console and reports; the driver sees and photographs its window."""
    s = d.settings
    badhost = f"beta.{s.service_domain}"
    d.service.present_bad_certificate(badhost)
    with EngineProbe(d, f"https://{badhost}/konsol/", f"https://acme.{s.service_domain}/konsol/") as probe:
        console = d.console(f"https://acme.{s.service_domain}")
        ready = console.wait_ready(60)
        check(ready["perlo"] is False, "a bare engine page has window.__PERLO__")
        k = console.run_script("return location.host + ' ' + (await (await fetch('/api/saglik')).json()).urun")
        out = console.outcome(k, 10)
        check(out["tur"] == "sonuc" and out["deger"] == f"acme.{s.service_domain} perlo",
              f"console script outcome {out}")
        check(d.service.tls.wait_for(lambda t: t["sni"] == badhost and not t["ok"], 10),
              "the engine did not try the untrusted host")
        check(probe.wait_event(lambda e: e["event"] == "tls-error" and badhost in (e["uri"] or ""), 30),
              f"the engine did not report a TLS error for {badhost}")
        check(not [r for r in d.service.requests.items() if r["host"] == badhost],
              "the engine sent a request over the untrusted certificate")
        win = d.wait_window("E2E Sonda", timeout=10)
        shot = d.screenshot("engine-probe", window=win)
        # The console page is white with black text: a rendered page has both.
        check(d.count_colour(shot, (255, 255, 255)) > 10000 and d.count_colour(shot, (0, 0, 0), 30) > 50,
              "the probe window shows no rendered page")
    check(any(e["event"] == "tls-error" and badhost in e["uri"] for e in probe.events),
          f"the engine did not report a TLS error for {badhost}: {probe.events}")
    check(not any(e["event"] == "finished" and badhost in (e["uri"] or "") for e in probe.events),
          f"the untrusted page loaded: {probe.events}")
    d.wait_window("E2E Sonda", visible=False, timeout=10)  # the window went with the probe


@scenario("sandbox_console_steps", deadline=90, program=False)
def console_steps(d):
    """Every step kind of the test console, run in the real engine against a stand-in
    window.__PERLO__: answers, rejections, events, unlisten, scripts, and navigation that hands
    the remaining steps to the next page."""
    first = f"https://acme.{d.settings.service_domain}"
    second = f"https://acme.{d.settings.service_domain}:8443"
    a, b = d.console(first), d.console(second)
    answered = a.invoke("uygulama_bilgisi", {"x": 1}, wait=True)
    bare = a.invoke("calisma_alani_al", wait=True)
    rejected = a.invoke("reddet", wait=True)
    listened = a.listen("sohbet-ac", target="ana")
    script = a.run_script("return [typeof P.invoke, 40 + 2]")
    a.navigate(second + "/konsol/")
    after = b.invoke("calisma_alani_al")
    with EngineProbe(d, first + "/konsol/", fake_perlo=True, name="console-probe"):
        check(a.wait_ready(60)["perlo"] is True, "the stand-in __PERLO__ was not seen")
        cases = [  # (step, expected report kind, expected value or error)
            (answered, "sonuc", {"komut": "uygulama_bilgisi", "arg": {"x": 1}}),
            (bare, "sonuc", {"komut": "calisma_alani_al", "arg": None}),
            (rejected, "ret", "hayır"),
            (listened, "dinleniyor", None),
            (script, "sonuc", ["function", 42]),
        ]
        for kimlik, kind, value in cases:
            out = a.outcome(kimlik, 10)
            got = out.get("hata") if kind == "ret" else out.get("deger")
            check(out["tur"] == kind and got == value,
                  f"step {kimlik}: {out['tur']} {got!r}, expected {kind} {value!r}")
        ev = d.service.wait_report(lambda r: r.get("tur") == "olay" and r.get("kimlik") == listened, 10)
        check(ev and ev["olay"] == "sohbet-ac" and ev["veri"] == {"hedef": "ana"},
              f"event report {ev}")
        check(b.wait_ready(30)["perlo"] is True, "the page navigated to did not report")
        out = b.outcome(after, 10)
        check(out["tur"] == "sonuc" and out["deger"]["komut"] == "calisma_alani_al",
              f"the step queued for the next page: {out}")
        stray = [r for r in d.service.reports.items() if r.get("koken") == first
                 and r.get("kimlik") == after]
        check(not stray, f"a step for {second} ran on {first}: {stray}")


@scenario("dbus_fakes_smoke", deadline=45, program=False)
def dbus_fakes(d):
    """The fakes answer on the session bus the program gets; a Notify made with gdbus is recorded
    with every field, and the watcher takes a registration."""
    def gdbus(dest, path, method, *args):
        r = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                            "--method", method, *args], capture_output=True, text=True, env=d.env)
        check(r.returncode == 0, f"gdbus {method}: {r.stderr.strip()}")
        return r.stdout.strip()

    nid = gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications.Notify", "Perlo", "0", "", "Perlo güncel",
                "Sürüm 0.3.0 en yeni sürüm.", "[]", "{'suppress-sound': <true>}", "5000")
    n = d.wait_toast(lambda n: n["summary"] == "Perlo güncel", 5)
    check(nid == f"(uint32 {n['id']},)", f"Notify answered {nid}, recorded id {n['id']}")
    check((n["app_name"], n["body"], n["hints"], n["expire_timeout"], n["actions"])
          == ("Perlo", "Sürüm 0.3.0 en yeni sürüm.", {"suppress-sound": True}, 5000, []),
          f"recorded notification {n}")
    caps = gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications.GetCapabilities")
    check("'body'" in caps, f"capabilities {caps}")
    info = gdbus("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "org.freedesktop.Notifications.GetServerInformation")
    check("perlo-e2e-notifications" in info, f"server information {info}")

    host = gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                 "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                 "IsStatusNotifierHostRegistered")
    check(host == "(<true>,)", f"IsStatusNotifierHostRegistered = {host}")
    gdbus("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
          "org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem", "/StatusNotifierItem")
    item = d.fakes.items.wait_for(lambda i: i["path"] == "/StatusNotifierItem", 5)
    check(item and item["service"].startswith(":"), f"registration recorded as {item}")
    # gdbus has left the bus: its item is dropped again.
    check(d.fakes.unregistered.wait_for(lambda u: u["entry"].startswith(item["service"] + "/"), 5),
          "the item of a client that left stayed registered")


@scenario("sandbox_tray_driver", deadline=45, program=False)
def tray_driver(d):
    """The driver's tray helpers against a stand-in item: properties, icon pixels, clicks, menu."""
    item = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "harness", "stand_in_tray_item.py")],
                            env=d.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        tray = d.tray(10)
        props = tray.properties()
        check((props["Title"], props["Status"], props["ToolTip"][2]) == ("Stand-in", "Active", "İpucu"),
              f"tray properties {props}")
        check(tray.icon_rgba() == [(2, 1, bytes([255, 0, 0, 255, 0, 0, 255, 128]))],
              f"icon pixels {tray.icon_rgba()}")
        menu = tray.menu()
        check([(m["id"], m["label"], m["enabled"]) for m in menu]
              == [(1, "Birinci", True), (2, "İkinci", False)], f"menu {menu}")
        tray.activate(3, 4)
        tray.context_menu(5, 6)
        tray.click("Birinci")
    finally:
        item.terminate()
        out, _ = item.communicate(timeout=10)
    calls = [json.loads(x) for x in out.splitlines()]
    seen = [(c["method"], c["args"][:2]) for c in calls if c["method"] in ("Activate", "ContextMenu", "Event")]
    check(seen == [("Activate", [3, 4]), ("ContextMenu", [5, 6]), ("Event", [1, "clicked"])],
          f"calls the item got: {calls}")


@scenario("sandbox_signed_release", deadline=45, program=False)
def signed_release(d):
    """A release published on the service: its description names a package whose signature,
    made with a fresh minisign key pair, verifies with that key only (checked with minisign)."""
    s = d.settings
    folder = os.path.join(d.sb.work, "release")
    keys, other = signing.make_key_pair(folder, "update"), signing.make_key_pair(folder, "other")
    package = b"MZ" + os.urandom(4096)
    url = f"https://{s.support_host}/uygulama/perlo-0.4.0-setup.exe"
    for prehash in (False, True):
        sig = signing.sign(keys, package, folder, "perlo-0.4.0-setup.exe",
                           trusted_comment="timestamp:1\tfile:perlo-0.4.0-setup.exe\tversion:0.4.0",
                           prehash=prehash)
        d.service.set_update_answers(s.service_domain, [svc.json_answer(signing.release("0.4.0", url, sig))])
        d.service.add_file("/uygulama/perlo-0.4.0-setup.exe", package, host=s.support_host)
        desc = json.loads(curl(d, f"https://{s.service_domain}{svc.UPDATE_PATH}")[3])
        entry = desc["platforms"]["windows-x86_64-nsis"]
        got = curl(d, entry["url"])[3]
        check(got == package, "the package served differs from the one signed")
        text = base64.b64decode(entry["signature"])
        check(text.splitlines()[1][:2] == (b"RU" if prehash else b"RW"),
              f"signature algorithm line {text.splitlines()[1][:2]} for prehash={prehash}")
        pkg, sigfile = os.path.join(folder, "got.exe"), os.path.join(folder, "got.minisig")
        with open(pkg, "wb") as f:
            f.write(got)
        with open(sigfile, "wb") as f:
            f.write(text)
        for key, ok in ((keys, True), (other, False)):
            r = subprocess.run(["minisign", "-V", "-p", key.public_file, "-m", pkg, "-x", sigfile],
                               capture_output=True, text=True)
            check((r.returncode == 0) == ok, f"minisign -V with the {'right' if ok else 'other'} key: "
                                             f"{r.returncode} {r.stdout} {r.stderr}")
    decoded = base64.b64decode(keys.pubkey_setting).decode()
    check(decoded.startswith("untrusted comment:") and len(decoded.splitlines()[1]) == 56,
          f"public-key setting decodes to {decoded!r}")
