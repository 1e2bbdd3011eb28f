// A stand-in for Microsoft's WebView2Loader.dll, built for the tests only and
// put beside the test programs: it exports the loader's entry point and
// implements the web view interfaces the backend uses, without any engine.
//
// It records what the program does to its web views, one JSON object a line,
// in the file named by PERLO_WEBVIEW_LOG (nothing is recorded without it):
//   {"event":"controller","view":N,"title":T}       a web view made in the window titled T
//   {"event":"script","view":N,"text":S}            a start-up script added for every document
//   {"event":"filter","view":N,"uri":P}             a resource filter added
//   {"event":"navigate","view":N,"uri":U}           Navigate called
//   {"event":"reload","view":N}                     Reload called
//   {"event":"document","view":N,"uri":U}           a new document committed (the engine's part)
//   {"event":"response","view":N,"uri":U,"status":C,"reason":R,"headers":H,"body":F}
//                                                   what the program answered a resource request with
//                                                   (F: a file holding the body, "" without one)
//   {"event":"unanswered","view":N,"uri":U}         a request the program left to the network
//   {"event":"execute","view":N,"script":S}         ExecuteScript called
//   {"event":"post","view":N,"json":B,"text":S}     PostWebMessageAs… called
//   {"event":"background","view":N,"alpha":A}       the default background colour set
//   {"event":"focus","view":N,"reason":R}           the keyboard focus moved into the page
//   {"event":"bounds","view":N,"left":…,"bottom":…} where the web view lies in its window
//   {"event":"closed","view":N}                     the controller closed
// A test sends the web views what a page or the engine would, one line of
// tab-separated fields a command, appended to the file named by
// PERLO_WEBVIEW_COMMANDS (read on the UI thread every 20 ms):
//   message <view> <source address> <text>   a page's postMessage from that document
//   fail <view> <kind>                        the process behind the view failed (kind as the interface numbers it)
//   request <view> <uri>                      the page asks for a resource; the program's
//                                             handler gets it whatever its filters say, so a
//                                             test sees what it does with any address
//   follow <view> <uri>                       the page itself goes to another address (a link)
//   result <view> <json>                      the value ExecuteScript reports from now on ("true" at first)
//   unreachable <view> <status>               from now on a load of an address no filter takes fails
//                                             with that web error status, recorded as
//                                             {"event":"failed","view":N,"uri":U,"status":S}; 0 ends it
//   popup <view> <uri>                        the page asks for a window of its own (window.open);
//                                             recorded as {"event":"popup",…,"handled":B}
//   permission <view> <uri> <kind>            the page asks for a permission; recorded as
//                                             {"event":"permission",…,"state":S} with the program's answer
// PERLO_WEBVIEW_MODE selects a failure of the loader itself:
//   "no-runtime"  the entry point fails at once, as the real loader does on a
//                 machine without a web view runtime;
//   "fails-later" the environment's creation completes with a failure.
#include <windows.h>

#include <shlwapi.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/win32/webview2.hpp"
#include "host/win32/wide.hpp"

