// Showing cards: toasts at once, the queue with its watchdogs, the ready page,
// the handshake and the wrapping counters.
#include <gtest/gtest.h>

#include "tests/unit/bildirim/ortam.hpp"

namespace perlo::test {
namespace {

using host::json;
using Satirlar = std::vector<std::string>;

const std::string DUSTU_3 = "HATA bildirim penceresi 3 sn içinde hazır olmadı; 3 bildirim Windows'a düştü";

// Fixture with a fresh Ortam per test. The helpers write the notification state directly, under
// the state's own mutex, so a test can start from a given state without going through the
// commands.
class Gosterim : public ::testing::Test {
protected:
    Ortam o;

    // The page in "bildirim" listens for cards and has declared itself ready.
    void hazir_sayfa(bool gorunur) {
        // The window has to exist before a listener can be added to it and before the handshake
        // can mark the page ready.
        o.pencere(PENCERE_BILDIRIM, gorunur);
        o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
        // The handshake must answer with an empty array here. Otherwise queued leftovers would be
        // mixed into what the test checks later. Being an ASSERT in a void helper, a failure only
        // leaves the helper.
        ASSERT_EQ(bildirim_hazir(*o.app), "[]");
    }
    // Lets a test start the counters near the uint32_t limit. Watchdog threads may also touch this
    // state, so the write is done under the lock.
    void sayaclar(uint32_t gosterilen, uint32_t yedege_dusen) {
        auto& d = bildirim_durumu_al(*o.app);
        std::lock_guard<std::mutex> g(d.mutex);
        d.value.gosterilen = gosterilen;
        d.value.yedege_dusen = yedege_dusen;
    }
};

// No window "bildirim": one toast per card whatever its flag; nothing counted.
TEST_F(Gosterim, PencereYokkenTekToast) {
    for (bool windows_bildirimi : {false, true}) {
        bildirim_goster(*o.app, kart(windows_bildirimi ? "w" : "n", "e", windows_bildirimi));
    }
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"n", "w"}));
    auto toasts = o.mock().toasts();
    // Only the first toast's body is checked: the text kart gives a card titled "n".
    EXPECT_EQ(toasts[0].body, "n metni");
    auto d = o.durum();
    // Toasts sent because there is no window are counted neither as shown nor as fallen back.
    EXPECT_EQ(d.gosterilen, 0u);
    EXPECT_EQ(d.yedege_dusen, 0u);
    EXPECT_TRUE(d.bekleyen.empty());
    // With no window to wait for, no watchdog is started.
    EXPECT_EQ(calisan_bekci_sayisi(), 0u);
    EXPECT_TRUE(o.gunluk().empty());
}

TEST_F(Gosterim, ToastHemenBasarisizOlursaGunlugeYazilir) {
    {
        // The mock's fields are guarded by its own mutex, so the failure switch is set under it.
        std::lock_guard<std::mutex> g(o.mock().mu);
        o.mock().fail_notify = true;
    }
    bildirim_goster(*o.app, kart("n"));
    EXPECT_EQ(o.gunluk(), (Satirlar{"HATA Windows bildirimi gönderilemedi: notification service unavailable"}));
    auto& g = gunluk_durumu_al(*o.app);
    std::lock_guard<std::mutex> k(g.mutex);
    EXPECT_EQ(g.value.son_hata, "Windows bildirimi gönderilemedi: notification service unavailable");
}

// One row per state of a ready page. gosterilmeli says whether a "show" call on the window is
// expected after the card is delivered.
struct HazirDurumu {
    const char* ad;
    bool gorunur, gorunurluk_sorusu_basarisiz;
    bool gosterilmeli;
};
// Prints only the row's name, so gtest names the case on failure instead of dumping its bytes.
void PrintTo(const HazirDurumu& d, std::ostream* os) { *os << d.ad; }

class HazirSayfa : public Gosterim, public ::testing::WithParamInterface<HazirDurumu> {};

