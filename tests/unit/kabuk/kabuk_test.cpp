// The application shell: dispatcher, setup hook, workspace, management window
// and application information, on the mock backend.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "host/core/platform.hpp"
#include "ortam.hpp"
#include "src/calisma_alani.hpp"

namespace perlo::test {
namespace {

using host::json;

// --------------------------------------------------------------- dispatcher

struct Yakalanan {
    // Records the responder's answer: var once answered, ok as the success flag, metin as the
    // text, and is_parcacigi as the thread that answered. All fields are guarded by mu, and cv
    // wakes bekle.
    std::mutex mu;
    std::condition_variable cv;
    bool var = false, ok = false;
    std::string metin;
    std::thread::id is_parcacigi;
};

// Builds a call named ad from the window and webview "ana". The responder captures the shared_ptr
// by value, so the record stays alive even when the answer arrives later on another thread.
host::Call cagri_kur(Ortam& o, const std::string& ad, json argumanlar, std::shared_ptr<Yakalanan> y) {
    host::Call c;
    c.name = ad;
    c.args.value = std::move(argumanlar);
    c.app_ptr = o.app;
    c.window_label = "ana";
    c.webview_label = "ana";
    c.responder = host::Responder([y](bool ok, std::string t) {
        std::lock_guard<std::mutex> g(y->mu);
        y->var = true;
        y->ok = ok;
        y->metin = std::move(t);
        y->is_parcacigi = std::this_thread::get_id();
        y->cv.notify_all();
    });
    return c;
}

// Waits up to 5 seconds and returns false on timeout. The predicate also covers an answer that
// came before the wait began, and spurious wakeups.
bool bekle(Yakalanan& y) {
    std::unique_lock<std::mutex> lk(y.mu);
    return y.cv.wait_for(lk, std::chrono::seconds(5), [&] { return y.var; });
}

TEST(KomutDagitici, YalnizTamAdlariAlir) {
    Ortam o;
    // Only exact names are dispatched. Case differences, a trailing space, prefixes, an extra
    // suffix and the empty name are all refused, and none of them gets an answer.
    const char* reddedilen[] = {"Uygulama_bilgisi", "uygulama_bilgisi ", "alan_a", "bildirim_penceresi_bosx", "", "x"};
    for (const char* ad : reddedilen) {
        auto y = std::make_shared<Yakalanan>();
        EXPECT_FALSE(komut_dagitici(cagri_kur(o, ad, json::object(), y))) << ad;
        EXPECT_FALSE(y->var);
    }
}

TEST(KomutDagitici, UcKomutHemenDigerleriGorevde) {
    Ortam o;
    struct Durum {
        const char* ad;
        json argumanlar;
        bool hemen;
    };
    // Three commands are answered at once on the calling thread. The other three are accepted but
    // answered later from another thread.
    const Durum durumlar[] = {
        {"uygulama_bilgisi", json::object(), true},
        {"calisma_alani_al", json::object(), true},
        {"bildirim_hazir", json::object(), true},
        {"alan_ac", {{"alan", "ana"}}, false},
        {"bildirim_penceresi_bos", json::object(), false},
        {"dikkat_cek", json::object(), false},
    };
    for (const auto& d : durumlar) {
        auto y = std::make_shared<Yakalanan>();
        ASSERT_TRUE(komut_dagitici(cagri_kur(o, d.ad, d.argumanlar, y))) << d.ad;
        if (d.hemen) {
            // Answered before the dispatcher returned, on the calling thread.
            std::lock_guard<std::mutex> g(y->mu);
            EXPECT_TRUE(y->var) << d.ad;
            EXPECT_EQ(y->is_parcacigi, std::this_thread::get_id()) << d.ad;
        } else {
            // For task commands, the answer is awaited and must come from a thread other than this
            // one.
            ASSERT_TRUE(bekle(*y)) << d.ad;
            EXPECT_NE(y->is_parcacigi, std::this_thread::get_id()) << d.ad;
        }
    }
}

TEST(KomutDagitici, ArgumanHatasiGovdeyiCalistirmaz) {
    Ortam o;
    auto y = std::make_shared<Yakalanan>();
    ASSERT_TRUE(komut_dagitici(cagri_kur(o, "calisma_alani_kaydet", json::object(), y)));
    ASSERT_TRUE(bekle(*y));
    EXPECT_FALSE(y->ok);
    // The error text arrives as a JSON string, so it is parsed before being compared.
    EXPECT_EQ(json::parse(y->metin),
              "invalid args `adres` for command `calisma_alani_kaydet`: command calisma_alani_kaydet missing required key adres");
    // No settings folder was created, which shows the command body never ran after the argument
    // check failed.
    EXPECT_FALSE(std::filesystem::exists(o.ayar_klasoru()));
}

// ------------------------------------------------------------ setup hook

TEST(BildirimPenceresiKonumu, CalismaAlaniVeOlcekten) {
    struct Durum {
        std::optional<host::Monitor> ekran;
        double x, y;
    };
    // A 380×420 window is placed 12 from the bottom-right of the work area in logical units.
    // 1920−380−12 = 1528 and 1040−420−12 = 608. At scale 1.5, 2880×1560 divides to the same
    // 1920×1040. A left edge at 48 gives 48+1872−392 = 1528, and −1920 gives −392. With no
    // monitor, the window falls back to 12,12.
    const Durum durumlar[] = {
        {host::Monitor{0, 0, 1920, 1040, 1.0}, 1528, 608},
        {host::Monitor{0, 0, 2880, 1560, 1.5}, 1528, 608},
        {host::Monitor{48, 0, 1872, 1040, 1.0}, 1528, 608},
        {host::Monitor{-1920, 0, 1920, 1040, 1.0}, -392, 608},
        {std::nullopt, 12, 12},
    };
    for (const auto& d : durumlar) {
        auto k = bildirim_penceresi_konumu(d.ekran);
        EXPECT_DOUBLE_EQ(k.x, d.x);
        EXPECT_DOUBLE_EQ(k.y, d.y);
    }
}

TEST(Tepside, YalnizTamArgumanSayilir) {
    struct Durum {
        std::vector<std::string> argumanlar;
        bool tepside;
    };
    // Every argument counts, including the program path. Only the exact text "--tepside" matches:
    // no case change, no value and no leading space.
    const Durum durumlar[] = {
        {{"/usr/bin/perlo"}, false},
        {{"/usr/bin/perlo", "--tepside"}, true},
        {{"/usr/bin/perlo", "x", "--tepside", "y"}, true},
        {{"--tepside"}, true},  // the program's own path counts too
        {{"/usr/bin/perlo", "--TEPSIDE"}, false},
        {{"/usr/bin/perlo", "--tepside=1"}, false},
        {{"/usr/bin/perlo", " --tepside"}, false},
    };
    for (const auto& d : durumlar) EXPECT_EQ(tepside_baslat(d.argumanlar), d.tepside);
}

TEST(AcilisKancasi, BaslangicSatiriBildirimPenceresiVeAnaGosterilir) {
    Ortam o;
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        // A known monitor fixes the expected position to 1528,608.
        o.mock().monitor = host::Monitor{0, 0, 1920, 1040, 1.0};
    }
    o.ana();
    host::Result<void> r;
    // The setup hook runs on the main thread. Its result is captured so it can be checked outside
    // the lambda.
    o.app->run_on_main([&] { r = acilis_hazirla(*o.app); });
    ASSERT_TRUE(r);
    EXPECT_EQ(o.gunluk_satirlari(), (std::vector<std::string>{"açılış 0.3.0"}));
    // The loop is flushed so the window work queued by the hook has run before the mock windows
    // are read.
    o.dongu->flush();
    o.app->run_on_main([&] {
        auto* b = o.mw("bildirim");
        ASSERT_NE(b, nullptr);
        const auto& t = b->config;
        EXPECT_EQ(t.url, "bildirim.html");
        EXPECT_EQ(t.title, "Bildirimler");
        EXPECT_EQ(t.width, 380);
        EXPECT_EQ(t.height, 420);
        EXPECT_EQ(t.x, 1528);
        EXPECT_EQ(t.y, 608);
        EXPECT_FALSE(t.resizable);
        EXPECT_FALSE(t.minimizable);
        // The notification window is created hidden, transparent, undecorated, always on top and
        // off the taskbar, and is never shown by setup.
        EXPECT_FALSE(t.visible);
        EXPECT_TRUE(t.transparent);
        EXPECT_FALSE(t.decorations);
        EXPECT_TRUE(t.always_on_top);
        EXPECT_FALSE(t.focus);
        EXPECT_TRUE(t.skip_taskbar);
        EXPECT_FALSE(t.shadow);
        EXPECT_TRUE(t.focusable);
        EXPECT_TRUE(t.maximizable);
        EXPECT_TRUE(t.closable);
        EXPECT_FALSE(t.center);
        EXPECT_FALSE(b->visible);
        // Only the show request goes to "ana".
        EXPECT_EQ(o.mw("ana")->journal, (std::vector<std::string>{"show"}));
        EXPECT_TRUE(o.mw("ana")->visible);
    });
}

TEST(AcilisKancasi, TepsideBaslayinciAnaGizliKalir) {
    Ortam o({"/usr/bin/perlo", "--tepside"});
    o.ana();
    o.app->run_on_main([&] { ASSERT_TRUE(acilis_hazirla(*o.app)); });
    // When started with --tepside, "ana" receives no request at all and stays hidden.
    EXPECT_TRUE(o.kayit("ana").empty());
    o.app->run_on_main([&] { EXPECT_FALSE(o.mw("ana")->visible); });
}

TEST(AcilisKancasi, BildirimPenceresiYapilamazsaHataGunluktenVeBilgidenOkunur) {
    Ortam o;
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_create_label = "bildirim";
    }
    o.ana();
    o.app->run_on_main([&] { ASSERT_TRUE(acilis_hazirla(*o.app)); });
    // A failed creation of "bildirim" is logged with the host's text, and the hook still succeeds.
    EXPECT_EQ(o.gunluk_satirlari(), (std::vector<std::string>{
                                        "açılış 0.3.0", "HATA bildirim penceresi hazırlanamadı: window creation failed"}));
    json bilgi = json::parse(uygulama_bilgisi(*o.app));
    // The failure is reported by uygulama_bilgisi as bildirim_penceresi false with the same
    // son_hata. "ana" is still shown.
    EXPECT_EQ(bilgi["bildirim_penceresi"], false);
    EXPECT_EQ(bilgi["son_hata"], "bildirim penceresi hazırlanamadı: window creation failed");
    EXPECT_EQ(o.kayit("ana"), (std::vector<std::string>{"show"}));
}

