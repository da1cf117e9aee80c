// Hand-built BMP files for the codec's tests: a description of the headers and the stored rows,
// laid out byte by byte the way the format defines them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "core/types.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/bmp/bmp.h"
#include "io/params.h"
#include "io/progress.h"
#include "support/bmp_writer.h"

namespace zelvaro::test {

struct TBmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 0;
  int32_t height = 0;  // negative: top-down
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  int32_t ppmX = 0, ppmY = 0;
  std::vector<uint32_t> masks;  // in the header (sizes >= 52 except 64) or after it
  std::vector<TRGB> table;      // written with 3 bytes an entry for a 12-byte header, else 4
  std::vector<uint8_t> pixels;  // the pixel data as stored
  bool fileHeader = true;
  int64_t fileSize = -1;        // -1: the real size
  int64_t pixelOffset = -1;     // -1: right after the table
  int64_t imageSize = -1;       // -1: pixels.size()
};

inline void PutU16(std::vector<uint8_t>& v, uint16_t x) { PutLE(v, x, 2); }
inline void PutU32(std::vector<uint8_t>& v, uint32_t x) { PutLE(v, x, 4); }

inline std::vector<uint8_t> BuildBmp(const TBmpSpec& s) {
  std::vector<uint8_t> info;
  PutU32(info, s.headerSize);
  if (s.headerSize == 12) {
    PutU16(info, static_cast<uint16_t>(s.width));
    PutU16(info, static_cast<uint16_t>(s.height));
    PutU16(info, 1);
    PutU16(info, s.bitCount);
  } else {
    PutU32(info, static_cast<uint32_t>(s.width));
    PutU32(info, static_cast<uint32_t>(s.height));
    PutU16(info, 1);
    PutU16(info, s.bitCount);
    PutU32(info, s.compression);
    PutU32(info, static_cast<uint32_t>(s.imageSize >= 0 ? s.imageSize : static_cast<int64_t>(s.pixels.size())));
    PutU32(info, static_cast<uint32_t>(s.ppmX));
    PutU32(info, static_cast<uint32_t>(s.ppmY));
    PutU32(info, s.colorsUsed);
    PutU32(info, 0);
    const bool inHeader = s.headerSize >= 52 && s.headerSize != 64;
    if (inHeader)
      for (uint32_t m : s.masks) PutU32(info, m);
    while (info.size() < s.headerSize) info.push_back(0);
    info.resize(s.headerSize);
    if (!inHeader)
      for (uint32_t m : s.masks) PutU32(info, m);
  }
  for (const TRGB& c : s.table) {
    info.push_back(c.b);
    info.push_back(c.g);
    info.push_back(c.r);
    if (s.headerSize != 12) info.push_back(0);
  }
  std::vector<uint8_t> out;
  const int64_t headers = (s.fileHeader ? 14 : 0) + static_cast<int64_t>(info.size());
  const int64_t offset = s.pixelOffset >= 0 ? s.pixelOffset : headers;
  if (s.fileHeader) {
    PutU16(out, 0x4D42);
    const int64_t total = std::max<int64_t>(offset, headers) + static_cast<int64_t>(s.pixels.size());
    PutU32(out, static_cast<uint32_t>(s.fileSize >= 0 ? s.fileSize : total));
    PutU32(out, 0);
    PutU32(out, static_cast<uint32_t>(offset));
  }
  out.insert(out.end(), info.begin(), info.end());
  while (static_cast<int64_t>(out.size()) < offset) out.push_back(0);
  out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  return out;
}

// Stored rows from image rows given top first: each padded to a multiple of 4 bytes, bottom row
// first unless topDown.
inline std::vector<uint8_t> StoreRows(const std::vector<std::vector<uint8_t>>& topFirst, bool topDown = false) {
  std::vector<uint8_t> out;
  const size_t n = topFirst.size();
  for (size_t k = 0; k < n; ++k) {
    const auto& r = topFirst[topDown ? k : n - 1 - k];
    out.insert(out.end(), r.begin(), r.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

struct TBmpRead {
  bool ok = false;
  bool aborted = false;
  std::unique_ptr<TZVMask> mask;
  TZVCodecStatus status;  // why it failed, and its warnings
};

struct TBmpReadOptions {
  int32_t dataLength = 0;
  bool ignoreAlpha = false;
  bool noFileHeader = false;
  bool paramsOnly = false;
  int64_t startAt = 0;  // bytes of junk before the bitmap in the stream
};

inline TBmpRead ReadBmp(const std::vector<uint8_t>& file, TZVBitmap& bmp, TIOParams& params,
                        const TBmpReadOptions& o = {}) {
  std::vector<uint8_t> data(static_cast<size_t>(o.startAt), 0xEE);
  data.insert(data.end(), file.begin(), file.end());
  TZVMemoryStream s(std::move(data));
  s.SetPosition(o.startAt);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TBmpRead r;
  rec.Status = &r.status;
  TZVBMPReadOptions options;
  options.DataLength = o.dataLength;
  options.CollectAlpha = !o.ignoreAlpha;
  options.NoFileHeader = o.noFileHeader;
  options.ParamsOnly = o.paramsOnly;
  r.ok = ReadBMPStream(s, &bmp, options, r.mask, params, rec);
  r.aborted = abort.load();
  return r;
}

// Records the largest pixel block requested while it is installed.
class TRecordingHeap : public TZVPixelHeap {
 public:
  TRecordingHeap() { prev_ = SetZVPixelHeap(this); }
  ~TRecordingHeap() override { SetZVPixelHeap(prev_); }
  void* Alloc(size_t size, TZVMemoryAllocator heap) override {
    if (size > largest) largest = size;
    return TZVPixelHeap::Alloc(size, heap);
  }
  size_t largest = 0;

 private:
  TZVPixelHeap* prev_;
};

}  // namespace zelvaro::test
