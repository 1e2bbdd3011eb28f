// Events to pages: who listens for what, and the delivery of each event to the
// pages that listen for it, one window after the other.
#include "host/core/events.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/page_care.hpp"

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
// Backend window default event delivery

void BackendWindow::deliver_event(const std::string& event, const std::string& payload_json,
                                  const std::vector<uint64_t>& ids, uint64_t generation, bool required,
                                  PageDone done) {
    // True once the interface has run the call; with `required`, only when the
    // document is the page of `generation` and one of the listeners was there.
    std::string script = required ? "!!window.__PERLO_IC__&&window.__PERLO_IC__.deliver("
                                  : "!!window.__PERLO_IC__&&(window.__PERLO_IC__.deliver(";
    write_json_string(script, event);
    script += ',';
    write_json_string(script, payload_json);
    script += ",[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) script += ',';
        script += std::to_string(ids[i]);
    }
    script += "],";
    script += std::to_string(generation);
    script += required ? ")" : "),true)";
    eval(script, std::move(done));
}

// ---------------------------------------------------------------------------
// Listeners and delivery

namespace {

// How long a command waits for a page to take an event. When the main thread
// has not begun handing it over by then, the sender gives it up, and the main
// thread then hands it to no page: one decision, under the delivery's lock, so
// that no page takes an event that its sender took for failed. A page that
// has the event and has not run it an unresponsive page's grace later hangs:
// its web process is ended, which has the page loaded again, and the event is
// a failed delivery once that page is gone (or taken, should the page's answer
// come first).
constexpr auto kDeliveryBound = std::chrono::seconds(10);
const char* const kLate = "the page did not take the event in time";

// Hands one event to the pages in turn, each after the one before has taken
// it; the first failure ends the round (pages not reached yet get nothing).
// Runs on the main thread; the sender may wait for `finished`.
struct Delivery : std::enable_shared_from_this<Delivery> {
    struct Batch {
        std::shared_ptr<WindowRecord> rec;
        std::vector<uint64_t> ids;
        uint64_t generation = 0;  // the page the listeners belong to
        bool required = false;  // the one document the event is for
    };
    std::string event, payload;
    std::vector<Batch> batches;
    size_t next = 0;

    std::mutex m;
    std::condition_variable cv;
    bool finished = false;  // also: given up by the sender, nothing more is handed over
    Result<void> result;
    std::shared_ptr<WindowRecord> current;  // the window whose page has the event now
    uint64_t current_page = 0;              // the page generation it was handed to

    void step() {
        while (next < batches.size()) {
            Batch& b = batches[next++];
            if (!b.rec->native) continue;
            {
                std::lock_guard<std::mutex> g(m);
                if (finished) return;
                current = b.rec;
                current_page = b.rec->page_generation.load();
            }
            b.rec->native->deliver_event(event, payload, b.ids, b.generation, b.required,
                                         [self = shared_from_this()](Result<void> r) {
                if (!r)
                    self->finish(std::move(r));
                else
                    self->step();
            });
            return;
        }
        finish({});
    }
    void finish(Result<void> r) {
        std::lock_guard<std::mutex> g(m);
        if (finished) return;
        result = std::move(r);
        finished = true;
        cv.notify_all();
    }
};

}  // namespace

