#!/usr/bin/env bash
# PCX reading against Pillow in one run, both sides in turn for REPEATS rounds (default 15):
# 4096 x 4096 24-bit RLE and 8-bit palette RLE files (written by Pillow). Target: ours at most
# 0.5 x Pillow's median time. Prints medians, spreads (min-max), the ratio and whether both sides
# decoded the same pixels.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/small_codec_bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bench_pcx >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys, numpy as np
from PIL import Image
w = sys.argv[1]
rng = np.random.default_rng(1)
n = 4096
y, x = np.mgrid[0:n, 0:n]
a = np.stack([128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0), 128 + 100 * np.sin((x + y) / 400.0), x * 255.0 / n], -1)
im = Image.fromarray(np.clip(a + rng.normal(0, 6, (n, n, 3)), 0, 255).astype(np.uint8), 'RGB')
im.save(w + '/rgb.pcx')
im.quantize(256).save(w + '/pal.pcx')
PY
peer="/usr/bin/python3 bench/small_codec_peer.py"
ours=./build/release/bench/bench_pcx
run_cases "$work" \
  "PCX_24_RLE|$ours $work/rgb.pcx|$peer $work/rgb.pcx|0.5" \
  "PCX_8_RLE|$ours $work/pal.pcx|$peer $work/pal.pcx|0.5"
