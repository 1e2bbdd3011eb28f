// Toasts through the desktop's notification service on the session bus.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/core/utf8.hpp"
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

namespace {

const char* const kName = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const int kExpireMs = 5000;  // the short display duration

std::string take_error(GError*& e, const char* fallback) {
    std::string text = e ? e->message : fallback;
    g_clear_error(&e);
    return text;
}

}  // namespace

namespace {
std::mutex bus_mu;
GDBusConnection* kept_bus = nullptr;
}  // namespace

// Without an address in the environment or the runtime folder's bus socket
// there is no bus. The connection is kept, so that a call handed to its worker
// thread is still written out after the caller has returned.
Result<GDBusConnection*> session_bus() {
    if (!session_bus_configured()) return err("no session bus");
    std::lock_guard<std::mutex> g(bus_mu);
    if (kept_bus && g_dbus_connection_is_closed(kept_bus)) g_clear_object(&kept_bus);
    if (!kept_bus) {
        GError* e = nullptr;
        kept_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!kept_bus) return err(take_error(e, "no session bus"));
        // Losing the bus must not end the program.
        g_dbus_connection_set_exit_on_close(kept_bus, FALSE);
    }
    return kept_bus;
}

// Method replies and signals are queued for the connection's worker thread and
// written out later; a process that ends right after queueing one (the tray's
// exit item answers the panel, then ends the program) would lose it. The flush
// runs on a thread of its own so that a bus that no longer reads cannot hold
// the exit for longer than `limit`.
void flush_session_bus(std::chrono::milliseconds limit) {
    // Toasts not yet handed to the connection go first.
    drain_toasts(limit);
    GDBusConnection* c = nullptr;
    {
        std::lock_guard<std::mutex> g(bus_mu);
        if (!kept_bus || g_dbus_connection_is_closed(kept_bus)) return;
        c = G_DBUS_CONNECTION(g_object_ref(kept_bus));
    }
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([c, done] {
        g_dbus_connection_flush_sync(c, nullptr, nullptr);
        g_object_unref(c);
        std::lock_guard<std::mutex> g(done->m);
        done->done = true;
        done->cv.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lk(done->m);
    done->cv.wait_for(lk, limit, [&] { return done->done; });
}

// ---------------------------------------------------------------------------
// Toasts

std::string toast_text(std::string_view text, bool markup) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string lossy = utf8_lossy(text);
    std::string out;
    out.reserve(lossy.size());
    for (char ch : lossy) {
        const auto c = static_cast<unsigned char>(ch);
        // A bus string ends at NUL; markup cannot carry the other C0 controls
        // but tab, line feed and carriage return.
        if (c == 0 || (markup && c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += kReplacement;
        } else if (markup && c == '&') {
            out += "&amp;";
        } else if (markup && c == '<') {
            out += "&lt;";
        } else if (markup && c == '>') {
            out += "&gt;";
        } else {
            out += ch;
        }
    }
    return out;
}

namespace {

struct Toast {
    std::string app_name, desktop_entry, title, body;
};

// Hands toasts to the bus from a thread of its own, so that no caller waits
// for the bus or the notification service. That thread watches who owns the
// notification name and asks each new owner once for its capabilities (whether
// it renders markup in the body); what it has learnt that the service is
// missing makes the next toast fail at once.
class Toaster {
public:
    static Toaster& get() {
        // Leaked on purpose: toasts may still be handed over while the process ends.
        static Toaster* t = new Toaster();
        return *t;
    }

    Result<void> send(Toast t) {
        if (absent_.load()) return err(std::string("no notification service on the session bus (") + kName + ")");
        {
            std::lock_guard<std::mutex> g(m_);
            ++unsent_;
        }
        on_thread([this, t = std::move(t)]() mutable {
            waiting_.push_back(std::move(t));
            pump();
        });
        return {};
    }

    // Waits until every toast accepted so far was handed to the connection (or
    // dropped), at most `limit`.
    void drain(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lk(m_);
        cv_.wait_for(lk, limit, [&] { return unsent_ == 0; });
    }

private:
    enum class Caps { Unasked, Asking, Known };

    Toaster() : ctx_(g_main_context_new()) {
        std::thread([this] {
            g_main_context_push_thread_default(ctx_);
            GMainLoop* loop = g_main_loop_new(ctx_, FALSE);
            g_main_loop_run(loop);
        }).detach();
        // Connects and starts watching the service before the first toast.
        on_thread([this] { pump(); });
    }

    // Runs fn on the toast thread, always from its loop (never at once on the
    // calling thread, as invoking on a context nobody holds yet would).
    void on_thread(std::function<void()> fn) {
        GSource* src = g_idle_source_new();
        g_source_set_priority(src, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            src,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        g_source_attach(src, ctx_);
        g_source_unref(src);
    }

    void done(size_t n) {
        std::lock_guard<std::mutex> g(m_);
        unsent_ -= n;
        cv_.notify_all();
    }

    void drop_waiting() {
        size_t n = waiting_.size();
        waiting_.clear();
        done(n);
    }

    // The rest runs on the toast thread.
    void forget_bus() {
        if (watch_) g_bus_unwatch_name(watch_);
        watch_ = 0;
        g_clear_object(&bus_);
        owner_.clear();
        owner_known_ = false;
        caps_ = Caps::Unasked;
    }

    void pump() {
        if (bus_ && g_dbus_connection_is_closed(bus_)) forget_bus();
        if (!bus_) {
            auto bus = session_bus();
            if (!bus) return drop_waiting();
            bus_ = G_DBUS_CONNECTION(g_object_ref(bus.value()));
            watch_ = g_bus_watch_name_on_connection(bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, &Toaster::on_appeared,
                                                    &Toaster::on_vanished, this, nullptr);
        }
        if (waiting_.empty() || !owner_known_) return;
        if (owner_.empty()) return drop_waiting();
        if (caps_ == Caps::Unasked) {
            caps_ = Caps::Asking;
            g_dbus_connection_call(bus_, owner_.c_str(), kPath, kName, "GetCapabilities", nullptr,
                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &Toaster::on_caps,
                                   new std::string(owner_));
            return;
        }
        if (caps_ == Caps::Asking) return;
        while (!waiting_.empty()) {
            Toast t = std::move(waiting_.front());
            waiting_.pop_front();
            notify(t);
            done(1);
        }
    }

    void notify(const Toast& t) {
        std::string a = toast_text(t.app_name, false), entry = toast_text(t.desktop_entry, false),
                    title = toast_text(t.title, false), body = toast_text(t.body, markup_);
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(entry.c_str()));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariant* params = g_variant_new("(susssasa{sv}i)", a.c_str(), 0u, "", title.c_str(), body.c_str(), &actions,
                                         &hints, kExpireMs);
        // Sent without waiting: what the service does with it is not reported.
        g_dbus_connection_call(bus_, kName, kPath, kName, "Notify", params, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self_p) {
        auto* self = static_cast<Toaster*>(self_p);
        if (!self->owner_known_ || self->owner_ != owner) {
            self->owner_ = owner;
            self->caps_ = Caps::Unasked;
        }
        self->owner_known_ = true;
        self->absent_.store(false);
        self->pump();
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer self_p) {
        auto* self = static_cast<Toaster*>(self_p);
        self->owner_.clear();
        self->owner_known_ = true;
        self->caps_ = Caps::Unasked;
        self->absent_.store(true);
        self->pump();
    }

    static void on_caps(GObject* bus, GAsyncResult* res, gpointer owner_p) {
        std::unique_ptr<std::string> owner(static_cast<std::string*>(owner_p));
        Toaster& self = get();
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &e);
        bool markup = true;  // unknown: escaped, so that no markup of the text is rendered
        if (reply) {
            markup = false;
            GVariantIter* it = nullptr;
            const gchar* cap = nullptr;
            g_variant_get(reply, "(as)", &it);
            while (g_variant_iter_next(it, "&s", &cap))
                if (std::string_view(cap) == "body-markup") markup = true;
            g_variant_iter_free(it);
            g_variant_unref(reply);
        }
        const bool answered = reply != nullptr;
        g_clear_error(&e);
        if (*owner != self.owner_ || self.caps_ != Caps::Asking) return;  // the service changed meanwhile
        self.markup_ = markup;
        self.caps_ = Caps::Known;
        self.pump();
        // A question that failed is asked again with the next toast.
        if (!answered) self.caps_ = Caps::Unasked;
    }

    GMainContext* ctx_;
    std::atomic<bool> absent_{false};
    std::mutex m_;
    std::condition_variable cv_;
    size_t unsent_ = 0;
    // Toast thread only.
    GDBusConnection* bus_ = nullptr;
    guint watch_ = 0;
    bool owner_known_ = false;
    std::string owner_;  // empty: nobody owns the name
    Caps caps_ = Caps::Unasked;
    bool markup_ = false;
    std::deque<Toast> waiting_;
};

}  // namespace

bool session_bus_configured() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && addr[0]) return true;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    std::string sock = rt && rt[0] ? std::string(rt) + "/bus" : "";
    return !sock.empty() && g_file_test(sock.c_str(), G_FILE_TEST_EXISTS);
}

Result<void> send_toast(const std::string& app_name, const std::string& desktop_entry, const std::string& title,
                        const std::string& body) {
    if (!session_bus_configured()) return err("no session bus");
    return Toaster::get().send(Toast{app_name, desktop_entry, title, body});
}

void start_toasts() {
    if (session_bus_configured()) (void)Toaster::get();
}

void drain_toasts(std::chrono::milliseconds limit) {
    if (session_bus_configured()) Toaster::get().drain(limit);
}

}  // namespace perlo::host::gtk
