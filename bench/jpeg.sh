#!/usr/bin/env bash
# The JPEG codec on a 6000 x 4000 photo-like image, q90 4:2:0, baseline and progressive, and a
# 1/8 scaled decode of the baseline file: our read against the floor (a plain loop over the JPEG
# library, bench_jpeg) and against Pillow, in turn in one run (REPEATS rounds, one timed run of
# each side per round); our q90 write against Pillow's; the peak memory of a 24 MP decode.
# Prints medians, spreads (min..max) and ratios. Targets: read <= 1.05 x the floor and
# <= 1.0 x Pillow; write <= 1.05 x Pillow; peak <= pixel bytes + 30 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${REPEATS:-15}
cmake --preset release >/dev/null
cmake --build --preset release --target bench_jpeg >/dev/null
bench=./build/release/bench/bench_jpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

$py - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
w = sys.argv[1]
rng = np.random.default_rng(1)
h, wd = 4000, 6000
y, x = np.mgrid[0:h, 0:wd].astype(np.float32)
r = 128 + 100 * np.sin(x / 300.0) * np.cos(y / 200.0)
g = 128 + 100 * np.sin((x + y) / 400.0)
b = x * 255.0 / wd
a = np.stack([r, g, b], -1) + rng.normal(0, 6, (h, wd, 3)).astype(np.float32)
im = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), 'RGB')
im.save(w + '/base.jpg', quality=90)
im.save(w + '/prog.jpg', quality=90, progressive=True)
PY

cat > "$work/pillow.py" <<'PY'
import sys, time
from PIL import Image
mode, f = sys.argv[1], sys.argv[2]
def read(den):
    im = Image.open(f)
    if den > 1:
        im.draft('RGB', (im.size[0] // den, im.size[1] // den))
    im.load()
    return im
if mode == 'read':
    den = int(sys.argv[3])
    read(den)
    t0 = time.perf_counter(); read(den); print('pillow %.6f' % (time.perf_counter() - t0))
elif mode == 'write':
    im = read(1)
    im.save(sys.argv[3], quality=90)
    t0 = time.perf_counter(); im.save(sys.argv[3], quality=90); print('write %.6f' % (time.perf_counter() - t0))
elif mode == 'checksum':
    im = read(int(sys.argv[3]))
    s = 1469598103934665603
    data = im.tobytes()
    import numpy as np
    # FNV-1a over the bytes, as bench_jpeg computes it
    for v in data:
        s = ((s ^ v) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    print(im.size[0], im.size[1], s)
PY

# Same pixels: our decode against Pillow's (1/8 scale: the full images take long in Python).
same=yes
for f in base prog; do
  a=$($bench checksum "$work/$f.jpg" 8)
  b=$($py "$work/pillow.py" checksum "$work/$f.jpg" 8)
  [ "$a" = "$b" ] || same=no
done

cases=("baseline:base.jpg:1" "progressive:prog.jpg:1" "scaled-1/8:base.jpg:8")
: > "$work/times.txt"
for ((i = 0; i < repeats; i++)); do
  for c in "${cases[@]}"; do
    IFS=: read -r name file den <<< "$c"
    $bench read "$work/$file" "$den" | sed "s|^|$name |" >> "$work/times.txt"
    $py "$work/pillow.py" read "$work/$file" "$den" | sed "s|^|$name |" >> "$work/times.txt"
  done
  $bench write "$work/base.jpg" "$work/ours_out.jpg" | sed "s/^/write ours /" >> "$work/times.txt"
  $py "$work/pillow.py" write "$work/base.jpg" "$work/pil_out.jpg" | sed "s/^/write pillow /" >> "$work/times.txt"
done

$py - "$work/times.txt" <<'PY'
import sys, statistics as st
t = {}
for line in open(sys.argv[1]):
    p = line.split()
    if p[0] == 'write':
        key = ('write', p[1])
    else:
        key = (p[0], p[1])
    t.setdefault(key, []).append(float(p[-1]))
def m(k): return st.median(t[k])
def spread(k): return '%.4f..%.4f' % (min(t[k]), max(t[k]))
print('%-12s %-8s %9s %17s' % ('case', 'side', 'median_s', 'spread'))
for name in ('baseline', 'progressive', 'scaled-1/8'):
    for side in ('ours', 'floor', 'pillow'):
        print('%-12s %-8s %9.4f %17s' % (name, side, m((name, side)), spread((name, side))))
    print('%-12s ours/floor %.3f (target 1.05)   ours/pillow %.3f (target 1.00)' %
          (name, m((name, 'ours')) / m((name, 'floor')), m((name, 'ours')) / m((name, 'pillow'))))
for side in ('ours', 'pillow'):
    print('%-12s %-8s %9.4f %17s' % ('write q90', side, m(('write', side)), spread(('write', side))))
print('write q90    ours/pillow %.3f (target 1.05)' % (m(('write', 'ours')) / m(('write', 'pillow'))))
PY
echo "decoded pixels identical to Pillow's (1/8 scale, both files): $same"
echo "written sizes: ours $(stat -c %s "$work/ours_out.jpg") bytes, Pillow $(stat -c %s "$work/pil_out.jpg") bytes"
peak=$( { /usr/bin/time -f '%M' $bench peak "$work/base.jpg" >/dev/null; } 2>&1 | tail -1)
awk -v k="$peak" 'BEGIN { px = 6000 * 4000 * 3 / 1048576; printf "peak RSS of a 24 MP decode: %.1f MB (pixels %.1f MB + %.1f MB; target + 30 MB)\n", k / 1024, px, k / 1024 - px }'
