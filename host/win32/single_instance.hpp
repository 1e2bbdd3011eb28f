// The single-instance component: a named mutex marks the running instance and
// a message window takes the hand-over of later starts through WM_COPYDATA.
// The names and the message bind every version of the program:
//   mutex "<id>-sim", window class "<id>-sic", window title "<id>-siw";
//   WM_COPYDATA with dwData 0x606 and the UTF-8 text "cwd|arg0|arg1…" and its NUL.
#pragma once

#include <windows.h>

#include <string>

namespace perlo::host::win32 {

inline constexpr DWORD kMessageWindowExStyle = WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW;
inline constexpr DWORD kMessageWindowStyle = WS_POPUP | WS_VISIBLE;

struct InstanceNames {
    std::wstring mutex, window_class, window_title;
};
InstanceNames instance_names(const std::string& identifier);

// The second start's side: finds the running instance's window, lets its
// process take the foreground and sends the hand-over text, waiting until it is
// handled. False when no window of the running instance is found.
bool hand_over(const InstanceNames& names, const std::string& text);

}  // namespace perlo::host::win32
