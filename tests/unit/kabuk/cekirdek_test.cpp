// The host core on the mock backend: managed states, event delivery, argument
// reading, page-call routing and the hand-over text.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "host/core/geometry.hpp"
#include "host/core/args.hpp"
#include "host/core/system.hpp"
#include "tests/unit/gecici_klasor.hpp"
#include "host/core/handover.hpp"
#include "host/core/drawn_area.hpp"
#include "host/core/json.hpp"
#include "ortam.hpp"

namespace perlo::test {
namespace {

using host::json;

TEST(Durumlar, KayitliDurumTuruneGoreBulunur) {
    Ortam o;
    auto& a = o.app->state<GunlukDurumu>();
    auto& b = o.app->state<GunlukDurumu>();
    EXPECT_EQ(&a, &b);
    EXPECT_FALSE(a.value.son_hata.has_value());
    EXPECT_EQ(o.app->state<BildirimDurumu>().value.gosterilen, 0u);
}

struct KayitsizDurum {
    int x = 0;
};

TEST(DurumlarDeathTest, KayitsizDurumSureciBitirir) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Ortam o;
            o.app->state<KayitsizDurum>();
        },
        "managed state not registered");
}

// Listeners of three windows with various targets; which receive an event sent
// to a label.
TEST(Olaylar, EtiketeGonderilenOlayHerhangiHedefeVeOEtiketeUlasir) {
    Ortam o;
    o.ana();
    o.pencere("bildirim");
    o.pencere("yonetim");
    using host::EventTarget;
    using host::TargetKind;
    ASSERT_TRUE(o.app->listen("bildirim", {1, "bildirim", EventTarget{}}));                             // any
    ASSERT_TRUE(o.app->listen("bildirim", {2, "bildirim", EventTarget{TargetKind::AnyLabel, "bildirim"}}));
    ASSERT_TRUE(o.app->listen("bildirim", {3, "bildirim", EventTarget{TargetKind::AnyLabel, "ana"}}));
    ASSERT_TRUE(o.app->listen("ana", {4, "bildirim", EventTarget{}}));                                  // any, in "ana"
    ASSERT_TRUE(o.app->listen("ana", {5, "bildirim", EventTarget{TargetKind::App, ""}}));
    ASSERT_TRUE(o.app->listen("yonetim", {6, "baska", EventTarget{}}));                                  // other event
    ASSERT_TRUE(o.app->listen("yonetim", {7, "bildirim", EventTarget{TargetKind::Window, "bildirim"}}));

    ASSERT_TRUE(o.app->emit_to("bildirim", "bildirim", "{\"a\":1}"));
    o.dongu->flush();
    o.app->run_on_main([&] {
        ASSERT_EQ(o.mw("bildirim")->events.size(), 1u);
        EXPECT_EQ(o.mw("bildirim")->events[0].ids, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(o.mw("bildirim")->events[0].payload, "{\"a\":1}");
        ASSERT_EQ(o.mw("ana")->events.size(), 1u);
        EXPECT_EQ(o.mw("ana")->events[0].ids, (std::vector<uint64_t>{4}));
        ASSERT_EQ(o.mw("yonetim")->events.size(), 1u);
        EXPECT_EQ(o.mw("yonetim")->events[0].ids, (std::vector<uint64_t>{7}));
    });
}

TEST(Olaylar, DinleyicisiOlmayanSayfayaHicbirSeyGitmezVeGonderimBasarilir) {
    Ortam o;
    o.pencere("bildirim");
    EXPECT_TRUE(o.app->emit_to("bildirim", "bildirim", "null"));
    // A listener registered afterwards does not get the earlier event.
    ASSERT_TRUE(o.app->listen("bildirim", {9, "bildirim", host::EventTarget{}}));
    o.dongu->flush();
    o.app->run_on_main([&] { EXPECT_TRUE(o.mw("bildirim")->events.empty()); });
}

TEST(Olaylar, UlasilamayanSayfaHataVerir) {
    Ortam o;
    o.pencere("bildirim");
    ASSERT_TRUE(o.app->listen("bildirim", {1, "bildirim", host::EventTarget{}}));
    o.app->run_on_main([&] { o.mw("bildirim")->fail_eval = true; });
    auto r = o.app->emit_to("bildirim", "bildirim", "1");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST(Olaylar, YeniBelgeDinleyicileriSiler) {
    Ortam o;
    auto ana = o.ana();
    ASSERT_TRUE(o.app->listen("ana", {1, "sohbet-ac", host::EventTarget{}}));
    ASSERT_TRUE(ana.navigate("https://acme.perlo.example/konsol/"));
    ASSERT_TRUE(o.app->emit_to("ana", "sohbet-ac", "\"x\""));
    o.dongu->flush();
    o.app->run_on_main([&] { EXPECT_TRUE(o.mw("ana")->events.empty()); });
}

// Listening through the page interface: the event component with its target forms.
TEST(Olaylar, SayfaDinleyicisiHedefBicimleriyleKaydolur) {
    Ortam o;
    o.pencere("bildirim");
    struct Durum {
        json hedef;
        bool alir;
    };
    const std::vector<Durum> durumlar = {
        {nullptr, true},
        {"bildirim", true},
        {"ana", false},
        {{{"kind", "Window"}, {"label", "bildirim"}}, true},
        {{{"kind", "App"}}, false},
        {{{"kind", "Any"}}, true},
    };
    uint64_t id = 100;
    for (const auto& d : durumlar) {
        json a = {{"event", "bildirim"}, {"handler", id}};
        if (!d.hedef.is_null()) a["target"] = d.hedef;
        auto r = o.cagir("bildirim", "perlo://localhost/bildirim.html", "plugin:event|listen", a);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.value()["eventId"], id);
        EXPECT_EQ(r.value()["generation"], o.app->window("bildirim")->page_generation());
        ++id;
    }
    ASSERT_TRUE(o.app->emit_to("bildirim", "bildirim", "{}"));
    o.dongu->flush();
    std::vector<uint64_t> beklenen;
    for (size_t i = 0; i < durumlar.size(); ++i)
        if (durumlar[i].alir) beklenen.push_back(100 + i);
    o.app->run_on_main([&] {
        ASSERT_EQ(o.mw("bildirim")->events.size(), 1u);
        EXPECT_EQ(o.mw("bildirim")->events[0].ids, beklenen);
    });
}

TEST(SayfaCagrilari, YanlisAnahtarlaHicbirSeyCalismaz) {
    Ortam o;
    o.ana();
    auto yanit = std::make_shared<std::pair<bool, std::string>>();
    o.app->run_on_main([&] {
        host::Responder r([yanit](bool ok, std::string t) { *yanit = {ok, t}; });
        o.mw("ana")->host->page_message(YEREL, R"({"key":"yanlis","cmd":"uygulama_bilgisi","args":{}})", r);
    });
    EXPECT_FALSE(yanit->first);
    EXPECT_EQ(yanit->second, "\"invalid invoke key\"");
}

TEST(SayfaCagrilari, YonlendirmeHatalari) {
    Ortam o;
    o.ana();
    struct Durum {
        const char* anahtar;
        const char* hata;
    };
    const Durum durumlar[] = {
        {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
        {"bildirim_gostr", "Command bildirim_gostr not allowed by ACL"},
        {"plugin:menu|new", "Command new not found"},
        {"plugin:app|bundle_type", "Command bundle_type not found"},
    };
    for (const auto& d : durumlar) {
        auto r = o.cagir("ana", YEREL, d.anahtar);
        EXPECT_FALSE(r.ok) << d.anahtar;
        EXPECT_EQ(r.error(), d.hata);
    }
    auto surum = o.cagir("ana", KONSOL, "plugin:app|version");
    ASSERT_TRUE(surum.ok);
    EXPECT_EQ(surum.value(), "0.3.0");
}

// Argument reading with the host's texts.
TEST(Argumanlar, Uint32OkumaDurumlari) {
    struct Durum {
        json deger;
        bool ok;
        const char* detay;
    };
    const Durum durumlar[] = {
        {0, true, ""},
        {4294967295u, true, ""},
        {-1, false, "invalid value: integer `-1`, expected u32"},
        {4294967296ll, false, "invalid value: integer `4294967296`, expected u32"},
        {2.5, false, "invalid type: floating point `2.5`, expected u32"},
        {"3", false, "invalid type: string \"3\", expected u32"},
        {nullptr, false, "invalid type: null, expected u32"},
    };
    for (const auto& d : durumlar) {
        host::Payload p;
        p.value = {{"sayi", d.deger}};
        auto r = host::args::required_u32(p, "rozet_ayarla", "sayi");
        EXPECT_EQ(r.ok(), d.ok) << d.deger.dump();
        if (!d.ok) {
            EXPECT_EQ(r.error(), std::string("invalid args `sayi` for command `rozet_ayarla`: ") + d.detay);
        }
    }
}

TEST(Argumanlar, EksikBosVeBaytYuku) {
    host::Payload bos;
    auto eksik = host::args::required_string(bos, "calisma_alani_kaydet", "adres");
    EXPECT_EQ(eksik.error(),
              "invalid args `adres` for command `calisma_alani_kaydet`: command calisma_alani_kaydet missing required key adres");

    host::Payload p;
    p.value = {{"sohbetKimligi", nullptr}, {"sohbet_kimligi", "x"}, {"etiket", ""}};
    EXPECT_FALSE(host::args::optional_string(p, "sohbet_ac", "sohbetKimligi").value().has_value());
    EXPECT_EQ(host::args::optional_string(p, "bildirimleri_kapat", "etiket").value(), std::optional<std::string>(""));

    host::Payload bayt;
    bayt.is_bytes = true;
    auto r = host::args::optional_string(bayt, "sohbet_ac", "sohbetKimligi");
    EXPECT_EQ(r.error(),
              "invalid args `sohbetKimligi` for command `sohbet_ac`: command sohbet_ac expected a value for key "
              "sohbetKimligi but the IPC call used a bytes payload");
}

// The one depth rule of the JSON readers: nesting up to the limit is read,
// one level more stops the parse (brackets inside texts are no nesting), and
// text that is no JSON gives the parser's own message.
TEST(JsonDerinligi, SinirKadarOkunurBirFazlasiOkumayiDurdurur) {
    struct Durum {
        std::string metin;
        size_t sinir;
        bool derin, hata;
    } durumlar[] = {
        {"5", 0, false, false},
        {"[]", 0, true, false},
        {"[[1]]", 2, false, false},
        {"[[[1]]]", 2, true, false},
        {"{\"a\":{\"b\":1}}", 2, false, false},
        {"{\"a\":{\"b\":{}}}", 2, true, false},
        {"[\"[[[[\",\"{{{{\",\"\\\"[[\"]", 1, false, false},
        {std::string(200000, '['), 64, true, false},  // stopped at the limit, unread past it
        {"[1,", 8, false, true},
        {"", 8, false, true},
        {"[1] x", 8, false, true},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.metin.substr(0, 40));
        auto r = host::read_json(d.metin, d.sinir);
        EXPECT_EQ(r.too_deep, d.derin);
        EXPECT_EQ(r.error.has_value(), d.hata);
        EXPECT_EQ(r.complete(), !d.derin && !d.hata);
        if (r.complete()) {
            EXPECT_EQ(r.value, json::parse(d.metin));
        }
        if (d.hata) {
            try {
                const json alinan = json::parse(d.metin);
                ADD_FAILURE() << "the parser took it: " << alinan.dump();
            } catch (const json::exception& e) {
                EXPECT_EQ(*r.error, e.what());
            }
        }
    }
    EXPECT_EQ(host::nested_too_deep(64), "nested deeper than 64 levels");

    // What a reader watches: each container's depth and kind, each key's depth.
    std::vector<std::string> gorulen;
    host::JsonWatch izle;
    izle.open = [&](size_t derinlik, bool nesne) { gorulen.push_back((nesne ? "{" : "[") + std::to_string(derinlik)); };
    izle.close = [&](size_t derinlik, bool nesne) { gorulen.push_back((nesne ? "}" : "]") + std::to_string(derinlik)); };
    izle.key = [&](size_t derinlik, const std::string& k) { gorulen.push_back(k + std::to_string(derinlik)); };
    ASSERT_TRUE(host::read_json(R"({"a":[{"b":1}],"c":2})", 3, izle).complete());
    EXPECT_EQ(gorulen, (std::vector<std::string>{"{1", "a1", "[2", "{3", "b3", "}3", "]2", "c1", "}1"}));
}

TEST(DevirMetni, GidisDonusVeAyiracIcerenArguman) {
    const std::vector<std::string> argumanlar = {"/usr/bin/perlo", "a|b", "--tepside"};
    std::string metin = host::handover_text("/home/op", argumanlar);
    ASSERT_EQ(metin.back(), '\0');
    EXPECT_EQ(metin, std::string("/home/op|/usr/bin/perlo|a|b|--tepside") + '\0');
    auto h = host::read_handover(metin + "arta kalan");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->cwd, "/home/op");
    EXPECT_EQ(h->args, (std::vector<std::string>{"/usr/bin/perlo", "a", "b", "--tepside"}));

    auto bozuk = host::read_handover(std::string("\xff|x\xc3") + '\0');
    ASSERT_TRUE(bozuk);
    EXPECT_EQ(bozuk->cwd, "\xEF\xBF\xBD");
    EXPECT_EQ(bozuk->args, std::vector<std::string>{"x\xEF\xBF\xBD"});
    EXPECT_EQ(host::read_handover(std::string("|") + '\0')->cwd, "");
}

