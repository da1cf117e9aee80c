#!/bin/sh
# Resamplers and the nearest-neighbour renderer against Pillow on the same pixels, interleaved in
# one run, each side allocating its output per call. One thread against Pillow's one thread;
# Lanczos3 at 1, 2 and 4 threads as a separate thread-scaling table.
# Usage: bench/render.sh [repeats]
set -e
cd "$(dirname "$0")/.."
REPEATS=${1:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_render >/dev/null
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
/usr/bin/python3 - "$TMP" "$REPEATS" <<'PY'
import sys
sys.path.insert(0, "bench")
import zvbench
from PIL import Image
d, repeats = sys.argv[1], int(sys.argv[2])
ours = zvbench.Ours("build/release/bench/bench_render", [d])
assert ours.p.stdout.readline().strip() == "ready"
big = Image.frombytes("RGB", (6000, 4000), open(d + "/big.rgb", "rb").read())
small = Image.frombytes("RGB", (1000, 750), open(d + "/small.rgb", "rb").read())
cases = [
    ("fastlinear", "rfFastLinear 6000x4000->1500x1000", "BOX", lambda: big.resize((1500, 1000), Image.BOX), 0.8),
    ("bilinear", "rfBilinear 6000x4000->1500x1000", "BILINEAR", lambda: big.resize((1500, 1000), Image.BILINEAR), 1.0),
    ("lanczos1", "rfLanczos3 6000x4000->1500x1000", "LANCZOS", lambda: big.resize((1500, 1000), Image.LANCZOS), 0.8),
    ("bicubic", "rfBicubic 1000x750->4000x3000", "BICUBIC", lambda: small.resize((4000, 3000), Image.BICUBIC), 0.8),
    ("nearest", "rfNone render ->1920x1080", "NEAREST", lambda: big.resize((1920, 1080), Image.NEAREST), 0.7),
]
rows = []
for key, oname, pname, peer, target in cases:
    ours.run(key)
    ours.dump(key, d + "/out.rgb")
    same = zvbench.compare_bytes(open(d + "/out.rgb", "rb").read(), peer().tobytes(), key)
    rows.append(zvbench.Row(key, oname, (lambda k: lambda: ours.run(k))(key), "Pillow " + pname, peer, target, same))
zvbench.measure(rows, repeats)
zvbench.report(rows, "Zelvaro against Pillow %s, one thread each" % Image.__version__)
zvbench.thread_scaling("rfLanczos3 6000x4000->1500x1000",
                       {n: (lambda k: lambda: ours.run(k))("lanczos%d" % n) for n in (1, 2, 4)}, repeats, target=3.2)
ours.close()
PY
