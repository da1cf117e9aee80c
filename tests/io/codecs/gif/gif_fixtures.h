// Hand-built GIF files for the codec's tests, laid out byte by byte. Image data is coded by an
// independent minimal LZW writer: literal codes only, with a clear code often enough that the code
// width never grows (so the tests do not depend on the codec's own encoder), or given as raw codes.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/types.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/gif/gif.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro::test {

// Packs codes of given widths least significant bit first.
class TCodeWriter {
 public:
  void Put(uint32_t code, int32_t width) {
    acc_ |= static_cast<uint64_t>(code) << n_;
    n_ += width;
    while (n_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      n_ -= 8;
    }
  }
  std::vector<uint8_t> Finish() {
    if (n_ > 0) bytes_.push_back(static_cast<uint8_t>(acc_));
    n_ = 0;
    acc_ = 0;
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int32_t n_ = 0;
};

// Literal-only code data for `indices` (each below 2^codeSize): clear, up to clear - 2 literals,
// clear, ..., end. The width stays codeSize + 1 throughout.
inline std::vector<uint8_t> LiteralCodes(const std::vector<uint8_t>& indices, int32_t codeSize, bool withEnd = true,
                                         bool withFirstClear = true) {
  const uint32_t clear = 1u << codeSize;
  const int32_t width = codeSize + 1;
  TCodeWriter w;
  size_t run = 0;
  bool first = true;
  for (uint8_t v : indices) {
    if (run == 0 && (!first || withFirstClear)) w.Put(clear, width);
    first = false;
    w.Put(v, width);
    if (++run == clear - 2) run = 0;
  }
  if (withEnd) w.Put(clear + 1, width);
  return w.Finish();
}

// Splits code data into sub-blocks (at most `block` bytes) with the terminator.
inline std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, size_t block = 255, bool terminator = true) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

struct TGifFrame {
  int32_t x = 0, y = 0, w = 1, h = 1;
  std::vector<uint8_t> indices;     // w * h, row order (stored interlaced when `interlaced`)
  std::vector<TRGB> local;          // empty: no local table (size must be a power of two >= 2)
  bool interlaced = false;
  int32_t codeSize = 0;             // 0: from the table size (at least 2)
  bool gce = false;
  int32_t disposal = 0;
  int32_t delay = 0;
  bool transparent = false;
  int32_t transparentIndex = 0;
  int32_t gceBlockSize = 4;         // other sizes pad or cut the data bytes
  std::vector<uint8_t> rawData;     // when not empty: the bytes after the descriptor/table verbatim
};

inline void PutLE16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

inline int32_t TableBits(size_t entries) {
  int32_t bits = 1;
  while ((size_t{1} << bits) < entries) ++bits;
  return bits;
}

