// A card that the host takes back because its delivery did not end within the
// bound never reaches the page: the count of the page's empty report and the
// host's agree, so the window goes when the page's last card is closed, and
// the operator does not get the card twice (a toast and a card).
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "host/core/page_care.hpp"
#include "tests/unit/bildirim/ortam.hpp"

namespace perlo::test {
namespace {

using namespace std::chrono_literals;
using host::json;
using Satirlar = std::vector<std::string>;

const std::string GEC_KALDI = "HATA bildirim kartı gönderilemedi: the page did not take the event in time";

// Holds the main thread from the moment it is made until `birak` (at the
// latest when it goes out of scope).
class AnaIplikKapisi {
public:
    explicit AnaIplikKapisi(host::App& app) {
        auto tutuldu = std::make_shared<std::promise<void>>();
        auto girdi = tutuldu->get_future();
        app.post([tutuldu, acik = acik_.get_future().share()] {
            tutuldu->set_value();
            acik.wait();
        });
        girdi.wait();
    }
    ~AnaIplikKapisi() { birak(); }
    void birak() {
        if (!birakildi_.exchange(true)) acik_.set_value();
    }

private:
    std::promise<void> acik_;
    std::atomic<bool> birakildi_{false};
};

// Polls `kosul` for up to 5 s; `her_turda` runs before each look.
template <class K, class H>
bool dek(K kosul, H her_turda) {
    const auto son = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        her_turda();
        if (kosul()) return true;
        if (std::chrono::steady_clock::now() > son) return false;
        std::this_thread::sleep_for(1ms);
    }
}

class GeriAlma : public ::testing::Test {
protected:
    // Before the application: a sending still under way when a test fails ends
    // with the event loop, before it is waited for here.
    std::vector<std::future<void>> gonderimler;
    Ortam o{true};

    void SetUp() override {
        o.pencere(PENCERE_BILDIRIM);
        o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
        ASSERT_EQ(bildirim_hazir(*o.app), "[]");
    }

    // Sends the card on a thread of its own, as a command task does.
    std::future<void>& gonder(const BildirimGirdisi& g) {
        gonderimler.push_back(std::async(std::launch::async, [a = o.app, g] { bildirim_goster(*a, g); }));
        return gonderimler.back();
    }
    static bool bitti(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }

