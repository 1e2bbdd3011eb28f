#include "host/core/app.hpp"

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include "host/core/fatal.hpp"
#include "host/ipc/acl.hpp"
#include "host/ipc/routing.hpp"

extern char** environ;

namespace perlo::host {

// ---------------------------------------------------------------------------
// Event targets

bool EventTarget::carries(std::string_view to_label) const {
    switch (kind) {
        case TargetKind::Any:
            return true;
        case TargetKind::AnyLabel:
        case TargetKind::Window:
        case TargetKind::Webview:
        case TargetKind::WebviewWindow:
            return label == to_label;
        case TargetKind::App:
            return false;
    }
    return false;
}

Result<EventTarget> read_event_target(const json& v) {
    if (v.is_null()) return EventTarget{};
    if (v.is_string()) return EventTarget{TargetKind::AnyLabel, v.get<std::string>()};
    if (!v.is_object()) return err(invalid_type(v, "an event target"));
    auto kind_it = v.find("kind");
    if (kind_it == v.end() || !kind_it->is_string()) return err("missing field `kind`");
    const std::string& k = kind_it->get_ref<const std::string&>();
    if (k == "Any") return EventTarget{};
    if (k == "App") return EventTarget{TargetKind::App, ""};
    TargetKind kind;
    if (k == "AnyLabel")
        kind = TargetKind::AnyLabel;
    else if (k == "Window")
        kind = TargetKind::Window;
    else if (k == "Webview")
        kind = TargetKind::Webview;
    else if (k == "WebviewWindow")
        kind = TargetKind::WebviewWindow;
    else
        return err("unknown variant `" + k + "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
    auto label_it = v.find("label");
    if (label_it == v.end()) return err("missing field `label`");
    auto label = read_string(*label_it);
    if (!label) return err(label.error());
    return EventTarget{kind, label.value()};
}

// ---------------------------------------------------------------------------
// Responder

Responder::Responder(Sink sink) : s_(std::make_shared<State>()) { s_->sink = std::move(sink); }

void Responder::resolve(const json& value) const { resolve_raw(dump_compact(value)); }

void Responder::resolve_raw(std::string json_text) const {
    if (!s_ || s_->done.exchange(true)) return;
    s_->sink(true, std::move(json_text));
}

void Responder::reject(const std::string& error_text) const {
    if (!s_ || s_->done.exchange(true)) return;
    s_->sink(false, json_string(error_text));
}

bool Responder::answered() const { return s_ && s_->done.load(); }

// ---------------------------------------------------------------------------
// Backend window default event delivery

Result<void> BackendWindow::deliver_event(const std::string& event, const std::string& payload_json,
                                          const std::vector<uint64_t>& ids) {
    std::string script = "window.__PERLO_IC__&&window.__PERLO_IC__.deliver(";
    write_json_string(script, event);
    script += ',';
    write_json_string(script, payload_json);
    script += ",[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) script += ',';
        script += std::to_string(ids[i]);
    }
    script += "])";
    return eval(script);
}

// ---------------------------------------------------------------------------
// Window handle

namespace {
const char* const kWindowGone = "window not found";
}

const std::string& Window::label() const { return rec_->label; }

template <class F>
Result<void> Window::post_op(F&& f) {
    if (!rec_->alive.load()) return err(kWindowGone);
    if (app_->on_main_thread()) {
        // On the event-loop thread requests are carried out at once, in order.
        if (rec_->native) f(*rec_->native);
        return {};
    }
    auto rec = rec_;
    app_->post([rec, f = std::forward<F>(f)]() mutable {
        if (rec->native) f(*rec->native);
    });
    return {};
}

Result<void> Window::show() { return post_op([](BackendWindow& w) { w.show(); }); }
Result<void> Window::hide() { return post_op([](BackendWindow& w) { w.hide(); }); }
Result<void> Window::unminimize() { return post_op([](BackendWindow& w) { w.unminimize(); }); }
Result<void> Window::set_focus() { return post_op([](BackendWindow& w) { w.set_focus(); }); }
Result<void> Window::close() { return post_op([](BackendWindow& w) { w.close(); }); }
Result<void> Window::request_attention_critical() {
    return post_op([](BackendWindow& w) { w.request_attention_critical(); });
}
Result<void> Window::set_overlay(std::optional<Image> badge) {
    return post_op([badge = std::move(badge)](BackendWindow& w) { w.set_overlay(badge); });
}

Result<void> Window::on_event(std::function<void(const WindowEvent&)> handler) {
    if (!rec_->alive.load()) return err(kWindowGone);
    auto rec = rec_;
    app_->post([rec, handler = std::move(handler)]() mutable {
        std::lock_guard<std::mutex> g(rec->mu);
        rec->handlers.push_back(std::move(handler));
    });
    return {};
}

Result<bool> Window::is_visible() {
    Result<bool> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->is_visible();
    });
    return r;
}