namespace {

using namespace perlo::host::win32::wv2;

// Returns empty when the variable is unset or empty, or when its value does not fit in 4096 wide
// characters. In the last case GetEnvironmentVariableW returns the size it needs, which is at
// least 4096.
std::wstring env(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

using perlo::host::win32::narrow;
using perlo::host::win32::widen;

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}
// Wide text is converted to UTF-8 first, then escaped as above.
std::string quoted(std::wstring_view s) { return quoted(narrow(s)); }

// COM out-strings must be freed by the caller with CoTaskMemFree, so the text, with its
// terminating NUL, is copied into CoTaskMemAlloc memory. Returns E_POINTER for a null destination
// and E_OUTOFMEMORY when allocation fails.
HRESULT task_copy(const std::wstring& s, LPWSTR* out) {
    if (!out) return E_POINTER;
    auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (!p) return E_OUTOFMEMORY;
    std::copy(s.c_str(), s.c_str() + s.size() + 1, p);
    *out = p;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The record and the loop

int body_count = 0;

// The log path is read once, on the first call. The file is opened, appended to and closed for
// every line, so a test can read it between events. FILE_APPEND_DATA makes each write land at the
// current end. The caller passes the JSON members without braces; this adds the braces and the
// newline.
void record(const std::string& fields) {
    static const std::wstring path = env(L"PERLO_WEBVIEW_LOG");
    if (path.empty()) return;
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string line = "{" + fields + "}\n";
    DWORD written = 0;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
}

// The "view" member shared by every per-view event.
std::string view_field(int view) { return "\"view\":" + std::to_string(view); }

// Work for later turns of the UI thread's loop, as the real web view delivers
// its completions and events.
constexpr UINT kRun = WM_APP + 7;
// Id of the timer that polls the command file on each thread's loop window.
constexpr UINT_PTR kCommandTimer = 1;
// Declared here because the window procedure below calls it before its definition.
void read_commands();

// A kRun message carries a heap-allocated std::function in its LPARAM. It is run and then deleted
// here, so each posted function runs once and is freed by this procedure. The command timer drives
// read_commands on this window's thread.
LRESULT CALLBACK loop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRun) {
        auto* fn = reinterpret_cast<std::function<void()>*>(lp);
        (*fn)();
        delete fn;
        return 0;
    }
    if (msg == WM_TIMER && wp == kCommandTimer) {
        read_commands();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// One per thread: the web view's work belongs to the thread that made it.
HWND loop_window() {
    // thread_local gives each thread its own message-only window, made on the thread's first call.
    // Work posted through it therefore runs on the thread that posted it, once that thread pumps
    // messages.
    thread_local HWND w = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = loop_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"PerloWebViewStandIn";
        RegisterClassExW(&wc);  // fails harmlessly once the class exists
        HWND h = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
        // The timer starts only when a command file is named, and only for threads that have made
        // this window.
        if (!env(L"PERLO_WEBVIEW_COMMANDS").empty()) SetTimer(h, kCommandTimer, 20, nullptr);
        return h;
    }();
    return w;
}

// Ownership of the heap function passes to the posted message, and loop_proc deletes it. The
// function runs on a later turn of this thread's loop, never inside the current call, so
// completions arrive after the method that caused them returns, as the web view's do.
void later(std::function<void()> fn) {
    PostMessageW(loop_window(), kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// Wildcard match of a resource filter ("*" matches any run).
bool matches(std::wstring_view pattern, std::wstring_view s) {
    // An empty pattern matches only an empty string. Letters compare without regard to case
    // through towlower, and '?' takes any one character.
    if (pattern.empty()) return s.empty();
    if (pattern[0] == L'*') {
        for (size_t i = 0; i <= s.size(); ++i)
            if (matches(pattern.substr(1), s.substr(i))) return true;
        return false;
    }
    return !s.empty() && (pattern[0] == L'?' || towlower(pattern[0]) == towlower(s[0])) &&
           matches(pattern.substr(1), s.substr(1));
}

// ---------------------------------------------------------------------------
// Event arguments and the resource objects

template <class I>
struct Object : ComObject<I> {
    explicit Object(const GUID& iid) : ComObject<I>(iid) {}
};

// Event arguments for a page's postMessage. The JSON form is the text quoted as a JSON string, so
// every message from a command looks like a string message. TryGetWebMessageAsString gives the raw
// text.
struct MessageArgs final : Object<ICoreWebView2WebMessageReceivedEventArgs> {
    MessageArgs(std::wstring s, std::wstring t)
        : Object(kIidWebMessageReceivedArgs), source(std::move(s)), text(std::move(t)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return task_copy(source, v); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override { return task_copy(widen(quoted(text)), v); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override { return task_copy(text, v); }
    std::wstring source, text;
};

// Never reports an error page. Its navigation id equals the one in the NavigationCompleted that
// load sends right after it.
struct LoadingArgs final : Object<ICoreWebView2ContentLoadingEventArgs> {
    explicit LoadingArgs(UINT64 id) : Object(kIidContentLoadingArgs), navigation(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = navigation;
        return S_OK;
    }
    UINT64 navigation;
};

// success and status come from load(). A failed load carries the status set by the "unreachable"
// command, and a successful one carries 0.
struct CompletedArgs final : Object<ICoreWebView2NavigationCompletedEventArgs> {
    CompletedArgs(bool ok, int s, UINT64 id) : Object(kIidNavigationCompletedArgs), success(ok), status(s), navigation(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
        *v = success ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int32_t* v) override {
        *v = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = navigation;
        return S_OK;
    }
    bool success;
    int status;
    UINT64 navigation;
};

// The kind number from a "fail" command is handed back unchanged as the interface's enum.
struct FailedArgs final : Object<ICoreWebView2ProcessFailedEventArgs> {
    explicit FailedArgs(int k) : Object(kIidProcessFailedArgs), kind(k) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* v) override {
        *v = static_cast<ProcessFailedKind>(kind);
        return S_OK;
    }
    int kind;
};

// Holds one reference to the body stream for as long as the response lives. The headers are kept
// as the single string they were created with, and request() records that string as it is.
struct Response final : Object<ICoreWebView2WebResourceResponse> {
    Response(IStream* c, int s, std::wstring r, std::wstring h)
        : Object(kIidWebResourceResponse), content(c), status(s), reason(std::move(r)), headers(std::move(h)) {
        if (content) content->AddRef();
    }
    ~Response() override {
        if (content) content->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
        *v = content;
        if (content) content->AddRef();
        return S_OK;
    }
    // The new stream gets its reference before the old one is released, so putting the same stream
    // again never drops it to zero.
    HRESULT STDMETHODCALLTYPE put_Content(IStream* v) override {
        if (v) v->AddRef();
        if (content) content->Release();
        content = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** v) override {
        *v = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override {
        *v = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int v) override {
        status = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override { return task_copy(reason, v); }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR v) override {
        reason = v ? v : L"";
        return S_OK;
    }
    IStream* content;
    int status;
    std::wstring reason, headers;
};

// The address the page asked for. The method is always GET and there is never a body; put_Method
// and put_Content change nothing.
struct Request final : Object<ICoreWebView2WebResourceRequest> {
    explicit Request(std::wstring u) : Object(kIidWebResourceRequest), uri(std::move(u)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return task_copy(uri, v); }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR v) override {
        uri = v ? v : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override { return task_copy(L"GET", v); }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
        *v = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Headers(IUnknown** v) override {
        *v = nullptr;
        return E_NOTIMPL;
    }
    std::wstring uri;
};

// Handed out by GetDeferral; calling Complete has no effect.
struct Deferral final : Object<ICoreWebView2Deferral> {
    Deferral() : Object(kIidDeferral) {}
    HRESULT STDMETHODCALLTYPE Complete() override { return S_OK; }
};

// handled starts FALSE, and popup() records whatever the handlers leave in it. A window a handler
// puts here is ignored, and every request reports itself as user-initiated.
struct PopupArgs final : Object<ICoreWebView2NewWindowRequestedEventArgs> {
    explicit PopupArgs(std::wstring u) : Object(kIidNewWindowRequestedArgs), uri(std::move(u)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return task_copy(uri, v); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** v) override {
        *v = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
        *v = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
        *v = new Deferral();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(IUnknown** v) override {
        *v = nullptr;
        return E_NOTIMPL;
    }
    std::wstring uri;
    BOOL handled = FALSE;
};

// state starts as kPermissionDefault. Handlers may change it, and permission() records it
// afterwards as a number.
struct PermissionArgs final : Object<ICoreWebView2PermissionRequestedEventArgs> {
    PermissionArgs(std::wstring u, int k) : Object(kIidPermissionRequestedArgs), uri(std::move(u)), kind(k) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return task_copy(uri, v); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(int32_t* v) override {
        *v = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_State(PermissionState* v) override {
        *v = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_State(PermissionState v) override {
        state = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
        *v = new Deferral();
        return S_OK;
    }
    std::wstring uri;
    int kind;
    PermissionState state = kPermissionDefault;
};

// Owns its Request from construction until destruction. response stays null until a handler puts
// one, and it then holds a reference. request() reads it once the handlers have returned.
struct ResourceArgs final : Object<ICoreWebView2WebResourceRequestedEventArgs> {
    explicit ResourceArgs(std::wstring uri) : Object(kIidWebResourceRequestedArgs), request(new Request(std::move(uri))) {}
    ~ResourceArgs() override {
        request->Release();
        if (response) response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
        request->AddRef();
        *v = request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
        *v = response;
        if (response) response->AddRef();
        return S_OK;
    }
    // AddRef before Release, so putting the current response again keeps it alive.
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
        if (v) v->AddRef();
        if (response) response->Release();
        response = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override {
        *v = new Deferral();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(WebResourceContext* v) override {
        *v = kResourceContextAll;
        return S_OK;
    }
    Request* request;
    ICoreWebView2WebResourceResponse* response = nullptr;
};

// ---------------------------------------------------------------------------
// Settings, the web view and its controller

struct Settings final : Object<ICoreWebView2Settings> {
    // One Settings object per view, made with the view's id so that each change it records names
    // that view.
    explicit Settings(int v) : Object(kIidSettings), view(v) {}
    int view;
    // Nine settings, all on at first. Each property below uses a fixed index into this array, and
    // each put records a "setting" event with the property's name and its new value.
    BOOL flags[9] = {TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE};
    HRESULT get(int i, BOOL* v) {
        *v = flags[i];
        return S_OK;
    }
    HRESULT put(int i, const char* name, BOOL v) {
        flags[i] = v;
        record("\"event\":\"setting\"," + view_field(view) + ",\"name\":\"" + name + "\",\"value\":" + (v ? "true" : "false"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return get(0, v); }
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return put(0, "IsScriptEnabled", v); }
    HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override { return get(1, v); }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return put(1, "IsWebMessageEnabled", v); }
    HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override { return get(2, v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
        return put(2, "AreDefaultScriptDialogsEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return get(3, v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return put(3, "IsStatusBarEnabled", v); }
    HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return get(4, v); }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return put(4, "AreDevToolsEnabled", v); }
    HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override { return get(5, v); }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
        return put(5, "AreDefaultContextMenusEnabled", v);
    }
    HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override { return get(6, v); }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return put(6, "AreHostObjectsAllowed", v); }
    HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return get(7, v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return put(7, "IsZoomControlEnabled", v); }
    HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override { return get(8, v); }
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
        return put(8, "IsBuiltInErrorPageEnabled", v);
    }
};

// Handlers registered for one event, by token.
template <class H>
struct Handlers {
    // Registered handlers by token. A std::map keeps them in registration order, because tokens
    // only grow.
    std::map<int64_t, H*> by_token;
    // Tokens start at 1 and are never reused, so removing a stale token cannot drop a handler
    // registered later.
    int64_t next = 1;
    // Keeps a reference to the handler until it is removed or the set is destroyed. A null handler
    // is refused, and a null token pointer is allowed.
    HRESULT add(H* h, EventToken* token) {
        if (!h) return E_INVALIDARG;
        h->AddRef();
        if (token) token->value = next;
        by_token[next++] = h;
        return S_OK;
    }
    // An unknown token, or one removed before, still returns S_OK.
    HRESULT remove(EventToken token) {
        auto it = by_token.find(token.value);
        if (it == by_token.end()) return S_OK;
        it->second->Release();
        by_token.erase(it);
        return S_OK;
    }
    // Iterates a copy and holds an extra reference during each call. A handler can then remove
    // itself or others mid-pass without breaking the loop or being destroyed while it runs. A
    // handler removed during the pass is still called in that pass, and one added during it is
    // not.
    template <class F>
    void each(F f) {
        auto copy = by_token;
        for (auto& [_, h] : copy) {
            h->AddRef();
            f(h);
            h->Release();
        }
    }
    // Releases the references of handlers still registered when the view goes away.
    ~Handlers() {
        for (auto& [_, h] : by_token) h->Release();
    }
};

// Forward declaration so the registry below can name View.
class View;
// Maps view ids to live views for run_command. Each View adds itself when constructed and removes
// itself when destroyed, so commands for a destroyed view are dropped.
std::map<int, View*> views;

// For events the backend may subscribe to but that never fire here. The handler is not kept, the
// token is set to 0, and removal does nothing.
#define UNUSED_EVENT(name)                                                                   \
    HRESULT STDMETHODCALLTYPE add_##name(IUnknown*, EventToken* t) override {              \
        if (t) t->value = 0;                                                                \
        return S_OK;                                                                        \
    }                                                                                       \
    HRESULT STDMETHODCALLTYPE remove_##name(EventToken) override { return S_OK; }

// One web view. Program calls are recorded, and navigations run through load() on the loop window
// of the thread that calls them. The page-side methods further down carry out the test's commands.
class View final : public Object<ICoreWebView2> {
public:
    // The id is unique within the process because Environment numbers views from 1.
    explicit View(int id) : Object(kIidWebView), id_(id) { views[id] = this; }
    ~View() override { views.erase(id_); }
    int id() const { return id_; }
    // Set by Controller::Close. Once set, page messages, process failures and loads are ignored;
    // requests, popups and permissions still go through.
    bool closed = false;

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
        settings_->AddRef();
        *v = settings_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return task_copy(source_, v); }
    // Records the call, then loads asynchronously. The document event and navigation events follow
    // on a later turn of the loop.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!uri) return E_INVALIDARG;
        record("\"event\":\"navigate\"," + view_field(id_) + ",\"uri\":" + quoted(std::wstring_view(uri)));
        load(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    UNUSED_EVENT(NavigationStarting)
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h, EventToken* t) override {
        return loading_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventToken t) override { return loading_.remove(t); }
    UNUSED_EVENT(SourceChanged)
    UNUSED_EVENT(HistoryChanged)
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(IUnknown* h, EventToken* t) override {
        return completed_.add(static_cast<ICoreWebView2NavigationCompletedEventHandler*>(h), t);
    }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventToken t) override { return completed_.remove(t); }
    UNUSED_EVENT(FrameNavigationStarting)
    UNUSED_EVENT(FrameNavigationCompleted)
    UNUSED_EVENT(ScriptDialogOpening)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                      EventToken* t) override {
        return permissions_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventToken t) override { return permissions_.remove(t); }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventToken* t) override {
        return failed_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventToken t) override { return failed_.remove(t); }
    // Records the script but never runs it. Script ids count 1, 2, 3… per view and are given as
    // decimal text to the completion handler on a later turn.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
        if (!script) return E_INVALIDARG;
        record("\"event\":\"script\"," + view_field(id_) + ",\"text\":" + quoted(std::wstring_view(script)));
        std::wstring id = std::to_wstring(++scripts_);
        if (h) {
            h->AddRef();
            later([h, id] {
                h->Invoke(S_OK, id.c_str());
                h->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return S_OK; }
    // Records the script but never runs it. The result is whatever the last "result" command set,
    // and "true" at first.
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) override {
        if (!script) return E_INVALIDARG;
        record("\"event\":\"execute\"," + view_field(id_) + ",\"script\":" + quoted(std::wstring_view(script)));
        // Without a live page nothing runs: the call fails as the web view's does.
        HRESULT hr = alive_ ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        // While no live page exists, the call reports ERROR_INVALID_STATE with "null". The result
        // is captured now, so a later "result" command does not change a completion already
        // queued.
        std::wstring result = alive_ ? result_ : L"null";
        if (h) {
            h->AddRef();
            later([h, hr, result] {
                h->Invoke(hr, result.c_str());
                h->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(int32_t, IStream*, IUnknown*) override { return E_NOTIMPL; }
    // Loads the current address again, which is "about:blank" before any load.
    HRESULT STDMETHODCALLTYPE Reload() override {
        record("\"event\":\"reload\"," + view_field(id_));
        load(source_);
        return S_OK;
    }
    // Messages to the page are only recorded, as JSON or as string; nothing is delivered anywhere.
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR v) override {
        record("\"event\":\"post\"," + view_field(id_) + ",\"json\":true,\"text\":" + quoted(std::wstring_view(v ? v : L"")));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR v) override {
        record("\"event\":\"post\"," + view_field(id_) + ",\"json\":false,\"text\":" + quoted(std::wstring_view(v ? v : L"")));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventToken* t) override {
        return messages_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventToken t) override { return messages_.remove(t); }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, IUnknown*) override { return E_NOTIMPL; }
    // This process stands as the browser process.
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override {
        *v = GetCurrentProcessId();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GoForward() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventToken* t) override {
        return popups_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventToken t) override { return popups_.remove(t); }
    UNUSED_EVENT(DocumentTitleChanged)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* v) override { return task_copy(L"", v); }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return S_OK; }
    UNUSED_EVENT(ContainsFullScreenElementChanged)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                       EventToken* t) override {
        return resources_.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventToken t) override { return resources_.remove(t); }
    // Filters are kept for the view's lifetime; RemoveWebResourceRequestedFilter leaves them in
    // place. Matching is by the wildcard rules of matches(), and the context argument is ignored.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext) override {
        if (!uri) return E_INVALIDARG;
        record("\"event\":\"filter\"," + view_field(id_) + ",\"uri\":" + quoted(std::wstring_view(uri)));
        filters_.emplace_back(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, WebResourceContext) override { return S_OK; }
    UNUSED_EVENT(WindowCloseRequested)

    // What a page or the engine does (commands of the test).
    void page_message(const std::wstring& source, const std::wstring& text) {
        // Arguments are made once and shared by all handlers. The creation reference is released
        // after the last handler returns.
        if (closed) return;
        auto* args = new MessageArgs(source, text);
        messages_.each([&](ICoreWebView2WebMessageReceivedEventHandler* h) { h->Invoke(this, args); });
        args->Release();
    }
    // An unresponsive or exited render process keeps the page live. Any other kind clears alive_,
    // so ExecuteScript fails until a later load succeeds.
    void process_failed(int kind) {
        if (closed) return;
        // An unresponsive process still runs; an exited one (or the browser) is gone.
        if (kind != kFrameRenderProcessExited && kind != kRenderProcessUnresponsive) alive_ = false;
        auto* args = new FailedArgs(kind);
        failed_.each([&](ICoreWebView2ProcessFailedEventHandler* h) { h->Invoke(this, args); });
        args->Release();
    }
    // A resource request; `filtered`: only when a filter of the program takes it.
    void request(const std::wstring& uri, bool filtered = true);
    // Unlike Navigate, this records no "navigate" event, so the record separates the page's own
    // moves from the program's.
    void follow(const std::wstring& uri) { load(uri); }
    void set_result(const std::wstring& r) { result_ = r; }
    // From now on a load of an address that no filter of the program takes
    // (a remote one) fails with this web error status; 0: loads succeed again.
    void set_unreachable(int status) { unreachable_ = status; }

private:
    // A navigation: the document is asked for (through the resource handler
    // when a filter takes its address), then committed.
    void load(std::wstring uri) {
        // The extra reference keeps the view alive until the posted work has run, even if every
        // other holder releases it first.
        AddRef();
        later([this, uri = std::move(uri)] {
            bool filtered = false;
            for (const auto& f : filters_) filtered = filtered || matches(f, uri);
            // The unreachable status applies only to addresses that no filter takes. The address
            // still becomes the source, so Reload tries it again, but there is no document event
            // and alive_ is left as it was.
            if (!closed && unreachable_ && !filtered) {
                source_ = uri;
                record("\"event\":\"failed\"," + view_field(id_) + ",\"uri\":" + quoted(uri) +
                       ",\"status\":" + std::to_string(unreachable_));
                auto* args = new CompletedArgs(false, unreachable_, ++navigations_);
                completed_.each([&](ICoreWebView2NavigationCompletedEventHandler* h) { h->Invoke(this, args); });
                args->Release();
            } else if (!closed) {
                // The document goes to the program's resource handler only when a filter takes its
                // address. Then the source is set, the page becomes live and the document is
                // recorded. ContentLoading and NavigationCompleted follow with the same new id:
                // the first load gives id 1 to both.
                request(uri);
                source_ = uri;
                alive_ = true;
                record("\"event\":\"document\"," + view_field(id_) + ",\"uri\":" + quoted(uri));
                auto* args = new LoadingArgs(++navigations_);
                loading_.each([&](ICoreWebView2ContentLoadingEventHandler* h) { h->Invoke(this, args); });
                args->Release();
                auto* done = new CompletedArgs(true, 0, navigations_);
                completed_.each([&](ICoreWebView2NavigationCompletedEventHandler* h) { h->Invoke(this, done); });
                done->Release();
            }
            Release();
        });
    }

    int id_;
    // Built from id_ during construction. This depends on id_ being declared before settings_.
    Settings* settings_ = new Settings(id_);
    std::wstring source_ = L"about:blank";
    std::wstring result_ = L"true";
    // Cleared by a process failure that ends the page and set again by each successful load.
    // ExecuteScript reads it.
    bool alive_ = true;
    int scripts_ = 0;
    UINT64 navigations_ = 0;
    std::vector<std::wstring> filters_;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
    Handlers<ICoreWebView2ContentLoadingEventHandler> loading_;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
    // Web error status for unfiltered loads; 0 means they succeed.
    int unreachable_ = 0;
    Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> popups_;

public:
    void permission(const std::wstring& uri, int kind);
    void popup(const std::wstring& uri);
};

// A "request" command passes filtered=false, so the handlers see the address whatever the filters
// say. A load passes true, so only filtered addresses reach them.
void View::request(const std::wstring& uri, bool filtered) {
    bool taken = !filtered;
    for (const auto& f : filters_) taken = taken || matches(f, uri);
    if (!taken) return;  // nothing the program asked to see
    auto* args = new ResourceArgs(uri);
    resources_.each([&](ICoreWebView2WebResourceRequestedEventHandler* h) { h->Invoke(this, args); });
    // The response is expected to have been made by Environment::CreateWebResourceResponse, so it
    // can be read as a Response.
    auto* r = static_cast<Response*>(args->response);
    if (!r) {
        record("\"event\":\"unanswered\"," + view_field(id_) + ",\"uri\":" + quoted(uri));
        args->Release();
        return;
    }
    std::string body_file;
    // Each body goes to a file of its own next to the record, numbered across all views. With a
    // record named w.log, the first body goes to w.log.1.body.
    if (r->content) {
        static const std::wstring log = env(L"PERLO_WEBVIEW_LOG");
        std::wstring path = log + L"." + std::to_wstring(++body_count) + L".body";
        HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER zero{};
            // Rewinds first, because the program may have left the stream's position at its end
            // after writing. Reading stops at zero bytes or at a failed read.
            r->content->Seek(zero, STREAM_SEEK_SET, nullptr);
            char buf[65536];
            ULONG n = 0;
            while (SUCCEEDED(r->content->Read(buf, sizeof buf, &n)) && n > 0) {
                DWORD w = 0;
                WriteFile(f, buf, n, &w, nullptr);
            }
            CloseHandle(f);
            // body_file stays empty when there is no stream or the file could not be created, and
            // the record then gives "".
            body_file = narrow(path);
        }
    }
    record("\"event\":\"response\"," + view_field(id_) + ",\"uri\":" + quoted(uri) +
           ",\"status\":" + std::to_string(r->status) + ",\"reason\":" + quoted(r->reason) +
           ",\"headers\":" + quoted(r->headers) + ",\"body\":" + quoted(body_file));
    args->Release();
}

// The state is recorded after every handler has run, so the record shows the program's final
// answer.
void View::permission(const std::wstring& uri, int kind) {
    auto* args = new PermissionArgs(uri, kind);
    permissions_.each([&](ICoreWebView2PermissionRequestedEventHandler* h) { h->Invoke(this, args); });
    record("\"event\":\"permission\"," + view_field(id_) + ",\"uri\":" + quoted(uri) +
           ",\"kind\":" + std::to_string(kind) + ",\"state\":" + std::to_string(args->state));
    args->Release();
}

// The record shows whether any handler marked the request handled.
void View::popup(const std::wstring& uri) {
    auto* args = new PopupArgs(uri);
    popups_.each([&](ICoreWebView2NewWindowRequestedEventHandler* h) { h->Invoke(this, args); });
    record("\"event\":\"popup\"," + view_field(id_) + ",\"uri\":" + quoted(uri) +
           ",\"handled\":" + (args->handled ? "true" : "false"));
    args->Release();
}

// Holds the reference to its view that creation gave it and releases it when destroyed. The parent
// window, visibility, bounds and background are kept as plain values.
class Controller final : public Object<ICoreWebView2Controller2> {
public:
    Controller(View* v, HWND parent) : Object(kIidController2), view_(v), parent_(parent) {}
    ~Controller() override { view_->Release(); }
    // Also answers to the ICoreWebView2Controller id, with this same object, for callers that ask
    // for the older interface. Other ids go to the base.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out && IsEqualIID(riid, kIidController)) {
            *out = static_cast<ICoreWebView2Controller*>(this);
            AddRef();
            return S_OK;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
        *v = visible_;
        return S_OK;
    }
    // Stored only, with no record.
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override {
        *v = bounds_;
        return S_OK;
    }
    // Recorded, so tests see where the view lies. SetBoundsAndZoomFactor below stores the bounds
    // without recording them.
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
        bounds_ = v;
        record("\"event\":\"bounds\"," + view_field(view_->id()) + ",\"left\":" + std::to_string(v.left) +
               ",\"top\":" + std::to_string(v.top) + ",\"right\":" + std::to_string(v.right) +
               ",\"bottom\":" + std::to_string(v.bottom));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override {
        *v = 1.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
    UNUSED_EVENT(ZoomFactorChanged)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT b, double) override {
        bounds_ = b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(int32_t reason) override {
        record("\"event\":\"focus\"," + view_field(view_->id()) + ",\"reason\":" + std::to_string(reason));
        return S_OK;
    }
    UNUSED_EVENT(MoveFocusRequested)
    UNUSED_EVENT(GotFocus)
    UNUSED_EVENT(LostFocus)
    UNUSED_EVENT(AcceleratorKeyPressed)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
        *v = parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND v) override {
        parent_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    // The "closed" event is recorded only the first time. The view stays registered until the
    // controller releases it.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!view_->closed) record("\"event\":\"closed\"," + view_field(view_->id()));
        view_->closed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
        view_->AddRef();
        *v = view_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* v) override {
        *v = background_;
        return S_OK;
    }
    // Only the alpha value is recorded.
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color c) override {
        background_ = c;
        record("\"event\":\"background\"," + view_field(view_->id()) + ",\"alpha\":" + std::to_string(c.A));
        return S_OK;
    }

