// Top-level windows: one Win32 window per label, sized in logical units at the
// monitor's scale, with the taskbar overlay and the attention request of the
// notification center.
#include "host/win32/window.hpp"

#include <shobjidl.h>

#include <climits>
#include <cmath>

#include "host/core/system.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"PerloWindow";
constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, void*, void*);
CreateEnvironmentFn create_environment = nullptr;

std::wstring program_folder() {
    std::wstring exe = widen(sys::executable_path());
    size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1);
}

class Win32Window final : public BackendWindow {
public:
    Win32Window(Win32Backend& backend, const WindowConfig& cfg, std::shared_ptr<WindowHost> host)
        : backend_(backend), cfg_(cfg), host_(std::move(host)) {}
    ~Win32Window() override {
        if (overlay_icon_) DestroyIcon(overlay_icon_);
        if (taskbar_) taskbar_->Release();
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
    }

    Result<void> create();

    void show() override { ShowWindow(hwnd_, cfg_.focus ? SW_SHOW : SW_SHOWNOACTIVATE); }
    void hide() override { ShowWindow(hwnd_, SW_HIDE); }
    void unminimize() override {
        if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    }
    void set_focus() override {
        if (!IsWindowVisible(hwnd_) || IsIconic(hwnd_) || GetForegroundWindow() == hwnd_) return;
        bring_to_front(hwnd_);
    }
    void close() override { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
    Result<bool> is_visible() override { return IsWindowVisible(hwnd_) != FALSE; }
    Result<bool> is_focused() override { return GetForegroundWindow() == hwnd_; }
    void request_attention_critical() override { (void)request_attention(hwnd_); }
    void set_overlay(const std::optional<Image>& badge) override {
        pending_overlay_ = badge;
        overlay_pending_ = true;
        apply_overlay();
    }
    Result<void> navigate(const std::string& url) override {
        url_ = url;
        return err("the web view is not available");
    }
    void eval(const std::string&, PageDone done) override { done(err("the web view is not available")); }
    std::string url() override { return url_; }
    Result<json> query(std::string_view what) override {
        if (what == "title") {
            int n = GetWindowTextLengthW(hwnd_);
            std::wstring t(static_cast<size_t>(n) + 1, L'\0');
            GetWindowTextW(hwnd_, t.data(), n + 1);
            t.resize(static_cast<size_t>(n));
            return json(narrow(t));
        }
        if (what == "is_visible") return json(IsWindowVisible(hwnd_) != FALSE);
        if (what == "is_minimized") return json(IsIconic(hwnd_) != FALSE);
        if (what == "is_maximized") return json(IsZoomed(hwnd_) != FALSE);
        if (what == "is_focused") return json(GetForegroundWindow() == hwnd_);
        if (what == "scale_factor") return json(GetDpiForWindow(hwnd_) / 96.0);
        return err("unsupported window query");
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    void apply_overlay();

    Win32Backend& backend_;
    WindowConfig cfg_;
    std::shared_ptr<WindowHost> host_;
    HWND hwnd_ = nullptr;
    std::string url_;
    ITaskbarList3* taskbar_ = nullptr;
    bool button_exists_ = false;
    bool overlay_pending_ = false;
    std::optional<Image> pending_overlay_;
    HICON overlay_icon_ = nullptr;
};

Result<void> Win32Window::create() {
    static bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = Win32Window::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return err(system_message(GetLastError()));

    DWORD style = cfg_.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP;
    if (!cfg_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
    if (!cfg_.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
    if (!cfg_.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    DWORD ex = 0;
    if (cfg_.always_on_top) ex |= WS_EX_TOPMOST;
    if (cfg_.skip_taskbar) ex |= WS_EX_TOOLWINDOW;
    if (!cfg_.focus || !cfg_.focusable) ex |= WS_EX_NOACTIVATE;

    // Logical units at the scale of the monitor the window lands on.
    POINT where{cfg_.x ? static_cast<LONG>(*cfg_.x) : 0, cfg_.y ? static_cast<LONG>(*cfg_.y) : 0};
    HMONITOR mon = MonitorFromPoint(where, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi = 96;
    if (auto primary = backend_.primary_monitor(); primary && primary.value())
        dpi = static_cast<UINT>(std::lround(primary.value()->scale * 96));
    auto px = [&](double logical) { return static_cast<int>(std::lround(logical * dpi / 96.0)); };
    RECT r{0, 0, px(cfg_.width), px(cfg_.height)};
    AdjustWindowRectExForDpi(&r, style, FALSE, ex, dpi);
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (cfg_.x && cfg_.y) {
        x = px(*cfg_.x);
        y = px(*cfg_.y);
    } else if (cfg_.center) {
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(mon, &mi);
        x = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2;
        y = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2;
    }
    hwnd_ = CreateWindowExW(ex, kWindowClass, widen(cfg_.title).c_str(), style, x, y, w, h, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return err(system_message(GetLastError()));
    if (HICON icon = backend_.default_icon()) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    if (!cfg_.url.empty()) url_ = cfg_.url;
    if (cfg_.visible) show();
    return {};
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        reinterpret_cast<Win32Window*>(cs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == taskbar_button_created_message()) {
        button_exists_ = true;
        apply_overlay();
        return 0;
    }
    switch (msg) {
        case WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            double scale = GetDpiForWindow(hwnd_) / 96.0;
            if (cfg_.min_width) mm->ptMinTrackSize.x = static_cast<LONG>(*cfg_.min_width * scale);
            if (cfg_.min_height) mm->ptMinTrackSize.y = static_cast<LONG>(*cfg_.min_height * scale);
            if (cfg_.max_width) mm->ptMaxTrackSize.x = static_cast<LONG>(*cfg_.max_width * scale);
            if (cfg_.max_height) mm->ptMaxTrackSize.y = static_cast<LONG>(*cfg_.max_height * scale);
            return 0;
        }
        case WM_CLOSE: {
            bool prevented = false;
            WindowEvent ev;
            ev.kind = WindowEventKind::CloseRequested;
            ev.prevent_close = [&prevented] { prevented = true; };
            host_->window_event(ev);
            if (!prevented) {
                HWND h = hwnd_;
                auto host = host_;
                hwnd_ = nullptr;
                SetWindowLongPtrW(h, GWLP_USERDATA, 0);
                DestroyWindow(h);
                host->destroyed();  // drops the record, which owns this window
            }
            return 0;
        }
        case WM_ACTIVATE: {
            WindowEvent ev;
            ev.kind = WindowEventKind::Focused;
            ev.focused = LOWORD(wp) != WA_INACTIVE;
            host_->window_event(ev);
            break;
        }
        case WM_SIZE: {
            WindowEvent ev;
            ev.kind = WindowEventKind::Resized;
            host_->window_event(ev);
            break;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

void Win32Window::apply_overlay() {
    // The taskbar takes an overlay only once the window's button exists.
    if (!overlay_pending_ || !button_exists_) return;
    if (!taskbar_) {
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                    reinterpret_cast<void**>(&taskbar_))) ||
            FAILED(taskbar_->HrInit())) {
            if (taskbar_) taskbar_->Release();
            taskbar_ = nullptr;
            return;
        }
    }
    HICON next = pending_overlay_ ? icon_from_image(*pending_overlay_) : nullptr;
    if (pending_overlay_ && !next) return;
    taskbar_->SetOverlayIcon(hwnd_, next, nullptr);
    if (overlay_icon_) DestroyIcon(overlay_icon_);
    overlay_icon_ = next;
    overlay_pending_ = false;
}

}  // namespace

FlashRequest request_attention(HWND hwnd) {
    FlashRequest r;
    if (GetActiveWindow() == hwnd && !IsIconic(hwnd)) return r;
    r.made = true;
    r.info.cbSize = sizeof(FLASHWINFO);
    r.info.hwnd = hwnd;
    r.info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    r.info.uCount = UINT_MAX;
    r.info.dwTimeout = 0;
    FlashWindowEx(&r.info);
    return r;
}

void bring_to_front(HWND hwnd) {
    if (SetForegroundWindow(hwnd)) return;
    INPUT in[2]{};
    for (auto& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = VK_LMENU;
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_MENU, MAPVK_VK_TO_VSC));
        i.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
    }
    in[1].ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(2, in, sizeof(INPUT));
    SetForegroundWindow(hwnd);
}

UINT taskbar_button_created_message() {
    static const UINT msg = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return msg;
}

Result<void> load_web_view_runtime() {
    if (create_environment) return {};
    std::wstring path = program_folder() + kLoaderName;
    HMODULE mod = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!mod) return err("WebView2Loader.dll could not be loaded from " + narrow(path) + ": " + system_message(GetLastError()));
    auto fn = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(mod, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!fn) return err("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
    create_environment = fn;
    return {};
}

Result<std::unique_ptr<BackendWindow>> make_window(Win32Backend& backend, const WindowConfig& cfg,
                                                   std::shared_ptr<WindowHost> host) {
    auto w = std::make_unique<Win32Window>(backend, cfg, std::move(host));
    if (auto r = w->create(); !r) return err(r.error());
    return std::unique_ptr<BackendWindow>(std::move(w));
}

}  // namespace perlo::host::win32
