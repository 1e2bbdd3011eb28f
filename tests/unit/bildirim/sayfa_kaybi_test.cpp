// The notification page's life seen from the native side: a page whose web
// process ended takes no card until it has made its handshake again, and an
// empty report or a watchdog hides the window only while no card came since.
#include <gtest/gtest.h>

#include "tests/unit/bildirim/ortam.hpp"

namespace perlo::test {
namespace {

using host::json;
using Satirlar = std::vector<std::string>;

const std::string GONDERILEMEDI = "HATA bildirim kartı gönderilemedi: bildirim sayfası yeniden hazır olmadı";

class SayfaKaybi : public ::testing::Test {
protected:
    Ortam o;

    // The page in "bildirim" listens for cards and has declared itself ready.
    void hazir_sayfa(bool gorunur = true) {
        o.pencere(PENCERE_BILDIRIM, gorunur);
        o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
        ASSERT_EQ(bildirim_hazir(*o.app), "[]");
    }
    void penceresi(void (host::mock::MockWindow::*islem)()) {
        o.pencerede(PENCERE_BILDIRIM, [&](host::mock::MockWindow& w) { (w.*islem)(); });
    }
    void bos_raporu(std::optional<uint32_t> alinan) {
        json a = json::object();
        if (alinan) a["alinan"] = *alinan;
        auto c = o.komut("bildirim_penceresi_bos", a, PENCERE_BILDIRIM);
        ASSERT_TRUE(c.ok) << c.text;
        o.dongu->flush();
    }
    size_t gizlemeler() {
        size_t n = 0;
        for (auto& k : o.kayit(PENCERE_BILDIRIM)) n += k == "hide";
        return n;
    }
};

// ---------------------------------------------------------------------------
// A page whose web process ended

// After the end of the page's web process, and after the new document is
// committed but before its handshake, a card is a failed sending: counted,
// logged, a toast; the window is neither shown nor asked about.
TEST_F(SayfaKaybi, OlenSayfayaKartGonderilemez) {
    hazir_sayfa(false);
    struct {
        const char* ad;
        void (host::mock::MockWindow::*islem)();
    } asamalar[] = {{"web sureci bitti", &host::mock::MockWindow::page_crash},
                    {"sayfa yeniden yuklendi", &host::mock::MockWindow::page_load}};
    uint32_t sayi = 0;
    for (auto& a : asamalar) {
        SCOPED_TRACE(a.ad);
        penceresi(a.islem);
        o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);  // a listener of the new document
        ++sayi;
        bildirim_goster(*o.app, kart("k" + std::to_string(sayi)));
        EXPECT_EQ(o.durum().gosterilen, sayi);
        EXPECT_EQ(o.gunluk().size(), sayi);
        EXPECT_EQ(o.gunluk().back(), GONDERILEMEDI);
        EXPECT_EQ(o.toast_basliklari().back(), "k" + std::to_string(sayi));
        EXPECT_TRUE(o.olaylar(PENCERE_BILDIRIM).empty());
        EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{});
    }
    // A card with its own toast gets no second one.
    bildirim_goster(*o.app, kart("w", "e", true));
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"k1", "k2", "w"}));

    // The handshake of the new page: cards go to it again.
    EXPECT_EQ(bildirim_hazir(*o.app), "[]");
    bildirim_goster(*o.app, kart("sonra"));
    auto olaylar = o.olaylar(PENCERE_BILDIRIM);
    ASSERT_EQ(olaylar.size(), 1u);
    EXPECT_EQ(olaylar[0].payload, bildirim_girdisi_yaz(kart("sonra")));
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{"show"});
    EXPECT_EQ(o.toast_basliklari().size(), 3u);
    EXPECT_EQ(o.gunluk().size(), 3u);
    EXPECT_EQ(o.durum().gosterilen, 4u);
}

