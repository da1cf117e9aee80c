#!/usr/bin/env bash
# The BMP codec on a 6000 x 4000 24-bit photo-like file against Pillow, same file, same run:
# read (open + decode into a new image) and write (encode a new file). Prints both times (best
# of 9) and the ratio ours / Pillow; the target is 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_bmp >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/in.bmp" "$work/pillow_out.bmp" > "$work/pillow.txt" <<'PY'
import sys, time
import numpy as np
from PIL import Image
rng = np.random.default_rng(1)
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
g = 128 + 100 * np.sin((x + y) / 400.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1).astype(np.float32) + rng.normal(0, 6, (h, w, 3)).astype(np.float32)
Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB').save(sys.argv[1])
def best(f, n=9):
    t = 1e30
    for _ in range(n):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
def read():
    global im
    im = Image.open(sys.argv[1]); im.load()
read()
print('read', best(read))
print('write', best(lambda: im.save(sys.argv[2], 'BMP')))
PY
./build/release/bench/bench_bmp "$work/in.bmp" "$work/ours_out.bmp" 9 > "$work/ours.txt"
cmp -s <(tail -c +55 "$work/ours_out.bmp") <(tail -c +55 "$work/pillow_out.bmp") && same=yes || same=no
printf '%-6s %10s %10s %8s %8s\n' step ours_s pillow_s ratio target
while read -r name ours; do
  pil=$(awk -v n="$name" '$1 == n { print $2 }' "$work/pillow.txt")
  awk -v n="$name" -v o="$ours" -v p="$pil" 'BEGIN { printf "%-6s %10.4f %10.4f %8.2f %8.1f\n", n, o, p, o / p, 0.5 }'
done < "$work/ours.txt"
echo "pixel data identical to Pillow's file: $same"
