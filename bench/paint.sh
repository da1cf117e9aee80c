#!/usr/bin/env bash
# The view's paint pipeline against Pillow on the same 8000 x 6000 photo-like picture, interleaved
# in one run: the unfiltered frame (background + image + copy into a 1920 x 1080 window at fit
# zoom) against Image.resize(NEAREST) to the drawn size, the box-filtered repaint (rfFastLinear)
# against resize(BOX), the bilinear repaint against resize(BILINEAR), the default quality filter
# against resize(LANCZOS), and one line of scrolling at 200 % (absolute target 5 ms). Pillow makes
# only the resized image; our side also composes the window around it.
# Usage: bench/paint.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
REPEATS=${1:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_paint >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$REPEATS" <<'PY'
import re, statistics, sys
sys.path.insert(0, "bench")
import numpy as np
import zvbench
from PIL import Image
d, repeats = sys.argv[1], int(sys.argv[2])
ours = zvbench.Ours("build/release/bench/bench_paint", [d + "/photo.rgb"])
m = re.match(r"ready zoom (\S+) drawn (\d+)x(\d+) at (-?\d+),(-?\d+)", ours.p.stdout.readline())
zoom, w, h, ox, oy = float(m[1]), int(m[2]), int(m[3]), int(m[4]), int(m[5])
print("fit zoom %.2f %%, drawn %dx%d at %d,%d in 1920x1080" % (zoom, w, h, ox, oy))
im = Image.frombytes('RGB', (8000, 6000), open(d + "/photo.rgb", "rb").read())
def drawn(key):
    ours.run(key)
    ours.dump(key, d + "/win.rgb")
    win = np.frombuffer(open(d + "/win.rgb", "rb").read(), dtype=np.uint8).reshape(1080, 1920, 3)
    return win[oy:oy + h, ox:ox + w].tobytes()
cases = [
    ("frame", "frame, no filter", "NEAREST", Image.NEAREST, 1.5),
    ("box", "repaint rfFastLinear", "BOX", Image.BOX, 1.0),
    ("bilinear", "repaint rfBilinear", "BILINEAR", Image.BILINEAR, 1.0),
    ("quality", "repaint default filter", "LANCZOS", Image.LANCZOS, 1.0),
]
rows = []
for key, oname, pname, flt, target in cases:
    peer = (lambda f: lambda: im.resize((w, h), f))(flt)
    same = zvbench.compare_bytes(drawn(key), peer().tobytes())
    rows.append(zvbench.Row(key, oname, (lambda k: lambda: ours.run(k))(key), "Pillow resize " + pname, peer, target, same))
zvbench.measure(rows, repeats)
zvbench.report(rows, "Zelvaro paint against Pillow %s resize, one thread each side where the view allows" % Image.__version__)
scroll = [ours.run("scroll") for _ in range(max(15, repeats) * 4)]
q = statistics.quantiles(scroll, n=10)
med = statistics.median(scroll)
print("scroll one line at 200 %%: median %.2f ms (p10-p90 %.2f-%.2f), target 5 ms %s" % (med, q[0], q[-1], "ok" if med <= 5 else "MISSED"))
ours.close()
PY
