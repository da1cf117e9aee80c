#!/usr/bin/env bash
# The view's paint pipeline against Pillow on the same 8000 x 6000 photo-like picture in the same
# run: the unfiltered frame (background + image + copy into a 1920 x 1080 window at fit zoom)
# against Image.resize(NEAREST) to the drawn size, the filtered repaint with the default quality
# filter against Image.resize(BILINEAR), and one line of scrolling at 200 % (absolute target).
# Targets: frame <= 1.5 x NEAREST, filtered <= 1.0 x BILINEAR, scroll <= 5 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_paint >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repeats=${REPEATS:-5}
./build/release/bench/bench_paint "$work/photo.rgb" "$repeats" > "$work/ours.txt"
read -r _ _ _ drawn < <(grep '^zoom' "$work/ours.txt")
dw=${drawn%x*}
dh=${drawn#*x}
/usr/bin/python3 - "$work/photo.rgb" "$repeats" "$dw" "$dh" > "$work/pillow.txt" <<'PY'
import sys, time
from PIL import Image
path, n, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
im = Image.frombytes('RGB', (8000, 6000), open(path, 'rb').read())
def best(f):
    t = 1e30
    for _ in range(n):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
print('nearest', best(lambda: im.resize((w, h), Image.NEAREST)))
print('bilinear', best(lambda: im.resize((w, h), Image.BILINEAR)))
PY
val() { awk -v n="$1" '$1 == n { print $2 }' "$2"; }
frame=$(val frame "$work/ours.txt"); filtered=$(val filtered "$work/ours.txt"); scroll=$(val scroll "$work/ours.txt")
nearest=$(val nearest "$work/pillow.txt"); bilinear=$(val bilinear "$work/pillow.txt")
grep '^zoom' "$work/ours.txt"
printf '%-10s %10s %10s %8s %8s\n' step ours_ms peer_ms ratio target
awk -v o="$frame" -v p="$nearest" 'BEGIN { printf "%-10s %10.2f %10.2f %8.2f %8.1f\n", "frame", o*1e3, p*1e3, o/p, 1.5 }'
awk -v o="$filtered" -v p="$bilinear" 'BEGIN { printf "%-10s %10.2f %10.2f %8.2f %8.1f\n", "filtered", o*1e3, p*1e3, o/p, 1.0 }'
awk -v o="$scroll" 'BEGIN { printf "%-10s %10.2f %10s %8s %8s\n", "scroll", o*1e3, "-", "-", "5 ms" }'