Result<void> App::deliver(std::string_view event, const std::string& payload_json,
                          const std::function<bool(const EventTarget&)>& pick, std::string_view to_label,
                          std::optional<uint64_t> page_generation) {
    auto d = std::make_shared<Delivery>();
    {
        std::vector<std::shared_ptr<WindowRecord>> recs;
        {
            std::lock_guard<std::mutex> g(windows_mu_);
            for (auto& [k, v] : windows_) recs.push_back(v);
        }
        for (auto& rec : recs) {
            Delivery::Batch b{rec, {}};
            std::lock_guard<std::mutex> g(rec->mu);
            if (!to_label.empty() && rec->label == to_label && rec->alive.load()) {
                // The window the event is addressed to has no page while its
                // web process is gone: the event cannot be handed over. Under
                // the lock a page's replacement takes, so the listeners read
                // below are those of the page asked for.
                if (!rec->page_live.load()) return err("the page of window `" + rec->label + "` is not running");
                if (page_generation && rec->page_generation.load() != *page_generation)
                    return err("the page of window `" + rec->label + "` was loaded again");
                b.required = page_generation.has_value();
            }
            // The listeners are always those of the page of this generation:
            // both change together under this lock.
            b.generation = rec->page_generation.load();
            for (auto& l : rec->listeners)
                if (l.event == event && pick(l.target)) b.ids.push_back(l.id);
            if (!b.ids.empty()) d->batches.push_back(std::move(b));
        }
    }
    if (d->batches.empty()) return {};
    d->event = std::string(event);
    d->payload = payload_json;
    if (on_main_thread()) {
        // The event loop cannot wait for itself: the outcome is known here only
        // when the pages took the event at once.
        d->step();
        std::lock_guard<std::mutex> g(d->m);
        return d->finished ? d->result : Result<void>{};
    }
    if (loop_ended_.load()) return err("no event loop");
    backend_->post([d] { d->step(); });
    const auto now = [this] {
        return ctx_.delivery_clock ? ctx_.delivery_clock() : std::chrono::steady_clock::now();
    };
    const auto bound = now() + kDeliveryBound;
    // A page that has the event is given a slow machine's time before it is
    // taken for hanging: as long as a page whose engine reports it unresponsive.
    const auto hang_bound = bound + page_timings.unresponsive_grace;
    std::shared_ptr<WindowRecord> ending;  // the page being ended for hanging
    std::unique_lock<std::mutex> lk(d->m);
    while (!d->cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return d->finished; })) {
        if (loop_ended_.load()) return err("no event loop");
        if (now() <= bound) continue;
        const auto hung = d->current;
        if (!hung) {
            // Not begun: given up here, and never handed over.
            d->finished = true;
            return err(kLate);
        }
        if (!hung->page_live.load() || hung->page_generation.load() != d->current_page) {
            // The page that had it is gone, and with it what it took.
            d->finished = true;
            return err(kLate);
        }
        if (now() <= hang_bound || ending == hung) continue;
        ending = hung;
        backend_->post([d, hung] {
            {
                std::lock_guard<std::mutex> g(d->m);
                if (d->finished || d->current != hung) return;  // it answered while this waited
            }
            if (hung->native) hung->native->end_page();
        });
    }
    if (ending && !d->result) return err(kLate);
    return d->result;
}

Result<uint64_t> App::listen(std::string_view label, Listener l) {
    std::shared_ptr<WindowRecord> rec;
    {
        std::lock_guard<std::mutex> g(windows_mu_);
        auto it = windows_.find(label);
        if (it != windows_.end()) rec = it->second;
    }
    if (!rec) return err(kWindowGone);
    std::lock_guard<std::mutex> g(rec->mu);
    rec->listeners.push_back(std::move(l));
    return rec->page_generation.load();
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
    return deliver(event, payload_json, [label](const EventTarget& t) { return t.carries(label); }, label);
}

Result<void> App::emit_to_page(std::string_view label, uint64_t page_generation, std::string_view event,
                               const std::string& payload_json) {
    return deliver(
        event, payload_json, [label](const EventTarget& t) { return t.carries(label); }, label, page_generation);
}

void App::emit_to_detached(std::string label, std::string event, std::string payload_json) {
    post([self = handle(), label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
        (void)self->emit_to(label, event, payload);
    });
}

Result<void> App::emit(std::string_view event, const std::string& payload_json) {
    return deliver(event, payload_json, [](const EventTarget&) { return true; }, {});
}

}  // namespace perlo::host