class TGifBuilder {
 public:
  // Header with a global table (empty: none) and background index.
  TGifBuilder(int32_t w, int32_t h, const std::vector<TRGB>& global, int32_t bg = 0, const char* version = "GIF89a") {
    out_.insert(out_.end(), version, version + 6);
    PutLE16(out_, static_cast<uint32_t>(w));
    PutLE16(out_, static_cast<uint32_t>(h));
    globalBits_ = global.empty() ? 0 : TableBits(global.size());
    out_.push_back(static_cast<uint8_t>(global.empty() ? 0 : (0x80 | ((globalBits_ - 1) << 4) | (globalBits_ - 1))));
    out_.push_back(static_cast<uint8_t>(bg));
    out_.push_back(0);
    if (!global.empty()) PutTable(global, globalBits_);
  }
  TGifBuilder& Comment(const std::string& text) {
    out_.push_back(0x21);
    out_.push_back(0xFE);
    const std::vector<uint8_t> t(text.begin(), text.end());
    const auto b = SubBlocks(t);
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  TGifBuilder& Loop(int32_t count) {
    const uint8_t head[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1};
    out_.insert(out_.end(), std::begin(head), std::end(head));
    PutLE16(out_, static_cast<uint32_t>(count));
    out_.push_back(0);
    return *this;
  }
  TGifBuilder& Frame(const TGifFrame& f) {
    if (f.gce) {
      out_.push_back(0x21);
      out_.push_back(0xF9);
      out_.push_back(static_cast<uint8_t>(f.gceBlockSize));
      std::vector<uint8_t> d = {static_cast<uint8_t>((f.disposal << 2) | (f.transparent ? 1 : 0)),
                                static_cast<uint8_t>(f.delay), static_cast<uint8_t>(f.delay >> 8),
                                static_cast<uint8_t>(f.transparentIndex)};
      d.resize(static_cast<size_t>(f.gceBlockSize), 0xEE);
      out_.insert(out_.end(), d.begin(), d.end());
      out_.push_back(0);
    }
    out_.push_back(0x2C);
    PutLE16(out_, static_cast<uint32_t>(f.x));
    PutLE16(out_, static_cast<uint32_t>(f.y));
    PutLE16(out_, static_cast<uint32_t>(f.w));
    PutLE16(out_, static_cast<uint32_t>(f.h));
    const int32_t lbits = f.local.empty() ? 0 : TableBits(f.local.size());
    out_.push_back(static_cast<uint8_t>((f.local.empty() ? 0 : 0x80 | (lbits - 1)) | (f.interlaced ? 0x40 : 0)));
    if (!f.local.empty()) PutTable(f.local, lbits);
    if (!f.rawData.empty()) {
      out_.insert(out_.end(), f.rawData.begin(), f.rawData.end());
      return *this;
    }
    const int32_t bits = f.local.empty() ? globalBits_ : lbits;
    const int32_t cs = f.codeSize > 0 ? f.codeSize : std::max(2, bits);
    out_.push_back(static_cast<uint8_t>(cs));
    // Stored order: interlaced frames keep their rows in pass order.
    std::vector<uint8_t> stored = f.indices;
    if (f.interlaced) {
      stored.clear();
      for (int32_t k = 0; k < f.h; ++k) {
        const int32_t row = GIFRow(k, f.h);
        stored.insert(stored.end(), f.indices.begin() + static_cast<std::ptrdiff_t>(row) * f.w,
                      f.indices.begin() + static_cast<std::ptrdiff_t>(row + 1) * f.w);
      }
    }
    const auto b = SubBlocks(LiteralCodes(stored, cs));
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  TGifBuilder& Bytes(const std::vector<uint8_t>& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> Trailer() {
    out_.push_back(0x3B);
    return out_;
  }
  std::vector<uint8_t> NoTrailer() const { return out_; }

  // Interlaced row order worked out by hand from the passes (independent of the codec).
  static int32_t GIFRow(int32_t k, int32_t h) {
    std::vector<int32_t> order;
    for (int32_t r = 0; r < h; r += 8) order.push_back(r);
    for (int32_t r = 4; r < h; r += 8) order.push_back(r);
    for (int32_t r = 2; r < h; r += 4) order.push_back(r);
    for (int32_t r = 1; r < h; r += 2) order.push_back(r);
    return order[static_cast<size_t>(k)];
  }

 private:
  void PutTable(const std::vector<TRGB>& t, int32_t bits) {
    for (int32_t i = 0; i < (1 << bits); ++i) {
      const TRGB c = i < static_cast<int32_t>(t.size()) ? t[static_cast<size_t>(i)] : TRGB{0, 0, 0};
      out_.push_back(c.r);
      out_.push_back(c.g);
      out_.push_back(c.b);
    }
  }
  std::vector<uint8_t> out_;
  int32_t globalBits_ = 0;
};

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct TGifRead {
  bool ok = false;
  bool aborted = false;
  TZVCodecStatus status;
  int32_t frames = 0;
};

// The frame alone (ReadGIFStream) with an optional mask.
inline TGifRead ReadFrame(const std::vector<uint8_t>& file, TZVBitmap& b, TIOParams& p, int32_t index = 0,
                          std::unique_ptr<TZVMask>* mask = nullptr, bool paramsOnly = false) {
  TGifRead r;
  TZVMemoryStream s(file);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &r.status;
  p.SetGIF_ImageIndex(index);
  r.ok = ReadGIFStream(s, &b, r.frames, p, rec, paramsOnly, mask, false);
  r.aborted = abort.load();
  return r;
}

// The composed read (raw when p.GIF_RAWLoad()) through a composer.
inline TGifRead Compose(TZVGIFComposer& c, const std::vector<uint8_t>& file, TZVBitmap& b, TIOParams& p, int32_t index,
                        bool cache = false, const std::string& key = "k") {
  TGifRead r;
  TZVMemoryStream s(file);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &r.status;
  p.SetGIF_ImageIndex(index);
  r.ok = c.Read(s, key, cache, b, p, rec);
  r.aborted = abort.load();
  r.frames = p.GIF_ImageCount();
  return r;
}

inline TGifRead Compose(const std::vector<uint8_t>& file, TZVBitmap& b, TIOParams& p, int32_t index) {
  TZVGIFComposer c;
  return Compose(c, file, b, p, index);
}

// RGBA of a pixel of a bitmap (alpha 255 without an alpha channel).
inline TRGBA PixelRGBA(TZVBitmap& b, int32_t x, int32_t y) {
  const TRGB c = b.Pixels(x, y);
  TZVBitmap* a = b.AlphaChannelOpt();
  return TRGBA{c.b, c.g, c.r, a ? a->Pixels_zv8(x, y) : static_cast<Byte>(255)};
}

}  // namespace zelvaro::test