TEST_P(HazirSayfa, KartOlayOlarakGider) {
    const auto& d = GetParam();
    hazir_sayfa(d.gorunur);
    // A failing visibility question is expected to be treated like a hidden window: the row
    // soru_basarisiz expects "show".
    if (d.gorunurluk_sorusu_basarisiz) o.pencerede(PENCERE_BILDIRIM, [](auto& w) { w.fail_visible = true; });
    BildirimGirdisi g = kart("a", "t");
    // A chat id is set so that the payload check also covers the optional field.
    g.sohbet_kimligi = "9";
    bildirim_goster(*o.app, g);

    auto olaylar = o.olaylar(PENCERE_BILDIRIM);
    ASSERT_EQ(olaylar.size(), 1u);
    EXPECT_EQ(olaylar[0].event, "bildirim");
    // The payload is exactly the writer's output, the same text that card would have in a
    // handshake reply.
    EXPECT_EQ(olaylar[0].payload, bildirim_girdisi_yaz(g));
    // Only a visible window is left alone; a hidden window, or one whose visibility could not be
    // asked, gets exactly one "show".
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), d.gosterilmeli ? Satirlar{"show"} : Satirlar{});
    // A card handed to the page is counted as shown, gets no toast and starts no watchdog.
    EXPECT_EQ(o.durum().gosterilen, 1u);
    EXPECT_TRUE(o.mock().toasts().empty());
    EXPECT_EQ(calisan_bekci_sayisi(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kart, HazirSayfa,
                         ::testing::Values(HazirDurumu{"gorunur", true, false, false},
                                           HazirDurumu{"gizli", false, false, true},
                                           HazirDurumu{"soru_basarisiz", true, true, true}),
                         [](const auto& i) { return std::string(i.param.ad); });

// Once the page has the card, the call is answered while the main thread is
// still busy (drawing the window): neither the visibility question nor the
// show is waited for, and the show comes when the loop gets to it.
TEST_P(HazirSayfa, CevapAnaDonguyuBeklemez) {
    const auto& d = GetParam();
    hazir_sayfa(d.gorunur);
    // The shared_future is copied into after_event, so the mock's main thread blocks right after
    // delivering the event until serbest is set. This stands in for a main loop busy drawing.
    std::promise<void> serbest;
    std::shared_future<void> cizim = serbest.get_future().share();
    o.pencerede(PENCERE_BILDIRIM, [&](auto& w) {
        if (d.gorunurluk_sorusu_basarisiz) w.fail_visible = true;
        w.after_event = [cizim] { cizim.wait(); };
    });
    // The call runs on its own thread. The 10 s bound turns a call that waits for the main thread
    // into a failed expectation instead of a hung test.
    auto cagri = std::async(std::launch::async, [&] { bildirim_goster(*o.app, kart("a", "t")); });
    const bool cevaplandi = cagri.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The main thread must be released before waiting on the call. If the call did block on the
    // main thread, waiting first would deadlock.
    serbest.set_value();
    cagri.wait();
    EXPECT_TRUE(cevaplandi) << "bildirim_goster waited for the busy main thread";
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 1u);
    // "show" is only recorded after the release, so it was queued to the loop rather than waited
    // for.
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), d.gosterilmeli ? Satirlar{"show"} : Satirlar{});
}

TEST_F(Gosterim, HazirSayfayaGonderimBasarisiz) {
    hazir_sayfa(false);
    // fail_eval makes every delivery to the page fail.
    o.pencerede(PENCERE_BILDIRIM, [](auto& w) { w.fail_eval = true; });
    bildirim_goster(*o.app, kart("w", "e", true));  // had its toast at the start
    bildirim_goster(*o.app, kart("n", "e", false));  // gets one now
    // Only the card without the flag gets a toast after the failed delivery. The flagged one
    // already had its toast at the start and is not toasted twice.
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"w", "n"}));
    EXPECT_EQ(o.gunluk(), (Satirlar{"HATA bildirim kartı gönderilemedi: the page cannot be reached",
                                    "HATA bildirim kartı gönderilemedi: the page cannot be reached"}));
    // Both cards are still counted as shown, even though neither delivery succeeded.
    EXPECT_EQ(o.durum().gosterilen, 2u);
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{});  // neither shown nor asked about
    // A failed delivery to a ready page does not put the card back in the queue.
    EXPECT_TRUE(o.durum().bekleyen.empty());
}

// A page that is reloading has no listener: the card reaches no one and is counted.
TEST_F(Gosterim, DinleyicisizHazirSayfaSayilir) {
    o.pencere(PENCERE_BILDIRIM, true);
    (void)bildirim_hazir(*o.app);
    bildirim_goster(*o.app, kart("a"));
    // With no listener the card reaches no one, yet it is still counted as shown and gets no
    // toast.
    EXPECT_EQ(o.durum().gosterilen, 1u);
    EXPECT_TRUE(o.olaylar(PENCERE_BILDIRIM).empty());
    EXPECT_TRUE(o.mock().toasts().empty());
}

