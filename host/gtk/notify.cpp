// Toasts through the desktop's notification service on the session bus.
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>
#include <string>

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

// Without an address in the environment or the runtime folder's bus socket
// there is no bus. The connection is kept, so that a call handed to its worker
// thread is still written out after the caller has returned.
Result<GDBusConnection*> session_bus() {
    static std::mutex mu;
    static GDBusConnection* kept = nullptr;
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !addr[0]) {
        const char* rt = std::getenv("XDG_RUNTIME_DIR");
        std::string sock = rt && rt[0] ? std::string(rt) + "/bus" : "";
        if (sock.empty() || !g_file_test(sock.c_str(), G_FILE_TEST_EXISTS)) return err("no session bus");
    }
    std::lock_guard<std::mutex> g(mu);
    if (kept && g_dbus_connection_is_closed(kept)) g_clear_object(&kept);
    if (!kept) {
        GError* e = nullptr;
        kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
        if (!kept) return err(take_error(e, "no session bus"));
        // Losing the bus must not end the program.
        g_dbus_connection_set_exit_on_close(kept, FALSE);
    }
    return kept;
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