// The host refuses an event addressed to a window whose page's web process
// ended, until a new document is committed; an event to another window is
// not affected.
TEST_F(SayfaKaybi, SayfasizPencereyeOlayHatadir) {
    o.pencere(PENCERE_ANA);
    o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_ANA, OLAY_SOHBET_AC);
    penceresi(&host::mock::MockWindow::page_crash);
    auto r = o.app->emit_to(PENCERE_BILDIRIM, OLAY_BILDIRIM, "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the page of window `bildirim` is not running");
    EXPECT_TRUE(o.app->emit_to(PENCERE_ANA, OLAY_SOHBET_AC, "\"1\"").ok());
    EXPECT_EQ(o.olaylar(PENCERE_ANA).size(), 1u);

    penceresi(&host::mock::MockWindow::page_load);
    EXPECT_TRUE(o.app->emit_to(PENCERE_BILDIRIM, OLAY_BILDIRIM, "{}").ok());
}

// An event for one document of a window reaches that document only: once a new
// one is committed (even with listeners of its own) the sending fails.
TEST_F(SayfaKaybi, BirBelgeyeGidenOlayYenisineUlasmaz) {
    auto pencere = o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
    const uint64_t ilk = pencere.page_generation();
    ASSERT_TRUE(o.app->emit_to_page(PENCERE_BILDIRIM, ilk, OLAY_BILDIRIM, "1").ok());
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 1u);

    for (auto islem : {&host::mock::MockWindow::page_crash, &host::mock::MockWindow::page_load}) {
        penceresi(islem);
        o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
        auto r = o.app->emit_to_page(PENCERE_BILDIRIM, ilk, OLAY_BILDIRIM, "2");
        ASSERT_FALSE(r.ok());
    }
    auto r = o.app->emit_to_page(PENCERE_BILDIRIM, ilk, OLAY_BILDIRIM, "2");
    EXPECT_EQ(r.error(), "the page of window `bildirim` was loaded again");
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 1u);
    EXPECT_TRUE(o.app->emit_to_page(PENCERE_BILDIRIM, pencere.page_generation(), OLAY_BILDIRIM, "3").ok());
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 2u);
}

// ---------------------------------------------------------------------------
// The empty report against the cards sent since

struct RaporDurumu {
    const char* ad;
    int gonderilen;                  // cards sent before the report is handled
    std::optional<uint32_t> alinan;  // the count the report carries
    bool gizlenmeli;
};
void PrintTo(const RaporDurumu& d, std::ostream* os) { *os << d.ad; }

class BosRaporu : public SayfaKaybi, public ::testing::WithParamInterface<RaporDurumu> {};

TEST_P(BosRaporu, YalnizcaHepsiniAlmisSayfaGizlenir) {
    const auto& d = GetParam();
    hazir_sayfa();
    for (int i = 0; i < d.gonderilen; ++i) bildirim_goster(*o.app, kart("k" + std::to_string(i), std::to_string(i)));
    bos_raporu(d.alinan);
    EXPECT_EQ(gizlemeler(), d.gizlenmeli ? 1u : 0u);
    EXPECT_TRUE(o.mock().toasts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kart, BosRaporu,
    ::testing::Values(RaporDurumu{"hic_kart_yok", 0, 0u, true},
                      RaporDurumu{"raporu_sonra_gelen_kart", 1, 0u, false},
                      RaporDurumu{"iki_karttan_biri_sayilmis", 2, 1u, false},
                      RaporDurumu{"hepsi_sayilmis", 2, 2u, true},
                      RaporDurumu{"sayisiz_rapor", 1, std::nullopt, true}),
    [](const auto& i) { return std::string(i.param.ad); });

// The page took the card, closed it and reported itself empty before the show
// of that sending ran: the window stays hidden instead of coming up empty. A
// later card shows it as before.
TEST_F(SayfaKaybi, BosRaporundanSonrakiGosterimPencereyiBosAcmaz) {
    hazir_sayfa(false);
    o.pencerede(PENCERE_BILDIRIM, [&](host::mock::MockWindow& w) {
        w.after_event = [zayif = std::weak_ptr<host::App>(o.app)] {
            if (auto app = zayif.lock()) bildirim_penceresi_bos(*app, 1u);
        };
    });
    bildirim_goster(*o.app, kart("a"));
    o.dongu->flush();
    o.pencerede(PENCERE_BILDIRIM, [](host::mock::MockWindow& w) {
        EXPECT_FALSE(w.visible);
        w.after_event = nullptr;
    });
    bildirim_goster(*o.app, kart("b"));
    o.dongu->flush();
    o.pencerede(PENCERE_BILDIRIM, [](host::mock::MockWindow& w) { EXPECT_TRUE(w.visible); });
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 2u);
    EXPECT_TRUE(o.mock().toasts().empty());
}

