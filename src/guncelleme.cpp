#include "src/guncelleme.hpp"

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "host/core/fatal.hpp"
#include "host/plugins/updater/plugin.hpp"

namespace perlo {

namespace {

const char* const GUNCEL_BASLIK = "Perlo güncel";
const char* const INDIRILIYOR_METNI = "Kurulum bitince uygulama kendiliğinden yeniden başlar.";

}  // namespace

host::Result<void> guncelleme_kontrol(host::App& app, bool bildir) {
    auto guncelleyici = host::updater::updater_for(app);
    if (!guncelleyici) return host::err(guncelleyici.error());

    auto sonuc = guncelleyici->check();
    if (!sonuc) return host::err(sonuc.error());

    if (!sonuc.value()) {
        if (bildir) (void)app.notify(GUNCEL_BASLIK, "Sürüm " + app.context().version + " en yeni sürüm.");
        return {};
    }

    const host::updater::Update& guncelleme = *sonuc.value();
    if (bildir) (void)app.notify("Sürüm " + guncelleme.version + " indiriliyor", INDIRILIYOR_METNI);

    // On Windows a started installer ends the process inside this call.
    if (auto kurulum = guncelleyici->download_and_install(guncelleme); !kurulum) return kurulum;

    // The installer was started and the platform let the call return: start
    // again. This returns only when no new run could be started.
    return app.restart();
}

host::Result<void> guncelleme_denetle(host::App& app) { return guncelleme_kontrol(app, true); }

void tepsi_guncelleme_gorevi(std::shared_ptr<host::App> app) { (void)guncelleme_kontrol(*app, true); }

std::future<void> bloklayan_bekleme(uint64_t saniye) {
    auto bitti = std::make_shared<std::promise<void>>();
    std::future<void> tutamak = bitti->get_future();
    try {
        host::tasks::spawn_blocking([bitti, saniye] {
            std::this_thread::sleep_for(std::chrono::seconds(saniye) + std::chrono::nanoseconds(0));
            bitti->set_value();
        });
    } catch (const std::system_error& e) {
        host::fatal(std::string("the blocking pool could not start a thread: ") + e.what());
    }
    return tutamak;
}

void otomatik_guncelleme(std::shared_ptr<host::App> app) { otomatik_guncelleme(std::move(app), {}); }

void otomatik_guncelleme(std::shared_ptr<host::App> app, const OtomatikGuncellemeAyari& ayar) {
    // A failed wait (a handle whose sleep never completed) is ignored: the loop goes on.
    ayar.bekle(ayar.ilk_bekleme).wait();
    for (uint64_t kontrol = 1;; ++kontrol) {
        (void)guncelleme_kontrol(*app, false);
        if (ayar.kontrol_siniri && kontrol >= *ayar.kontrol_siniri) return;
        ayar.bekle(ayar.sonraki_bekleme).wait();
    }
}

}  // namespace perlo