TEST(AcilisKancasi, EkranSorgusuBasarisizOlursaDaBaslangicSurer) {
    Ortam o;
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_monitor = true;
    }
    o.app->run_on_main([&] { ASSERT_TRUE(acilis_hazirla(*o.app)); });
    // A failed monitor query also fails the notification window, but not the setup. Its error is
    // the second log line.
    EXPECT_EQ(o.gunluk_satirlari().at(1), "HATA bildirim penceresi hazırlanamadı: monitor query failed");
    EXPECT_FALSE(o.app->window("bildirim").has_value());
}

TEST(AcilisKancasi, CalismaAlaniDegisinceBildirimPenceresiYenidenYerlesir) {
    Ortam o;
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().monitor = host::Monitor{0, 0, 1920, 1080, 1.0};
    }
    o.app->run_on_main([&] { ASSERT_TRUE(acilis_hazirla(*o.app)); });
    struct Durum {
        std::optional<host::Monitor> ekran;
        bool sorgu_basarisiz;
        double x, y;
    };
    // With the work area at 1860 wide, the window moves to 1860−392 = 1468. A failed query leaves
    // the last position, 1528,608, even though the queried monitor differs. The first case moves
    // the window from 648 (1080−432) to 608.
    const Durum durumlar[] = {
        {host::Monitor{0, 0, 1920, 1040, 1.0}, false, 1528, 608},   // a panel at the bottom started later
        {host::Monitor{0, 0, 1860, 1040, 1.0}, false, 1468, 608},   // and one on the right
        {host::Monitor{0, 0, 2880, 1560, 1.5}, false, 1528, 608},   // another primary monitor, scaled
        {host::Monitor{0, 0, 1280, 800, 1.0}, true, 1528, 608},     // a failed query: it stays
        {std::nullopt, false, 12, 12},                              // no monitor left
    };
    for (const auto& d : durumlar) {
        {
            std::lock_guard<std::mutex> g(o.mock().mu);
            o.mock().monitor = d.ekran;
            o.mock().fail_monitor = d.sorgu_basarisiz;
        }
        // Each work-area change is followed by a flush, so the repositioning has run before the
        // window is checked.
        o.mock().change_work_area();
        o.dongu->flush();
        o.app->run_on_main([&] {
            ASSERT_NE(o.mw("bildirim"), nullptr);
            EXPECT_EQ(o.mw("bildirim")->config.x, d.x);
            EXPECT_EQ(o.mw("bildirim")->config.y, d.y);
            EXPECT_FALSE(o.mw("bildirim")->visible);  // placed, not shown
        });
    }
}

