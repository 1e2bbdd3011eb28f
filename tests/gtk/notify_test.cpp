// Toasts against a private session bus with a recording notification service.
#include <gtest/gtest.h>
#include <fstream>
#include <csignal>
#include <sys/types.h>

#include "host/gtk/gtk_internal.hpp"
#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

std::vector<json> records(const std::string& path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(json::parse(line));
    return out;
}

TEST(Toast, FailsAtOnceWithoutABus) {
    EnvVar addr("DBUS_SESSION_BUS_ADDRESS", nullptr);
    TempDir empty;
    EnvVar rt("XDG_RUNTIME_DIR", empty.path.c_str());
    auto r = host::gtk::send_toast("Perlo", "example.tasmiro.destek", "Başlık", "Gövde");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no session bus");
}

const char* const kApp = "Perlo";
const char* const kEntry = "example.tasmiro.destek";

// Whether a toast is refused at once: known only once the toasts' thread has
// seen who owns the notification name.
bool refused_at_once() { return !host::gtk::send_toast(kApp, kEntry, "Başlık", "Gövde").ok(); }
bool accepted() { return host::gtk::send_toast(kApp, kEntry, "Başlık", "Gövde").ok(); }

// The process of the bus daemon: the peer of the kept connection.
pid_t bus_daemon_pid() {
    auto bus = host::gtk::session_bus();
    if (!bus) return -1;
    GIOStream* stream = g_dbus_connection_get_stream(bus.value());
    if (!G_IS_SOCKET_CONNECTION(stream)) return -1;
    GError* e = nullptr;
    GCredentials* c = g_socket_get_credentials(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), &e);
    g_clear_error(&e);
    if (!c) return -1;
    pid_t pid = g_credentials_get_unix_pid(c, nullptr);
    g_object_unref(c);
    return pid;
}

// Stops a process for the life of the guard.
struct Stopped {
    pid_t pid;
    explicit Stopped(pid_t p) : pid(p) { kill(pid, SIGSTOP); }
    ~Stopped() { resume(); }
    void resume() {
        if (pid > 0) kill(pid, SIGCONT);
        pid = -1;
    }
};

// A recording notification service that has taken a first toast: from then on
// every toast accepted goes to it.
struct RecordingService {
    TempDir tmp;
    std::string record = tmp.path + "/notify.jsonl";
    BusService server;
    explicit RecordingService(const std::string& capabilities = {})
        : server(PERLO_TEST_NOTIFY_SERVER, record, capabilities) {}
    bool taking() {
        return server.ready() && eventually(accepted) && eventually([&] { return records(record).size() == 1; });
    }
    size_t count() { return records(record).size(); }
};

TEST(Toast, FailsAtOnceWithoutAServiceAndIsSentSilentlyWithOne) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_TRUE(eventually(refused_at_once));
    auto none = host::gtk::send_toast(kApp, kEntry, "Başlık", "Gövde");
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().find("org.freedesktop.Notifications"), std::string::npos) << none.error();

    RecordingService service;
    ASSERT_TRUE(service.taking());
    const std::string title = "Yeni ileti \"Ayşe\"";
    const std::string body = "satır1\nsatır2 <b>kalın değil</b>";
    auto r = host::gtk::send_toast(kApp, kEntry, title, body);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(eventually([&] { return service.count() == 2; }));
    json n = records(service.record)[1];
    EXPECT_EQ(n["app_name"], kApp);
    EXPECT_EQ(n["replaces_id"], 0);
    EXPECT_EQ(n["app_icon"], "");
    EXPECT_EQ(n["summary"], title);
    EXPECT_EQ(n["body"], body);
    EXPECT_EQ(n["actions"], json::array());
    // Silent, and naming the desktop entry so that the server finds Perlo's icon.
    EXPECT_EQ(n["hints"], json::parse(R"({"suppress-sound": true, "desktop-entry": "example.tasmiro.destek"})"));
    EXPECT_EQ(n["expire_timeout"], 5000);
}

