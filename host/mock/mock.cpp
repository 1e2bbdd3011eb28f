/*
 * In-memory test backend. MockBackend runs posted work in order on the thread that calls run, and
 * that thread counts as the main thread. Each MockWindow adds itself to the backend's label map
 * under the state lock when built and takes itself out on close or destruction; it journals
 * requested operations and passes close, focus and page events to its WindowHost. MockLoop runs an
 * App's loop on its own thread. invoke and invoke_bytes post a page message to a window's host and
 * block on a promise for the answer.
 */
#include "host/mock/mock.hpp"

#include <chrono>
#include <future>

namespace perlo::host::mock {

// ---------------------------------------------------------------------------
// MockWindow

MockWindow::MockWindow(MockBackend& b, WindowConfig cfg, std::shared_ptr<WindowHost> h)
    : config(std::move(cfg)), host(std::move(h)), b_(b) {
    visible = config.visible;
    // A window has focus at creation only if it is both visible and asked to take focus.
    focused = config.visible && config.focus;
    // An address without "://" is resolved against the backend's local origin; a full URL is kept
    // as given.
    current_url = config.url.find("://") == std::string::npos ? b_.local_origin().address_of(config.url) : config.url;
    // Registering replaces any earlier window with the same label, so the map holds the newest
    // window for each label.
    std::lock_guard<std::mutex> g(b_.mu);
    b_.windows[config.label] = this;
}

MockWindow::~MockWindow() {
    std::lock_guard<std::mutex> g(b_.mu);
    auto it = b_.windows.find(config.label);
    // The identity check keeps this destructor from removing a newer window that took over the
    // same label.
    if (it != b_.windows.end() && it->second == this) b_.windows.erase(it);
}

void MockWindow::show() {
    journal.push_back("show");
    bool was = visible;
    visible = true;
    // Showing a window created unfocused does not activate it.
    if (!was && config.focus) focused = true;
}

void MockWindow::hide() {
    journal.push_back("hide");
    visible = false;
    focused = false;
}

void MockWindow::unminimize() {
    journal.push_back("unminimize");
    minimized = false;
}

void MockWindow::set_focus() {
    journal.push_back("set_focus");
    // Acts only on a window that is visible, not minimised and not in front.
    if (visible && !minimized && !focused) {
        std::lock_guard<std::mutex> g(b_.mu);
        // Clearing every window's flag under the lock keeps at most one registered window focused.
        for (auto& [l, w] : b_.windows) w->focused = false;
        focused = true;
    }
}

void MockWindow::close() {
    journal.push_back("close");
    bool prevented = false;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    // The host can veto the close only while window_event runs, because the lambda flips a flag on
    // this stack frame.
    ev.prevent_close = [&prevented] { prevented = true; };
    host->window_event(ev);
    if (prevented) return;
    {
        std::lock_guard<std::mutex> g(b_.mu);
        auto it = b_.windows.find(config.label);
        // Same identity check as the destructor, so a later destructor finds nothing left to
        // erase.
        if (it != b_.windows.end() && it->second == this) b_.windows.erase(it);
    }
    visible = false;
    // The host gets the Destroyed event first, then destroyed().
    WindowEvent d;
    d.kind = WindowEventKind::Destroyed;
    host->window_event(d);
    host->destroyed();
}

Result<bool> MockWindow::is_visible() {
    if (fail_visible) return err("is_visible failed");
    return visible;
}

Result<bool> MockWindow::is_focused() {
    if (fail_focused) return err("is_focused failed");
    return focused;
}

void MockWindow::request_attention_critical() { journal.push_back("attention"); }

void MockWindow::set_position(double x, double y) {
    journal.push_back("position");
    config.x = x;
    config.y = y;
}

void MockWindow::set_overlay(const std::optional<Image>& badge) {
    overlay = badge;
    journal.push_back(badge ? "overlay:" + std::to_string(badge->width) + "x" + std::to_string(badge->height)
                            : std::string("overlay:none"));
}

Result<void> MockWindow::navigate(const std::string& u) {
    if (fail_navigate) return err("navigation failed");
    journal.push_back("navigate:" + u);
    current_url = u;
    host->page_reset();
    return {};
}

void MockWindow::eval(const std::string&, PageDone done) {
    // The script is ignored: the page either fails through the callback or succeeds with an empty
    // result.
    if (fail_eval) return done(err("the page cannot be reached"));
    done({});
}

std::string MockWindow::url() { return current_url; }

Result<json> MockWindow::query(std::string_view what) {
    if (what == "title") return json(config.title);
    if (what == "is_visible") return json(visible);
    if (what == "is_minimized") return json(minimized);
    if (what == "inner_size") return json{{"width", config.width}, {"height", config.height}};
    return err("unsupported query");
}

void MockWindow::deliver_event(const std::string& event, const std::string& payload_json,
                               const std::vector<uint64_t>& ids, uint64_t, bool, PageDone done) {
    if (fail_eval) return done(err("the page cannot be reached"));
    // The event is recorded before any hold, so a hanging page still shows what it was given; with
    // fail_eval it is not recorded.
    events.push_back({event, payload_json, ids});
    if (hold_events) {
        // Held events skip after_event, and their callbacks wait for answer_held or end_page.
        held.push_back(std::move(done));
        return;
    }
    done({});
    // after_event runs only after done, so the sender has already learned that the page took the
    // event.
    if (after_event) after_event();
}

void MockWindow::end_page() {
    journal.push_back("end_page");
    // The host learns the page is gone before any held event fails.
    page_crash();
    auto waiting = std::move(held);
    // A moved-from vector is only valid, not known to be empty, so clear gives held a known empty
    // state before the callbacks run.
    held.clear();
    for (auto& done : waiting) done(err("the web process ended"));
}

void MockWindow::answer_held() {
    auto waiting = std::move(held);
    held.clear();
    for (auto& done : waiting) done({});
}

void MockWindow::page_crash() { host->page_gone(); }
void MockWindow::page_load() { host->page_reset(); }

void MockWindow::minimize() {
    minimized = true;
    focused = false;
}

void MockWindow::user_focus(bool f) {
    if (f) {
        std::lock_guard<std::mutex> g(b_.mu);
        for (auto& [l, w] : b_.windows) w->focused = false;
    }
    focused = f;
    WindowEvent ev;
    ev.kind = WindowEventKind::Focused;
    ev.focused = f;
    host->window_event(ev);
}

// ---------------------------------------------------------------------------
// MockTray

Result<void> MockTray::set_icon(const Image& img) {
    icon = img;
    journal.push_back("icon:" + std::to_string(img.width) + "x" + std::to_string(img.height));
    return {};
}

Result<void> MockTray::set_tooltip(const std::string& text) {
    tooltip = text;
    journal.push_back("tooltip:" + text);
    return {};
}

Result<void> MockTray::set_checked(const std::string& item_id, bool checked) {
    journal.push_back("checked:" + item_id + "=" + (checked ? "1" : "0"));
    return {};
}

// ---------------------------------------------------------------------------
// MockBackend

MockBackend::MockBackend() = default;
MockBackend::~MockBackend() = default;

int MockBackend::run(std::function<void()> ready) {
    // The caller's thread becomes the main thread, and ready is the first job to run.
    main_ = std::this_thread::get_id();
    post(std::move(ready));
    for (;;) {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lk(qmu_);
            qcv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
            // quit does not throw away queued work: the loop keeps draining and stops only when
            // the queue is empty.
            if (queue_.empty() && quit_) break;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Each job runs outside qmu_, so jobs can post more work or call quit without deadlock.
        fn();
        std::lock_guard<std::mutex> lk(qmu_);
        // Checked after each job, so a job that calls quit ends the loop once nothing else is
        // waiting.
        if (quit_ && queue_.empty()) break;
    }
    return code_;
}

void MockBackend::quit(int code) {
    std::lock_guard<std::mutex> lk(qmu_);
    quit_ = true;
    code_ = code;
    qcv_.notify_all();
}

size_t MockBackend::queued() {
    std::lock_guard<std::mutex> lk(qmu_);
    return queue_.size();
}

void MockBackend::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(qmu_);
    queue_.push_back(std::move(fn));
    qcv_.notify_all();
}

