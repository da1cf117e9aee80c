/*
 * Parses the header, directory chain and tag values of a TIFF stream. ReadHeader, or the setters,
 * must establish the stream, base, byte order and offset width before ReadIFD walks the chain,
 * keeps the entries of one directory and sorts an index over them. Value getters find an entry
 * through that index, fetch its raw bytes from the entry itself or from the stream, decode them to
 * a 64-bit pattern and only then interpret sign, fraction or floating point. Fetching values
 * stored outside the entry moves the position of the shared stream.
 */
#include "io/tiff_structure.h"
#include "core/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace zelvaro {

namespace {

constexpr Word kLittleEndianMark = 0x4949;  // "II"
constexpr Word kBigEndianMark = 0x4D4D;     // "MM"
constexpr Word kBigTIFFVersion = 43;
constexpr uint64_t kMinIFDOffset = 8;

uint16_t U16(const Byte* p, bool le) { return le ? LoadU16LE(p) : LoadU16BE(p); }
uint32_t U32(const Byte* p, bool le) { return le ? LoadU32LE(p) : LoadU32BE(p); }
uint64_t U64(const Byte* p, bool le) { return le ? LoadU64LE(p) : LoadU64BE(p); }

// A double as a 64-bit integer: NaN gives 0, values outside the range are clamped, the rest is
// rounded half to even.
int64_t RoundToInt64(double v) {
  if (std::isnan(v)) return 0;
  // This literal becomes 2^63 as a double, the first value too large for int64_t, so the
  // comparison must include equality to keep the cast below defined.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int64_t>(std::nearbyint(v));
}

double Quotient(double num, double den) { return num / (den == 0 ? 1.0 : den); }


}  // namespace

Integer TZVTIFFIFDReader::TypeSize(Integer dataType) {
  switch (dataType) {
    // Codes 14 and 15 have no enumerator but are sized as single bytes, so their values can still
    // be fetched.
    case ttBYTE: case ttASCII: case ttSBYTE: case ttUNDEFINED: case 14: case 15:
      return 1;
    case ttSHORT: case ttSSHORT:
      return 2;
    case ttLONG: case ttSLONG: case ttFLOAT: case ttIFD:
      return 4;
    case ttRATIONAL: case ttSRATIONAL: case ttDOUBLE: case ttLONG8: case ttSLONG8: case ttIFD8:
      return 8;
    default:
      return 0;
  }
}

void TZVTIFFIFDReader::Clear() { *this = TZVTIFFIFDReader(); }

int64_t TZVTIFFIFDReader::AbsolutePos(uint64_t offset) const {
  const int64_t base = fStreamBase;
  if (base < 0) return -1;
  // Comparing with the room left above base avoids an addition that could overflow.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - base)) return -1;
  return base + static_cast<int64_t>(offset);
}

// ---- header ----------------------------------------------------------------------------

