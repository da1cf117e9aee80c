#!/usr/bin/env bash
# The TIFF reader on a 4096 x 4096 RGB8 photo-like page against Pillow (libtiff) in the same run:
# uncompressed, PackBits, LZW + predictor, Deflate + predictor and JPEG, every file made by
# tiffcp from one source with 32 rows per strip. Both sides run in turn, ROUNDS times (default
# 5) with REPEATS reads each (default 3), so each keeps ROUNDS x REPEATS times (>= 15); prints
# the median, the spread (min..max) and the ratio of the medians, ours / Pillow (target 0.8).
# Ours runs with the default thread count and with one thread. Then a 20000 x 20000 BigTIFF
# (Deflate) loads into a file-backed image: peak resident memory must stay below 1 GiB.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_tiff >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rounds=${ROUNDS:-5}
repeats=${REPEATS:-3}
bench=./build/release/bench/bench_tiff
/usr/bin/python3 - "$work/src.tif" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(1)
h = w = 4096
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
g = 128 + 100 * np.sin((x + y) / 400.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1).astype(np.float32) + rng.normal(0, 3, (h, w, 3)).astype(np.float32)
Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB').save(sys.argv[1])
PY
kinds="none packbits lzw:2 zip:2 jpeg:90"
for k in $kinds; do
  name=${k//:/_}
  tiffcp -c "$k" -r 32 "$work/src.tif" "$work/$name.tif"
done
cat > "$work/peer.py" <<'PY'
import sys, time
from PIL import Image
path, n = sys.argv[1], int(sys.argv[2])
for _ in range(n):
    t0 = time.perf_counter()
    im = Image.open(path)
    im.load()
    print('%.6f' % (time.perf_counter() - t0))
PY
for ((i = 0; i < rounds; ++i)); do
  for k in $kinds; do
    name=${k//:/_}
    /usr/bin/python3 "$work/peer.py" "$work/$name.tif" "$repeats" >> "$work/$name.pillow"
    "$bench" decode "$work/$name.tif" "$repeats" >> "$work/$name.ours"
    "$bench" decode "$work/$name.tif" "$repeats" 1 >> "$work/$name.ours1"
  done
done
stats() { sort -n "$1" | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'; }
printf '%-9s %-26s %-26s %-26s %7s %7s %7s %s\n' file "pillow med (min..max)" "ours med (min..max)" "ours 1 thread" ratio ratio1 target pixels
for k in $kinds; do
  name=${k//:/_}
  read -r pm pmin pmax < <(stats "$work/$name.pillow")
  read -r om omin omax < <(stats "$work/$name.ours")
  read -r o1 o1min o1max < <(stats "$work/$name.ours1")
  "$bench" dump "$work/$name.tif" "$work/$name.rgb"
  same=$(/usr/bin/python3 - "$work/$name.tif" "$work/$name.rgb" <<'PY'
import sys
import numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert('RGB')).astype(int)
b = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(a.shape).astype(int)
d = np.abs(a - b).max()
print('identical' if d == 0 else 'max diff %d' % d)
PY
)
  awk -v n="$name" -v pm="$pm" -v pmin="$pmin" -v pmax="$pmax" -v om="$om" -v omin="$omin" -v omax="$omax" \
      -v o1="$o1" -v o1min="$o1min" -v o1max="$o1max" -v s="$same" \
    'BEGIN { printf "%-9s %.4f (%.4f..%.4f)   %.4f (%.4f..%.4f)   %.4f (%.4f..%.4f)   %7.2f %7.2f %7.1f %s\n", n, pm, pmin, pmax, om, omin, omax, o1, o1min, o1max, om / pm, o1 / pm, 0.8, s }'
done
echo "samples per cell: $((rounds * repeats))"
"$bench" make-big "$work/big.tif" 20000 20000
ls -l "$work/big.tif" | awk '{ printf "big BigTIFF file: %.1f MiB\n", $5 / 1048576 }'
"$bench" load-big "$work/big.tif"