TEST(AcilisKancasi, EkranYoksaKonum12) {
    Ortam o;
    // No monitor is set in the mock here, so the window takes the 12,12 fallback.
    o.app->run_on_main([&] { ASSERT_TRUE(acilis_hazirla(*o.app)); });
    o.app->run_on_main([&] {
        ASSERT_NE(o.mw("bildirim"), nullptr);
        EXPECT_EQ(o.mw("bildirim")->config.x, 12);
        EXPECT_EQ(o.mw("bildirim")->config.y, 12);
    });
}

TEST(AnaPencere, GosterGeriYukleOdakSirayla) {
    Ortam o;
    o.ana();
    o.app->run_on_main([&] { o.mw("ana")->minimize(); });
    // A second instance brings "ana" forward in this order: show, then unminimize, then set_focus.
    ikinci_ornek_geldi(*o.app, {"/usr/bin/perlo", "--tepside"}, "/tmp");
    EXPECT_EQ(o.kayit("ana"), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    o.app->run_on_main([&] {
        EXPECT_TRUE(o.mw("ana")->visible);
        EXPECT_FALSE(o.mw("ana")->minimized);
        EXPECT_TRUE(o.mw("ana")->focused);
    });
    // No "ana": nothing happens.
    Ortam bos;
    // Without an "ana" window, the call must do nothing. The flush runs anything it queued.
    ana_pencereyi_goster(*bos.app);
    bos.dongu->flush();
}

// ------------------------------------------------------------ workspace

TEST(AdresKurali, Durumlar) {
    struct Durum {
        std::string adres;
        bool gecerli;
    };
    const std::string otuz(30, 'a');
    // A valid address is https, then exactly one label of 1 to 30 lowercase letters, digits or
    // inner hyphens, then the fixed domain. No path, slash, port, uppercase letter, underscore or
    // extra label is allowed. Thirty a's pass; 31 characters fail. Doubled inner hyphens are
    // allowed.
    const Durum durumlar[] = {
        {"https://acme.perlo.example", true},
        {"https://" + otuz + ".perlo.example", true},
        {"https://" + otuz + "b.perlo.example", false},
        {"https://.perlo.example", false},
        {"https://-acme.perlo.example", false},
        {"https://acme-.perlo.example", false},
        {"https://a-c-m--e.perlo.example", true},
        {"https://a.b.perlo.example", false},
        {"http://acme.perlo.example", false},
        {"https://acme.perlo.example/", false},
        {"https://acme.perlo.example/konsol/", false},
        {"https://acme.perlo.example:443", false},
        {"https://ACME.perlo.example", false},
        {"https://ac_me.perlo.example", false},
        {"https://acmeperlo.example", false},
        {"https://perlo.example", false},
        {"", false},
    };
    for (const auto& d : durumlar) EXPECT_EQ(adres_gecerli(d.adres), d.gecerli) << d.adres;
}

TEST(Normallestirme, KirpmaEgikCizgiVeKucukHarf) {
    struct Durum {
        std::string girdi, cikti;
    };
    // Normalisation trims Unicode spaces (no-break space, em space, tab and newline) and
    // lowercases, so the Kelvin sign becomes k. It then removes trailing slashes. Trimming comes
    // first, so in "/ /" only the last slash goes and a space is left.
    const Durum durumlar[] = {
        {"  HTTPS://ACME.perlo.example// ", "https://acme.perlo.example"},
        {"https://\u212Acme.perlo.example", "https://kcme.perlo.example"},  // Kelvin sign
        {"\u00A0\thttps://acme.perlo.example\u2003\n", "https://acme.perlo.example"},
        {"https://acme.perlo.example/ /", "https://acme.perlo.example/ "},
    };
    for (const auto& d : durumlar) EXPECT_EQ(calisma_alani_normallestir(d.girdi), d.cikti) << d.girdi;
}

TEST(CalismaAlaniOku, DosyaIcerikleri) {
    struct Durum {
        std::string icerik;
        std::optional<std::string> adres;
    };
    // The reader trims spaces and CRLF but does not lowercase, so uppercase content is rejected.
    // So are an invalid UTF-8 byte, empty or blank content, and a path.
    const Durum durumlar[] = {
        {"https://acme.perlo.example", "https://acme.perlo.example"},
        {"https://acme.perlo.example\n", "https://acme.perlo.example"},
        {"  https://acme.perlo.example \r\n", "https://acme.perlo.example"},
        {"HTTPS://ACME.PERLO.EXAMPLE", std::nullopt},
        {"https://acme.perlo.example\xff", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://acme.perlo.example/konsol/", std::nullopt},
    };
    for (const auto& d : durumlar) {
        Ortam o;
        dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", d.icerik);
        EXPECT_EQ(calisma_alani_oku(*o.app), d.adres) << d.icerik;
        // calisma_alani_al answers with the address as a JSON string, or with null.
        EXPECT_EQ(calisma_alani_al(*o.app), d.adres ? "\"" + *d.adres + "\"" : "null");
        // The reader never repairs the file.
        EXPECT_EQ(dosya_oku(o.ayar_klasoru() / "calisma-alani.txt"), d.icerik);
    }
    Ortam yok;
    // A missing file reads as no address.
    EXPECT_EQ(calisma_alani_oku(*yok.app), std::nullopt);
}

TEST(CalismaAlaniKaydet, DosyaGunlukYonetimVeAna) {
    Ortam o;
    o.ana();
    o.pencere("yonetim", true);
    auto r = o.cagir("ana", YEREL, "calisma_alani_kaydet", {{"adres", "  HTTPS://ACME.perlo.example/konsol "}});
    // A path after the domain is not a workspace address.
    EXPECT_EQ(r.error(), "Geçersiz çalışma alanı adresi");
    EXPECT_FALSE(std::filesystem::exists(o.ayar_klasoru() / "calisma-alani.txt"));

    r = o.cagir("ana", YEREL, "calisma_alani_kaydet", {{"adres", "  HTTPS://ACME.perlo.example// "}});
    // Valid input is normalised, saved without a newline and logged. "ana" is sent to the address
    // plus "/konsol/", and no "yonetim" window remains.
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, "null");
    EXPECT_EQ(dosya_oku(o.ayar_klasoru() / "calisma-alani.txt"), "https://acme.perlo.example");
    EXPECT_EQ(o.gunluk_satirlari(), (std::vector<std::string>{"çalışma alanı: https://acme.perlo.example"}));
    EXPECT_EQ(o.kayit("ana"), (std::vector<std::string>{"navigate:https://acme.perlo.example/konsol/"}));
    o.app->run_on_main([&] { EXPECT_EQ(o.mw("yonetim"), nullptr); });
    EXPECT_FALSE(o.app->window("yonetim").has_value());
}

TEST(CalismaAlaniKaydet, AnaYoksaYalnizYazarVeGunlukler) {
    Ortam o;
    // Without "ana", the save writes and logs but sends no navigation.
    auto r = calisma_alani_kaydet(*o.app, "https://beta.perlo.example");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(dosya_oku(o.ayar_klasoru() / "calisma-alani.txt"), "https://beta.perlo.example");
    EXPECT_EQ(o.gunluk_satirlari(), (std::vector<std::string>{"çalışma alanı: https://beta.perlo.example"}));
}

TEST(CalismaAlaniKaydet, Hatalar) {
    {
        Ortam o;
        {
            std::lock_guard<std::mutex> g(o.mock().mu);
            o.mock().config_home_dir.reset();
        }
        // With no config home, the save fails with this fixed message.
        EXPECT_EQ(calisma_alani_kaydet(*o.app, "https://acme.perlo.example").error(), "Ayar klasörü bulunamadı");
    }
    {
        Ortam o;
        // A file where the config folder should be fails the save with a non-empty host error.
        // Nothing is logged.
        dosya_yaz(o.kok / "config", "engel");  // a file where the folder should be
        auto r = calisma_alani_kaydet(*o.app, "https://acme.perlo.example");
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error().empty());
        EXPECT_TRUE(o.gunluk_satirlari().empty());
    }
    {
        Ortam o;
        o.ana();
        o.app->run_on_main([&] { o.mw("ana")->fail_navigate = true; });
        auto r = calisma_alani_kaydet(*o.app, "https://acme.perlo.example");
        // A failed navigation is reported, but only after the file was written.
        EXPECT_EQ(r.error(), "navigation failed");
        // Saved and logged before the navigation failed.
        EXPECT_EQ(dosya_oku(o.ayar_klasoru() / "calisma-alani.txt"), "https://acme.perlo.example");
    }
}

