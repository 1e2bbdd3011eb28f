// A program with the single-instance component on the real backend, for the
// hand-over tests between two processes:
//   perlo_win32_peer.exe OUTPUT_FILE [ARGS...]
// A first instance writes "first" to OUTPUT_FILE once its message window
// exists (followed by "|" and each further argument), then appends one line per hand-over it receives ("cwd|arg0|arg1…")
// and ends after the second. An instance that found the mutex but no window
// writes "ordinary" and ends. A second start ends with exit code 0 in the
// component, as the program does.
#include <windows.h>

#include <fstream>
#include <string>

#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "tests/win32/ortam.hpp"

int main(int argc, char** argv) {
    auto args = perlo::host::sys::launch_arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string cikti = args[1];
    int alinan = 0;
    auto geldi = [&](perlo::host::App& app, std::vector<std::string> a, std::string cwd) {
        std::string satir = cwd;
        for (const auto& s : a) satir += "|" + s;
        std::ofstream f(cikti, std::ios::app | std::ios::binary);
        f << satir << "\n";
        f.close();
        if (++alinan == 2) app.exit(0);
    };
    perlo::test::Win32Uygulama u([&](perlo::host::Builder& b) { b.plugin(perlo::host::make_single_instance(geldi)); },
                                 args);
    if (!u.app) return 3;
    // Whether this instance took the window: FindWindowW sees our own window too.
    HWND w = FindWindowW(L"example.tasmiro.destek-sic", L"example.tasmiro.destek-siw");
    DWORD pid = 0;
    if (w) GetWindowThreadProcessId(w, &pid);
    {
        std::ofstream f(cikti, std::ios::binary);
        f << (pid == GetCurrentProcessId() ? "first" : "ordinary");
        for (size_t i = 2; i < args.size(); ++i) f << "|" << args[i];
        f << "\n";
    }
    if (pid != GetCurrentProcessId()) {
        u.app->exit(0);
        return 0;
    }
    perlo::test::bekle([&] { return alinan >= 2; }, std::chrono::minutes(5));
    return 0;
}
