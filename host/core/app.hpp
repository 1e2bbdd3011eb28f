// The application host: the application handle, windows found by label, managed
// states, events to pages, main-thread posting, components and the build/run cycle.
//
// Threads: one main thread runs the backend's event loop; every window, web view
// and tray operation is carried out there. Handles may be used from any thread:
// requests are posted to the main thread in order; queries wait for the answer.
// No application mutex may be held while waiting for the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/core/events.hpp"
#include "host/core/image.hpp"
#include "host/core/json.hpp"
#include "host/core/result.hpp"
#include "host/core/tasks.hpp"
#include "host/core/tray.hpp"
#include "host/core/window.hpp"
#include "host/ipc/local_origin.hpp"

namespace perlo::host {

namespace ipc {
struct KomutYetkisi;
class CallChecker;
}  // namespace ipc

// ---------------------------------------------------------------------------
// Backend interface: one implementation per platform (gtk, mock).

class WindowHost;
class App;

// The outcome of work handed to a page, given on the main thread.
using PageDone = std::function<void(Result<void>)>;

// One native window with its web view. All methods run on the main thread.
class BackendWindow {
public:
    virtual ~BackendWindow() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    virtual void close() = 0;  // as if the user closed it (close-requested first)
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual void request_attention_critical() = 0;
    virtual void set_overlay(const std::optional<Image>& badge) = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    // Runs script in the top frame of the page. `done` is called once, on the
    // main thread: with success when the script's value is `true`, with the
    // failure otherwise (its web process ended, the script threw, or it ran in
    // a document that could not do what it asked). An engine that loses the
    // page can end a script with no value; that is never a success.
    virtual void eval(const std::string& script, PageDone done) = 0;
    // Ends the page's web process, which hangs; the page is loaded again.
    virtual void end_page() {}
    // Moves the window's top-left corner to (x, y), logical units.
    virtual void set_position(double x, double y) { (void)x, (void)y; }
    virtual std::string url() = 0;
    // Read-only queries of the window commands pages may call (title, inner_size, …).
    virtual Result<json> query(std::string_view what) = 0;
    // Hands an event to the listeners `ids` of the page of `generation`
    // (Window::page_generation); `done` as for eval. The default evaluates a
    // call of the script interface's dispatch function with the payload passed
    // as a JSON string literal. A document that is not that page, or has none
    // of the listeners, runs nothing and takes the event as nothing to do,
    // unless `required`: then the sending fails.
    virtual void deliver_event(const std::string& event, const std::string& payload_json,
                               const std::vector<uint64_t>& ids, uint64_t generation, bool required, PageDone done);
};

// A tray icon. All methods run on the main thread.
class BackendTray {
public:
    virtual ~BackendTray() = default;
    virtual Result<void> set_icon(const Image& icon) = 0;
    virtual Result<void> set_tooltip(const std::string& text) = 0;
    virtual Result<void> set_checked(const std::string& item_id, bool checked) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Runs the event loop on the calling thread (which becomes the main thread);
    // `ready` runs on the loop once it has started. Returns the exit code.
    virtual int run(std::function<void()> ready) = 0;
    virtual void quit(int code) = 0;                      // main thread
    virtual void post(std::function<void()> fn) = 0;      // any thread, in order
    // Any thread: runs once the loop has nothing more urgent to do (the web
    // engine's own work included); not ordered with `post`.
    virtual void post_idle(std::function<void()> fn) { post(std::move(fn)); }
    virtual bool is_main_thread() const = 0;
    // Checks, once the components are initialised, that what the backend needs
    // at run time is there (the Windows web view's loader and runtime), and
    // starts what the windows will share; an error fails the application's build.
    virtual Result<void> prepare(App&) { return {}; }
    virtual Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig& cfg,
                                                                 std::shared_ptr<WindowHost> host) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;  // main thread
    // Calls `changed` on the main thread, coalesced, each time the primary
    // monitor's work area or the set of monitors may have changed (main thread).
    virtual void watch_work_area(std::function<void()> changed) { (void)changed; }
    virtual Result<std::unique_ptr<BackendTray>> create_tray(const TrayConfig& cfg) = 0;  // main thread
    // Desktop notification (title and body only, silent). Any thread; a failure
    // that is known at once (no bus, no server) is reported.
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    // Per-user folders (not yet joined with the identifier).
    virtual Result<std::string> config_home() = 0;
    virtual Result<std::string> data_home() = 0;
    // Where this backend serves the built-in pages. The call check counts a
    // page as local exactly when this origin holds its address.
    virtual const ipc::LocalOrigin& local_origin() const = 0;
    // The last step of the exit clean-up: hands everything the backend has
    // queued for other processes (bus replies, signals, notifications) to the
    // system before the process ends. Any thread; bounded in time.
    virtual void flush_before_exit() {}
};

