// Start at login through an XDG autostart entry: the entry's text, the quoting
// of its Exec line, the hidden and disabled rules and the folder errors.
#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/platform.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& p, const std::string& text) { std::ofstream(p) << text; }

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// An application handle whose package name is "Perlo" (no backend needed).
std::shared_ptr<host::App> package_app() {
    host::Context ctx;
    ctx.product_name = "Perlo";
    return std::make_shared<host::App>(nullptr, ctx, std::vector<std::string>{"perlo"});
}

TEST(Autostart, ExecArgumentsAreQuotedAsTheDesktopEntryRulesSay) {
    struct Case {
        const char* arg;
        bool always;
        const char* want;
    } cases[] = {
        {"--tepside", false, "--tepside"},
        {"/opt/perlo/perlo", true, "\"/opt/perlo/perlo\""},
        {"/opt/Perlo Uygulama/perlo", false, "\"/opt/Perlo Uygulama/perlo\""},
        {"/a\"b", true, "\"/a\\\"b\""},
        {"/a$b`c", true, "\"/a\\$b\\`c\""},
        {"/a\\b", true, "\"/a\\\\b\""},
        {"%u", false, "%%u"},
        {"", false, "\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(host::gtk::exec_argument(c.arg, c.always), c.want) << c.arg;
    // In the file the backslashes of the quoting are escaped once more.
    EXPECT_EQ(host::gtk::autostart_entry_text("Perlo", "/a\\b c", {"--tepside"}),
              "[Desktop Entry]\nType=Application\nName=Perlo\nExec=\"/a\\\\\\\\b c\" --tepside\n");
}

// Every program path survives the trip through the entry: GLib's desktop-entry
// reader takes the entry, and starting it runs that very program with
// "--tepside". Each program here is a small script that writes the argument
// vector it was started with.
TEST(Autostart, EveryProgramPathRoundTripsThroughTheEntry) {
    TempDir dir;
    const char* names[] = {
        "Perlo Uygulama",   "a\"b",       "a'b",       "a$b",          "a`b`",   "a\\b",     "a%b",
        "%u %f %%",         "ça ğü İş",   "a\tb",      "x;y&z|w",      "~ev",    "#no",      "*?[]",
        "(p)<r>",           "a\\$`\"%",   "$(false)",  "-- tepside",   "=x",     "a\nb",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string folder = dir.path + "/" + name;
        std::filesystem::create_directories(folder);
        const std::string exe = folder + "/perlo";
        const std::string out = folder + "/argv";
        write_file(exe, "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$PERLO_TEST_ARGV\"\n");
        ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
        const std::string entry = dir.path + "/entry.desktop";
        write_file(entry, host::gtk::autostart_entry_text("Perlo", exe, {"--tepside"}));

        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(info, nullptr) << read_file(entry);
        GAppLaunchContext* ctx = g_app_launch_context_new();
        g_app_launch_context_setenv(ctx, "PERLO_TEST_ARGV", out.c_str());
        GError* e = nullptr;
        const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, ctx, &e);
        g_object_unref(ctx);
        g_object_unref(info);
        ASSERT_TRUE(launched) << (e ? e->message : "") << "\n" << read_file(entry);

        const std::string want = exe + std::string(1, '\0') + "--tepside" + std::string(1, '\0');
        std::string got;
        for (int i = 0; i < 3000 && got != want; ++i) {
            got = read_file(out);
            if (got != want) usleep(10000);
        }
        EXPECT_EQ(got, want) << read_file(entry);
    }
}

TEST(Autostart, EnableWritesTheEntryAndHiddenOrDisabledCountAsOff) {
    TempDir tmp;
    EnvVar cfg("XDG_CONFIG_HOME", tmp.path.c_str());
    auto app = package_app();
    auto a = host::make_autostart({"--tepside"}, "");
    ASSERT_TRUE(a->init(*app).ok());
    const std::string path = tmp.path + "/autostart/Perlo.desktop";

    auto off = a->is_enabled();
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(off.value());  // no folder yet: not an error
    EXPECT_TRUE(a->disable().ok());  // nothing to remove: success

    ASSERT_TRUE(a->enable().ok());
    EXPECT_EQ(read_file(path), "[Desktop Entry]\nType=Application\nName=Perlo\nExec=\"" + self_exe() + "\" --tepside\n");
    EXPECT_TRUE(a->is_enabled().value());

    struct Case {
        const char* extra;
        bool on;
    } cases[] = {
        {"Hidden=true\n", false},
        {"Hidden=false\n", true},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled=true\n", true},
        {"Hidden=yes-but-not-a-boolean\n", true},
    };
    const std::string written = read_file(path);
    for (const Case& c : cases) {
        write_file(path, written + c.extra);
        auto r = a->is_enabled();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value(), c.on) << c.extra;
    }
    // Enabling again writes a switched-on entry over a switched-off one.
    write_file(path, written + "Hidden=true\n");
    ASSERT_TRUE(a->enable().ok());
    EXPECT_TRUE(a->is_enabled().value());

    ASSERT_TRUE(a->disable().ok());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(a->is_enabled().value());

    // An autostart "folder" that cannot be read as one is an error.
    std::filesystem::remove_all(tmp.path + "/autostart");
    write_file(tmp.path + "/autostart", "");
    EXPECT_FALSE(a->is_enabled().ok());
    EXPECT_FALSE(a->enable().ok());
}

TEST(Autostart, TheNameGivenWinsOverThePackageName) {
    TempDir tmp;
    EnvVar cfg("XDG_CONFIG_HOME", tmp.path.c_str());
    auto app = package_app();
    auto a = host::make_autostart({}, "Baska");
    ASSERT_TRUE(a->init(*app).ok());
    ASSERT_TRUE(a->enable().ok());
    EXPECT_TRUE(std::filesystem::exists(tmp.path + "/autostart/Baska.desktop"));
    EXPECT_EQ(read_file(tmp.path + "/autostart/Baska.desktop"),
              "[Desktop Entry]\nType=Application\nName=Baska\nExec=\"" + self_exe() + "\"\n");
}

}  // namespace
}  // namespace perlo::test
