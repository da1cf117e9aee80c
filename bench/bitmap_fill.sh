#!/usr/bin/env bash
# Fill and raw save/load of a 6000 x 4000 zv24RGB image against numpy on the same sizes in the
# same run: np.full (a new filled array), a[...] = colour (fill in place), tofile and fromfile.
# Prints both times and the ratio ours / numpy (target: at most 1.2). The file steps depend on
# the machine's page cache and disk, which other work on a shared machine disturbs for seconds
# at a time: both sides run ROUNDS times in turn (default 3) and each keeps its best time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target bench_bitmap_fill >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repeats=${REPEATS:-5}
rounds=${ROUNDS:-3}
cat > "$work/peer.py" <<'PY'
import sys, time
import numpy as np
path, n = sys.argv[1], int(sys.argv[2])
h, w = 4000, 6000
colour = np.array([0x99, 0x66, 0x33], dtype=np.uint8)  # b, g, r
def best(f):
    t = 1e30
    for _ in range(n):
        t0 = time.perf_counter(); f(); t = min(t, time.perf_counter() - t0)
    return t
print('allocfill', best(lambda: np.full((h, w, 3), colour, dtype=np.uint8)))
a = np.zeros((h, w, 3), dtype=np.uint8)
def fill(): a[...] = colour
print('fill', best(fill))
print('save', best(lambda: a.tofile(path)))
print('load', best(lambda: np.fromfile(path, dtype=np.uint8).reshape(h, w, 3)))
PY
for ((i = 0; i < rounds; ++i)); do
  /usr/bin/python3 "$work/peer.py" "$work/np.bin" "$repeats" >> "$work/numpy_all.txt"
  ./build/release/bench/bench_bitmap_fill "$work" "$repeats" >> "$work/ours_all.txt"
done
best() { awk '{ if (!($1 in m) || $2 < m[$1]) m[$1] = $2; if (!($1 in o)) o[$1] = n++ } END { for (k in m) print o[k], k, m[k] }' "$1" | sort -n | cut -d' ' -f2-; }
best "$work/numpy_all.txt" > "$work/numpy.txt"
best "$work/ours_all.txt" > "$work/ours.txt"
printf '%-10s %10s %10s %8s %8s\n' step ours_s numpy_s ratio target
while read -r name ours; do
  np=$(awk -v n="$name" '$1 == n { print $2 }' "$work/numpy.txt")
  awk -v n="$name" -v o="$ours" -v p="$np" \
    'BEGIN { printf "%-10s %10.4f %10.4f %8.2f %8.1f\n", n, o, p, o / p, 1.2 }'
done < "$work/ours.txt"
