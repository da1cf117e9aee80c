// The structure of a TIFF stream: its header, its chain of image file directories (IFDs) and
// the tag values of one selected IFD, in both byte orders, classic TIFF and BigTIFF.
//
// TZVTIFFIFDReader knows nothing about images. It never trusts the data: every count, offset and
// size is checked against the stream in 64-bit arithmetic, reads past the end give no entries or
// the caller's defaults, and a directory chain that loops back ends the walk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/stream.h"
#include "core/types.h"

namespace zelvaro {

// TIFF field types (TIFF 6.0 and BigTIFF).
enum TZVTIFFDataType : int32_t {
  ttBYTE = 1,
  ttASCII = 2,
  ttSHORT = 3,
  ttLONG = 4,
  ttRATIONAL = 5,
  ttSBYTE = 6,
  ttUNDEFINED = 7,
  ttSSHORT = 8,
  ttSLONG = 9,
  ttSRATIONAL = 10,
  ttFLOAT = 11,
  ttDOUBLE = 12,
  ttIFD = 13,
  ttLONG8 = 16,
  ttSLONG8 = 17,
  ttIFD8 = 18,
};

// One directory entry. The value field is kept as it stands in the file; `DataPos` is the
// value field read as an unsigned integer in the file's byte order (the values' offset when
// they do not fit inline).
struct TZVTIFFTag {
  Word Tag = 0;
  Word DataType = 0;
  uint64_t DataNum = 0;    // count of values
  uint64_t DataPos = 0;    // value field as an integer (offset when not inline)
  Byte Field[8] = {};      // value field bytes in file order (4 used in classic TIFF)
};

class TZVTIFFIFDReader {
 public:
  // Size in bytes of one value of a TIFF type; 0 for unknown types.
  static Integer TypeSize(Integer dataType);
  // The number of bytes of the classic and the BigTIFF header.
  static constexpr int32_t kClassicHeaderSize = 8;
  static constexpr int32_t kBigTIFFHeaderSize = 16;
  // A directory chain longer than this ends the walk (it bounds the bookkeeping on hostile data).
  static constexpr int64_t kMaxDirectories = int64_t{1} << 20;

  TZVTIFFIFDReader() = default;
  TZVTIFFIFDReader(const TZVTIFFIFDReader&) = default;
  TZVTIFFIFDReader& operator=(const TZVTIFFIFDReader&) = default;

  // ---- state ----
  bool LittleEndian() const { return fLittleEndian; }
  void SetLittleEndian(bool v) { fLittleEndian = v; }
  TZVStream* Stream() const { return fStream; }   // not owned
  void SetStream(TZVStream* s) { fStream = s; }
  int64_t StreamBase() const { return fStreamBase; }  // every offset counts from here
  void SetStreamBase(int64_t v) { fStreamBase = v; }
  bool IsBigTIFF() const { return fIsBigTIFF; }
  // Also sets DataPosSize (8 for BigTIFF, else 4).
  void SetIsBigTIFF(bool v) {
    fIsBigTIFF = v;
    fDataPosSize = v ? 8 : 4;
  }
  Integer DataPosSize() const { return fDataPosSize; }
  Integer NumTags() const { return static_cast<Integer>(fTags.size()); }
  // The entries of the selected IFD, in file order.
  const std::vector<TZVTIFFTag>& Tags() const { return fTags; }
  // Offset of the selected IFD (relative to the base), or 0 when none is selected.
  uint64_t IFDOffset() const { return fIFDOffset; }

  // Reads the header of the stream at `base` and returns the first IFD offset in `firstIFD`.
  // With `providedHeader` (8 bytes the caller has already read) nothing is read: the byte order
  // is its first word and the first IFD offset its second double word. Sets Stream, StreamBase,
  // LittleEndian and IsBigTIFF. False when the byte order is neither "II" nor "MM", a BigTIFF
  // header is malformed, the offset is 0 (unless a header was provided), or the offset is not
  // below the stream size.
  bool ReadHeader(TZVStream& stream, int64_t base, uint64_t& firstIFD, const Byte* providedHeader = nullptr);

  // Walks the chain from `offset`, selects the IFD whose page number is `imageIndex` and reads
  // its entries. Returns True when it was found; `imageCount` always receives the page count.
  bool ReadIFD(Integer imageIndex, Integer& imageCount, uint64_t offset);
  // Reads the single IFD at `offset` (page 0 of the chain there); for EXIF, GPS and
  // interoperability directories.
  bool ReadIFD(uint64_t offset) {
    Integer count = 0;
    return ReadIFD(0, count, offset);
  }

