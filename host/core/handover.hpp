// The text a second start hands to the running instance:
//   working directory "|" arg0 "|" arg1 … followed by one NUL byte.
// No escaping: a "|" inside an argument reads as a separator at the receiver.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace perlo::host {

inline constexpr unsigned kHandoverTag = 0x606;

// The longest hand-over a receiver reads, its NUL included: what a Windows
// start can send, a command line and a working folder of at most 32,767
// UTF-16 units each, at most three UTF-8 bytes per unit, one "|" between
// them. A longer one comes from no real start and is refused unread.
inline constexpr size_t kHandoverMaxBytes = 2 * 3 * 32767 + 2;

// The message text including its terminating NUL byte. Arguments that would
// make it longer than kHandoverMaxBytes are left out from the last one on (a
// longer command line than Windows allows is possible elsewhere); the running
// instance ignores the arguments, and the hand-over still reaches it.
std::string handover_text(std::string_view cwd, const std::vector<std::string>& args);

struct Handover {
    std::string cwd;
    std::vector<std::string> args;
};

// Reads the text up to its first NUL byte, decoding UTF-8 with invalid
// sequences replaced, and splits it at every "|". Nothing when the text with
// its NUL would be longer than kHandoverMaxBytes; then no more than that is
// looked at.
std::optional<Handover> read_handover(std::string_view bytes);

}  // namespace perlo::host
