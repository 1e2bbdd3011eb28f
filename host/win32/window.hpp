// The backend's windows (window.cpp) and the web view's run-time loader.
#pragma once

#include "host/win32/win32_backend.hpp"

namespace perlo::host::win32 {

class Win32Backend;

// Loads WebView2Loader.dll from the program's own folder and finds its entry
// point; the error names the file and the system's reason.
Result<void> load_web_view_runtime();

Result<std::unique_ptr<BackendWindow>> make_window(Win32Backend& backend, const WindowConfig& cfg,
                                                   std::shared_ptr<WindowHost> host);

// What the window layer does with a critical attention request: nothing while
// the window is the main thread's active window and not minimised; otherwise
// FlashWindowEx until it comes to the foreground. Returns the request made.
struct FlashRequest {
    bool made = false;
    FLASHWINFO info{};
};
FlashRequest request_attention(HWND hwnd);

// Brings a visible, restored window that is not in front to the foreground; when
// the system refuses, one press and release of the left Alt key, then once more.
void bring_to_front(HWND hwnd);

}  // namespace perlo::host::win32
