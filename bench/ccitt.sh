#!/bin/sh
# The TIFF reader on an A4 300 dpi busy fax page (2480 x 3508) coded as Group 3 (2D) and Group 4
# by tiffcp, against Pillow (libtiff) in the same run, interleaved; our one-thread read against
# Pillow's, plus ours with the default thread count. Same pixels checked. Target 0.8.
# Usage: bench/ccitt.sh [repeats]
set -e
cd "$(dirname "$0")/.."
REPEATS=${1:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_ccitt >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
/usr/bin/python3 - "$TMP" <<'PY'
import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
rng = np.random.default_rng(7)
w, h = 2480, 3508
page = np.ones((h, w), dtype=bool)
# Lines of "text": glyph-sized black boxes and strokes in rows of 40 pixels with 20-pixel gaps.
for top in range(150, h - 150, 60):
    x = 150
    while x < w - 150:
        gw = int(rng.integers(12, 30))
        if rng.random() < 0.15:
            x += gw  # a space
            continue
        glyph = rng.random((40, gw)) < 0.35
        glyph[:, ::3] |= rng.random(gw)[None, ::3] < 0.5
        page[top:top + 40, x:x + gw] &= ~glyph
        x += gw + 4
page[1000:1600, 300:2100] = rng.random((600, 1800)) < 0.5  # a halftone-like block
Image.fromarray(page).convert("1").save(d + "/src.tif")
PY
tiffcp -c g3:2d "$TMP/src.tif" "$TMP/g3.tif"
tiffcp -c g4 "$TMP/src.tif" "$TMP/g4.tif"
/usr/bin/python3 - "$TMP" "$REPEATS" <<'PY'
import sys
sys.path.insert(0, "bench")
import zvbench
from PIL import Image
d, repeats = sys.argv[1], int(sys.argv[2])
ours = zvbench.Ours("build/release/bench/bench_ccitt", [d])
assert ours.p.stdout.readline().strip() == "ready"

def pillow(path):
    def f():
        im = Image.open(path)
        im.load()
        return im
    return f

rows = []
for key in ("g3", "g4"):
    path = d + "/" + key + ".tif"
    ours.run(key)
    ours.dump(key, d + "/out.bin")
    same = zvbench.compare_bytes(open(d + "/out.bin", "rb").read(), pillow(path)().tobytes(), key)
    rows.append(zvbench.Row(key, "ours %s 1 thread" % key, (lambda k: lambda: ours.run(k))(key),
                            "Pillow " + key, pillow(path), 0.8, same))
    rows.append(zvbench.Row(key + "-mt", "ours %s threads" % key, (lambda k: lambda: ours.run(k))(key + "-mt"),
                            "Pillow " + key, pillow(path), 0.8))
zvbench.measure(rows, repeats)
zvbench.report(rows, "Zelvaro against Pillow %s on a 2480 x 3508 fax page" % Image.__version__)
ours.close()
PY
