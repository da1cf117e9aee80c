#!/bin/sh
# Resamplers and the nearest-neighbour renderer against Pillow on the same pixels, same run.
# Usage: bench/render.sh [runs]
set -e
cd "$(dirname "$0")/.."
RUNS=${1:-5}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_render >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
./build/release/bench/bench_render "$TMP" "$RUNS" >"$TMP/ours.txt"
/usr/bin/python3 - "$TMP" "$RUNS" <<'EOF'
import sys, time
from PIL import Image
d, runs = sys.argv[1], int(sys.argv[2])
big = Image.frombytes("RGB", (6000, 4000), open(d + "/big.rgb", "rb").read())
small = Image.frombytes("RGB", (1000, 750), open(d + "/small.rgb", "rb").read())
def best(f):
    b = 1e30
    for _ in range(runs):
        t = time.perf_counter(); f(); b = min(b, time.perf_counter() - t)
    return b * 1000
peer = {
    "fastlinear": ("BOX 6000x4000 -> 1500x1000", best(lambda: big.resize((1500, 1000), Image.BOX))),
    "lanczos": ("LANCZOS 6000x4000 -> 1500x1000", best(lambda: big.resize((1500, 1000), Image.LANCZOS))),
    "bicubic": ("BICUBIC 1000x750 -> 4000x3000", best(lambda: small.resize((4000, 3000), Image.BICUBIC))),
    "nearest": ("NEAREST 6000x4000 -> 1920x1080", best(lambda: big.resize((1920, 1080), Image.NEAREST))),
}
ours = dict(l.split() for l in open(d + "/ours.txt"))
rows = [("fastlinear", "fastlinear", "rfFastLinear", 0.8), ("lanczos1", "lanczos", "rfLanczos3, 1 thread", 0.8),
        ("lanczos4", "lanczos", "rfLanczos3, 4 threads", 0.35), ("bicubic", "bicubic", "rfBicubic", 0.8),
        ("nearest", "nearest", "rfNone into 1920x1080", 1.0)]
print("%-24s %10s   %-32s %10s %7s %7s" % ("Zelvaro", "ms", "Pillow 9.4", "ms", "ratio", "target"))
for key, pk, name, target in rows:
    o = float(ours[key]); pname, p = peer[pk]
    print("%-24s %10.1f   %-32s %10.1f %7.2f %7.2f %s" % (name, o, pname, p, o / p, target, "ok" if o / p <= target else "MISSED"))
EOF
