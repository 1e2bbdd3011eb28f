// The tray icon and its menu, and closing the main window to the tray.
#include <gtest/gtest.h>

#include "ortam.hpp"
#include "src/calisma_alani.hpp"
#include "src/tepsi.hpp"

namespace perlo::test {
namespace {

using host::mock::MockTray;

// Creates the tray on the main thread and returns the most recent mock tray, or nullptr if none
// was made. The tray list is read under the mock's mutex.
MockTray* tepsi_kur(Ortam& o) {
    host::Result<void> r;
    o.app->run_on_main([&] { r = tepsi_olustur(*o.app); });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    std::lock_guard<std::mutex> g(o.mock().mu);
    return o.mock().trays.empty() ? nullptr : o.mock().trays.back();
}

void secim(Ortam& o, MockTray* t, const std::string& kimlik) {
    // The flush lets any work the menu handler posted finish before the test checks its effects.
    o.app->run_on_main([&] { t->config.on_menu(kimlik); });
    o.dongu->flush();
}

// Clears the process-wide autostart state at the end of its scope. Declared before Ortam, it is
// destroyed after it, so the next case or test starts from disabled with no failures.
struct OtomatikSifirla {
    ~OtomatikSifirla() {
        auto& s = host::mock::autostart_state();
        s.enabled = false;
        s.fail_query = false;
        s.fail_change = false;
    }
};

TEST(Tepsi, MenuSimgeVeIpucu) {
    // Runs the same menu check with autostart off and on, to see the check mark follow the queried
    // state.
    for (bool acik : {false, true}) {
        OtomatikSifirla sifirla;
        host::mock::autostart_state().enabled = acik;
        Ortam o;
        MockTray* t = tepsi_kur(o);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->config.id, "tepsi");
        EXPECT_EQ(t->config.tooltip, "Perlo");
        EXPECT_EQ(t->config.icon.width, 64u);
        EXPECT_EQ(t->config.icon.height, 64u);
        EXPECT_FALSE(t->config.menu_on_left_click);
        using K = host::TrayMenuItem::Kind;
        struct Beklenen {
            K tur;
            const char* kimlik;
            const char* metin;
            bool etkin;
        };
        const Beklenen beklenen[] = {
            {K::Item, "ac", "Konsolu aç", true},
            {K::Separator, "", "", true},
            {K::Check, "otomatik", "Windows ile başlat", true},
            {K::Item, "alan", "Çalışma alanını değiştir", true},
            {K::Item, "guncelle", "Güncellemeleri denetle", true},
            {K::Item, "surum", "Sürüm 0.3.0", false},
            {K::Separator, "", "", true},
            {K::Item, "cikis", "Çıkış", true},
        };
        // Asserted before the loop, so the indexing below cannot run past the menu.
        ASSERT_EQ(t->config.menu.size(), std::size(beklenen));
        for (size_t i = 0; i < std::size(beklenen); ++i) {
            EXPECT_EQ(t->config.menu[i].kind, beklenen[i].tur) << i;
            EXPECT_EQ(t->config.menu[i].id, beklenen[i].kimlik) << i;
            EXPECT_EQ(t->config.menu[i].text, beklenen[i].metin) << i;
            EXPECT_EQ(t->config.menu[i].enabled, beklenen[i].etkin) << i;
        }
        // Entry 2 is the "otomatik" check item in the table above.
        EXPECT_EQ(t->config.menu[2].checked, acik);
        EXPECT_TRUE(o.app->tray("tepsi").has_value());
    }
}

TEST(Tepsi, SorguHatasiIsaretsizBaslatir) {
    OtomatikSifirla sifirla;
    host::mock::autostart_state().enabled = true;
    // The state is enabled but the query fails, so the menu must start unchecked rather than
    // guess.
    host::mock::autostart_state().fail_query = true;
    Ortam o;
    MockTray* t = tepsi_kur(o);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->config.menu[2].checked);
}

TEST(Tepsi, YapilamazsaAcilisDurur) {
    Ortam o;
    o.ana();
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        // With the tray failing, startup preparation must return this error and never show the
        // main window.
        o.mock().fail_tray = true;
    }
    host::Result<void> r;
    o.app->run_on_main([&] { r = acilis_hazirla(*o.app); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "tray icon could not be created");
    EXPECT_TRUE(o.kayit("ana").empty());  // "ana" is never shown
}

TEST(Tepsi, OtomatikSecimi) {
    struct Durum {
        bool acik, sorgu_hatasi, degisim_hatasi;
        bool sonra_acik;
        std::vector<std::string> kayit;
    };
    // The tray is built before each case's state is set, so the handler acts on the state it
    // queries at selection time. A failed query leads to enabling, and a failed change leaves both
    // the state and the journal untouched.
    const Durum durumlar[] = {
        {false, false, false, true, {"checked:otomatik=1"}},
        {true, false, false, false, {"checked:otomatik=0"}},
        {true, true, false, true, {"checked:otomatik=1"}},  // a failed query: enabling is tried
        {false, false, true, false, {}},                    // a failed change leaves the mark alone
    };
    for (const auto& d : durumlar) {
        OtomatikSifirla sifirla;
        Ortam o;
        MockTray* t = tepsi_kur(o);
        ASSERT_NE(t, nullptr);
        auto& s = host::mock::autostart_state();
        s.enabled = d.acik;
        s.fail_query = d.sorgu_hatasi;
        s.fail_change = d.degisim_hatasi;
        secim(o, t, "otomatik");
        EXPECT_EQ(s.enabled.load(), d.sonra_acik);
        // The tray journal is read on the main thread, where the handlers write it.
        o.app->run_on_main([&] { EXPECT_EQ(t->journal, d.kayit); });
    }
}

