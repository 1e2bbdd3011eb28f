// A stand-in for the Windows program, for the setup program's tests only. Like
// the real program it holds the single-instance mutex while it runs; it appends
// one line to the file that PERLO_STAND_IN_RECORD names: its version, its
// folder and its arguments, tab-separated. It runs until the file named by
// PERLO_STAND_IN_STOP exists (or for two minutes at most).
//
// With the arguments "--start-setup SETUP" it does what the update routine does
// last: starts SETUP through the shell with the parameters that
// PERLO_STAND_IN_SETUP_PARAMETERS holds (as they are), records the shell's answer, and then goes on holding the mutex until it is told to
// stop, so that the setup program must wait for it.
#include <windows.h>
#include <shellapi.h>

#include <string>

#if !defined(STAND_IN_VERSION) || !defined(STAND_IN_IDENTIFIER)
#error "STAND_IN_VERSION and STAND_IN_IDENTIFIER must be defined"
#endif
#define STAND_IN_WIDEN2(s) L##s
#define STAND_IN_WIDEN(s) STAND_IN_WIDEN2(s)
#define STAND_IN_VERSION_W STAND_IN_WIDEN(STAND_IN_VERSION)

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

void record(const std::string& line) {
    std::wstring path = env(L"PERLO_STAND_IN_RECORD");
    if (path.empty()) return;
    HANDLE f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(f);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, STAND_IN_WIDEN(STAND_IN_IDENTIFIER) L"-sim");
    bool second = GetLastError() == ERROR_ALREADY_EXISTS;

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder(exe, n);
    folder.resize(folder.find_last_of(L'\\') == std::wstring::npos ? 0 : folder.find_last_of(L'\\'));

    std::string line = std::string("run\t") + STAND_IN_VERSION + "\t" + utf8(folder) + (second ? "\tsecond" : "\tfirst");
    for (int i = 1; i < argc; ++i) line += "\t" + utf8(argv[i]);
    record(line);

    if (argc >= 3 && std::wstring(argv[1]) == L"--start-setup") {
        std::wstring params = env(L"PERLO_STAND_IN_SETUP_PARAMETERS");
        HINSTANCE r = ShellExecuteW(nullptr, L"open", argv[2], params.c_str(), nullptr, SW_SHOW);
        record("setup\t" + std::to_string(reinterpret_cast<INT_PTR>(r)));
    }

    std::wstring stop = env(L"PERLO_STAND_IN_STOP");
    if (!stop.empty()) stop += L"-" STAND_IN_VERSION_W;
    for (int i = 0; i < 1200; ++i) {
        if (!stop.empty() && GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(100);
    }
    std::string beside;
    HANDLE f = CreateFileW((folder + L"\\WebView2Loader.dll").c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        char buf[256];
        DWORD got = 0;
        if (ReadFile(f, buf, sizeof buf, &got, nullptr)) beside.assign(buf, got);
        CloseHandle(f);
        beside.resize(beside.find('\n') == std::string::npos ? beside.size() : beside.find('\n'));
    }
    record(std::string("exit\t") + STAND_IN_VERSION + "\t" + beside);
    if (mutex) {
        if (!second) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return 0;
}
