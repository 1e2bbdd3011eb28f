// The commands around the cards, through the dispatcher as pages call them:
// closing cards, the empty window, the unread badge, attention, opening a chat.
#include <gtest/gtest.h>

#include "host/core/png.hpp"
#include "simgeler/simgeler.hpp"
#include "tests/unit/bildirim/ortam.hpp"

namespace perlo::test {
namespace {

using host::json;
using Satirlar = std::vector<std::string>;

class Komutlar : public ::testing::Test {
protected:
    Ortam o;

    // Pushes cards straight into the queue, so no window is shown and no watchdog starts. Each
    // card is titled "k-" plus its label, and labels may repeat or be empty.
    void bekleyenler(std::initializer_list<const char*> etiketler) {
        auto& d = bildirim_durumu_al(*o.app);
        std::lock_guard<std::mutex> g(d.mutex);
        for (const char* e : etiketler) d.value.bekleyen.push_back(kart(std::string("k-") + e, e));
    }
    // Commands that return nothing are expected to answer ok with the text "null".
    void null_yanit(const host::mock::Answer& a) {
        EXPECT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, "null");
    }
};

// ---------------------------------------------------------------------------
// Closing cards

struct KapatDurumu {
    const char* ad;
    json argumanlar;
    // Labels expected to remain in the queue, in their original order.
    Satirlar kalan;
    const char* yuk;  // payload of "bildirim-kapat"
};
void PrintTo(const KapatDurumu& d, std::ostream* os) { *os << d.ad; }

class Kapat : public Komutlar, public ::testing::WithParamInterface<KapatDurumu> {};

TEST_P(Kapat, KuyrukVeOlay) {
    const auto& d = GetParam();
    o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM_KAPAT);
    // The queue holds a duplicate label and an empty one. This lets the cases show that all
    // matches go, and that matching is exact.
    bekleyenler({"a", "b", "a", "", "c"});
    // Removes every queued card whose label equals etiket. "A" and "a " remove nothing, and ""
    // removes only the empty label. A missing or null etiket empties the whole queue.
    null_yanit(o.komut("bildirimleri_kapat", d.argumanlar));
    EXPECT_EQ(o.bekleyen_etiketler(), d.kalan);
    auto olaylar = o.olaylar(PENCERE_BILDIRIM);
    // Exactly one close event is sent, even when two cards matched, and even when none did.
    ASSERT_EQ(olaylar.size(), 1u);
    EXPECT_EQ(olaylar[0].event, "bildirim-kapat");
    EXPECT_EQ(olaylar[0].payload, d.yuk);
    auto s = o.durum();
    EXPECT_EQ(s.gosterilen, 0u);
    EXPECT_EQ(s.yedege_dusen, 0u);
    // Closing cards touches neither the counters nor the ready flag.
    EXPECT_FALSE(s.hazir);
    EXPECT_TRUE(o.mock().toasts().empty());
    EXPECT_TRUE(o.gunluk().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Etiket, Kapat,
    ::testing::Values(KapatDurumu{"a", json{{"etiket", "a"}}, {"b", "", "c"}, R"("a")"},
                      KapatDurumu{"buyuk_A", json{{"etiket", "A"}}, {"a", "b", "a", "", "c"}, R"("A")"},
                      KapatDurumu{"bos", json{{"etiket", ""}}, {"a", "b", "a", "c"}, R"("")"},
                      KapatDurumu{"eslesmeyen", json{{"etiket", "a "}}, {"a", "b", "a", "", "c"}, R"("a ")"},
                      KapatDurumu{"yok", json::object(), {}, "null"},
                      KapatDurumu{"null", json{{"etiket", nullptr}}, {}, "null"}),
    [](const auto& i) { return std::string(i.param.ad); });

TEST_F(Komutlar, KapatPencereYokken) {
    // A listener without a target in any window would receive the event: none is sent.
    o.pencere(PENCERE_ANA);
    o.dinle(PENCERE_ANA, OLAY_BILDIRIM_KAPAT);
    bekleyenler({"a", "b"});
    null_yanit(o.komut("bildirimleri_kapat"));
    // Without the notification window the queue is still emptied.
    EXPECT_TRUE(o.durum().bekleyen.empty());
    EXPECT_TRUE(o.olaylar(PENCERE_ANA).empty());
}

TEST_F(Komutlar, KapatOlayGonderilemezse) {
    o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM_KAPAT);
    o.pencerede(PENCERE_BILDIRIM, [](auto& w) { w.fail_eval = true; });
    bekleyenler({"a", "b"});
    null_yanit(o.komut("bildirimleri_kapat", json{{"etiket", "b"}}));
    EXPECT_EQ(o.bekleyen_etiketler(), Satirlar{"a"});
    EXPECT_TRUE(o.gunluk().empty());
}

