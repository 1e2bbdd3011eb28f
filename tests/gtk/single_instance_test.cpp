// The single-instance component between real processes: the hand-over of a
// later start, the peer check, a foreign tag, the stale and missing socket, and
// the private runtime folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>

#include "host/core/handover.hpp"
#include "host/gtk/gtk_internal.hpp"
#include "tests/gtk/harness.hpp"

namespace perlo::test {
namespace {

const std::string kId = "example.tasmiro.deneme";

struct Received {
    std::mutex mu;
    std::vector<std::pair<std::vector<std::string>, std::string>> calls;
    size_t count() {
        std::lock_guard<std::mutex> g(mu);
        return calls.size();
    }
};

std::unique_ptr<host::Plugin> recording_instance(std::shared_ptr<Received> rec) {
    return host::make_single_instance([rec](host::App&, std::vector<std::string> args, std::string cwd) {
        std::lock_guard<std::mutex> g(rec->mu);
        rec->calls.emplace_back(std::move(args), std::move(cwd));
    });
}

// Starts the second program in `cwd` with `args` and gives its exit status.
int run_second(const std::string& cwd, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(90);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PERLO_TEST_SECOND, argv.data());
        _exit(91);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int connect_to(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Sends a message with `tag` and gives the number of answer bytes: 1 for the
// answer, 0 or -1 when the peer closed the connection without one.
ssize_t send_tagged(int s, unsigned tag, const std::string& text) {
    std::string msg(4, '\0');
    for (int i = 0; i < 4; ++i) msg[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    msg += text;
    if (send(s, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size())) return -1;
    char ack;
    return read(s, &ack, 1);
}

bool exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

TEST(SingleInstance, ASecondStartHandsOverAndExitsZero) {
    TempDir rt;
    EnvVar runtime("XDG_RUNTIME_DIR", rt.path.c_str());
    auto rec = std::make_shared<Received>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(recording_instance(rec));
    Harness h(std::move(plugins));
    std::string work = h.tmp.path + "/çalışma dizini";
    std::string bad = h.tmp.path + "/\xff";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(bad);
    EnvVar mark("PERLO_TEST_MARK", (h.tmp.path + "/mark").c_str());
    h.run([&] {
        EXPECT_TRUE(exists(rt.path + "/" + kId + "-siw"));
        EXPECT_EQ(run_second(work, {"perlo", "a|b", "--tepside"}), 0);
        EXPECT_EQ(run_second(bad, {"perlo"}), 0);
    });
    ASSERT_EQ(rec->calls.size(), 2u);
    // The "|" inside an argument reads as a separator.
    EXPECT_EQ(rec->calls[0].first, (std::vector<std::string>{"perlo", "a", "b", "--tepside"}));
    EXPECT_EQ(rec->calls[0].second, work);
    // A working directory that is not UTF-8 is sent as the empty text.
    EXPECT_EQ(rec->calls[1].first, (std::vector<std::string>{"perlo"}));
    EXPECT_EQ(rec->calls[1].second, "");
    // The later starts never initialised their other components.
    EXPECT_FALSE(exists(h.tmp.path + "/mark"));

    // At exit the socket goes away and the lock is free again.
    h.app->cleanup();
    EXPECT_FALSE(exists(rt.path + "/" + kId + "-siw"));
    int fd = open((rt.path + "/" + kId + "-sim").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

// A text longer than any real start's hand-over is dropped without being read
// to its end and without an answer; one at the bound is taken.
TEST(SingleInstance, AHandOverLongerThanAnyRealStartIsRefused) {
    TempDir rt;
    EnvVar runtime("XDG_RUNTIME_DIR", rt.path.c_str());
    auto rec = std::make_shared<Received>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(recording_instance(rec));
    Harness h(std::move(plugins));
    const std::string sock = rt.path + "/" + kId + "-siw";
    const std::string bas = "/tmp|perlo|";
    const std::string sinirda = bas + std::string(host::kHandoverMaxBytes - bas.size() - 1, 'x') + '\0';
    ASSERT_EQ(sinirda.size(), host::kHandoverMaxBytes);
    struct Durum {
        const char* ne;
        std::string metin;
        bool alinir;
    };
    const std::vector<Durum> durumlar = {
        {"one byte past the bound", bas + std::string(host::kHandoverMaxBytes - bas.size(), 'x') + '\0', false},
        {"no NUL at all", std::string(4 * host::kHandoverMaxBytes, '|'), false},
        {"at the bound", sinirda, true},
    };
    h.run([&] {
        for (const auto& d : durumlar) {
            int s = connect_to(sock);
            ASSERT_GE(s, 0);
            // The answer byte comes only for a hand-over that was taken.
            EXPECT_EQ(send_tagged(s, host::kHandoverTag, d.metin) == 1, d.alinir) << d.ne;
            close(s);
        }
    });
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].second, "/tmp");
    ASSERT_EQ(rec->calls[0].first.size(), 2u);
    EXPECT_EQ(rec->calls[0].first[1].size(), host::kHandoverMaxBytes - bas.size() - 1);
}

TEST(SingleInstance, OtherTagsAreAnsweredAndIgnoredAndOtherUsersRefused) {
    TempDir rt;
    chmod(rt.path.c_str(), 0777);  // so that another user can reach the socket at all
    EnvVar runtime("XDG_RUNTIME_DIR", rt.path.c_str());
    auto rec = std::make_shared<Received>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(recording_instance(rec));
    mode_t old_mask = umask(0);
    Harness h(std::move(plugins));
    umask(old_mask);
    const std::string sock = rt.path + "/" + kId + "-siw";
    h.run([&] {
        int s = connect_to(sock);
        ASSERT_GE(s, 0);
        EXPECT_EQ(send_tagged(s, 1, std::string("x|y") + '\0'), 1);
        close(s);
        EXPECT_EQ(rec->count(), 0u);

        if (getuid() == 0) {
            pid_t pid = fork();
            if (pid == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
                int c = connect_to(sock);
                if (c < 0) _exit(11);
                ssize_t n = send_tagged(c, host::kHandoverTag, host::handover_text("/", {"yabanci"}));
                _exit(n <= 0 ? 0 : 12);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's start was not refused";
        }
        // The instance still serves its own user afterwards.
        s = connect_to(sock);
        ASSERT_GE(s, 0);
        EXPECT_EQ(send_tagged(s, host::kHandoverTag, host::handover_text("/tmp", {"perlo"})), 1);
        close(s);
    });
    ASSERT_EQ(rec->calls.size(), 1u);
    EXPECT_EQ(rec->calls[0].first, std::vector<std::string>{"perlo"});
    EXPECT_EQ(rec->calls[0].second, "/tmp");
    if (getuid() != 0) GTEST_SKIP() << "the other-user case needs root to change user";
}

// The activation the running instance raises its window with: what a later
// start brings in its environment, and what a peer adds behind the hand-over
// (in pieces, or not at all as an older start does).
TEST(SingleInstance, TheActivationOfALaterStartReachesTheRaise) {
    TempDir rt;
    EnvVar runtime("XDG_RUNTIME_DIR", rt.path.c_str());
    struct Seen {
        std::mutex mu;
        std::vector<std::optional<host::gtk::Activation>> calls;
    };
    auto seen = std::make_shared<Seen>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(host::make_single_instance([seen](host::App&, std::vector<std::string>, std::string) {
        const host::gtk::Activation* a = host::gtk::current_activation();
        std::lock_guard<std::mutex> g(seen->mu);
        seen->calls.push_back(a ? std::optional<host::gtk::Activation>(*a) : std::nullopt);
    }));
    Harness h(std::move(plugins));
    const std::string sock = rt.path + "/" + kId + "-siw";
    struct StartCase {
        const char* what;
        const char* startup_id;  // null: unset
        const char* token;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const std::vector<StartCase> starts = {
        {"a startup id", "perlo-12-host-_TIME4711", nullptr, {{"perlo-12-host-_TIME4711", ""}}},
        {"a Wayland token", nullptr, "a1b2c3", {{"", "a1b2c3"}}},
        {"both", "id-_TIME9", "tok", {{"id-_TIME9", "tok"}}},
        {"neither", nullptr, nullptr, std::nullopt},
        {"unusable values are dropped", "bad|id", "bad token", std::nullopt},
    };
    // A raw peer: the hand-over, then these pieces of what follows, one send each.
    std::string record;
    for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>((0x607 >> (8 * i)) & 0xFF));
    record += std::string("sid-_TIME5|wtok") + '\0';
    struct PeerCase {
        const char* what;
        std::vector<std::string> pieces;
        std::optional<std::pair<std::string, std::string>> want;
    };
    const std::vector<PeerCase> peers = {
        {"the record split inside its tag", {record.substr(0, 2), record.substr(2)}, {{"sid-_TIME5", "wtok"}}},
        {"the record split inside its text", {record.substr(0, 7), record.substr(7)}, {{"sid-_TIME5", "wtok"}}},
        {"another tag behind the hand-over", {std::string("\x01\x00\x00\x00x|y") + '\0'}, std::nullopt},
    };
    h.run([&] {
        for (const auto& c : starts) {
            std::optional<EnvVar> id, token;
            unsetenv("DESKTOP_STARTUP_ID");
            unsetenv("XDG_ACTIVATION_TOKEN");
            if (c.startup_id) id.emplace("DESKTOP_STARTUP_ID", c.startup_id);
            if (c.token) token.emplace("XDG_ACTIVATION_TOKEN", c.token);
            EXPECT_EQ(run_second(h.tmp.path, {"perlo"}), 0) << c.what;
        }
        unsetenv("DESKTOP_STARTUP_ID");
        unsetenv("XDG_ACTIVATION_TOKEN");
        for (const auto& c : peers) {
            int s = connect_to(sock);
            ASSERT_GE(s, 0);
            std::string msg(4, '\0');
            for (int i = 0; i < 4; ++i) msg[i] = static_cast<char>((host::kHandoverTag >> (8 * i)) & 0xFF);
            msg += host::handover_text("/tmp", {"perlo"});
            std::vector<std::string> sends = c.pieces;
            sends[0] = msg + sends[0];
            for (const auto& piece : sends) {
                ASSERT_EQ(send(s, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
                // Lets the receiver read what came so far before the next piece.
                usleep(50 * 1000);
            }
            char ack;
            EXPECT_EQ(read(s, &ack, 1), 1) << c.what;
            close(s);
        }
    });
    ASSERT_EQ(seen->calls.size(), starts.size() + peers.size());
    auto check = [](const std::optional<host::gtk::Activation>& got,
                    const std::optional<std::pair<std::string, std::string>>& want, const char* what) {
        ASSERT_EQ(got.has_value(), want.has_value()) << what;
        if (!want) return;
        EXPECT_EQ(got->startup_id, want->first) << what;
        EXPECT_EQ(got->wayland_token, want->second) << what;
        EXPECT_EQ(got->time, 0u) << what;
    };
    for (size_t i = 0; i < starts.size(); ++i) check(seen->calls[i], starts[i].want, starts[i].what);
    for (size_t i = 0; i < peers.size(); ++i) check(seen->calls[starts.size() + i], peers[i].want, peers[i].what);
    // Outside the hand-over no activation is in force.
    EXPECT_EQ(host::gtk::current_activation(), nullptr);
}

TEST(SingleInstance, ActivationTokensAndTimes) {
    using host::gtk::Activation;
    EXPECT_EQ(host::gtk::startup_id_time("host-1-2-_TIME4711"), 4711u);
    EXPECT_EQ(host::gtk::startup_id_time("_TIME17"), 17u);
    for (const char* none : {"host-1-2", "_TIME", "_TIMEx1", "a_TIME12b", "_TIME99999999999"})
        EXPECT_EQ(host::gtk::startup_id_time(none), 0u) << none;
    Activation both{"sid", "wtok", 0}, x_only{"sid", "", 0}, w_only{"", "wtok", 0};
    EXPECT_EQ(host::gtk::activation_token(both, true), "sid");
    EXPECT_EQ(host::gtk::activation_token(both, false), "wtok");
    EXPECT_EQ(host::gtk::activation_token(x_only, false), "sid");
    EXPECT_EQ(host::gtk::activation_token(w_only, true), "wtok");
    EXPECT_TRUE(host::gtk::usable_token("abc-_TIME1"));
    for (std::string bad : {std::string(), std::string("a|b"), std::string("a b"), std::string("\x7f"),
                            std::string(256, 'a')})
        EXPECT_FALSE(host::gtk::usable_token(bad)) << bad;
    {
        host::gtk::ActivationScope outer(both);
        {
            host::gtk::ActivationScope inner(w_only);
            EXPECT_EQ(host::gtk::current_activation()->startup_id, "");
        }
        EXPECT_EQ(host::gtk::current_activation()->startup_id, "sid");
    }
    EXPECT_EQ(host::gtk::current_activation(), nullptr);
}

// A first instance in a runtime folder of its own that records its hand-overs.
struct ListeningInstance {
    TempDir rt;
    EnvVar runtime{"XDG_RUNTIME_DIR", rt.path.c_str()};
    std::shared_ptr<Received> rec = std::make_shared<Received>();
    Harness h{plugins(rec)};
    std::string sock = rt.path + "/" + kId + "-siw";

    static std::vector<std::unique_ptr<host::Plugin>> plugins(const std::shared_ptr<Received>& r) {
        std::vector<std::unique_ptr<host::Plugin>> p;
        p.push_back(recording_instance(r));
        return p;
    }
};

// Peers that connect and send nothing (this test binary gives each 300 ms, see
// handover_deadline.cpp): each is closed without an answer, more of them than
// are read at once wait their turn, and a later start still hands over.
TEST(SingleInstance, SilentPeersAreDroppedAndDoNotKeepOutLaterStarts) {
    ListeningInstance in;
    in.h.run([&] {
        std::vector<int> silent;
        for (int i = 0; i < 40; ++i) {
            int s = connect_to(in.sock);
            ASSERT_GE(s, 0) << i;
            silent.push_back(s);
        }
        EXPECT_EQ(run_second(in.rt.path, {"perlo", "--tepside"}), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int s : silent) {
            pollfd p{s, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            EXPECT_EQ(poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))), 1);
            char c;
            EXPECT_EQ(read(s, &c, 1), 0) << "a silent peer was answered or kept";
            close(s);
        }
    });
    EXPECT_EQ(in.rec->count(), 1u);
}

// With no descriptor left for a new connection, the instance neither spins on
// the socket nor stops serving: once descriptors are free again, a later start
// hands over as ever.
TEST(SingleInstance, RunningOutOfDescriptorsNeitherSpinsNorStopsLaterStarts) {
    ListeningInstance in;
    in.h.run([&] {
        // A child process holds the peers; it connects when told to and ends when told to.
        int go[2], done[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(done), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char c;
            if (read(go[0], &c, 1) != 1) _exit(1);
            for (int i = 0; i < 12; ++i)
                if (connect_to(in.sock) < 0) _exit(2);
            (void)!write(done[1], "c", 1);
            (void)!read(go[0], &c, 1);
            _exit(0);
        }
        size_t open_now = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++open_now;
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        low.rlim_cur = open_now + 2;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        (void)!write(go[1], "g", 1);
        char c;
        EXPECT_EQ(read(done[0], &c, 1), 1);
        // An observation span: the process's CPU time while the peers wait.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        const double cpu = seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                           seconds(before.ru_stime);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        EXPECT_LT(cpu, wall / 2) << "CPU " << cpu << " s in " << wall << " s";
        (void)!write(go[1], "e", 1);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        for (int fd : {go[0], go[1], done[0], done[1]}) close(fd);
        EXPECT_EQ(run_second(in.rt.path, {"perlo"}), 0);
    });
    EXPECT_EQ(in.rec->count(), 1u);
}

TEST(SingleInstance, ALockWithoutASocketMeansAnIndependentStart) {
    TempDir rt;
    EnvVar runtime("XDG_RUNTIME_DIR", rt.path.c_str());
    EnvVar mark("PERLO_TEST_MARK", (rt.path + "/mark").c_str());
    int fd = open((rt.path + "/" + kId + "-sim").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(run_second(rt.path, {"perlo"}), 3);
    EXPECT_TRUE(exists(rt.path + "/mark"));
    close(fd);

    // A socket file left behind by an instance that ended is replaced by the
    // next first start, which then takes the hand-over.
    std::filesystem::remove(rt.path + "/mark");
    {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (rt.path + "/" + kId + "-siw").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        close(s);  // stale: nobody listens
    }
    auto rec = std::make_shared<Received>();
    std::vector<std::unique_ptr<host::Plugin>> plugins;
    plugins.push_back(recording_instance(rec));
    Harness h(std::move(plugins));
    h.run([&] { EXPECT_EQ(run_second(rt.path, {"perlo", "--tepside"}), 0); });
    EXPECT_EQ(rec->count(), 1u);
    EXPECT_FALSE(exists(rt.path + "/mark"));
}

TEST(SingleInstance, RuntimeFolderFallbackIsPrivate) {
    TempDir tmp;
    EnvVar runtime("XDG_RUNTIME_DIR", nullptr);
    EnvVar tmpdir("TMPDIR", tmp.path.c_str());
    std::string want = tmp.path + "/perlo-" + std::to_string(getuid());
    auto d = host::gtk::runtime_dir();
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value(), want);
    struct stat st {};
    ASSERT_EQ(lstat(want.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Not private any more: refused.
    chmod(want.c_str(), 0755);
    EXPECT_FALSE(host::gtk::runtime_dir().ok());
    // A link in its place: refused.
    std::filesystem::remove(want);
    std::filesystem::create_directory(tmp.path + "/elsewhere");
    chmod((tmp.path + "/elsewhere").c_str(), 0700);
    std::filesystem::create_directory_symlink(tmp.path + "/elsewhere", want);
    EXPECT_FALSE(host::gtk::runtime_dir().ok());
}

}  // namespace
}  // namespace perlo::test