private:
    View* view_;
    HWND parent_;
    BOOL visible_ = FALSE;
    RECT bounds_{};
    // All four channels are 255: opaque white.
    Color background_{255, 255, 255, 255};
};

class Environment final : public Object<ICoreWebView2Environment> {
public:
    Environment() : Object(kIidEnvironment) {}
    // A null handler or a parent that is not a window is refused at once. Otherwise the controller
    // arrives on a later turn of this thread's loop.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
        if (!h || !IsWindow(parent)) return E_INVALIDARG;
        // Ids 1, 2, 3… are shared by all environments in the process, so every view has an id of
        // its own.
        static int next = 0;
        int id = ++next;
        wchar_t title[256] = L"";
        // The title is read at call time, so the record shows the window's title as it was when
        // the view was asked for.
        GetWindowTextW(parent, title, 256);
        h->AddRef();
        // The handler and the environment both keep a reference until the posted work has run.
        AddRef();
        later([this, h, id, parent, t = std::wstring(title)] {
            record("\"event\":\"controller\"," + view_field(id) + ",\"title\":" + quoted(t));
            auto* c = new Controller(new View(id), parent);
            h->Invoke(S_OK, c);
            // Only the creation reference is released here. Unless the handler kept a reference,
            // the controller is destroyed now and releases its view.
            c->Release();
            h->Release();
            Release();
        });
        return S_OK;
    }
    // Null reason and headers become empty strings. The caller receives the new response's only
    // reference.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        if (!out) return E_POINTER;
        *out = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override { return task_copy(L"0.0.0.0-stand-in", v); }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(IUnknown*, EventToken* t) override {
        if (t) t->value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventToken) override { return S_OK; }
};

