#include "host/core/app.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

#include "host/core/args.hpp"
#include "host/core/fatal.hpp"
#include "host/core/page_message.hpp"
#include "host/core/system.hpp"
#include "host/ipc/acl.hpp"
#include "host/ipc/routing.hpp"

namespace perlo::host {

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
// App

namespace {

std::string random_key() {
    unsigned char buf[16];
    bool ok = sys::random_bytes(buf, sizeof buf);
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
    std::lock_guard<std::mutex> g(cleanup_mu_);
    if (cleaned_up_) return;
    cleaned_up_ = true;
    for (auto& p : plugins_) p->on_exit(*this);
    backend_->flush_before_exit();
    // Last, so that what the steps above took time for has ended too; a hung
    // file system does not keep the program from ending.
    std::unique_lock<std::mutex> lk(unfinished_mu_);
    unfinished_cv_.wait_for(lk, std::chrono::seconds(3), [this] { return unfinished_ == 0; });
}

void App::complete_before_exit(const std::function<void()>& work) {
    {
        std::lock_guard<std::mutex> g(unfinished_mu_);
        ++unfinished_;
    }
    struct Done {
        App* app;
        ~Done() {
            std::lock_guard<std::mutex> g(app->unfinished_mu_);
            if (--app->unfinished_ == 0) app->unfinished_cv_.notify_all();
        }
    } done{this};
    work();
}

void App::exit_now(int code) {
    cleanup();
    std::fflush(nullptr);
    std::_Exit(code);
}

Result<void> App::restart() {
    std::vector<std::string> rest;
    for (size_t i = 1; i < args_.size(); ++i) rest.push_back(args_[i]);
    // The clean-up gives up what the new run must take over (the single-instance
    // role), so it comes before the start.
    cleanup();
    auto started = sys::start_self(args_.empty() ? std::string() : args_[0], rest);
    if (started) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Nothing was started: this run goes on, and takes back what the clean-up gave up.
    const std::string reason = "the program could not be started again: " + started.error();
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    {
        std::lock_guard<std::mutex> g(cleanup_mu_);
        cleaned_up_ = false;
    }
    for (auto& p : plugins_) p->on_resume(*this);
    return err(reason);
}

Plugin* App::plugin(std::string_view name) {
    for (auto& p : plugins_)
        if (p->name() == name) return p.get();
    return nullptr;
}

namespace {
// Puts `value` as a JavaScript string literal in place of each `token`.
void put_literal(std::string& s, std::string_view token, const std::string& value) {
    std::string lit = json_string(value);
    for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + lit.size()))
        s.replace(at, token.size(), lit);
}
}  // namespace

std::string App::with_invoke_key(std::string source) const {
    put_literal(source, "\"@@PERLO_KEY@@\"", invoke_key_);
    put_literal(source, "\"@@PERLO_LIMIT@@\"", std::to_string(kPageMessageLimit));
    put_literal(source, "\"@@PERLO_TOO_LARGE@@\"", page_message_too_large());
    put_literal(source, "\"@@PERLO_BAD_KEY@@\"", std::string(kInvalidInvokeKey));
    return source;
}

std::vector<std::string> App::page_scripts(std::string_view window_label) const {
    // The interface module keeps the key and the label in its closure (the
    // other scripts hold neither placeholder).
    auto put = put_literal;
    std::vector<std::string> out;
    out.reserve(ctx_.init_scripts.size());
    for (std::string s : ctx_.init_scripts) {
        put(s, "\"@@PERLO_KEY@@\"", invoke_key_);
        put(s, "\"@@PERLO_LABEL@@\"", std::string(window_label));
        out.push_back(std::move(s));
    }
    return out;
}

void App::handle_page_message(const std::shared_ptr<WindowRecord>& rec, const std::optional<std::string>& committed_url,
                              std::string_view message, Responder responder) {
    auto msg = read_page_message(message, invoke_key_);
    if (!msg) {
        responder.reject(msg.error());
        return;
    }
    PageMessage& m = msg.value();
    const std::string& key = m.cmd;

    // The call is checked against the address of the document that sent it,
    // and only while that document is the one the web view has committed: a
    // call of a document that is being replaced, or that was replaced already
    // (its message arrived late), is refused. A document's own address changes
    // within its origin only (history and fragment changes), so the origin of
    // the committed address must be the sender's.
    if (!committed_url || !ipc::same_origin(m.url, *committed_url)) {
        responder.reject(ipc::not_allowed_by_acl(key));
        return;
    }

    Call call;
    call.window_label = rec->label;
    call.webview_label = rec->label;
    call.args = std::move(m.args);

    if (ctx_.checker) {
        auto grants = ctx_.checker->check(key, call.window_label, call.webview_label, m.url, backend_->local_origin());
        if (!grants) {
            responder.reject(grants.error());
            return;
        }
        call.grants = std::make_shared<const std::vector<ipc::KomutYetkisi>>(std::move(grants.value()));
    }
    // An argument nested past the limit is refused before anything copies or
    // writes it (both recurse once per level).
    if (m.too_deep) {
        responder.reject(args::invalid_args(*m.too_deep, key, nested_too_deep()));
        return;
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
    if (auto r = app->backend().prepare(*app); !r) return err(r.error());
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

}  // namespace perlo::host
