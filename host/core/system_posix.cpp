// The operating-system services of host/core/system.hpp on Linux.
#include "host/core/system.hpp"
#include "host/core/replace_temp.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace perlo::host::sys {

std::vector<std::string> launch_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool random_bytes(void* buf, size_t n) {
    bool ok = false;
    if (FILE* f = std::fopen("/dev/urandom", "rb")) {
        ok = std::fread(buf, 1, n, f) == n;
        std::fclose(f);
    }
    return ok;
}

namespace {
// The file the program was started from, as the kernel names it while that
// file is in place. Read once, when the program is loaded: after an upgrade
// replaced or removed the file, the kernel's name for the running program ends
// in " (deleted)" and names no file.
std::string read_started_from() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}
const std::string started_from = read_started_from();
}  // namespace

std::string executable_path() { return started_from; }

namespace {
// Starts `exe`; 0, or the error number of the failed start.
int spawn(const std::string& exe, const std::string& argv0, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s;
    argv_s.push_back(argv0);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
}

Result<void> started(int rc) {
    if (rc != 0) return err(std::strerror(rc));
    return {};
}
}  // namespace

Result<void> start_process(const std::string& exe, const std::vector<std::string>& args) {
    return started(spawn(exe, exe, args));
}

// The program is started again from the file it was started from, so that
// after an upgrade replaced that file the new run is the upgraded program, and
// the process is named after that file. Only where no file is there any more
// (the program was removed) is the running program itself started again,
// which the kernel keeps reachable through /proc/self/exe.
Result<void> start_self(const std::string& argv0, const std::vector<std::string>& args) {
    const std::string self = "/proc/self/exe";
    const std::string& exe = executable_path();
    if (!exe.empty()) {
        int rc = spawn(exe, argv0.empty() ? exe : argv0, args);
        if (rc != ENOENT) return started(rc);
    }
    return started(spawn(self, argv0.empty() ? self : argv0, args));
}

int64_t system_time_1601() {
    constexpr int64_t unix_epoch = 116444736000000000LL;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return unix_epoch + ns / 100;
}

std::optional<uint64_t> file_size(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

Result<void> create_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return err(ec.message());
    return {};
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(std::strerror(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::string e = n < 0 ? std::strerror(errno) : std::string("failed to write whole buffer");
            ::close(fd);
            return err(e);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    ::close(fd);
    return {};
}

namespace {
// Writes every byte; a write interrupted by the system is retried, a write that
// accepts no byte fails.
Result<void> write_all(int fd, std::string_view rest) {
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(std::strerror(errno));
        if (n == 0) return err("failed to write whole buffer");
        rest.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}
}  // namespace

namespace {

// Removes the temporaries of saves of `path` that killed runs left behind.
void remove_leftovers(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(path);
    const std::string base = p.filename().string();
    const unsigned long own = static_cast<unsigned long>(::getpid());
    std::error_code ec;
    fs::directory_iterator it(p.has_parent_path() ? p.parent_path() : fs::path("."), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        auto pid = replace_temp::leftover_pid(entry, base);
        if (!pid) continue;
        auto runs = [](unsigned long id) { return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM; };
        if (replace_temp::stale(entry, *pid, own, runs)) ::unlink(it->path().c_str());
    }
}

}  // namespace

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    remove_leftovers(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = replace_temp::name_for(path, static_cast<unsigned long>(::getpid()));
        replace_temp::Writing::self().add(replace_temp::file_name(temp));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) replace_temp::Writing::self().remove(replace_temp::file_name(temp));
        if (fd < 0 && errno != EEXIST) return err(std::strerror(errno));
    }
    if (fd < 0) return err(std::strerror(EEXIST));
    struct Done {
        std::string name;
        ~Done() { replace_temp::Writing::self().remove(name); }
    } done{replace_temp::file_name(temp)};
    auto give_up = [&](std::string why) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return err(std::move(why));
    };
    if (auto written = write_all(fd, bytes); !written) return give_up(written.error());
    if (::fsync(fd) != 0) return give_up(std::strerror(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return give_up(std::strerror(errno));
    if (::rename(temp.c_str(), path.c_str()) != 0) return give_up(std::strerror(errno));
    // The rename itself reaches the disk with the folder's entry.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return std::nullopt;
    return ss.str();
}

std::optional<AppendFile> AppendFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    return AppendFile(fd);
}

AppendFile::~AppendFile() {
    if (h_ != kClosed) ::close(static_cast<int>(h_));
}

void AppendFile::write(std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(static_cast<int>(h_), s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

void opt_out_of_power_throttling() {}

Result<std::optional<Image>> program_icon_resource() { return err("the program file holds no icon resource"); }

}  // namespace perlo::host::sys
