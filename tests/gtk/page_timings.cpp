// The web-view tests' page timings: a page whose web process a test ends is
// loaded again within 50 ms however often it ends, as a test that kills it
// round after round needs. Linked in place of host/core/page_timings.cpp.
#include "host/core/page_care.hpp"

namespace perlo::host {

extern const PageTimings page_timings = [] {
    PageTimings t;
    t.crash_delay_first = Millis(50);
    t.crash_delay_max = Millis(50);
    return t;
}();

}  // namespace perlo::host