#ifndef _WIN32
// A save that cannot write its file (here the file size limit of a child
// process, as a full disk would) rejects with the system's text and leaves the
// saved workspace as it was.
TEST(CalismaAlaniKaydet, YazilamayanKayitEskiAdresiKorur) {
    Ortam o;
    const auto dosya = o.ayar_klasoru() / "calisma-alani.txt";
    dosya_yaz(dosya, "https://eski.perlo.example");
    int boru[2];
    ASSERT_EQ(pipe(boru), 0);
    // The child inherits a copy of o, so saving there tests the same folder while the parent's
    // limits stay untouched.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(boru[0]);
        // SIGXFSZ is ignored, so an oversized write fails with EFBIG instead of killing the child.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 10 bytes, less than the new address.
        rlimit sinir{10, 10};
        setrlimit(RLIMIT_FSIZE, &sinir);
        auto r = calisma_alani_kaydet(*o.app, "https://yeni-ve-uzun-bir-ad.perlo.example");
        std::string metin = r ? std::string("başarılı") : r.error();
        (void)!write(boru[1], metin.data(), metin.size());
        // _exit leaves without running the child's copies of destructors or the test framework's
        // exit handling.
        _exit(0);
    }
    // The parent closes its write end. Otherwise the read below would never see end of file.
    close(boru[1]);
    std::string cevap;
    char parca[256];
    for (ssize_t n; (n = read(boru[0], parca, sizeof parca)) > 0;) cevap.append(parca, static_cast<size_t>(n));
    close(boru[0]);
    int durum = 0;
    waitpid(pid, &durum, 0);
    ASSERT_TRUE(WIFEXITED(durum));
    EXPECT_EQ(cevap, std::strerror(EFBIG));
    EXPECT_EQ(dosya_oku(dosya), "https://eski.perlo.example");
    EXPECT_EQ(calisma_alani_oku(*o.app), "https://eski.perlo.example");
    // Nothing of the failed save is left beside the file.
    size_t girdi = 0;
    // Only one regular file may remain, so no leftover from the failed save.
    for (const auto& e : std::filesystem::directory_iterator(o.ayar_klasoru())) girdi += e.is_regular_file();
    EXPECT_EQ(girdi, 1u);
    EXPECT_TRUE(o.gunluk_satirlari().empty());
}
#endif

