/*
 * Reports an internal failure on stderr and flushes before aborting so the message is not lost.
 */
#include "host/core/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace perlo::host {

void fatal(std::string_view reason) {
    // The %.*s form prints exactly the view's bytes, so the reason need not be NUL-terminated.
    std::fprintf(stderr, "perlo: internal failure: %.*s\n", static_cast<int>(reason.size()), reason.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace perlo::host
