// UTF-8 text: whether bytes are well-formed UTF-8 (shortest forms only, no
// surrogates, nothing above U+10FFFF), and their decoding with each invalid
// sequence replaced.
#pragma once

#include <string>
#include <string_view>

namespace perlo::host {

bool valid_utf8(std::string_view bytes);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace perlo::host