TEST_F(Komutlar, KapatSayiyiReddeder) {
    o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM_KAPAT);
    bekleyenler({"a", "b"});
    // A label that is not a string is rejected by the dispatcher before the queue or the window
    // are touched.
    auto a = o.komut("bildirimleri_kapat", json{{"etiket", 5}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "invalid args `etiket` for command `bildirimleri_kapat`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(o.bekleyen_etiketler(), (Satirlar{"a", "b"}));
    EXPECT_TRUE(o.olaylar(PENCERE_BILDIRIM).empty());
}

TEST_F(Komutlar, BosPencereGizlenir) {
    o.pencere(PENCERE_BILDIRIM, true);
    bekleyenler({"a"});
    // The page reports itself empty, and the window is hidden.
    null_yanit(o.komut("bildirim_penceresi_bos", json::object(), PENCERE_BILDIRIM));
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{"hide"});
    // The command only hides the window; queued cards stay queued.
    EXPECT_EQ(o.bekleyen_etiketler(), Satirlar{"a"});  // looks at nothing else
}

TEST_F(Komutlar, BosPencereYokken) {
    o.pencere(PENCERE_ANA, true);
    // Without the notification window nothing happens, and the main window gets no call.
    null_yanit(o.komut("bildirim_penceresi_bos"));
    EXPECT_EQ(o.kayit(PENCERE_ANA), Satirlar{});
}

// ---------------------------------------------------------------------------
// Unread badge

host::Image coz(std::span<const uint8_t> png) { return host::decode_png(png).value(); }

struct RozetDurumu {
    uint32_t sayi;
    const char* ipucu;
    // For example, a count of 11 expects entry 10.
    int rozet;  // entry of ROZETLER counted from 1, or 0 for no badge
};
void PrintTo(const RozetDurumu& d, std::ostream* os) { *os << d.sayi; }

class Rozet : public Komutlar, public ::testing::WithParamInterface<RozetDurumu> {
protected:
    // Points into the mock's tray list; it is set once in SetUp and read only on the main thread.
    host::mock::MockTray* tepsi = nullptr;

    void SetUp() override {
        o.pencere(PENCERE_ANA, true);
        host::TrayConfig t;
        t.id = TEPSI_KIMLIGI;
        // The tray starts with the base icon and the plain tooltip, the same state a count of 0
        // should give back.
        t.icon = coz(TEPSI_SIMGESI);
        t.tooltip = "Perlo";
        ASSERT_TRUE(o.app->create_tray(std::move(t)).ok());
        std::lock_guard<std::mutex> g(o.mock().mu);
        // The tray list is read under the mock's mutex, right after the tray was created.
        tepsi = o.mock().trays.back();
    }
    // Reads the tray's and the main window's state on the main thread.
    template <class F>
    void oku(F&& fn) {
        // Runs on the main thread through pencerede, so tray and window are read without racing
        // the commands' own updates there.
        o.pencerede(PENCERE_ANA, [&](host::mock::MockWindow& w) { fn(*tepsi, w); });
    }
};

