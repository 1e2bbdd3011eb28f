// Top-level windows: one Win32 window per label, sized in logical units at the
// monitor's scale, with the taskbar overlay and the attention request of the
// notification center, each holding one web view of the shared environment.
// The network-change notification's headers come before windows.h.
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "host/win32/window.hpp"

#include <shlwapi.h>
#include <shobjidl.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cctype>

#include "host/core/drawn_area.hpp"
#include "host/core/geometry.hpp"
#include "host/core/local_pages.hpp"
#include "host/core/page_care.hpp"
#include "host/core/page_message.hpp"
#include "host/core/url.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"PerloWindow";
constexpr const char* kNoPage = "the web view has no page yet";
// The longest call id the script interface puts before a message.
constexpr size_t kCallIdLimit = 40;
// The window's timers of keeping its page.
constexpr UINT_PTR kReloadTimer = 0x5001, kSettleTimer = 0x5002, kRetryTimer = 0x5003, kUnresponsiveTimer = 0x5004;

// Takes a string the web view allocated for us.
std::string take_string(LPWSTR s) {
    if (!s) return {};
    std::string out = narrow(s);
    CoTaskMemFree(s);
    return out;
}

template <class T>
void release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Whether `url` starts with a scheme ("https:", "about:"): an address of its
// own, not a path of the built-in pages.
bool has_scheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (char c : url.substr(1)) {
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// A report of the drawn area is the web view's message "perlo-sekil:" + the
// call key + the report; no call of the script interface has that form (a
// call id has no "-"). A report longer than this is longer than any that
// `kMostDrawnBoxes` boxes make and is refused before it is read.
const std::wstring kDrawnAreaPrefix = widen(std::string(kDrawnAreaMessage) + ":");
constexpr size_t kDrawnAreaLimit = 16 * 1024;

// Splits a message of the script interface into its call id and the message
// proper ("<id>:<message>"); nothing when it has no well-formed id.
std::optional<std::pair<std::wstring_view, std::wstring_view>> split_call(std::wstring_view text) {
    size_t colon = text.substr(0, kCallIdLimit + 1).find(L':');
    if (colon == std::wstring_view::npos || colon == 0) return std::nullopt;
    for (wchar_t c : text.substr(0, colon))
        if (!(c == L'.' || (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z'))) return std::nullopt;
    return std::make_pair(text.substr(0, colon), text.substr(colon + 1));
}

class Win32Window final : public BackendWindow {
public:
    Win32Window(Win32Backend& backend, const WindowConfig& cfg, std::shared_ptr<WindowHost> host)
        : backend_(backend), cfg_(cfg), host_(std::move(host)), self_(std::make_shared<Win32Window*>(this)) {}
    ~Win32Window() override {
        if (network_) CancelMibChangeNotify2(network_);  // waits for a notification in progress
        delete network_context_;
        *self_ = nullptr;  // callbacks still held by the web view find no window
        close_web_view();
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
    Result<void> navigate(const std::string& url) override;
    void eval(const std::string& script, PageDone done) override;
    void end_page() override { reload_after_failure(); }
    void set_position(double x, double y) override {
        if (!hwnd_) return;
        const double scale = GetDpiForWindow(hwnd_) / 96.0;
        SetWindowPos(hwnd_, nullptr, static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(y * scale)), 0,
                     0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    std::string url() override {
        if (view_) {
            LPWSTR source = nullptr;
            if (SUCCEEDED(view_->get_Source(&source))) return take_string(source);
        }
        return pending_navigation_ ? *pending_navigation_ : url_;
    }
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

    // The web view: asked for once the window exists, attached when the
    // environment has made its controller.
    void open_web_view();
    void attach(wv2::ICoreWebView2Controller* controller);
    void close_web_view();
    void fit_web_view();
    Result<std::string> address_of(const std::string& url) const;
    Result<void> go(const std::string& address);
    void on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);
    void add_start_script(const std::string& source);
    // The drawn area of a transparent window (drawn_area.hpp): the page's
    // reports and the window region made of the last good one.
    void on_drawn_area(const std::string& source, std::wstring_view body);
    void apply_drawn_area();
    void on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_process_failed(wv2::ProcessFailedKind kind);
    void reload_after_failure();
    // Keeping the page (page_care.hpp).
    void on_navigation_completed(bool success, int status);
    void on_timer(UINT_PTR id);
    void load_intended();
    void try_failed_again();
    void end_failure_run();
    bool is_failure_page(std::string_view uri) const;
    void watch_network();
    // Runs `fn` with this window on a later turn of the loop, when it still exists.
    void later(std::function<void(Win32Window&)> fn);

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

    // Points at this window until it is destroyed; every callback the web
    // view holds keeps a copy and checks it.
    std::shared_ptr<Win32Window*> self_;
    wv2::ICoreWebView2Environment* environment_ = nullptr;  // the one the controller came from
    wv2::ICoreWebView2Controller* controller_ = nullptr;
    wv2::ICoreWebView2* view_ = nullptr;
    // The address a navigation asked for before the web view was attached.
    std::optional<std::string> pending_navigation_;

    // The address the window is meant to show: the one asked for, then each
    // document's that loaded (the error page's excepted), so that a page whose
    // process ended is loaded again also when nothing had loaded.
    std::string intended_;
    // No navigation has completed since the page's process started: the
    // process is never ended then.
    bool first_load_ = true;
    CrashRun crash_run_{page_timings};
    bool reload_pending_ = false;
    // A failed load of a remote address shows the error page and is tried
    // again: the address (empty while no failure is pending) and the waits.
    std::string failed_;
    RetrySchedule retry_{page_timings};
    bool retry_pending_ = false;
    // An unresponsive report whose answer is awaited; the generation of the report.
    unsigned unresponsive_ = 0;
    bool unresponsive_pending_ = false;
    struct NetworkWatch {
        Win32Backend* backend;
        std::shared_ptr<Win32Window*> self;
    };
    HANDLE network_ = nullptr;
    NetworkWatch* network_context_ = nullptr;
    // The boxes of the page's last good report; none before the first, when
    // the window shows nothing and takes no click.
    std::vector<DrawnBox> drawn_;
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
        // Limited to the monitor's work area with its frame, never below the
        // minimum size, and centred in the work area.
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoW(mon, &mi);
        const RECT& wa = mi.rcWork;
        const int frame_w = w - px(cfg_.width), frame_h = h - px(cfg_.height);
        Area a = centred_in(Area{double(wa.left), double(wa.top), double(wa.right - wa.left), double(wa.bottom - wa.top)},
                            px(cfg_.width), px(cfg_.height), cfg_.min_width ? px(*cfg_.min_width) : 1,
                            cfg_.min_height ? px(*cfg_.min_height) : 1, frame_w, frame_h);
        x = static_cast<int>(a.x);
        y = static_cast<int>(a.y);
        w = static_cast<int>(a.width) + frame_w;
        h = static_cast<int>(a.height) + frame_h;
    }
    hwnd_ = CreateWindowExW(ex, kWindowClass, widen(cfg_.title).c_str(), style, x, y, w, h, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
    if (!hwnd_) return err(system_message(GetLastError()));
    if (HICON icon = backend_.default_icon()) {
        SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    auto first = address_of(cfg_.url.empty() ? "index.html" : cfg_.url);
    if (!first) return err(first.error());
    pending_navigation_ = first.value();
    intended_ = first.value();
    apply_drawn_area();
    open_web_view();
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
        case WM_TIMER:
            if (wp >= kReloadTimer && wp <= kUnresponsiveTimer) {
                KillTimer(hwnd_, wp);
                on_timer(wp);
                return 0;
            }
            break;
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
                close_web_view();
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
        case WM_SETFOCUS:
            // The keyboard goes on to the page.
            if (controller_) controller_->MoveFocus(0 /* programmatic */);
            break;
        case WM_SETTINGCHANGE:
            if (wp == SPI_SETWORKAREA) backend_.work_area_moved();
            break;
        case WM_DISPLAYCHANGE:
            backend_.work_area_moved();
            break;
        case WM_DPICHANGED:
            apply_drawn_area();
            break;
        case WM_SIZE: {
            fit_web_view();
            apply_drawn_area();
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

// ---------------------------------------------------------------------------
// The web view

using wv2::Callback;

void Win32Window::later(std::function<void(Win32Window&)> fn) {
    auto self = self_;
    backend_.post([self, fn = std::move(fn)] {
        if (Win32Window* w = *self) fn(*w);
    });
}

void Win32Window::open_web_view() {
    auto self = self_;
    backend_.with_environment([self](wv2::ICoreWebView2Environment* env) {
        Win32Window* w = *self;
        if (!w || !w->hwnd_) return;
        release(w->environment_);
        env->AddRef();
        w->environment_ = env;
        auto* done = new Callback<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  wv2::ICoreWebView2Controller*>(
            wv2::kIidControllerCompleted, [self](HRESULT hr, wv2::ICoreWebView2Controller* controller) {
                Win32Window* w = *self;
                if (!w) {
                    if (SUCCEEDED(hr) && controller) controller->Close();
                    return S_OK;
                }
                if (FAILED(hr) || !controller) {
                    std::fprintf(stderr, "the web view of the window %s could not be made: %s\n", w->cfg_.label.c_str(),
                                 system_message(static_cast<unsigned long>(FAILED(hr) ? hr : E_POINTER)).c_str());
                    std::fflush(stderr);
                    return S_OK;
                }
                w->attach(controller);
                return S_OK;
            });
        HRESULT hr = env->CreateCoreWebView2Controller(w->hwnd_, done);
        done->Release();
        if (FAILED(hr)) {
            std::fprintf(stderr, "the web view of the window %s could not be made: %s\n", w->cfg_.label.c_str(),
                         system_message(static_cast<unsigned long>(hr)).c_str());
            std::fflush(stderr);
        }
    });
}

void Win32Window::attach(wv2::ICoreWebView2Controller* controller) {
    controller->AddRef();
    controller_ = controller;
    if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) {
        view_ = nullptr;
        std::fprintf(stderr, "the web view of the window %s has no page\n", cfg_.label.c_str());
        std::fflush(stderr);
        return;
    }
    wv2::ICoreWebView2Settings* settings = nullptr;
    if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
        settings->put_IsScriptEnabled(cfg_.javascript_disabled ? FALSE : TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_IsZoomControlEnabled(cfg_.zoom_hotkeys_enabled ? TRUE : FALSE);
        settings->Release();
    }
    if (cfg_.transparent) {
        wv2::ICoreWebView2Controller2* c2 = nullptr;
        if (SUCCEEDED(controller_->QueryInterface(wv2::kIidController2, reinterpret_cast<void**>(&c2))) && c2) {
            c2->put_DefaultBackgroundColor(wv2::Color{0, 0, 0, 0});
            c2->Release();
        }
    }
    fit_web_view();
    controller_->put_IsVisible(TRUE);
    // A window that took the focus before its web view came hands it on now.
    if (GetFocus() == hwnd_) controller_->MoveFocus(0 /* programmatic */);

    // The start-up scripts, for every document, before the first navigation.
    for (const std::string& src : host_->page_scripts()) add_start_script(src);
    if (cfg_.transparent) {
        // The drawn area is reported by a script of the host's own. It shares
        // the page's script world, so its reports carry the call key, kept in
        // its closure as the interface keeps it: what the page's own scripts
        // post under the report's name does not count. (The page still decides
        // what it draws, and so what is reported; the reading bounds that.)
        add_start_script(host_->with_invoke_key(drawn_area_script(R"JS((function () {
    var port = window.chrome && window.chrome.webview;
    if (window.top !== window || !port || typeof port.postMessage !== "function") return null;
    var post = port.postMessage.bind(port), head = "perlo-sekil:" + "@@PERLO_KEY@@";
    return function (text) { post(head + text); };
  })())JS")));
    }

    auto self = self_;
    wv2::EventToken token{};
    auto* message = new Callback<wv2::ICoreWebView2WebMessageReceivedEventHandler, wv2::ICoreWebView2*,
                                 wv2::ICoreWebView2WebMessageReceivedEventArgs*>(
        wv2::kIidWebMessageReceivedHandler,
        [self](wv2::ICoreWebView2*, wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (Win32Window* w = *self; w && args) w->on_message(args);
            return S_OK;
        });
    view_->add_WebMessageReceived(message, &token);
    message->Release();

    auto* loading = new Callback<wv2::ICoreWebView2ContentLoadingEventHandler, wv2::ICoreWebView2*,
                                 wv2::ICoreWebView2ContentLoadingEventArgs*>(
        wv2::kIidContentLoadingHandler, [self](wv2::ICoreWebView2*, wv2::ICoreWebView2ContentLoadingEventArgs*) {
            // A new document: the listeners of the one before are gone.
            if (Win32Window* w = *self) w->host_->page_reset();
            return S_OK;
        });
    view_->add_ContentLoading(loading, &token);
    loading->Release();

    auto* failed = new Callback<wv2::ICoreWebView2ProcessFailedEventHandler, wv2::ICoreWebView2*,
                                wv2::ICoreWebView2ProcessFailedEventArgs*>(
        wv2::kIidProcessFailedHandler, [self](wv2::ICoreWebView2*, wv2::ICoreWebView2ProcessFailedEventArgs* args) {
            wv2::ProcessFailedKind kind = wv2::kRenderProcessExited;
            if (args) args->get_ProcessFailedKind(&kind);
            if (Win32Window* w = *self) w->on_process_failed(kind);
            return S_OK;
        });
    view_->add_ProcessFailed(failed, &token);
    failed->Release();

    auto* completed = new Callback<wv2::ICoreWebView2NavigationCompletedEventHandler, wv2::ICoreWebView2*,
                                   wv2::ICoreWebView2NavigationCompletedEventArgs*>(
        wv2::kIidNavigationCompletedHandler,
        [self](wv2::ICoreWebView2*, wv2::ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = TRUE;
            int32_t status = 0;
            if (args) {
                args->get_IsSuccess(&success);
                args->get_WebErrorStatus(&status);
            }
            if (Win32Window* w = *self) w->on_navigation_completed(success != FALSE, status);
            return S_OK;
        });
    view_->add_NavigationCompleted(completed, &token);
    completed->Release();
    watch_network();

    // Pages get no device or browser permissions (the camera, the location,
    // the browser's own notifications), as on every platform.
    auto* permission = new Callback<wv2::ICoreWebView2PermissionRequestedEventHandler, wv2::ICoreWebView2*,
                                    wv2::ICoreWebView2PermissionRequestedEventArgs*>(
        wv2::kIidPermissionRequestedHandler,
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2PermissionRequestedEventArgs* args) {
            if (args) args->put_State(wv2::kPermissionDeny);
            return S_OK;
        });
    view_->add_PermissionRequested(permission, &token);
    permission->Release();

    // A page's request for a window of its own (window.open) opens nothing,
    // as in the Linux web view; links meant for a new window go to the
    // system's browser through the opener's page script.
    auto* popup = new Callback<wv2::ICoreWebView2NewWindowRequestedEventHandler, wv2::ICoreWebView2*,
                               wv2::ICoreWebView2NewWindowRequestedEventArgs*>(
        wv2::kIidNewWindowRequestedHandler,
        [](wv2::ICoreWebView2*, wv2::ICoreWebView2NewWindowRequestedEventArgs* args) {
            if (args) args->put_Handled(TRUE);
            return S_OK;
        });
    view_->add_NewWindowRequested(popup, &token);
    popup->Release();

    // The built-in pages: only requests on the local origin reach the handler.
    auto* resource = new Callback<wv2::ICoreWebView2WebResourceRequestedEventHandler, wv2::ICoreWebView2*,
                                  wv2::ICoreWebView2WebResourceRequestedEventArgs*>(
        wv2::kIidWebResourceRequestedHandler,
        [self](wv2::ICoreWebView2*, wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (Win32Window* w = *self; w && args) w->on_resource(args);
            return S_OK;
        });
    view_->add_WebResourceRequested(resource, &token);
    resource->Release();
    view_->AddWebResourceRequestedFilter(widen(backend_.local_origin().base() + "*").c_str(), wv2::kResourceContextAll);

    if (pending_navigation_) {
        std::string address = std::move(*pending_navigation_);
        pending_navigation_.reset();
        if (auto r = go(address); !r) {
            std::fprintf(stderr, "the window %s could not load %s: %s\n", cfg_.label.c_str(), address.c_str(),
                         r.error().c_str());
            std::fflush(stderr);
        }
    }
}

void Win32Window::add_start_script(const std::string& source) {
    std::string label = cfg_.label;
    auto* added = new Callback<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        wv2::kIidAddScriptCompleted, [label](HRESULT hr, LPCWSTR) {
            if (FAILED(hr)) {
                std::fprintf(stderr, "a start-up script of the window %s was not taken: %s\n", label.c_str(),
                             system_message(static_cast<unsigned long>(hr)).c_str());
                std::fflush(stderr);
            }
            return S_OK;
        });
    view_->AddScriptToExecuteOnDocumentCreated(widen(source).c_str(), added);
    added->Release();
}

void Win32Window::close_web_view() {
    if (controller_) controller_->Close();
    release(view_);
    release(controller_);
    release(environment_);
}

void Win32Window::fit_web_view() {
    if (!controller_ || !hwnd_) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    controller_->put_Bounds(r);
}

Result<std::string> Win32Window::address_of(const std::string& url) const {
    if (has_scheme(url)) {
        // The host's one URL rule decides; the web view is handed its result.
        auto parsed = parse_url(url);
        if (!parsed) return err(parsed.error());
        return serialize_url(parsed.value());
    }
    return backend_.local_origin().address_of(url);
}

Result<void> Win32Window::go(const std::string& address) {
    url_ = address;
    HRESULT hr = view_->Navigate(widen(address).c_str());
    if (FAILED(hr)) return err(system_message(static_cast<unsigned long>(hr)));
    return {};
}

Result<void> Win32Window::navigate(const std::string& url) {
    auto address = address_of(url);
    if (!address) return err(address.error());
    // A new address asked for: a failure of the one before is no longer tried again.
    intended_ = address.value();
    end_failure_run();
    if (!view_) {
        // The web view is still being made: it loads this address once attached.
        pending_navigation_ = address.value();
        url_ = address.value();
        return {};
    }
    return go(address.value());
}

void Win32Window::eval(const std::string& script, PageDone done) {
    if (!view_) return done(err(kNoPage));
    auto once = std::make_shared<PageDone>(std::move(done));
    auto finish = [once](Result<void> r) {
        if (!*once) return;
        PageDone d = std::move(*once);
        *once = nullptr;
        d(std::move(r));
    };
    // The web view gives the script's value as JSON; a script that threw, or
    // a page that went away meanwhile, gives something other than true.
    auto* ran = new Callback<wv2::ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        wv2::kIidExecuteScriptCompleted, [finish](HRESULT hr, LPCWSTR result) {
            if (FAILED(hr))
                finish(err("the page did not run the script: " + system_message(static_cast<unsigned long>(hr))));
            else if (!result || std::wstring_view(result) != L"true")
                finish(err("the page did not run the script"));
            else
                finish({});
            return S_OK;
        });
    HRESULT hr = view_->ExecuteScript(widen(script).c_str(), ran);
    ran->Release();
    if (FAILED(hr)) finish(err("the page did not run the script: " + system_message(static_cast<unsigned long>(hr))));
}

void Win32Window::on_message(wv2::ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The address of the document that sent the message, as the web view
    // reports it: the call is checked against it.
    LPWSTR source_text = nullptr;
    std::string source = SUCCEEDED(args->get_Source(&source_text)) ? take_string(source_text) : std::string();
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text)) || !text) {
        if (text) CoTaskMemFree(text);
        return;  // not the script interface's text: nobody to answer
    }
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> owned(text, &CoTaskMemFree);
    if (std::wstring_view(text).substr(0, kDrawnAreaPrefix.size()) == kDrawnAreaPrefix) {
        on_drawn_area(source, std::wstring_view(text).substr(kDrawnAreaPrefix.size()));
        return;  // never a call, and never answered
    }
    auto call = split_call(text);
    if (!call) return;
    std::string id = narrow(call->first);
    std::wstring_view body = call->second;

    // Answers go back on the main thread, to the calling document's own
    // interface: "1" + the answer's JSON, or "0" + the error's JSON string.
    // The web view runs a script in whatever document it shows by then, so the
    // answer is handed over only in a document of the sender's origin (a
    // document's location cannot be stood in for by the page); the call id
    // then picks the calling document among those.
    std::string origin = "null";
    if (auto parsed = parse_url(source); parsed && parsed.value().host)
        origin = parsed.value().scheme + "://" + *parsed.value().host +
                 (parsed.value().port ? ":" + std::to_string(*parsed.value().port) : std::string());
    auto self = self_;
    Win32Backend* backend = &backend_;
    Responder responder([self, backend, id, origin](bool ok, std::string answer) {
        std::string script = "window.location.origin===";
        write_json_string(script, origin);
        script += "&&window.__PERLO_IC__&&window.__PERLO_IC__.answer(";
        write_json_string(script, id);
        script += ',';
        write_json_string(script, std::string(ok ? "1" : "0") + answer);
        script += ')';
        auto give = [self, script = std::move(script)] {
            if (Win32Window* w = *self) w->eval(script, [](Result<void>) {});
        };
        if (backend->is_main_thread())
            give();
        else
            backend->post(std::move(give));
    });
    // The key and the length decide before the rest is converted.
    auto refusal = host_->refuse_before_reading(narrow(body.substr(0, kInvokeKeyLength)), body.size());
    if (refusal) {
        responder.reject(*refusal);
        return;
    }
    std::string message = narrow(body);
    owned.reset();
    std::optional<std::string> committed;
    if (!source.empty()) committed = std::move(source);
    auto host = host_;
    host->page_message(committed, message, std::move(responder));
}

// A report counts only in a transparent window, from a document of the
// built-in pages, with the call key; one that `drawn_boxes` refuses leaves the
// window's shape as it was.
void Win32Window::on_drawn_area(const std::string& source, std::wstring_view body) {
    if (!cfg_.transparent || body.size() > kInvokeKeyLength + kDrawnAreaLimit) return;
    auto parsed = parse_url(source);
    if (!parsed || !backend_.local_origin().holds(parsed.value())) return;
    if (host_->refuse_before_reading(narrow(body.substr(0, kInvokeKeyLength)), body.size())) return;
    auto boxes = drawn_boxes(narrow(body.substr(kInvokeKeyLength)));
    if (!boxes) return;
    drawn_ = std::move(*boxes);
    apply_drawn_area();
}

// The window region of a transparent window is the area its page draws: the
// rest of the window is neither drawn nor takes clicks, which reach the window
// beneath. The web view's own window, a child, is clipped by it too.
void Win32Window::apply_drawn_area() {
    if (!cfg_.transparent || !hwnd_) return;
    RECT client{};
    GetClientRect(hwnd_, &client);
    const double scale = GetDpiForWindow(hwnd_) / 96.0;
    HRGN area = CreateRectRgn(0, 0, 0, 0);
    if (!area) return;
    auto px = [scale](double css) { return static_cast<int>(std::lround(css * scale)); };
    for (const DrawnBox& drawn : drawn_) {
        auto b = drawn_box_within(drawn, client.right / scale, client.bottom / scale);
        if (!b) continue;
        const int left = px(b->x), top = px(b->y), right = px(b->x + b->width), bottom = px(b->y + b->height);
        const int corner = 2 * px(b->radius);
        // A rounded region ends a pixel before the right and bottom edges it
        // is given, a rectangular one at them.
        HRGN one = corner > 0 ? CreateRoundRectRgn(left, top, right + 1, bottom + 1, corner, corner)
                              : CreateRectRgn(left, top, right, bottom);
        if (!one) continue;
        CombineRgn(area, area, one, RGN_OR);
        DeleteObject(one);
    }
    if (HRGN inside = CreateRectRgn(0, 0, client.right, client.bottom)) {
        CombineRgn(area, area, inside, RGN_AND);
        DeleteObject(inside);
    }
    // The region is in the window's coordinates, the boxes in its client area's.
    POINT origin{0, 0};
    RECT window{};
    ClientToScreen(hwnd_, &origin);
    GetWindowRect(hwnd_, &window);
    OffsetRgn(area, origin.x - window.left, origin.y - window.top);
    if (!SetWindowRgn(hwnd_, area, IsWindowVisible(hwnd_))) DeleteObject(area);  // the system owns it once set
}

void Win32Window::on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args) {
    wv2::ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->get_Request(&request)) || !request) return;
    LPWSTR uri_text = nullptr;
    std::string uri = SUCCEEDED(request->get_Uri(&uri_text)) ? take_string(uri_text) : std::string();
    request->Release();
    // Served exactly where the call check counts pages as local; any other
    // request goes on untouched. The path goes to the page lookup as the
    // request carries it, still percent-encoded: the lookup decodes it once.
    auto parsed = parse_url(uri);
    if (!parsed || !backend_.local_origin().holds(parsed.value()) || !environment_) return;
    std::optional<LocalPage> page;
    if (backend_.options().assets) page = resolve_local_page(parsed.value().path, backend_.options().assets);
    IStream* content = nullptr;
    int status = 404;
    std::wstring reason = L"Not Found", headers;
    if (page) {
        content = SHCreateMemStream(page->bytes.data(), static_cast<UINT>(page->bytes.size()));
        std::string type(local_page_media_type(page->key));
        if (type.rfind("text/", 0) == 0) type += "; charset=utf-8";
        headers = L"Content-Type: " + widen(type);
        status = 200;
        reason = L"OK";
    }
    wv2::ICoreWebView2WebResourceResponse* response = nullptr;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(content, status, reason.c_str(), headers.c_str(), &response)) &&
        response) {
        args->put_Response(response);
        response->Release();
    }
    if (content) content->Release();
}

