// The tray icon as a StatusNotifierItem on a private session bus with a test
// watcher: registration, icon pixels, tooltip, the dbusmenu menu and its
// events, and clicks on the icon.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

// Reads the file fresh on every call and keeps only its non-empty lines; a file that does not
// exist yet gives an empty vector, so the tests can poll its size until the watcher has written to
// it.
std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// A client connection of its own, as a panel would have.
class Panel {
public:
    // Connects only when DBUS_SESSION_BUS_ADDRESS is set; otherwise, or if the connection fails,
    // c_ stays null and ok() is false. The flags make it authenticate as a client and register
    // with the bus, which it needs before it can call services by name.
    Panel() {
        const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (addr)
            c_ = g_dbus_connection_new_for_address_sync(
                addr,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
    }
    ~Panel() {
        if (c_) g_object_unref(c_);
    }
    bool ok() const { return c_ != nullptr; }
    // Makes a blocking call with a 5-second timeout, and checks the reply against `reply` when one
    // is given. On failure it records a non-fatal test failure and returns null. The caller owns
    // any returned variant and must unref it.
    GVariant* call(const std::string& service, const char* path, const char* iface, const char* method, GVariant* args,
                   const char* reply) {
        GError* e = nullptr;
        GVariant* r = g_dbus_connection_call_sync(c_, service.c_str(), path, iface, method, args,
                                                  reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &e);
        if (!r) {
            ADD_FAILURE() << method << ": " << (e ? e->message : "?");
            g_clear_error(&e);
        }
        return r;
    }
    // Reads one property of the item through org.freedesktop.DBus.Properties.Get on
    // /StatusNotifierItem. It unwraps the "(v)" reply into its inner value, which the caller owns,
    // and returns null when the call failed.
    GVariant* property(const std::string& service, const char* name) {
        GVariant* r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!r) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }
    // ToolTip is (icon name, pixmaps, title, description), and only the title is read. The &s
    // pointer borrows from v, so it is copied into a string before v is released. A failed read
    // gives an empty string.
    std::string tooltip(const std::string& service) {
        GVariant* v = property(service, "ToolTip");
        if (!v) return {};
        const gchar* text = nullptr;
        g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &text, nullptr);
        std::string out = text;
        g_variant_unref(v);
        return out;
    }
    // The menu entries: {id, label, enabled, type, toggle-state}.
    json menu(const std::string& service) {
        // GetLayout from the root (id 0) with depth -1 and an empty property list, which under
        // dbusmenu means all levels and all properties. The reply is (revision, (id, props,
        // children)), and only the root's direct children are walked, each boxed as a variant.
        json out = json::array();
        GVariant* r = call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!r) return out;
        GVariant* root = g_variant_get_child_value(r, 1);
        GVariant* kids = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
            GVariant* boxed = g_variant_get_child_value(kids, i);
            GVariant* node = g_variant_get_variant(boxed);
            gint32 id = 0;
            GVariant* props = nullptr;
            g_variant_get(node, "(i@a{sv}av)", &id, &props, nullptr);
            // Only the keys the item actually sent go into the entry, so a separator comes out as
            // {id, type}, and an entry is compared against a literal list key for key.
            json e = {{"id", id}};
            const gchar* s = nullptr;
            gboolean b = TRUE;
            gint32 st = 0;
            if (g_variant_lookup(props, "label", "&s", &s)) e["label"] = s;
            if (g_variant_lookup(props, "type", "&s", &s)) e["type"] = s;
            if (g_variant_lookup(props, "enabled", "b", &b)) e["enabled"] = static_cast<bool>(b);
            if (g_variant_lookup(props, "toggle-state", "i", &st)) e["toggle"] = st;
            out.push_back(e);
            g_variant_unref(props);
            g_variant_unref(node);
            g_variant_unref(boxed);
        }
        g_variant_unref(kids);
        g_variant_unref(root);
        g_variant_unref(r);
        return out;
    }
    // Sends a dbusmenu "clicked" event with int32 0 as its data and timestamp 0. The reply's type
    // is not checked; any reply that comes back is freed.
    void click(const std::string& service, int id) {
        if (GVariant* r = call(service, "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr))
            g_variant_unref(r);
    }
    // Activate, ContextMenu and SecondaryActivate all take the click's (x, y); (5, 5) is an
    // arbitrary point.
    void item(const std::string& service, const char* method) {
        if (GVariant* r = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                               g_variant_new("(ii)", 5, 5), nullptr))
            g_variant_unref(r);
    }

private:
    // Owned reference, released in the destructor; null when there was no bus address or the
    // connection failed.
    GDBusConnection* c_ = nullptr;
};