Result<bool> Window::is_focused() {
    Result<bool> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->is_focused();
    });
    return r;
}

Result<void> Window::navigate(const std::string& url) {
    Result<void> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->navigate(url);
    });
    return r;
}

Result<std::string> Window::url() {
    Result<std::string> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->url();
    });
    return r;
}

Result<json> Window::query(std::string_view what) {
    Result<json> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->query(what);
    });
    return r;
}

// ---------------------------------------------------------------------------
// Tray handle

Result<void> Tray::set_icon(const Image& icon) {
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_icon(icon);
    });
    return r;
}

Result<void> Tray::set_tooltip(const std::string& s) {
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_tooltip(s);
    });
    return r;
}

Result<void> Tray::set_checked(const std::string& item_id, bool checked) {
    Result<void> r = err("tray icon not found");
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->set_checked(item_id, checked);
    });
    return r;
}

// ---------------------------------------------------------------------------
// WindowHost

WindowHost::WindowHost(const std::shared_ptr<WindowRecord>& rec, std::weak_ptr<App> app)
    : rec_(rec), label_(rec->label), app_(std::move(app)) {}

const std::string& WindowHost::label() const { return label_; }

std::vector<std::string> WindowHost::page_scripts() const {
    auto app = app_.lock();
    if (!app) return {};
    return app->page_scripts(label_);
}

void WindowHost::page_message(const std::string& page_url, std::string_view message, Responder responder) {
    auto app = app_.lock();
    auto rec = rec_.lock();
    if (!app || !rec) return;
    app->handle_page_message(rec, page_url, message, std::move(responder));
}

void WindowHost::page_reset() {
    auto rec = rec_.lock();
    if (!rec) return;
    std::lock_guard<std::mutex> g(rec->mu);
    rec->listeners.clear();
}

void WindowHost::window_event(const WindowEvent& ev) {
    auto rec = rec_.lock();
    if (!rec) return;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard<std::mutex> g(rec->mu);
        handlers = rec->handlers;
    }
    for (auto& h : handlers) h(ev);
}

void WindowHost::destroyed() {
    auto rec = rec_.lock();
    if (!rec) return;
    rec->alive.store(false);
    {
        std::lock_guard<std::mutex> g(rec->mu);
        rec->listeners.clear();
    }
    if (auto app = app_.lock()) app->forget_window(label_);
}

// ---------------------------------------------------------------------------
// App

namespace {

std::string random_key() {
    unsigned char buf[16];
    bool ok = false;
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        ok = std::fread(buf, 1, sizeof buf, f) == sizeof buf;
        std::fclose(f);
    }
    if (!ok) {
        std::random_device rd;
        for (auto& b : buf) b = static_cast<unsigned char>(rd());
    }
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : buf) {
        s.push_back(hex[b >> 4]);
        s.push_back(hex[b & 0xF]);
    }
    return s;
}

}  // namespace

App::App(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args)
    : backend_(std::move(backend)), ctx_(std::move(ctx)), args_(std::move(args)), invoke_key_(random_key()) {}

App::~App() {
    // A window's record and its native window refer to each other through the
    // window's host link; releasing the native windows lets both go.
    for (auto& [label, rec] : windows_) rec->native.reset();
}

void App::missing_state(const char* name) { fatal(std::string("managed state not registered: ") + name); }

std::optional<Window> App::window(std::string_view label) {
    std::lock_guard<std::mutex> g(windows_mu_);
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->alive.load()) return std::nullopt;
    return Window(it->second, handle());
}

std::vector<std::string> App::window_labels() {
    std::lock_guard<std::mutex> g(windows_mu_);
    std::vector<std::string> out;
    for (auto& [k, v] : windows_)
        if (v->alive.load()) out.push_back(k);
    return out;
}

