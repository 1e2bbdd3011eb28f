// The application the notification center's tests and benchmarks run: both
// states and the dispatcher on the mock backend, its configuration and data
// folders under `kok`. Start its loop with host::mock::MockLoop. `saat`, when
// given, is the clock that event deliveries measure their bound on.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "ayarlar.hpp"
#include "host/mock/mock.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo::test {

inline std::shared_ptr<host::App> bildirim_uygulamasi(
    const std::filesystem::path& kok, std::function<std::chrono::steady_clock::time_point()> saat = {}) {
    host::Builder b;
    b.invoke_handler(komut_dagitici);
    b.manage(BildirimDurumu{});
    b.manage(GunlukDurumu{});
    host::Context baglam;
    baglam.product_name = "Perlo";
    baglam.version = PERLO_VERSION;
    baglam.identifier = PERLO_IDENTIFIER;
    baglam.delivery_clock = std::move(saat);
    auto app = b.build(host::make_backend({}), std::move(baglam), {"/usr/bin/perlo"}).value();
    auto& m = static_cast<host::mock::MockBackend&>(app->backend());
    std::lock_guard<std::mutex> g(m.mu);
    m.config_home_dir = (kok / "config").string();
    m.data_home_dir = (kok / "data").string();
    return app;
}

}  // namespace perlo::test