  // ---- entries of the selected IFD (the first entry with that tag) ----
  // The entry's index in Tags(), or -1. Looked up in an index of the entries sorted by tag, so
  // reading every tag of a directory of n entries costs n log n, not n squared.
  Integer FindTAG(Integer tag) const;
  // Count of values; 0 when absent (counts above INT64_MAX read as INT64_MAX).
  int64_t GetDataNum(Integer tag) const;
  // Field type; 0 when absent.
  Integer GetDataType(Integer tag) const;
  // The value field (see TZVTIFFTag::DataPos); 0 when absent.
  uint64_t GetDataPos(Integer tag) const;
  // count x type size; 0 when absent; INT64_MAX when the product does not fit in 64 bits.
  int64_t GetDataLengthInBytes(Integer tag) const;

  // Element i of the tag's values as its bit pattern in host order, zero-extended: bytes, words,
  // 32-bit and 64-bit values as they are; FLOAT and DOUBLE as their IEEE bits; RATIONAL and
  // SRATIONAL as numerator | denominator << 32. 0 when absent, beyond the count or unreadable.
  uint64_t GetItem(Integer tag, int64_t i);
  // Element i as a number: signed types sign-extended, rationals as their quotient
  // (a zero denominator counts as 1), floats as they are. 0 when absent or unreadable.
  double GetItemAsDouble(Integer tag, int64_t i);

  // The default when the tag is absent; for RATIONAL and SRATIONAL the quotient rounded half to
  // even; for FLOAT and DOUBLE the value rounded; otherwise element `index` (signed types
  // sign-extended). Values beyond the count read as 0.
  int64_t ReadInteger(Integer tag, int64_t defaultValue, int64_t index = 0);
  // numerator / denominator of element `index` (a zero denominator counts as 1), read signed or
  // unsigned; other numeric types give their value. The default when the tag is absent.
  double ReadRational(Integer tag, double defaultValue, int64_t index = 0);
  double ReadURational(Integer tag, double defaultValue, int64_t index = 0);
  // All values as integers (as ReadInteger); empty when absent or when the values do not lie
  // inside the stream.
  std::vector<int64_t> ReadArrayIntegers(Integer tag);

  // The raw value bytes (file byte order). ReadRawData copies GetDataLengthInBytes bytes into
  // `buffer` of `bufferSize` bytes; false when the tag is absent, the buffer is too small or the
  // bytes do not lie inside the stream.
  bool ReadRawData(Integer tag, void* buffer, int64_t bufferSize);
  std::vector<Byte> ReadRawDataAsArrayOfByte(Integer tag);
  // nullptr when absent or unreadable.
  std::unique_ptr<TZVMemoryStream> ReadRawDataAsStream(Integer tag);

  // The count bytes of the value as 8-bit text, cut at the first NUL when `cutAtNul`.
  std::string ReadString(Integer tag, bool cutAtNul = true);
  // (count - 2) / 2 UTF-16LE characters (the value minus its terminating NUL), as UTF-8.
  std::string ReadWideString(Integer tag);

  void Assign(const TZVTIFFIFDReader& other) { *this = other; }
  // Forgets the stream and the selected IFD; back to little-endian classic TIFF.
  void Clear();

 private:
  const TZVTIFFTag* Entry(Integer tag) const;
  // Total value size of an entry; false when it overflows 64 bits.
  static bool ValueBytes(const TZVTIFFTag& e, uint64_t& bytes);
  bool IsInline(const TZVTIFFTag& e) const;
  // Absolute stream position of base + offset, or -1 when it cannot be represented.
  int64_t AbsolutePos(uint64_t offset) const;
  // Reads `n` value bytes starting `skip` bytes into the entry's values; false when they do not
  // lie inside the stream.
  bool ReadValueBytes(const TZVTIFFTag& e, uint64_t skip, void* out, uint64_t n);
  uint64_t DecodeElement(const TZVTIFFTag& e, const Byte* p) const;
  double ElementAsDouble(const TZVTIFFTag& e, uint64_t bits, bool signedRational) const;
  int64_t ElementAsInteger(const TZVTIFFTag& e, uint64_t bits) const;
  bool ReadEntries(uint64_t count);
  // Rebuilds fIndex from fTags.
  void IndexTags();

  bool fLittleEndian = true;
  TZVStream* fStream = nullptr;
  int64_t fStreamBase = 0;
  bool fIsBigTIFF = false;
  Integer fDataPosSize = 4;
  uint64_t fIFDOffset = 0;
  std::vector<TZVTIFFTag> fTags;
  // (tag, index in fTags) for every entry, sorted; the first pair of a tag is its first entry.
  std::vector<std::pair<Word, uint32_t>> fIndex;
};

}  // namespace zelvaro
