// A tiny image format for the zvimage tests, registered as an external (plug-in) entry so the
// tool's read and write paths run without any real codec:
//   "ZVTESTIMG\n", u32 width, u32 height, u8 pixel-format ordinal, u8 has-alpha, u8 frames,
//   for zv8p 256 x 3 palette bytes (b, g, r), then per frame the rows (ZVRowDataLen bytes
//   each), then the alpha rows (width bytes each) when has-alpha.
// The reader honours ImageIndex (frame) of a multi-frame file, ignores it for a single frame,
// and checks every size against the bytes left.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/registry.h"

namespace zelvaro::test {

inline constexpr TIOFileType kZVTestFileType = 7001;
inline constexpr char kZVTestMagic[] = "ZVTESTIMG\n";
inline constexpr int64_t kZVTestMagicLen = 10;

// Encodes `frames` (all of one size and format) into the test format.
inline std::vector<uint8_t> EncodeZVTest(std::vector<TZVBitmap*> frames) {
  TZVMemoryStream s;
  TZVBitmap& first = *frames.at(0);
  s.WriteBuffer(kZVTestMagic, kZVTestMagicLen);
  s.WriteU32LE(static_cast<uint32_t>(first.Width()));
  s.WriteU32LE(static_cast<uint32_t>(first.Height()));
  s.WriteU8(static_cast<uint8_t>(first.PixelFormat()));
  const bool alpha = first.AlphaChannelOpt() != nullptr;
  s.WriteU8(alpha ? 1 : 0);
  s.WriteU8(static_cast<uint8_t>(frames.size()));
  if (first.PixelFormat() == zv8p)
    for (int32_t i = 0; i < 256; ++i) {
      TRGB c = first.GetPalette(i);
      s.WriteBuffer(&c, 3);
    }
  const int64_t rowBytes = ZVRowDataLen(first.Width(), first.BitCount());
  for (TZVBitmap* f : frames) {
    for (int32_t y = 0; y < f->Height(); ++y) s.WriteBuffer(f->Scanline(y), rowBytes);
    if (alpha)
      for (int32_t y = 0; y < f->Height(); ++y) s.WriteBuffer(f->AlphaChannel()->Scanline(y), f->Width());
  }
  return s.TakeData();
}

inline bool ZVTestTry(TZVStream& s, TIOFileType) {
  char magic[kZVTestMagicLen];
  return s.Read(magic, kZVTestMagicLen) == kZVTestMagicLen && std::memcmp(magic, kZVTestMagic, kZVTestMagicLen) == 0;
}

inline void ZVTestRead(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  if (!ZVTestTry(s, kZVTestFileType)) return progress.Abort();
  TZVReader r(s);
  const uint32_t w = r.U32LE(), h = r.U32LE();
  const uint8_t pf = r.U8(), alpha = r.U8(), frames = r.U8();
  if (!r.Ok() || w == 0 || h == 0 || w > 4096 || h > 4096 || pf == zvNull || !IsValidPixelFormat(pf) || frames == 0)
    return progress.Abort();
  const auto format = static_cast<TZVPixelFormat>(pf);
  TZVArrayOfTRGB palette;
  if (format == zv8p) {
    palette.resize(256);
    if (!r.Bytes(palette.data(), 256 * 3)) return progress.Abort();
  }
  const int64_t rowBytes = ZVRowDataLen(w, PixelFormatBitCount(format));
  const int64_t frameBytes = (rowBytes + (alpha ? int64_t{w} : 0)) * h;
  // Like the single-image formats, a one-frame file ignores the image index.
  const int32_t index = frames == 1 ? 0 : params.ImageIndex();
  if (index < 0 || index >= frames || r.Remaining() < frameBytes * frames) return progress.Abort();
  params.SetWidth(static_cast<int32_t>(w));
  params.SetHeight(static_cast<int32_t>(h));
  params.SetImageCount(frames);
  params.UpdateBitDepth(format, kZVTestFileType);
  if (paramsOnly) return;
  if (!r.Skip(frameBytes * index) || !bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), format))
    return progress.Abort();
  if (format == zv8p) bitmap->SetPaletteEntries(palette);
  for (uint32_t y = 0; y < h; ++y) {
    if (!r.Bytes(bitmap->Scanline(static_cast<int32_t>(y)), rowBytes)) return progress.Abort();
    if (!DoProgress(progress, static_cast<int32_t>((y + 1) * 100 / h))) return;
  }
  if (alpha) {
    for (uint32_t y = 0; y < h; ++y)
      if (!r.Bytes(bitmap->AlphaChannel()->Scanline(static_cast<int32_t>(y)), w)) return progress.Abort();
    bitmap->AlphaChannel()->SyncFull();
  }
}

inline void ZVTestWrite(TZVStream& s, TZVBitmap* bitmap, TIOParams&, TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) return progress.Abort();
  const std::vector<uint8_t> data = EncodeZVTest({bitmap});
  if (!s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()))) progress.Abort();
}

// Registers the format for the lifetime of the object (extension "zvt").
class TZVTestFormatScope {
 public:
  TZVTestFormatScope() {
    RemoveFileFormat(kZVTestFileType);
    AddFileFormat(std::make_unique<TZVFileFormatInfo>(kZVTestFileType, "Zelvaro Test Image", "ZVT", ZVTestRead,
                                                      ZVTestWrite, ZVTestTry, nullptr));
  }
  ~TZVTestFormatScope() { RemoveFileFormat(kZVTestFileType); }
  TZVTestFormatScope(const TZVTestFormatScope&) = delete;
  TZVTestFormatScope& operator=(const TZVTestFormatScope&) = delete;
};

}  // namespace zelvaro::test