bool MockBackend::is_main_thread() const { return std::this_thread::get_id() == main_; }

Result<std::unique_ptr<BackendWindow>> MockBackend::create_window(const WindowConfig& cfg, std::shared_ptr<WindowHost> host) {
    {
        std::lock_guard<std::mutex> g(mu);
        // An empty fail_create_label never matches, because the check requires a non-empty label.
        if (!fail_create_label.empty() && fail_create_label == cfg.label) return err("window creation failed");
    }
    // The MockWindow constructor takes mu itself, so the lock scope above has to close before this
    // line.
    return std::unique_ptr<BackendWindow>(new MockWindow(*this, cfg, std::move(host)));
}

Result<std::optional<Monitor>> MockBackend::primary_monitor() {
    std::lock_guard<std::mutex> g(mu);
    if (fail_monitor) return err("monitor query failed");
    return monitor;
}

// The watcher is stored without a lock; change_work_area reads it only inside a posted job, on the
// main thread.
void MockBackend::watch_work_area(std::function<void()> changed) { work_area_watcher_ = std::move(changed); }

void MockBackend::change_work_area() {
    post([this] {
        if (work_area_watcher_) work_area_watcher_();
    });
}

Result<std::unique_ptr<BackendTray>> MockBackend::create_tray(const TrayConfig& cfg) {
    std::lock_guard<std::mutex> g(mu);
    if (fail_tray) return err("tray icon could not be created");
    auto t = std::make_unique<MockTray>(cfg);
    trays.push_back(t.get());
    return std::unique_ptr<BackendTray>(std::move(t));
}

