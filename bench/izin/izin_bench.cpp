// Cost of one call check against the application's permission table
// (target: well under a microsecond per check).
#include <benchmark/benchmark.h>

#include <string>

#include "config/izinler.hpp"
#include "host/ipc/url_pattern.hpp"

namespace {

using namespace perlo::host;
using namespace perlo::host::ipc;

// Built once on the first call and then reused, so constructing the permission table stays out of
// every timed loop.
const CallChecker& checker() {
    static const CallChecker c(izin_tablosu_olustur(perlo::yetki_tanimi(), perlo::izin_bildirgeleri_olustur()));
    return c;
}

const LocalOrigin& local() {
    static const LocalOrigin o("perlo://localhost/");
    return o;
}

void run(benchmark::State& state, const char* key, const char* window, const char* url, bool expect_ok) {
    const auto& c = checker();
    for (auto _ : state) {
        // The window label is passed twice, as both of the call's window arguments.
        auto r = c.check(key, window, window, url, local());
        // A wrong outcome marks the run as failed, so a timing never comes from a different
        // decision path than the one the benchmark names.
        if (r.ok() != expect_ok) state.SkipWithError("unexpected outcome");
        // DoNotOptimize keeps the compiler from dropping the check whose result is otherwise
        // unused.
        benchmark::DoNotOptimize(r);
    }
}

void BM_AllowedRemote(benchmark::State& s) {
    run(s, "bildirim_goster", "ana", "https://acme.perlo.example/konsol/", true);
}
void BM_AllowedRemoteEightGrants(benchmark::State& s) {
    // Same key scheme as the others, but the address carries a query and a fragment after the
    // path.
    run(s, "plugin:event|listen", "ana", "https://acme.perlo.example/konsol/?sohbet=12#son", true);
}
void BM_AllowedLocal(benchmark::State& s) {
    run(s, "bildirim_hazir", "bildirim", "perlo://localhost/bildirim.html", true);
}
void BM_RefusedUnknownKey(benchmark::State& s) {
    run(s, "plugin:window|close", "ana", "https://acme.perlo.example/konsol/", false);
}
void BM_RefusedOrigin(benchmark::State& s) {
    // Identical to BM_AllowedRemote except for the http scheme, so only the origin differs.
    run(s, "bildirim_goster", "ana", "http://acme.perlo.example/konsol/", false);
}
void BM_RefusedLabel(benchmark::State& s) {
    // Identical to BM_AllowedRemote except for the window label.
    run(s, "bildirim_goster", "baska", "https://acme.perlo.example/konsol/", false);
}

void BM_ParseUrl(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_url("https://acme.perlo.example/konsol/"));
}

// A pattern with many wildcards against an address it does not match: the
// cost grows with the address's length (the range), not exponentially.
void BM_PatternManyWildcards(benchmark::State& state) {
    auto p = UrlPattern::compile("https://x.example/*a*a*a*a*a*a*b").value();
    // The address is the prefix plus range(0) copies of 'a' and has no 'b', so the pattern's final
    // b can never match.
    const std::string url = "https://x.example/" + std::string(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) benchmark::DoNotOptimize(p.matches(std::string_view(url)));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_AllowedRemote);
BENCHMARK(BM_AllowedRemoteEightGrants);
BENCHMARK(BM_AllowedLocal);
BENCHMARK(BM_RefusedUnknownKey);
BENCHMARK(BM_RefusedOrigin);
BENCHMARK(BM_RefusedLabel);
BENCHMARK(BM_ParseUrl);
// Lengths run from 100 to 6400 with a multiplier of 4, and the oN fit reports how the time scales
// with length.
BENCHMARK(BM_PatternManyWildcards)->RangeMultiplier(4)->Range(100, 6400)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
