/*
 * Builds the tray icon and menu, turns menu choices and icon clicks into actions on the app, and
 * turns close requests of the main window into hiding it. tepsi_olustur registers the handlers,
 * each holding only a weak handle to the app. The shared flag tepsi_bildirimi_gosterildi lets the
 * close handler post the tray notice once per run.
 */
#include "src/tepsi.hpp"

#include "host/core/platform.hpp"
#include "host/core/png.hpp"
#include "host/core/system.hpp"
#include "simgeler/simgeler.hpp"
#include "src/bildirim.hpp"
#include "src/calisma_alani.hpp"
#include "src/guncelleme.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo {

// Starts false; the close handler flips it with exchange, so the notice is posted at most once
// even if two closes race.
std::atomic<bool> tepsi_bildirimi_gosterildi{false};

namespace {

// A missing autostart service and a failed read both count as off.
bool otomatik_acik(host::App& app) {
    host::Autostart* a = host::autostart(app);
    if (!a) return false;
    auto r = a->is_enabled();
    return r.ok() && r.value();  // an error counts as no
}

}  // namespace

host::Result<void> tepsi_olustur(host::App& app) {
    using Oge = host::TrayMenuItem;
    // Read once here, so the check mark shows the state at start; the menu handler updates it
    // after a successful toggle.
    const bool otomatik = otomatik_acik(app);
    host::TrayConfig t;
    t.id = TEPSI_KIMLIGI;
    // Each id with a branch in tepsi_menu_olayi acts on the app; "surum" has no branch, so
    // choosing it does nothing.
    t.menu = {
        Oge{Oge::Kind::Item, "ac", "Konsolu aç", true, false},
        Oge{Oge::Kind::Separator, "", "", true, false},
        Oge{Oge::Kind::Check, "otomatik", "Windows ile başlat", true, otomatik},
        Oge{Oge::Kind::Item, "alan", "Çalışma alanını değiştir", true, false},
        Oge{Oge::Kind::Item, "guncelle", "Güncellemeleri denetle", true, false},
        Oge{Oge::Kind::Item, "surum", "Sürüm " + app.context().version, false, false},
        Oge{Oge::Kind::Separator, "", "", true, false},
        Oge{Oge::Kind::Item, "cikis", "Çıkış", true, false},
    };
    // An undecodable embedded icon fails the whole tray creation with the decoder's error.
    auto simge = host::decode_png(TEPSI_SIMGESI);
    if (!simge) return host::err(simge.error());
    t.icon = std::move(simge).value();
    t.tooltip = "Perlo";
    t.menu_on_left_click = false;
    // The callbacks keep only a weak handle, so an event that arrives after the app is gone is
    // dropped.
    std::weak_ptr<host::App> zayif = app.handle();
    t.on_menu = [zayif](const std::string& kimlik) {
        if (auto a = zayif.lock()) tepsi_menu_olayi(*a, kimlik);
    };
    t.on_event = [zayif](const host::TrayEvent& olay) {
        if (auto a = zayif.lock()) tepsi_simge_olayi(*a, olay);
    };
    auto tepsi = app.create_tray(std::move(t));
    if (!tepsi) return host::err(tepsi.error());
    return {};
}

void calisma_alani_sil(host::App& app) {
    auto yol = calisma_alani_yolu(app);
    if (!yol) return;
    host::sys::remove_file(*yol);  // every error is ignored
}

void tepsi_menu_olayi(host::App& app, const std::string& kimlik) {
    if (kimlik == "ac") {
        ana_pencereyi_goster(app);
    } else if (kimlik == "otomatik") {
        host::Autostart* a = host::autostart(app);
        if (!a) return;
        auto acik = a->is_enabled();
        // A failed read counts as off, so the toggle then tries to enable.
        const bool yeni = !(acik.ok() && acik.value());
        auto r = yeni ? a->enable() : a->disable();
        if (!r) return;  // the registration is unchanged; the mark is left alone
        if (auto tepsi = app.tray(TEPSI_KIMLIGI)) (void)tepsi->set_checked("otomatik", yeni);
    } else if (kimlik == "alan") {
        calisma_alani_sil(app);
        // Returns only when no new run could be started: this one goes on.
        if (auto r = app.restart(); !r) gunluk_hata(app, "yeniden başlatılamadı: " + r.error());
    } else if (kimlik == "guncelle") {
        // The check waits on the network: the pool for blocking work takes it.
        host::tasks::spawn_blocking([a = app.handle()] { tepsi_guncelleme_gorevi(a); });
    } else if (kimlik == "cikis") {
        app.exit(0);
    }
}

void tepsi_simge_olayi(host::App& app, const host::TrayEvent& olay) {
    // Only the release of a left click counts; the press of the same click is ignored, so one
    // click raises the window once.
    if (olay.kind == host::TrayEventKind::Click && olay.button == host::MouseButton::Left &&
        olay.state == host::ButtonState::Up)
        ana_pencereyi_goster(app);
}

void ana_pencere_olayi(host::App& app, const host::WindowEvent& olay) {
    if (olay.kind != host::WindowEventKind::CloseRequested) return;
    if (olay.prevent_close) olay.prevent_close();
    if (auto ana = app.window(PENCERE_ANA)) (void)ana->hide();
    // exchange returns the old value: false on the first close, so only that close posts the
    // notice.
    if (tepsi_bildirimi_gosterildi.exchange(true)) return;
    (void)app.notify(TEPSI_NOTU_BASLIK, TEPSI_NOTU_METIN);
}

}  // namespace perlo
