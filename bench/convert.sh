#!/usr/bin/env bash
# Pixel-format conversion of a 6000 x 4000 zv24RGB photo-like image against Pillow, same input,
# same run: to grey (convert('L')), to 1 bit with Floyd-Steinberg (convert('1')) and to 256
# colours (quantize(256, method=FASTOCTREE)). Prints both times and the ratio ours / Pillow.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_convert >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/in.ppm" > "$work/pillow.txt" <<'PY'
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
im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB')
im.save(sys.argv[1])
def best(f, n=3):
    t = 1e30
    for _ in range(n):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
print('grey', best(lambda: im.convert('L')))
print('dither', best(lambda: im.convert('1')))
print('quantize', best(lambda: im.quantize(256, method=Image.Quantize.FASTOCTREE)))
PY
./build/release/bench/bench_convert "$work/in.ppm" 3 > "$work/ours.txt"
printf '%-10s %10s %10s %8s %8s\n' conversion ours_s pillow_s ratio target
while read -r name ours; do
  pil=$(awk -v n="$name" '$1 == n { print $2 }' "$work/pillow.txt")
  case $name in grey) target=0.5 ;; *) target=1.0 ;; esac
  awk -v n="$name" -v o="$ours" -v p="$pil" -v t="$target" \
    'BEGIN { printf "%-10s %10.4f %10.4f %8.2f %8.1f\n", n, o, p, o / p, t }'
done < "$work/ours.txt"
