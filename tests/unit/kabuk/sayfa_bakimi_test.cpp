// The rules by which a window keeps its page: the delays of a run of ended web
// processes, the waits between tries of a failed load, what a failed
// navigation ran into, and the error page's address.
#include <gtest/gtest.h>

#include "host/core/page_care.hpp"

namespace perlo::host {
namespace {

using std::chrono::milliseconds;

PageTimings timings() {
    PageTimings t;
    t.crash_delay_first = milliseconds(500);
    t.crash_delay_max = milliseconds(8000);
    t.retry_first = milliseconds(5000);
    t.retry_max = milliseconds(180000);
    return t;
}

TEST(PageCare, EndedProcessesWaitLongerEachTimeUpToTheMostAndARunEndsWithItsCount) {
    CrashRun run(timings());
    const long expected[] = {500, 1000, 2000, 4000, 8000, 8000, 8000};
    for (long ms : expected) EXPECT_EQ(run.ended(), milliseconds(ms));
    EXPECT_EQ(run.settled(), 7u);
    // A later run starts again at the first delay; a page that lived on without a run has none.
    EXPECT_EQ(run.settled(), 0u);
    EXPECT_EQ(run.ended(), milliseconds(500));
    EXPECT_EQ(run.settled(), 1u);
}

TEST(PageCare, ARunThatReachesTheLongestDelayIsReportedThenAndOnlyOnce) {
    CrashRun run(timings());
    // 500, 1000, 2000, 4000: still growing, nothing to report.
    for (int i = 0; i < 4; ++i) {
        run.ended();
        EXPECT_EQ(run.steady(), 0u);
    }
    EXPECT_EQ(run.ended(), milliseconds(8000));
    EXPECT_EQ(run.steady(), 5u);
    // The page keeps failing: no further line, and none when it finally settles.
    run.ended();
    EXPECT_EQ(run.steady(), 0u);
    EXPECT_EQ(run.settled(), 0u);
    // The next run is reported again.
    for (int i = 0; i < 5; ++i) run.ended();
    EXPECT_EQ(run.steady(), 5u);
}

TEST(PageCare, FailedLoadsAreTriedAgainAtGrowingIntervalsUpToAFewMinutes) {
    RetrySchedule r(timings());
    const long expected[] = {5000, 10000, 20000, 40000, 80000, 160000, 180000, 180000};
    for (long ms : expected) EXPECT_EQ(r.next(), milliseconds(ms));
    r.reset();
    EXPECT_EQ(r.next(), milliseconds(5000));
}

TEST(PageCare, TheProgramsOwnTimingsGiveASlowMachineTime) {
    EXPECT_GE(page_timings.unresponsive_grace, milliseconds(20000));
    EXPECT_GT(page_timings.crash_delay_first, milliseconds(0));
    EXPECT_LE(page_timings.retry_max, milliseconds(300000));
}

TEST(PageCare, FailedNavigationsOfTheWindowsWebViewByWhatTheyRanInto) {
    struct Case {
        int status;
        LoadFailure failure;
    } cases[] = {
        {13, LoadFailure::Name},        {12, LoadFailure::Connection}, {6, LoadFailure::Connection},
        {9, LoadFailure::Connection},   {10, LoadFailure::Connection}, {11, LoadFailure::Connection},
        {7, LoadFailure::Timeout},      {1, LoadFailure::Tls},         {2, LoadFailure::Tls},
        {5, LoadFailure::Tls},          {0, LoadFailure::Other},       {16, LoadFailure::Other},
        // Another navigation took its place, or the service answered (credentials asked for).
        {14, LoadFailure::NotNetwork},  {17, LoadFailure::NotNetwork}, {18, LoadFailure::NotNetwork},
    };
    for (const Case& c : cases) EXPECT_EQ(load_failure_of_web_status(c.status), c.failure) << c.status;
}

TEST(PageCare, ErrorPageAddressCarriesTheAddressAndTheReasonEncoded) {
    // A crafted address cannot add parameters of its own to the page's.
    std::string path = failure_page_path("https://acme.perlo.example/konsol/?a=1&neden=x#y", LoadFailure::Name);
    EXPECT_EQ(path.rfind("baglanti-hatasi.html?adres=https%3A%2F%2Facme.perlo.example%2Fkonsol%2F%3Fa%3D1%26neden%3Dx%23y"
                         "&neden=",
                         0),
              0u)
        << path;
    EXPECT_EQ(path.find('<'), std::string::npos);
    EXPECT_EQ(path.find(' '), std::string::npos);
    // "Sunucunun adı …": the dotless i as UTF-8, percent-encoded.
    EXPECT_NE(path.find("Sunucunun%20ad%C4%B1%20%C3%A7%C3%B6z%C3%BCmlenemedi"), std::string::npos) << path;
}

TEST(PageCare, EveryFailureHasATurkishLineOfItsOwn) {
    const LoadFailure all[] = {LoadFailure::Name, LoadFailure::Connection, LoadFailure::Tls, LoadFailure::Timeout,
                               LoadFailure::Other};
    for (LoadFailure a : all) {
        EXPECT_FALSE(load_failure_text(a).empty());
        for (LoadFailure b : all) {
            if (a == b) continue;
            EXPECT_NE(load_failure_text(a), load_failure_text(b));
        }
    }
}

TEST(PageCare, OnlyRemoteAddressesGetTheErrorPage) {
    EXPECT_TRUE(remote_address("https://acme.perlo.example/konsol/"));
    EXPECT_TRUE(remote_address("HTTP://acme.perlo.example/"));
    EXPECT_FALSE(remote_address("perlo://localhost/index.html"));
    EXPECT_FALSE(remote_address("about:blank"));
    EXPECT_FALSE(remote_address("http"));
}

TEST(PageCare, LogLinesNameTheWindowTheAddressAndTheCount) {
    EXPECT_EQ(load_failure_log_text("ana", "https://acme.perlo.example/konsol/", LoadFailure::Connection,
                                    "Could not connect: Connection refused"),
              "sayfa yüklenemedi (ana): https://acme.perlo.example/konsol/: Sunucuya bağlanılamadı. "
              "(Could not connect: Connection refused)");
    EXPECT_EQ(crash_run_log_text("bildirim", 7), "sayfanın web işlemi sona erdi (bildirim): 7 kez; sayfa yeniden yüklendi");
    EXPECT_EQ(unresponsive_log_text("ana", milliseconds(45900)),
              "yanıt vermeyen sayfanın web işlemi sonlandırıldı (ana): 45 sn yanıt vermedi");
}

}  // namespace
}  // namespace perlo::host
