/*
 * Gives the backend its way back into the host for one window. It keeps weak pointers to the
 * WindowRecord and the App, so each call first locks them; once either is gone, it does nothing or
 * returns an empty or refusing answer.
 */
#include "host/core/window_host.hpp"

#include "host/core/app.hpp"
#include "host/core/page_message.hpp"

namespace perlo::host {

WindowHost::WindowHost(const std::shared_ptr<WindowRecord>& rec, std::weak_ptr<App> app)
    : rec_(rec), label_(rec->label), app_(std::move(app)) {}

const std::string& WindowHost::label() const { return label_; }

std::vector<std::string> WindowHost::page_scripts() const {
    auto app = app_.lock();
    if (!app) return {};
    return app->page_scripts(label_);
}

void WindowHost::page_message(const std::optional<std::string>& committed_url, std::string_view message,
                              Responder responder) {
    auto app = app_.lock();
    auto rec = rec_.lock();
    if (!app || !rec) return;
    app->handle_page_message(rec, committed_url, message, std::move(responder));
}

std::string WindowHost::with_invoke_key(std::string source) const {
    auto app = app_.lock();
    if (!app) return {};
    return app->with_invoke_key(std::move(source));
}

std::optional<std::string> WindowHost::refuse_before_reading(std::string_view head, size_t length) const {
    auto app = app_.lock();
    // With the App gone there is no key to check against, so the request is refused.
    if (!app) return std::string(kInvalidInvokeKey);
    return host::refuse_before_reading(head, length, app->invoke_key());
}

void WindowHost::page_replaced(bool live) {
    auto rec = rec_.lock();
    if (!rec) return;
    std::lock_guard<std::mutex> g(rec->mu);
    // Listeners belong to the replaced page and are dropped; page_live then records whether a page
    // runs afterwards: true after a reset, false when the web process ended.
    rec->listeners.clear();
    rec->page_generation.fetch_add(1);
    rec->page_live.store(live);
}

void WindowHost::page_reset() { page_replaced(true); }
void WindowHost::page_gone() { page_replaced(false); }

void WindowHost::log_error(std::string_view text) const {
    auto app = app_.lock();
    if (app && app->context().log_error) app->context().log_error(*app, text);
}

void WindowHost::window_event(const WindowEvent& ev) {
    auto rec = rec_.lock();
    if (!rec) return;
    std::vector<std::function<void(const WindowEvent&)>> handlers;
    {
        std::lock_guard<std::mutex> g(rec->mu);
        // Handlers are copied and run outside the lock, so the mutex is not held while they
        // execute.
        handlers = rec->handlers;
    }
    for (auto& h : handlers) h(ev);
}

void WindowHost::destroyed() {
    auto rec = rec_.lock();
    if (!rec) return;
    // alive is cleared before forget_window, which removes only records no longer alive.
    rec->alive.store(false);
    {
        std::lock_guard<std::mutex> g(rec->mu);
        rec->listeners.clear();
    }
    if (auto app = app_.lock()) app->forget_window(label_);
}

}  // namespace perlo::host
