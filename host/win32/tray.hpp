// The notification-area icon: Shell_NotifyIconW with a message window of its
// own, added again when Explorer announces "TaskbarCreated".
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "host/win32/win32_backend.hpp"

namespace perlo::host::win32 {

class Win32Tray final : public BackendTray {
public:
    static constexpr UINT kCallback = WM_APP + 7;
    static constexpr UINT kIconId = 1;

    explicit Win32Tray(TrayConfig cfg);
    ~Win32Tray() override;
    Result<void> add();  // creates the message window and registers the icon

    Result<void> set_icon(const Image& icon) override;
    Result<void> set_tooltip(const std::string& text) override;
    Result<void> set_checked(const std::string& item_id, bool checked) override;

    HWND message_window() const { return hwnd_; }
    // The popup menu of the current entries (the caller destroys it). Command
    // ids are the entries' positions plus one.
    HMENU build_menu() const;
    // Carries out the choice of the entry with command id `cmd`.
    void choose(UINT cmd);

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    NOTIFYICONDATAW data(UINT flags) const;
    bool register_icon();
    void show_menu();

    TrayConfig cfg_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    std::wstring tooltip_;
};

}  // namespace perlo::host::win32
