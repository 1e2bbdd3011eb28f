// Backend interface: one implementation per platform (gtk, win32, mock).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/image.hpp"
#include "host/core/json.hpp"
#include "host/core/local_origin.hpp"
#include "host/core/result.hpp"
#include "host/core/tray.hpp"
#include "host/core/window.hpp"

namespace perlo::host {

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
    virtual const LocalOrigin& local_origin() const = 0;
    // The last step of the exit clean-up: hands everything the backend has
    // queued for other processes (bus replies, signals, notifications) to the
    // system before the process ends. Any thread; bounded in time.
    virtual void flush_before_exit() {}
};

}  // namespace perlo::host
