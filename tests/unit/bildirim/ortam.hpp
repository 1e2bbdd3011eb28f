// A small application on the mock backend for the notification center's tests:
// both states, the dispatcher, a private data folder, a running event loop, and
// watchdogs whose three-second wait is a gate that the test opens.
#pragma once

#include "tests/unit/gecici_klasor.hpp"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ayarlar.hpp"
#include "tests/unit/bildirim/uygulama.hpp"

namespace perlo::test {

// Holds the watchdogs in their sleep: each arriving watchdog takes the next
// place in line; `birak(n)` lets the first n places go, `ac` lets everyone go.
class Kapi {
public:
    void bekle() {
        std::unique_lock<std::mutex> lk(m_);
        const int sira = gelen_++;
        cv_.notify_all();
        cv_.wait(lk, [&] { return acik_ || sira < izin_; });
    }
    void birak(int n = 1) {
        std::lock_guard<std::mutex> g(m_);
        izin_ += n;
        cv_.notify_all();
    }
    void ac() {
        std::lock_guard<std::mutex> g(m_);
        acik_ = true;
        cv_.notify_all();
    }
    // Waits until n watchdogs have reached the gate.
    bool gelenleri_bekle(int n) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(5), [&] { return gelen_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int gelen_ = 0, izin_ = 0;
    bool acik_ = false;
};

// Waits until at most n watchdogs are still running (up to 5 s).
inline bool bekcileri_bekle(size_t n = 0) {
    auto son = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calisan_bekci_sayisi() > n) {
        if (std::chrono::steady_clock::now() > son) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline BildirimGirdisi kart(std::string baslik, std::string etiket = "e", bool windows_bildirimi = false) {
    BildirimGirdisi g;
    g.baslik = std::move(baslik);
    g.metin = g.baslik + " metni";
    g.etiket = std::move(etiket);
    g.windows_bildirimi = windows_bildirimi;
    return g;
}

struct Ortam {
    std::filesystem::path kok;
    std::shared_ptr<host::App> app;
    std::unique_ptr<host::mock::MockLoop> dongu;
    std::shared_ptr<Kapi> kapi = std::make_shared<Kapi>();
    uint64_t sonraki_dinleyici = 1;
    // With `elle_saat`: the clock of event deliveries, which moves only by
    // `saati_ilerlet`.
    std::shared_ptr<std::atomic<int64_t>> teslim_saati;

    explicit Ortam(bool elle_saat = false) {
        kok = test::gecici_klasor("perlo-bildirim");
        bekci_uykusu_ayarla([k = kapi] { k->bekle(); });
        std::function<std::chrono::steady_clock::time_point()> saat;
        if (elle_saat) {
            teslim_saati = std::make_shared<std::atomic<int64_t>>(0);
            saat = [t = teslim_saati] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t->load())); };
        }
        app = bildirim_uygulamasi(kok, std::move(saat));
        dongu = std::make_unique<host::mock::MockLoop>(app);
    }
    ~Ortam() {
        // Every watchdog ends before the folder goes.
        kapi->ac();
        EXPECT_TRUE(bekcileri_bekle(0)) << "a watchdog did not end";
        bekci_uykusu_ayarla({});
        dongu.reset();
        std::error_code ec;
        std::filesystem::remove_all(kok, ec);
    }

    void saati_ilerlet(std::chrono::nanoseconds sure) { teslim_saati->fetch_add(sure.count()); }

    host::mock::MockBackend& mock() { return static_cast<host::mock::MockBackend&>(app->backend()); }
    std::filesystem::path gunluk_dosyasi() const { return kok / "data" / PERLO_IDENTIFIER / "logs" / "gunluk.txt"; }

    host::Window pencere(const std::string& etiket, bool gorunur = false) {
        host::WindowConfig t;
        t.label = etiket;
        t.url = etiket == PENCERE_BILDIRIM ? "bildirim.html" : "index.html";
        t.visible = gorunur;
        t.focus = etiket != PENCERE_BILDIRIM;
        return app->create_window(t).value();
    }

    // A page listener of window `etiket` for `olay`, registered without a target.
    void dinle(const std::string& etiket, const std::string& olay) {
        ASSERT_TRUE(app->listen(etiket, host::Listener{sonraki_dinleyici++, olay, host::EventTarget{}}).ok());
    }

    // Runs fn on the main thread with the mock window, after all posted work.
    template <class F>
    void pencerede(const std::string& etiket, F&& fn) {
        dongu->flush();
        app->run_on_main([&] {
            auto* w = mock().window(etiket);
            ASSERT_NE(w, nullptr) << etiket;
            fn(*w);
        });
    }
    std::vector<std::string> kayit(const std::string& etiket) {
        std::vector<std::string> out;
        pencerede(etiket, [&](host::mock::MockWindow& w) { out = w.journal; });
        return out;
    }
    std::vector<host::mock::DeliveredEvent> olaylar(const std::string& etiket) {
        std::vector<host::mock::DeliveredEvent> out;
        pencerede(etiket, [&](host::mock::MockWindow& w) { out = w.events; });
        return out;
    }

    std::vector<std::string> toast_basliklari() {
        std::vector<std::string> out;
        for (auto& t : mock().toasts()) out.push_back(t.title);
        return out;
    }

    // Log lines without their stamps.
    std::vector<std::string> gunluk() {
        std::ifstream f(gunluk_dosyasi(), std::ios::binary);
        std::vector<std::string> out;
        for (std::string satir; std::getline(f, satir);) {
            auto bosluk = satir.find(' ');
            out.push_back(bosluk == std::string::npos ? satir : satir.substr(bosluk + 1));
        }
        return out;
    }

    BildirimDurumu durum() {
        auto& d = bildirim_durumu_al(*app);
        std::lock_guard<std::mutex> g(d.mutex);
        return d.value;
    }
    std::vector<std::string> bekleyen_etiketler() {
        std::vector<std::string> out;
        for (auto& g : durum().bekleyen) out.push_back(g.etiket);
        return out;
    }
    std::vector<std::string> bekleyen_basliklar() {
        std::vector<std::string> out;
        for (auto& g : durum().bekleyen) out.push_back(g.baslik);
        return out;
    }

    // A call handed to the dispatcher as the host hands it over, from the window
    // `pencere_etiketi`; waits for the answer.
    host::mock::Answer komut(const std::string& ad, host::json argumanlar = host::json::object(),
                             const std::string& pencere_etiketi = PENCERE_ANA) {
        auto prom = std::make_shared<std::promise<host::mock::Answer>>();
        auto fut = prom->get_future();
        host::Call c;
        c.name = ad;
        c.args.value = std::move(argumanlar);
        c.app_ptr = app;
        c.window_label = c.webview_label = pencere_etiketi;
        c.responder = host::Responder([prom](bool ok, std::string t) { prom->set_value({ok, std::move(t)}); });
        if (!komut_dagitici(std::move(c))) return {false, "\"declined\""};
        if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {false, "\"no answer\""};
        return fut.get();
    }
};

}  // namespace perlo::test