Result<Window> App::create_window(const WindowConfig& cfg) {
    Result<Window> out = err("window not created");
    run_on_main([&] {
        auto rec = std::make_shared<WindowRecord>();
        rec->label = cfg.label;
        {
            std::lock_guard<std::mutex> g(windows_mu_);
            auto it = windows_.find(cfg.label);
            if (it != windows_.end() && it->second->alive.load()) {
                out = err("a window with label `" + cfg.label + "` already exists");
                return;
            }
            windows_[cfg.label] = rec;
        }
        auto host = std::make_shared<WindowHost>(rec, weak_from_this());
        auto native = backend_->create_window(cfg, host);
        if (!native) {
            rec->alive.store(false);
            forget_window(cfg.label);
            out = err(native.error());
            return;
        }
        rec->native = std::move(native.value());
        out = Window(rec, handle());
    });
    return out;
}

void App::forget_window(const std::string& label) {
    std::shared_ptr<WindowRecord> gone;
    {
        std::lock_guard<std::mutex> g(windows_mu_);
        auto it = windows_.find(label);
        if (it != windows_.end() && !it->second->alive.load()) {
            gone = it->second;
            windows_.erase(it);
        }
    }
    // The native window is released later on the main thread: this may run
    // inside the native window's own destroy notification.
    if (gone) post([gone] { gone->native.reset(); });
}

Result<std::optional<Monitor>> App::primary_monitor() {
    Result<std::optional<Monitor>> r = err("no event loop");
    run_on_main([&] { r = backend_->primary_monitor(); });
    return r;
}

std::optional<Tray> App::tray(std::string_view id) {
    std::lock_guard<std::mutex> g(trays_mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::nullopt;
    return Tray(it->second, handle());
}

Result<Tray> App::create_tray(TrayConfig cfg) {
    Result<Tray> out = err("tray icon not created");
    run_on_main([&] {
        auto native = backend_->create_tray(cfg);
        if (!native) {
            out = err(native.error());
            return;
        }
        auto rec = std::make_shared<TrayRecord>();
        rec->id = cfg.id;
        rec->native = std::move(native.value());
        {
            std::lock_guard<std::mutex> g(trays_mu_);
            trays_[cfg.id] = rec;
        }
        out = Tray(rec, handle());
    });
    return out;
}

Result<void> App::deliver(std::string_view event, const std::string& payload_json,
                          const std::function<bool(const EventTarget&)>& pick) {
    struct Batch {
        std::shared_ptr<WindowRecord> rec;
        std::vector<uint64_t> ids;
    };
    std::vector<Batch> batches;
    {
        std::vector<std::shared_ptr<WindowRecord>> recs;
        {
            std::lock_guard<std::mutex> g(windows_mu_);
            for (auto& [k, v] : windows_) recs.push_back(v);
        }
        for (auto& rec : recs) {
            Batch b{rec, {}};
            std::lock_guard<std::mutex> g(rec->mu);
            for (auto& l : rec->listeners)
                if (l.event == event && pick(l.target)) b.ids.push_back(l.id);
            if (!b.ids.empty()) batches.push_back(std::move(b));
        }
    }
    if (batches.empty()) return {};
    Result<void> result;
    std::string ev(event);
    run_on_main([&] {
        for (auto& b : batches) {
            if (!b.rec->native) continue;
            auto r = b.rec->native->deliver_event(ev, payload_json, b.ids);
            if (!r) {
                result = r;
                return;  // pages not reached yet do not receive the event
            }
        }
    });
    return result;
}

Result<void> App::listen(std::string_view label, Listener l) {
    std::shared_ptr<WindowRecord> rec;
    {
        std::lock_guard<std::mutex> g(windows_mu_);
        auto it = windows_.find(label);
        if (it != windows_.end()) rec = it->second;
    }
    if (!rec) return err(kWindowGone);
    std::lock_guard<std::mutex> g(rec->mu);
    rec->listeners.push_back(std::move(l));
    return {};
}

void App::unlisten(std::string_view label, std::string_view event, uint64_t id) {
    std::shared_ptr<WindowRecord> rec;
    {
        std::lock_guard<std::mutex> g(windows_mu_);
        auto it = windows_.find(label);
        if (it != windows_.end()) rec = it->second;
    }
    if (!rec) return;
    std::lock_guard<std::mutex> g(rec->mu);
    std::erase_if(rec->listeners, [&](const Listener& l) { return l.id == id && l.event == event; });
}

Result<void> App::emit_to(std::string_view label, std::string_view event, const std::string& payload_json) {
    return deliver(event, payload_json, [label](const EventTarget& t) { return t.carries(label); });
}

void App::emit_to_detached(std::string label, std::string event, std::string payload_json) {
    post([self = handle(), label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
        (void)self->emit_to(label, event, payload);
    });
}

Result<void> App::emit(std::string_view event, const std::string& payload_json) {
    return deliver(event, payload_json, [](const EventTarget&) { return true; });
}

Result<void> App::notify(const std::string& title, const std::string& body) { return backend_->notify(title, body); }

Result<std::string> App::config_dir() {
    auto base = backend_->config_home();
    if (!base) return base;
    return base.value() + "/" + ctx_.identifier;
}

Result<std::string> App::local_data_dir() {
    auto base = backend_->data_home();
    if (!base) return base;
    return base.value() + "/" + ctx_.identifier;
}

Result<std::string> App::log_dir() {
    auto d = local_data_dir();
    if (!d) return d;
    return d.value() + "/logs";
}

void App::post(std::function<void()> fn) { backend_->post(std::move(fn)); }

bool App::on_main_thread() const { return backend_->is_main_thread(); }

int App::run_loop(std::function<void()> ready) {
    int code = backend_->run(std::move(ready));
    loop_ended_.store(true);
    return code;
}

void App::run_on_main(const std::function<void()>& fn) {
    if (loop_ended_.load()) return;
    if (on_main_thread()) {
        fn();
        return;
    }
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto w = std::make_shared<Wait>();
    backend_->post([w, &fn] {
        fn();
        std::lock_guard<std::mutex> g(w->m);
        w->done = true;
        w->cv.notify_one();
    });
    // The loop may end before it gets to this request: look again now and then.
    std::unique_lock<std::mutex> lk(w->m);
    while (!w->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return w->done; }))
        if (loop_ended_.load()) return;
}

