// A small application on the mock backend for the shell's tests: the real
// configuration and permission table, the dispatcher and both states, a private
// folder for the configuration and data folders, and a running event loop.
#pragma once

#include "tests/unit/gecici_klasor.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ayarlar.hpp"
#include "config/yapilandirma.hpp"
#include "host/mock/mock.hpp"
#include "host/plugins/plugins.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo::test {

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a log that
// was never written reads as no lines.
inline std::string dosya_oku(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Creates the parent folders first, so a test can place a file in a configuration folder that does
// not exist yet. Any earlier content is replaced.
inline void dosya_yaz(const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << s;
}

// One isolated application per test. `kok` is the private folder that the destructor removes,
// `app` is the built application, and `dongu` is the mock event loop that drives it.
struct Ortam {
    std::filesystem::path kok;
    std::shared_ptr<host::App> app;
    std::unique_ptr<host::mock::MockLoop> dongu;

    explicit Ortam(std::vector<std::string> argumanlar = {"/usr/bin/perlo"}) {
        kok = test::gecici_klasor("perlo-test");
        // Built once per process and shared by every Ortam, so each test skips parsing the
        // embedded assets again.
        static const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
        host::Builder b;
        b.plugin(host::make_autostart({"--tepside"}, std::string()));
        b.plugin(host::make_notification_plugin());
        b.plugin(host::make_opener_plugin());
        b.invoke_handler(komut_dagitici);
        b.manage(BildirimDurumu{});
        b.manage(GunlukDurumu{});
        auto built = b.build(host::make_backend({}), host_baglami(yapilandirma), std::move(argumanlar));
        app = built.value();
        // The cast holds because the backend comes from the mock build. The home folders are
        // pointed into `kok` under the mock's mutex, before the loop starts, so no work sees the
        // real user folders.
        auto& m = static_cast<host::mock::MockBackend&>(app->backend());
        {
            std::lock_guard<std::mutex> g(m.mu);
            m.config_home_dir = (kok / "config").string();
            m.data_home_dir = (kok / "data").string();
        }
        // The loop is created last, after the folders are redirected, so queued work already uses
        // them.
        dongu = std::make_unique<host::mock::MockLoop>(app);
    }
    ~Ortam() {
        // The loop is stopped before the folder is removed, so no pending work writes into deleted
        // paths. The error_code keeps a failed removal from throwing out of the destructor.
        dongu.reset();
        std::error_code ec;
        std::filesystem::remove_all(kok, ec);
    }

    host::mock::MockBackend& mock() { return static_cast<host::mock::MockBackend&>(app->backend()); }
    // These match the folders set on the mock backend, under the program's identifier.
    std::filesystem::path ayar_klasoru() const { return kok / "config" / PERLO_IDENTIFIER; }
    std::filesystem::path gunluk_dosyasi() const { return kok / "data" / PERLO_IDENTIFIER / "logs" / "gunluk.txt"; }

    // The main window from the configuration, and others by definition.
    host::Window ana() {
        // Uses the first configured window. `at` throws if the configuration lists none, and
        // `value()` fails the test if creation fails.
        host::WindowConfig t = app->context().windows.at(0);
        return app->create_window(t).value();
    }
    host::Window pencere(const std::string& etiket, bool gorunur = false) {
        host::WindowConfig t;
        t.label = etiket;
        // Only the label "bildirim" loads the notification page; every other label loads the index
        // page.
        t.url = etiket == "bildirim" ? "bildirim.html" : "index.html";
        t.visible = gorunur;
        return app->create_window(t).value();
    }
    host::mock::MockWindow* mw(const std::string& etiket) { return mock().window(etiket); }

    // The journal of a window, read on the main thread after all posted work.
    std::vector<std::string> kayit(const std::string& etiket) {
        std::vector<std::string> out;
        // Flushing first makes the journal include everything already posted. A label with no
        // window gives an empty list.
        dongu->flush();
        app->run_on_main([&] {
            if (auto* w = mw(etiket)) out = w->journal;
        });
        return out;
    }

    // Log lines without their stamps.
    std::vector<std::string> gunluk_satirlari() {
        std::vector<std::string> out;
        std::istringstream ss(dosya_oku(gunluk_dosyasi()));
        for (std::string satir; std::getline(ss, satir);) {
            // Drops everything up to the first space. A line with no space is kept whole.
            auto bosluk = satir.find(' ');
            out.push_back(bosluk == std::string::npos ? satir : satir.substr(bosluk + 1));
        }
        return out;
    }

    host::mock::Answer cagir(const std::string& etiket, const std::string& adres, const std::string& komut,
                             const host::json& argumanlar = host::json::object()) {
        return host::mock::invoke(*app, etiket, adres, komut, argumanlar);
    }
};

inline const char* const KONSOL = "https://acme.perlo.example/konsol/";
inline const char* const YEREL = "perlo://localhost/index.html";

}  // namespace perlo::test
