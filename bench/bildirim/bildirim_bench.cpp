// Cards through bildirim_goster on the mock backend: the rate with the page
// ready, and a soak of 10 000 cards in bursts in which every card must end in
// exactly one way (an event to the page, a toast, or the handshake's answer)
// while the resident memory stays flat.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/bildirim/uygulama.hpp"

namespace {

using namespace perlo;

// Sets up one app on the mock backend, rooted in a fresh temporary folder, with a visible,
// unfocused notification window that listens for OLAY_BILDIRIM. Cards delivered to the page
// collect in the mock window's event log.
struct Uygulama {
    std::filesystem::path kok;
    std::shared_ptr<host::App> app;
    std::unique_ptr<host::mock::MockLoop> dongu;

    Uygulama() {
        char sablon[] = "/tmp/perlo-bildirim-bench-XXXXXX";
        // mkdtemp rewrites the XXXXXX part in place, so the template must be a writable array and
        // not a literal.
        kok = mkdtemp(sablon);
        app = test::bildirim_uygulamasi(kok);
        dongu = std::make_unique<host::mock::MockLoop>(app);
        host::WindowConfig t;
        t.label = PENCERE_BILDIRIM;
        t.url = "bildirim.html";
        t.visible = true;
        t.focus = false;
        (void)app->create_window(t).value();
        (void)app->listen(PENCERE_BILDIRIM, host::Listener{1, OLAY_BILDIRIM, host::EventTarget{}});
    }
    ~Uygulama() {
        while (calisan_bekci_sayisi() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dongu.reset();
        std::error_code ec;
        std::filesystem::remove_all(kok, ec);
    }
    host::mock::MockBackend& mock() { return static_cast<host::mock::MockBackend&>(app->backend()); }

    // Takes the events the page received so far.
    std::vector<host::mock::DeliveredEvent> olaylari_al() {
        std::vector<host::mock::DeliveredEvent> out;
        // The swap runs on the main thread and leaves the log empty, so each call returns only the
        // events that arrived since the previous call.
        app->run_on_main([&] { out.swap(mock().window(PENCERE_BILDIRIM)->events); });
        return out;
    }
    std::vector<host::mock::Toast> toastlari_al() {
        std::vector<host::mock::Toast> out;
        // The toast log is guarded by the mock's mutex rather than by the main thread.
        std::lock_guard<std::mutex> g(mock().mu);
        out.swap(mock().toast_log);
        return out;
    }
};

// The title is the card's number in decimal, which lets the soak map a delivered card back to its
// index with stoi. The tag repeats every 97 cards: cards 5 and 102 both get "sohbet-5".
BildirimGirdisi kart(int i) {
    BildirimGirdisi g;
    g.baslik = std::to_string(i);
    g.metin = "Yeni mesaj: ziyaretçi " + std::to_string(i) + "\nSohbete geçmek için tıklayın.";
    g.etiket = "sohbet-" + std::to_string(i % 97);
    g.sohbet_kimligi = std::to_string(100000 + i);
    return g;
}

long rss_kb() {
    std::ifstream f("/proc/self/statm");
    long toplam = 0, yerlesik = 0;
    f >> toplam >> yerlesik;
    // The second field of statm is the resident size in pages. With 4096-byte pages each page
    // counts as 4 KB.
    return yerlesik * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_HazirSayfayaKart(benchmark::State& state) {
    Uygulama u;
    (void)bildirim_hazir(*u.app);
    const BildirimGirdisi g = kart(1);
    int64_t n = 0;
    for (auto _ : state) {
        bildirim_goster(*u.app, g);
        // Every 4096 cards the event log is drained outside the timed region, which keeps it from
        // growing for the whole run without counting the draining.
        if (++n % 4096 == 0) {
            state.PauseTiming();
            (void)u.olaylari_al();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    auto& d = bildirim_durumu_al(*u.app);
    std::lock_guard<std::mutex> k(d.mutex);
    if (d.value.gosterilen != static_cast<uint32_t>(state.iterations())) state.SkipWithError("a card was not counted");
}
BENCHMARK(BM_HazirSayfayaKart)->UseRealTime();

// Several command tasks handing over cards at once.
void yagdir(Uygulama& u, int ilk, int adet, int is_parcacigi) {
    std::vector<std::thread> ipler;
    for (int t = 0; t < is_parcacigi; ++t)
        ipler.emplace_back([&, t] {
            // Thread t takes every is_parcacigi-th card from ilk + t. For example, with ilk 0,
            // adet 10 and 4 threads, thread 0 sends 0, 4, 8, thread 1 sends 1, 5, 9, thread 2
            // sends 2, 6 and thread 3 sends 3, 7.
            for (int i = ilk + t; i < ilk + adet; i += is_parcacigi) bildirim_goster(*u.app, kart(i));
        });
    for (auto& t : ipler) t.join();
}

void BM_OnBinKartSoak(benchmark::State& state) {
    constexpr int TOPLAM = 10000, BEKLEME_YAGMURU = 10, HAZIR_YAGMURU = 50, ISLER = 4;
    constexpr int KUYRUK_EVRESI = 5000;
    bekci_uykusu_ayarla([] {});  // the watchdogs wake at once
    for (auto _ : state) {
        Uygulama u;
        // Holds one count per card. A count of 0 means the card is missing and above 1 means it is
        // duplicated; the cap at 255 keeps the uint8_t from wrapping back to 0.
        std::vector<uint8_t> sayim(TOPLAM, 0);
        size_t olay = 0, toast = 0, devredilen = 0;
        auto say = [&](const std::string& baslik) {
            const int i = std::stoi(baslik);
            if (sayim[i] < 255) ++sayim[i];
        };
        auto topla = [&] {
            for (auto& e : u.olaylari_al()) {
                // The event payload is parsed back into a BildirimGirdisi only to recover its
                // title.
                say(bildirim_girdisi_oku(host::json::parse(e.payload)).value().baslik);
                ++olay;
            }
            for (auto& t : u.toastlari_al()) {
                say(t.title);
                ++toast;
            }
        };
        const long once = rss_kb();

        // The page not ready: bursts of up to ten queued cards, each burst
        // falling back to toasts through its watchdogs.
        int i = 0;
        // 500 bursts of 10 cover cards 0 to 4999. Each burst waits for its watchdogs to finish
        // before the toasts are collected.
        for (; i < KUYRUK_EVRESI; i += BEKLEME_YAGMURU) {
            yagdir(u, i, BEKLEME_YAGMURU, ISLER);
            while (calisan_bekci_sayisi() > 0) std::this_thread::yield();
            topla();
        }
        const long kuyruk_sonrasi = rss_kb();

        // One more burst, then the handshake takes whatever its watchdogs left.
        yagdir(u, i, 7, ISLER);
        i += 7;
        for (auto& e : host::json::parse(bildirim_hazir(*u.app))) {
            say(e.at("baslik").get<std::string>());
            ++devredilen;
        }
        while (calisan_bekci_sayisi() > 0) std::this_thread::yield();
        topla();

        // The page ready: every card is an event.
        for (; i < TOPLAM; i += HAZIR_YAGMURU) {
            // The remaining cards start at 5007 in bursts of 50. The last burst, at 9957, is cut
            // to 10000 - 9957 = 43 cards.
            yagdir(u, i, std::min(HAZIR_YAGMURU, TOPLAM - i), ISLER);
            topla();
        }
        const long sonra = rss_kb();

        size_t eksik = 0, fazla = 0;
        for (uint8_t s : sayim) {
            if (s == 0) ++eksik;
            if (s > 1) ++fazla;
        }
        BildirimDurumu d;
        {
            auto& m = bildirim_durumu_al(*u.app);
            std::lock_guard<std::mutex> k(m.mutex);
            d = m.value;
        }
        state.counters["olay"] = static_cast<double>(olay);
        state.counters["toast"] = static_cast<double>(toast);
        state.counters["devredilen"] = static_cast<double>(devredilen);
        state.counters["kuyrukta"] = static_cast<double>(d.bekleyen.size());
        state.counters["gosterilen"] = d.gosterilen;
        state.counters["yedege_dusen"] = d.yedege_dusen;
        state.counters["eksik"] = static_cast<double>(eksik);
        state.counters["fazla"] = static_cast<double>(fazla);
        state.counters["rss_once_kb"] = static_cast<double>(once);
        state.counters["rss_kuyruk_sonrasi_kb"] = static_cast<double>(kuyruk_sonrasi);
        state.counters["rss_sonra_kb"] = static_cast<double>(sonra);
        // The run passes only when every card was counted exactly once, nothing is left queued,
        // and the event and toast counts match the state's gosterilen and yedege_dusen.
        if (eksik || fazla || !d.bekleyen.empty() || olay != d.gosterilen || toast != d.yedege_dusen)
            state.SkipWithError("a card did not end in exactly one way");
    }
    // Clears the watchdog sleep hook set at the start of this benchmark.
    bekci_uykusu_ayarla({});
}
// A single iteration, because one soak already covers all 10 000 cards.
BENCHMARK(BM_OnBinKartSoak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