// A page whose process ended (crashed, killed, or ended by us because it
// stayed unresponsive) is loaded again at the window's intended address, after
// a delay that grows while the process keeps ending; until that document is
// loaded the window has no page to take events. A process the runtime reports
// unresponsive is asked to run a script: it is ended only when it has not run
// it within a slow machine's stall time, and never before its first load.
void Win32Window::on_process_failed(wv2::ProcessFailedKind kind) {
    switch (kind) {
        case wv2::kRenderProcessExited:
            reload_after_failure();
            break;
        case wv2::kRenderProcessUnresponsive: {
            if (first_load_ || unresponsive_pending_ || !hwnd_) break;
            unresponsive_pending_ = true;
            const unsigned report = ++unresponsive_;
            SetTimer(hwnd_, kUnresponsiveTimer, static_cast<UINT>(page_timings.unresponsive_grace.count()), nullptr);
            auto self = self_;
            eval("true", [self, report](Result<void> r) {
                Win32Window* w = *self;
                if (!w || !r || report != w->unresponsive_) return;
                // It answered: it goes on.
                w->unresponsive_pending_ = false;
                if (w->hwnd_) KillTimer(w->hwnd_, kUnresponsiveTimer);
            });
            break;
        }
        case wv2::kBrowserProcessExited: {
            // Every web view of the environment is gone with it: a new
            // environment, a new web view, and the address shown before.
            host_->page_gone();
            later([](Win32Window& w) {
                std::string address = w.url();
                wv2::ICoreWebView2Environment* dead = w.environment_;
                if (dead) dead->AddRef();
                w.close_web_view();
                w.pending_navigation_ = address;
                w.backend_.renew_environment(dead);
                if (dead) dead->Release();
                w.open_web_view();
            });
            break;
        }
        default:
            // A frame's process: the page itself goes on.
            break;
    }
}