bool TZVTIFFIFDReader::ReadHeader(TZVStream& stream, int64_t base, uint64_t& firstIFD,
                                  const Byte* providedHeader) {
  fStream = &stream;
  fStreamBase = base;
  fTags.clear();
  fIndex.clear();
  fIFDOffset = 0;
  firstIFD = 0;
  SetIsBigTIFF(false);

  Byte h[kBigTIFFHeaderSize] = {};
  uint64_t offset = 0;
  if (providedHeader != nullptr) {
    // Both bytes of either mark are equal, so it can be loaded little-endian before the byte order
    // is known.
    Word order = LoadU16LE(providedHeader);
    if (order != kLittleEndianMark && order != kBigEndianMark) return false;
    fLittleEndian = order == kLittleEndianMark;
    offset = U32(providedHeader + 4, fLittleEndian);
  } else {
    // Four bytes come first because the version word among them decides whether 4 or 12 more
    // belong to the header.
    if (base < 0 || !stream.SetPosition(base) || !stream.ReadBuffer(h, 4)) return false;
    Word order = LoadU16LE(h);
    if (order != kLittleEndianMark && order != kBigEndianMark) return false;
    fLittleEndian = order == kLittleEndianMark;
    if (U16(h + 2, fLittleEndian) == kBigTIFFVersion) {
      // BigTIFF: offset byte size 8, a zero word, then a 64-bit first-IFD offset.
      if (!stream.ReadBuffer(h + 4, 12)) return false;
      if (U16(h + 4, fLittleEndian) != 8 || U16(h + 6, fLittleEndian) != 0) return false;
      SetIsBigTIFF(true);
      offset = U64(h + 8, fLittleEndian);
    } else {
      if (!stream.ReadBuffer(h + 4, 4)) return false;
      offset = U32(h + 4, fLittleEndian);
    }
    if (offset == 0) return false;
  }
  // The range check uses the absolute position, but the caller receives the offset relative to
  // base, which is the form ReadIFD expects. On failure firstIFD stays 0.
  int64_t pos = AbsolutePos(offset);
  if (pos < 0 || pos >= stream.Size()) return false;
  firstIFD = offset;
  return true;
}

// ---- IFD chain -------------------------------------------------------------------------

bool TZVTIFFIFDReader::ReadEntries(uint64_t count) {
  const size_t entrySize = fIsBigTIFF ? 20 : 12;
  // The caller must already have bounded count by the bytes left in the stream; that keeps this
  // product from overflowing and the allocation no larger than the stream.
  std::vector<Byte> raw(static_cast<size_t>(count) * entrySize);
  if (!raw.empty() && !fStream->ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()))) return false;
  fTags.resize(static_cast<size_t>(count));
  const bool le = fLittleEndian;
  for (size_t i = 0; i < fTags.size(); ++i) {
    const Byte* p = raw.data() + i * entrySize;
    TZVTIFFTag& t = fTags[i];
    t.Tag = U16(p, le);
    t.DataType = U16(p + 2, le);
    if (fIsBigTIFF) {
      t.DataNum = U64(p + 4, le);
      std::memcpy(t.Field, p + 12, 8);
      t.DataPos = U64(p + 12, le);
    } else {
      t.DataNum = U32(p + 4, le);
      std::memset(t.Field, 0, sizeof(t.Field));
      // The raw bytes are kept beside DataPos because inline values must be decoded by their own
      // width. A big-endian SHORT 5 is stored as 00 05 00 00: DataPos reads 327680, while the
      // first two Field bytes decode to 5.
      std::memcpy(t.Field, p + 8, 4);
      t.DataPos = U32(p + 8, le);
    }
  }
  return true;
}

