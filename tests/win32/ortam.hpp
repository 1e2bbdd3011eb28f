// The application on the real Windows backend for the Win32 tests: built and
// run on a thread of its own, which becomes its main thread (every window and
// message window belongs to it), with the real configuration.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arayuz/varliklar.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/app.hpp"
#include "host/core/platform.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo::test {

// Polls `ok` every 20 ms until it holds or `limit` passes.
inline bool bekle(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto son = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < son) {
        if (ok()) return true;
        Sleep(20);
    }
    return ok();
}

class Win32Uygulama {
public:
    using Kurulum = std::function<void(host::Builder&)>;

    explicit Win32Uygulama(Kurulum kur, std::vector<std::string> argumanlar = {"Perlo.exe"}) {
        std::promise<std::shared_ptr<host::App>> hazir;
        auto gelecek = hazir.get_future();
        thread_ = std::thread([&hazir, kur = std::move(kur), argumanlar = std::move(argumanlar), this]() mutable {
            static const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
            host::Builder b;
            b.manage(BildirimDurumu{});
            b.manage(GunlukDurumu{});
            b.invoke_handler(komut_dagitici);
            if (kur) kur(b);
            host::Context baglam = host_baglami(yapilandirma);
            host::BackendOptions secenekler;
            secenekler.identifier = baglam.identifier;
            secenekler.product_name = baglam.product_name;
            secenekler.default_icon = baglam.default_icon;
            auto app = b.build(host::make_backend(secenekler), std::move(baglam), std::move(argumanlar));
            if (!app) {
                hazir.set_value(nullptr);
                return;
            }
            std::shared_ptr<host::App> a = app.value();
            hazir.set_value(a);
            kod_ = host::run_app(a);
            a->cleanup();
        });
        app = gelecek.get();
    }
    ~Win32Uygulama() {
        if (app) app->exit(0);
        thread_.join();
    }
    // Runs fn on the application's main thread and waits for it.
    void ana_is_parcaciginda(const std::function<void()>& fn) { app->run_on_main(fn); }

    std::shared_ptr<host::App> app;

private:
    std::thread thread_;
    int kod_ = 0;
};

}  // namespace perlo::test