void App::exit(int code) {
    backend_->post([this, code] { backend_->quit(code); });
}

void App::cleanup() {
    std::call_once(cleanup_once_, [this] {
        for (auto& p : plugins_) p->on_exit(*this);
        backend_->flush_before_exit();
    });
}

void App::exit_now(int code) {
    cleanup();
    std::fflush(nullptr);
    std::_Exit(code);
}

void App::restart() {
    cleanup();
    std::string exe = "/proc/self/exe";
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) exe.assign(buf, static_cast<size_t>(n));
    std::vector<std::string> argv_s;
    argv_s.push_back(exe);
    for (size_t i = 1; i < args_.size(); ++i) argv_s.push_back(args_[i]);
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
    std::fflush(nullptr);
    std::_Exit(0);
}

Plugin* App::plugin(std::string_view name) {
    for (auto& p : plugins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

std::vector<std::string> App::page_scripts(std::string_view window_label) const {
    std::vector<std::string> out;
    out.reserve(ctx_.init_scripts.size());
    for (size_t i = 0; i < ctx_.init_scripts.size(); ++i) {
        std::string s = ctx_.init_scripts[i];
        if (i == 0) {
            // The interface module keeps the key and the label in its closure.
            auto put = [&s](std::string_view token, const std::string& value) {
                std::string lit = json_string(value);
                for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + lit.size()))
                    s.replace(at, token.size(), lit);
            };
            put("\"@@PERLO_KEY@@\"", invoke_key_);
            put("\"@@PERLO_LABEL@@\"", std::string(window_label));
        }
        out.push_back(std::move(s));
    }
    return out;
}

