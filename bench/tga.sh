#!/usr/bin/env bash
# TGA reading against Pillow in one run, both sides in turn for REPEATS rounds (default 15):
# 4096 x 4096 24-bit files, uncompressed and run-length coded (written by Pillow, bottom-up as
# Pillow writes them). Target: ours at most 0.5 x Pillow's median time. Prints medians, spreads
# (min-max), the ratio and whether both sides decoded the same pixels.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/small_codec_bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bench_tga >/dev/null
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
# Photo-like noise for the raw file; flat areas with some noise for the run-length one.
im = Image.fromarray(np.clip(a + rng.normal(0, 6, (n, n, 3)), 0, 255).astype(np.uint8), 'RGB')
im.save(w + '/raw.tga', compression=None)
q = (np.clip(a, 0, 255).astype(np.uint8) // 16) * 16
im = Image.fromarray(q, 'RGB')
im.save(w + '/rle.tga', compression='tga_rle')
PY
peer="/usr/bin/python3 bench/small_codec_peer.py"
ours=./build/release/bench/bench_tga
run_cases "$work" \
  "TGA_24_raw|$ours $work/raw.tga|$peer $work/raw.tga|0.5" \
  "TGA_24_RLE|$ours $work/rle.tga|$peer $work/rle.tga|0.5"
