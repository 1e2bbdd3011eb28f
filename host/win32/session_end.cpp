// The end of the user's session: at logoff and shutdown the program ends
// through the one exit clean-up with exit code 0, like the tray's exit, rather
// than being ended by the system wherever it stands.
//
// Windows asks each top-level window (WM_QUERYENDSESSION) and then tells it
// (WM_ENDSESSION); the queue window is message-only and hears neither, so a
// hidden top-level window of its own listens. A process with a console is told
// through its console handler (CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT) instead.
#include <windows.h>

#include <atomic>

#include "host/core/app.hpp"
#include "host/win32/win32_backend.hpp"

namespace perlo::host::win32 {

namespace {

constexpr const wchar_t* kSessionClass = L"PerloSession";
std::atomic<App*> session_app{nullptr};

LRESULT CALLBACK session_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_QUERYENDSESSION) return TRUE;  // nothing here holds the session back
    if (msg == WM_ENDSESSION) {
        // wParam FALSE: the session goes on after all.
        if (wp)
            if (App* app = session_app.load()) app->exit_now(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Runs on a thread of the system's. The clean-up belongs on the main thread
// (the windows it removes are that thread's); the system ends the process once
// this returns, so it waits for the main thread, and should that not come in
// time, cleans up here.
BOOL WINAPI console_event(DWORD event) {
    if (event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
    App* app = session_app.load();
    if (!app) return FALSE;
    app->post([app] { app->exit_now(0); });
    Sleep(3000);
    app->exit_now(0);
}

}  // namespace

void end_with_session(App& app) {
    session_app.store(&app);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = session_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSessionClass;
    RegisterClassExW(&wc);
    // Never shown: zero-sized, off the taskbar.
    CreateWindowExW(WS_EX_TOOLWINDOW, kSessionClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance,
                    nullptr);
    SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace perlo::host::win32