void Win32Window::reload_after_failure() {
    host_->page_gone();
    first_load_ = true;
    unresponsive_pending_ = false;
    ++unresponsive_;
    if (!hwnd_) return;
    KillTimer(hwnd_, kUnresponsiveTimer);
    KillTimer(hwnd_, kSettleTimer);
    Millis delay = crash_run_.ended();
    if (unsigned n = crash_run_.steady()) host_->log_error(crash_run_log_text(cfg_.label, n));
    if (reload_pending_) return;
    reload_pending_ = true;
    SetTimer(hwnd_, kReloadTimer, static_cast<UINT>(delay.count()), nullptr);
}

void Win32Window::on_timer(UINT_PTR id) {
    switch (id) {
        case kReloadTimer:
            reload_pending_ = false;
            load_intended();
            break;
        case kSettleTimer:
            if (unsigned n = crash_run_.settled()) host_->log_error(crash_run_log_text(cfg_.label, n));
            break;
        case kRetryTimer:
            retry_pending_ = false;
            try_failed_again();
            break;
        case kUnresponsiveTimer:
            // Still no answer to the script: the process is ended by loading the page anew.
            if (!unresponsive_pending_) break;
            unresponsive_pending_ = false;
            host_->log_error(unresponsive_log_text(cfg_.label, page_timings.unresponsive_grace));
            reload_after_failure();
            break;
        default:
            break;
    }
}

