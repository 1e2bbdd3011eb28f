// Latency of one notification card in the real engine: from the page call
// invoke("bildirim_goster", {girdi}) in window "ana" to the card element in the
// notification page of window "bildirim", against the same card on the bare
// card road (yalin_kart.cpp: a bare engine program with the same two windows
// and web processes and the same notification page, in which the calling page's
// script message reaches the native side and the main thread evaluates the same
// delivery in the notification page). Target: the card's median and 90th
// percentile at most 1.2 × the bare road's. Likewise a page call answered at
// once (uygulama_bilgisi) against a script message the bare program answers at
// once (target 1.00 ×). A further figure, an event from the same page to a
// listener in the notification page, is the host's part of a card's road
// (without the command's task and the page's own work on the card).
//
// The application is built as the program builds it: its configuration and the
// host's view of it, the command dispatcher, both managed states, the real
// permission table and the built-in pages from the asset table. "ana" shows the
// workspace picker (a fresh configuration folder keeps it there); "bildirim" is
// made from the notification window's own definition and its page is ready
// after its own handshake.
//
// Clocks: the pages' clocks tick in whole milliseconds, too coarse for calls of
// a fraction of one, and the two pages run in separate web processes. So each
// page posts a mark to a message channel of the measurement, and the native side
// stamps each mark with its monotonic clock when it arrives: "ana" marks the
// moment before its call and, for the round trip, the moment its answer came;
// a mutation observer in the notification page marks each card element as it
// enters the stack. Every measured interval lies between two marks that took the
// same road (a page posting to the native side), so that road's own delay
// cancels out. The counter medyan_dagiticiya_us is the part of a card's time
// before the dispatcher took the call (stamped as the handler receives it), and
// medyan_cevap_us the time until the call's answer reached the calling page
// (after the card: the answer follows the window's show when it was hidden).
//
// Cards carry distinct tags and are persistent (none expires during a batch);
// after every three the calling page closes them all with bildirimleri_kapat, the
// page reports itself empty and the window is hidden, so at most three are shown
// and the first card of each batch also makes the hidden window visible again.
//
// The bare program runs beside this one under the same display and is driven
// one card or call at a time: each iteration of the card and the page-call
// benchmarks takes one sample of each road, in alternating order, so both see
// the same load (counters yalin_medyan_us, yalin_p90_us, oran_medyan). Its
// marks are stamped the same way. The summary gives every figure's median and
// 90th percentile over all runs and the ratios to the bare road's.
//
// Needs a display; without one the program starts itself again under xvfb-run.
// On a loaded machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arayuz/varliklar.hpp"
#include "bench/kart/kart_gozcusu.hpp"
#include "config/yapilandirma.hpp"
#include "host/core/fatal.hpp"
#include "host/core/platform.hpp"
#include "host/plugins/plugins.hpp"
#include "src/bildirim.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

extern char** environ;

namespace {

using namespace perlo;
using host::Result;
using Saat = std::chrono::steady_clock;

constexpr int KART_SAYISI = 300;   // cards per run
constexpr int CAGRI_SAYISI = 300;  // round trips per run
constexpr int ISINMA_KARTI = 12, ISINMA_CAGRISI = 60;
constexpr auto BEKLEME_SINIRI = std::chrono::seconds(10);
constexpr const char* KANAL = "olcum";

// The calling page's part, evaluated in "ana" once the picker has loaded.
const char* const ANA_BETIGI = R"JS((() => {
  const P = window.__PERLO__;
  const kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.olcum;
  if (!P || !kanal) return "yok";
  const isaret = (m) => kanal.postMessage(m);
  const hata = (ne) => (e) => isaret("hata:" + ne + ": " + e);
  window.__olcum = {
    kart(girdi) {
      isaret("k0:" + girdi.etiket);
      P.invoke("bildirim_goster", { girdi }).then(() => isaret("k1:" + girdi.etiket), hata("bildirim_goster"));
    },
    cagri(n) {
      isaret("c0:" + n);
      P.invoke("uygulama_bilgisi", {}).then(() => isaret("c1:" + n), hata("uygulama_bilgisi"));
    },
    olay(n) {
      isaret("e0:" + n);
      P.event.emitTo("bildirim", "olcum-yanki", n).catch(hata("emit_to"));
    },
    kapat(n) {
      P.invoke("bildirimleri_kapat", { etiket: null }).then(() => isaret("z1:" + n), hata("bildirimleri_kapat"));
    },
  };
  return "hazir";
})())JS";