// ---------------------------------------------------------------------------
// The test's commands

std::vector<std::wstring> split_tabs(const std::wstring& line, size_t most) {
    // Splits a line into at most `most` fields, and the last field keeps the rest, tabs included.
    // With a limit of 4, "message\t1\tsrc\ta\tb" gives message, 1, src and "a\tb".
    std::vector<std::wstring> out;
    size_t start = 0;
    while (out.size() + 1 < most) {
        size_t tab = line.find(L'\t', start);
        if (tab == std::wstring::npos) break;
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    out.push_back(line.substr(start));
    return out;
}

void run_command(const std::wstring& line) {
    // At most four fields, so a message's text may itself contain tabs.
    auto f = split_tabs(line, 4);
    if (f.size() < 3) return;
    // _wtoi gives 0 for a field that is not a number, and no view has id 0, so such a line is
    // dropped. Unknown commands and a message or permission without its fourth field are dropped
    // too.
    auto it = views.find(_wtoi(f[1].c_str()));
    if (it == views.end()) return;
    View* v = it->second;
    if (f[0] == L"message" && f.size() == 4)
        v->page_message(f[2], f[3]);
    else if (f[0] == L"fail")
        v->process_failed(_wtoi(f[2].c_str()));
    else if (f[0] == L"request")
        v->request(f[2], false);
    else if (f[0] == L"follow")
        v->follow(f[2]);
    else if (f[0] == L"result")
        v->set_result(f[2]);
    else if (f[0] == L"unreachable")
        v->set_unreachable(_wtoi(f[2].c_str()));
    else if (f[0] == L"popup")
        v->popup(f[2]);
    else if (f[0] == L"permission" && f.size() == 4)
        v->permission(f[2], _wtoi(f[3].c_str()));
}

// The byte offset and any unfinished last line are kept between timer ticks. Each complete line
// therefore runs once, and a line written in pieces waits for its newline. The file is opened
// shared for writing and deletion so the test can keep appending to it. A missing file is simply
// tried again on the next tick.
void read_commands() {
    static const std::wstring path = env(L"PERLO_WEBVIEW_COMMANDS");
    static LONGLONG offset = 0;
    static std::string partial;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER at;
    at.QuadPart = offset;
    SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) {
        offset += n;
        partial.append(buf, n);
    }
    CloseHandle(f);
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
        std::string line = partial.substr(0, nl);
        partial.erase(0, nl + 1);
        // Lines ending in CRLF lose the CR, so files written in text mode work too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines are read as UTF-8 and widened before they are split.
        run_command(widen(line));
    }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const std::wstring mode = env(L"PERLO_WEBVIEW_MODE");
    // This mode fails synchronously, before the handler is even checked, and records nothing.
    if (mode == L"no-runtime") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!handler) return E_POINTER;
    std::wstring args;
    // The language as the options give it: JSON null for a null string.
    std::string language = "null";
    if (options) {
        LPWSTR a = nullptr;
        if (SUCCEEDED(options->get_AdditionalBrowserArguments(&a)) && a) {
            args = a;
            CoTaskMemFree(a);
        }
        LPWSTR l = nullptr;
        if (SUCCEEDED(options->get_Language(&l)) && l) {
            language = quoted(std::wstring_view(l));
            CoTaskMemFree(l);
        }
    }
    // Records the user data folder, whether options were given, the extra browser arguments and
    // the language.
    record("\"event\":\"environment\",\"user_data_folder\":" + quoted(std::wstring_view(user_data_folder ? user_data_folder : L"")) +
           ",\"options\":" + (options ? "true" : "false") + ",\"arguments\":" + quoted(args) + ",\"language\":" + language);
    handler->AddRef();
    const bool fails = mode == L"fails-later";
    // Completion always comes on a later turn of this thread's loop. In "fails-later" mode the
    // handler gets ERROR_INVALID_STATE and a null environment.
    later([handler, fails] {
        if (fails) {
            handler->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
        } else {
            auto* e = new Environment();
            handler->Invoke(S_OK, e);
            // Releases the creation reference; the environment lives on only if the handler kept
            // one.
            e->Release();
        }
        handler->Release();
    });
    return S_OK;
}