// Goes on to the end of the chain after the wanted page is found, since imageCount needs the
// total. A negative imageIndex matches no page, so the call returns false but still counts.
// Whatever ends the walk, the pages completed before it remain counted.
bool TZVTIFFIFDReader::ReadIFD(Integer imageIndex, Integer& imageCount, uint64_t offset) {
  fTags.clear();
  fIndex.clear();
  fIFDOffset = 0;
  imageCount = 0;
  if (fStream == nullptr) return false;

  TZVStream& s = *fStream;
  const int64_t size = s.Size();
  const uint64_t countSize = fIsBigTIFF ? 8 : 2;
  const uint64_t entrySize = fIsBigTIFF ? 20 : 12;
  const int64_t nextSize = fIsBigTIFF ? 8 : 4;
  const bool le = fLittleEndian;

  // True when `next` continues the chain: not the end mark, not inside the header, not seen
  // before and inside the stream.
  std::unordered_set<uint64_t> visited;
  auto continues = [&](uint64_t next) {
    if (next < kMinIFDOffset || visited.count(next) != 0) return false;
    int64_t p = AbsolutePos(next);
    return p >= 0 && p < size;
  };
  auto readNext = [&](uint64_t& next) {
    Byte b[8];
    if (!s.ReadBuffer(b, nextSize)) return false;
    next = fIsBigTIFF ? U64(b, le) : U32(b, le);
    return true;
  };

  Integer pages = 0;
  bool found = false;
  uint64_t current = offset;
  // The limit applies to directories visited, including empty ones that do not count as pages.
  for (int64_t walked = 0; walked < kMaxDirectories; ++walked) {
    // Recorded before its link is followed, so a directory at 8 that links to 8 is counted once
    // and ends the walk.
    visited.insert(current);
    const int64_t pos = AbsolutePos(current);
    if (pos < 0 || pos >= size || !s.SetPosition(pos)) break;  // an empty IFD at the end

    Byte b[8];
    if (!s.ReadBuffer(b, static_cast<int64_t>(countSize))) break;
    const uint64_t count = fIsBigTIFF ? U64(b, le) : U16(b, le);

    uint64_t next = 0;
    if (count == 0) {
      // An empty directory is not a page; follow its link when there is one.
      if (!readNext(next) || !continues(next)) break;
      current = next;
      continue;
    }

    // The entries and the next offset must lie inside the stream; otherwise the directory is
    // cut off and not counted.
    const uint64_t left = static_cast<uint64_t>(size - pos) - countSize;
    // The count field was just read, so left cannot have wrapped below zero. Dividing avoids
    // overflow in count x entrySize: in a classic stream of 100 bytes with a directory at 8, left
    // is 90 and at most 7 entries are accepted. Room for the link after them is tested by
    // readNext.
    if (count > left / entrySize || count > static_cast<uint64_t>(std::numeric_limits<Integer>::max())) break;
    const bool selected = pages == imageIndex;
    if (selected) {
      if (!ReadEntries(count)) {
        fTags.clear();
        break;
      }
    } else if (!s.Skip(static_cast<int64_t>(count * entrySize))) {
      break;
    }
    if (!readNext(next)) {
      // Entries were already loaded, but a directory without a readable link does not count as a
      // page, so they are dropped and found stays false.
      if (selected) fTags.clear();
      break;
    }
    if (selected) {
      found = true;
      fIFDOffset = current;
    }
    ++pages;
    if (!continues(next)) break;
    current = next;
  }

  imageCount = pages;
  if (!found) fTags.clear();
  // Runs on failure too, so the index never refers to entries that have been cleared.
  IndexTags();
  return found;
}

void TZVTIFFIFDReader::IndexTags() {
  fIndex.resize(fTags.size());
  for (size_t i = 0; i < fTags.size(); ++i) fIndex[i] = {fTags[i].Tag, static_cast<uint32_t>(i)};
  // Pairs compare by tag, then by position, which keeps duplicates in file order: tags 256, 259,
  // 256 become (256,0), (256,2), (259,1).
  std::sort(fIndex.begin(), fIndex.end());
}

// ---- entries ---------------------------------------------------------------------------

const TZVTIFFTag* TZVTIFFIFDReader::Entry(Integer tag) const {
  Integer i = FindTAG(tag);
  return i < 0 ? nullptr : &fTags[static_cast<size_t>(i)];
}

Integer TZVTIFFIFDReader::FindTAG(Integer tag) const {
  // Without this check the cast to Word would wrap, and 65536 + 256 would find tag 256.
  if (tag < 0 || tag > 0xFFFF) return -1;
  // Index 0 is the smallest possible second member, so lower_bound lands on the first entry
  // carrying the tag.
  const std::pair<Word, uint32_t> key{static_cast<Word>(tag), 0};
  const auto it = std::lower_bound(fIndex.begin(), fIndex.end(), key);
  if (it == fIndex.end() || it->first != key.first) return -1;
  return static_cast<Integer>(it->second);
}

int64_t TZVTIFFIFDReader::GetDataNum(Integer tag) const {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(e->DataNum, std::numeric_limits<int64_t>::max()));
}