// Two RGBA pixels, opaque red then blue at alpha 128. Read back from IconPixmap they are expected
// as {255,255,0,0, 128,0,0,255}: each pixel's alpha moves to the front.
host::Image two_pixels() { return host::Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}; }

// GTK's status icons of this process that stand in for the item (their X11
// form is a top-level tray-icon window each), counted on the main thread.
int stand_ins(host::App& app) {
    // n is written inside the main-thread lambda and returned afterwards.
    int n = 0;
    app.run_on_main([&] {
        // GTK does not reference the windows in this list, so g_list_free frees only the list
        // nodes. The windows are matched by type name because the tray-icon type is compared as a
        // string.
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l; l = l->next)
            if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkTrayIcon") ++n;
        g_list_free(all);
    });
    return n;
}

// A panel that starts after the program, goes away and starts again: with no
// watcher, GTK's status icon stands in; each watcher that appears gets the
// item registered, and the stand-in goes while it has it.
TEST(Tray, RegistersWithEachWatcherThatAppearsAndStandsInWithoutOne) {
    // Without a session bus the Panel cannot connect, so the test stops here with a hint.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    TempDir tmp;
    // The watcher started from PERLO_TEST_WATCHER writes here; the test reads each line as the bus
    // name of an item that registered with it.
    const std::string record = tmp.path + "/items.txt";
    Harness h;
    Panel panel;
    ASSERT_TRUE(panel.ok());
    h.run([&] {
        host::TrayConfig cfg;
        cfg.id = "tepsi";
        cfg.icon = two_pixels();
        cfg.tooltip = "Perlo";
        cfg.menu = {{host::TrayMenuItem::Kind::Item, "ac", "Konsolu aç", true, false}};
        auto tray = h.app->create_tray(cfg);
        ASSERT_TRUE(tray.ok()) << tray.error();
        EXPECT_TRUE(eventually([&] { return stand_ins(*h.app) == 1; }));
        std::string service;
        {
            BusService watcher(PERLO_TEST_WATCHER, record);
            ASSERT_TRUE(watcher.ready());
            ASSERT_TRUE(eventually([&] { return lines(record).size() == 1; }));
            service = lines(record)[0];
            EXPECT_EQ(panel.tooltip(service), "Perlo");
            EXPECT_TRUE(eventually([&] { return stand_ins(*h.app) == 0; }));
        }
        // The watcher has gone: the stand-in is back, with the present tooltip.
        ASSERT_TRUE(tray->set_tooltip("Perlo (2)").ok());
        EXPECT_TRUE(eventually([&] { return stand_ins(*h.app) == 1; }));
        BusService again(PERLO_TEST_WATCHER, record);
        ASSERT_TRUE(again.ready());
        // The record keeps growing across watchers, so the second registration is line two, and it
        // must use the same bus name as the first.
        ASSERT_TRUE(eventually([&] { return lines(record).size() == 2; }));
        EXPECT_EQ(lines(record)[1], service);
        EXPECT_EQ(panel.tooltip(service), "Perlo (2)");
        EXPECT_TRUE(eventually([&] { return stand_ins(*h.app) == 0; }));
    });
}

