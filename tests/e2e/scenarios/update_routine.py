"""The update routine against the mock service over real HTTPS, run against perlo-e2e: the program
with the test update key made by tests/e2e/CMakeLists.txt and a 2 s first wait of the automatic loop.

The endpoint cases follow the per-endpoint rules: a connection refused or an invalid description
is remembered and the next endpoint asked, a non-success status skipped, a valid description
ends the search. A verified package cannot be installed on Linux, so the routine ends there with
the platform's text, having written nothing. (204 on the first endpoint and text that is not
JSON are in update_endpoints.py, against the shipped program.)

An endpoint "refuses the connection" by having its host name point at a loopback address where
nothing listens: the sandbox's hosts file is rewritten in place, and every name lookup reads it anew.
"""

import os
import time

from harness import service as svc
from harness import signing
from harness.driver import check
from scenarios import scenario

NEXT_VERSION = "0.4.0"
INSTALL_REFUSED = "Windows update packages cannot be installed on this platform"
NO_RELEASE = "Could not fetch a valid release JSON from the remote"
OTHER_KEY = "The signature was created with a different key than the one provided"
NOTHING_LISTENS = "127.0.0.3"
HOSTS = "/etc/hosts"


# ---- the sandbox -----------------------------------------------------------------------------
def point_host(name, address):
    """Makes name resolve to address (rewriting the bind-mounted hosts file in place)."""
    with open(HOSTS, "r+", encoding="utf-8") as f:
        lines = [ln for ln in f.read().splitlines() if ln.split()[1:] != [name]]
        lines.append(f"{address}\t{name}")
        f.seek(0)
        f.truncate()
        f.write("\n".join(lines) + "\n")


def temp_files(d):
    """Every path under the temporary folder the program uses (TMPDIR), leaving out the sandbox's
    own work folder (HOME and the XDG folders are in it) and the folders the run keeps."""
    root = d.env.get("TMPDIR", "/tmp")
    skip = {d.sb.work, d.artifacts, *d.sb.keep_paths}
    found = set()
    for top, dirs, files in os.walk(root):
        dirs[:] = [x for x in dirs if os.path.join(top, x) not in skip]
        for name in dirs + files:
            found.add(os.path.join(top, name))
    return found


def build_keys(d):
    """The update key pair perlo-e2e trusts; it lies next to the program."""
    folder = os.path.join(os.path.dirname(d.program_path), "perlo-e2e-anahtar")
    keys = signing.KeyPair(os.path.join(folder, "guncelleme.pub"), os.path.join(folder, "guncelleme.key"))
    check(os.path.exists(keys.public_file) and os.path.exists(keys.secret_file),
          f"no test update key in {folder}: run this scenario against perlo-e2e "
          f"(built by tests/e2e/CMakeLists.txt), not {d.program_path}")
    return keys


def publish(d, keys, version, name, data=b"MZ\x90\x00perlo-kurulum", comment=None):
    """Signs data with keys, serves it on the support host and gives the release description."""
    s = d.settings
    folder = os.path.join(d.sb.work, "paketler")
    os.makedirs(folder, exist_ok=True)
    signature = signing.sign(keys, data, folder, name, trusted_comment=comment)
    path = f"/paketler/{name}"
    d.service.add_file(path, data, host=s.support_host)
    return signing.release(version, f"https://{s.support_host}{path}", signature)


def requests_to(d, host, path=svc.UPDATE_PATH):
    return [r for r in d.service.requests.items() if r["host"] == host and r["path"] == path]


def open_console(d):
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    program = d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")
    return console, program


def wait_automatic_check(d):
    """The automatic loop's first check comes 2 s after start in perlo-e2e; the cases wait for
    it so that it asks nothing while they run (the next one is six hours later)."""
    d.wait_request(d.settings.service_domain, svc.UPDATE_PATH, timeout=30)


def check_update(console, timeout=30):
    return console.outcome(console.invoke("guncelleme_denetle", wait=True), timeout)


def rejected(out, what):
    check(out["tur"] == "ret", f"{what}: the check was answered {out.get('deger')!r}, expected a rejection")
    return out["hata"]


