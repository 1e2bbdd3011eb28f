// Toasts against a private session bus with a recording notification service.
#include <gtest/gtest.h>
#include <fstream>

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
    auto r = host::gtk::send_toast("example.tasmiro.destek", "Başlık", "Gövde");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no session bus");
}

TEST(Toast, FailsAtOnceWithoutAServiceAndIsSentSilentlyWithOne) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under dbus-run-session";
    auto none = host::gtk::send_toast("example.tasmiro.destek", "Başlık", "Gövde");
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().find("org.freedesktop.Notifications"), std::string::npos) << none.error();

    TempDir tmp;
    const std::string record = tmp.path + "/notify.jsonl";
    BusService server(PERLO_TEST_NOTIFY_SERVER, record);
    ASSERT_TRUE(server.ready());
    const std::string title = "Yeni ileti \"Ayşe\"";
    const std::string body = "satır1\nsatır2 <b>kalın değil</b>";
    auto r = host::gtk::send_toast("example.tasmiro.destek", title, body);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(eventually([&] { return records(record).size() == 1; }));
    json n = records(record)[0];
    EXPECT_EQ(n["app_name"], "example.tasmiro.destek");
    EXPECT_EQ(n["replaces_id"], 0);
    EXPECT_EQ(n["app_icon"], "");
    EXPECT_EQ(n["summary"], title);
    EXPECT_EQ(n["body"], body);
    EXPECT_EQ(n["actions"], json::array());
    // Silent, and named after the desktop entry so that the server shows Perlo's name and icon.
    EXPECT_EQ(n["hints"], json::parse(R"({"suppress-sound": true, "desktop-entry": "example.tasmiro.destek"})"));
    EXPECT_EQ(n["expire_timeout"], 5000);
}

}  // namespace
}  // namespace perlo::test