TEST_P(Rozet, TepsiVeGorevCubugu) {
    const auto& d = GetParam();
    // Twice: nothing is remembered between calls, each sets everything again.
    for (int tur = 1; tur <= 2; ++tur) {
        null_yanit(o.komut("rozet_ayarla", json{{"sayi", d.sayi}}));
        oku([&](host::mock::MockTray& t, host::mock::MockWindow& w) {
            // Each call adds exactly two tray entries, icon first and then tooltip. So round 2
            // looks at entries 2 and 3.
            ASSERT_EQ(t.journal.size(), 2u * tur);
            EXPECT_EQ(t.journal[2 * tur - 2], "icon:64x64");
            EXPECT_EQ(t.journal[2 * tur - 1], std::string("tooltip:") + d.ipucu);
            EXPECT_EQ(t.tooltip, d.ipucu);
            ASSERT_TRUE(t.icon.has_value());
            // A count of 0 must give the base icon and anything else the unread icon. Comparing
            // with the other icon makes sure the two images really differ.
            const auto& beklenen = coz(d.sayi == 0 ? TEPSI_SIMGESI : TEPSI_SIMGESI_OKUNMAMIS);
            const auto& oteki = coz(d.sayi == 0 ? TEPSI_SIMGESI_OKUNMAMIS : TEPSI_SIMGESI);
            EXPECT_EQ(t.icon->rgba, beklenen.rgba);
            EXPECT_NE(t.icon->rgba, oteki.rgba);

            // Each call adds exactly one overlay entry to the main window.
            ASSERT_EQ(w.journal.size(), static_cast<size_t>(tur));
            if (d.rozet == 0) {
                EXPECT_EQ(w.journal.back(), "overlay:none");
                EXPECT_FALSE(w.overlay.has_value());
            } else {
                EXPECT_EQ(w.journal.back(), "overlay:64x64");
                ASSERT_TRUE(w.overlay.has_value());
                EXPECT_EQ(w.overlay->rgba, coz(ROZETLER[d.rozet - 1]).rgba);
                // Compares against a neighbouring badge so a wrong index cannot pass by accident.
                // Entry 10 has no next entry, so it is compared with 9.
                const int komsu = d.rozet == 10 ? 9 : d.rozet + 1;
                EXPECT_NE(w.overlay->rgba, coz(ROZETLER[komsu - 1]).rgba);
            }
        });
    }
    EXPECT_TRUE(o.gunluk().empty());
    EXPECT_TRUE(o.mock().toasts().empty());
}

INSTANTIATE_TEST_SUITE_P(Sayi, Rozet,
                         ::testing::Values(RozetDurumu{0, "Perlo", 0}, RozetDurumu{1, "Perlo · 1 okunmamış", 1},
                                           RozetDurumu{3, "Perlo · 3 okunmamış", 3},
                                           RozetDurumu{9, "Perlo · 9 okunmamış", 9},
                                           RozetDurumu{10, "Perlo · 10 okunmamış", 10},
                                           RozetDurumu{11, "Perlo · 11 okunmamış", 10},
                                           RozetDurumu{4294967295u, "Perlo · 4294967295 okunmamış", 10}),
                         [](const auto& i) { return "n" + std::to_string(i.param.sayi); });

