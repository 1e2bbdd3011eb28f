// The operating-system services of host/core/system.hpp on Windows: UTF-16 at
// the system boundary, UTF-8 inside.
#include "host/core/system.hpp"

#include <atomic>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>

#include <filesystem>

#include "host/core/replace_temp.hpp"
#include "host/win32/wide.hpp"

namespace perlo::host::sys {

using win32::narrow;
using win32::widen;

namespace {

// The message for the calling thread's last Windows error.
std::string last_error() { return win32::system_message(GetLastError()); }

// One argument quoted by the rules CommandLineToArgvW reads back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    // A non-empty argument without spaces, tabs, newlines or quotes goes in as it is. An empty one
    // is written as "" so that it survives as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // Backslashes count only before a quote. Before the closing quote they are doubled, so `a b\`
    // becomes `"a b\\"`. Before an inner quote they are doubled plus one, so `a"b` becomes
    // `"a\"b"`. Elsewhere they stay as they are.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

}  // namespace

// argc and argv are ignored; the UTF-16 command line is split again, so arguments outside the ANSI
// code page survive. Element 0 is the program, and a failed split gives an empty list.
std::vector<std::string> launch_arguments(int, char**) {
    std::vector<std::string> out;
    int n = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) return out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(argv[i]));
    LocalFree(argv);
    return out;
}

