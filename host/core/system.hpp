// What the host and the application need from the operating system besides the
// backend: launch arguments, random bytes, the program's own path and a new
// process of it, the precise system time, files with UTF-8 paths, and the two
// Unicode text operations. One implementation per platform: system_posix.cpp
// and text_icu.cpp here, host/win32/system.cpp and host/win32/text.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/image.hpp"
#include "host/core/result.hpp"

namespace perlo::host::sys {

// The process's launch arguments as UTF-8, the program as it was started first.
std::vector<std::string> launch_arguments(int argc, char** argv);

// Fills buf from the system's random source; false when none answers.
bool random_bytes(void* buf, size_t n);

// The full path of the program file this run was started from, or empty when
// the system does not tell. It stays that path after an upgrade replaced or
// removed the file (Linux reports the running program then as a path with
// " (deleted)" appended, which names no file); whether a file is still there
// is the caller's to check.
std::string executable_path();

// Starts `exe` with `args` (the program path not among them) and does not wait.
Result<void> start_process(const std::string& exe, const std::vector<std::string>& args);
// Starts the program again with `args`: the file at executable_path(), so that
// after an upgrade replaced that file the upgraded program runs; where no file
// is there any more, the running program itself. `argv0` is what the new run
// sees as its program name. Does not wait.
Result<void> start_self(const std::string& argv0, const std::vector<std::string>& args);

// The system time in 100-nanosecond intervals since 1601-01-01 UTC.
int64_t system_time_1601();

// Files. Paths are UTF-8 and joined with "/"; the Windows build accepts both separators.
std::optional<uint64_t> file_size(const std::string& path);
void remove_file(const std::string& path);  // every error is ignored
Result<void> create_directories(const std::string& path);  // with all missing parents
// Creates or truncates the file and writes every byte; the system's error text on failure.
Result<void> write_file(const std::string& path, std::string_view bytes);
std::optional<std::string> read_file(const std::string& path);
// Replaces the file with `bytes` so that a reader, a crash or a failed write
// never meets a half-written file: the bytes go into a new file beside it,
// reach the disk and the new file takes the old one's name. On any failure the
// new file is removed, the old one stays, and the system's error text is given.
Result<void> replace_file(const std::string& path, std::string_view bytes);

// A file opened for appending, created when missing and never truncated; others
// may read, write and delete it while it is open. Each write lands at the end.
class AppendFile {
public:
    static std::optional<AppendFile> open(const std::string& path);
    AppendFile(AppendFile&& o) noexcept : h_(o.h_) { o.h_ = kClosed; }
    AppendFile& operator=(AppendFile&&) = delete;
    ~AppendFile();
    void write(std::string_view piece);  // errors ignored, nothing retried

private:
    static constexpr intptr_t kClosed = -1;
    explicit AppendFile(intptr_t h) : h_(h) {}
    intptr_t h_;
};

// Asks the system not to slow the process down or coarsen its timers while it
// is in the background (Windows: SetProcessInformation with
// ProcessPowerThrottling). Failures are ignored; Linux has no such opt-out.
void opt_out_of_power_throttling();

// The program's icon resource (Windows: the icon group 32512 at the system's
// icon size, read into RGBA). An error means the platform keeps no icon in the
// program file; a value without an image means loading it failed.
Result<std::optional<Image>> program_icon_resource();

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view utf8);
// Full Unicode lower-casing (the root locale's rules); invalid UTF-8 becomes U+FFFD.
std::string lower_full(std::string_view utf8);

}  // namespace perlo::host::sys