TEST_F(Rozet, ReddedilenArgumanlar) {
    struct {
        json argumanlar;
        const char* ayrinti;
    } durumlar[] = {
        {json{{"sayi", -1}}, "invalid value: integer `-1`, expected u32"},
        {json{{"sayi", 4294967296ull}}, "invalid value: integer `4294967296`, expected u32"},
        {json{{"sayi", 2.5}}, "invalid type: floating point `2.5`, expected u32"},
        {json{{"sayi", "3"}}, "invalid type: string \"3\", expected u32"},
        {json{{"sayi", nullptr}}, "invalid type: null, expected u32"},
        {json::object(), "command rozet_ayarla missing required key sayi"},
    };
    for (auto& d : durumlar) {
        auto a = o.komut("rozet_ayarla", d.argumanlar);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error(), std::string("invalid args `sayi` for command `rozet_ayarla`: ") + d.ayrinti);
    }
    // No rejected call reached either the tray or the main window.
    oku([&](host::mock::MockTray& t, host::mock::MockWindow& w) {
        EXPECT_TRUE(t.journal.empty());
        EXPECT_TRUE(w.journal.empty());
    });
}

TEST_F(Komutlar, RozetTepsiYokken) {
    o.pencere(PENCERE_ANA);
    null_yanit(o.komut("rozet_ayarla", json{{"sayi", 2}}));
    // With no tray the window's overlay is still set; the command does not stop at the first
    // missing piece.
    EXPECT_EQ(o.kayit(PENCERE_ANA), Satirlar{"overlay:64x64"});
}

TEST_F(Komutlar, RozetAnaYokken) {
    host::TrayConfig t;
    t.id = TEPSI_KIMLIGI;
    // The tray has no icon or tooltip set. Only the entries the command adds are checked.
    ASSERT_TRUE(o.app->create_tray(std::move(t)).ok());
    null_yanit(o.komut("rozet_ayarla", json{{"sayi", 2}}));
    Satirlar kayit;
    // The tray's journal is read on the main thread, under the mock's mutex.
    o.app->run_on_main([&] {
        std::lock_guard<std::mutex> g(o.mock().mu);
        kayit = o.mock().trays.back()->journal;
    });
    // With no main window the tray is still updated for the count of 2.
    EXPECT_EQ(kayit, (Satirlar{"icon:64x64", "tooltip:Perlo · 2 okunmamış"}));
}

// ---------------------------------------------------------------------------
// Attention

struct DikkatDurumu {
    const char* ad;
    bool odakli, soru_basarisiz, gizli;
    bool dikkat;
};
void PrintTo(const DikkatDurumu& d, std::ostream* os) { *os << d.ad; }

class Dikkat : public Komutlar, public ::testing::WithParamInterface<DikkatDurumu> {};

TEST_P(Dikkat, YalnizcaOdakDisindayken) {
    const auto& d = GetParam();
    // The tepside case has a hidden main window that is also not focused.
    o.pencere(PENCERE_ANA, !d.gizli);
    o.pencerede(PENCERE_ANA, [&](host::mock::MockWindow& w) {
        w.user_focus(d.odakli);
        w.fail_focused = d.soru_basarisiz;
        // Clears what setting up focus wrote, so only the commands' entries are compared.
        w.journal.clear();
    });
    // Two calls, so that a request is shown to be made on every call.
    for (int i = 0; i < 2; ++i) null_yanit(o.komut("dikkat_cek"));
    // Attention is requested unless the window is known to be focused. A failed focus question
    // counts as not focused, and a hidden window still gets it.
    EXPECT_EQ(o.kayit(PENCERE_ANA), (d.dikkat ? Satirlar{"attention", "attention"} : Satirlar{}));
}

INSTANTIATE_TEST_SUITE_P(Ana, Dikkat,
                         ::testing::Values(DikkatDurumu{"odakli", true, false, false, false},
                                           DikkatDurumu{"arka_planda", false, false, false, true},
                                           DikkatDurumu{"tepside", false, false, true, true},
                                           DikkatDurumu{"soru_basarisiz", true, true, false, true}),
                         [](const auto& i) { return std::string(i.param.ad); });

TEST_F(Komutlar, DikkatAnaYokken) {
    o.pencere(PENCERE_BILDIRIM);
    null_yanit(o.komut("dikkat_cek"));
    // Without the main window no other window is asked for attention.
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{});
}

