// A small TIFF writer for tests: pages of arbitrary tags and block data, classic or BigTIFF, in
// either byte order, with control over the IFD chain (loops, sub-IFDs) for hostile cases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/codecs/tiff/tiff.h"
#include "io/params.h"
#include "io/progress.h"

namespace zelvaro::test {

enum : uint16_t { kBYTE = 1, kASCII = 2, kSHORT = 3, kLONG = 4, kRATIONAL = 5, kSBYTE = 6, kUNDEFINED = 7,
                  kSSHORT = 8, kSLONG = 9, kSRATIONAL = 10, kFLOAT = 11, kDOUBLE = 12, kLONG8 = 16 };

struct TTiffTag {
  uint16_t tag = 0;
  uint16_t type = kSHORT;
  std::vector<uint64_t> values;  // integers; rationals as numerator, denominator pairs
  std::vector<uint8_t> bytes;    // raw value bytes (ASCII, BYTE, UNDEFINED) when not empty
  int64_t countOverride = -1;    // a count other than the values' (hostile files)
};

inline TTiffTag Tag(uint16_t tag, uint16_t type, std::vector<uint64_t> values) {
  TTiffTag t;
  t.tag = tag;
  t.type = type;
  t.values = std::move(values);
  return t;
}
inline TTiffTag Short(uint16_t tag, std::vector<uint64_t> v) { return Tag(tag, kSHORT, std::move(v)); }
inline TTiffTag Long(uint16_t tag, std::vector<uint64_t> v) { return Tag(tag, kLONG, std::move(v)); }
inline TTiffTag Rational(uint16_t tag, uint64_t num, uint64_t den) { return Tag(tag, kRATIONAL, {num, den}); }
inline TTiffTag Bytes(uint16_t tag, uint16_t type, const std::vector<uint8_t>& b) {
  TTiffTag t;
  t.tag = tag;
  t.type = type;
  t.bytes = b;
  return t;
}
inline TTiffTag Ascii(uint16_t tag, const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return Bytes(tag, kASCII, b);
}

struct TTiffPage {
  std::vector<TTiffTag> tags;
  // Block data: written into the file and referenced by offsets/byte-counts tags (273/279, or
  // 324/325 when `tiled`), unless `noOffsets`.
  std::vector<std::vector<uint8_t>> blocks;
  bool tiled = false;
  bool noOffsets = false;
  bool noByteCounts = false;
  // Sub-IFDs of this page (tag 330 is added).
  std::vector<TTiffPage> subIFDs;
  // -1: the next page (or 0); otherwise the index of the page the next-IFD link points to.
  int32_t nextPage = -1;
};

class TTiffBuilder {
 public:
  bool bigEndian = false;
  bool bigTiff = false;
  std::vector<TTiffPage> pages;

  std::vector<uint8_t> Build() const;

 private:
  struct TOut {
    std::vector<uint8_t> b;
    bool be;
    void Put(uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (be ? n - 1 - i : i))));
    }
    void PutAt(size_t at, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (be ? n - 1 - i : i)));
    }
    void Align() {
      if (b.size() & 1) b.push_back(0);
    }
  };
  static int TypeSize(uint16_t t);
  // Writes the IFD of `page` (and its block data and sub-IFDs before it); returns its offset
  // and the position of its next-IFD field.
  uint64_t WritePage(TOut& o, const TTiffPage& page, size_t& nextField) const;
};

inline int TTiffBuilder::TypeSize(uint16_t t) {
  switch (t) {
    case kSHORT: case kSSHORT: return 2;
    case kLONG: case kSLONG: case kFLOAT: case 13: return 4;
    case kRATIONAL: case kSRATIONAL: case kDOUBLE: case kLONG8: case 17: case 18: return 8;
    default: return 1;
  }
}

inline uint64_t TTiffBuilder::WritePage(TOut& o, const TTiffPage& page, size_t& nextField) const {
  std::vector<TTiffTag> tags = page.tags;
  // Block data first.
  std::vector<uint64_t> offsets, counts;
  for (const auto& blk : page.blocks) {
    o.Align();
    offsets.push_back(o.b.size());
    counts.push_back(blk.size());
    o.b.insert(o.b.end(), blk.begin(), blk.end());
  }
  const uint16_t offType = bigTiff ? kLONG8 : kLONG;
  if (!page.noOffsets && !page.blocks.empty()) tags.push_back(Tag(page.tiled ? 324 : 273, offType, offsets));
  if (!page.noOffsets && !page.noByteCounts && !page.blocks.empty()) tags.push_back(Tag(page.tiled ? 325 : 279, offType, counts));
  if (!page.subIFDs.empty()) {
    std::vector<uint64_t> subs;
    for (const TTiffPage& s : page.subIFDs) {
      size_t nf = 0;
      subs.push_back(WritePage(o, s, nf));
    }
    tags.push_back(Tag(330, bigTiff ? kLONG8 : kLONG, subs));
  }
  std::stable_sort(tags.begin(), tags.end(), [](const TTiffTag& a, const TTiffTag& b) { return a.tag < b.tag; });
  // Out-of-line values.
  const int inl = bigTiff ? 8 : 4;
  std::vector<uint64_t> valueOffsets(tags.size(), 0);
  std::vector<std::vector<uint8_t>> valueBytes(tags.size());
  for (size_t i = 0; i < tags.size(); ++i) {
    const TTiffTag& t = tags[i];
    TOut v{{}, o.be};
    if (!t.bytes.empty()) {
      v.b = t.bytes;
    } else if (t.type == kRATIONAL || t.type == kSRATIONAL) {
      for (size_t k = 0; k + 1 < t.values.size(); k += 2) {
        v.Put(t.values[k], 4);
        v.Put(t.values[k + 1], 4);
      }
    } else {
      for (uint64_t x : t.values) v.Put(x, TypeSize(t.type));
    }
    valueBytes[i] = v.b;
    if (static_cast<int>(v.b.size()) > inl) {
      o.Align();
      valueOffsets[i] = o.b.size();
      o.b.insert(o.b.end(), v.b.begin(), v.b.end());
    }
  }
  o.Align();
  const uint64_t ifd = o.b.size();
  o.Put(tags.size(), bigTiff ? 8 : 2);
  for (size_t i = 0; i < tags.size(); ++i) {
    const TTiffTag& t = tags[i];
    const int sz = TypeSize(t.type);
    uint64_t count = t.bytes.empty() ? (t.type == kRATIONAL || t.type == kSRATIONAL ? t.values.size() / 2 : t.values.size())
                                     : t.bytes.size() / static_cast<size_t>(sz);
    if (t.countOverride >= 0) count = static_cast<uint64_t>(t.countOverride);
    o.Put(t.tag, 2);
    o.Put(t.type, 2);
    o.Put(count, bigTiff ? 8 : 4);
    if (static_cast<int>(valueBytes[i].size()) > inl) {
      o.Put(valueOffsets[i], inl);
    } else {
      std::vector<uint8_t> field = valueBytes[i];
      field.resize(static_cast<size_t>(inl), 0);
      o.b.insert(o.b.end(), field.begin(), field.end());
    }
  }
  nextField = o.b.size();
  o.Put(0, inl);
  return ifd;
}

