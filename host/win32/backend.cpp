/*
 * Implements the Win32 backend: a single-threaded COM apartment, a message-only window that runs
 * queued closures on the loop thread, and thin wrappers for monitors, trays, toasts, URLs and
 * known folders. post can be called from any thread: it appends to a mutex-guarded queue and posts
 * kDrain, and run's message loop dispatches that message to queue_proc, which drains the queue.
 * run posts its ready callback the same way, so the callback executes inside the loop.
 */
#include "host/win32/win32_backend.hpp"

#include <knownfolders.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <cstdio>

#include "host/win32/wide.hpp"
#include "host/win32/window.hpp"

namespace perlo::host::win32 {

namespace {

// WM_APP and above are free for private messages, so the drain signal cannot clash with system
// messages.
constexpr UINT kDrain = WM_APP + 1;
constexpr const wchar_t* kQueueClass = L"PerloQueue";

}  // namespace

Win32Backend::Win32Backend(const BackendOptions& opts) : opts_(opts) {
    main_thread_ = GetCurrentThreadId();
    // A failed apartment fails the start (prepare): windows, web views and
    // the shell's objects all need it.
    apartment_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Per-monitor DPI awareness also comes from the manifest; this covers a
    // program started without it (the tests).
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kQueueClass;
    RegisterClassExW(&wc);
    // HWND_MESSAGE makes a hidden, message-only window. `this` is passed as the create parameter
    // so queue_proc can find the backend.
    queue_window_ = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
    if (opts_.default_icon) default_icon_ = icon_from_image(*opts_.default_icon);
}

Win32Backend::~Win32Backend() {
    if (environment_) environment_->Release();
    if (queue_window_) DestroyWindow(queue_window_);
    if (default_icon_) DestroyIcon(default_icon_);
}

LRESULT CALLBACK Win32Backend::queue_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE carries the create parameters first, so the pointer is stored before any kDrain
    // arrives.
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    } else if (msg == kDrain) {
        if (auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) self->drain();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// The lock is held only while taking one item, so a closure may post more work; that work runs in
// the same drain, which ends only on an empty queue.
void Win32Backend::drain() {
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(queue_mu_);
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
    }
}

int Win32Backend::run(std::function<void()> ready) {
    // Set again so is_main_thread names the thread that runs the loop, which need not be the one
    // that built the backend.
    main_thread_ = GetCurrentThreadId();
    running_ = true;
    post(std::move(ready));
    MSG msg;
    int code = 0;
    bool failing = false;
    DWORD failed_with = ERROR_SUCCESS;
    for (;;) {
        BOOL r = get_message(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT, whose wParam carries the code passed to quit.
        if (r == 0) {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (r < 0) {
            // A failure is no quit message: the loop goes on. A run of the
            // same failure is reported once.
            const DWORD e = GetLastError();
            if (!failing || e != failed_with) {
                std::fprintf(stderr, "the event loop could not take a message: %s\n", system_message(e).c_str());
                std::fflush(stderr);
                failing = true;
                failed_with = e;
            }
            continue;
        }
        failing = false;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    running_ = false;
    return code;
}

void Win32Backend::quit(int code) { PostQuitMessage(code); }

void Win32Backend::post(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(queue_mu_);
        queue_.push_back(std::move(fn));
    }
    PostMessageW(queue_window_, kDrain, 0, 0);
}

bool Win32Backend::is_main_thread() const { return GetCurrentThreadId() == main_thread_; }

Result<std::unique_ptr<BackendWindow>> Win32Backend::create_window(const WindowConfig& cfg,
                                                                   std::shared_ptr<WindowHost> host) {
    return make_window(*this, cfg, std::move(host));
}

Result<std::optional<Monitor>> Win32Backend::primary_monitor() {
    // The monitor that contains the desktop point 0,0; none when no monitor does.
    HMONITOR mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL);
    if (!mon) return std::optional<Monitor>();
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(mon, &mi)) return err(system_message(GetLastError()));
    UINT dpi_x = 96, dpi_y = 96;
    // A failed query or a zero DPI falls back to 96, a scale of 1.0; at 144 DPI the scale is 1.5.
    if (FAILED(GetDpiForMonitor(mon, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) dpi_x = 96;
    Monitor m;
    m.left = mi.rcWork.left;
    m.top = mi.rcWork.top;
    m.width = static_cast<uint32_t>(mi.rcWork.right - mi.rcWork.left);
    m.height = static_cast<uint32_t>(mi.rcWork.bottom - mi.rcWork.top);
    m.scale = static_cast<double>(dpi_x) / 96.0;
    return std::optional<Monitor>(m);
}

// Coalesces a burst of changes into one callback: calls made before the posted closure runs do
// nothing.
void Win32Backend::work_area_moved() {
    if (work_area_pending_) return;
    work_area_pending_ = true;
    post([this] {
        work_area_pending_ = false;
        if (work_area_changed_) work_area_changed_();
    });
}

Result<std::unique_ptr<BackendTray>> Win32Backend::create_tray(const TrayConfig& cfg) {
    return make_tray(cfg, opts_.identifier);
}

Result<void> Win32Backend::notify(const std::string& title, const std::string& body) {
    return show_toast(opts_.identifier, title, body);
}

Result<void> Win32Backend::open_url(const std::string& url) {
    auto r = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports failure as a value of 32 or less.
    if (r <= 32) return err(system_message(GetLastError()));
    return {};
}

Result<std::string> known_folder(const GUID& id) {
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    // The buffer is freed even on failure, since the shell may have allocated it anyway.
    if (FAILED(hr) || !path) {
        if (path) CoTaskMemFree(path);
        return err(system_message(static_cast<unsigned long>(hr)));
    }
    std::string out = narrow(path);
    CoTaskMemFree(path);
    return out;
}

Result<std::string> Win32Backend::config_home() { return known_folder(FOLDERID_RoamingAppData); }
Result<std::string> Win32Backend::data_home() { return known_folder(FOLDERID_LocalAppData); }

const LocalOrigin& Win32Backend::local_origin() const {
    static const LocalOrigin origin("https://perlo.localhost/");
    return origin;
}

}  // namespace perlo::host::win32

namespace perlo::host {

std::unique_ptr<Backend> make_backend(const BackendOptions& opts) {
    return std::make_unique<win32::Win32Backend>(opts);
}

}  // namespace perlo::host
