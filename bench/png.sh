#!/usr/bin/env bash
# The PNG codec on 6000 x 4000 (24 MP) photo-like files written at level 6: RGB, RGBA and
# interlaced RGBA. Reading is timed against Pillow and against a plain libpng loop (the floor),
# writing at level 6 against Pillow, all in one run with the sides taking turns (median of 15 and
# the spread, in CPU time of the working thread, with the wall clock beside it); the pixels are
# checked to agree. Then the peak memory of one 24 MP decode of each.
# Targets: read <= 1.0 x Pillow and <= 1.05 x the floor; write <= 1.0 x Pillow; peak <= pixel
# bytes + 30 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_png >/dev/null
bin=./build/release/bench/bench_png
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repeats=${REPEATS:-15}
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(1)
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
g = 128 + 100 * np.sin((x + y) / 400.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1).astype(np.float32) + rng.normal(0, 6, (h, w, 3)).astype(np.float32)
rgb = np.clip(a, 0, 255).astype(np.uint8)
Image.fromarray(rgb, 'RGB').save(sys.argv[1] + '/rgb.png', compress_level=6)
alpha = np.clip(128 + 127 * np.sin(x / 500.0 + y / 700.0), 0, 255).astype(np.uint8)
Image.fromarray(np.dstack([rgb, alpha]), 'RGBA').save(sys.argv[1] + '/rgba.png', compress_level=6)
PY
"$bin" interlace "$work/rgba.png" "$work/rgba_interlaced.png"
cat > "$work/pillow.py" <<'PY'
import hashlib, sys, time
from PIL import Image
im = None
for line in sys.stdin:
    cmd, _, arg = line.strip().partition(' ')
    if cmd == 'read':
        im = None  # new memory each time, as the other readers get
        t0, c0 = time.perf_counter(), time.thread_time()
        im = Image.open(arg)
        im.load()
        print(time.perf_counter() - t0, time.thread_time() - c0, flush=True)
    elif cmd == 'write':
        t0, c0 = time.perf_counter(), time.thread_time()
        im.save(arg, compress_level=6)
        print(time.perf_counter() - t0, time.thread_time() - c0, flush=True)
    elif cmd == 'md5':
        print(hashlib.md5(im.tobytes()).hexdigest(), flush=True)
PY
"$bin" compare "$repeats" "$work/pillow.py" "$work/rgb.png" "$work/rgba.png" "$work/rgba_interlaced.png"
echo
for f in rgb rgba rgba_interlaced; do "$bin" peak "$work/$f.png"; done
