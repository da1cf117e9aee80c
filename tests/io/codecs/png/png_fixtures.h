// Hand-built PNG files for the codec's tests: chunks laid out byte by byte (length, type, data,
// CRC), image data as filter-0 scanlines deflated by zlib, and the helpers that run the reader
// and the writer over memory streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/png/png_codec.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro::test {

using TBytes = std::vector<uint8_t>;

inline void PutBE32(TBytes& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void Append(TBytes& v, const TBytes& w) { v.insert(v.end(), w.begin(), w.end()); }
inline void Append(TBytes& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
inline TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// One chunk; `declaredLength` (when not -1) replaces the real length in the header.
inline TBytes Chunk(const char* type, const TBytes& data, int64_t declaredLength = -1) {
  TBytes c;
  PutBE32(c, static_cast<uint32_t>(declaredLength >= 0 ? declaredLength : static_cast<int64_t>(data.size())));
  TBytes body(type, type + 4);
  Append(body, data);
  Append(c, body);
  PutBE32(c, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  return c;
}

inline TBytes Deflate(const TBytes& raw, int level = 6) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  TBytes out(n);
  compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(n);
  return out;
}

inline TBytes Signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

inline TBytes IHDR(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
  TBytes d;
  PutBE32(d, w);
  PutBE32(d, h);
  d.push_back(depth);
  d.push_back(colorType);
  d.push_back(0);
  d.push_back(0);
  d.push_back(interlace);
  return Chunk("IHDR", d);
}

struct TPngSpec {
  uint32_t width = 1, height = 1;
  uint8_t depth = 8, colorType = 2;
  std::vector<TBytes> rows;        // packed samples of each row, without the filter byte
  std::vector<TBytes> before;      // whole chunks between IHDR and IDAT
  std::vector<TBytes> after;       // whole chunks between IDAT and IEND
  size_t idatPieces = 1;           // the deflated data split over this many IDAT chunks
};

inline TBytes RawScanlines(const std::vector<TBytes>& rows) {
  TBytes raw;
  for (const TBytes& r : rows) {
    raw.push_back(0);
    Append(raw, r);
  }
  return raw;
}

inline TBytes BuildPng(const TPngSpec& s) {
  TBytes f = Signature();
  Append(f, IHDR(s.width, s.height, s.depth, s.colorType));
  for (const TBytes& c : s.before) Append(f, c);
  const TBytes z = Deflate(RawScanlines(s.rows));
  const size_t pieces = std::max<size_t>(1, s.idatPieces);
  const size_t step = (z.size() + pieces - 1) / pieces;
  for (size_t off = 0; off < z.size(); off += step)
    Append(f, Chunk("IDAT", TBytes(z.begin() + static_cast<std::ptrdiff_t>(off),
                                   z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), off + step)))));
  for (const TBytes& c : s.after) Append(f, c);
  Append(f, Chunk("IEND", {}));
  return f;
}

// A text chunk: tEXt key\0text, zTXt key\0\0deflate(text), iTXt key\0flag\0lang\0tkey\0text.
inline TBytes TextChunk(const std::string& type, const std::string& key, const std::string& text,
                        bool compressed = false, const std::string& lang = "", const std::string& tkey = "") {
  TBytes d = Bytes(key);
  d.push_back(0);
  if (type == "tEXt") {
    Append(d, text);
  } else if (type == "zTXt") {
    d.push_back(0);
    Append(d, Deflate(Bytes(text)));
  } else {
    d.push_back(compressed ? 1 : 0);
    d.push_back(0);
    Append(d, lang);
    d.push_back(0);
    Append(d, tkey);
    d.push_back(0);
    Append(d, compressed ? Deflate(Bytes(text)) : Bytes(text));
  }
  return Chunk(type.c_str(), d);
}

struct TPngRead {
  bool aborted = false;
  TZVCodecStatus status;
};

inline TPngRead ReadPng(const TBytes& file, TZVBitmap& bmp, TIOParams& params, bool paramsOnly = false,
                        int64_t junkBefore = 0) {
  TBytes data(static_cast<size_t>(junkBefore), 0x5A);
  Append(data, file);
  TZVMemoryStream s(std::move(data));
  s.SetPosition(junkBefore);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TPngRead r;
  rec.Status = &r.status;
  ReadPNGStream(s, &bmp, params, rec, paramsOnly);
  r.aborted = abort.load();
  return r;
}

struct TPngWrite {
  bool aborted = false;
  TZVCodecStatus status;
  TBytes file;
};

inline TPngWrite WritePng(TZVBitmap& bmp, TIOParams& params) {
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  TPngWrite w;
  rec.Status = &w.status;
  WritePNGStream(s, &bmp, params, rec);
  w.aborted = abort.load();
  w.file = s.Data();
  return w;
}

// The chunks of a file: type and data, in order (nothing checked).
struct TChunk {
  std::string type;
  TBytes data;
};
inline std::vector<TChunk> Chunks(const TBytes& f) {
  std::vector<TChunk> out;
  size_t p = 8;
  while (p + 12 <= f.size()) {
    const uint32_t n = LoadU32BE(f.data() + p);
    if (p + 12 + n > f.size()) break;
    TChunk c;
    c.type.assign(reinterpret_cast<const char*>(f.data() + p + 4), 4);
    c.data.assign(f.begin() + static_cast<std::ptrdiff_t>(p + 8), f.begin() + static_cast<std::ptrdiff_t>(p + 8 + n));
    out.push_back(std::move(c));
    p += 12 + n;
  }
  return out;
}
inline const TChunk* FindChunk(const std::vector<TChunk>& cs, const std::string& type) {
  for (const TChunk& c : cs)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace zelvaro::test

namespace zelvaro::test {

// The inflated image data of a file (every IDAT chunk, in order).
inline TBytes ImageData(const TBytes& f) {
  TBytes z;
  for (const TChunk& c : Chunks(f))
    if (c.type == "IDAT") Append(z, c.data);
  TBytes out;
  z_stream s{};
  inflateInit(&s);
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  uint8_t buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  }
  inflateEnd(&s);
  return out;
}

// A stream that accepts `limit` bytes and then writes nothing more.
class TShortStream : public TZVMemoryStream {
 public:
  explicit TShortStream(int64_t limit) : limit_(limit) {}
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, limit_ - Size()));
    return n > 0 ? TZVMemoryStream::Write(buffer, n) : 0;
  }

 private:
  int64_t limit_;
};

}  // namespace zelvaro::test
