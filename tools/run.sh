#!/usr/bin/env bash
# Builds Perlo and starts it (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPERLO_TESTS=OFF -DPERLO_BENCH=OFF
cmake --build build -j "$(nproc)" --target perlo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- build/src/perlo "$@"
fi
exec build/src/perlo "$@"
