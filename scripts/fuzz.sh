#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) in their own tree, runs each over its
# seeds (fuzz/seeds.py, from the tests' data) and its regression inputs
# (tests/data/fuzz-findings/<target>-*) once, then fuzzes each for a fixed
# time. Fails on the first finding; the input is kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh [seconds per target, default 10] [target...]
#
# New inputs that reach new code collect in build-fuzz/corpus/<target>/ and
# are reused by later runs. A finding, once mended, goes to
# tests/data/fuzz-findings/ as <target>-<what it shows>.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${KELMORA_FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-10}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(url urlpattern manifest minisign handover assets access shorten href package invoke accelerator
  download_name plist decision redirect)

# clang 16 with libc++ 16: the first Debian 12 pair whose library has
# std::expected (fuzz/Flags.cmake).
# -O1 with line tables only, as fuzzing builds usually are: quick to build,
# fast enough to run, and findings still name their source lines; no NDEBUG,
# so the code's own assertions count as well.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$dir" -G Ninja -DKELMORA_FUZZ=ON -DKELMORA_BUILD_TESTS=OFF \
  -DKELMORA_BUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers
python3 "$root/fuzz/seeds.py" "$root" "$dir/seeds"

export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}"
mkdir -p "$dir/findings" "$dir/logs"
for target in "${targets[@]}"; do
  fuzzer="$dir/fuzz/${target}_fuzz"
  regressions="$dir/regressions/$target"
  corpus="$dir/corpus/$target"
  rm -rf "$regressions"
  mkdir -p "$regressions" "$corpus"
  find "$root/tests/data/fuzz-findings" -maxdepth 1 -type f -name "$target-*" -exec cp {} "$regressions/" \;
  # A generous time-out: CI machines are loaded, and a hang shows all the same.
  options=(-timeout=30 -rss_limit_mb=2048 -artifact_prefix="$dir/findings/$target-")
  log="$dir/logs/$target.log"

  # A plain pass first, so a regression shows as itself and not as a finding.
  if ! "$fuzzer" "${options[@]}" -runs=0 "$regressions" "$dir/seeds/$target" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz: $target fails on a seed or regression input (log: $log)"
    exit 1
  fi
  if ! "$fuzzer" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      "$corpus" "$dir/seeds/$target" "$regressions" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a fault (log: $log, input: $dir/findings/$target-*)"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: $runs runs in ${seconds} s, no finding, $(find "$corpus" -type f | wc -l) inputs in its corpus"
done
