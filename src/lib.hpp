// The application shell: start-up and assembly, the command dispatcher, the
// single-instance callback, raising the main window and the setup hook.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/core/app.hpp"

namespace perlo {

// Assembles the application and runs its event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

// The application's command handler: takes the twelve application commands,
// answering three at once and moving the other nine into tasks; false for any
// other name.
bool komut_dagitici(host::Call&& cagri);

// A second start handed over: bring the main window forward.
void ikinci_ornek_geldi(host::App& app, std::vector<std::string> argumanlar, std::string calisma_klasoru);

// Shows, restores and focuses "ana"; every failure is ignored.
void ana_pencereyi_goster(host::App& app);

// The setup hook.
host::Result<void> acilis_hazirla(host::App& app);

// The notification window's logical position from the primary monitor's work area.
struct PencereKonumu {
    double x = 12, y = 12;
};
PencereKonumu bildirim_penceresi_konumu(const std::optional<host::Monitor>& birincil);
host::WindowConfig bildirim_penceresi_tanimi(PencereKonumu konum);

// Whether the launch arguments start the program in the tray.
bool tepside_baslat(const std::vector<std::string>& argumanlar);

// Attaches the close handling of "ana" (hide to the tray) when it exists.
void ana_kapanisini_bagla(host::App& app);
void otomatik_guncellemeyi_baslat(host::App& app);

}  // namespace perlo
