#!/usr/bin/python3
"""Checks the screenshots of open_dialog_xvfb.sh against Pillow renderings of the image.

1. dialog.png shows the preview: the image at 100 % (the preview's Fit only shrinks) somewhere
   on the screen, PSNR >= 40 dB against the file's own pixels.
2. after.png shows the image fitted in the main window: its bounding box in the client area
   keeps the image's aspect, fills the area along one side (less at most a bar and the edges),
   and matches a Pillow resize of the file to that size with PSNR >= 25 dB.
Prints the figures; exit status 0 when both hold.
Usage: open_dialog_check.py OUT IMAGE CLIENT_WIDTH CLIENT_HEIGHT
"""
import math
import sys

import numpy as np
from PIL import Image


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def find_preview(screen, img):
    h, w = img.shape[:2]
    first = img[0, 0]
    ys, xs = np.nonzero(np.all(screen == first, axis=2))
    best = -1.0
    for y, x in zip(ys, xs):
        if y + h > screen.shape[0] or x + w > screen.shape[1]:
            continue
        p = psnr(screen[y:y + h, x:x + w], img)
        if p > best:
            best = p
            if p == float("inf"):
                break
    return best


def main():
    out, image_path, cw, ch = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    src = Image.open(image_path).convert("RGB")
    img = np.asarray(src)
    ok = True

    dialog = np.asarray(Image.open(out + "/dialog.png").convert("RGB"))
    p = find_preview(dialog, img)
    print("preview_psnr=%s" % ("inf" if p == float("inf") else "%.2f" % p))
    ok &= p >= 40

    geo = dict(line.strip().split("=", 1) for line in open(out + "/geometry.txt") if "=" in line)
    wx, wy, ww, wh = int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])
    after = np.asarray(Image.open(out + "/after.png").convert("RGB")).astype(np.int32)
    top = wy + wh - ch  # the client area sits below the menu bar
    client = after[top:top + ch, wx:wx + cw]
    edges = np.concatenate([client[0], client[-1], client[:, 0], client[:, -1]])
    colours, counts = np.unique(edges, axis=0, return_counts=True)
    bg = colours[np.argmax(counts)]
    diff = np.any(np.abs(client - bg) > 24, axis=2)
    ys, xs = np.nonzero(diff)
    if len(xs) == 0:
        print("no image in the window")
        return 1
    x0, x1, y0, y1 = xs.min(), xs.max() + 1, ys.min(), ys.max() + 1
    bw, bh = x1 - x0, y1 - y0
    print("client=%dx%d image_box=%d,%d %dx%d" % (cw, ch, x0, y0, bw, bh))
    iw, ih = src.size
    fit = min(cw / iw, ch / ih)
    ok &= abs(bw / bh - iw / ih) < 0.05 * (iw / ih)
    ok &= (bw >= round(iw * fit) - 25) and (bh >= round(ih * fit) - 25) and bw <= cw and bh <= ch
    shot = client[y0:y1, x0:x1].astype(np.uint8)
    # Pillow renderings at the fitted size: its nearest and bilinear resizes, and nearest
    # neighbour with the screen-to-image mapping trunc(x * iw / bw) that a view's coordinate
    # tables use (Pillow samples at pixel centres; the affine transform below does not).
    sx, sy = iw / bw, ih / bh
    floor_nearest = src.transform((bw, bh), Image.AFFINE, (sx, 0, -0.5 * sx + 1e-6, 0, sy, -0.5 * sy + 1e-6),
                                  resample=Image.NEAREST)
    renderings = [src.resize((bw, bh), Image.NEAREST), src.resize((bw, bh), Image.BILINEAR), floor_nearest]
    scores = [psnr(shot, np.asarray(r)) for r in renderings]
    print("psnr nearest=%.2f bilinear=%.2f trunc-nearest=%.2f" % tuple(scores))
    best = max(scores)
    print("fitted_psnr=%.2f" % best)
    ok &= best >= 25
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
