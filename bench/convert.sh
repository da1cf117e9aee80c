#!/usr/bin/env bash
# Pixel-format conversion of a 6000 x 4000 zv24RGB photo-like image against Pillow, same input,
# interleaved in one run: to grey (convert('L')), to 1 bit with Floyd-Steinberg (convert('1')) and
# to 256 colours (quantize(256, method=FASTOCTREE)). The headline is one thread against Pillow's
# one thread; our threaded runs follow as a thread-scaling table.
# Usage: bench/convert.sh [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
REPEATS=${1:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_convert >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" "$REPEATS" <<'PY'
import sys
sys.path.insert(0, "bench")
import numpy as np
import zvbench
from PIL import Image
d, repeats = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(1)
h, w = 4000, 6000
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
g = 128 + 100 * np.sin((x + y) / 400.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1).astype(np.float32) + rng.normal(0, 6, (h, w, 3)).astype(np.float32)
im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB')
im.save(d + "/in.ppm")
src = np.asarray(im, dtype=np.float64)
ours = zvbench.Ours("build/release/bench/bench_convert", [d + "/in.ppm"])
assert ours.p.stdout.readline().strip() == "ready"

def psnr(rgb):
    mse = ((np.asarray(rgb, dtype=np.float64) - src) ** 2).mean()
    return 10 * np.log10(255.0 ** 2 / mse)

def ours_rgb(key):
    ours.run(key)
    ours.dump(key, d + "/out.rgb")
    return np.frombuffer(open(d + "/out.rgb", "rb").read(), dtype=np.uint8).reshape(h, w, 3)

cases = [
    ("grey1", "to zv8g", "convert('L')", lambda: im.convert('L'), 0.5),
    ("dither1", "to zv1g Floyd-Steinberg", "convert('1')", lambda: im.convert('1'), 1.0),
    ("quantize1", "to zv8p 256 colours", "quantize(256, FASTOCTREE)",
     lambda: im.quantize(256, method=Image.Quantize.FASTOCTREE), 1.0),
]
rows = []
for key, oname, pname, peer, target in cases:
    mine = ours_rgb(key)
    theirs = np.asarray(peer().convert('RGB'))
    if key == "grey1":
        same = zvbench.compare_bytes(mine[:, :, 0].tobytes(), np.asarray(im.convert('L')).tobytes())
    else:
        # Different algorithms: the same task is shown by the same closeness to the source.
        same = "different algorithms; PSNR against the source: ours %.2f dB, Pillow %.2f dB" % (psnr(mine), psnr(theirs))
    rows.append(zvbench.Row(key, oname, (lambda k: lambda: ours.run(k))(key), "Pillow " + pname, peer, target, same))
zvbench.measure(rows, repeats)
zvbench.report(rows, "Zelvaro (one thread) against Pillow %s (one thread)" % Image.__version__)
zvbench.thread_scaling("to zv8g", {n: (lambda k: lambda: ours.run(k))("grey%d" % n) for n in (1, 2, 4)}, repeats)
zvbench.thread_scaling("to zv8p", {n: (lambda k: lambda: ours.run(k))("quantize%d" % n) for n in (1, 4)}, repeats)
ours.close()
PY