# ---- scenarios -------------------------------------------------------------------------------
@scenario("update_endpoint_cases", deadline=150, build="e2e")
def update_endpoint_cases(d):
    """The endpoint cases in one run: refused then an update (downloaded, verified, not
    installable here, nothing written), 500 then 404, refused then 404, a description without
    "version" then a current one."""
    s = d.settings
    first, second = s.service_domain, s.support_host
    keys = build_keys(d)
    signed = publish(d, keys, NEXT_VERSION, "perlo-0.4.0.exe",
                     comment=f"timestamp:1700000000\tfile:perlo-0.4.0.exe\tversion:{NEXT_VERSION}")
    current = {"version": s.version, "url": f"https://{second}/p.exe", "signature": "eA=="}
    d.service.set_update_answers(first, [svc.status_answer(204)])
    d.service.set_update_answers(second, [svc.status_answer(204)])
    console, program = open_console(d)
    wait_automatic_check(d)

    def endpoint_case(what, first_answer, second_answer):
        """Runs one check; gives (outcome, requests to the first, requests to the second)."""
        before = (len(requests_to(d, first)), len(requests_to(d, second)))
        if first_answer is None:
            point_host(first, NOTHING_LISTENS)
        else:
            point_host(first, "127.0.0.1")
            d.service.set_update_answers(first, [first_answer])
        d.service.set_update_answers(second, [second_answer])
        out = check_update(console)
        point_host(first, "127.0.0.1")
        asked = (len(requests_to(d, first)) - before[0], len(requests_to(d, second)) - before[1])
        check(asked[0] == (0 if first_answer is None else 1) and asked[1] == 1,
              f"{what}: the endpoints were asked {asked} times, expected the first "
              f"{'never (refused)' if first_answer is None else 'once'} and the second once")
        return out

    # Refused, then an update: downloaded and verified, then refused by this platform's installer
    # step before anything is written.
    files_before = temp_files(d)
    out = endpoint_case("refused, then an update", None, svc.json_answer(signed))
    check(rejected(out, "refused, then an update") == INSTALL_REFUSED,
          f"refused, then an update: {out['hata']!r}, expected {INSTALL_REFUSED!r}")
    package = requests_to(d, second, "/paketler/perlo-0.4.0.exe")
    check(len(package) == 1, f"the package was fetched {len(package)} times, expected once")
    manifest = requests_to(d, second)[-1]
    check(manifest["headers"].get("accept") == "application/json",
          f"manifest request headers {manifest['headers']}")
    check(package[0]["headers"].get("accept") == "application/octet-stream",
          f"package request headers {package[0]['headers']}")
    agent = manifest["headers"].get("user-agent", "")
    check(agent.count("/") == 1 and " " not in agent and agent == package[0]["headers"].get("user-agent"),
          f"user agents {agent!r} / {package[0]['headers'].get('user-agent')!r}, expected one product token")
    toast = d.wait_toast(lambda n: n["summary"] == f"Sürüm {NEXT_VERSION} indiriliyor", 10)
    check(toast["body"] == "Kurulum bitince uygulama kendiliğinden yeniden başlar.", f"toast {toast}")
    new = temp_files(d) - files_before
    check(not new, f"the routine wrote to the temporary folder: {sorted(new)}")
    check(program.running(), "the program ended after the install step failed")

    out = endpoint_case("500, then 404", svc.status_answer(500), svc.status_answer(404))
    check(rejected(out, "500, then 404") == NO_RELEASE, f"500, then 404: {out['hata']!r}")

    out = endpoint_case("refused, then 404", None, svc.status_answer(404))
    text = rejected(out, "refused, then 404")
    check(text.startswith(f"request to https://{first}{svc.UPDATE_PATH} failed: ")
          and "connect" in text.lower(), f"refused, then 404: {text!r}, expected the connection error")

    before = len(d.fakes.notifications.items())
    out = endpoint_case("no version, then current",
                        svc.json_answer({"url": f"https://{second}/p.exe", "signature": "eA=="}),
                        svc.json_answer(current))
    check(out["tur"] == "sonuc" and out["deger"] is None,
          f"a description without version, then a current one: {out}")
    toast = d.wait_toast(lambda n: n["summary"] == "Perlo güncel"
                         and n["body"] == f"Sürüm {s.version} en yeni sürüm.", 10)
    check(len(d.fakes.notifications.items()) == before + 1, "more than one notice for one check: "
          f"{d.fakes.notifications.items()[before:]}")


