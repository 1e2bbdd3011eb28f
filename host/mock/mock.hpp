// In-memory backend for tests: windows with visible, minimised and focused
// state and a journal of the operations asked of them, pages played by test
// code, the primary monitor, trays and toasts set or recorded by the test.
//
// The event loop runs on a thread of the test's choosing (MockLoop starts one),
// which is the main thread for the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/platform.hpp"

namespace perlo::host::mock {

struct DeliveredEvent {
    std::string event;
    std::string payload;  // JSON text
    std::vector<uint64_t> ids;
};

struct Toast {
    std::string title, body;
};

class MockBackend;

class MockWindow final : public BackendWindow {
public:
    MockWindow(MockBackend& b, WindowConfig cfg, std::shared_ptr<WindowHost> host);
    ~MockWindow() override;

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus() override;
    void close() override;
    Result<bool> is_visible() override;
    Result<bool> is_focused() override;
    void request_attention_critical() override;
    void set_overlay(const std::optional<Image>& badge) override;
    Result<void> navigate(const std::string& url) override;
    void eval(const std::string& script, PageDone done) override;
    std::string url() override;
    Result<json> query(std::string_view what) override;
    void set_position(double x, double y) override;
    void deliver_event(const std::string& event, const std::string& payload_json, const std::vector<uint64_t>& ids,
                       uint64_t generation, bool required, PageDone done) override;
    // The page's web process is ended (journal "end_page"): as page_crash,
    // and the events it holds unanswered fail.
    void end_page() override;

    // Test side (main thread, or after MockLoop::flush()).
    void minimize();
    void user_focus(bool focused);  // as if the user (de)activated the window
    void page_crash();               // the page's web process ends
    void page_load();                // a new document is committed (as after a reload)
    void answer_held();              // the page answers the events it holds: taken

    WindowConfig config;
    std::shared_ptr<WindowHost> host;
    bool visible = false, minimized = false, focused = false;
    std::string current_url;
    std::vector<std::string> journal;  // "show", "hide", "unminimize", "set_focus", "close", "attention", "overlay:WxH", "overlay:none", "navigate:<url>", "position"
    std::vector<DeliveredEvent> events;
    std::optional<Image> overlay;
    bool fail_eval = false, fail_visible = false, fail_focused = false, fail_navigate = false;
    // Runs on the main thread after each event the page took, once the sender
    // may know it was taken (as the engine goes on to draw the page).
    std::function<void()> after_event;
    // A page that hangs: it records the events it is given and answers none of
    // them until answer_held or end_page.
    bool hold_events = false;
    std::vector<PageDone> held;

private:
    MockBackend& b_;
};

class MockTray final : public BackendTray {
public:
    explicit MockTray(TrayConfig cfg) : config(std::move(cfg)) {}
    Result<void> set_icon(const Image& icon) override;
    Result<void> set_tooltip(const std::string& text) override;
    Result<void> set_checked(const std::string& item_id, bool checked) override;
    TrayConfig config;
    std::vector<std::string> journal;  // "icon:WxH", "tooltip:<text>", "checked:<id>=<0|1>"
    std::optional<Image> icon;
    std::string tooltip;
};

class MockBackend final : public Backend {
public:
    MockBackend();
    ~MockBackend() override;

    int run(std::function<void()> ready) override;
    void quit(int code) override;
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;
    Result<std::unique_ptr<BackendWindow>> create_window(const WindowConfig& cfg, std::shared_ptr<WindowHost> host) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    void watch_work_area(std::function<void()> changed) override;
    Result<std::unique_ptr<BackendTray>> create_tray(const TrayConfig& cfg) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_url(const std::string& url) override;
    Result<std::string> config_home() override;
    Result<std::string> data_home() override;
    // As if the desktop's work area changed: runs the watcher on the main thread
    // (posted; any thread).
    void change_work_area();
    // The built-in pages of the tests are at perlo://localhost/.
    const LocalOrigin& local_origin() const override { return local_origin_; }

    // Test controls. Windows by label (live ones only), under the state lock.
    MockWindow* window(const std::string& label);
    std::vector<Toast> toasts();
    std::vector<std::string> opened_urls();
    // Work posted to the main thread and not yet begun.
    size_t queued();

    std::mutex mu;  // guards the fields below
    std::optional<Monitor> monitor;
    bool fail_monitor = false;
    std::string fail_create_label;  // creating a window with this label fails
    bool fail_notify = false;
    bool fail_tray = false;
    std::optional<std::string> config_home_dir, data_home_dir;
    std::map<std::string, MockWindow*> windows;
    std::vector<Toast> toast_log;
    std::vector<std::string> url_log;
    std::vector<MockTray*> trays;
    // Called with each toast after it was recorded, outside the lock, on the
    // thread that asked for it.
    std::function<void(const Toast&)> on_toast;

private:
    friend class MockWindow;
    std::function<void()> work_area_watcher_;  // main thread
    std::mutex qmu_;
    std::condition_variable qcv_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    int code_ = 0;
    std::thread::id main_;
    LocalOrigin local_origin_{"perlo://localhost/"};
};

// Runs an App's event loop on a thread of its own for a test.
class MockLoop {
public:
    explicit MockLoop(std::shared_ptr<App> app);
    ~MockLoop();  // quits the loop and joins
    // Waits until everything posted so far has run on the main thread.
    void flush();
    int wait_exit();  // joins after the app has quit; gives the exit code
    MockBackend& backend();
    App& app() { return *app_; }

private:
    std::shared_ptr<App> app_;
    std::thread thread_;
    int code_ = 0;
    bool joined_ = false;
};

// The answer of a page call.
struct Answer {
    bool ok = false;
    std::string text;  // the resolved JSON text, or the rejection as a JSON string
    // The rejection's error text (decoded).
    std::string error() const;
    json value() const { return json::parse(text); }
};

// Plays a page of window `label` at `page_url` calling `cmd` with `args`, and
// waits for the answer (up to `timeout_ms`; a call never answered gives ok
// false with the text "no answer").
Answer invoke(App& app, const std::string& label, const std::string& page_url, const std::string& cmd,
              const json& args = json::object(), int timeout_ms = 5000);
// Same with a raw bytes payload instead of an argument object.
Answer invoke_bytes(App& app, const std::string& label, const std::string& page_url, const std::string& cmd,
                    const std::vector<uint8_t>& bytes, int timeout_ms = 5000);

// Mock start-at-login state shared by all mock autostart components of the process.
struct AutostartState {
    std::atomic<bool> enabled{false};
    std::atomic<bool> fail_query{false}, fail_change{false};
};
AutostartState& autostart_state();

}  // namespace perlo::host::mock
