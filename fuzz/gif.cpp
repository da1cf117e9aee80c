// The GIF reader on arbitrary bytes. The first byte chooses the read: the frame alone
// (ReadGIFStream) or composed, native pixel format, the frame index, parameters only, and stepping
// through the frames with the composition cache. A read must either succeed or set the abort flag;
// a cached step must equal the uncached read of the same frame; a frame that was read is written at
// 8 bits and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/gif/gif.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

void Check(bool c) {
  if (!c) std::abort();
}

struct TRun {
  TZVAbortFlag abort{false};
  TProgressRec rec;
  TRun() { InitProgressNoEvent(&abort, true, rec); }
};

bool Same(TZVBitmap& a, TZVBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x) {
      if (!(a.Pixels(x, y) == b.Pixels(x, y))) return false;
      const int32_t aa = a.AlphaChannelOpt() ? a.AlphaChannelOpt()->Pixels_zv8(x, y) : 255;
      const int32_t ba = b.AlphaChannelOpt() ? b.AlphaChannelOpt()->Pixels_zv8(x, y) : 255;
      if (aa != ba) return false;
    }
  return true;
}

bool Compose(TZVGIFComposer& c, const std::vector<uint8_t>& bytes, TZVBitmap& out, TIOParams& p, int32_t index,
             bool cache) {
  TZVMemoryStream s(bytes);
  TRun run;
  p.SetGIF_ImageIndex(index);
  const bool ok = c.Read(s, "fuzz", cache, out, p, run.rec);
  Check(ok != run.abort.load());
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ZVSetMaxImagePixels(int64_t{1} << 18);  // keeps every run fast
  const uint8_t opt = data[0];
  const bool native = opt & 1, composed = opt & 2, paramsOnly = opt & 4, stepping = opt & 8;
  const int32_t index = (opt >> 4) & 7;
  const std::vector<uint8_t> bytes(data + 1, data + size);

  TZVBitmap image;
  TIOParams params;
  params.SetNativePixelFormat(native);
  params.SetGIF_ImageIndex(index);
  bool ok;
  if (composed) {
    TZVGIFComposer c;
    ok = Compose(c, bytes, image, params, index, false);
    if (ok && stepping && image.Width() * int64_t{image.Height()} <= 1024) {
      // Stepping with the cache gives what composing from frame 0 gives.
      TZVGIFComposer cached;
      for (int32_t i = 0; i <= index; ++i) {
        TZVBitmap step, ref;
        TIOParams sp, rp;
        sp.SetNativePixelFormat(native);
        rp.SetNativePixelFormat(native);
        const bool a = Compose(cached, bytes, step, sp, i, true);
        TZVGIFComposer fresh;
        const bool b = Compose(fresh, bytes, ref, rp, i, false);
        Check(a == b);
        if (a) Check(Same(step, ref));
      }
    }
  } else {
    TZVMemoryStream s(bytes);
    TRun run;
    std::unique_ptr<TZVMask> mask;
    int32_t frames = 0;
    ok = ReadGIFStream(s, &image, frames, params, run.rec, paramsOnly, &mask, false);
    Check(ok != run.abort.load());
    if (ok && paramsOnly) Check(image.IsEmpty());
    if (ok && mask) Check(mask->Width() == image.Width() && mask->Height() == image.Height());
    if (ok && !paramsOnly) Check(image.Width() == params.Width() && image.Height() == params.Height());
  }
  if (!ok || paramsOnly || image.IsEmpty()) return 0;
  if (int64_t{image.Width()} * image.Height() > 1 << 12) return 0;

  // A frame holds at most 256 colours: written at 8 bits it reads back unchanged.
  image.RemoveAlphaChannel(false);
  TZVMemoryStream written;
  TIOParams out;
  out.SetBitsPerSample(8);
  TRun w;
  Check(WriteGIFStream(written, image, out, w.rec));
  if (composed) return 0;  // a composed screen may hold more colours
  written.SetPosition(0);
  TZVBitmap back;
  TIOParams again;
  again.SetNativePixelFormat(false);
  TRun r;
  int32_t n = 0;
  Check(ReadGIFStream(written, &back, n, again, r.rec, false, nullptr, true));
  Check(back.Width() == image.Width() && back.Height() == image.Height());
  for (int32_t y = 0; y < image.Height(); ++y)
    for (int32_t x = 0; x < image.Width(); ++x) Check(back.Pixels(x, y) == image.Pixels(x, y));
  return 0;
}