// ---------------------------------------------------------------------------
// Opening a chat

struct SohbetDurumu {
    const char* ad;
    json argumanlar;
    std::optional<std::string> yuk;  // payload of "sohbet-ac", if sent
};
void PrintTo(const SohbetDurumu& d, std::ostream* os) { *os << d.ad; }

class Sohbet : public Komutlar, public ::testing::WithParamInterface<SohbetDurumu> {};

TEST_P(Sohbet, AnaOneGelir) {
    const auto& d = GetParam();
    o.pencere(PENCERE_ANA);
    // Starting minimized makes the unminimize step show up in the journal.
    o.pencerede(PENCERE_ANA, [](host::mock::MockWindow& w) { w.minimize(); });
    o.dinle(PENCERE_ANA, OLAY_SOHBET_AC);
    null_yanit(o.komut("sohbet_ac", d.argumanlar, PENCERE_BILDIRIM));
    // The main window is always shown, unminimized and focused, in that order, whatever the chat
    // id.
    EXPECT_EQ(o.kayit(PENCERE_ANA), (Satirlar{"show", "unminimize", "set_focus"}));
    o.pencerede(PENCERE_ANA, [](host::mock::MockWindow& w) {
        EXPECT_TRUE(w.visible);
        EXPECT_FALSE(w.minimized);
        EXPECT_TRUE(w.focused);
    });
    auto olaylar = o.olaylar(PENCERE_ANA);
    if (!d.yuk) {
        EXPECT_TRUE(olaylar.empty());
        return;
    }
    ASSERT_EQ(olaylar.size(), 1u);
    EXPECT_EQ(olaylar[0].event, "sohbet-ac");
    EXPECT_EQ(olaylar[0].payload, *d.yuk);
}

INSTANTIATE_TEST_SUITE_P(
    Kimlik, Sohbet,
    ::testing::Values(SohbetDurumu{"yok", json::object(), std::nullopt},
                      SohbetDurumu{"null", json{{"sohbetKimligi", nullptr}}, std::nullopt},
                      SohbetDurumu{"alt_cizgili_anahtar", json{{"sohbet_kimligi", "5"}}, std::nullopt},
                      SohbetDurumu{"bos", json{{"sohbetKimligi", ""}}, R"("")"},
                      SohbetDurumu{"kimlik", json{{"sohbetKimligi", "c-\"42\"\n"}}, R"("c-\"42\"\n")"}),
    [](const auto& i) { return std::string(i.param.ad); });

TEST_F(Komutlar, SohbetSayiyiReddeder) {
    o.pencere(PENCERE_ANA);
    o.dinle(PENCERE_ANA, OLAY_SOHBET_AC);
    // A numeric chat id is rejected before the main window is touched.
    auto a = o.komut("sohbet_ac", json{{"sohbetKimligi", 17}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error(), "invalid args `sohbetKimligi` for command `sohbet_ac`: invalid type: integer `17`, expected a string");
    EXPECT_EQ(o.kayit(PENCERE_ANA), Satirlar{});
    EXPECT_TRUE(o.olaylar(PENCERE_ANA).empty());
}

TEST_F(Komutlar, SohbetAnaYokkenOlayKimseyeUlasmaz) {
    o.pencere(PENCERE_BILDIRIM);
    // No main window exists, so nothing is brought forward. The untargeted listener in the
    // notification window still receives the event with the id as a JSON string.
    o.dinle(PENCERE_BILDIRIM, OLAY_SOHBET_AC);  // without a target: picked for any label
    null_yanit(o.komut("sohbet_ac", json{{"sohbetKimligi", "7"}}, PENCERE_BILDIRIM));
    auto olaylar = o.olaylar(PENCERE_BILDIRIM);
    ASSERT_EQ(olaylar.size(), 1u);
    EXPECT_EQ(olaylar[0].payload, R"("7")");
}

}  // namespace
}  // namespace perlo::test