Result<void> MockBackend::notify(const std::string& title, const std::string& body) {
    std::function<void(const Toast&)> hook;
    {
        std::lock_guard<std::mutex> g(mu);
        if (fail_notify) return err("notification service unavailable");
        toast_log.push_back({title, body});
        // The hook is copied under the lock and called after release, so it may call toasts() or
        // other locked controls.
        hook = on_toast;
    }
    if (hook) hook(Toast{title, body});
    return {};
}

Result<void> MockBackend::open_url(const std::string& url) {
    std::lock_guard<std::mutex> g(mu);
    url_log.push_back(url);
    return {};
}

Result<std::string> MockBackend::config_home() {
    std::lock_guard<std::mutex> g(mu);
    if (!config_home_dir) return err("configuration folder not found");
    return *config_home_dir;
}

Result<std::string> MockBackend::data_home() {
    std::lock_guard<std::mutex> g(mu);
    if (!data_home_dir) return err("data folder not found");
    return *data_home_dir;
}

MockWindow* MockBackend::window(const std::string& label) {
    std::lock_guard<std::mutex> g(mu);
    auto it = windows.find(label);
    // The raw pointer stays valid only while that window lives; callers must not keep it past a
    // close.
    return it == windows.end() ? nullptr : it->second;
}

std::vector<Toast> MockBackend::toasts() {
    std::lock_guard<std::mutex> g(mu);
    return toast_log;
}

std::vector<std::string> MockBackend::opened_urls() {
    std::lock_guard<std::mutex> g(mu);
    return url_log;
}

// ---------------------------------------------------------------------------
// MockLoop

MockLoop::MockLoop(std::shared_ptr<App> app) : app_(std::move(app)) {
    std::promise<void> started;
    auto fut = started.get_future();
    // started lives on this stack frame; the wait below returns only after the loop has called
    // set_value, and started is not used after that.
    thread_ = std::thread([this, &started] {
        code_ = app_->run_loop([&started] { started.set_value(); });
    });
    fut.wait();
}