// A save that a killed run left half done: its temporary stays beside the
// file, under this run's process id when the system gave that id out again.
// The next save neither fails on it nor leaves it; other files stay.
TEST(DosyaDegistirme, OldurulmusBirCalismaninArtiginaTakilmazVeOnuSiler) {
#ifdef _WIN32
    const unsigned long kimlik = GetCurrentProcessId();
#else
    const unsigned long kimlik = static_cast<unsigned long>(getpid());
#endif
    namespace fs = std::filesystem;
    const fs::path klasor = test::gecici_klasor("perlo-degistir");
    const fs::path dosya = klasor / "calisma-alani.txt";
    auto yaz = [](const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; };
    const std::string no = std::to_string(kimlik);
    const std::vector<std::string> artiklar = {
        "calisma-alani.txt.yeni-" + no + "-0",                 // the first save of a run before
        "calisma-alani.txt.yeni-" + no + "-198",
        "calisma-alani.txt.yeni-" + no + "-00000000000000c6",  // the present form
    };
    const std::vector<std::string> kalanlar = {
        "calisma-alani.txt",
        "calisma-alani.txt.yeni-notlar",          // not a temporary of ours
        "baska.txt.yeni-" + no + "-0",            // a temporary of another file
        "calisma-alani.txt.yeni-" + no + "-0x",   // not the form either
    };
    for (const auto& a : artiklar) yaz(klasor / a, "https://yarim");
    for (const auto& k : kalanlar) yaz(klasor / k, "kalir");

    auto r = host::sys::replace_file(dosya.string(), "https://acme.perlo.example");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(host::sys::read_file(dosya.string()), std::optional<std::string>("https://acme.perlo.example"));
    std::set<std::string> gorulen;
    for (const auto& e : fs::directory_iterator(klasor)) gorulen.insert(e.path().filename().string());
    EXPECT_EQ(gorulen, std::set<std::string>(kalanlar.begin(), kalanlar.end()));

    // Saves that run at the same time in this process keep each other's temporaries.
    std::vector<std::thread> isler;
    std::atomic<int> basarisiz{0};
    for (int i = 0; i < 8; ++i)
        isler.emplace_back([&, i] {
            for (int k = 0; k < 20; ++k)
                if (!host::sys::replace_file(dosya.string(), "https://a" + std::to_string(i) + ".perlo.example"))
                    ++basarisiz;
        });
    for (auto& t : isler) t.join();
    EXPECT_EQ(basarisiz.load(), 0);
    gorulen.clear();
    for (const auto& e : fs::directory_iterator(klasor)) gorulen.insert(e.path().filename().string());
    EXPECT_EQ(gorulen, std::set<std::string>(kalanlar.begin(), kalanlar.end()));
    fs::remove_all(klasor);
}

