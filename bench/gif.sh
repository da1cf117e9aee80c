#!/usr/bin/env bash
# The GIF codec against Pillow on the same files, in one run, the two sides taking turns:
#  decode1         a 2000 x 2000 single-frame photo-like GIF (256 colours) decoded into a new
#                  image: ours to zv24RGB (decode1_native: to zv8p) against Pillow's open + load
#                  (its palette image, so Pillow does the smaller job)
#  compose_all     a 100-frame 800 x 600 animation (written by Pillow, frames cropped to what
#                  changes) composed frame by frame: ours in one pass against Pillow seeking
#                  through every frame and loading it
# ROUNDS rounds (default 15); each round runs one Pillow process and one of ours, each timing its
# second pass over the steps. Prints the
# median and the spread (min..max) of each side and the ratio ours / Pillow of the medians; the
# target is at most 0.5. The pixels of the single frame and of the last composed frame are
# compared with Pillow's.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_gif >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rounds=${ROUNDS:-15}
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
work = sys.argv[1]
rng = np.random.default_rng(1)
h, w = 2000, 2000
y, x = np.mgrid[0:h, 0:w]
r = 128 + 100 * np.sin(x / 150.0) * np.cos(y / 100.0)
g = 128 + 100 * np.sin((x + y) / 200.0)
b = x * 255.0 / w
a = np.stack([r, g, b], -1) + rng.normal(0, 10, (h, w, 3))
img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB')
img.quantize(256, dither=Image.Dither.NONE).save(f"{work}/single.gif")
# An animation: a still backdrop, a moving disc and a growing bar (Pillow crops each frame to the
# rectangle that changed).
h, w = 600, 800
y, x = np.mgrid[0:h, 0:w]
base = np.stack([x * 255 // w, y * 255 // h, (x + y) * 255 // (w + h)], -1).astype(np.uint8)
frames = []
for i in range(100):
    f = base.copy()
    cx, cy = 100 + 6 * i, 300 + int(150 * np.sin(i / 8.0))
    f[(x - cx) ** 2 + (y - cy) ** 2 < 60 ** 2] = (250, 40, 40)
    f[560:590, 20:20 + 7 * i] = (20, 20, 230)
    frames.append(Image.fromarray(f, 'RGB').quantize(64, dither=Image.Dither.NONE))
frames[0].save(f"{work}/anim.gif", save_all=True, append_images=frames[1:], duration=40, loop=0)
PY
# Each process runs every step twice and reports the second pass (the first one warms the
# process up: imports, first allocations), on both sides alike.
cat > "$work/peer.py" <<'PY'
import sys, time
from PIL import Image
single, anim = sys.argv[1], sys.argv[2]
for run in range(2):
    t0 = time.perf_counter()
    im = Image.open(single); im.load()
    t1 = time.perf_counter()
    im = Image.open(anim)
    for i in range(im.n_frames):
        im.seek(i); im.load()
    t2 = time.perf_counter()
print('decode1', t1 - t0)
print('compose_all', t2 - t1)
PY
for ((i = 0; i < rounds; ++i)); do
  /usr/bin/python3 "$work/peer.py" "$work/single.gif" "$work/anim.gif" >> "$work/pillow.txt"
  ./build/release/bench/bench_gif "$work/single.gif" "$work/anim.gif" 2 | tail -n 3 >> "$work/ours.txt"
done
./build/release/bench/bench_gif "$work/single.gif" "$work/anim.gif" 1 "$work" > /dev/null
same=$(/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
work = sys.argv[1]
im = Image.open(f"{work}/single.gif").convert('RGB')
ok1 = np.array_equal(np.frombuffer(open(f"{work}/single.rgb", 'rb').read(), np.uint8).reshape(2000, 2000, 3), np.asarray(im))
im = Image.open(f"{work}/anim.gif")
im.seek(im.n_frames - 1)
ours = np.frombuffer(open(f"{work}/last.rgba", 'rb').read(), np.uint8).reshape(600, 800, 4)
ok2 = np.array_equal(ours[..., :3], np.asarray(im.convert('RGB'))) and (ours[..., 3] == 255).all()
print('yes' if ok1 and ok2 else f'no (single {ok1}, last frame {ok2})')
PY
)
stats() { awk -v n="$2" '$1 == n { print $2 }' "$1" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f %.4f %.4f\n", m, v[1], v[NR] }'; }
printf '%-15s %24s %24s %7s %7s\n' step 'ours median (min..max)' 'pillow median (min..max)' ratio target
for step in decode1 decode1_native compose_all; do
  peer=$step
  [ "$step" = decode1_native ] && peer=decode1
  read -r om omin omax < <(stats "$work/ours.txt" "$step")
  read -r pm pmin pmax < <(stats "$work/pillow.txt" "$peer")
  awk -v s="$step" -v om="$om" -v omin="$omin" -v omax="$omax" -v pm="$pm" -v pmin="$pmin" -v pmax="$pmax" \
    'BEGIN { printf "%-15s %8.4f (%.4f..%.4f) %8.4f (%.4f..%.4f) %7.2f %7.1f\n", s, om, omin, omax, pm, pmin, pmax, om / pm, 0.5 }'
done
echo "rounds: $rounds; pixels identical to Pillow's (single frame, last composed frame): $same"