MockLoop::~MockLoop() {
    // After wait_exit has joined, the loop has already ended, so nothing is posted.
    if (!joined_) {
        app_->backend().post([this] { app_->backend().quit(0); });
        thread_.join();
    }
}

// An empty job queued behind earlier work; jobs run in order, so once it has run, so has
// everything posted before it.
void MockLoop::flush() { app_->run_on_main([] {}); }

int MockLoop::wait_exit() {
    thread_.join();
    joined_ = true;
    return code_;
}

MockBackend& MockLoop::backend() { return static_cast<MockBackend&>(app_->backend()); }

// ---------------------------------------------------------------------------
// Page calls played by tests

std::string Answer::error() const {
    // Parsing without exceptions: invalid JSON, or JSON that is not a string, comes back as the
    // raw text.
    json j = json::parse(text, nullptr, false);
    return j.is_string() ? j.get<std::string>() : text;
}

namespace {

Answer call_page(App& app, const std::string& label, const std::string& page_url, json msg, int timeout_ms) {
    // The promise is shared, so the posted job can still set it after a timed-out caller has
    // returned.
    auto prom = std::make_shared<std::promise<Answer>>();
    auto fut = prom->get_future();
    msg["url"] = page_url;
    // The script interface's form: the key, then the JSON object.
    std::string text = app.invoke_key() + msg.dump();
    // The label, address and text are copied, because the job may run after this function returns.
    app.post([&app, label, page_url, text, prom] {
        Responder r([prom](bool ok, std::string t) { prom->set_value(Answer{ok, std::move(t)}); });
        MockWindow* mw = static_cast<MockBackend&>(app.backend()).window(label);
        if (!mw) {
            r.reject("test: no window " + label);
            return;
        }
        // The page plays the committed document of its window.
        mw->host->page_message(page_url, text, r);
    });
    // The timeout answer is a JSON string, so error() decodes it to "no answer" like any
    // rejection.
    if (fut.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) return Answer{false, "\"no answer\""};
    return fut.get();
}

}  // namespace

Answer invoke(App& app, const std::string& label, const std::string& page_url, const std::string& cmd, const json& args,
              int timeout_ms) {
    return call_page(app, label, page_url, json{{"cmd", cmd}, {"args", args}}, timeout_ms);
}

Answer invoke_bytes(App& app, const std::string& label, const std::string& page_url, const std::string& cmd,
                    const std::vector<uint8_t>& bytes, int timeout_ms) {
    return call_page(app, label, page_url, json{{"cmd", cmd}, {"bytes", bytes}}, timeout_ms);
}

// ---------------------------------------------------------------------------
// Platform components

AutostartState& autostart_state() {
    // One function-local static, so every MockAutostart reads and writes the same flags.
    static AutostartState s;
    return s;
}

namespace {

class MockSingleInstance final : public Plugin {
public:
    std::string name() const override { return "single-instance"; }
};

class MockAutostart final : public Autostart {
public:
    Result<bool> is_enabled() override {
        auto& s = autostart_state();
        if (s.fail_query) return err("autostart query failed");
        return s.enabled.load();
    }
    Result<void> enable() override {
        auto& s = autostart_state();
        if (s.fail_change) return err("autostart change failed");
        // A failing change leaves enabled unchanged.
        s.enabled = true;
        return {};
    }
    Result<void> disable() override {
        auto& s = autostart_state();
        if (s.fail_change) return err("autostart change failed");
        s.enabled = false;
        return {};
    }
};

}  // namespace

}  // namespace perlo::host::mock

namespace perlo::host {

// The options are ignored; each call returns a fresh MockBackend.
std::unique_ptr<Backend> make_backend(const BackendOptions&) { return std::make_unique<mock::MockBackend>(); }

std::unique_ptr<Plugin> make_single_instance(SecondInstanceCallback) { return std::make_unique<mock::MockSingleInstance>(); }

// The arguments are ignored; all instances share autostart_state().
std::unique_ptr<Autostart> make_autostart(std::vector<std::string>, std::string) {
    return std::make_unique<mock::MockAutostart>();
}

}  // namespace perlo::host
