// The tray icon "tepsi" with its menu, and closing the main window to the tray.
#pragma once

#include <atomic>
#include <string>

#include "host/core/app.hpp"

namespace perlo {

// Builds the menu and the tray icon; an error stops the start.
host::Result<void> tepsi_olustur(host::App& app);
// A menu choice, by item id.
void tepsi_menu_olayi(host::App& app, const std::string& kimlik);
// An event of the tray icon: a released left click raises the main window.
void tepsi_simge_olayi(host::App& app, const host::TrayEvent& olay);
// Deletes the saved workspace file, ignoring every error.
void calisma_alani_sil(host::App& app);

// The window-event handler of "ana": a close request hides it, and the first
// one of the run shows a notice.
void ana_pencere_olayi(host::App& app, const host::WindowEvent& olay);
extern std::atomic<bool> tepsi_bildirimi_gosterildi;

inline constexpr const char* TEPSI_NOTU_BASLIK = "Perlo tepside çalışıyor";
inline constexpr const char* TEPSI_NOTU_METIN =
    "Sohbetler ve bildirimler sürer. Açmak için tepsideki simgeye tıklayın; kapatmak için sağ tık › Çıkış.";

}  // namespace perlo