// The program's toasts carry the product name as the name the desktop lists
// them under, and the identifier only as the desktop entry.
TEST(Toast, TheProgramsToastsCarryTheProductName) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    ASSERT_TRUE(eventually(refused_at_once));
    RecordingService service;
    ASSERT_TRUE(service.taking());
    Harness h;
    h.run([&] {
        auto r = h.app->notify("Perlo güncel", "Sürüm 0.3.0 en yeni sürüm.");
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(eventually([&] { return service.count() == 2; }));
        json n = records(service.record)[1];
        EXPECT_EQ(n["app_name"], "Perlo");
        EXPECT_EQ(n["hints"]["desktop-entry"], "example.tasmiro.deneme");
        EXPECT_EQ(n["summary"], "Perlo güncel");
    });
}

// A toast is handed over without waiting for the bus: while the bus daemon is
// stopped the call still returns at once, and the toast arrives once the bus
// runs again.
TEST(Toast, IsAcceptedWhileTheBusIsStopped) {
    RecordingService service;
    ASSERT_TRUE(service.taking());
    const pid_t daemon = bus_daemon_pid();
    ASSERT_GT(daemon, 0);

    Stopped stopped(daemon);
    for (int i = 0; i < 3; ++i) {
        auto r = host::gtk::send_toast(kApp, kEntry, "Durdurulmuş veriyolu " + std::to_string(i), "gövde");
        EXPECT_TRUE(r.ok()) << r.error();
    }
    stopped.resume();
    ASSERT_TRUE(eventually([&] { return service.count() == 4; }));
    EXPECT_EQ(records(service.record)[3]["summary"], "Durdurulmuş veriyolu 2");
}

// The text arrives as it was given: markup escaped where the service renders
// it, NUL and control characters kept from ending or breaking the text.
TEST(Toast, TextIsShownUnchanged) {
    using namespace std::string_literals;
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string title, body, want_title, want_body;
    };
    struct Service {
        const char* capabilities;
        std::vector<Case> cases;
    } services[] = {
        {"body",
         {{"<b>Başlık</b>", "a <b>kalın</b> & c", "<b>Başlık</b>", "a <b>kalın</b> & c"},
          {"Baş\0lık"s, "ön\0son"s, "Baş" + fffd + "lık", "ön" + fffd + "son"},
          {"t", "x\x01y\tz\r\n\x1f", "t", "x\x01y\tz\r\n\x1f"}}},
        {"body,body-markup",
         {{"<b>Başlık</b>", "a <b>kalın</b> & c &amp;", "<b>Başlık</b>", "a &lt;b&gt;kalın&lt;/b&gt; &amp; c &amp;amp;"},
          {"Baş\0lık"s, "ön\0<son>"s, "Baş" + fffd + "lık",
           "ön" + fffd + "&lt;son&gt;"},
          {"t", "x\x01y\tz\r\n\x1f", "t", "x" + fffd + "y\tz\r\n" + fffd}}},
    };
    for (const auto& s : services) {
        SCOPED_TRACE(s.capabilities);
        // The service before is gone first: each toast below goes to this one.
        ASSERT_TRUE(eventually(refused_at_once));
        RecordingService service(s.capabilities);
        ASSERT_TRUE(service.taking());
        for (size_t i = 0; i < s.cases.size(); ++i) {
            const auto& c = s.cases[i];
            ASSERT_TRUE(host::gtk::send_toast(kApp, kEntry, c.title, c.body).ok());
            ASSERT_TRUE(eventually([&] { return service.count() == i + 2; }));
            json n = records(service.record)[i + 1];
            EXPECT_EQ(n["summary"], c.want_title) << i;
            EXPECT_EQ(n["body"], c.want_body) << i;
        }
    }
}

}  // namespace
}  // namespace perlo::test
