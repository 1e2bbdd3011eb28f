#include "host/win32/single_instance.hpp"

#include <memory>
#include <vector>

#include "host/core/handover.hpp"
#include "host/core/platform.hpp"
#include "host/core/system.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host {

namespace win32 {

InstanceNames instance_names(const std::string& identifier) {
    std::wstring id = widen(identifier);
    return {id + L"-sim", id + L"-sic", id + L"-siw"};
}

bool hand_over(const InstanceNames& names, const std::string& text) {
    HWND target = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
    if (!target) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(target, &pid);
    if (pid != 0) AllowSetForegroundWindow(pid);
    COPYDATASTRUCT cds{};
    cds.dwData = kHandoverTag;
    cds.cbData = static_cast<DWORD>(text.size());  // the NUL included
    cds.lpData = const_cast<char*>(text.data());
    SendMessageW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    return true;
}

}  // namespace win32

namespace {

using win32::narrow;

// What the message window keeps as its user data.
struct Receiver {
    std::shared_ptr<App> app;
    SecondInstanceCallback cb;
};

std::string working_directory() {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    DWORD got = GetCurrentDirectoryW(n, buf.data());
    if (got == 0 || got >= n) return {};
    buf.resize(got);
    // Unpaired surrogates are not valid Unicode: the empty text is sent instead.
    for (size_t i = 0; i < buf.size(); ++i) {
        wchar_t c = buf[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= buf.size() || buf[i + 1] < 0xDC00 || buf[i + 1] > 0xDFFF) return {};
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
    }
    return narrow(buf);
}

LRESULT CALLBACK message_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            return 0;
        }
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            if (!cds || cds->dwData != kHandoverTag) return 1;
            auto* r = reinterpret_cast<Receiver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            if (!r || !cds->lpData) return 1;
            // Longer than any real start's hand-over: refused unread.
            if (cds->cbData > kHandoverMaxBytes) return 1;
            // The text up to its first NUL byte. The system copied only cbData
            // bytes, so the NUL must lie among them; a message without one is
            // malformed and dropped rather than read past its end.
            std::string_view bytes(static_cast<const char*>(cds->lpData), cds->cbData);
            if (bytes.find('\0') == std::string_view::npos) return 1;
            std::optional<Handover> h = read_handover(bytes);
            if (!h) return 1;
            r->cb(*r->app, std::move(h->args), std::move(h->cwd));
            return 1;
        }
        case WM_DESTROY: {
            delete reinterpret_cast<Receiver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

class SingleInstance final : public Plugin {
public:
    explicit SingleInstance(SecondInstanceCallback cb) : cb_(std::move(cb)) {}
    ~SingleInstance() override { release(); }
    std::string name() const override { return "single-instance"; }

    Result<void> init(App& app) override {
        const auto names = win32::instance_names(app.context().identifier);
        HANDLE mutex = CreateMutexW(nullptr, TRUE, names.mutex.c_str());
        if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
            // A second start. Without the running instance's window it goes on
            // as an ordinary instance; the handle stays open and unused.
            if (win32::hand_over(names, handover_text(working_directory(), app.args()))) app.exit_now(0);
            return {};
        }
        // Any other outcome, a failure included, is a first start.
        mutex_ = mutex;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = message_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = names.window_class.c_str();
        RegisterClassExW(&wc);
        auto* receiver = new Receiver{app.handle(), cb_};
        window_ = CreateWindowExW(win32::kMessageWindowExStyle, names.window_class.c_str(), names.window_title.c_str(), 0,
                                  0, 0, 0, 0, nullptr, nullptr, wc.hInstance, receiver);
        if (!window_) {
            delete receiver;
            return {};
        }
        SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(win32::kMessageWindowStyle));
        return {};
    }

    void on_exit(App&) override { release(); }

private:
    void release() {
        if (mutex_) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
            mutex_ = nullptr;
        }
        if (window_) {
            DestroyWindow(window_);
            window_ = nullptr;
        }
    }

    SecondInstanceCallback cb_;
    HANDLE mutex_ = nullptr;
    HWND window_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance(SecondInstanceCallback cb) {
    return std::make_unique<SingleInstance>(std::move(cb));
}

}  // namespace perlo::host
