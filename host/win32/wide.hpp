// UTF-16 at every system boundary, UTF-8 inside: the conversions, and the
// system's own wording of an error code.
#pragma once

#include <string>
#include <string_view>

namespace perlo::host::win32 {

// Invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for an error code (trailing line break removed), or
// "error N" when the system has none. `module` names a DLL whose message table
// is searched as well (WinHTTP keeps its messages in winhttp.dll).
std::string system_message(unsigned long code, const wchar_t* module = nullptr);

}  // namespace perlo::host::win32
