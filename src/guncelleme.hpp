// The update routine and its three callers: the page command, the tray item and
// the automatic loop.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "host/core/app.hpp"

namespace perlo {

// Looks for a newer release, tells the operator when `bildir` is set, then
// downloads, verifies and installs it. No update: success. When an update is
// installed the process ends inside the call.
host::Result<void> guncelleme_kontrol(host::App& app, bool bildir);

// Page command body: the routine with notices.
host::Result<void> guncelleme_denetle(host::App& app);

// Tray item: the routine with notices, result dropped.
void tepsi_guncelleme_gorevi(std::shared_ptr<host::App> app);

// Starts a sleep of `saniye` whole seconds on the task runtime's pool for
// blocking work; the caller waits on the returned handle. A pool that cannot
// start its thread ends the process.
std::future<void> bloklayan_bekleme(uint64_t saniye);

// Seconds before the automatic loop's first check: 20 (src/guncelleme_zamani.cpp).
extern const uint64_t OTOMATIK_ILK_BEKLEME;

// Timing of the automatic loop. The program uses the defaults; tests shorten the
// waits, replace the sleep and bound the number of checks.
struct OtomatikGuncellemeAyari {
    uint64_t ilk_bekleme = OTOMATIK_ILK_BEKLEME;  // seconds before the first check
    uint64_t sonraki_bekleme = 21600;  // seconds after each check has ended
    std::function<std::future<void>(uint64_t)> bekle = bloklayan_bekleme;
    std::optional<uint64_t> kontrol_siniri;  // none: for ever
};

// The automatic loop: first wait, check silently, then the later wait after
// each check, for ever.
void otomatik_guncelleme(std::shared_ptr<host::App> app);
void otomatik_guncelleme(std::shared_ptr<host::App> app, const OtomatikGuncellemeAyari& ayar);

}  // namespace perlo