inline std::vector<uint8_t> TTiffBuilder::Build() const {
  TOut o{{}, bigEndian};
  o.b.push_back(bigEndian ? 'M' : 'I');
  o.b.push_back(bigEndian ? 'M' : 'I');
  o.Put(bigTiff ? 43 : 42, 2);
  if (bigTiff) {
    o.Put(8, 2);
    o.Put(0, 2);
  }
  const size_t firstField = o.b.size();
  o.Put(0, bigTiff ? 8 : 4);
  std::vector<uint64_t> ifds;
  std::vector<size_t> nextFields;
  for (const TTiffPage& p : pages) {
    size_t nf = 0;
    ifds.push_back(WritePage(o, p, nf));
    nextFields.push_back(nf);
  }
  const int inl = bigTiff ? 8 : 4;
  if (!ifds.empty()) o.PutAt(firstField, ifds[0], inl);
  for (size_t i = 0; i < pages.size(); ++i) {
    uint64_t next = 0;
    if (pages[i].nextPage >= 0) next = ifds[static_cast<size_t>(pages[i].nextPage)];
    else if (i + 1 < pages.size()) next = ifds[i + 1];
    o.PutAt(nextFields[i], next, inl);
  }
  return o.b;
}

// A page of the given structure with the usual tags (uncompressed unless `compression`).
inline TTiffPage BasicPage(uint32_t w, uint32_t h, uint16_t spp, uint16_t bits, uint16_t photometric,
                           std::vector<std::vector<uint8_t>> strips, uint32_t rowsPerStrip = 0, uint16_t compression = 1) {
  TTiffPage p;
  p.tags.push_back(Long(256, {w}));
  p.tags.push_back(Long(257, {h}));
  p.tags.push_back(Short(258, std::vector<uint64_t>(spp, bits)));
  p.tags.push_back(Short(259, {compression}));
  p.tags.push_back(Short(262, {photometric}));
  p.tags.push_back(Short(277, {spp}));
  p.tags.push_back(Long(278, {rowsPerStrip ? rowsPerStrip : h}));
  p.blocks = std::move(strips);
  return p;
}

// A file of one page.
inline std::vector<uint8_t> One(TTiffPage page, bool bigEndian = false, bool bigTiff = false) {
  TTiffBuilder b;
  b.bigEndian = bigEndian;
  b.bigTiff = bigTiff;
  b.pages.push_back(std::move(page));
  return b.Build();
}

struct TTiffRead {
  bool ok = false;
  int32_t pages = 0;
  TZVCodecStatus status;
};

// Reads `file` with ReadTIFFStream into `bitmap`.
inline TTiffRead ReadTiff(const std::vector<uint8_t>& file, TZVBitmap& bitmap, TIOParams& params, bool paramsOnly = false,
                          TZVTIFFReadOptions options = {}) {
  TTiffRead r;
  TZVMemStream s(file.data(), static_cast<int64_t>(file.size()));
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &r.status;
  r.pages = ReadTIFFStream(s, &bitmap, params, rec, paramsOnly, options);
  r.ok = !abort.load();
  return r;
}

// Reads through the controller's reader entry (read-ahead buffer, the codec row's routine).
inline TTiffRead ReadTiffImage(const std::vector<uint8_t>& file, TZVBitmap& bitmap, TIOParams& params,
                               bool paramsOnly = false) {
  TTiffRead r;
  TZVMemStream s(file.data(), static_cast<int64_t>(file.size()));
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &r.status;
  ReadTIFFImage(s, &bitmap, params, rec, paramsOnly);
  r.ok = !abort.load();
  r.pages = params.TIFF_ImageCount();
  return r;
}

// Pixel bytes of a row (zv24RGB: B, G, R).
inline std::vector<uint8_t> RowBytes(TZVBitmap& b, int32_t y, int32_t bytes) {
  const uint8_t* r = b.Scanline(y);
  return r ? std::vector<uint8_t>(r, r + bytes) : std::vector<uint8_t>();
}

}  // namespace zelvaro::test