Integer TZVTIFFIFDReader::GetDataType(Integer tag) const {
  const TZVTIFFTag* e = Entry(tag);
  return e ? e->DataType : 0;
}

uint64_t TZVTIFFIFDReader::GetDataPos(Integer tag) const {
  const TZVTIFFTag* e = Entry(tag);
  return e ? e->DataPos : 0;
}

bool TZVTIFFIFDReader::ValueBytes(const TZVTIFFTag& e, uint64_t& bytes) {
  const auto sz = static_cast<uint64_t>(TypeSize(e.DataType));
  bytes = 0;
  // An unknown type has size 0 and succeeds with zero bytes, which callers treat as an empty
  // value; the size test also guards the division.
  if (sz != 0 && e.DataNum > std::numeric_limits<uint64_t>::max() / sz) return false;
  bytes = e.DataNum * sz;
  return true;
}

int64_t TZVTIFFIFDReader::GetDataLengthInBytes(Integer tag) const {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return 0;
  uint64_t bytes = 0;
  if (!ValueBytes(*e, bytes) || bytes > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(bytes);
}

bool TZVTIFFIFDReader::IsInline(const TZVTIFFTag& e) const {
  uint64_t bytes = 0;
  return ValueBytes(e, bytes) && bytes <= static_cast<uint64_t>(fDataPosSize);
}

bool TZVTIFFIFDReader::ReadValueBytes(const TZVTIFFTag& e, uint64_t skip, void* out, uint64_t n) {
  uint64_t total = 0;
  // Subtracting after skip is known to be within total keeps the range test free of overflow.
  if (!ValueBytes(e, total) || skip > total || n > total - skip) return false;
  if (n == 0) return true;
  // The size of the whole value decides where it lives, not the n bytes wanted. Three SHORTs take
  // 6 bytes: behind an offset in classic TIFF, inside the entry in BigTIFF.
  if (total <= static_cast<uint64_t>(fDataPosSize)) {
    std::memcpy(out, e.Field + skip, static_cast<size_t>(n));
    return true;
  }
  if (fStream == nullptr) return false;
  const int64_t pos = AbsolutePos(e.DataPos);
  const int64_t size = fStream->Size();
  if (pos < 0 || pos >= size) return false;
  const auto avail = static_cast<uint64_t>(size - pos);
  // Only the requested part must lie in the stream, so early elements of a value that is cut off
  // remain readable one at a time.
  if (skip > avail || n > avail - skip) return false;
  const int64_t at = pos + static_cast<int64_t>(skip);
  return fStream->SetPosition(at) && fStream->ReadBuffer(out, static_cast<int64_t>(n));
}

// Resolves byte order but not sign: an SSHORT of -2 comes out as 65534, and the ElementAs methods
// narrow it to int16_t to get -2 back. The caller must supply as many bytes at p as the type is
// wide.
uint64_t TZVTIFFIFDReader::DecodeElement(const TZVTIFFTag& e, const Byte* p) const {
  const bool le = fLittleEndian;
  switch (e.DataType) {
    case ttSHORT: case ttSSHORT:
      return U16(p, le);
    case ttLONG: case ttSLONG: case ttFLOAT: case ttIFD:
      return U32(p, le);
    case ttRATIONAL: case ttSRATIONAL:
      // Each half is swapped on its own, so 1/2 gives 0x0000000200000001 in either byte order; one
      // 64-bit load would exchange the halves in big-endian files.
      return uint64_t{U32(p, le)} | (uint64_t{U32(p + 4, le)} << 32);
    case ttDOUBLE: case ttLONG8: case ttSLONG8: case ttIFD8:
      return U64(p, le);
    default:
      return TypeSize(e.DataType) == 1 ? p[0] : 0;
  }
}

uint64_t TZVTIFFIFDReader::GetItem(Integer tag, int64_t i) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e || i < 0 || static_cast<uint64_t>(i) >= e->DataNum) return 0;
  const auto sz = static_cast<uint64_t>(TypeSize(e->DataType));
  if (sz == 0) return 0;
  Byte b[8] = {};
  // If i x sz wraps, the size of the whole value overflows as well, and ReadValueBytes refuses it.
  if (!ReadValueBytes(*e, static_cast<uint64_t>(i) * sz, b, sz)) return 0;
  return DecodeElement(*e, b);
}

