#!/usr/bin/env bash
# Fill and raw save/load of a 6000 x 4000 zv24RGB image against numpy and Pillow on the same sizes,
# interleaved in one run. A new filled image is compared with numpy's fast form (one row filled,
# then broadcast over the rows; np.full with a 3-element colour is numpy's slow path and would
# flatter us) and with Pillow's Image.new; the in-place fill with a[...] = row; save and load with
# tofile/fromfile (ours writes a small header before the same pixel bytes). The file steps depend
# on the page cache and the disk, which other work on a shared machine disturbs.
# Usage: bench/bitmap_fill.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
REPEATS=${1:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_bitmap_fill >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$REPEATS" <<'PY'
import sys
sys.path.insert(0, "bench")
import numpy as np
import zvbench
from PIL import Image
d, repeats = sys.argv[1], int(sys.argv[2])
ours = zvbench.Ours("build/release/bench/bench_bitmap_fill", [d])
assert ours.p.stdout.readline().strip() == "ready"
h, w = 4000, 6000
colour = np.array([0x33, 0x66, 0x99], dtype=np.uint8)  # r, g, b
def broadcast_new():
    row = np.empty((w, 3), dtype=np.uint8)
    row[:] = colour
    a = np.empty((h, w, 3), dtype=np.uint8)
    a[:] = row
    return a
a = broadcast_new()
row = a[0].copy()
def fill():
    a[...] = row
path = d + "/np.bin"
def check(key):
    ours.run(key)
    ours.dump(key, d + "/row.rgb")
    return zvbench.compare_bytes(open(d + "/row.rgb", "rb").read(), row.tobytes())
rows = [
    zvbench.Row("allocfill", "new filled image", lambda: ours.run("allocfill"), "numpy row broadcast", broadcast_new, 1.2, check("allocfill")),
    zvbench.Row("allocfill-pil", "new filled image", lambda: ours.run("allocfill"), "Pillow Image.new",
                lambda: Image.new("RGB", (w, h), (0x33, 0x66, 0x99)), 1.2),
    zvbench.Row("fill", "fill in place", lambda: ours.run("fill"), "numpy a[...] = row", fill, 1.2, check("fill")),
    zvbench.Row("save", "save raw", lambda: ours.run("save"), "numpy tofile", lambda: a.tofile(path), 1.2),
    zvbench.Row("load", "load raw", lambda: ours.run("load"), "numpy fromfile",
                lambda: np.fromfile(path, dtype=np.uint8).reshape(h, w, 3), 1.2),
]
zvbench.measure(rows, repeats)
zvbench.report(rows, "Zelvaro against numpy %s and Pillow %s" % (np.__version__, Image.__version__))
ours.close()
PY