TEST_F(Gosterim, SayaclarSarar) {
    hazir_sayfa(true);
    sayaclar(4294967295u, 4294967294u);
    bildirim_goster(*o.app, kart("a"));
    EXPECT_EQ(o.durum().gosterilen, 0u);

    // The watchdog's addition wraps too (the flag is set back here only to
    // reach the queueing path again).
    {
        auto& d = bildirim_durumu_al(*o.app);
        std::lock_guard<std::mutex> g(d.mutex);
        // Without this, later cards would go straight to the ready page and no watchdog would run.
        d.value.hazir = false;
    }
    // Three queued cards start three watchdogs. The first one to wake takes all three, so
    // yedege_dusen goes 4294967294 + 3, which wraps to 1.
    for (const char* b : {"x", "y", "z"}) bildirim_goster(*o.app, kart(b));
    o.kapi->birak(3);
    ASSERT_TRUE(bekcileri_bekle(0));
    EXPECT_EQ(o.durum().yedege_dusen, 1u);
}

TEST_F(Gosterim, KuyrukEnYeniOnuTutar) {
    o.pencere(PENCERE_BILDIRIM);
    // The window exists but the page never did the handshake, so every card is queued.
    for (int i = 1; i <= 12; ++i) bildirim_goster(*o.app, kart(std::to_string(i)));
    // The queue keeps at most ten cards. Cards "1" and "2" are dropped from the front, with no
    // log, no counter and no toast.
    EXPECT_EQ(o.bekleyen_basliklar(), (Satirlar{"3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}));
    auto d = o.durum();
    EXPECT_EQ(d.gosterilen, 0u);
    EXPECT_EQ(d.yedege_dusen, 0u);
    // Nothing was logged, so the log file was not even created.
    EXPECT_FALSE(std::filesystem::exists(o.gunluk_dosyasi()));
    EXPECT_TRUE(o.mock().toasts().empty());
    // The gate holds every watchdog, so one per card is still running.
    EXPECT_EQ(calisan_bekci_sayisi(), 12u);  // one watchdog per card, still asleep
}

TEST_F(Gosterim, UcKartHicHazirOlmayanSayfa) {
    o.pencere(PENCERE_BILDIRIM);
    bildirim_goster(*o.app, kart("1"));
    bildirim_goster(*o.app, kart("2", "e", true));  // toast at once
    bildirim_goster(*o.app, kart("3"));
    // Each queued card shows the window again. That includes card "2", which also had its
    // immediate toast.
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), (Satirlar{"show", "show", "show"}));
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"2"});
    ASSERT_EQ(calisan_bekci_sayisi(), 3u);

    // The first watchdog to wake takes all three.
    o.kapi->birak(1);
    ASSERT_TRUE(bekcileri_bekle(2));
    EXPECT_EQ(o.gunluk(), Satirlar{DUSTU_3});
    EXPECT_EQ(o.durum().yedege_dusen, 3u);
    EXPECT_TRUE(o.durum().bekleyen.empty());
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"2", "1", "3"}));
    // The window is hidden once its queued cards have gone to toasts, and the page stays not
    // ready.
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), (Satirlar{"show", "show", "show", "hide"}));
    EXPECT_FALSE(o.durum().hazir);

    // The two later ones find nothing to do.
    o.kapi->birak(2);
    ASSERT_TRUE(bekcileri_bekle(0));
    EXPECT_EQ(o.gunluk(), Satirlar{DUSTU_3});
    EXPECT_EQ(o.durum().yedege_dusen, 3u);
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"2", "1", "3"}));
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), (Satirlar{"show", "show", "show", "hide"}));

    auto& g = gunluk_durumu_al(*o.app);
    std::lock_guard<std::mutex> k(g.mutex);
    // The kept last error is the log text after the first five characters ("HATA ").
    EXPECT_EQ(g.value.son_hata, DUSTU_3.substr(5));
}

TEST_F(Gosterim, OnBirKartIlkBekciOnunuAlir) {
    o.pencere(PENCERE_BILDIRIM);
    // Eleven cards: the queue keeps "2" to "11", and "1" is dropped before any watchdog wakes.
    for (int i = 1; i <= 11; ++i) bildirim_goster(*o.app, kart(std::to_string(i)));
    o.kapi->birak(1);
    ASSERT_TRUE(bekcileri_bekle(10));
    EXPECT_EQ(o.gunluk(), Satirlar{"HATA bildirim penceresi 3 sn içinde hazır olmadı; 10 bildirim Windows'a düştü"});
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(o.durum().yedege_dusen, 10u);
}