// Saves at the same time from several tasks: each reader sees one whole saved
// address at every moment, the file ends as one of them, and the last log line
// names the address the file holds.
TEST(CalismaAlaniKaydet, EsZamanliKayitlarBozmaz) {
    Ortam o;
    const std::string adresler[] = {"https://x.perlo.example", "https://cok-daha-uzun-bir-ad.perlo.example"};
    // Saving the first address beforehand means the reader always finds a file.
    ASSERT_TRUE(calisma_alani_kaydet(*o.app, adresler[0]));
    std::atomic<bool> bitti{false};
    std::atomic<int> bozuk{0};
    std::thread okuyucu([&] {
        while (!bitti.load()) {
            auto a = calisma_alani_oku(*o.app);
            // A read counts as broken when it finds nothing or anything other than the two
            // addresses.
            if (!a || (*a != adresler[0] && *a != adresler[1])) ++bozuk;
        }
    });
    std::vector<std::thread> yazanlar;
    std::atomic<int> basarisiz{0};
    for (int t = 0; t < 4; ++t)
        yazanlar.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                if (!calisma_alani_kaydet(*o.app, adresler[(t + i) % 2])) ++basarisiz;
        });
    for (auto& y : yazanlar) y.join();
    bitti = true;
    okuyucu.join();
    EXPECT_EQ(basarisiz.load(), 0);
    EXPECT_EQ(bozuk.load(), 0);
    const std::string son = dosya_oku(o.ayar_klasoru() / "calisma-alani.txt");
    EXPECT_TRUE(son == adresler[0] || son == adresler[1]) << son;
    auto satirlar = o.gunluk_satirlari();
    // 4 writers × 25 saves plus the first save give 101 log lines.
    ASSERT_EQ(satirlar.size(), 101u);
    EXPECT_EQ(satirlar.back(), "çalışma alanı: " + son);
}