    // The page reports itself empty with the number of cards it got.
    void bos_raporu() {
        auto c = o.komut("bildirim_penceresi_bos", json{{"alinan", o.olaylar(PENCERE_BILDIRIM).size()}},
                         PENCERE_BILDIRIM);
        ASSERT_TRUE(c.ok) << c.text;
        o.dongu->flush();
    }
    std::string son_islem() {
        auto kayit = o.kayit(PENCERE_BILDIRIM);
        return kayit.empty() ? std::string() : kayit.back();
    }
};

// ---------------------------------------------------------------------------
// The main thread had not begun the delivery when the bound passed

struct Sira {
    const char* ad;
    // One card each: 'g' sent while the main thread is free, 'b' while it is
    // held until the bound has passed.
    const char* kartlar;
};
void PrintTo(const Sira& s, std::ostream* os) { *os << s.ad; }

class GecikenTeslim : public GeriAlma, public ::testing::WithParamInterface<Sira> {};

TEST_P(GecikenTeslim, GeriAlinanKartSayfayaUlasmaz) {
    std::vector<std::string> giden, geri_alinan;
    const std::string kartlar = GetParam().kartlar;
    for (size_t i = 0; i < kartlar.size(); ++i) {
        const auto g = kart("k" + std::to_string(i), std::to_string(i));
        if (kartlar[i] == 'g') {
            bildirim_goster(*o.app, g);
            giden.push_back(bildirim_girdisi_yaz(g));
            continue;
        }
        AnaIplikKapisi kapi(*o.app);
        auto& gonderim = gonder(g);
        ASSERT_TRUE(dek([&] { return bitti(gonderim); }, [&] { o.saati_ilerlet(11s); }))
            << "the sending did not end while the main thread was held";
        kapi.birak();
        o.dongu->flush();
        geri_alinan.push_back(g.baslik);
    }

    Satirlar olaylar;
    for (auto& e : o.olaylar(PENCERE_BILDIRIM)) olaylar.push_back(e.payload);
    EXPECT_EQ(olaylar, giden);
    EXPECT_EQ(o.toast_basliklari(), geri_alinan);
    EXPECT_EQ(o.gunluk(), Satirlar(geri_alinan.size(), GEC_KALDI));
    EXPECT_EQ(o.durum().gosterilen, kartlar.size());
    EXPECT_EQ(o.durum().sayfaya_giden, giden.size());
    // Once its last card is closed the page reports the cards it got: the window goes.
    bos_raporu();
    EXPECT_EQ(son_islem(), "hide") << ::testing::PrintToString(o.kayit(PENCERE_BILDIRIM));
}

INSTANTIATE_TEST_SUITE_P(Kart, GecikenTeslim,
                         ::testing::Values(Sira{"tek_kart", "b"}, Sira{"gidenlerin_arasinda", "gbg"},
                                           Sira{"ard_arda", "bb"}, Sira{"gidenlerden_sonra", "ggb"}),
                         [](const auto& i) { return std::string(i.param.ad); });

// ---------------------------------------------------------------------------
// The page had the card and had not answered when the bound passed

struct Askida {
    const char* ad;
    bool cevaplar;  // the page answers after the bound, before it is ended
};
void PrintTo(const Askida& a, std::ostream* os) { *os << a.ad; }

class AskidakiSayfa : public GeriAlma, public ::testing::WithParamInterface<Askida> {};

// A hanging page is ended, and the card is taken back only once that page is
// gone; a page that answers first has taken the card: it is neither a toast
// nor a failed sending, and the page is not ended.
TEST_P(AskidakiSayfa, KartSayfaninCevabinaBaglidir) {
    const bool cevaplar = GetParam().cevaplar;
    o.pencerede(PENCERE_BILDIRIM, [](host::mock::MockWindow& w) { w.hold_events = true; });
    auto& gonderim = gonder(kart("k", "k"));
    ASSERT_TRUE(dek([&] { return o.olaylar(PENCERE_BILDIRIM).size() == 1; }, [] {}))
        << "the page was not given the card";
    {
        AnaIplikKapisi kapi(*o.app);
        if (cevaplar)
            o.app->post([&] {
                if (auto* w = o.mock().window(PENCERE_BILDIRIM)) w->answer_held();
            });
        const size_t once = o.mock().queued();
        // The bound passes with the page holding the card: a page on a slow
        // machine is given an unresponsive page's grace before it is ended.
        o.saati_ilerlet(11s);
        std::this_thread::sleep_for(300ms);  // the sender looks every 50 ms
        EXPECT_EQ(o.mock().queued(), once) << "a page that had the card was ended at the bound";
        EXPECT_FALSE(bitti(gonderim)) << "the sending ended while the page that had the card lived";
        o.saati_ilerlet(host::page_timings.unresponsive_grace - 2s);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(o.mock().queued(), once) << "a page that had the card was ended before its grace";
        // The grace passes too: the sender asks for the hanging page to be ended.
        ASSERT_TRUE(dek([&] { return o.mock().queued() > once; }, [&] { o.saati_ilerlet(11s); }))
            << "the sender asked for nothing when the bound had passed";
    }
    ASSERT_TRUE(dek([&] { return bitti(gonderim); }, [] {})) << "the sending did not end";
    o.dongu->flush();

    const auto kayit = o.kayit(PENCERE_BILDIRIM);
    const bool sonlandirildi = std::find(kayit.begin(), kayit.end(), "end_page") != kayit.end();
    EXPECT_EQ(sonlandirildi, !cevaplar) << ::testing::PrintToString(kayit);
    EXPECT_EQ(o.toast_basliklari(), cevaplar ? Satirlar{} : Satirlar{"k"});
    EXPECT_EQ(o.gunluk(), cevaplar ? Satirlar{} : Satirlar{GEC_KALDI});
    EXPECT_EQ(o.durum().sayfaya_giden, cevaplar ? 1u : 0u);
    if (cevaplar) {
        bos_raporu();
        EXPECT_EQ(son_islem(), "hide") << ::testing::PrintToString(o.kayit(PENCERE_BILDIRIM));
    }
}

INSTANTIATE_TEST_SUITE_P(Kart, AskidakiSayfa,
                         ::testing::Values(Askida{"sonradan_cevaplar", true}, Askida{"cevaplamaz", false}),
                         [](const auto& i) { return std::string(i.param.ad); });

}  // namespace
}  // namespace perlo::test
