// Holds the Wine prefix's desktop for a test run. A desktop ends about a
// second after the last program that used it, and the next program's first
// window then starts a new one and gives it ten seconds to name its display
// driver; on a loaded machine that is too short, and every window of that
// program fails to be made. This program waits until the desktop started
// beside it has named its driver, becomes a user of it, says "ready" on its
// output and stays until the prefix's server ends it; "no driver" and exit
// code 1 when the desktop named an error instead.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// 0 while no desktop has named a driver, 1 once one has, -1 when one named an error.
int driver_state() {
    HKEY video = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Video", 0, KEY_READ, &video))
        return 0;
    int state = 0;
    wchar_t name[256];
    for (DWORD i = 0; state == 0; ++i) {
        DWORD size = 256;
        if (RegEnumKeyExW(video, i, name, &size, nullptr, nullptr, nullptr, nullptr)) break;
        HKEY adapter = nullptr;
        std::wstring path = std::wstring(name) + L"\\0000";
        if (RegOpenKeyExW(video, path.c_str(), 0, KEY_READ, &adapter)) continue;
        if (!RegQueryValueExW(adapter, L"GraphicsDriver", nullptr, nullptr, nullptr, nullptr)) state = 1;
        else if (!RegQueryValueExW(adapter, L"DriverError", nullptr, nullptr, nullptr, nullptr)) state = -1;
        RegCloseKey(adapter);
    }
    RegCloseKey(video);
    return state;
}

}  // namespace

int main() {
    int state;
    while ((state = driver_state()) == 0) Sleep(20);
    if (state < 0) {
        std::puts("no driver");
        return 1;
    }
    GetDesktopWindow();
    std::puts("ready");
    std::fflush(stdout);
    Sleep(INFINITE);
}
