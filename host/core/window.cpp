/*
 * Carries window requests from any thread to the native window held in a shared WindowRecord,
 * while App keeps those records in a label-keyed map guarded by windows_mu_. Commands run at once
 * on the event-loop thread or are posted to it without waiting. Queries go through run_on_main and
 * report kWindowGone when no native window is attached. Creation registers the record before
 * asking the backend, and forget_window drops records marked not alive, releasing their native
 * window later on the main thread.
 */
#include "host/core/window.hpp"

#include "host/core/app.hpp"

namespace perlo::host {

const std::string& Window::label() const { return rec_->label; }

// The alive flag is checked on the caller's thread; the posted job holds its own copy of the
// record pointer and skips the call if native has been reset by the time it runs.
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
Result<void> Window::set_position(double x, double y) {
    return post_op([x, y](BackendWindow& w) { w.set_position(x, y); });
}
Result<void> Window::show_unless_visible() {
    return post_op([](BackendWindow& w) {
        auto visible = w.is_visible();
        if (!visible || !visible.value()) w.show();
    });
}
Result<void> Window::set_overlay(std::optional<Image> badge) {
    return post_op([badge = std::move(badge)](BackendWindow& w) { w.set_overlay(badge); });
}

Result<void> Window::on_event(std::function<void(const WindowEvent&)> handler) {
    if (!rec_->alive.load()) return err(kWindowGone);
    auto rec = rec_;
    // Handlers are appended on the main thread under the record's mutex, the same mutex
    // WindowHost::window_event takes to copy the list.
    app_->post([rec, handler = std::move(handler)]() mutable {
        std::lock_guard<std::mutex> g(rec->mu);
        rec->handlers.push_back(std::move(handler));
    });
    return {};
}

Result<bool> Window::is_visible() {
    // Stays kWindowGone if the record has no native window when the main thread reaches the job.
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

uint64_t Window::page_generation() const { return rec_->page_generation.load(); }

Result<json> Window::query(std::string_view what) {
    Result<json> r = err(kWindowGone);
    auto rec = rec_;
    app_->run_on_main([&] {
        if (rec->native) r = rec->native->query(what);
    });
    return r;
}

std::optional<Window> App::window(std::string_view label) {
    std::lock_guard<std::mutex> g(windows_mu_);
    auto it = windows_.find(label);
    // A record still in the map but marked not alive is treated as absent.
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
            // A label is reused only once the earlier window is no longer alive; its record is
            // then replaced in the map.
            if (it != windows_.end() && it->second->alive.load()) {
                out = err("a window with label `" + cfg.label + "` already exists");
                return;
            }
            windows_[cfg.label] = rec;
        }
        auto host = std::make_shared<WindowHost>(rec, weak_from_this());
        auto native = backend_->create_window(cfg, host);
        if (!native) {
            // Registering before the backend call reserves the label; on failure alive is cleared
            // first because forget_window removes only records that are not alive.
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
        // Only dead records are removed, so a live window that has since reused the label is left
        // in place.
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
    // r keeps the "no event loop" error unless the job actually runs.
    run_on_main([&] { r = backend_->primary_monitor(); });
    return r;
}

void App::on_work_area_changed(std::function<void()> changed) {
    run_on_main([&] { backend_->watch_work_area(std::move(changed)); });
}

}  // namespace perlo::host
