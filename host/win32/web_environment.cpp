// The web view's loader and the one web view environment of the process: the
// loader is WebView2Loader.dll beside the program; the environment's user-data
// folder is the local data folder, shared by every window's web view.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/core/system.hpp"
#include "host/win32/wide.hpp"
#include "host/win32/win32_backend.hpp"
#include "host/win32/window.hpp"

namespace perlo::host::win32 {

namespace {

constexpr const wchar_t* kLoaderName = L"WebView2Loader.dll";
// The oldest runtime that has every interface the backend needs.
constexpr const wchar_t* kTargetRuntime = L"86.0.616.0";

wv2::CreateEnvironmentWithOptions create_environment = nullptr;

std::wstring program_folder() {
    std::wstring exe = widen(sys::executable_path());
    size_t slash = exe.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1);
}

// A copy the caller frees with CoTaskMemFree, as the interface's getters give.
HRESULT task_copy(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    size_t bytes = (s.size() + 1) * sizeof(wchar_t);
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!p) return E_OUTOFMEMORY;
    std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
    *out = p;
    return S_OK;
}

// The environment options the loader reads: the browser arguments, and the
// runtime version the interfaces above need.
class EnvironmentOptions final : public wv2::ComObject<wv2::ICoreWebView2EnvironmentOptions> {
public:
    explicit EnvironmentOptions(std::wstring args)
        : ComObject(wv2::kIidEnvironmentOptions), args_(std::move(args)) {}
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* v) override { return task_copy(args_, v); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR v) override {
        args_ = v ? v : L"";
        return S_OK;
    }
    // Unset, the language is a null string (the runtime then follows the
    // system's language), as the published options class gives it.
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* v) override {
        if (!language_) {
            if (!v) return E_POINTER;
            *v = nullptr;
            return S_OK;
        }
        return task_copy(*language_, v);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR v) override {
        if (v) language_ = v;
        else language_.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* v) override { return task_copy(target_, v); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR v) override {
        target_ = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* v) override {
        if (!v) return E_POINTER;
        *v = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL v) override {
        single_sign_on_ = v;
        return S_OK;
    }

private:
    std::wstring args_;
    std::optional<std::wstring> language_;
    std::wstring target_ = kTargetRuntime;
    BOOL single_sign_on_ = FALSE;
};

}  // namespace

Result<void> load_web_view_runtime() {
    if (create_environment) return {};
    std::wstring path = program_folder() + kLoaderName;
    HMODULE mod = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!mod) return err("WebView2Loader.dll could not be loaded from " + narrow(path) + ": " + system_message(GetLastError()));
    auto fn = reinterpret_cast<wv2::CreateEnvironmentWithOptions>(
        reinterpret_cast<void*>(GetProcAddress(mod, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!fn) return err("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
    create_environment = fn;
    return {};
}

Result<void> Win32Backend::prepare(App& app) {
    if (FAILED(apartment_))
        return err("the main thread's COM apartment could not be made: " +
                   system_message(static_cast<unsigned long>(apartment_)));
    end_with_session(app);
    if (auto r = load_web_view_runtime(); !r) return r;
    auto folder = app.local_data_dir();
    if (!folder) return err(folder.error());
    user_data_folder_ = widen(folder.value());
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(user_data_folder_), ec);
    if (ec) return err("the local data folder " + folder.value() + " could not be made: " + ec.message());
    // The browser arguments belong to the browser process, which every web
    // view of one user-data folder shares: the environment takes those of the
    // first window the host creates by itself ("ana"), and windows made later
    // share them whatever their own definition says.
    for (const auto& cfg : app.context().windows) {
        if (!cfg.create) continue;
        browser_args_ = cfg.additional_browser_args;
        break;
    }
    return start_environment();
}

Result<void> Win32Backend::start_environment() {
    environment_pending_ = true;
    auto* handler = new wv2::Callback<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      wv2::ICoreWebView2Environment*>(
        wv2::kIidEnvironmentCompleted, [this](HRESULT hr, wv2::ICoreWebView2Environment* env) {
            environment_created(hr, env);
            return S_OK;
        });
    EnvironmentOptions* options = browser_args_ ? new EnvironmentOptions(widen(*browser_args_)) : nullptr;
    HRESULT hr = create_environment(nullptr, user_data_folder_.c_str(), options, handler);
    if (options) options->Release();
    handler->Release();
    if (FAILED(hr)) {
        environment_pending_ = false;
        return err("no WebView2 runtime could be started: " + system_message(static_cast<unsigned long>(hr)));
    }
    return {};
}

void Win32Backend::environment_created(HRESULT hr, wv2::ICoreWebView2Environment* env) {
    environment_pending_ = false;
    if (FAILED(hr) || !env) {
        // The windows cannot show anything: the start ends as a failed
        // creation of a configured window does.
        std::fprintf(stderr, "Failed to setup app: the WebView2 runtime could not be started: %s\n",
                     system_message(static_cast<unsigned long>(FAILED(hr) ? hr : E_POINTER)).c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    env->AddRef();
    environment_ = env;
    auto waiters = std::move(environment_waiters_);
    environment_waiters_.clear();
    for (auto& w : waiters) w(environment_);
}

void Win32Backend::with_environment(std::function<void(wv2::ICoreWebView2Environment*)> fn) {
    if (environment_) {
        fn(environment_);
        return;
    }
    environment_waiters_.push_back(std::move(fn));
}

void Win32Backend::renew_environment(wv2::ICoreWebView2Environment* dead) {
    // Already renewed (or being renewed) for another window of the same one.
    if (environment_pending_ || environment_ != dead) return;
    if (environment_) {
        environment_->Release();
        environment_ = nullptr;
    }
    if (auto r = start_environment(); !r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace perlo::host::win32
