// The log file and the last error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ortam.hpp"
#include "src/calisma_alani.hpp"

namespace perlo::test {
namespace {

// Tick count that gunluk_damgasi maps to stamp 0. The cases below treat it as the Unix epoch, and
// each 10,000,000 ticks past it add one second to the stamp.
constexpr int64_t UNIX_1970 = 116444736000000000LL;

// Installs a system clock that always returns the given tick count. The destructor resets the
// clock with an empty function, so later tests are not left on a frozen clock.
struct SabitSaat {
    explicit SabitSaat(int64_t t) {
        sistem_saati_ayarla([t] { return t; });
    }
    ~SabitSaat() { sistem_saati_ayarla({}); }
};

TEST(GunlukDamgasi, WindowsZamanindanSaniye) {
    struct Durum {
        int64_t aralik;
        uint64_t damga;
    };
    // Values at or below UNIX_1970 floor to 0 instead of going negative in the unsigned stamp.
    // 9,999,999 ticks past it are still 0, and one tick more gives 1. The last case truncates
    // 1765000000 seconds plus 9,999,999 ticks to 1765000000.
    const Durum durumlar[] = {
        {0, 0},
        {UNIX_1970 - 1, 0},
        {UNIX_1970, 0},
        {UNIX_1970 + 9999999, 0},
        {UNIX_1970 + 10000000, 1},
        {UNIX_1970 + 17650000000000000LL + 9999999, 1765000000},
    };
    // Streaming d.aralik names the failing case in the test output.
    for (const auto& d : durumlar) EXPECT_EQ(gunluk_damgasi(d.aralik), d.damga) << d.aralik;
}

TEST(Gunluk, BosKlasordeIlkSatir) {
    Ortam o;
    // 1765000000 × 10,000,000 ticks past UNIX_1970 give stamp 1765000000, which starts the line,
    // followed by one space, the text and a newline.
    SabitSaat saat(UNIX_1970 + 1765000000LL * 10000000);
    gunluk_yaz(*o.app, "açılış 0.3.0");
    EXPECT_EQ(dosya_oku(o.gunluk_dosyasi()), "1765000000 açılış 0.3.0\n");
}

// The end of the program (the exit clean-up, as after SIGTERM or "Çıkış")
// waits for a line that is being written on another thread: when the clean-up
// returns, the line is in the file whole. Here the line is held up at its
// time stamp until the clean-up has had a moment to end without it.
TEST(Gunluk, CikisTemizligiYazilmaktaOlanSatiriBekler) {
    Ortam o;
    std::promise<void> girdi, birak;
    std::shared_future<void> birakildi = birak.get_future().share();
    // This clock stops the writer inside gunluk_yaz. It signals girdi on entry, then waits for
    // birak. The 20-second bound keeps the test from hanging forever if birak is never set.
    sistem_saati_ayarla([&, birakildi] {
        girdi.set_value();
        birakildi.wait_for(std::chrono::seconds(20));
        return UNIX_1970 + 1765000000LL * 10000000;
    });
    std::thread yazar([&] { gunluk_yaz(*o.app, "çalışma alanı: https://acme.perlo.example"); });
    // Clean-up starts only once the writer is inside the clock call, so it overlaps a line that is
    // not yet written.
    girdi.get_future().wait();
    std::atomic<bool> bitti{false};
    std::string temizlik_sonunda;
    std::thread temizlik([&] {
        o.app->cleanup();
        temizlik_sonunda = dosya_oku(o.gunluk_dosyasi());
        bitti = true;
    });
    // Clean-up gets one second. If it finishes while the writer is still held, it did not wait for
    // the line.
    const auto son = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!bitti && std::chrono::steady_clock::now() < son) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(bitti) << "the clean-up ended while the line was being written";
    // Releasing the clock lets the writer finish. Only then may the clean-up return and read the
    // file, which must hold the whole line.
    birak.set_value();
    yazar.join();
    temizlik.join();
    // The clock is reset after both joins, so no thread can still call a lambda that refers to the
    // promises on this stack.
    sistem_saati_ayarla({});
    EXPECT_EQ(temizlik_sonunda, "1765000000 çalışma alanı: https://acme.perlo.example\n");
}

TEST(Gunluk, OncesiSaatSifirDamgaAlir) {
    Ortam o;
    // Five ticks lie far before UNIX_1970, so the stamp floors to 0.
    SabitSaat saat(5);
    gunluk_yaz(*o.app, "x");
    EXPECT_EQ(dosya_oku(o.gunluk_dosyasi()), "0 x\n");
}

TEST(Gunluk, SatirSonuIcerenMetinIkiFizikselSatir) {
    Ortam o;
    // 420,000,000 ticks are 42 seconds. The embedded newline is written as it is, and only one
    // newline is added at the end.
    SabitSaat saat(UNIX_1970 + 420000000);
    gunluk_yaz(*o.app, "bir\niki");
    EXPECT_EQ(dosya_oku(o.gunluk_dosyasi()), "42 bir\niki\n");
}

TEST(Gunluk, TamSinirdaBirKezBuyurSonrakiYeniDosyaBaslatir) {
    Ortam o;
    SabitSaat saat(UNIX_1970 + 70000000);
    // The file already holds exactly GUNLUK_SINIRI bytes. The first write still appends "7 bir\n"
    // (6 bytes), so the size becomes the limit plus 6. The next write finds the file over the
    // limit and starts a new file holding only its own line.
    dosya_yaz(o.gunluk_dosyasi(), std::string(GUNLUK_SINIRI, 'a'));
    gunluk_yaz(*o.app, "bir");
    EXPECT_EQ(std::filesystem::file_size(o.gunluk_dosyasi()), GUNLUK_SINIRI + 6);
    gunluk_yaz(*o.app, "iki");
    EXPECT_EQ(dosya_oku(o.gunluk_dosyasi()), "7 iki\n");
}

TEST(Gunluk, HataSonHatayiDegistirir) {
    Ortam o;
    // The clock at UNIX_1970 gives stamp 0. Error lines carry "HATA" between the stamp and the
    // text.
    SabitSaat saat(UNIX_1970);
    gunluk_hata(*o.app, "x");
    EXPECT_EQ(gunluk_durumu_al(*o.app).value.son_hata, std::optional<std::string>("x"));
    // The last error also appears in uygulama_bilgisi as the son_hata field.
    EXPECT_NE(uygulama_bilgisi(*o.app).find("\"son_hata\":\"x\""), std::string::npos);
    gunluk_hata(*o.app, "y");
    EXPECT_EQ(gunluk_durumu_al(*o.app).value.son_hata, std::optional<std::string>("y"));
    EXPECT_EQ(dosya_oku(o.gunluk_dosyasi()), "0 HATA x\n0 HATA y\n");
}

TEST(Gunluk, YazilamayanKlasorSessizceAtlanirSonHataYineDeKonur) {
    Ortam o;
    // A file where the data folder should be: nothing can be created below it.
    dosya_yaz(o.kok / "data", "engel");
    gunluk_hata(*o.app, "kayıt yok");
    EXPECT_FALSE(std::filesystem::exists(o.gunluk_dosyasi()));
    EXPECT_EQ(gunluk_durumu_al(*o.app).value.son_hata, std::optional<std::string>("kayıt yok"));
}

TEST(Gunluk, KlasorCozulemezseHicbirSeyYazilmaz) {
    Ortam o;
    {
        // The mock is changed under its own mutex. Clearing data_home_dir leaves no log folder to
        // resolve, so nothing may appear under kok/data.
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().data_home_dir.reset();
    }
    gunluk_yaz(*o.app, "x");
    EXPECT_FALSE(std::filesystem::exists(o.kok / "data"));
}

}  // namespace
}  // namespace perlo::test
