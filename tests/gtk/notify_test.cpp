// Toasts against a private session bus with a recording notification service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

// The recording service as a child process; ready once it owns the name.
class Server {
public:
    explicit Server(const std::string& record) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl(PERLO_TEST_PYTHON, PERLO_TEST_PYTHON, PERLO_TEST_NOTIFY_SERVER, record.c_str(), nullptr);
            _exit(99);
        }
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char line[64] = {};
        ready_ = f && std::fgets(line, sizeof line, f) && std::string(line) == "ready\n";
        if (f) std::fclose(f);
    }
    ~Server() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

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
    Server server(record);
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
    EXPECT_EQ(n["hints"], json::parse(R"({"suppress-sound": true})"));
    EXPECT_EQ(n["expire_timeout"], 5000);
}

}  // namespace
}  // namespace perlo::test