double TZVTIFFIFDReader::ElementAsDouble(const TZVTIFFTag& e, uint64_t bits, bool signedRational) const {
  const auto lo = static_cast<uint32_t>(bits);
  const auto hi = static_cast<uint32_t>(bits >> 32);
  switch (e.DataType) {
    case ttSBYTE: return static_cast<int8_t>(bits);
    case ttSSHORT: return static_cast<int16_t>(bits);
    case ttSLONG: return static_cast<int32_t>(bits);
    case ttSLONG8: return static_cast<double>(static_cast<int64_t>(bits));
    case ttRATIONAL:
    case ttSRATIONAL:
      // The caller chooses the sign, not the field type: a RATIONAL of 4294967295/1 gives -1
      // through ReadRational and 4294967295 through ReadURational.
      if (signedRational) return Quotient(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
      return Quotient(lo, hi);
    case ttFLOAT: {
      float f;
      std::memcpy(&f, &lo, 4);
      return f;
    }
    case ttDOUBLE: {
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return static_cast<double>(bits);
  }
}

int64_t TZVTIFFIFDReader::ElementAsInteger(const TZVTIFFTag& e, uint64_t bits) const {
  switch (e.DataType) {
    case ttSBYTE: return static_cast<int8_t>(bits);
    case ttSSHORT: return static_cast<int16_t>(bits);
    case ttSLONG: return static_cast<int32_t>(bits);
    case ttRATIONAL:
    case ttFLOAT:
    case ttDOUBLE:
      // The quotient is rounded, not truncated: 7/2 is 3.5 and gives 4.
      return RoundToInt64(ElementAsDouble(e, bits, false));
    case ttSRATIONAL:
      return RoundToInt64(ElementAsDouble(e, bits, true));
    default:
      // Integers do not pass through double, which holds only 53 bits exactly, so 64-bit values
      // keep all their bits.
      return static_cast<int64_t>(bits);
  }
}

double TZVTIFFIFDReader::GetItemAsDouble(Integer tag, int64_t i) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return 0;
  // A failed GetItem returns 0 bits, which for a rational means 0/0; Quotient turns that into 0
  // instead of NaN.
  return ElementAsDouble(*e, GetItem(tag, i), e->DataType == ttSRATIONAL);
}

int64_t TZVTIFFIFDReader::ReadInteger(Integer tag, int64_t defaultValue, int64_t index) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return defaultValue;
  // The default covers only a missing tag. An index past the count or an unreadable value gives 0,
  // so callers cannot use the default to detect damaged data.
  return ElementAsInteger(*e, GetItem(tag, index));
}

double TZVTIFFIFDReader::ReadRational(Integer tag, double defaultValue, int64_t index) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return defaultValue;
  return ElementAsDouble(*e, GetItem(tag, index), true);
}

double TZVTIFFIFDReader::ReadURational(Integer tag, double defaultValue, int64_t index) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return defaultValue;
  return ElementAsDouble(*e, GetItem(tag, index), false);
}

std::vector<int64_t> TZVTIFFIFDReader::ReadArrayIntegers(Integer tag) {
  std::vector<int64_t> out;
  std::vector<Byte> raw = ReadRawDataAsArrayOfByte(tag);
  const TZVTIFFTag* e = Entry(tag);
  // An unknown type yields no raw bytes, so this return also protects the division by sz below.
  if (!e || raw.empty()) return out;
  const auto sz = static_cast<size_t>(TypeSize(e->DataType));
  // raw holds exactly DataNum x sz bytes, so the count is bounded by what the stream holds.
  const size_t n = raw.size() / sz;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = ElementAsInteger(*e, DecodeElement(*e, raw.data() + i * sz));
  return out;
}

