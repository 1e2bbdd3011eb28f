// Starting an update's installer through the shell.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "host/plugins/updater/plugin.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host::updater {

InstallerLauncher platform_installer_launcher() {
    return [](const InstallCommand& cmd) -> Result<void> {
        auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", win32::widen(cmd.program).c_str(),
                                                         win32::widen(cmd.parameters()).c_str(), nullptr, SW_SHOW));
        if (r > 32) {
            // The installer replaces the program and starts it again.
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return err(win32::system_message(GetLastError()));
    };
}

}  // namespace perlo::host::updater
