// Start at login through an XDG autostart entry: the entry's text, the quoting
// of its Exec line, the hidden and disabled rules and the folder errors.
#include <gtest/gtest.h>
#include <gio/gdesktopappinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/core/platform.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "tests/gtk/harness.hpp"

extern char** environ;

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
              "[Desktop Entry]\nType=Application\nName=Perlo\nExec=\"/a\\\\\\\\b c\" --tepside\nTryExec=/a\\\\b c\n");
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
    EXPECT_EQ(read_file(path), "[Desktop Entry]\nType=Application\nName=Perlo\nExec=\"" + self_exe() +
                                   "\" --tepside\nTryExec=" + self_exe() + "\n");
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
              "[Desktop Entry]\nType=Application\nName=Baska\nExec=\"" + self_exe() + "\"\nTryExec=" + self_exe() + "\n");
}

// A run of the helper program from `exe`, with its standard input and output
// on pipes: it reports "ready", then acts when it reads a line.
struct HelperRun {
    pid_t pid = -1;
    int to = -1, from = -1;
    HelperRun(const std::string& exe, std::vector<std::string> args, const std::vector<std::string>& env_extra) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_s(env_extra);
        for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
    }
    ~HelperRun() {
        if (to >= 0) close(to);
        if (from >= 0) close(from);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool ready() {
        std::string got;
        char c;
        while (got.size() < 6 && read(from, &c, 1) == 1) got.push_back(c);
        return got == "ready\n";
    }
    // Tells it to act and gives its exit code.
    int act() {
        if (write(to, "\n", 1) != 1) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Start at login and the restart, after an upgrade replaced the program's file
// while it ran or after the program was removed: both name the file the
// program was started from while it is there, never the kernel's
// "… (deleted)" name of the running program, and the restart starts the
// replaced file's program, under its own name. Only where no file is left does
// the restart start the running program itself.
TEST(Autostart, EntryAndRestartNameTheProgramsFileAfterAnUpgradeReplacedIt) {
    TempDir tmp;
    EnvVar cfg("XDG_CONFIG_HOME", tmp.path.c_str());
    const std::string folder = tmp.path + "/Perlo Kurulum";
    std::filesystem::create_directories(folder);
    const std::string exe = folder + "/perlo";
    const std::string entry = tmp.path + "/autostart/Perlo.desktop";
    const std::string out = tmp.path + "/started.txt";
    // What an upgrade puts in the program's place: a program that writes its
    // process name where the restart asks it to.
    const std::string upgraded = "#!/bin/sh\necho \"upgraded $(cat /proc/$$/comm) $1\" > \"$2\"\n";
    struct Case {
        const char* what;
        const char* mode;
        bool replace;  // else removed
        int code;
        std::string want;  // the entry, or what the started run wrote
    } cases[] = {
        {"start at login after an upgrade", "autostart", true, 0,
         "[Desktop Entry]\nType=Application\nName=Perlo\nExec=\"" + exe + "\" --tepside\nTryExec=" + exe + "\n"},
        {"start at login after a removal", "autostart", false, 1, ""},
        {"restart after an upgrade", "restart", true, 0, "upgraded perlo again\n"},
        {"restart after a removal", "restart", false, 0, "again exe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(entry);
        std::filesystem::remove(out);
        std::filesystem::remove(exe);
        std::filesystem::copy_file(PERLO_TEST_SELF_PATH, exe);
        ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
        std::vector<std::string> args{c.mode};
        if (std::string(c.mode) == "restart") args.push_back(out);
        HelperRun run(exe, args, {});
        ASSERT_GT(run.pid, 0);
        ASSERT_TRUE(run.ready());
        // An upgrade writes the new file beside the old one and renames it over.
        ASSERT_EQ(unlink(exe.c_str()), 0);
        if (c.replace) {
            write_file(exe + ".new", upgraded);
            ASSERT_EQ(chmod((exe + ".new").c_str(), 0755), 0);
            ASSERT_EQ(rename((exe + ".new").c_str(), exe.c_str()), 0);
        }
        EXPECT_EQ(run.act(), c.code);
        if (std::string(c.mode) == "autostart") {
            EXPECT_EQ(std::filesystem::exists(entry) ? read_file(entry) : "", c.want);
        } else {
            EXPECT_TRUE(eventually([&] { return read_file(out) == c.want; })) << read_file(out);
        }
    }
}

}  // namespace
}  // namespace perlo::test