bool TZVTIFFIFDReader::ReadRawData(Integer tag, void* buffer, int64_t bufferSize) {
  const TZVTIFFTag* e = Entry(tag);
  uint64_t total = 0;
  if (!e || !ValueBytes(*e, total) || bufferSize < 0 || total > static_cast<uint64_t>(bufferSize)) return false;
  // An empty value succeeds even with a null buffer, so the null check has to come after this
  // line.
  if (total == 0) return true;
  if (buffer == nullptr) return false;
  return ReadValueBytes(*e, 0, buffer, total);
}

std::vector<Byte> TZVTIFFIFDReader::ReadRawDataAsArrayOfByte(Integer tag) {
  std::vector<Byte> out;
  const TZVTIFFTag* e = Entry(tag);
  uint64_t total = 0;
  if (!e || !ValueBytes(*e, total) || total == 0) return out;
  // Check the range before allocating: the bytes must lie inside the stream (or inline).
  if (total > static_cast<uint64_t>(fDataPosSize)) {
    if (fStream == nullptr) return out;
    const int64_t pos = AbsolutePos(e->DataPos);
    const int64_t size = fStream->Size();
    if (pos < 0 || pos >= size || total > static_cast<uint64_t>(size - pos)) return out;
  }
  out.resize(static_cast<size_t>(total));
  // A failed read leaves the same empty vector as a missing tag or an empty value; callers that
  // must tell them apart have to check the length separately.
  if (!ReadValueBytes(*e, 0, out.data(), total)) out.clear();
  return out;
}

std::unique_ptr<TZVMemoryStream> TZVTIFFIFDReader::ReadRawDataAsStream(Integer tag) {
  if (!Entry(tag)) return nullptr;
  std::vector<Byte> raw = ReadRawDataAsArrayOfByte(tag);
  // No bytes but a nonzero length means the read failed; a value that is really empty still gives
  // an empty stream.
  if (raw.empty() && GetDataLengthInBytes(tag) != 0) return nullptr;
  return std::make_unique<TZVMemoryStream>(std::move(raw));
}

std::string TZVTIFFIFDReader::ReadString(Integer tag, bool cutAtNul) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e) return {};
  std::vector<Byte> raw = ReadRawDataAsArrayOfByte(tag);
  // `count` bytes of the value (all of it for 8-bit types).
  size_t n = static_cast<size_t>(std::min<uint64_t>(e->DataNum, raw.size()));
  // For wider types only the first DataNum bytes are kept: three SHORTs occupy 6 bytes and yield
  // 3. After a failed read n is 0 and the text is empty.
  std::string s(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(n));
  if (cutAtNul) {
    size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  }
  return s;
}

std::string TZVTIFFIFDReader::ReadWideString(Integer tag) {
  const TZVTIFFTag* e = Entry(tag);
  if (!e || e->DataNum < 2) return {};  // never a negative length
  std::vector<Byte> raw = ReadRawDataAsArrayOfByte(tag);
  // The count is taken as bytes, so 10 stands for five 16-bit units, of which the last is left
  // out.
  uint64_t chars = (e->DataNum - 2) / 2;
  // After a failed read raw is empty, and this cap keeps the loop from indexing into it.
  chars = std::min<uint64_t>(chars, raw.size() / 2);
  std::string out;
  out.reserve(static_cast<size_t>(chars));
  for (uint64_t i = 0; i < chars; ++i) {
    // Units are read little-endian even when the file itself is big-endian.
    uint32_t u = LoadU16LE(raw.data() + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < chars) {
      uint32_t lo = LoadU16LE(raw.data() + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // A pair makes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // extra increment skips the low half, which would otherwise be replaced as a lone
        // surrogate.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate
    AppendUtf8(out, u);
  }
  return out;
}

}  // namespace zelvaro
