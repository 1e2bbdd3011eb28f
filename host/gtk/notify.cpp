// Toasts through the desktop's notification service on the session bus.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/core/handover.hpp"
#include "host/gtk/gtk_internal.hpp"

namespace perlo::host::gtk {

namespace {

const char* const kName = "org.freedesktop.Notifications";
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
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !addr[0]) {
        const char* rt = std::getenv("XDG_RUNTIME_DIR");
        std::string sock = rt && rt[0] ? std::string(rt) + "/bus" : "";
        if (sock.empty() || !g_file_test(sock.c_str(), G_FILE_TEST_EXISTS)) return err("no session bus");
    }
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

Result<void> send_toast(const std::string& app_name, const std::string& title, const std::string& body) {
    auto bus = session_bus();
    if (!bus) return err(bus.error());
    GDBusConnection* c = bus.value();
    GError* e = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kName),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
    if (!owned) {
        return err(take_error(e, "the session bus does not answer"));
    }
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (!has_owner) {
        return err(std::string("no notification service on the session bus (") + kName + ")");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_name.c_str()));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // D-Bus strings must be UTF-8.
    std::string t = utf8_lossy(title), b = utf8_lossy(body), a = utf8_lossy(app_name);
    GVariant* params = g_variant_new("(susssasa{sv}i)", a.c_str(), 0u, "", t.c_str(), b.c_str(), &actions, &hints,
                                     kExpireMs);
    // Sent without waiting: what the service does with it is not reported.
    g_dbus_connection_call(c, kName, "/org/freedesktop/Notifications", kName, "Notify", params,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return {};
}

}  // namespace perlo::host::gtk
