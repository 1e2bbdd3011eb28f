// The notification center: the card record and the shared notification state,
// showing cards in the notification window or as toasts, the page handshake,
// closing cards, the unread badge, attention and opening a chat.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/core/app.hpp"

namespace perlo {

// Event names and window labels shared with the pages.
inline constexpr const char* OLAY_BILDIRIM = "bildirim";
inline constexpr const char* OLAY_BILDIRIM_KAPAT = "bildirim-kapat";
inline constexpr const char* OLAY_SOHBET_AC = "sohbet-ac";
inline constexpr const char* PENCERE_ANA = "ana";
inline constexpr const char* PENCERE_BILDIRIM = "bildirim";
inline constexpr const char* PENCERE_YONETIM = "yonetim";
inline constexpr const char* TEPSI_KIMLIGI = "tepsi";

struct BildirimGirdisi {
    std::string baslik;
    std::string metin;
    std::string etiket;
    std::optional<std::string> sohbet_kimligi;
    bool kalici = false;
    bool windows_bildirimi = false;
};

struct BildirimDurumu {
    std::deque<BildirimGirdisi> bekleyen;  // oldest first, at most 10
    uint32_t gosterilen = 0;
    uint32_t yedege_dusen = 0;
    bool hazir = false;

    // The page that made the last handshake: the page generation of the window
    // "bildirim" then (none before the first one, or without the window). A page
    // loaded since (after its web process ended) takes no card until it has
    // made its own handshake.
    std::optional<uint64_t> sayfa_kusagi;
    uint64_t el_sikisma = 0;  // handshakes so far
    // Cards handed to that page as events since its handshake (wrapping like
    // the page's own count); a card whose sending failed is taken back.
    uint32_t sayfaya_giden = 0;
    // The count of the page's last empty report since its handshake.
    std::optional<uint32_t> bos_raporu;
    // Cards queued or sent so far: a hide decided earlier is carried out only
    // while no card came since.
    uint64_t kart_sirasi = 0;
};

inline constexpr size_t BEKLEYEN_SINIRI = 10;

// Reads a card from its object or array form, with the reader's error texts.
host::Result<BildirimGirdisi> bildirim_girdisi_oku(const host::json& deger);
// Writes a card as one compact JSON object, keys in field order.
std::string bildirim_girdisi_yaz(const BildirimGirdisi& girdi);

host::Managed<BildirimDurumu>& bildirim_durumu_al(host::App& app);

// Command bodies. Each answers JSON null unless stated.
void bildirim_goster(host::App& app, BildirimGirdisi girdi);
std::string bildirim_hazir(host::App& app);  // the JSON array of the cards that waited
void bildirimleri_kapat(host::App& app, const std::optional<std::string>& etiket);
// `alinan`: the number of cards the page has received as events since it
// started, as its empty report carries it; the window is hidden only while
// every card sent to the page since its handshake is among them. Without the
// count the window is hidden in any case.
void bildirim_penceresi_bos(host::App& app, std::optional<uint32_t> alinan = std::nullopt);
void rozet_ayarla(host::App& app, uint32_t sayi);
void dikkat_cek(host::App& app);
void sohbet_ac(host::App& app, const std::optional<std::string>& sohbet_kimligi);

void windows_bildirimi_goster(host::App& app, const BildirimGirdisi& girdi);
// The body of one watchdog thread.
void bildirim_bekcisi(std::shared_ptr<host::App> app);

// How a watchdog waits before it looks at the queue (3 seconds). Tests replace it.
using BekciUykusu = std::function<void()>;
void bekci_uykusu_ayarla(BekciUykusu uyku);  // empty restores the real 3-second sleep
inline constexpr int BEKCI_SANIYESI = 3;
// Watchdog threads started and not yet ended (counted from before the thread
// starts until after it has released its application handle).
size_t calisan_bekci_sayisi();

}  // namespace perlo