// ---------------------------------------------------------------------------
// Configuration the host takes when the application is built.

struct Context {
    std::string product_name;
    std::string package_name;  // names the start-at-login registration
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::function<std::optional<std::vector<uint8_t>>(std::string_view)> assets;
    std::optional<Image> default_icon;
    std::vector<std::string> init_scripts;  // start-up scripts of every page, in order
    std::shared_ptr<ipc::CallChecker> checker;
    json plugin_config = json::object();
    // The clock that a command's wait for a page to take an event is measured
    // on; empty: the steady clock. Tests move one by hand.
    std::function<std::chrono::steady_clock::time_point()> delivery_clock;
    // Writes an error line to the application's log (what the host does for a
    // page by itself: a failed load, a web process replaced). Any thread.
    std::function<void(App&, std::string_view)> log_error;
};

// ---------------------------------------------------------------------------
// Page calls

struct Payload {
    bool is_bytes = false;
    json value = json::object();
    std::vector<uint8_t> bytes;
};

// Carries exactly one answer back to the calling page, from any thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, std::string json_text)>;
    Responder() = default;
    explicit Responder(Sink sink);
    void resolve(const json& value) const;
    void resolve_raw(std::string json_text) const;  // already-serialised JSON
    void reject(const std::string& error_text) const;
    bool answered() const;

private:
    struct State {
        std::atomic<bool> done{false};
        Sink sink;
    };
    std::shared_ptr<State> s_;
};

class App;

struct Call {
    std::string name;  // bare key, or for a component the command part after "|"
    Payload args;
    std::shared_ptr<App> app_ptr;
    std::string window_label, webview_label;
    // The grants with which the permission table allowed the call.
    std::shared_ptr<const std::vector<ipc::KomutYetkisi>> grants;
    Responder responder;
    App& app() const { return *app_ptr; }
};

// A component that pages may call and that takes part in the build and the exit.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called in registration order while the application is built.
    virtual Result<void> init(App&) { return {}; }
    // Takes a call of "plugin:<name>|<command>"; false when the command is not served.
    virtual bool handle(Call&) { return false; }
    // The host's exit clean-up.
    virtual void on_exit(App&) {}
    // A restart ran the clean-up but could not start the new process: the
    // process goes on, and the component takes back what its clean-up gave up.
    virtual void on_resume(App&) {}
};

using InvokeHandler = std::function<bool(Call&&)>;
using SetupHook = std::function<Result<void>(App&)>;

// ---------------------------------------------------------------------------
// Windows and trays by handle

// A managed state behind its own mutex.
template <class T>
struct Managed {
    std::mutex mutex;
    T value;
};

// ---------------------------------------------------------------------------
// The application handle. Cheap to pass by reference; `handle()` gives a
// shared clone for tasks and threads.

