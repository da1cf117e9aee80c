#!/usr/bin/python3
"""Reference pixels of TIFF files from independent decoders, for the TIFF reader's oracle tests.

Usage: oracle.py OUTDIR FILE...

For the i-th FILE, writes OUTDIR/<i>.ref: a first line "W H C TOL SOURCE" followed by W*H*C bytes
(C = 3: R, G, B; C = 4: R, G, B, alpha), or the single line "none REASON" when no oracle applies.

Sources, in order: libtiff (tiff2rgba, read back with Pillow); Pillow itself for 32-bit float
grey; ImageMagick (convert-im6.q16) for what libtiff's RGBA interface cannot do (3, 5, 6, 7, 10,
12, 14 and 32 bits, 16-bit palettes, half floats). Where the reader deliberately differs the same
rule is applied to the reference here, so the comparison stays exact:
  - signed samples are offset by half their range (libtiff's RGBA interface ignores the sign);
  - floating-point grey is normalised to its minimum..maximum, floating-point RGB goes through
    the power curve v ^ 0.4547, values of the floating-point predictor are clamped to 0..1;
  - ImageMagick does not invert min-is-white samples of unusual depths, so they are inverted here;
  - ImageMagick misreads 24-bit samples: a 24-bit file with an 8-bit twin ("-24." / "-08.") is
    compared with the twin's libtiff pixels.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

IM = 'convert-im6.q16'
GAMMA = 0.4547069271758437


def tags_of(path):
    out = subprocess.run(['tiffinfo', path], capture_output=True, text=True).stdout
    first = out.split('=== TIFF directory 1 ===')[0]
    t = {}
    m = re.search(r'Image Width: (\d+) Image Length: (\d+)', first)
    if m:
        t['w'], t['h'] = int(m.group(1)), int(m.group(2))
    m = re.search(r'Bits/Sample: (\d+)', first)
    t['bits'] = int(m.group(1)) if m else 1
    m = re.search(r'Samples/Pixel: (\d+)', first)
    t['spp'] = int(m.group(1)) if m else 1
    m = re.search(r'Sample Format: (.*)', first)
    t['format'] = m.group(1).strip() if m else 'unsigned integer'
    m = re.search(r'Photometric Interpretation: (.*)', first)
    t['photometric'] = m.group(1).strip() if m else ''
    t['fpredict'] = 'floating point predictor' in first
    return t


def write(outdir, i, arr, tol, source):
    h, w, c = arr.shape
    with open(os.path.join(outdir, '%d.ref' % i), 'wb') as f:
        f.write(('%d %d %d %d %s\n' % (w, h, c, tol, source)).encode())
        f.write(np.ascontiguousarray(arr, dtype=np.uint8).tobytes())


def none(outdir, i, reason):
    with open(os.path.join(outdir, '%d.ref' % i), 'w') as f:
        f.write('none %s\n' % reason)


def libtiff_rgba(path, tmp):
    """libtiff's RGBA interface: associated (premultiplied) colour and alpha."""
    out = os.path.join(tmp, 'rgba.tif')
    r = subprocess.run(['tiff2rgba', '-c', 'none', path, out], capture_output=True)
    if r.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) == 0:
        return None
    # Marked unassociated, Pillow hands the bytes over as they are (it would divide them).
    subprocess.run(['tiffset', '-s', '338', '1', '2', out], capture_output=True)
    try:
        im = Image.open(out)
        im.load()
        return np.asarray(im.convert('RGBA'))
    except Exception:
        return None


def magick_16(path, tmp, grey):
    """The first page as 16-bit values 0..65535 (grey: H x W x 1, else H x W x 3)."""
    out = os.path.join(tmp, 'im.pgm' if grey else 'im.ppm')
    r = subprocess.run([IM, path + '[0]', '-alpha', 'off', '-depth', '16', out], capture_output=True)
    if r.returncode != 0:
        return None
    data = open(out, 'rb').read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    c = 1 if grey else 3
    pix = np.frombuffer(data[-w * h * c * 2:], dtype='>u2').reshape(h, w, c)
    return pix.astype(np.float64)


def float_to_bytes(v, curve):
    v = np.nan_to_num(v, nan=0.0)
    v = np.clip(v, 0.0, 1.0)
    if curve:
        v = np.power(v, GAMMA)
    return np.floor(v * 255.0 + 1e-9).astype(np.uint8)


def reference(path, t, tmp):
    grey = t['photometric'] in ('min-is-black', 'min-is-white')
    rgb = t['photometric'] == 'RGB color'
    if t['format'] == 'IEEE floating point':
        if t['bits'] not in (16, 32):
            return None, 'floating point of %d bits' % t['bits']
        if grey and t['spp'] == 1:
            v = None
            try:
                im = Image.open(path)
                if im.mode == 'F':
                    v = np.asarray(im).astype(np.float64)
                    src, tol = 'pillow', 1
            except Exception:
                pass
            if v is None:
                m = magick_16(path, tmp, True)
                if m is None:
                    return None, 'no float reader'
                v = m[:, :, 0] / 65535.0
                src, tol = 'magick', 2
            if t['fpredict']:
                v = np.clip(np.nan_to_num(v, nan=1.0), 0.0, 1.0)
            lo, hi = np.nanmin(v), np.nanmax(v)
            if hi != lo and not (lo == 0 and hi == 1):
                v = (v - lo) / (hi - lo)
            g = float_to_bytes(v, False)
            return np.stack([g, g, g], -1), (tol, src)
        if rgb and t['spp'] == 3:
            m = magick_16(path, tmp, False)
            if m is None:
                return None, 'no float reader'
            v = m / 65535.0
            return float_to_bytes(v, True), (3, 'magick')
        return None, 'float %s' % t['photometric']
    signed = t['format'] == 'signed integer'
    if signed and t['photometric'] == 'separated':
        return None, 'signed inks'
    base = os.path.basename(path)
    if t['bits'] == 24 and '-24.' in base:
        twin = path.replace('-24.', '-08.')
        if os.path.exists(twin):
            a = libtiff_rgba(twin, tmp)
            if a is not None:
                return a, (0, 'libtiff twin')
    a = libtiff_rgba(path, tmp)
    if a is not None:
        if signed and t['bits'] in (8, 16):
            a = a.copy()
            a[:, :, :3] ^= 0x80
        tol = 0 if t['bits'] <= 8 and t['photometric'] != 'YCbCr' else 2
        return a, (tol, 'libtiff')
    if t['bits'] == 24:
        return None, '24-bit samples (no independent reader)'
    if signed:
        return None, 'signed samples (no independent reader)'
    if grey or rgb or t['photometric'].startswith('palette'):
        m = magick_16(path, tmp, grey and t['spp'] <= 2)
        if m is None:
            return None, 'no reader'
        v = m
        if t['photometric'] == 'min-is-white' and t['bits'] not in (1, 8):
            v = 65535.0 - v
        b = np.floor(v / 257.0 + 0.5).astype(np.uint8)
        if b.shape[2] == 1:
            b = np.concatenate([b, b, b], -1)
        return b, (2, 'magick')
    return None, 'no reader for %s' % t['photometric']


def main():
    outdir = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        for i, path in enumerate(sys.argv[2:]):
            try:
                t = tags_of(path)
                arr, info = reference(path, t, tmp)
            except Exception as e:  # an oracle that breaks is no oracle
                arr, info = None, 'error %s' % e
            if arr is None:
                none(outdir, i, info)
            else:
                write(outdir, i, arr, info[0], info[1].replace(' ', '_'))


if __name__ == '__main__':
    main()
