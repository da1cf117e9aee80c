"""Pillow's view of a GIF, for the codec's oracle tests (run with Debian's /usr/bin/python3).

    gif_pillow.py <file.gif> <out>

Writes <out>.txt (lines: size W H, mode M, frames N, loop L, transparency T, comment HEX,
palette HEX), <out>.p (the indices of frame 0 when it is a palette image) and <out>.<i>.rgba for
every frame i (what Pillow shows after seeking to it, as RGBA).
"""
import sys

from PIL import Image

path, out = sys.argv[1], sys.argv[2]
im = Image.open(path)
lines = [f"size {im.size[0]} {im.size[1]}", f"mode {im.mode}", f"frames {getattr(im, 'n_frames', 1)}"]
if "loop" in im.info:
    lines.append(f"loop {im.info['loop']}")
if "transparency" in im.info and isinstance(im.info["transparency"], int):
    lines.append(f"transparency {im.info['transparency']}")
if "comment" in im.info:
    lines.append(f"comment {im.info['comment'].hex()}")
if im.mode == "P":
    lines.append(f"palette {bytes(im.getpalette()).hex()}")
    with open(out + ".p", "wb") as f:
        f.write(im.tobytes())
for i in range(getattr(im, "n_frames", 1)):
    im.seek(i)
    with open(f"{out}.{i}.rgba", "wb") as f:
        f.write(im.convert("RGBA").tobytes())
with open(out + ".txt", "w") as f:
    f.write("\n".join(lines) + "\n")