@scenario("update_download_refusals", deadline=150, build="e2e")
def update_download_refusals(d):
    """A package answered 404, a package signed with another key (nothing written) and update
    endpoints behind a certificate the trust store does not know are each refused."""
    s = d.settings
    first, second = s.service_domain, s.support_host
    d.service.set_update_answers(first, [svc.status_answer(204)])
    d.service.set_update_answers(second, [svc.status_answer(404)])
    console, _ = open_console(d)
    wait_automatic_check(d)

    missing = signing.release(NEXT_VERSION, f"https://{second}/paketler/yok.exe", "eA==")
    d.service.set_update_answers(first, [svc.json_answer(missing)])
    out = check_update(console)
    want = "`Download request failed with status: 404 Not Found`"
    check(rejected(out, "package answered 404") == want, f"package answered 404: {out['hata']!r}, expected {want!r}")
    check(requests_to(d, second, "/paketler/yok.exe"), "the missing package was never asked for")

    other = signing.make_key_pair(os.path.join(d.sb.work, "baska-anahtar"), "baska")
    d.service.set_update_answers(first, [svc.json_answer(publish(d, other, NEXT_VERSION, "baska.exe"))])
    files_before = temp_files(d)
    out = check_update(console)
    check(rejected(out, "another key") == OTHER_KEY, f"another key: {out['hata']!r}, expected {OTHER_KEY!r}")
    check(requests_to(d, second, "/paketler/baska.exe"), "the package signed with another key was never fetched")
    new = temp_files(d) - files_before
    check(not new, f"a refused package left files in the temporary folder: {sorted(new)}")

    # Both endpoints present a certificate of a CA the trust store does not hold.
    for host in (first, second):
        d.service.present_bad_certificate(host)
    since = time.monotonic()
    asked = len(d.service.requests.items())
    out = check_update(console)
    text = rejected(out, "untrusted certificate")
    check(text.startswith(f"request to https://{second}{svc.UPDATE_PATH} failed: ") and "certificate" in text.lower(),
          f"untrusted certificate: {text!r}, expected the second endpoint's certificate error")
    refused = {t["sni"] for t in d.service.tls.items() if t["time"] >= since and not t["ok"]}
    check({first, second} <= refused, f"handshakes refused for {refused}, expected both endpoints")
    got = [r for r in d.service.requests.items()[asked:] if r["path"] == svc.UPDATE_PATH]
    check(not got, f"update requests got through the untrusted certificate: {got}")


@scenario("update_automatic_first_check", deadline=90, build="e2e")
def update_automatic_first_check(d):
    """The automatic loop checks once after its first wait (2 s in perlo-e2e), silently: an
    offered update is downloaded without any notice, and no further check follows."""
    s = d.settings
    keys = build_keys(d)
    d.service.set_update_answers(s.service_domain, [svc.json_answer(publish(d, keys, NEXT_VERSION, "oto.exe"))])
    d.service.set_update_answers(s.support_host, [svc.status_answer(404)])
    started = time.monotonic()
    program = d.start()

    manifest = d.wait_request(s.service_domain, svc.UPDATE_PATH, timeout=30)
    waited = manifest["time"] - started
    check(2.0 <= waited < 20.0, f"the first automatic check came {waited:.1f} s after start, "
                                f"expected after the 2 s first wait")
    package = d.wait_request(s.support_host, "/paketler/oto.exe", timeout=20)
    check(package["time"] >= manifest["time"], "the package was fetched before the manifest")

    def noise():
        return (d.fakes.notifications.items() or len(requests_to(d, s.service_domain)) > 1
                or not program.running())
    check(d.stays_false(noise, 2.0),
          f"after the silent check: notices {d.fakes.notifications.items()}, "
          f"{len(requests_to(d, s.service_domain))} manifest requests, running {program.running()}")
