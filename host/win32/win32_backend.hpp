// The Windows backend of the host: Win32 windows on one main thread with a
// message loop, the tray through Shell_NotifyIconW, the taskbar through
// ITaskbarList3, toasts through WinRT, folders through the known-folder API.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"
#include "host/win32/icon.hpp"
#include "host/win32/webview2.hpp"

namespace perlo::host::win32 {

class Win32Backend final : public Backend {
public:
    explicit Win32Backend(const BackendOptions& opts);
    ~Win32Backend() override;

    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;
    // Loads the web view's loader and starts the one web view environment of
    // the process (the user-data folder is the local data folder).
    Result<void> prepare(App& app) override;
    Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig& cfg,
                                                         std::shared_ptr<WindowHost> host) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    void watch_work_area(std::function<void()> changed) override { work_area_changed_ = std::move(changed); }
    // A top-level window heard that the work area or the displays changed
    // (main thread); every window hears it, the watcher runs once.
    void work_area_moved();
    Result<std::unique_ptr<BackendTray>> create_tray(const TrayConfig& cfg) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_url(const std::string& url) override;
    Result<std::string> config_home() override;
    Result<std::string> data_home() override;
    // The web view serves the built-in pages on this origin (and only there).
    const LocalOrigin& local_origin() const override;

    const BackendOptions& options() const { return opts_; }
    HICON default_icon() const { return default_icon_; }

    // Hands `fn` the web view environment once it exists: at once when it
    // does, else when its creation completes. The windows' web views wait
    // here; their navigations wait with them.
    void with_environment(std::function<void(wv2::ICoreWebView2Environment*)> fn);
    // The environment, or null while it is being made.
    wv2::ICoreWebView2Environment* environment() const { return environment_; }
    // The browser process of `dead` ended: every web view of it is gone. A new
    // environment is made once, however many of its windows ask.
    void renew_environment(wv2::ICoreWebView2Environment* dead);

    // Where the event loop takes its messages from (GetMessageW); tests put a
    // failing one in its place.
    static inline BOOL(WINAPI* get_message)(LPMSG, HWND, UINT, UINT) = GetMessageW;

private:
    static LRESULT CALLBACK queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void drain();

    BackendOptions opts_;
    HRESULT apartment_ = E_UNEXPECTED;  // what CoInitializeEx answered
    DWORD main_thread_ = 0;
    HWND queue_window_ = nullptr;
    std::mutex queue_mu_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    HICON default_icon_ = nullptr;
    std::function<void()> work_area_changed_;
    bool work_area_pending_ = false;

    Result<void> start_environment();
    void environment_created(HRESULT hr, wv2::ICoreWebView2Environment* env);
    std::wstring user_data_folder_;
    std::optional<std::string> browser_args_;
    wv2::ICoreWebView2Environment* environment_ = nullptr;
    bool environment_pending_ = false;
    std::vector<std::function<void(wv2::ICoreWebView2Environment*)>> environment_waiters_;
};

// Ends the program through the exit clean-up with exit code 0 when the user's
// session ends (logoff, shutdown): session_end.cpp.
void end_with_session(App& app);

// The per-user known folder (Roaming or Local AppData) as UTF-8.
Result<std::string> known_folder(const GUID& id);

// The tray icon (tray.cpp).
Result<std::unique_ptr<BackendTray>> make_tray(const TrayConfig& cfg, const std::string& app_id);

// A toast under `app_id` with a title and a body, silent, short (toast.cpp).
// Fails at once where the system has no toast notifications.
Result<void> show_toast(const std::string& app_id, const std::string& title, const std::string& body);

// The taskbar's message that its button of a window exists ("TaskbarButtonCreated").
UINT taskbar_button_created_message();

}  // namespace perlo::host::win32