TEST(Tepsi, AcSecimiVeSolTiklama) {
    Ortam o;
    o.ana();
    MockTray* t = tepsi_kur(o);
    ASSERT_NE(t, nullptr);
    secim(o, t, "ac");
    // "ac" adds exactly three journal entries. The event table below uses that count: only a
    // left-button release on a single click brings the window forward.
    EXPECT_EQ(o.kayit("ana"), (std::vector<std::string>{"show", "unminimize", "set_focus"}));

    using host::ButtonState;
    using host::MouseButton;
    using host::TrayEventKind;
    struct Durum {
        host::TrayEvent olay;
        bool one_gelir;
    };
    const Durum durumlar[] = {
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
        {{TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
        {{TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
        {{TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
        {{TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
        {{TrayEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
    };
    for (const auto& d : durumlar) {
        size_t once = o.kayit("ana").size();
        o.app->run_on_main([&] { t->config.on_event(d.olay); });
        EXPECT_EQ(o.kayit("ana").size(), once + (d.one_gelir ? 3 : 0));
    }
    // The version item and unknown ids do nothing.
    size_t once = o.kayit("ana").size();
    // Neither the disabled version item nor an unknown id adds anything to the main window's
    // journal.
    secim(o, t, "surum");
    secim(o, t, "bilinmeyen");
    EXPECT_EQ(o.kayit("ana").size(), once);
}

TEST(Tepsi, CikisSifirKoduylaBitirir) {
    Ortam o;
    MockTray* t = tepsi_kur(o);
    ASSERT_NE(t, nullptr);
    // The exit handler is posted to the loop, and `wait_exit` returns the code the loop ended
    // with, here 0.
    o.app->post([&] { t->config.on_menu("cikis"); });
    EXPECT_EQ(o.dongu->wait_exit(), 0);
}

TEST(Tepsi, CalismaAlaniSilHatalariYutar) {
    Ortam o;
    // The first call removes the workspace file. The second finds no file, and the third has no
    // configuration folder at all; neither may fail or throw.
    dosya_yaz(o.ayar_klasoru() / "calisma-alani.txt", "https://acme.perlo.example");
    calisma_alani_sil(*o.app);
    EXPECT_FALSE(std::filesystem::exists(o.ayar_klasoru() / "calisma-alani.txt"));
    calisma_alani_sil(*o.app);  // no file: nothing happens
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().config_home_dir.reset();
    }
    calisma_alani_sil(*o.app);
}

TEST(TepsiyeKapatma, IlkKapatmaNotGosterirSonrakilerGizler) {
    // The shown-once flag is process-wide, so it is cleared both before and after the test to keep
    // test order from mattering.
    tepsi_bildirimi_gosterildi = false;
    Ortam o;
    o.ana();
    o.app->run_on_main([&] { ana_kapanisini_bagla(*o.app); });
    o.dongu->flush();
    // Two rounds: the first close hides the window and shows the note, the second only hides it.
    // The window still exists after both.
    for (int i = 0; i < 2; ++i) {
        o.app->run_on_main([&] {
            o.mw("ana")->show();
            o.mw("ana")->close();
        });
        o.dongu->flush();
        ASSERT_TRUE(o.app->window("ana").has_value());  // never closed
        o.app->run_on_main([&] { EXPECT_FALSE(o.mw("ana")->visible); });
    }
    auto notlar = o.mock().toasts();
    ASSERT_EQ(notlar.size(), 1u);
    EXPECT_EQ(notlar[0].title, "Perlo tepside çalışıyor");
    EXPECT_EQ(notlar[0].body,
              "Sohbetler ve bildirimler sürer. Açmak için tepsideki simgeye tıklayın; kapatmak için sağ tık \u203A Çıkış.");
    // Other window events do nothing.
    o.app->run_on_main([&] {
        o.mw("ana")->show();
        o.mw("ana")->user_focus(false);
    });
    o.dongu->flush();
    o.app->run_on_main([&] { EXPECT_TRUE(o.mw("ana")->visible); });
    tepsi_bildirimi_gosterildi = false;
}

TEST(TepsiyeKapatma, NotGosterilemezseYenidenDenenmez) {
    tepsi_bildirimi_gosterildi = false;
    Ortam o;
    o.ana();
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_notify = true;
    }
    o.app->run_on_main([&] { ana_kapanisini_bagla(*o.app); });
    o.dongu->flush();
    // The failed note still sets the flag. The later close, with notifications working again,
    // therefore shows no note either.
    o.app->run_on_main([&] { o.mw("ana")->close(); });
    o.dongu->flush();
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_notify = false;
    }
    o.app->run_on_main([&] { o.mw("ana")->close(); });
    o.dongu->flush();
    EXPECT_TRUE(o.mock().toasts().empty());
    EXPECT_TRUE(tepsi_bildirimi_gosterildi.load());
    tepsi_bildirimi_gosterildi = false;
}

}  // namespace
}  // namespace perlo::test