class App : public std::enable_shared_from_this<App> {
public:
    App(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    std::shared_ptr<App> handle() { return shared_from_this(); }
    const Context& context() const { return ctx_; }
    Backend& backend() { return *backend_; }
    const std::vector<std::string>& args() const { return args_; }

    // Managed states, found by type. A state never registered ends the process.
    template <class T>
    void manage(T initial) {
        std::lock_guard<std::mutex> g(states_mu_);
        auto p = std::make_shared<Managed<T>>();
        p->value = std::move(initial);
        states_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(p);
    }
    template <class T>
    Managed<T>& state() {
        std::shared_ptr<void> p;
        {
            std::lock_guard<std::mutex> g(states_mu_);
            auto it = states_.find(std::type_index(typeid(T)));
            if (it != states_.end()) p = it->second;
        }
        if (!p) missing_state(typeid(T).name());
        return *static_cast<Managed<T>*>(p.get());
    }

    // Windows
    std::optional<Window> window(std::string_view label);
    std::vector<std::string> window_labels();
    Result<Window> create_window(const WindowConfig& cfg);  // any thread; waits
    Result<std::optional<Monitor>> primary_monitor();       // any thread; waits
    // Runs `changed` on the main thread whenever the primary monitor's work area
    // or the set of monitors may have changed. Any thread.
    void on_work_area_changed(std::function<void()> changed);

    // Trays
    std::optional<Tray> tray(std::string_view id);
    Result<Tray> create_tray(TrayConfig cfg);  // any thread; waits

    // Page listeners of the window `label` (registered by the event component).
    // Registers a listener of the window's page; gives the page generation it
    // belongs to, which the page's deliveries name.
    Result<uint64_t> listen(std::string_view label, Listener l);
    void unlisten(std::string_view label, std::string_view event, uint64_t id);

    // Events to pages: to listeners whose target is the any-target or carries `label`.
    Result<void> emit_to(std::string_view label, std::string_view event, const std::string& payload_json);
    // The same, for one document of that window only: fails when the window's
    // page is no longer the one of `page_generation` (Window::page_generation),
    // so the event never reaches a page loaded since, which has not asked for it.
    Result<void> emit_to_page(std::string_view label, uint64_t page_generation, std::string_view event,
                              const std::string& payload_json);
    // The same, handed to the main thread without waiting; failures are dropped.
    void emit_to_detached(std::string label, std::string event, std::string payload_json);
    // To every listener of the event.
    Result<void> emit(std::string_view event, const std::string& payload_json);

    Result<void> notify(const std::string& title, const std::string& body);

    // Folders derived from the identifier.
    Result<std::string> config_dir();
    Result<std::string> local_data_dir();
    Result<std::string> log_dir();

    // Main thread
    void post(std::function<void()> fn);
    bool on_main_thread() const;
    // Runs fn on the main thread and waits for it (runs at once on the main
    // thread). Once the event loop has ended, fn is not run and this returns.
    void run_on_main(const std::function<void()>& fn);
    // Runs the backend's event loop on the calling thread until it ends.
    int run_loop(std::function<void()> ready);

    // Lifecycle
    void exit(int code);       // ends the event loop with `code`
    void cleanup();            // the host's exit clean-up (once)
    // Runs `work` (a log line, a file being saved) so that the exit clean-up,
    // when it comes meanwhile, waits for it to end (a few seconds at most)
    // before the process ends: the work is not cut off where it stands.
    void complete_before_exit(const std::function<void()>& work);
    [[noreturn]] void exit_now(int code);  // clean-up and end the process at once
    // Clean-up, start the running executable again with this run's arguments and
    // end with exit code 0. Returns only when no new process could be started:
    // the error says why, and this run goes on (the components have taken back
    // what the clean-up gave up).
    Result<void> restart();

    // Components
    Plugin* plugin(std::string_view name);

    // Calls from pages (backends call this on the main thread). `committed_url`
    // is the address of the document the web view has committed, as the engine
    // reports it; nothing while a new document is being loaded in its place.
    void handle_page_message(const std::shared_ptr<WindowRecord>& rec, const std::optional<std::string>& committed_url,
                             std::string_view message, Responder responder);
    // The key that the injected script interface carries.
    const std::string& invoke_key() const { return invoke_key_; }
    // The script interface's own bootstrap (key, label) followed by the context's scripts.
    std::vector<std::string> page_scripts(std::string_view window_label) const;
    std::string with_invoke_key(std::string source) const;

private:
    friend class Builder;
    friend int run_app(const std::shared_ptr<App>& app);
    friend class Window;
    friend class Tray;
    friend class WindowHost;
    [[noreturn]] static void missing_state(const char* name);
    void route(Call&& call, std::string_view key);
    // `to_label`: the window the event is addressed to (empty for every window).
    Result<void> deliver(std::string_view event, const std::string& payload_json,
                         const std::function<bool(const EventTarget&)>& pick, std::string_view to_label,
                         std::optional<uint64_t> page_generation = std::nullopt);
    void forget_window(const std::string& label);

    std::unique_ptr<Backend> backend_;
    Context ctx_;
    std::vector<std::string> args_;
    std::string invoke_key_;

    std::mutex states_mu_;
    std::map<std::type_index, std::shared_ptr<void>> states_;

    std::mutex windows_mu_;
    std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows_;
    std::mutex trays_mu_;
    std::map<std::string, std::shared_ptr<TrayRecord>, std::less<>> trays_;

    std::vector<std::unique_ptr<Plugin>> plugins_;
    InvokeHandler invoke_handler_;
    SetupHook setup_;
    std::mutex cleanup_mu_;
    bool cleaned_up_ = false;
    std::mutex unfinished_mu_;
    std::condition_variable unfinished_cv_;
    int unfinished_ = 0;  // work of complete_before_exit still running
    std::atomic<bool> loop_ended_{false};
};

// Per-window link between the backend and the host core (listeners, page calls,
// window events). Backends call these on the main thread.
class WindowHost {
public:
    WindowHost(const std::shared_ptr<WindowRecord>& rec, std::weak_ptr<App> app);
    const std::string& label() const;
    // The start-up scripts of every page of this window, in order.
    std::vector<std::string> page_scripts() const;
    // `source` with the call key, the message size limit and the texts of the
    // refusals before reading in place of their placeholders: a backend's own
    // script that stands between the page and the channel.
    std::string with_invoke_key(std::string source) const;
    // A page message from the script interface (page_message.hpp). `committed_url`
    // is the address of the web view's committed document; nothing while the
    // document is being replaced by a load that has not committed yet.
    void page_message(const std::optional<std::string>& committed_url, std::string_view message,
                      Responder responder);
    // The refusal of a message that its first characters and its length
    // already decide, so that a backend need not copy the rest; nothing when the
    // message is to be read.
    std::optional<std::string> refuse_before_reading(std::string_view head, size_t length) const;
    // A new document was committed: the listeners of the one before are gone.
    void page_reset();
    // The page's web process ended: its listeners are gone, and until the next
    // document is committed the window has no page to take events.
    void page_gone();
    void window_event(const WindowEvent& ev);
    void destroyed();
    // An error line in the application's log, through the context's log_error.
    void log_error(std::string_view text) const;

private:
    void page_replaced(bool live);
    // Weak: the record owns the native window, which owns this host.
    std::weak_ptr<WindowRecord> rec_;
    std::string label_;
    std::weak_ptr<App> app_;
};

struct WindowRecord {
    std::string label;
    // Set and reset on the main thread only.
    std::unique_ptr<BackendWindow> native;
    std::mutex mu;  // guards listeners and handlers
    std::vector<Listener> listeners;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    std::atomic<bool> alive{true};
    std::atomic<bool> page_live{true};
    std::atomic<uint64_t> page_generation{0};
};

struct TrayRecord {
    std::string id;
    std::unique_ptr<BackendTray> native;
};

// ---------------------------------------------------------------------------
// Builder

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> p);
    Builder& invoke_handler(InvokeHandler h);
    template <class T>
    Builder& manage(T initial) {
        states_.push_back([v = std::make_shared<T>(std::move(initial))](App& app) { app.manage<T>(std::move(*v)); });
        return *this;
    }
    Builder& setup(SetupHook hook);
    // Builds the application: registers the states, then initialises the
    // components in registration order. A component's failure fails the build.
    Result<std::shared_ptr<App>> build(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args);

private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::function<void(App&)>> states_;
    InvokeHandler handler_;
    SetupHook setup_;
};

// Runs the event loop: configured windows are created when it starts, then the
// setup hook runs once. A failure there writes "Failed to setup app: {}" to
// stderr and ends the process. Returns the exit code when the loop ends.
int run_app(const std::shared_ptr<App>& app);

}  // namespace perlo::host
