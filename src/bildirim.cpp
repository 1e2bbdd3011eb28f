#include "src/bildirim.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "host/core/fatal.hpp"
#include "host/core/png.hpp"
#include "simgeler/simgeler.hpp"
#include "src/gunluk.hpp"
#include "src/lib.hpp"

namespace perlo {

using host::err;
using host::json;
using host::Result;

// ---------------------------------------------------------------------------
// The card record

namespace {

const char* const YAPI_ADI = "struct BildirimGirdisi";

// The fields in their order: the order of the JSON keys and of the array form.
enum Alan : size_t { BASLIK, METIN, ETIKET, SOHBET_KIMLIGI, KALICI, WINDOWS_BILDIRIMI, ALAN_SAYISI };
constexpr std::array<std::string_view, ALAN_SAYISI> ALAN_ADLARI{
    "baslik", "metin", "etiket", "sohbet_kimligi", "kalici", "windows_bildirimi"};

// Reads one field's value into the card; the reader's mismatch text on failure.
Result<void> alan_oku(BildirimGirdisi& g, size_t alan, const json& v) {
    switch (alan) {
        case BASLIK:
        case METIN:
        case ETIKET: {
            auto s = host::read_string(v);
            if (!s) return err(s.error());
            std::string& hedef = alan == BASLIK ? g.baslik : alan == METIN ? g.metin : g.etiket;
            hedef = std::move(s).value();
            return {};
        }
        case SOHBET_KIMLIGI: {
            if (v.is_null()) {
                g.sohbet_kimligi.reset();
                return {};
            }
            auto s = host::read_string(v);
            if (!s) return err(s.error());
            g.sohbet_kimligi = std::move(s).value();
            return {};
        }
        default: {
            auto b = host::read_bool(v);
            if (!b) return err(b.error());
            (alan == KALICI ? g.kalici : g.windows_bildirimi) = b.value();
            return {};
        }
    }
}

Result<BildirimGirdisi> nesneden_oku(const json& nesne) {
    BildirimGirdisi g;
    std::array<bool, ALAN_SAYISI> goruldu{};
    // The parsed object yields its keys in ascending byte order.
    for (auto it = nesne.begin(); it != nesne.end(); ++it) {
        const std::string& anahtar = it.key();
        size_t alan = ALAN_SAYISI;
        for (size_t i = 0; i < ALAN_SAYISI; ++i)
            if (ALAN_ADLARI[i] == anahtar) alan = i;
        if (alan == ALAN_SAYISI) continue;  // other keys are skipped with their values
        if (goruldu[alan]) return err("duplicate field `" + anahtar + "`");
        goruldu[alan] = true;
        if (auto r = alan_oku(g, alan, it.value()); !r) return err(r.error());
    }
    for (size_t alan : {BASLIK, METIN, ETIKET})
        if (!goruldu[alan]) return err("missing field `" + std::string(ALAN_ADLARI[alan]) + "`");
    return g;
}

Result<BildirimGirdisi> diziden_oku(const json& dizi) {
    BildirimGirdisi g;
    const size_t uzunluk = dizi.size();
    for (size_t alan = 0; alan < ALAN_SAYISI; ++alan) {
        if (alan >= uzunluk) {
            if (alan <= SOHBET_KIMLIGI)
                return err("invalid length " + std::to_string(uzunluk) + ", expected " + YAPI_ADI + " with 6 elements");
            break;  // the two flags are optional
        }
        if (auto r = alan_oku(g, alan, dizi[alan]); !r) return err(r.error());
    }
    if (uzunluk > ALAN_SAYISI)
        return err("invalid length " + std::to_string(uzunluk) + ", expected fewer elements in array");
    return g;
}

}  // namespace

Result<BildirimGirdisi> bildirim_girdisi_oku(const json& deger) {
    if (deger.is_object()) return nesneden_oku(deger);
    if (deger.is_array()) return diziden_oku(deger);
    return err(host::invalid_type(deger, YAPI_ADI));
}

std::string bildirim_girdisi_yaz(const BildirimGirdisi& g) {
    std::string s;
    s.reserve(96 + g.baslik.size() + g.metin.size() + g.etiket.size() +
              (g.sohbet_kimligi ? g.sohbet_kimligi->size() : 0));
    s += "{\"baslik\":";
    host::write_json_string(s, g.baslik);
    s += ",\"metin\":";
    host::write_json_string(s, g.metin);
    s += ",\"etiket\":";
    host::write_json_string(s, g.etiket);
    s += ",\"sohbet_kimligi\":";
    if (g.sohbet_kimligi)
        host::write_json_string(s, *g.sohbet_kimligi);
    else
        s += "null";
    s += ",\"kalici\":";
    s += g.kalici ? "true" : "false";
    s += ",\"windows_bildirimi\":";
    s += g.windows_bildirimi ? "true" : "false";
    s += '}';
    return s;
}

host::Managed<BildirimDurumu>& bildirim_durumu_al(host::App& app) { return app.state<BildirimDurumu>(); }

// ---------------------------------------------------------------------------
// Showing a card

namespace {

std::mutex uyku_mu;
BekciUykusu uyku_degistirici;
std::atomic<size_t> calisan_bekciler{0};

void bekci_uyu() {
    BekciUykusu uyku;
    {
        std::lock_guard<std::mutex> g(uyku_mu);
        uyku = uyku_degistirici;
    }
    if (uyku)
        uyku();
    else
        std::this_thread::sleep_for(std::chrono::seconds(BEKCI_SANIYESI));
}

// Starts one detached watchdog thread; a thread that cannot start ends the process.
void bekci_baslat(host::App& app) {
    calisan_bekciler.fetch_add(1);
    try {
        std::thread([a = app.handle()]() mutable {
            bildirim_bekcisi(std::move(a));
            calisan_bekciler.fetch_sub(1);
        }).detach();
    } catch (const std::system_error& e) {
        host::fatal(std::string("bildirim bekçisi başlatılamadı: ") + e.what());
    }
}

}  // namespace

void bekci_uykusu_ayarla(BekciUykusu uyku) {
    std::lock_guard<std::mutex> g(uyku_mu);
    uyku_degistirici = std::move(uyku);
}

size_t calisan_bekci_sayisi() { return calisan_bekciler.load(); }

void windows_bildirimi_goster(host::App& app, const BildirimGirdisi& girdi) {
    auto r = app.notify(girdi.baslik, girdi.metin);
    if (!r) gunluk_hata(app, "Windows bildirimi gönderilemedi: " + r.error());
}

const char* const SAYFA_HAZIR_DEGIL = "bildirim sayfası yeniden hazır olmadı";

void bildirim_goster(host::App& app, BildirimGirdisi girdi) {
    if (girdi.windows_bildirimi) windows_bildirimi_goster(app, girdi);

    auto pencere = app.window(PENCERE_BILDIRIM);
    if (!pencere) {
        if (!girdi.windows_bildirimi) windows_bildirimi_goster(app, girdi);
        return;
    }

    auto& durum = bildirim_durumu_al(app);
    std::unique_lock<std::mutex> kilit(durum.mutex);
    durum.value.kart_sirasi += 1;
    if (durum.value.hazir) {
        durum.value.gosterilen += 1u;  // wraps at 2^32
        // A page loaded again since the last handshake (its web process ended)
        // has not registered its listeners yet: the card would reach no one.
        const std::optional<uint64_t> kusak = durum.value.sayfa_kusagi;
        const bool sayfa_hazir = kusak == pencere->page_generation();
        const uint64_t el_sikisma = durum.value.el_sikisma;
        if (sayfa_hazir) durum.value.sayfaya_giden += 1u;
        kilit.unlock();
        // Sending waits for the main thread: never under the lock. The card
        // goes to the page that made the handshake only: one loaded since (its
        // web process ended meanwhile) has not counted it, and sending to it is
        // a failed sending.
        auto gonderim = sayfa_hazir
                            ? app.emit_to_page(PENCERE_BILDIRIM, *kusak, OLAY_BILDIRIM, bildirim_girdisi_yaz(girdi))
                            : host::Result<void>(err(SAYFA_HAZIR_DEGIL));
        if (gonderim) {
            // The visibility question and the show go to the main thread as one
            // request that is not awaited: the call is answered without waiting
            // for the loop to finish drawing a window that is shown already.
            // Decided there, in order with the hides of empty reports: a page
            // that has reported itself empty after it got every card sent so
            // far (this one too) closed this card already, and showing the
            // window then would leave it empty on screen.
            app.post([a = app.handle(), p = *pencere, el_sikisma]() mutable {
                auto& d = bildirim_durumu_al(*a);
                std::lock_guard<std::mutex> g(d.mutex);
                if (d.value.el_sikisma == el_sikisma && d.value.bos_raporu == d.value.sayfaya_giden) return;
                (void)p.show_unless_visible();
            });
        } else {
            if (sayfa_hazir) {
                // The page never got it: take it back, and carry out the hide of
                // an empty report that was waiting for it.
                kilit.lock();
                if (durum.value.el_sikisma == el_sikisma) {
                    durum.value.sayfaya_giden -= 1u;
                    if (durum.value.bos_raporu == durum.value.sayfaya_giden) (void)pencere->hide();
                }
                kilit.unlock();
            }
            gunluk_hata(app, "bildirim kartı gönderilemedi: " + gonderim.error());
            if (!girdi.windows_bildirimi) windows_bildirimi_goster(app, girdi);
        }
        return;
    }

    // Not ready: queue, trim to the newest ten, show the window and start a
    // watchdog, all in one locked step (showing is posted, starting a thread
    // does not wait for it).
    durum.value.bekleyen.push_back(std::move(girdi));
    if (durum.value.bekleyen.size() > BEKLEYEN_SINIRI) durum.value.bekleyen.pop_front();
    (void)pencere->show();
    bekci_baslat(app);
}

void bildirim_bekcisi(std::shared_ptr<host::App> app) {
    bekci_uyu();

    auto& durum = bildirim_durumu_al(*app);
    std::deque<BildirimGirdisi> alinan;
    uint64_t sira;
    {
        std::lock_guard<std::mutex> kilit(durum.mutex);
        if (durum.value.hazir || durum.value.bekleyen.empty()) return;
        durum.value.yedege_dusen += static_cast<uint32_t>(durum.value.bekleyen.size());  // wraps at 2^32
        alinan.swap(durum.value.bekleyen);
        sira = durum.value.kart_sirasi;
    }

    gunluk_hata(*app, "bildirim penceresi " + std::to_string(BEKCI_SANIYESI) + " sn içinde hazır olmadı; " +
                          std::to_string(alinan.size()) + " bildirim Windows'a düştü");
    // Cards with their own toast had it when they arrived.
    for (const auto& g : alinan)
        if (!g.windows_bildirimi) windows_bildirimi_goster(*app, g);
    alinan.clear();

    // Hidden only if no card was queued or sent meanwhile: that card's window
    // stays. The hide is posted under the lock, so it comes before the show of
    // any later card.
    if (auto pencere = app->window(PENCERE_BILDIRIM)) {
        std::lock_guard<std::mutex> kilit(durum.mutex);
        if (durum.value.kart_sirasi == sira) (void)pencere->hide();
    }
}

// ---------------------------------------------------------------------------
// Page handshake

std::string bildirim_hazir(host::App& app) {
    std::optional<uint64_t> kusak;
    if (auto pencere = app.window(PENCERE_BILDIRIM)) kusak = pencere->page_generation();
    std::deque<BildirimGirdisi> alinan;
    {
        auto& durum = bildirim_durumu_al(app);
        std::lock_guard<std::mutex> kilit(durum.mutex);
        durum.value.hazir = true;
        alinan.swap(durum.value.bekleyen);
        durum.value.sayfa_kusagi = kusak;
        durum.value.el_sikisma += 1;
        durum.value.sayfaya_giden = 0;
        durum.value.bos_raporu.reset();
    }
    std::string yanit = "[";
    for (size_t i = 0; i < alinan.size(); ++i) {
        if (i) yanit += ',';
        yanit += bildirim_girdisi_yaz(alinan[i]);
    }
    yanit += ']';
    return yanit;
}

// ---------------------------------------------------------------------------
// Closing cards and the empty window

void bildirimleri_kapat(host::App& app, const std::optional<std::string>& etiket) {
    std::deque<BildirimGirdisi> kaldirilan;
    {
        auto& durum = bildirim_durumu_al(app);
        std::lock_guard<std::mutex> kilit(durum.mutex);
        auto& bekleyen = durum.value.bekleyen;
        if (!etiket) {
            kaldirilan.swap(bekleyen);
        } else {
            // Byte-for-byte matches, all of them; the others keep their order.
            auto kalan = std::stable_partition(bekleyen.begin(), bekleyen.end(),
                                               [&](const BildirimGirdisi& g) { return g.etiket != *etiket; });
            std::move(kalan, bekleyen.end(), std::back_inserter(kaldirilan));
            bekleyen.erase(kalan, bekleyen.end());
        }
    }
    kaldirilan.clear();

    if (app.window(PENCERE_BILDIRIM))
        (void)app.emit_to(PENCERE_BILDIRIM, OLAY_BILDIRIM_KAPAT, etiket ? host::json_string(*etiket) : "null");
}

void bildirim_penceresi_bos(host::App& app, std::optional<uint32_t> alinan) {
    auto pencere = app.window(PENCERE_BILDIRIM);
    if (!pencere) return;
    if (!alinan) {
        (void)pencere->hide();
        return;
    }
    // A card sent after the page's report is not among the cards it counted:
    // the window stays for it. The hide is posted under the lock, so a card
    // sent later is delivered, and its window shown, after it.
    auto& durum = bildirim_durumu_al(app);
    std::lock_guard<std::mutex> kilit(durum.mutex);
    durum.value.bos_raporu = alinan;
    if (*alinan == durum.value.sayfaya_giden) (void)pencere->hide();
}

// ---------------------------------------------------------------------------
// Unread badge

void rozet_ayarla(host::App& app, uint32_t sayi) {
    if (auto tepsi = app.tray(TEPSI_KIMLIGI)) {
        auto simge = host::decode_png(sayi == 0 ? TEPSI_SIMGESI : TEPSI_SIMGESI_OKUNMAMIS);
        if (simge) (void)tepsi->set_icon(simge.value());
        (void)tepsi->set_tooltip(sayi == 0 ? std::string("Perlo")
                                           : "Perlo \u00B7 " + std::to_string(sayi) + " okunmamış");
    }
    if (auto ana = app.window(PENCERE_ANA)) {
        if (sayi == 0) {
            (void)ana->set_overlay(std::nullopt);
        } else {
            const uint32_t k = std::min<uint32_t>(sayi, 10);
            auto rozet = host::decode_png(ROZETLER[k - 1]);
            // An image that cannot be decoded leaves the badge shown before.
            if (rozet) (void)ana->set_overlay(std::move(rozet).value());
        }
    }
}

// ---------------------------------------------------------------------------
// Attention and opening a chat

void dikkat_cek(host::App& app) {
    auto ana = app.window(PENCERE_ANA);
    if (!ana) return;
    auto odakli = ana->is_focused();
    if (odakli && odakli.value()) return;
    (void)ana->request_attention_critical();
}

void sohbet_ac(host::App& app, const std::optional<std::string>& sohbet_kimligi) {
    ana_pencereyi_goster(app);
    if (!sohbet_kimligi) return;
    // Handed over without waiting for its effect.
    app.emit_to_detached(PENCERE_ANA, OLAY_SOHBET_AC, host::json_string(*sohbet_kimligi));
}

}  // namespace perlo