// BCryptGenRandom with the system-preferred generator; true only when it succeeds.
bool random_bytes(void* buf, size_t n) {
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // A return equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, …) and the call is tried again. A return of 0 gives the empty text.
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

// The program is also quoted as the first token, because that is where the child's argv[0] comes
// from. Passing `wexe` as the application name means the program is not searched for along PATH.
Result<void> start_process(const std::string& exe, const std::vector<std::string>& args) {
    std::wstring wexe = widen(exe);
    std::wstring line;
    append_quoted(line, wexe);
    for (const auto& a : args) {
        line += L' ';
        append_quoted(line, widen(a));
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the non-const `line.data()`.
    if (!CreateProcessW(wexe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return err(last_error());
    // Both handles are closed at once: the child is not waited for.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

// The first parameter is ignored; the running executable is started again.
Result<void> start_self(const std::string&, const std::vector<std::string>& args) {
    return start_process(executable_path(), args);
}

int64_t system_time_1601() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    // The FILETIME count of 100-nanosecond intervals, with its high and low halves joined.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

std::optional<uint64_t> file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    return (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

// A failed removal, a missing file included, is ignored.
void remove_file(const std::string& path) { DeleteFileW(widen(path).c_str()); }

Result<void> create_directories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(widen(path)), ec);
    // The error code's value is passed to system_message for its text.
    if (ec) return err(win32::system_message(static_cast<unsigned long>(ec.value())));
    return {};
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
    // CREATE_ALWAYS creates the file or empties an existing one. Other handles may only read it
    // meanwhile.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(last_error());
    while (!bytes.empty()) {
        DWORD n = 0;
        // WriteFile takes a DWORD count, so the bytes go in pieces of at most 1 GiB. A write that
        // moves no bytes but reports no error gets its own message instead of "success".
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(h, bytes.data(), chunk, &n, nullptr) || n == 0) {
            std::string e = n == 0 && GetLastError() == ERROR_SUCCESS ? "failed to write whole buffer" : last_error();
            CloseHandle(h);
            return err(e);
        }
        bytes.remove_prefix(n);
    }
    CloseHandle(h);
    return {};
}

namespace {

bool process_runs(unsigned long pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Only ERROR_INVALID_PARAMETER means no such process. Other failures, such as access denied,
    // count as running, so their temporaries stay.
    if (!p) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    // An exit code that cannot be read also counts as running.
    const bool runs = !GetExitCodeProcess(p, &code) || code == STILL_ACTIVE;
    CloseHandle(p);
    return runs;
}

// Removes the temporaries of saves of `path` that killed runs left behind. A
// temporary being written is open without delete sharing, so a removal that
// meets one of another running copy fails and leaves it.
void remove_leftovers(const std::string& path) {
    const std::wstring wpath = widen(path);
    const size_t slash = wpath.find_last_of(L"\\/");
    // "C:\d\s.json" gives the folder "C:\d\" and the base "s.json". Found names carry no folder,
    // hence `folder +` when deleting.
    const std::wstring folder = slash == std::wstring::npos ? L"" : wpath.substr(0, slash + 1);
    const std::string base = narrow(slash == std::wstring::npos ? wpath : wpath.substr(slash + 1));
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW((wpath + L".yeni-*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // Names from which no process id can be taken are left alone.
        auto pid = replace_temp::leftover_pid(narrow(fd.cFileName), base);
        if (!pid) continue;
        if (replace_temp::stale(narrow(fd.cFileName), *pid, GetCurrentProcessId(), process_runs))
            DeleteFileW((folder + fd.cFileName).c_str());
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

}  // namespace

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    // Step order: leftovers go first; this save's temporary is named with this process's id and is
    // listed in Writing while it exists. `done` removes it from that list on every return.
    remove_leftovers(path);
    const std::string temp = replace_temp::name_for(path, GetCurrentProcessId());
    const std::wstring wtemp = widen(temp);
    struct Done {
        std::string name;
        ~Done() { replace_temp::Writing::self().remove(name); }
    } done{replace_temp::file_name(temp)};
    replace_temp::Writing::self().add(done.name);
    // CREATE_NEW with no sharing: an existing name fails instead of being overwritten, and other
    // copies' removals cannot delete the file while it is open.
    HANDLE h = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return err(last_error());
    // Closes the handle if it is still open, deletes the temporary, and returns the error.
    auto give_up = [&](std::string why) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        DeleteFileW(wtemp.c_str());
        return err(std::move(why));
    };
    while (!bytes.empty()) {
        DWORD n = 0;
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) return give_up(last_error());
        if (n == 0) return give_up("failed to write whole buffer");
        bytes.remove_prefix(n);
    }
    // The data is on disk before the move, so the replaced file is never the only copy of
    // half-written bytes.
    if (!FlushFileBuffers(h)) return give_up(last_error());
    const BOOL closed = CloseHandle(h);
    // Marked closed at once, so that `give_up` does not close the handle a second time.
    h = INVALID_HANDLE_VALUE;
    if (!closed) return give_up(last_error());
    // A reader that has the old file open (this program's own, a virus scanner,
    // an indexer) can keep it from being replaced for a moment; the move is
    // tried again for a short while before it counts as failed.
    const std::wstring wpath = widen(path);
    // Up to 201 tries with 5 ms between them, about one second, and only while the error is access
    // denied or a sharing violation; any other error gives up at once.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(wtemp.c_str(), wpath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
        const DWORD e = GetLastError();
        if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 200) return give_up(last_error());
        Sleep(5);
    }
}

std::optional<std::string> read_file(const std::string& path) {
    // Full sharing, so reading never stands in the way of writers or of replace_file's move. An
    // empty file gives the empty text, while a failed open or read gives none.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            CloseHandle(h);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    return out;
}

std::optional<AppendFile> AppendFile::open(const std::string& path) {
    // Append-only access: every write goes to the end of the file, whoever else
    // writes it. Others may read, write and delete the file meanwhile.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return AppendFile(reinterpret_cast<intptr_t>(h));
}

AppendFile::~AppendFile() {
    // kClosed marks an object that owns no handle.
    if (h_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(h_));
}

// Errors are dropped: the write stops at the first failed or empty write. Partial writes continue
// from where they stopped.
void AppendFile::write(std::string_view s) {
    while (!s.empty()) {
        DWORD n = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(h_), s.data(), static_cast<DWORD>(s.size()), &n, nullptr) || n == 0)
            return;
        s.remove_prefix(n);
    }
}

void opt_out_of_power_throttling() {
    // ProcessPowerThrottling (4) with a 12-byte PROCESS_POWER_THROTTLING_STATE:
    // version 1, execution-speed and timer-resolution throttling (mask 5) both off.
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;
    // Pins the structure to the 12 bytes that the call expects.
    static_assert(sizeof state == 12);
    SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

}  // namespace perlo::host::sys