// The notification page's part beside the card marks (kart_gozcusu.hpp):
// answers the event "olcum-yanki" with a mark of its own.
const char* const BILDIRIM_BETIGI = R"JS((() => {
  const kanal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.olcum;
  if (!kanal) return "yok";
  const isaret = (m) => kanal.postMessage(m);
  window.__PERLO__.event.listen("olcum-yanki", (e) => isaret("e1:" + e.payload))
    .then(() => isaret("dinleniyor"), (e) => isaret("hata:listen: " + e));
  return "hazir";
})())JS";

// ---------------------------------------------------------------------------
// Marks from the pages, stamped with the native clock on arrival (main thread)
// and taken by the measuring thread.

class Isaretler {
public:
    void geldi(std::string metin) {
        const auto an = Saat::now();
        {
            std::lock_guard<std::mutex> g(mu_);
            if (metin.rfind("hata:", 0) == 0) {
                if (hata_.empty()) hata_ = metin.substr(5);
            } else {
                gelen_[std::move(metin)].push_back(an);
            }
        }
        cv_.notify_all();
    }

    // Waits for the mark `metin` and takes it; fails on a page's error report or
    // when it does not come in time.
    Result<Saat::time_point> al(const std::string& metin) {
        std::unique_lock<std::mutex> lk(mu_);
        const auto son = Saat::now() + BEKLEME_SINIRI;
        for (;;) {
            if (!hata_.empty()) return host::err(hata_);
            auto it = gelen_.find(metin);
            if (it != gelen_.end() && !it->second.empty()) {
                const auto an = it->second.front();
                it->second.pop_front();
                if (it->second.empty()) gelen_.erase(it);
                return an;
            }
            if (cv_.wait_until(lk, son) == std::cv_status::timeout && Saat::now() >= son)
                return host::err("no mark \"" + metin + "\" within " +
                                 std::to_string(std::chrono::seconds(BEKLEME_SINIRI).count()) + " s");
        }
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::deque<Saat::time_point>> gelen_;
    std::string hata_;
};

Isaretler isaretler;

gboolean isaret_geldi(WebKitUserContentManager*, JSCValue* deger, WebKitScriptMessageReply*, gpointer) {
    char* s = jsc_value_to_string(deger);
    isaretler.geldi(s ? s : "");
    g_free(s);
    return FALSE;  // answered with undefined
}

// ---------------------------------------------------------------------------
// The two web views, reached through their GTK windows (main thread).

WebKitWebView* gorunum_bul(const char* adres) {
    WebKitWebView* bulunan = nullptr;
    GList* hepsi = gtk_window_list_toplevels();
    for (GList* l = hepsi; l; l = l->next) {
        if (!GTK_IS_BIN(l->data)) continue;
        GtkWidget* cocuk = gtk_bin_get_child(GTK_BIN(l->data));
        if (!cocuk || !WEBKIT_IS_WEB_VIEW(cocuk)) continue;
        const char* u = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(cocuk));
        if (u && std::strcmp(u, adres) == 0) bulunan = WEBKIT_WEB_VIEW(cocuk);
    }
    g_list_free(hepsi);
    return bulunan;
}

// Card `n`: distinct title and tag, persistent.
BildirimGirdisi kart_girdisi(int n) {
    BildirimGirdisi g;
    g.baslik = "Ziyaretçi " + std::to_string(n);
    g.metin = "Merhaba, siparişim nerede?\nNumara: " + std::to_string(100000 + n);
    g.etiket = "sohbet-" + std::to_string(n);
    g.sohbet_kimligi = std::to_string(n);
    g.kalici = true;
    return g;
}

struct Olcum {
    std::shared_ptr<host::App> app;
    WebKitWebView* ana = nullptr;
    WebKitWebView* bildirim = nullptr;
    int sira = 0;       // numbers cards, round trips and closings
    int gosterilen = 0;  // cards shown in the current batch
    // Per card: from the mark before the call to the dispatcher taking it.
    std::vector<double> dagiticiya_kadar;
    // Per card: from the mark before the call to the mark of its answer.
    std::vector<double> cevaba_kadar;

