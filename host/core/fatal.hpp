// The one way an internal invariant failure ends the process: the reason goes to
// stderr and the process aborts without unwinding.
#pragma once

#include <string_view>

namespace perlo::host {

[[noreturn]] void fatal(std::string_view reason);

}  // namespace perlo::host
