#!/usr/bin/python3
# Pillow as the JPEG tests' oracle (Debian's python3 with python3-pil).
#   decode IN OUT [DEN]   decoded pixels as "W H MODE\n" + raw bytes (DEN 2, 4, 8: draft scale)
#   icc IN OUT            the ICC profile Pillow reads from IN ("none" when there is none)
#   info IN               "W H MODE progressive subsampling" on one line
import sys
from PIL import Image, ImageFile, JpegImagePlugin

ImageFile.LOAD_TRUNCATED_IMAGES = True


def main():
    cmd = sys.argv[1]
    im = Image.open(sys.argv[2])
    if cmd == 'decode':
        den = int(sys.argv[4]) if len(sys.argv) > 4 else 1
        if den > 1:
            w, h = im.size
            im.draft(im.mode, (max(1, w // den), max(1, h // den)))
        im.load()
        with open(sys.argv[3], 'wb') as f:
            f.write(('%d %d %s\n' % (im.size[0], im.size[1], im.mode)).encode())
            f.write(im.tobytes())
    elif cmd == 'icc':
        p = im.info.get('icc_profile')
        with open(sys.argv[3], 'wb') as f:
            f.write(p if p else b'none')
    elif cmd == 'info':
        im.load()
        prog = 1 if im.info.get('progressive') or im.info.get('progression') else 0
        print(im.size[0], im.size[1], im.mode, prog, JpegImagePlugin.get_sampling(im))


if __name__ == '__main__':
    main()