    // Evaluates `betik` in a page and gives its result as text (waits).
    Result<std::string> degerlendir(bool ana_sayfa, const std::string& betik) {
        struct Sonuc {
            std::mutex mu;
            std::condition_variable cv;
            bool bitti = false;
            Result<std::string> deger = host::err("not evaluated");
        };
        auto sonuc = std::make_shared<Sonuc>();
        app->post([this, ana_sayfa, betik, sonuc] {
            WebKitWebView* v = ana_sayfa ? ana : bildirim;
            webkit_web_view_evaluate_javascript(
                v, betik.data(), static_cast<gssize>(betik.size()), nullptr, nullptr, nullptr,
                [](GObject* kaynak, GAsyncResult* r, gpointer p) {
                    auto* s = static_cast<std::shared_ptr<Sonuc>*>(p);
                    GError* hata = nullptr;
                    JSCValue* d = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(kaynak), r, &hata);
                    Result<std::string> deger = host::err(hata ? hata->message : "no value");
                    if (d) {
                        char* t = jsc_value_to_string(d);
                        deger = std::string(t ? t : "");
                        g_free(t);
                        g_object_unref(d);
                    }
                    if (hata) g_error_free(hata);
                    {
                        std::lock_guard<std::mutex> g((*s)->mu);
                        (*s)->deger = std::move(deger);
                        (*s)->bitti = true;
                    }
                    (*s)->cv.notify_all();
                    delete s;
                },
                new std::shared_ptr<Sonuc>(sonuc));
        });
        std::unique_lock<std::mutex> lk(sonuc->mu);
        if (!sonuc->cv.wait_for(lk, BEKLEME_SINIRI, [&] { return sonuc->bitti; })) return host::err("no answer");
        return sonuc->deger;
    }

    // Runs a call of the calling page's measuring part without waiting.
    void calistir(std::string betik) {
        app->post([this, betik = std::move(betik)] {
            webkit_web_view_evaluate_javascript(ana, betik.data(), static_cast<gssize>(betik.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
    }

    static Result<bool> bekle(const std::function<Result<bool>()>& kosul) {
        const auto son = Saat::now() + BEKLEME_SINIRI;
        for (;;) {
            auto r = kosul();
            if (r && r.value()) return true;
            if (Saat::now() >= son) return r ? Result<bool>(false) : r;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Both pages loaded, the notification page past its handshake; then the
    // message channel on both views and the measuring parts in both pages.
    Result<void> hazirla() {
        auto hazir = bekle([&]() -> Result<bool> {
            auto& d = bildirim_durumu_al(*app);
            std::lock_guard<std::mutex> k(d.mutex);
            return d.value.hazir;
        });
        if (!hazir || !hazir.value()) return host::err("the notification page did not become ready");
        bool bulundu = false;
        auto gorunumler = bekle([&]() -> Result<bool> {
            app->run_on_main([&] {
                ana = gorunum_bul("perlo://localhost/index.html");
                bildirim = gorunum_bul("perlo://localhost/bildirim.html");
                bulundu = ana && bildirim && !webkit_web_view_is_loading(ana) && !webkit_web_view_is_loading(bildirim);
            });
            return bulundu;
        });
        if (!gorunumler || !gorunumler.value()) return host::err("the picker and the notification page did not load");
        app->run_on_main([&] {
            for (WebKitWebView* v : {ana, bildirim}) {
                WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(v);
                webkit_user_content_manager_register_script_message_handler_with_reply(ucm, KANAL, nullptr);
                g_signal_connect(ucm, "script-message-with-reply-received::olcum", G_CALLBACK(isaret_geldi), nullptr);
            }
        });
        for (auto [ana_sayfa, betik] : {std::pair{true, ANA_BETIGI}, std::pair{false, KART_GOZCUSU},
                                        std::pair{false, BILDIRIM_BETIGI}}) {
            auto r = degerlendir(ana_sayfa, betik);
            if (!r) return host::err(r.error());
            if (r.value() != "hazir")
                return host::err(std::string("the measuring part did not start in ") + (ana_sayfa ? "ana" : "bildirim"));
        }
        if (auto r = isaretler.al("dinleniyor"); !r) return host::err(r.error());
        return {};
    }

    // One card: the time from the mark before the call to the card's element,
    // in microseconds. Waits for the call's answer too.
    Result<double> kart() {
        const BildirimGirdisi g = kart_girdisi(++sira);
        calistir("__olcum.kart(" + bildirim_girdisi_yaz(g) + ")");
        auto once = isaretler.al("k0:" + g.etiket);
        if (!once) return host::err(once.error());
        auto kart = isaretler.al("kart:" + g.baslik);
        if (!kart) return host::err(kart.error());
        auto yanit = isaretler.al("k1:" + g.etiket);
        if (!yanit) return host::err(yanit.error());
        auto dagitici = isaretler.al("d:" + g.etiket);
        if (!dagitici) return host::err(dagitici.error());
        ++gosterilen;
        dagiticiya_kadar.push_back(std::chrono::duration<double, std::micro>(dagitici.value() - once.value()).count());
        cevaba_kadar.push_back(std::chrono::duration<double, std::micro>(yanit.value() - once.value()).count());
        return std::chrono::duration<double, std::micro>(kart.value() - once.value()).count();
    }

    // Closes every card shown and waits until the page has reported itself
    // empty and the window is hidden.
    Result<void> kapat() {
        if (gosterilen == 0) return {};
        const int n = ++sira;
        calistir("__olcum.kapat(" + std::to_string(n) + ")");
        if (auto r = isaretler.al("z1:" + std::to_string(n)); !r) return host::err(r.error());
        if (auto r = isaretler.al("bos"); !r) return host::err(r.error());
        gosterilen = 0;
        auto gizli = bekle([&]() -> Result<bool> {
            auto w = app->window(PENCERE_BILDIRIM);
            if (!w) return host::err("no window \"bildirim\"");
            auto v = w->is_visible();
            if (!v) return host::err(v.error());
            return !v.value();
        });
        if (!gizli) return host::err(gizli.error());
        if (!gizli.value()) return host::err("the empty notification window was not hidden");
        return {};
    }

    // Runs `ne(n)` of the calling page's part and gives the time between its
    // marks "<bas>:n" and "<son>:n", in microseconds.
    Result<double> isaretler_arasi(const char* ne, const char* bas, const char* son) {
        const std::string n = std::to_string(++sira);
        calistir(std::string("__olcum.") + ne + "(" + n + ")");
        auto once = isaretler.al(bas + (":" + n));
        if (!once) return host::err(once.error());
        auto sonra = isaretler.al(son + (":" + n));
        if (!sonra) return host::err(sonra.error());
        return std::chrono::duration<double, std::micro>(sonra.value() - once.value()).count();
    }

    // One round trip of a command answered at once.
    Result<double> cagri() { return isaretler_arasi("cagri", "c0", "c1"); }

    // One event from the calling page to a listener in the notification page:
    // the host's road for cards without the command's task and without the
    // page's own work on a card.
    Result<double> olay() { return isaretler_arasi("olay", "e0", "e1"); }

    // A card, closing the batch after every third.
    Result<double> kart_ve_yigin() {
        auto us = kart();
        if (us && gosterilen == 3) {
            if (auto r = kapat(); !r) return host::err(r.error());
        }
        return us;
    }
};

Olcum* olcum = nullptr;

// The bare card road (yalin_kart.cpp), a process of its own under the same
// display, driven one request at a time over its stdin and stdout.
struct Yalin {
    pid_t pid = -1;
    FILE* giden = nullptr;
    FILE* gelen = nullptr;
    int sira = 0;

    Result<void> baslat(const std::string& sayfa) {
        int ic[2], dis[2];
        if (pipe2(ic, O_CLOEXEC) != 0 || pipe2(dis, O_CLOEXEC) != 0) return host::err("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, ic[0], 0);
        posix_spawn_file_actions_adddup2(&fa, dis[1], 1);
        std::string yol = PERLO_KART_YALIN;
        char* argv[] = {yol.data(), const_cast<char*>(sayfa.c_str()), nullptr};
        const int r = posix_spawn(&pid, yol.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(ic[0]);
        close(dis[1]);
        if (r != 0) return host::err("cannot start " + yol + ": " + std::strerror(r));
        giden = fdopen(ic[1], "w");
        gelen = fdopen(dis[0], "r");
        return {};
    }

    // Sends one request and gives the answer's line (waits).
    Result<std::string> iste(const std::string& istek) {
        if (!istek.empty() && (std::fputs((istek + "\n").c_str(), giden) < 0 || std::fflush(giden) != 0))
            return host::err("the bare program is gone");
        char satir[256];
        if (!std::fgets(satir, sizeof satir, gelen)) return host::err("the bare program ended");
        std::string s = satir;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        if (s.rfind("hata ", 0) == 0) return host::err("bare program: " + s.substr(5));
        return s;
    }

    Result<void> hazir() {
        auto r = iste("");
        if (!r) return host::err(r.error());
        if (r.value() != "hazir") return host::err("the bare program said " + r.value());
        return {};
    }

    // One card (its time to the element; the time to the answer is kept).
    Result<double> kart() {
        auto r = iste("k " + bildirim_girdisi_yaz(kart_girdisi(++sira)));
        if (!r) return host::err(r.error());
        double eleman = 0, cevap = 0;
        if (std::sscanf(r.value().c_str(), "%lf %lf", &eleman, &cevap) != 2)
            return host::err("the bare program said " + r.value());
        cevaba_kadar.push_back(cevap);
        return eleman;
    }

    // One script message answered at once.
    Result<double> cagri() {
        auto r = iste("c");
        if (!r) return host::err(r.error());
        return std::atof(r.value().c_str());
    }

    std::vector<double> cevaba_kadar;

    void bitir() {
        if (pid > 0) kill(pid, SIGKILL);
        int st;
        if (pid > 0) waitpid(pid, &st, 0);
    }
};

Yalin yalin;

// ---------------------------------------------------------------------------
// Figures

double medyan(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank.
double yuzdelik(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t sira = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::clamp<size_t>(sira, 1, v.size()) - 1];
}

// Samples over every run (repetitions included), for the summary.
std::vector<double> tum_kartlar, tum_cagrilar, tum_olaylar, tum_cevaplar;
std::vector<double> tum_yalin_kartlar, tum_yalin_cagrilar, tum_yalin_cevaplar;

// Runs the program's step `adim` once per iteration (the iteration's time)
// and, where there is one, the bare road's step `yalin_adim` beside it, before
// it on even iterations and after it on odd ones: both take turns one sample
// at a time, under the same load.
void olc(benchmark::State& state, Result<double> (Olcum::*adim)(), std::vector<double>* tumu,
         Result<double> (Yalin::*yalin_adim)() = nullptr, std::vector<double>* yalin_tumu = nullptr) {
    std::vector<double> ornekler, yalin_ornekler;
    olcum->dagiticiya_kadar.clear();
    olcum->cevaba_kadar.clear();
    yalin.cevaba_kadar.clear();
    int sira = 0;
    for (auto _ : state) {
        auto yalin_ornegi = [&]() -> Result<void> {
            if (!yalin_adim) return {};
            auto us = (yalin.*yalin_adim)();
            if (!us) return host::err(us.error());
            yalin_ornekler.push_back(us.value());
            return {};
        };
        Result<void> y;
        if (sira % 2 == 0) y = yalin_ornegi();
        auto us = y ? (olcum->*adim)() : Result<double>(host::err(y.error()));
        if (us && sira % 2 == 1) y = yalin_ornegi();
        if (us && !y) us = host::err(y.error());
        ++sira;
        if (!us) {
            state.SkipWithError(us.error().c_str());
            break;
        }
        state.SetIterationTime(us.value() / 1e6);
        ornekler.push_back(us.value());
    }
    if (auto r = olcum->kapat(); !r && !state.error_occurred()) state.SkipWithError(r.error().c_str());
    state.counters["medyan_us"] = medyan(ornekler);
    state.counters["p90_us"] = yuzdelik(ornekler, 90);
    // For a card, the part of its median before the dispatcher took the call.
    if (!olcum->dagiticiya_kadar.empty())
        state.counters["medyan_dagiticiya_us"] = medyan(olcum->dagiticiya_kadar);
    if (!olcum->cevaba_kadar.empty()) {
        state.counters["medyan_cevap_us"] = medyan(olcum->cevaba_kadar);
        tum_cevaplar.insert(tum_cevaplar.end(), olcum->cevaba_kadar.begin(), olcum->cevaba_kadar.end());
    }
    tumu->insert(tumu->end(), ornekler.begin(), ornekler.end());
    if (!yalin_ornekler.empty()) {
        state.counters["yalin_medyan_us"] = medyan(yalin_ornekler);
        state.counters["yalin_p90_us"] = yuzdelik(yalin_ornekler, 90);
        state.counters["oran_medyan"] = medyan(ornekler) / medyan(yalin_ornekler);
        yalin_tumu->insert(yalin_tumu->end(), yalin_ornekler.begin(), yalin_ornekler.end());
    }
    if (!yalin.cevaba_kadar.empty())
        tum_yalin_cevaplar.insert(tum_yalin_cevaplar.end(), yalin.cevaba_kadar.begin(), yalin.cevaba_kadar.end());
}

void BM_KartGecikmesi(benchmark::State& state) {
    olc(state, &Olcum::kart_ve_yigin, &tum_kartlar, &Yalin::kart, &tum_yalin_kartlar);
}
void BM_SayfaCagrisi(benchmark::State& state) {
    olc(state, &Olcum::cagri, &tum_cagrilar, &Yalin::cagri, &tum_yalin_cagrilar);
}
void BM_OlayTeslimi(benchmark::State& state) { olc(state, &Olcum::olay, &tum_olaylar); }

BENCHMARK(BM_KartGecikmesi)->Iterations(KART_SAYISI)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SayfaCagrisi)->Iterations(CAGRI_SAYISI)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OlayTeslimi)->Iterations(CAGRI_SAYISI)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The application

struct GeciciKlasor {
    std::filesystem::path yol;
    GeciciKlasor() {
        std::string sablon = (std::filesystem::temp_directory_path() / "perlo-kart-bench-XXXXXX").string();
        if (!mkdtemp(sablon.data())) host::fatal("mkdtemp failed");
        yol = sablon;
    }
    // Called before the process ends at once (no destructors run then).
    void sil() {
        std::error_code ec;
        std::filesystem::remove_all(yol, ec);
    }
};

int olcum_hatasi = 0;

void olcumu_yurut(std::shared_ptr<host::App> app) {
    Olcum o;
    o.app = app;
    auto r = o.hazirla();
    if (r) r = yalin.hazir();
    // Warm the roads up before measuring.
    for (int i = 0; r && i < ISINMA_KARTI; ++i)
        if (auto k = yalin.kart(); !k) r = host::err(k.error());
    for (int i = 0; r && i < ISINMA_CAGRISI; ++i)
        if (auto c = yalin.cagri(); !c) r = host::err(c.error());
    for (int i = 0; r && i < ISINMA_KARTI; ++i)
        if (auto k = o.kart_ve_yigin(); !k) r = host::err(k.error());
    for (int i = 0; r && i < ISINMA_CAGRISI; ++i)
        if (auto c = o.cagri(); !c) r = host::err(c.error());
    for (int i = 0; r && i < ISINMA_CAGRISI; ++i)
        if (auto e = o.olay(); !e) r = host::err(e.error());
    if (r) r = o.kapat();
    if (!r) {
        std::fprintf(stderr, "perlo_kart_bench: %s\n", r.error().c_str());
        olcum_hatasi = 1;
    } else {
        olcum = &o;
        benchmark::RunSpecifiedBenchmarks();
        olcum = nullptr;
    }
    app->exit(0);
}

// Without a display, starts this program again under a virtual one.
void ekransizsa_sanal_ekranda_baslat(int argc, char** argv) {
    if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return;
#ifdef PERLO_KART_XVFB_RUN
    std::vector<char*> arg{const_cast<char*>(PERLO_KART_XVFB_RUN), const_cast<char*>("-a"), const_cast<char*>("-s"),
                           const_cast<char*>("-screen 0 1280x800x24")};
    std::error_code ec;
    std::string kendisi = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) kendisi = argv[0];
    arg.push_back(kendisi.data());
    for (int i = 1; i < argc; ++i) arg.push_back(argv[i]);
    arg.push_back(nullptr);
    execv(arg[0], arg.data());
    std::perror("perlo_kart_bench: xvfb-run");
#else
    (void)argc;
    (void)argv;
#endif
    std::fprintf(stderr, "perlo_kart_bench: no display (run it under xvfb-run)\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    ekransizsa_sanal_ekranda_baslat(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // A fresh configuration folder holds no saved workspace, so "ana" stays on
    // the picker; the data folder (web storage, the log) is fresh too.
    GeciciKlasor klasor;
    setenv("XDG_CONFIG_HOME", (klasor.yol / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (klasor.yol / "data").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);

    // As the program assembles itself, without the components that reach
    // outside the process (single instance, start at login, updates) and with
    // a setup hook of its own: the notification window as the program makes
    // it, the main window shown, then the measurement on a thread of its own.
    std::thread olcen;
    host::Builder kurucu;
    kurucu.plugin(host::make_notification_plugin());
    kurucu.plugin(host::make_process_plugin());
    kurucu.plugin(host::make_opener_plugin());
    // The program's dispatcher, behind a mark of the moment it takes a card.
    kurucu.invoke_handler([](host::Call&& cagri) {
        if (cagri.name == "bildirim_goster") {
            const auto& a = cagri.args.value;
            if (a.is_object() && a.contains("girdi") && a["girdi"].is_object() && a["girdi"].contains("etiket") &&
                a["girdi"]["etiket"].is_string())
                isaretler.geldi("d:" + a["girdi"]["etiket"].get<std::string>());
        }
        return komut_dagitici(std::move(cagri));
    });
    kurucu.manage(BildirimDurumu{});
    kurucu.manage(GunlukDurumu{});
    kurucu.setup([&olcen](host::App& app) -> Result<void> {
        auto birincil = app.primary_monitor();
        if (!birincil) return host::err(birincil.error());
        auto w = app.create_window(bildirim_penceresi_tanimi(bildirim_penceresi_konumu(birincil.value())));
        if (!w) return host::err(w.error());
        if (auto ana = app.window(PENCERE_ANA)) (void)ana->show();
        olcen = std::thread(olcumu_yurut, app.handle());
        return {};
    });

    // The bare road gets the notification page the program serves, from the
    // same asset table.
    const auto sayfa = gomulu_varlik_oku("/bildirim.html");
    if (!sayfa) host::fatal("no notification page in the asset table");
    const std::string sayfa_yolu = (klasor.yol / "bildirim.html").string();
    std::ofstream(sayfa_yolu, std::ios::binary).write(reinterpret_cast<const char*>(sayfa->data()),
                                                      static_cast<std::streamsize>(sayfa->size()));
    if (auto r = yalin.baslat(sayfa_yolu); !r) {
        std::fprintf(stderr, "perlo_kart_bench: %s\n", r.error().c_str());
        klasor.sil();
        return 1;
    }

    const UygulamaYapilandirmasi yapilandirma = baglam_olustur(GOMULU_VARLIKLAR);
    host::Context baglam = host_baglami(yapilandirma);
    const host::BackendOptions secenekler{baglam.identifier, baglam.product_name, baglam.assets, baglam.default_icon};
    auto app = kurucu.build(host::make_backend(secenekler), std::move(baglam), {"perlo_kart_bench"});
    if (!app) {
        std::fprintf(stderr, "perlo_kart_bench: %s\n", app.error().c_str());
        yalin.bitir();
        klasor.sil();
        return 1;
    }
    host::run_app(app.value());
    if (olcen.joinable()) olcen.join();

    yalin.bitir();
    // Over every run: each figure's median and 90th percentile, and the ratios
    // to the bare road's.
    auto satir = [](const char* ad, const std::vector<double>& v, const std::vector<double>& yalin_v, double hedef) {
        if (v.empty()) return;
        const double m = medyan(v), p = yuzdelik(v, 90);
        std::printf("over all runs: %s: %zu samples, median %.0f us, p90 %.0f us", ad, v.size(), m, p);
        if (!yalin_v.empty()) {
            const double ym = medyan(yalin_v), yp = yuzdelik(yalin_v, 90);
            std::printf("; bare %zu samples, median %.0f us, p90 %.0f us; ratio to bare: median %.2f, p90 %.2f", yalin_v.size(),
                        ym, yp, m / ym, p / yp);
            if (hedef > 0) std::printf(" (target <= %.2f)", hedef);
        }
        std::printf("\n");
    };
    satir("card", tum_kartlar, tum_yalin_kartlar, 1.2);
    satir("page call", tum_cagrilar, tum_yalin_cagrilar, 1.0);
    satir("a card's call answered", tum_cevaplar, tum_yalin_cevaplar, 0);
    satir("event to the notification page", tum_olaylar, {}, 0);
    if (!tum_kartlar.empty() && !tum_cagrilar.empty())
        std::printf("over all runs: card / page call: median %.2f, p90 %.2f\n", medyan(tum_kartlar) / medyan(tum_cagrilar),
                    yuzdelik(tum_kartlar, 90) / yuzdelik(tum_cagrilar, 90));
    std::fflush(nullptr);
    benchmark::Shutdown();
    klasor.sil();
    // The engine's windows and processes go with the process, as in the program.
    std::_Exit(olcum_hatasi);
}