void App::handle_page_message(const std::shared_ptr<WindowRecord>& rec, const std::string& page_url,
                              std::string_view message, Responder responder) {
    json msg = json::parse(message, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
        responder.reject("invalid page message");
        return;
    }
    auto key_it = msg.find("key");
    if (key_it == msg.end() || !key_it->is_string() || key_it->get_ref<const std::string&>() != invoke_key_) {
        // Not from our injected script: nothing runs.
        responder.reject("invalid invoke key");
        return;
    }
    auto cmd_it = msg.find("cmd");
    if (cmd_it == msg.end() || !cmd_it->is_string()) {
        responder.reject("invalid page message");
        return;
    }
    std::string key = cmd_it->get<std::string>();

    Call call;
    call.window_label = rec->label;
    call.webview_label = rec->label;
    if (auto b = msg.find("bytes"); b != msg.end() && b->is_array()) {
        call.args.is_bytes = true;
        for (auto& e : *b) call.args.bytes.push_back(static_cast<uint8_t>(e.is_number_unsigned() ? e.get<unsigned>() : 0));
        call.args.value = json();
    } else if (auto a = msg.find("args"); a != msg.end()) {
        call.args.value = std::move(*a);
    }

    if (ctx_.checker) {
        auto grants = ctx_.checker->check(key, call.window_label, call.webview_label, page_url);
        if (!grants) {
            responder.reject(grants.error());
            return;
        }
        call.grants = std::make_shared<const std::vector<ipc::KomutYetkisi>>(std::move(grants.value()));
    }
    call.app_ptr = handle();
    call.responder = std::move(responder);
    route(std::move(call), key);
}

void App::route(Call&& call, std::string_view key) {
    const ipc::CommandRoute r = ipc::route_key(key);
    Responder responder = call.responder;
    call.name = std::string(r.command);
    if (!r.plugin) {
        if (!invoke_handler_ || !invoke_handler_(std::move(call))) responder.reject(ipc::command_not_found(r.command));
        return;
    }
    Plugin* p = plugin(r.component);
    if (!p) {
        responder.reject(ipc::plugin_not_found(r.component));
        return;
    }
    if (!p->handle(call)) responder.reject(ipc::command_not_found(r.command));
}

// ---------------------------------------------------------------------------
// Builder and run

std::vector<std::unique_ptr<Plugin>> builtin_plugins();  // builtin.cpp

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler h) {
    handler_ = std::move(h);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<std::shared_ptr<App>> Builder::build(std::unique_ptr<Backend> backend, Context ctx, std::vector<std::string> args) {
    auto app = std::make_shared<App>(std::move(backend), std::move(ctx), std::move(args));
    for (auto& s : states_) s(*app);
    app->invoke_handler_ = std::move(handler_);
    app->setup_ = std::move(setup_);
    for (auto& p : builtin_plugins()) app->plugins_.push_back(std::move(p));
    // Components are initialised in registration order; the first failure fails the build.
    for (auto& p : plugins_) {
        Plugin* raw = p.get();
        app->plugins_.push_back(std::move(p));
        if (auto r = raw->init(*app); !r) return err(r.error());
    }
    return app;
}

int run_app(const std::shared_ptr<App>& app) {
    int code = app->run_loop([app] {
        for (const auto& cfg : app->context().windows) {
            if (!cfg.create) continue;
            auto w = app->create_window(cfg);
            if (!w) {
                std::fprintf(stderr, "Failed to setup app: %s\n", w.error().c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        }
        // The setup hook runs on a later turn of the loop, once the engine has
        // taken up the windows' first loads: its work (the other windows, the
        // tray) then overlaps the first page's start instead of delaying it.
        if (app->setup_)
            app->backend_->post_idle([app] {
                auto r = app->setup_(*app);
                if (!r) {
                    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
                    std::fflush(stderr);
                    std::_Exit(1);
                }
            });
    });
    app->cleanup();
    return code;
}

// ---------------------------------------------------------------------------
// Task runtime

namespace tasks {
namespace {

class Pool {
public:
    explicit Pool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
        for (auto& t : threads_) t.detach();
    }
    void push(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> g(m_);
            q_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> lk(m_);
                cv_.wait(lk, [&] { return !q_.empty(); });
                fn = std::move(q_.front());
                q_.pop_front();
            }
            fn();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> q_;
    std::vector<std::thread> threads_;
};

Pool& workers() {
    // Leaked on purpose: detached tasks may still run while the process ends.
    static Pool* p = new Pool(std::max(4u, std::thread::hardware_concurrency()));
    return *p;
}

Pool& blocking() {
    static Pool* p = new Pool(8);
    return *p;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }
void spawn_blocking(std::function<void()> work) { blocking().push(std::move(work)); }

}  // namespace tasks

}  // namespace perlo::host
