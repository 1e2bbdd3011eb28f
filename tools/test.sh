#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer), the page tests in the real
# web engine, the end-to-end scenarios against the real program, and a short
# run of every fuzz harness; then the Windows program, cross-built with
# mingw-w64, and its tests under Wine; last the whole update cycle of its
# test builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 600)

# The unit tests once more with the sanitizers, on the mock backend.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPERLO_BACKEND=mock -DPERLO_SANITIZE=ON -DPERLO_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit --timeout 600)

# Every fuzz harness over its seed corpus, then for 5 seconds.
bash tools/fuzz.sh 5

# The Windows program, cross-built with mingw-w64, and its tests under Wine:
# the platform-neutral unit tests, the backend's mechanisms and Perlo.exe.
cmake -S . -B build-win32 -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build-win32 -j "$jobs"
(cd build-win32 && ctest --output-on-failure -j "$jobs" -L win32 --timeout 900)

# The whole update cycle of the Windows program under Wine: its test builds at 0.3.0 and 0.3.1
# (trusting the end-to-end update key of the Linux build), then that scenario of the Linux build.
cmake -DKEY="$PWD/build/tests/e2e/perlo-e2e-anahtar/guncelleme.pub" \
      -DLOADER="$PWD/build-win32/tests/win32/WebView2Loader.dll" \
      -DOUTPUT="$PWD/build/windows-e2e" -DBUILD="$PWD/build-win32-e2e" -DJOBS="$jobs" \
      -P tests/e2e/windows_builds.cmake
(cd build && ctest --output-on-failure -R "^e2e[.]windows_update_cycle$" --timeout 600)