// The page counts from its own start: the handshake of a page loaded again
// starts the native count over too.
TEST_F(SayfaKaybi, ElSikismaSayimiSifirlar) {
    hazir_sayfa();
    bildirim_goster(*o.app, kart("a"));
    bildirim_goster(*o.app, kart("b"));
    penceresi(&host::mock::MockWindow::page_crash);
    penceresi(&host::mock::MockWindow::page_load);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
    ASSERT_EQ(bildirim_hazir(*o.app), "[]");
    bos_raporu(0u);
    EXPECT_EQ(gizlemeler(), 1u);
}

// A card whose sending failed never reached the page: it is not waited for.
TEST_F(SayfaKaybi, GonderilemeyenKartBeklenmez) {
    hazir_sayfa();
    o.pencerede(PENCERE_BILDIRIM, [](auto& w) { w.fail_eval = true; });
    bildirim_goster(*o.app, kart("gitmedi", "x"));
    o.pencerede(PENCERE_BILDIRIM, [](auto& w) { w.fail_eval = false; });
    bildirim_goster(*o.app, kart("gitti", "y"));
    bos_raporu(1u);
    EXPECT_EQ(gizlemeler(), 1u);
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"gitmedi"});
}

// ---------------------------------------------------------------------------
// The watchdog's hide against a card that came meanwhile

struct BekciDurumu {
    const char* ad;
    bool el_sikisma;  // the page makes its handshake before the new card
};
void PrintTo(const BekciDurumu& d, std::ostream* os) { *os << d.ad; }

class BekciGizlemesi : public SayfaKaybi, public ::testing::WithParamInterface<BekciDurumu> {};

// While the watchdog turns the queue into toasts, a new card comes: queued
// (the page still not ready) or sent (the page made its handshake). Its window
// is not hidden by the watchdog.
TEST_P(BekciGizlemesi, AradaGelenKartinPenceresiKalir) {
    const auto& d = GetParam();
    o.pencere(PENCERE_BILDIRIM);
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
    bildirim_goster(*o.app, kart("eski", "e"));
    {
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().on_toast = [zayif = std::weak_ptr<host::App>(o.app), el_sikisma = d.el_sikisma,
                             bir_kez = std::make_shared<std::atomic<bool>>(false)](const host::mock::Toast& t) {
            auto app = zayif.lock();
            if (!app || t.title != "eski" || bir_kez->exchange(true)) return;
            if (el_sikisma) (void)bildirim_hazir(*app);
            bildirim_goster(*app, kart("yeni", "y"));
        };
    }
    o.kapi->birak(1);
    // The queued card's own watchdog is at the gate once the first one has toasted.
    if (!d.el_sikisma) {
        ASSERT_TRUE(o.kapi->gelenleri_bekle(2));
    }
    ASSERT_TRUE(bekcileri_bekle(d.el_sikisma ? 0 : 1));
    o.dongu->flush();
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"eski"});
    auto kayit = o.kayit(PENCERE_BILDIRIM);
    ASSERT_FALSE(kayit.empty());
    EXPECT_EQ(kayit.back(), "show") << ::testing::PrintToString(kayit);
    o.pencerede(PENCERE_BILDIRIM, [](host::mock::MockWindow& w) { EXPECT_TRUE(w.visible); });
    if (d.el_sikisma) {
        EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 1u);
    } else {
        // The new card's own watchdog takes it later and hides the window.
        o.kapi->ac();
        ASSERT_TRUE(bekcileri_bekle(0));
        EXPECT_EQ(o.toast_basliklari(), (Satirlar{"eski", "yeni"}));
        EXPECT_EQ(o.kayit(PENCERE_BILDIRIM).back(), "hide");
    }
}

INSTANTIATE_TEST_SUITE_P(Kart, BekciGizlemesi,
                         ::testing::Values(BekciDurumu{"kuyruga_giren", false}, BekciDurumu{"gonderilen", true}),
                         [](const auto& i) { return std::string(i.param.ad); });

}  // namespace
}  // namespace perlo::test
