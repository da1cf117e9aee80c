#!/usr/bin/python3
# Pillow as the JPEG tests' oracle (Debian's python3 with python3-pil).
#   decode IN OUT [DEN]   decoded pixels as "W H MODE\n" + raw bytes (DEN 2, 4, 8: draft scale)
#   icc IN OUT            the ICC profile Pillow reads from IN ("none" when there is none)
#   info IN               "W H MODE progressive subsampling dpiX dpiY" on one line
#   batch LIST            runs the lines of LIST ("decode IN OUT [DEN]", "transpose IN OUT") in
#                         one process; a line that fails writes nothing
import sys
from PIL import Image, ImageFile, ImageOps, JpegImagePlugin

ImageFile.LOAD_TRUNCATED_IMAGES = True


def dump(im, out):
    with open(out, 'wb') as f:
        f.write(('%d %d %s\n' % (im.size[0], im.size[1], im.mode)).encode())
        f.write(im.tobytes())


def run(argv):
    cmd = argv[0]
    if cmd == 'batch':
        for line in open(argv[1]):
            try:
                run(line.split())
            except Exception:
                pass
        return
    im = Image.open(argv[1])
    if cmd == 'transpose':
        dump(ImageOps.exif_transpose(im), argv[2])
        return
    sys.argv = [sys.argv[0]] + argv
    if cmd == 'decode':
        den = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        if den > 1:
            w, h = im.size
            im.draft(im.mode, (max(1, w // den), max(1, h // den)))
        im.load()
        dump(im, sys.argv[3])
    elif cmd == 'icc':
        p = im.info.get('icc_profile')
        with open(sys.argv[3], 'wb') as f:
            f.write(p if p else b'none')
    elif cmd == 'info':
        im.load()
        prog = 1 if im.info.get('progressive') or im.info.get('progression') else 0
        dpi = im.info.get('dpi', (0, 0))
        print(im.size[0], im.size[1], im.mode, prog, JpegImagePlugin.get_sampling(im), int(dpi[0]), int(dpi[1]))


if __name__ == '__main__':
    run(sys.argv[1:])
