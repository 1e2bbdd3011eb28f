/*
 * Provides tray handles and tray creation. Each call is carried out through run_on_main, and its
 * result comes back through a local that the lambda captures by reference. A Tray holds a shared
 * TrayRecord, so the record outlives a replaced map entry for as long as a handle holds it.
 */
#include "host/core/tray.hpp"

#include "host/core/app.hpp"

namespace perlo::host {

Result<void> Tray::set_icon(const Image& icon) {
    // This preset error is what is returned when the record has no native icon.
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_icon(icon);
    });
    return r;
}

Result<void> Tray::set_tooltip(const std::string& s) {
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_tooltip(s);
    });
    return r;
}

Result<void> Tray::set_checked(const std::string& item_id, bool checked) {
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_checked(item_id, checked);
    });
    return r;
}

std::optional<Tray> App::tray(std::string_view id) {
    std::lock_guard<std::mutex> g(trays_mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return Tray(it->second, handle());
}

Result<Tray> App::create_tray(TrayConfig cfg) {
    Result<Tray> out = err("tray icon not created");
    run_on_main([&] {
        auto native = backend_->create_tray(cfg);
        if (!native) {
            out = err(native.error());
            return;
        }
        auto rec = std::make_shared<TrayRecord>();
        rec->id = cfg.id;
        rec->native = std::move(native.value());
        {
            std::lock_guard<std::mutex> g(trays_mu_);
            // A second tray with the same id replaces the map entry, while Tray handles already
            // given out keep the old record.
            trays_[cfg.id] = rec;
        }
        out = Tray(rec, handle());
    });
    return out;
}

}  // namespace perlo::host
