"""The program's update check against the mock update endpoints, called from the console.

The automatic check (20 s after start) may run during a scenario; each phase therefore sets
constant answers, and no check depends on how many requests were made in total."""

from harness import service as svc
from harness.driver import check
from scenarios import scenario


def update_requests(d, host):
    return [r for r in d.service.requests.items() if r["host"] == host and r["path"] == svc.UPDATE_PATH]


@scenario("update_check_endpoints", deadline=150)
def update_check_endpoints(d):
    """guncelleme_denetle asks the endpoints in order: 204 on the first is no update without
    asking the second; after a 500 the second's current manifest is no update; both give the
    "Perlo güncel" toast; text that is not JSON on the first fails at once."""
    s = d.settings
    current = {"version": "v" + s.version, "url": f"https://{s.support_host}/p.exe", "signature": "eA=="}
    tenant = d.tenant("acme")
    d.save_workspace(tenant)
    console = d.console(tenant)
    d.service.set_update_answers(s.service_domain, [svc.status_answer(204)])
    d.service.set_update_answers(s.support_host, [svc.json_answer(current)])
    d.start()
    check(console.wait_ready(60)["perlo"], "window.__PERLO__ is missing on the console")

    out = console.outcome(console.invoke("guncelleme_denetle", wait=True), 30)
    check(out["tur"] == "sonuc" and out["deger"] is None, f"204: {out}")
    check(update_requests(d, s.service_domain) and not update_requests(d, s.support_host),
          "after a 204 on the first endpoint the second was asked (or the first was not)")
    toast = d.wait_toast(lambda n: n["summary"] == "Perlo güncel", 10)
    check(toast["body"] == f"Sürüm {s.version} en yeni sürüm." and toast["app_name"] == "Perlo"
          and toast["hints"].get("desktop-entry") == s.identifier
          and toast["hints"].get("suppress-sound") is True and toast["actions"] == [],
          f"toast {toast}")

    d.service.set_update_answers(s.service_domain, [svc.status_answer(500)])
    out = console.outcome(console.invoke("guncelleme_denetle", wait=True), 30)
    check(out["tur"] == "sonuc" and out["deger"] is None, f"500, then a current manifest: {out}")
    check(update_requests(d, s.support_host), "the second endpoint was not asked after a 500")
    toasts = [n for n in d.fakes.notifications.items() if n["summary"] == "Perlo güncel"]
    check(len(toasts) == 2, f"expected two 'Perlo güncel' toasts, got {toasts}")

    d.service.set_update_answers(s.service_domain, [svc.text_answer("json değil")])
    asked = len(update_requests(d, s.support_host))
    out = console.outcome(console.invoke("guncelleme_denetle", wait=True), 30)
    check(out["tur"] == "ret" and out["hata"], f"text that is not JSON: {out}")
    check(len(update_requests(d, s.support_host)) == asked,
          "the second endpoint was asked after text that is not JSON")
