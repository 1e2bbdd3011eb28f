// The program's page timings (page_care.hpp), alone in this object file so
// that the end-to-end build can link shorter ones in its place.
#include "host/core/page_care.hpp"

namespace perlo::host {

extern const PageTimings page_timings = PageTimings{};

}  // namespace perlo::host
