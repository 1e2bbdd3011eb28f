// The update routine and its three callers: the page command, the tray item and
// the automatic loop.
#pragma once

#include <chrono>
#include <memory>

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

// The automatic loop: first wait, check silently, then the later wait after
// each check, for ever.
void otomatik_guncelleme(std::shared_ptr<host::App> app);

}  // namespace perlo