TEST(Tray, IsAStatusNotifierItemWithADbusMenu) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    TempDir tmp;
    const std::string record = tmp.path + "/items.txt";
    // The watcher is up before the program starts, so the item registers as soon as it is created.
    BusService watcher(PERLO_TEST_WATCHER, record);
    ASSERT_TRUE(watcher.ready());
    Harness h;
    Panel panel;
    ASSERT_TRUE(panel.ok());
    // Guards chosen and events: the callbacks lock it when they append, and the test body locks it
    // when it reads them.
    std::mutex mu;
    std::vector<std::string> chosen;
    std::vector<std::string> events;
    h.run([&] {
        host::TrayConfig cfg;
        cfg.id = "tepsi";
        cfg.icon = two_pixels();
        cfg.tooltip = "Perlo";
        // With this off, the test expects Activate to reach on_event as a left press and release
        // rather than open the menu.
        cfg.menu_on_left_click = false;
        using K = host::TrayMenuItem::Kind;
        // dbusmenu ids follow the order of this list starting at 1, the separator included, as
        // `want` below shows.
        cfg.menu = {
            {K::Item, "ac", "Konsolu aç", true, false},
            {K::Separator, "", "", true, false},
            {K::Check, "otomatik", "Windows ile başlat", true, false},
            {K::Item, "surum", "Sürüm 0.3.0", false, false},
            {K::Item, "cikis", "Çıkış", true, false},
        };
        cfg.on_menu = [&](const std::string& id) {
            std::lock_guard<std::mutex> g(mu);
            chosen.push_back(id);
        };
        cfg.on_event = [&](const host::TrayEvent& ev) {
            std::lock_guard<std::mutex> g(mu);
            const char* b = ev.button == host::MouseButton::Left ? "left" : ev.button == host::MouseButton::Right ? "right" : "middle";
            events.push_back(std::string(b) + (ev.state == host::ButtonState::Up ? " up" : " down"));
        };
        auto tray = h.app->create_tray(cfg);
        ASSERT_TRUE(tray.ok()) << tray.error();
        ASSERT_TRUE(eventually([&] { return lines(record).size() == 1; }));
        const std::string service = lines(record)[0];
        // rfind with position 0 is a prefix test: the service must start with the
        // StatusNotifierItem name.
        EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;

        // The icon: ARGB, network byte order.
        GVariant* pix = panel.property(service, "IconPixmap");
        ASSERT_NE(pix, nullptr);
        // IconPixmap is an array of (width, height, bytes); exactly one image size is expected.
        ASSERT_EQ(g_variant_n_children(pix), 1u);
        gint32 w = 0, hgt = 0;
        GVariant* data = nullptr;
        g_variant_get_child(pix, 0, "(ii@ay)", &w, &hgt, &data);
        gsize n = 0;
        // Element size 1 reads the ay as raw bytes; n becomes the byte count, 8 for the two
        // pixels.
        auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
        EXPECT_EQ(w, 2);
        EXPECT_EQ(hgt, 1);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), (std::vector<uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
        g_variant_unref(data);
        g_variant_unref(pix);
        EXPECT_EQ(panel.tooltip(service), "Perlo");
        // The name a panel lists the item under: the product name; its Id the identifier.
        for (auto [name, want] : {std::pair{"Title", "Perlo"}, std::pair{"Id", "example.tasmiro.deneme"}}) {
            GVariant* v = panel.property(service, name);
            ASSERT_NE(v, nullptr) << name;
            EXPECT_STREQ(g_variant_get_string(v, nullptr), want) << name;
            g_variant_unref(v);
        }
        GVariant* menu_path = panel.property(service, "Menu");
        ASSERT_NE(menu_path, nullptr);
        EXPECT_STREQ(g_variant_get_string(menu_path, nullptr), "/MenuBar");
        g_variant_unref(menu_path);

        // The separator carries only its type, the check entry also reports toggle-state 0, the
        // disabled entry reports enabled false, and the plain entries have no toggle key.
        json want = json::parse(R"([
            {"id":1,"label":"Konsolu aç","enabled":true},
            {"id":2,"type":"separator"},
            {"id":3,"label":"Windows ile başlat","enabled":true,"toggle":0},
            {"id":4,"label":"Sürüm 0.3.0","enabled":false},
            {"id":5,"label":"Çıkış","enabled":true}])");
        EXPECT_EQ(panel.menu(service), want);

        // Choosing the check item flips its mark before the handler hears of it;
        // a disabled entry and a separator do nothing.
        panel.click(service, 3);
        panel.click(service, 4);
        panel.click(service, 2);
        panel.click(service, 1);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(mu);
            return chosen.size() == 2;
        }));
        EXPECT_EQ(chosen, (std::vector<std::string>{"otomatik", "ac"}));
        // Index 2 of the menu list is id 3, the check entry; its toggle state is already 1 when
        // the test reads it.
        EXPECT_EQ(panel.menu(service)[2]["toggle"], 1);
        ASSERT_TRUE(tray->set_checked("otomatik", false).ok());
        EXPECT_EQ(panel.menu(service)[2]["toggle"], 0);
        // set_checked on an entry that is not a check item must fail.
        EXPECT_FALSE(tray->set_checked("ac", true).ok());

        // Clicks on the icon.
        panel.item(service, "Activate");
        panel.item(service, "ContextMenu");
        panel.item(service, "SecondaryActivate");
        {
            std::lock_guard<std::mutex> g(mu);
            EXPECT_EQ(events, (std::vector<std::string>{"left down", "left up", "right down", "right up",
                                                        "middle down", "middle up"}));
        }

        // The badge's changes: image and tooltip.
        ASSERT_TRUE(tray->set_tooltip("Perlo · 3 okunmamış").ok());
        EXPECT_EQ(panel.tooltip(service), "Perlo · 3 okunmamış");
        // One RGBA pixel {1,2,3,4} must come back as {4,1,2,3}, the same alpha-first reordering.
        ASSERT_TRUE(tray->set_icon(host::Image{1, 1, {1, 2, 3, 4}}).ok());
        GVariant* pix2 = panel.property(service, "IconPixmap");
        ASSERT_NE(pix2, nullptr);
        g_variant_get_child(pix2, 0, "(ii@ay)", &w, &hgt, &data);
        bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + n), (std::vector<uint8_t>{4, 1, 2, 3}));
        g_variant_unref(data);
        g_variant_unref(pix2);
    });
}

