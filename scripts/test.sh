#!/usr/bin/env bash
# Sets up, builds and runs every test tier: unit, web (a real WebKit view under
# Xvfb) and end-to-end (the assembled bundle under Xvfb), then the unit tier
# again in a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"

"$root/scripts/build.sh" "$root/build"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300

"$root/scripts/build.sh" "$root/build-asan" -DKELMORA_SANITIZE=ON -DKELMORA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -L unit --timeout 300
