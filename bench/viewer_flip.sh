#!/usr/bin/env bash
# The viewer's flip time between 24-megapixel BMP pictures (release build, headless): from the
# key to the first frame in the window, with look-ahead and without, against the plain decode of
# the same file in the same run (interleaved rounds, median and spread).
# Targets: with look-ahead <= 50 ms; without <= 1.2 x the decode time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_viewer_flip >/dev/null
work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT
rounds=${REPEATS:-15}
./build/release/bench/bench_viewer_flip "$work" "$rounds" | tee "$work/out.txt"
val() { awk -v n="$1" '$1 == n { print $2 }' "$work/out.txt"; }
printf '%-14s %10s %10s\n' step median_ms target
awk -v d="$(val decode)" 'BEGIN { printf "%-14s %10.1f %10s\n", "decode", d*1e3, "-" }'
awk -v o="$(val flip_without)" -v d="$(val decode)" 'BEGIN { printf "%-14s %10.1f %10s  (%.2f x decode, target <= 1.2)\n", "without", o*1e3, "-", o/d }'
awk -v o="$(val flip_with)" 'BEGIN { printf "%-14s %10.1f %10s\n", "with", o*1e3, "50 ms" }'