// ------------------------------------------------------------ management window

TEST(AlanAc, AnaOneGelirDurumlari) {
    struct Durum {
        json argumanlar;
        bool kayitli;
    };
    // Anything but exactly "yonetim" (empty, or with a capital) only brings "ana" forward. So does
    // "yonetim" when no workspace is saved.
    const Durum durumlar[] = {
        {{{"alan", "ana"}}, true},
        {{{"alan", ""}}, true},
        {{{"alan", "Yonetim"}}, true},
        {{{"alan", "yonetim"}}, false},
    };
    for (const auto& d : durumlar) {
        Ortam o;
        o.ana();
        if (d.kayitli) dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", "https://acme.perlo.example");
        auto r = o.cagir("ana", KONSOL, "alan_ac", d.argumanlar);
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(o.kayit("ana"), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
        EXPECT_FALSE(o.app->window("yonetim").has_value());
    }
}

TEST(AlanAc, IlkCagriPencereyiAcarSonrakilerOneGetirir) {
    Ortam o;
    o.ana();
    dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", "https://acme.perlo.example");
    // The first call opens the window at the workspace plus "/panel/". A null sorgu acts like a
    // missing one.
    ASSERT_TRUE(o.cagir("ana", KONSOL, "alan_ac", {{"alan", "yonetim"}, {"sorgu", nullptr}}).ok);
    o.dongu->flush();
    o.app->run_on_main([&] {
        auto* y = o.mw("yonetim");
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(y->config.url, "https://acme.perlo.example/panel/");
        EXPECT_EQ(y->config.title, "Perlo · Yönetim");
        EXPECT_EQ(y->config.width, 1440);
        EXPECT_EQ(y->config.height, 900);
        EXPECT_EQ(y->config.min_width, 1100);
        EXPECT_EQ(y->config.min_height, 680);
        EXPECT_TRUE(y->config.center);
        EXPECT_TRUE(y->config.visible);
        EXPECT_TRUE(y->config.focus);
        EXPECT_TRUE(y->config.decorations);
        EXPECT_FALSE(y->config.always_on_top);
        EXPECT_EQ(y->config.additional_browser_args, std::optional<std::string>(EK_TARAYICI_ARGUMANLARI));
        // Changing the URL and minimizing stands for the user having moved on, which makes a later
        // reload visible in the journal.
        y->current_url = "https://acme.perlo.example/panel/ayarlar";
        y->minimize();
    });
    // Empty "sorgu": the window keeps its page and comes forward.
    ASSERT_TRUE(o.cagir("ana", KONSOL, "alan_ac", {{"alan", "yonetim"}, {"sorgu", ""}}).ok);
    EXPECT_EQ(o.kayit("yonetim"), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    // A non-empty "sorgu" loads the panel address followed by it, unchanged.
    ASSERT_TRUE(o.cagir("ana", KONSOL, "alan_ac", {{"alan", "yonetim"}, {"sorgu", "raporlar?ay=3"}}).ok);
    auto kayit = o.kayit("yonetim");
    // The journal holds the three earlier requests, then navigate, then show, unminimize and
    // set_focus. So the navigation comes before the window is brought forward.
    ASSERT_EQ(kayit.size(), 7u);
    EXPECT_EQ(kayit[3], "navigate:https://acme.perlo.example/panel/raporlar?ay=3");
    EXPECT_TRUE(o.kayit("ana").empty());
}

TEST(AlanAc, CozulemeyenHedefVeArgumanHatalari) {
    Ortam o;
    dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", "https://acme.perlo.example");
    o.ana();
    // The sorgu holds a space, a control byte, a bad percent escape and angle brackets.
    auto r = o.cagir("ana", KONSOL, "alan_ac", {{"alan", "yonetim"}, {"sorgu", "a b\x01%zz<>"}});
    // Spaces and control characters are percent-encoded by the URL parser; the
    // target parses, so the window opens.
    EXPECT_TRUE(r.ok) << r.text;
    auto eksik = o.cagir("ana", KONSOL, "alan_ac", json::object());
    EXPECT_EQ(eksik.error(), "invalid args `alan` for command `alan_ac`: command alan_ac missing required key alan");
    auto tur = o.cagir("ana", KONSOL, "alan_ac", {{"alan", "yonetim"}, {"sorgu", 5}});
    // A wrong type names the key and the offending value.
    EXPECT_EQ(tur.error(), "invalid args `sorgu` for command `alan_ac`: invalid type: integer `5`, expected a string");
}

TEST(AlanAc, PencereYapilamazsaHostunHatasi) {
    Ortam o;
    dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", "https://acme.perlo.example");
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_create_label = "yonetim";
    }
    // The host's creation error is passed back unchanged.
    EXPECT_EQ(alan_ac(*o.app, "yonetim", std::nullopt).error(), "window creation failed");
}

// ------------------------------------------------------------ application information

TEST(UygulamaBilgisi, AcilistanHemenSonra) {
    Ortam o;
    o.ana();
    // Unknown and extra arguments are ignored, including a surum value.
    auto y = o.cagir("ana", YEREL, "uygulama_bilgisi", {{"ilgisiz", 1}, {"surum", "9"}});
    ASSERT_TRUE(y.ok) << y.text;
    // The answer is compact JSON in a fixed key order. A fresh state gives false, zeros and a null
    // son_hata.
    EXPECT_EQ(y.text,
              "{\"surum\":\"0.3.0\",\"otomatik_baslat\":false,\"bildirim_penceresi\":false,\"bildirim_hazir\":false,"
              "\"gosterilen\":0,\"yedege_dusen\":0,\"bekleyen\":0,\"son_hata\":null}");
}

TEST(UygulamaBilgisi, DurumlarinDegerleri) {
    Ortam o;
    o.pencere("bildirim");
    host::mock::autostart_state().enabled = true;
    {
        // Counters are set directly under the notification state's mutex. bekleyen is reported as
        // its element count.
        auto& d = bildirim_durumu_al(*o.app);
        std::lock_guard<std::mutex> g(d.mutex);
        // The largest 32-bit unsigned value must survive the round trip.
        d.value.gosterilen = 4294967295u;
        d.value.yedege_dusen = 7;
        d.value.bekleyen.resize(3);
    }
    gunluk_hata(*o.app, "\"tırnak\"\n");
    json bilgi = json::parse(uygulama_bilgisi(*o.app));
    EXPECT_EQ(bilgi["otomatik_baslat"], true);
    EXPECT_EQ(bilgi["bildirim_penceresi"], true);
    EXPECT_EQ(bilgi["gosterilen"], 4294967295u);
    EXPECT_EQ(bilgi["yedege_dusen"], 7);
    EXPECT_EQ(bilgi["bekleyen"], 3);
    // The quote and newline are escaped in the output, and parsing restores them.
    EXPECT_EQ(bilgi["son_hata"], "\"tırnak\"\n");
    host::mock::autostart_state().fail_query = true;
    // A failed autostart query reads as false.
    EXPECT_EQ(json::parse(uygulama_bilgisi(*o.app))["otomatik_baslat"], false);
    host::mock::autostart_state().fail_query = false;
    // The mock autostart state is global, so it is reset here for the tests that follow.
    host::mock::autostart_state().enabled = false;
}

}  // namespace
}  // namespace perlo::test