void Win32Window::load_intended() {
    if (!view_) return;
    std::string address = failed_.empty() ? intended_ : failed_;
    if (address.empty()) address = url_;
    if (auto r = go(address); !r) {
        std::fprintf(stderr, "the window %s could not load %s: %s\n", cfg_.label.c_str(), address.c_str(),
                     r.error().c_str());
        std::fflush(stderr);
    }
}

bool Win32Window::is_failure_page(std::string_view uri) const {
    std::string page = backend_.local_origin().address_of(kFailurePage);
    return uri.substr(0, page.size()) == page && (uri.size() == page.size() || uri[page.size()] == '?');
}

// A main-frame navigation of a remote address that failed at the network
// level shows the built-in error page instead of the runtime's own, logs the
// first failure of a run, and is tried again later. An answer of the service
// with any HTTP status is its own page and completes as a success.
void Win32Window::on_navigation_completed(bool success, int status) {
    first_load_ = false;
    // A run of ends is over once a reloaded page has lived a while after its
    // navigation completed (not from the reload's start: a loaded machine can
    // take longer than that to bring up the new process at all).
    if (crash_run_.count() && hwnd_)
        SetTimer(hwnd_, kSettleTimer, static_cast<UINT>(page_timings.crash_run_quiet.count()), nullptr);
    std::string address;
    if (view_) {
        LPWSTR source = nullptr;
        if (SUCCEEDED(view_->get_Source(&source))) address = take_string(source);
    }
    if (success) {
        if (!address.empty() && !is_failure_page(address)) {
            intended_ = address;
            end_failure_run();
        }
        return;
    }
    LoadFailure f = load_failure_of_web_status(status);
    if (f == LoadFailure::NotNetwork || !remote_address(address)) return;
    if (failed_.empty()) host_->log_error(load_failure_log_text(cfg_.label, address, f, "WebErrorStatus " + std::to_string(status)));
    failed_ = address;
    intended_ = address;
    (void)go(backend_.local_origin().address_of(failure_page_path(address, f)));
    if (!retry_pending_ && hwnd_) {
        retry_pending_ = true;
        SetTimer(hwnd_, kRetryTimer, static_cast<UINT>(retry_.next().count()), nullptr);
    }
}

