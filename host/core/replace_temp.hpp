// The temporary files of replace_file: "<name>.yeni-<pid>-<16 hex digits>"
// beside the file. The random part means that no later run meets the name,
// whatever process id it gets; the process id tells whose a leftover is. A
// save first removes the leftovers of runs that were killed mid-save: those
// of a process that no longer runs, and those of this process id that this
// process is not writing (the id was reused).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/core/system.hpp"

namespace perlo::host::sys::replace_temp {

inline constexpr std::string_view kMark = ".yeni-";

// A name for a new temporary beside `path`.
inline std::string name_for(const std::string& path, unsigned long pid) {
    uint64_t r = 0;
    if (!random_bytes(&r, sizeof r)) {
        // No random source: the clock and a counter still keep later runs apart.
        static std::atomic<uint64_t> counter{0};
        r = static_cast<uint64_t>(system_time_1601()) * 1000003u + counter++;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    return path + std::string(kMark) + std::to_string(pid) + "-" + hex;
}

// The process id in `entry` when it names a temporary of the file `base`
// (also one of an older form, "<base>.yeni-<pid>-<counter>").
inline std::optional<unsigned long> leftover_pid(std::string_view entry, std::string_view base) {
    if (entry.size() <= base.size() + kMark.size() || entry.substr(0, base.size()) != base ||
        entry.substr(base.size(), kMark.size()) != kMark)
        return std::nullopt;
    std::string_view rest = entry.substr(base.size() + kMark.size());
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 10 || dash + 1 == rest.size()) return std::nullopt;
    unsigned long pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
    for (char c : rest.substr(dash + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    return pid;
}

// The temporaries this process is writing now, by their file names.
class Writing {
public:
    static Writing& self() {
        static Writing w;
        return w;
    }
    void add(const std::string& p) {
        std::lock_guard<std::mutex> g(mu_);
        paths_.insert(p);
    }
    void remove(const std::string& p) {
        std::lock_guard<std::mutex> g(mu_);
        paths_.erase(p);
    }
    bool has(const std::string& p) {
        std::lock_guard<std::mutex> g(mu_);
        return paths_.count(p) != 0;
    }

private:
    std::mutex mu_;
    std::set<std::string> paths_;
};

// The file name of a path with either separator.
inline std::string file_name(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the leftover `entry` (a file name; its process id `pid`) is one to remove.
template <class Runs>
bool stale(const std::string& entry, unsigned long pid, unsigned long own_pid, Runs runs) {
    if (pid == own_pid) return !Writing::self().has(entry);
    return !runs(pid);
}

}  // namespace perlo::host::sys::replace_temp