// The longest hand-over a Windows start can make: a command line and a
// working folder of 32,767 UTF-16 units, three UTF-8 bytes each at most.
TEST(DevirMetni, UzunlukSiniriGercekBirBaslangicinSigdirabilecegidir) {
    const size_t sinir = host::kHandoverMaxBytes;
    EXPECT_EQ(sinir, 2u * 3 * 32767 + 2);
    // "C:\\|" and an argument that fills the rest: the NUL makes it exactly the bound.
    const std::string tam = "C:\\|" + std::string(sinir - 5, 'x');
    struct Durum {
        const char* ne;
        std::string bayt;
        bool okunur;
    };
    const std::vector<Durum> durumlar = {
        {"the bound with its NUL", tam + '\0', true},
        {"one byte more", tam + "x" + '\0', false},
        {"no NUL within the bound", tam + "x", false},
        {"much longer, all separators", std::string(16u << 20, '|') + '\0', false},
        {"shorter without a NUL: read to its end", "C:\\|a", true},
    };
    for (const auto& d : durumlar) {
        auto h = host::read_handover(d.bayt);
        EXPECT_EQ(h.has_value(), d.okunur) << d.ne;
    }
    auto h = host::read_handover(tam + '\0');
    ASSERT_TRUE(h);
    EXPECT_EQ(h->cwd, "C:\\");
    ASSERT_EQ(h->args.size(), 1u);
    EXPECT_EQ(h->args[0].size(), sinir - 5);

    // A start with a longer command line (possible outside Windows) sends
    // what fits: the arguments from the one that would overflow on are left out.
    const std::string metin = host::handover_text("/home/op", {"perlo", "--tepside", std::string(sinir, 'y'), "z"});
    EXPECT_EQ(metin, std::string("/home/op|perlo|--tepside") + '\0');
    // Up to the bound nothing is left out.
    const std::string dolu = host::handover_text("C:\\", {std::string(sinir - 5, 'x')});
    EXPECT_EQ(dolu, tam + '\0');
}

}  // namespace
}  // namespace perlo::test

