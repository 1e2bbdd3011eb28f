/*
 * Converts text between UTF-8 and UTF-16 with the two-call Win32 pattern: first ask for the
 * length, then fill a string of exactly that size. It also turns an error code into the system's
 * message text, falling back to a plain number.
 */
#include "host/win32/wide.hpp"

#include <windows.h>

namespace perlo::host::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // With no output buffer, the call only returns the length needed; the input length is passed
    // explicitly, so no terminator is counted or written.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_message(unsigned long code, const wchar_t* module) {
    wchar_t* buf = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE mod = nullptr;
    // GetModuleHandleW finds only a module that is already loaded and never loads one; otherwise
    // the system table alone is searched.
    if (module && (mod = GetModuleHandleW(module))) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    DWORD n = FormatMessageW(flags, mod, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string out;
    if (n && buf) {
        out = narrow(std::wstring_view(buf, n));
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    if (buf) LocalFree(buf);
    if (out.empty()) out = "error " + std::to_string(code);
    return out;
}

}  // namespace perlo::host::win32