// The tray's exit entry answers the panel and then ends the program; the answer
// must still reach the panel, whether the program ends at once from inside the
// bus handler or through the end of its event loop. Several rounds each, since
// a lost answer depends on which thread wins.
TEST(Tray, EndingTheProgramFromTheMenuStillAnswersThePanel) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    TempDir tmp;
    const std::string record = tmp.path + "/items.txt";
    BusService watcher(PERLO_TEST_WATCHER, record);
    ASSERT_TRUE(watcher.ready());
    Panel panel;
    ASSERT_TRUE(panel.ok());
    // A separate reference to the shared session connection, owned here and released at the end of
    // the test.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // How many record lines earlier rounds have used up; each spawned program adds one line, and
    // each round takes the next.
    size_t registered = 0;
    for (const char* mode : {"exit_now", "exit"}) {
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(std::string(mode) + " round " + std::to_string(round));
            // The program is started with "exit_now" or "exit", which chooses how the menu handler
            // ends it.
            char* argv[] = {const_cast<char*>(PERLO_TEST_TRAY_EXIT), const_cast<char*>(mode), nullptr};
            pid_t pid = -1;
            // environ is passed on, so the child inherits the bus address of the dbus-run-session
            // bus.
            ASSERT_EQ(posix_spawn(&pid, PERLO_TEST_TRAY_EXIT, nullptr, nullptr, argv, environ), 0);
            ASSERT_TRUE(eventually([&] { return lines(record).size() > registered; }));
            const std::string service = lines(record)[registered++];
            GError* e = nullptr;
            // A 10-second timeout. A null reply means the answer was lost when the program ended,
            // which is the case this test guards against.
            GVariant* r = g_dbus_connection_call_sync(
                bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
            EXPECT_NE(r, nullptr) << (e ? e->message : "");
            if (r) g_variant_unref(r);
            g_clear_error(&e);
            int status = -1;
            // WNOHANG polls the child until it is reaped; the program must then have exited
            // normally with status 0.
            ASSERT_TRUE(eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
    g_object_unref(bus);
}

}  // namespace
}  // namespace perlo::test