TEST_F(Gosterim, ZamanindaHazirOlanSayfa) {
    o.pencere(PENCERE_BILDIRIM);
    BildirimGirdisi a = kart("a", "e", true), b = kart("b");
    bildirim_goster(*o.app, a);
    bildirim_goster(*o.app, b);
    // The handshake returns the queued cards oldest first, as the writer's texts joined into one
    // JSON array.
    EXPECT_EQ(bildirim_hazir(*o.app), "[" + bildirim_girdisi_yaz(a) + "," + bildirim_girdisi_yaz(b) + "]");
    // ac() lets every waiting watchdog through at once.
    o.kapi->ac();
    ASSERT_TRUE(bekcileri_bekle(0));
    // The watchdogs find the page ready and the queue empty, so the window is not hidden and
    // nothing is logged.
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), (Satirlar{"show", "show"}));  // not hidden
    EXPECT_TRUE(o.gunluk().empty());
    // The only toast is the one card "a" got at once for its flag.
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"a"});
    auto d = o.durum();
    // Cards passed over by the handshake count neither as shown nor as fallen back.
    EXPECT_EQ(d.gosterilen, 0u);
    EXPECT_EQ(d.yedege_dusen, 0u);
}

// A card queued while an earlier card's watchdog still sleeps falls back with it;
// its own watchdog later finds the queue empty. Cards queued after that wait
// for a watchdog of their own.
TEST_F(Gosterim, SonradanGelenKartOncekiBekciyleDuser) {
    o.pencere(PENCERE_BILDIRIM);
    bildirim_goster(*o.app, kart("ilk"));
    // Waits until the first card's watchdog has reached the gate. This makes sure "sonra" is
    // queued while that watchdog is asleep.
    ASSERT_TRUE(o.kapi->gelenleri_bekle(1));
    bildirim_goster(*o.app, kart("sonra"));
    o.kapi->birak(1);
    // The first watchdog took both cards, leaving only the second card's watchdog running.
    ASSERT_TRUE(bekcileri_bekle(1));
    EXPECT_EQ(o.gunluk(), Satirlar{"HATA bildirim penceresi 3 sn içinde hazır olmadı; 2 bildirim Windows'a düştü"});
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"ilk", "sonra"}));

    // "yeni" is queued after the queue was emptied, and it starts a third watchdog.
    bildirim_goster(*o.app, kart("yeni"));
    o.kapi->birak(1);  // the second card's watchdog: takes the card queued since
    ASSERT_TRUE(bekcileri_bekle(1));
    o.kapi->birak(1);
    // The third watchdog finds the queue empty. There are two log lines in all, and three cards
    // fell back.
    ASSERT_TRUE(bekcileri_bekle(0));
    EXPECT_EQ(o.toast_basliklari(), (Satirlar{"ilk", "sonra", "yeni"}));
    EXPECT_EQ(o.gunluk().size(), 2u);
    EXPECT_EQ(o.durum().yedege_dusen, 3u);
}

// The watchdog hides the window only if it still exists.
TEST_F(Gosterim, BekciPencereKapaninca) {
    auto w = o.pencere(PENCERE_BILDIRIM);
    bildirim_goster(*o.app, kart("a"));
    // The window is closed before its watchdog wakes.
    ASSERT_TRUE(w.close().ok());
    // Lets the main loop process the close before the gate opens, so the watchdog really finds no
    // window.
    o.dongu->flush();
    o.kapi->ac();
    ASSERT_TRUE(bekcileri_bekle(0));
    // Even with the window gone, the card still falls back to a toast and is counted; only the
    // hide is skipped.
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"a"});
    EXPECT_EQ(o.durum().yedege_dusen, 1u);
}

// ---------------------------------------------------------------------------
// Handshake

TEST_F(Gosterim, ElSikismaBosKuyruk) {
    // The page starts out not ready. The handshake needs no window and no queued card to mark it
    // ready.
    EXPECT_FALSE(o.durum().hazir);
    EXPECT_EQ(bildirim_hazir(*o.app), "[]");
    EXPECT_TRUE(o.durum().hazir);
    // A second handshake is harmless: same empty reply, still ready.
    EXPECT_EQ(bildirim_hazir(*o.app), "[]");
    EXPECT_TRUE(o.durum().hazir);
}

