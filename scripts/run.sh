#!/usr/bin/env bash
# Sets up, builds and starts the program from its assembled bundle; under Xvfb
# when there is no display. Builds the bundle alone: the tests and benchmarks
# come with scripts/test.sh, in the same folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target kelmora_bundle
exe="$root/build/Kelmora Trading.app/Contents/MacOS/kelmora-desktop"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$exe"
fi
exec "$exe"
