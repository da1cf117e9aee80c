# One timed Pillow read of an image file (open + load): prints "seconds digest", the digest the
# MD5 of the decoded pixels as RGB bytes (first 16 hex digits), as bench/small_bench_util.h does.
import hashlib, sys, time
from PIL import Image
t0 = time.perf_counter()
im = Image.open(sys.argv[1]); im.load()
t = time.perf_counter() - t0
print('%.6f %s' % (t, hashlib.md5(im.convert('RGB').tobytes()).hexdigest()[:16]))