TEST_F(Gosterim, ElSikismaOnKartEskidenYeniye) {
    o.pencere(PENCERE_BILDIRIM);
    std::string beklenen = "[";
    for (int i = 1; i <= 10; ++i) {
        // Ten cards fill the queue exactly. Card 4 gets an immediate toast, and cards 3, 6 and 9
        // carry chat ids, so the reply mixes both forms of each field.
        BildirimGirdisi g = kart(std::to_string(i), "e" + std::to_string(i), i == 4);
        if (i % 3 == 0) g.sohbet_kimligi = "s" + std::to_string(i);
        if (i > 1) beklenen += ",";
        beklenen += bildirim_girdisi_yaz(g);
        bildirim_goster(*o.app, g);
    }
    beklenen += "]";
    const std::string yanit = bildirim_hazir(*o.app);
    // The reply is the writer's texts in queue order, comma-joined inside brackets, with nothing
    // dropped.
    EXPECT_EQ(yanit, beklenen);
    auto dizi = json::parse(yanit);
    ASSERT_EQ(dizi.size(), 10u);
    // Every element has all six keys, whether or not its optional fields were set.
    for (auto& e : dizi) EXPECT_EQ(e.size(), 6u);
    auto d = o.durum();
    EXPECT_TRUE(d.hazir);
    EXPECT_TRUE(d.bekleyen.empty());
    EXPECT_EQ(d.gosterilen, 0u);
    EXPECT_EQ(d.yedege_dusen, 0u);
    // The handshake drained the queue, so a second one returns an empty array.
    EXPECT_EQ(bildirim_hazir(*o.app), "[]");

    // Now the cards go as events, and the watchdogs stay idle.
    o.dinle(PENCERE_BILDIRIM, OLAY_BILDIRIM);
    bildirim_goster(*o.app, kart("sonraki"));
    EXPECT_EQ(o.olaylar(PENCERE_BILDIRIM).size(), 1u);
    // The ten earlier watchdogs wake to a ready page and an empty queue. No toast is sent except
    // card 4's early one, and nothing is logged.
    o.kapi->ac();
    ASSERT_TRUE(bekcileri_bekle(0));
    EXPECT_EQ(o.toast_basliklari(), Satirlar{"4"});
    EXPECT_TRUE(o.gunluk().empty());
}

TEST_F(Gosterim, ElSikismaKomutuHemenYanitlanir) {
    o.pencere(PENCERE_BILDIRIM);
    bildirim_goster(*o.app, kart("a"));
    // The handshake through the dispatcher, called from the notification window, is answered at
    // once with the queued card.
    auto c = o.komut("bildirim_hazir", json::object(), PENCERE_BILDIRIM);
    ASSERT_TRUE(c.ok) << c.text;
    EXPECT_EQ(c.text, "[" + bildirim_girdisi_yaz(kart("a")) + "]");
}

// Through the dispatcher: the reader's texts inside the host's argument error.
TEST_F(Gosterim, GosterKomutuArgumanHatalari) {
    o.pencere(PENCERE_BILDIRIM);
    struct {
        json argumanlar;
        const char* hata;
    } durumlar[] = {
        {json::object(),
         "invalid args `girdi` for command `bildirim_goster`: command bildirim_goster missing required key girdi"},
        {json{{"girdi", 5}},
         "invalid args `girdi` for command `bildirim_goster`: invalid type: integer `5`, expected struct BildirimGirdisi"},
        {json{{"girdi", nullptr}},
         "invalid args `girdi` for command `bildirim_goster`: invalid type: null, expected struct BildirimGirdisi"},
        {json{{"girdi", {{"baslik", "B"}}}}, "invalid args `girdi` for command `bildirim_goster`: missing field `metin`"},
    };
    // Each failure text is the host's "invalid args `girdi`" prefix followed by the reader's own
    // message, unchanged.
    for (auto& d : durumlar) {
        auto c = o.komut("bildirim_goster", d.argumanlar);
        EXPECT_FALSE(c.ok);
        EXPECT_EQ(c.error(), d.hata);
    }
    // Rejected arguments queue nothing and never touch the window.
    EXPECT_TRUE(o.durum().bekleyen.empty());
    EXPECT_EQ(o.kayit(PENCERE_BILDIRIM), Satirlar{});

    // The reader's array form with four elements is accepted through the dispatcher. The command
    // answers null, and the card is queued under its title "B".
    auto c = o.komut("bildirim_goster", json{{"girdi", json::array({"B", "M", "E", nullptr})}});
    ASSERT_TRUE(c.ok) << c.text;
    EXPECT_EQ(c.text, "null");
    EXPECT_EQ(o.bekleyen_basliklar(), Satirlar{"B"});
}

}  // namespace
}  // namespace perlo::test
