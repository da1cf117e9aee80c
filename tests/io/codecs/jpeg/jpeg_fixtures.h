// Helpers for the JPEG codec's tests: reading and writing through the codec in memory, images
// with known pixels, and a small JPEG segment walker (independent of the codec) to look at what
// the writer produced.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/jpeg/jpeg.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro::test {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& v) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

struct TJpegResult {
  bool ok = false;
  bool aborted = false;
  TZVCodecStatus status;
};

inline TJpegResult ReadJpeg(const std::vector<uint8_t>& bytes, TZVBitmap& bmp, TIOParams& params,
                            TZVJpegReadOptions options = TZVJpegReadOptions()) {
  TZVMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TJpegResult r;
  rec.Status = &r.status;
  if (!options.NativePixelFormat) options.NativePixelFormat = params.NativePixelFormat();
  r.ok = ReadJPEGStream(s, &bmp, params, rec, options);
  r.aborted = abort.load();
  return r;
}

inline std::vector<uint8_t> WriteJpeg(TZVBitmap& bmp, TIOParams& params, bool* ok = nullptr, bool prepare = false) {
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  bool r = true;
  if (prepare) WriteJPEGImage(s, &bmp, params, rec), r = !abort.load();
  else r = WriteJPEGStream(s, bmp, params, rec);
  if (ok) *ok = r && !abort.load();
  return s.Data();
}

// A zv24RGB image from a pixel function returning (r, g, b).
inline void FillRGB(TZVBitmap& b, int32_t w, int32_t h, const std::function<TRGB(int32_t, int32_t)>& f) {
  ASSERT_TRUE(b.Allocate(w, h, zv24RGB));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = f(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
}

inline TRGB Px(TZVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  return TRGB{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

// One JPEG segment as the file holds it.
struct TSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> data;  // without the length field
};

// The segments up to and including the first SOS (whose data is its header only).
inline std::vector<TSegment> Segments(const std::vector<uint8_t>& f) {
  std::vector<TSegment> out;
  size_t i = 2;
  while (i + 4 <= f.size()) {
    if (f[i] != 0xFF) break;
    const uint8_t m = f[i + 1];
    const size_t len = (static_cast<size_t>(f[i + 2]) << 8) | f[i + 3];
    if (len < 2 || i + 2 + len > f.size()) break;
    out.push_back({m, std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(i + 4),
                                           f.begin() + static_cast<std::ptrdiff_t>(i + 2 + len))});
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

inline const TSegment* FindSegment(const std::vector<TSegment>& s, uint8_t marker) {
  for (const auto& x : s)
    if (x.marker == marker) return &x;
  return nullptr;
}

// The frame header: the first SOFn.
inline const TSegment* FrameHeader(const std::vector<TSegment>& s) {
  for (const auto& x : s)
    if (x.marker >= 0xC0 && x.marker <= 0xCF && x.marker != 0xC4 && x.marker != 0xC8 && x.marker != 0xCC) return &x;
  return nullptr;
}

// Builds an APP1 Exif block by hand: little-endian TIFF, IFD0 with the given SHORT/RATIONAL tags.
struct TExifTag {
  uint16_t tag;
  uint16_t type;  // 3 SHORT or 5 RATIONAL
  uint32_t num;   // value (SHORT) or numerator (RATIONAL)
  uint32_t den = 1;
};

inline std::vector<uint8_t> ExifBlock(const std::vector<TExifTag>& tags) {
  std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) { t.push_back(static_cast<uint8_t>(v)); t.push_back(static_cast<uint8_t>(v >> 8)); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) t.push_back(static_cast<uint8_t>(v >> (8 * i))); };
  u16(static_cast<uint16_t>(tags.size()));
  const uint32_t extra = 8 + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  uint32_t next = extra;
  std::vector<uint8_t> values;
  for (const auto& x : tags) {
    u16(x.tag);
    u16(x.type);
    u32(1);
    if (x.type == 3) {
      u16(static_cast<uint16_t>(x.num));
      u16(0);
    } else {
      u32(next);
      for (int i = 0; i < 4; ++i) values.push_back(static_cast<uint8_t>(x.num >> (8 * i)));
      for (int i = 0; i < 4; ++i) values.push_back(static_cast<uint8_t>(x.den >> (8 * i)));
      next += 8;
    }
  }
  u32(0);
  t.insert(t.end(), values.begin(), values.end());
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), t.begin(), t.end());
  return app1;
}

// Inserts a segment right after SOI.
inline std::vector<uint8_t> InsertSegment(const std::vector<uint8_t>& f, uint8_t marker, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(f.begin(), f.begin() + 2);
  const size_t len = data.size() + 2;
  out.push_back(0xFF);
  out.push_back(marker);
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), f.begin() + 2, f.end());
  return out;
}

}  // namespace zelvaro::test
