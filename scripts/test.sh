#!/usr/bin/env bash
# Sets up, checks the formatting, builds and runs every test tier: unit and
# web (a real WebKit view under Xvfb) in the product build; end-to-end (the assembled bundle under
# Xvfb against local servers) in a second build made with test constants;
# then the unit tier again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. Prints how long each step took.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
step_start=$SECONDS
took() { echo "== $1 took $((SECONDS - step_start)) s"; step_start=$SECONDS; }

# Formatting first: it needs no build and takes seconds. Every C and C++
# file git tracks, test data aside, must be as clang-format (the repository's
# .clang-format) writes it.
report="$(cd "$root" && git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hh' '*.hpp' ':!:tests/data/**' |
  xargs -0 -n 32 -P "$jobs" clang-format --dry-run 2>&1)" || { echo "$report"; echo "== clang-format failed"; exit 1; }
unformatted="$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)"
if [[ -n "$unformatted" ]]; then
  echo "== not formatted; run clang-format -i on:"
  echo "$unformatted"
  exit 1
fi
took "format check"

"$root/scripts/build.sh" "$root/build"
took "product build"
# Each test runs once: every wait in them is on an event, with a deadline
# that holds on a loaded machine, so a failure is a failure.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$root/build" --output-on-failure -j"$jobs" --timeout 300
took "unit and web tiers"

# Only what the e2e tier needs: the bundle, its harness and its tests.
"$root/scripts/build.sh" "$root/build-e2e" -DKELMORA_E2E=ON -DKELMORA_TEST_TIERS=e2e \
  -DKELMORA_BUILD_BENCHMARKS=OFF
took "end-to-end build"
# One at a time: the tests share fixed ports and the single-instance socket.
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --test-dir "$root/build-e2e" --output-on-failure -L e2e --timeout 600
took "end-to-end tier"

"$root/scripts/build.sh" "$root/build-asan" -DKELMORA_SANITIZE=ON -DKELMORA_BUILD_BENCHMARKS=OFF \
  -DKELMORA_TEST_TIERS=unit -DCMAKE_BUILD_TYPE=Debug
took "sanitizer build"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -L unit --timeout 300
took "unit tier under sanitizers"

# Every fuzz target over its seeds and regression inputs, then ten seconds
# each; a finding fails the run.
"$root/scripts/fuzz.sh" 10
took "fuzzing"
