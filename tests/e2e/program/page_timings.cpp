// The end-to-end build's page timings: a run of ended web processes grows its
// delay from 0.5 s to at most 8 s and ends after 5 s of a living page, so that
// a scenario sees a crash loop grow and end within a minute; a failed load is
// tried again by the clock only every 20 s, so that a load within a few seconds
// of the network's return is the network monitor's doing. Linked into
// perlo-e2e only, in place of host/core/page_timings.cpp.
#include "host/core/page_care.hpp"

namespace perlo::host {

extern const PageTimings page_timings = [] {
    PageTimings t;
    t.crash_delay_first = Millis(500);
    t.crash_delay_max = Millis(8000);
    t.crash_run_quiet = Millis(5000);
    t.retry_first = Millis(20000);
    t.retry_max = Millis(20000);
    return t;
}();

}  // namespace perlo::host
