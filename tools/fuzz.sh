#!/usr/bin/env bash
# Builds the fuzz harnesses of tests/fuzz (clang, mock backend, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each one over its seed corpus and then
# for a fixed time.
#
#   bash tools/fuzz.sh                 every harness, 5 seconds each
#   bash tools/fuzz.sh 600 url zip     the named harnesses, 10 minutes each
#
# New inputs go to a scratch folder (the seed corpora are not changed); a
# crashing input is written to build-fuzz/fuzz-artifacts/ and ends the run with
# an error. FUZZ_JOBS=N runs N harnesses at a time (default 1); FUZZ_BUILD
# names the build folder (default build-fuzz); FUZZ_KEEP=folder keeps each
# harness's new inputs in folder/<name> for a later run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DPERLO_BACKEND=mock -DPERLO_FUZZ=ON -DPERLO_TESTS=OFF -DPERLO_BENCH=OFF >/dev/null
cmake --build "$build" -j 4

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in tests/fuzz/corpus/*/; do names+=("$(basename "$d")"); done
fi
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$artifacts" "$logs"

run_one() {
  local name=$1 scratch
  if [ -n "${FUZZ_KEEP:-}" ]; then
    scratch="$FUZZ_KEEP/$name"
    mkdir -p "$scratch"
  else
    scratch=$(mktemp -d)
  fi
  if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "$scratch" "tests/fuzz/corpus/$name" >"$logs/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$') runs, clean"
    [ -n "${FUZZ_KEEP:-}" ] || rm -rf "$scratch"
  else
    echo "fuzz $name: FAILED (log $logs/$name.log)"
    tail -n 40 "$logs/$name.log"
    [ -n "${FUZZ_KEEP:-}" ] || rm -rf "$scratch"
    return 1
  fi
}

status=0
running=0
for name in "${names[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
