// How a window keeps its page: a web process that stops answering is given a
// slow machine's time, a web process that ended is replaced after a delay that
// grows while it keeps ending, and a load that failed at the network level
// shows the built-in page "baglanti-hatasi.html" and is tried again. The
// rules are here, shared by the backends; the backends run the timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace perlo::host {

using Millis = std::chrono::milliseconds;

struct PageTimings {
    // How long a page whose web process reports itself unresponsive may stay
    // so before the process is ended (a busy machine stalls for many seconds).
    Millis unresponsive_grace{45000};
    // The delay before the first reload of a run of ended web processes, and
    // the longest one; each further end in the run doubles it.
    Millis crash_delay_first{1000};
    Millis crash_delay_max{60000};
    // A page that lives this long after its reload ends the run of ends.
    Millis crash_run_quiet{30000};
    // The first wait before a failed load is tried again, and the longest one.
    Millis retry_first{5000};
    Millis retry_max{180000};
};

// The program's timings: page_timings.cpp, an object file of its own that the
// end-to-end build replaces with shorter ones.
extern const PageTimings page_timings;

// One run of ended web processes of one window.
class CrashRun {
public:
    explicit CrashRun(const PageTimings& t) : t_(t) {}
    // The web process ended: the delay before the page is loaded again.
    Millis ended();
    // Asked after each end: a run that has reached the longest delay is a page
    // that keeps failing, which may never live long enough to settle, so it is
    // reported then. Gives how many times the process ended so far, once per
    // run (0 otherwise).
    unsigned steady();
    // The page lived `crash_run_quiet` after its reload: the run is over. Gives
    // how many times the process ended in it, unless the run was reported
    // already (0 then, and when there was no run).
    unsigned settled();
    unsigned count() const { return count_; }

private:
    PageTimings t_;
    unsigned count_ = 0;
    bool reported_ = false;
};

// The waits between tries of a load that keeps failing: retry_first, doubled
// each time, at most retry_max.
class RetrySchedule {
public:
    explicit RetrySchedule(const PageTimings& t) : t_(t) {}
    Millis next();
    void reset() { tries_ = 0; }
    unsigned tries() const { return tries_; }

private:
    PageTimings t_;
    unsigned tries_ = 0;
};

// What a failed main-frame load ran into. NotNetwork: not a failure of the network
// (a load replaced by another, a download, a page the policy stopped).
enum class LoadFailure { NotNetwork, Name, Connection, Tls, Timeout, Other };

// From the Windows web view's COREWEBVIEW2_WEB_ERROR_STATUS of a failed navigation.
LoadFailure load_failure_of_web_status(int status);

// The one-line Turkish text of what failed, shown on the error page.
std::string_view load_failure_text(LoadFailure f);

// The built-in error page's path (below the local origin) for a failed load
// of `address`: "baglanti-hatasi.html?adres=…&neden=…", the values percent-encoded.
std::string failure_page_path(std::string_view address, LoadFailure f);
inline constexpr std::string_view kFailurePage = "baglanti-hatasi.html";

// The log text of the first failure of a run of failed loads of a window.
std::string load_failure_log_text(std::string_view label, std::string_view address, LoadFailure f,
                                  std::string_view detail);
// The log text of a run of ended web processes of a window.
std::string crash_run_log_text(std::string_view label, unsigned count);
// The log text when a web process is ended because it stayed unresponsive.
std::string unresponsive_log_text(std::string_view label, Millis stayed);

// Whether a main-frame load of `address` is one whose failure this host
// answers with its error page: a remote address (http or https).
bool remote_address(std::string_view address);

}  // namespace perlo::host