namespace perlo::test {
namespace {

// Waits that outnumber any fixed pool (sixteen update checks stuck on a silent
// server, say) neither wait for one another nor keep a command task from its
// worker: the pool for blocking work takes on a thread for each.
TEST(GorevCalistirici, BekleyenIslerBirbiriniVeGorevleriBekletmez) {
    struct Kapi {
        std::mutex mu;
        std::condition_variable cv;
        int baslayan = 0;
        bool acik = false;
    };
    auto kapi = std::make_shared<Kapi>();
    constexpr int BEKLEYEN = 16;
    for (int i = 0; i < BEKLEYEN; ++i)
        host::tasks::spawn_blocking([kapi] {
            std::unique_lock<std::mutex> lk(kapi->mu);
            ++kapi->baslayan;
            kapi->cv.notify_all();
            kapi->cv.wait(lk, [&] { return kapi->acik; });
        });
    auto bekle = [&](auto kosul) {
        std::unique_lock<std::mutex> lk(kapi->mu);
        return kapi->cv.wait_for(lk, std::chrono::seconds(30), kosul);
    };
    EXPECT_TRUE(bekle([&] { return kapi->baslayan == BEKLEYEN; })) << kapi->baslayan;

    auto gorev_bitti = std::make_shared<std::promise<void>>();
    host::tasks::spawn([gorev_bitti] { gorev_bitti->set_value(); });
    EXPECT_EQ(gorev_bitti->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    {
        std::lock_guard<std::mutex> g(kapi->mu);
        kapi->acik = true;
    }
    kapi->cv.notify_all();
}

// ------------------------------------------------------------ placement

TEST(Yerlesim, OrtalanmisPencereCalismaAlaninaSigarAmaEnKucukBoyutunAltinaInmez) {
    struct Durum {
        const char* ad;
        host::Area alan;
        double cerceve_g, cerceve_y;
        host::Area beklenen;
    };
    const Durum durumlar[] = {
        {"fits", {0, 0, 1920, 1040}, 0, 0, {240, 70, 1440, 900}},
        {"a 1280x800 screen less a taskbar", {0, 0, 1280, 760}, 0, 0, {0, 0, 1280, 760}},
        {"the frame counts", {0, 0, 1280, 760}, 2, 24, {0, 0, 1278, 736}},
        {"a taskbar on the left", {48, 0, 1318, 768}, 0, 0, {48, 0, 1318, 768}},
        {"a work area away from the origin", {1920, 100, 1600, 1000}, 10, 30, {1995, 135, 1440, 900}},
        {"smaller than the minimum: the minimum, top-left inside", {0, 20, 1000, 600}, 0, 0, {0, 20, 1100, 680}},
        {"one side too small", {0, 0, 1000, 1040}, 0, 0, {0, 70, 1100, 900}},
    };
    for (const auto& d : durumlar) {
        host::Area r = host::centred_in(d.alan, 1440, 900, 1100, 680, d.cerceve_g, d.cerceve_y);
        EXPECT_DOUBLE_EQ(r.x, d.beklenen.x) << d.ad;
        EXPECT_DOUBLE_EQ(r.y, d.beklenen.y) << d.ad;
        EXPECT_DOUBLE_EQ(r.width, d.beklenen.width) << d.ad;
        EXPECT_DOUBLE_EQ(r.height, d.beklenen.height) << d.ad;
    }
}


// ------------------------------------------------------------ drawn area

// A box drawn in to a window covers the same pixels of the window as the box
// itself, rounded corners included, with every coordinate bounded by the
// window's size and its corners still fitting it; a box wholly outside the
// window is left out.
TEST(CizilenAlan, PencereyeCekilenKutuPencereninIcindeAyniKalir) {
    constexpr double W = 380, H = 420;
    auto icinde = [](const host::DrawnBox& b, double x, double y) {
        if (x < b.x || y < b.y || x > b.x + b.width || y > b.y + b.height) return false;
        const double r = b.radius;
        const double cx = std::clamp(x, b.x + r, b.x + b.width - r), cy = std::clamp(y, b.y + r, b.y + b.height - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    struct Durum {
        const char* ad;
        host::DrawnBox kutu;
        bool kalir;
    };
    const Durum durumlar[] = {
        {"inside", {8, 300, 364, 112, 12}, true},
        {"far out on the left, its right corners inside", {-1e9, 100, 1e9 + 200, 112, 40}, true},
        {"far out on the left, only its right corners inside", {-1e9, 100, 1e9 + 10, 112, 40}, true},
        {"far out on every side", {-1e300, -1e300, 1e308, 1e308, 0}, true},
        {"round far beyond the window", {-1e6, -1e6, 2e6, 2e6, 1e6}, true},
        {"across the bottom-right corner", {370, 410, 30, 30, 10}, true},
        {"out on the right, its left corners inside", {300, 20, 1e12, 60, 30}, true},
        {"wholly left of the window", {-500, 0, 500, 420, 0}, false},
        {"wholly below the window", {0, 420, 380, 10, 0}, false},
    };
    for (const auto& d : durumlar) {
        auto b = host::drawn_box_within(d.kutu, W, H);
        ASSERT_EQ(b.has_value(), d.kalir) << d.ad;
        if (!b) continue;
        for (double v : {b->x, b->y, b->x + b->width, b->y + b->height, b->radius})
            EXPECT_LE(std::abs(v), 4 * (W + H)) << d.ad;
        // Still a rounded rectangle: its corners fit it, as the regions are drawn.
        ASSERT_GE(std::min(b->width, b->height), 2 * b->radius) << d.ad;
        for (double x = 0.5; x < W; x += 3)
            for (double y = 0.5; y < H; y += 3)
                ASSERT_EQ(icinde(*b, x, y), icinde(d.kutu, x, y)) << d.ad << " " << x << "," << y;
    }
}

}  // namespace
}  // namespace perlo::test