void Win32Window::try_failed_again() {
    if (failed_.empty() || !view_) return;
    if (hwnd_) KillTimer(hwnd_, kRetryTimer);
    retry_pending_ = false;
    (void)go(failed_);
}

void Win32Window::end_failure_run() {
    failed_.clear();
    retry_.reset();
    retry_pending_ = false;
    if (hwnd_) KillTimer(hwnd_, kRetryTimer);
}

// The system reports a change of the network's interfaces (an address or a
// link came or went): a failed load is tried again at once.
void Win32Window::watch_network() {
    if (network_) return;
    // Read on the system's notification thread: nothing of the window is
    // touched there, the change is handed to the main thread.
    auto* context = new NetworkWatch{&backend_, self_};
    auto changed = [](PVOID ctx, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE type) {
        if (type == MibInitialNotification) return;
        auto* watch = static_cast<NetworkWatch*>(ctx);
        watch->backend->post([self = watch->self] {
            if (Win32Window* w = *self; w && !w->failed_.empty()) w->try_failed_again();
        });
    };
    if (NotifyIpInterfaceChange(AF_UNSPEC, changed, context, FALSE, &network_) != NO_ERROR) {
        network_ = nullptr;
        delete context;
        return;
    }
    network_context_ = context;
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

Result<std::unique_ptr<BackendWindow>> make_window(Win32Backend& backend, const WindowConfig& cfg,
                                                   std::shared_ptr<WindowHost> host) {
    auto w = std::make_unique<Win32Window>(backend, cfg, std::move(host));
    if (auto r = w->create(); !r) return err(r.error());
    return std::unique_ptr<BackendWindow>(std::move(w));
}

}  // namespace perlo::host::win32
