#!/usr/bin/env bash
# PNM reading against its peers in one run, both sides in turn for REPEATS rounds (default 15):
# 4096 x 4096 P6 (8 bits) and 16-bit P6 against Pillow (target: ours at most 0.5 x Pillow's
# median time), and a 2048 x 2048 plain P3 against netpbm's pnmtopnm (target 1.0; netpbm's time is
# the whole process, parsing and writing its raw copy to /dev/null). Prints medians, spreads
# (min-max), the ratio and whether both sides decoded the same pixels (MD5 of the RGB bytes; n/a
# for pnmtopnm). Pillow decodes 16-bit PPM in Python (about a minute a read here), so that case
# runs ROUNDS16 rounds (default 3), in turn with the others.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/small_codec_bench.sh
cmake --preset release >/dev/null
cmake --build --preset release --target bench_pnm >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys, numpy as np
from PIL import Image
w = sys.argv[1]
rng = np.random.default_rng(1)
def photo(n):
    y, x = np.mgrid[0:n, 0:n]
    a = np.stack([128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0), 128 + 100 * np.sin((x + y) / 400.0), x * 255.0 / n], -1)
    return np.clip(a + rng.normal(0, 6, (n, n, 3)), 0, 255)
a = photo(4096)
Image.fromarray(a.astype(np.uint8), 'RGB').save(w + '/p6.ppm')
b = (a * 257).astype('>u2')
with open(w + '/p6_16.ppm', 'wb') as f:
    f.write(b'P6\n4096 4096\n65535\n'); f.write(b.tobytes())
Image.fromarray(photo(2048).astype(np.uint8), 'RGB').save(w + '/p3src.ppm')
PY
pnmtopnm -plain "$work/p3src.ppm" > "$work/p3.ppm"
peer="/usr/bin/python3 bench/small_codec_peer.py"
ours=./build/release/bench/bench_pnm
netpbm() { local t0 t1; t0=$(date +%s%N); pnmtopnm "$1" > /dev/null; t1=$(date +%s%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f -\n", (b - a) / 1e9 }'; }
run_cases "$work" \
  "P6_8bit|$ours $work/p6.ppm|$peer $work/p6.ppm|0.5" \
  "P6_16bit|$ours $work/p6_16.ppm|$peer $work/p6_16.ppm|0.5|${ROUNDS16:-3}" \
  "P3_plain|$ours $work/p3.ppm|netpbm $work/p3.ppm|1.0"
