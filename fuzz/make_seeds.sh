#!/usr/bin/env bash
# Regenerates the checked-in seeds of the fuzz targets listed below, fuzz/seeds/<target>/, from
# fixtures made here: the library's own writers (tests/fuzz/make_seeds.cpp, built as
# zv_fuzz_seedgen) for its own formats and for BMP files, Pillow (Debian's /usr/bin/python3)
# and ImageMagick for small images of other formats, and bytes laid out by hand. Nothing is
# copied from a corpus.
#
#   fuzz/make_seeds.sh [BUILD_DIR]     (default build/dev; configured, zv_fuzz_seedgen is built)
#
# Only the folders of the targets listed in OWN are replaced; seeds of other targets are left
# alone (a codec's own target may get its seeds from its own script or be added to this one).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
seeds=fuzz/seeds
OWN=(bitmap_raw bmp detect icc_profile iptc params_stream settings_text stream_header stream_reader tiff_structure)
python=/usr/bin/python3
magick=convert-im6.q16

cmake --build "$build" --target zv_fuzz_seedgen >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for t in "${OWN[@]}"; do rm -rf "${seeds:?}/$t"; mkdir -p "$seeds/$t"; done

# 1. The library's own formats and BMP files written by the library.
"$build/tests/fuzz/zv_fuzz_seedgen" "$seeds"

# 2. Small images of many formats (Pillow, ImageMagick) and TIFF structures laid out by hand.
mkdir -p "$work/img"
"$python" - "$work/img" <<'PY'
import struct, sys
from PIL import Image
out = sys.argv[1]
im = Image.new("RGB", (8, 6))
im.putdata([(x * 30, y * 40, (x + y) * 15) for y in range(6) for x in range(8)])
im.save(f"{out}/rgb.png")
im.convert("P").save(f"{out}/pal.gif")
im.save(f"{out}/rgb.jpg", quality=80)
im.save(f"{out}/rgb.tif")
im.save(f"{out}/lzw.tif", compression="tiff_lzw")
im.save(f"{out}/packbits.tif", compression="packbits")
im.convert("L").save(f"{out}/grey.tif", compression="tiff_deflate")
im.convert("1").save(f"{out}/bilevel.tif", compression="group4")
im.save(f"{out}/pages.tif", save_all=True, append_images=[im.convert("L"), im.convert("1")])
im.save(f"{out}/rgb.pcx")
im.save(f"{out}/rgb.tga")
im.save(f"{out}/rgb.ppm")
im.convert("L").save(f"{out}/grey.pgm")
im.convert("1").save(f"{out}/bw.pbm")
im.save(f"{out}/rgb.ico", sizes=[(8, 6)])
im.save(f"{out}/rgb.bmp")
im.convert("P").save(f"{out}/pal.bmp")

def tiff(le, big, entries, extra=b""):
    """A TIFF with one IFD of (tag, type, count, value-field bytes) right after the header."""
    e = "<" if le else ">"
    if big:
        head = (b"II" if le else b"MM") + struct.pack(e + "HHHQ", 43, 8, 0, 16)
        ifd = struct.pack(e + "Q", len(entries))
        for tag, typ, count, field in entries:
            ifd += struct.pack(e + "HHQ", tag, typ, count) + field.ljust(8, b"\0")
        ifd += struct.pack(e + "Q", 0)
    else:
        head = (b"II" if le else b"MM") + struct.pack(e + "HI", 42, 8)
        ifd = struct.pack(e + "H", len(entries))
        for tag, typ, count, field in entries:
            ifd += struct.pack(e + "HHI", tag, typ, count) + field.ljust(4, b"\0")
        ifd += struct.pack(e + "I", 0)
    return head + ifd + extra

for le in (True, False):
    e = "<" if le else ">"
    o = "le" if le else "be"
    short = lambda v: struct.pack(e + "H", v)
    long_ = lambda v: struct.pack(e + "I", v)
    basic = [(256, 3, 1, short(4)), (257, 3, 1, short(2)), (258, 3, 1, short(8)), (259, 3, 1, short(1)),
             (262, 3, 1, short(1)), (273, 4, 1, long_(0)), (277, 3, 1, short(1)), (279, 4, 1, long_(8))]
    open(f"{out}/classic_{o}.tif", "wb").write(tiff(le, False, basic))
    big = [(t, typ, n, f[:4] if typ != 16 else struct.pack(e + "Q", 0)) for t, typ, n, f in basic]
    open(f"{out}/big_{o}.tif", "wb").write(tiff(le, True, big))
    # EXIF and GPS sub-directories at an offset, and values of every type out of line.
    n = 4
    exif_at = 8 + 2 + 12 * n + 4
    exif = struct.pack(e + "H", 2) + struct.pack(e + "HHII", 36867, 2, 20, exif_at + 2 + 24 + 4) + \
        struct.pack(e + "HHII", 33434, 5, 1, exif_at + 2 + 24 + 4 + 20) + struct.pack(e + "I", 0)
    values = b"2024:01:02 03:04:05\0" + struct.pack(e + "II", 1, 250)
    main = [(256, 3, 1, short(2)), (257, 3, 1, short(2)), (34665, 4, 1, long_(exif_at)), (34853, 4, 1, long_(exif_at))]
    open(f"{out}/exif_{o}.tif", "wb").write(tiff(le, False, main, exif + values))
PY
"$magick" "$work/img/rgb.png" -compress RLE "BMP3:$work/img/rle8.bmp"
"$magick" "$work/img/rgb.png" "BMP2:$work/img/os2.bmp"
"$magick" "$work/img/rgb.png" -alpha on "BMP:$work/img/v5_alpha.bmp"
"$magick" "$work/img/rgb.png" "DCX:$work/img/pages.dcx"
"$magick" "$work/img/rgb.png" "WBMP:$work/img/bw.wbmp"
"$magick" "$work/img/rgb.png" "PSD:$work/img/rgb.psd"
"$magick" "$work/img/rgb.png" "DICOM:$work/img/rgb.dcm" 2>/dev/null || true

# detect: the first byte chooses where detection starts (byte % 8): 1 = the file right after it,
# 5 = after four bytes of junk.
for f in "$work"/img/*; do
  b=$(basename "$f")
  { printf '\001'; cat "$f"; } >"$seeds/detect/$b"
  case $b in rgb.png | rgb.tif | rle8.bmp) { printf '\005junk'; cat "$f"; } >"$seeds/detect/junk_$b" ;; esac
done
# tiff_structure: TIFF files as they are.
cp "$work"/img/*.tif "$seeds/tiff_structure/"
# bmp: the option byte in front (native pixel format, ignore alpha, parameters only, file-backed).
opt=0
for f in "$work"/img/*.bmp; do
  for o in $(printf '%02x %02x' $((opt % 256)) $(((opt * 5 + 1) % 256))); do
    { printf "\\x$o"; cat "$f"; } >"$seeds/bmp/tool_$(basename "$f" .bmp)_opt$o.bin"
  done
  opt=$((opt + 3))
done

echo "seeds written:"
for t in "${OWN[@]}"; do printf '  %-16s %3d files, %6d bytes\n' "$t" "$(ls "$seeds/$t" | wc -l)" "$(cat "$seeds/$t"/* | wc -c)"; done
