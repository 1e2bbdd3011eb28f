// The text a second start hands to the running instance:
//   working directory "|" arg0 "|" arg1 … followed by one NUL byte.
// No escaping: a "|" inside an argument reads as a separator at the receiver.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace perlo::host {

inline constexpr unsigned kHandoverTag = 0x606;

// The message text including its terminating NUL byte.
std::string handover_text(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
    std::string cwd;
    std::vector<std::string> args;
};

// Reads the text up to its first NUL byte, decoding UTF-8 with invalid
// sequences replaced, and splits it at every "|".
Handover read_handover(std::string_view bytes);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

}  // namespace perlo::host
