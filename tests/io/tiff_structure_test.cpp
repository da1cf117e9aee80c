/*
 * Checks the TIFF directory reader against small files built in memory, where each offset, count
 * and link is known and can be damaged on purpose. A test describes directories as lists of
 * TEntry, and BuildTiff lays them out in either byte order as classic TIFF or BigTIFF. The
 * resulting TFile remembers where directories and their next links lie, so a test can patch them
 * afterwards. Opened puts a stream over the bytes and reads the header at once; its Page then
 * loads one directory, whose values are looked up by tag. The header has to come first, because it
 * supplies the byte order, the format and the start of the chain.
 */
#include "io/tiff_structure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zelvaro {
namespace {

// ---- a small TIFF writer for the tests --------------------------------------------------

struct TEntry {
  Word tag = 0;
  Word type = 0;
  std::vector<uint64_t> values;  // element bit patterns; rationals as num | den << 32
  std::vector<Byte> raw;         // raw value bytes instead of values (ASCII, UNDEFINED)
  // A count given here is written unchecked, so a test can claim far more elements than it
  // supplies.
  int64_t count = -1;            // -1: from values / raw
};

// Values are given as plain numbers; BuildTiff puts them into the byte order of the file.
TEntry E(Word tag, Word type, std::vector<uint64_t> v) { return TEntry{tag, type, std::move(v), {}, -1}; }
// The terminating NUL is part of the count, as TIFF requires: "abc" has count 4.
TEntry Ascii(Word tag, const std::string& s) {
  std::vector<Byte> raw(s.begin(), s.end());
  raw.push_back(0);
  return TEntry{tag, ttASCII, {}, raw, -1};
}
// These bytes are copied without swapping, so the caller must supply them in file order. Without a
// count, it becomes the number of bytes divided by the type size.
TEntry Raw(Word tag, Word type, std::vector<Byte> raw, int64_t count = -1) {
  return TEntry{tag, type, {}, std::move(raw), count};
}
// Rat(7, 2) is 0x0000000200000007. BuildTiff takes the halves apart again and writes the numerator
// first.
uint64_t Rat(uint32_t num, uint32_t den) { return uint64_t{num} | (uint64_t{den} << 32); }
// The casts to 32 bits come before the halves are joined. A negative numerator widened directly to
// 64 bits would fill the denominator with ones; -3 has to become 0xFFFFFFFD.
uint64_t SRat(int32_t num, int32_t den) {
  return Rat(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
}
uint64_t Bits(int64_t v) { return static_cast<uint64_t>(v); }
// Copies the IEEE bit pattern instead of converting the number: 1.5f gives 0x3FC00000.
uint64_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
uint64_t DoubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// A file image under construction, with the positions needed to patch it. The positions are file
// offsets and stay valid as the image grows, because bytes are only added at the end.
struct TFile {
  bool le = true;
  bool big = false;
  std::vector<Byte> bytes;
  std::vector<uint64_t> ifdPos;
  std::vector<uint64_t> nextField;  // position of each IFD's next-offset field

  // Overwrites bytes that must already exist; nothing is checked against the size. Bits of v above
  // the field size are dropped.
  void Put(uint64_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      // For 0x0102 in two bytes, big-endian shifts by 8 and then 0 and writes 01 02; little-endian
      // shifts by 0 and then 8 and writes 02 01.
      int shift = le ? 8 * i : 8 * (size - 1 - i);
      bytes[at + i] = static_cast<Byte>(v >> shift);
    }
  }
  // Grows the image first, since Put needs the room to exist.
  void Append(uint64_t v, int size) {
    bytes.resize(bytes.size() + size);
    Put(bytes.size() - size, v, size);
  }
  // Redirects the chain after the file is built. The target is not checked, which lets tests
  // create loops and links past the end.
  void SetNext(size_t ifd, uint64_t target) { Put(nextField[ifd], target, big ? 8 : 4); }
};

// Writes the header, then for each directory its entry count, entries and next link, followed by
// the values that do not fit in the entries. Offsets not yet known are written as 0 and patched
// when their target is placed.
TFile BuildTiff(bool le, bool big, const std::vector<std::vector<TEntry>>& ifds) {
  TFile f;
  f.le = le;
  f.big = big;
  f.bytes = {static_cast<Byte>(le ? 'I' : 'M'), static_cast<Byte>(le ? 'I' : 'M')};
  // The BigTIFF header is 16 bytes: order mark, version 43, offset size 8, a zero word and an
  // 8-byte offset. The classic one is 8 bytes with a 4-byte offset.
  if (big) {
    f.Append(43, 2);
    f.Append(8, 2);
    f.Append(0, 2);
    f.Append(0, 8);
  } else {
    f.Append(42, 2);
    f.Append(0, 4);
  }
  const int fieldSize = big ? 8 : 4;
  for (size_t k = 0; k < ifds.size(); ++k) {
    // TIFF places directories on even offsets, so an odd end is padded first.
    if (f.bytes.size() & 1) f.bytes.push_back(0);
    uint64_t pos = f.bytes.size();
    f.ifdPos.push_back(pos);
    // The first directory is linked from the header and later ones from their predecessor. The
    // last next field keeps its 0, which ends the chain.
    if (k == 0)
      f.Put(big ? 8 : 4, pos, big ? 8 : 4);
    else
      f.SetNext(k - 1, pos);
    const auto& entries = ifds[k];
    f.Append(entries.size(), big ? 8 : 2);
    std::vector<uint64_t> fieldAt;
    for (const TEntry& e : entries) {
      // An unknown type has size 0. The max in the next statement then keeps the division for raw
      // bytes valid.
      int sz = TZVTIFFIFDReader::TypeSize(e.type);
      int64_t count = e.count >= 0 ? e.count
                      : !e.raw.empty() ? static_cast<int64_t>(e.raw.size()) / std::max(sz, 1)
                                       : static_cast<int64_t>(e.values.size());
      f.Append(e.tag, 2);
      f.Append(e.type, 2);
      f.Append(static_cast<uint64_t>(count), big ? 8 : 4);
      // The value field is remembered because out-of-line data is placed after the whole table,
      // when its offset is finally known.
      fieldAt.push_back(f.bytes.size());
      f.Append(0, fieldSize);
    }
    f.nextField.push_back(f.bytes.size());
    f.Append(0, fieldSize);
    for (size_t i = 0; i < entries.size(); ++i) {
      const TEntry& e = entries[i];
      std::vector<Byte> data = e.raw;
      if (data.empty()) {
        // A scratch image in the same byte order reuses Append for encoding the elements.
        TFile tmp;
        tmp.le = le;
        int sz = TZVTIFFIFDReader::TypeSize(e.type);
        for (uint64_t v : e.values) {
          // A rational is two 32-bit numbers, each in file byte order. Written as one 8-byte
          // number, a big-endian file would get the denominator first.
          if (e.type == ttRATIONAL || e.type == ttSRATIONAL) {
            tmp.Append(v & 0xFFFFFFFFu, 4);
            tmp.Append(v >> 32, 4);
          } else {
            tmp.Append(v, sz);
          }
        }
        data = tmp.bytes;
      }
      // Small values sit left-justified in the entry and the rest of the field stays 0. Three
      // SHORTs take 6 bytes, so they are inline in BigTIFF but out of line in classic TIFF.
      if (data.size() <= static_cast<size_t>(fieldSize)) {
        if (!data.empty()) std::memcpy(&f.bytes[fieldAt[i]], data.data(), data.size());
      } else {
        // Padding comes before the offset is stored, so that the offset points at the data and not
        // at the pad byte.
        if (f.bytes.size() & 1) f.bytes.push_back(0);
        f.Put(fieldAt[i], f.bytes.size(), fieldSize);
        f.bytes.insert(f.bytes.end(), data.begin(), data.end());
      }
    }
  }
  return f;
}

// The reader keeps a pointer to the stream, so the two live together. The stream is declared first
// and is therefore destroyed last.
struct Opened {
  TZVMemStream stream;
  TZVTIFFIFDReader reader;
  uint64_t first = 0;
  bool header = false;
  explicit Opened(const std::vector<Byte>& b, int64_t base = 0)
      : stream(b.data(), static_cast<int64_t>(b.size())) {
    // The result is stored instead of asserted, because some tests expect the header to be
    // refused.
    header = reader.ReadHeader(stream, base, first);
  }
  // Walks from the offset found by the constructor, so the result means something only when header
  // is true.
  bool Page(Integer index, Integer& count) { return reader.ReadIFD(index, count, first); }
};

// ---- values in every byte order and layout ------------------------------------------------

struct Want {
  Word tag;
  Word type;
  std::vector<double> values;  // element values as numbers
  std::string text;            // ASCII
};

// Must stay in step with AllTypesWant, which has one row for each entry here. The patterns include
// sign cases, such as SSHORT 0x8000 for -32768 and SBYTE 0xFD for -3, and a LONG of 4000000000
// that exceeds the signed 32-bit range.
std::vector<TEntry> AllTypesIFD() {
  return {
      E(256, ttSHORT, {640}),
      E(257, ttLONG, {480}),
      E(258, ttSHORT, {8, 8, 8}),
      Ascii(270, "A description"),
      E(282, ttRATIONAL, {Rat(300, 1)}),
      E(283, ttRATIONAL, {Rat(7, 2)}),
      E(65001, ttSSHORT, {Bits(-5) & 0xFFFF, 0x8000, 7}),
      E(65002, ttSLONG, {Bits(-70000) & 0xFFFFFFFF}),
      E(65003, ttSRATIONAL, {SRat(-3, 4)}),
      E(65004, ttFLOAT, {FloatBits(1.5f), FloatBits(-2.25f)}),
      E(65005, ttDOUBLE, {DoubleBits(3.25)}),
      E(65006, ttSBYTE, {0xFF, 2, 0xFD}),
      Raw(65007, ttUNDEFINED, {0, 1, 2, 255, 7}),
      E(65008, ttBYTE, {9}),
      E(65009, ttLONG8, {uint64_t{1} << 40}),
      E(65010, ttSLONG8, {Bits(-(int64_t{1} << 40))}),
      E(65011, ttIFD, {1234}),
      E(65012, ttLONG, {4000000000u}),
      E(65013, ttSHORT, {1, 2}),
      Ascii(65014, "abc"),
  };
}

// The numbers are exactly representable as doubles, including 1099511627776, which is 2 to the
// power 40. That lets the test compare them without a tolerance.
const std::vector<Want>& AllTypesWant() {
  static const std::vector<Want> w = {
      {256, ttSHORT, {640}, ""},
      {257, ttLONG, {480}, ""},
      {258, ttSHORT, {8, 8, 8}, ""},
      {270, ttASCII, {}, "A description"},
      {282, ttRATIONAL, {300}, ""},
      {283, ttRATIONAL, {3.5}, ""},
      {65001, ttSSHORT, {-5, -32768, 7}, ""},
      {65002, ttSLONG, {-70000}, ""},
      {65003, ttSRATIONAL, {-0.75}, ""},
      {65004, ttFLOAT, {1.5, -2.25}, ""},
      {65005, ttDOUBLE, {3.25}, ""},
      {65006, ttSBYTE, {-1, 2, -3}, ""},
      {65007, ttUNDEFINED, {0, 1, 2, 255, 7}, ""},
      {65008, ttBYTE, {9}, ""},
      {65009, ttLONG8, {1099511627776.0}, ""},
      {65010, ttSLONG8, {-1099511627776.0}, ""},
      {65011, ttIFD, {1234}, ""},
      {65012, ttLONG, {4000000000.0}, ""},
      {65013, ttSHORT, {1, 2}, ""},
      {65014, ttASCII, {}, "abc"},
  };
  return w;
}

// One combination of byte order and format. The name serves only to label failures.
struct Layout {
  const char* name;
  bool le;
  bool big;
};
const Layout kLayouts[] = {
    {"little-endian", true, false},
    {"big-endian", false, false},
    {"BigTIFF little-endian", true, true},
    {"BigTIFF big-endian", false, true},
};

TEST(TIFFStructure, EveryTypeReadsTheSameInEveryByteOrderAndLayout) {
  for (const Layout& lay : kLayouts) {
    SCOPED_TRACE(lay.name);
    TFile f = BuildTiff(lay.le, lay.big, {AllTypesIFD()});
    Opened o(f.bytes);
    ASSERT_TRUE(o.header);
    EXPECT_EQ(o.reader.LittleEndian(), lay.le);
    EXPECT_EQ(o.reader.IsBigTIFF(), lay.big);
    EXPECT_EQ(o.reader.DataPosSize(), lay.big ? 8 : 4);
    // The first directory directly follows the header, at 8 in classic TIFF and 16 in BigTIFF.
    EXPECT_EQ(o.first, f.ifdPos[0]);
    Integer count = -1;
    ASSERT_TRUE(o.Page(0, count));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(o.reader.NumTags(), static_cast<Integer>(AllTypesWant().size()));
    EXPECT_EQ(o.reader.IFDOffset(), f.ifdPos[0]);
    for (const Want& w : AllTypesWant()) {
      SCOPED_TRACE(w.tag);
      ASSERT_GE(o.reader.FindTAG(w.tag), 0);
      EXPECT_EQ(o.reader.GetDataType(w.tag), w.type);
      if (w.type == ttASCII) {
        // The stored count includes the terminating NUL, hence one more than the text length.
        EXPECT_EQ(o.reader.GetDataNum(w.tag), static_cast<int64_t>(w.text.size() + 1));
        EXPECT_EQ(o.reader.ReadString(w.tag, true), w.text);
        EXPECT_EQ(o.reader.ReadString(w.tag, false), w.text + std::string(1, '\0'));
        continue;
      }
      ASSERT_EQ(o.reader.GetDataNum(w.tag), static_cast<int64_t>(w.values.size()));
      // The byte length is count times element size: three SHORTs give 6.
      EXPECT_EQ(o.reader.GetDataLengthInBytes(w.tag),
                static_cast<int64_t>(w.values.size()) * TZVTIFFIFDReader::TypeSize(w.type));
      std::vector<int64_t> ints = o.reader.ReadArrayIntegers(w.tag);
      ASSERT_EQ(ints.size(), w.values.size());
      for (size_t i = 0; i < w.values.size(); ++i) {
        EXPECT_EQ(o.reader.GetItemAsDouble(w.tag, static_cast<int64_t>(i)), w.values[i]) << i;
        // In the default rounding mode nearbyint rounds halves to even, the rule expected of the
        // reader: 3.5 becomes 4, and -2.25 becomes -2.
        int64_t asInt = static_cast<int64_t>(std::nearbyint(w.values[i]));
        EXPECT_EQ(ints[i], asInt) << i;
        EXPECT_EQ(o.reader.ReadInteger(w.tag, -99, static_cast<int64_t>(i)), asInt) << i;
      }
    }
    // Rationals, signed and unsigned.
    EXPECT_EQ(o.reader.ReadRational(65003, 0), -0.75);
    EXPECT_EQ(o.reader.ReadURational(283, 0), 3.5);
    EXPECT_EQ(o.reader.ReadRational(282, 0), 300.0);
    // Raw bytes come in file order.
    EXPECT_EQ(o.reader.ReadRawDataAsArrayOfByte(65007), (std::vector<Byte>{0, 1, 2, 255, 7}));
    // Raw reads are not swapped, unlike element reads, so the expected bytes depend on the byte
    // order.
    std::vector<Byte> shorts = o.reader.ReadRawDataAsArrayOfByte(258);
    const std::vector<Byte> wantShorts = lay.le ? std::vector<Byte>{8, 0, 8, 0, 8, 0} : std::vector<Byte>{0, 8, 0, 8, 0, 8};
    EXPECT_EQ(shorts, wantShorts);
    auto stream = o.reader.ReadRawDataAsStream(270);
    ASSERT_NE(stream, nullptr);
    // Thirteen characters and the NUL. The stream must come back at position 0, ready to be read
    // from the start.
    EXPECT_EQ(stream->Size(), 14);
    EXPECT_EQ(stream->Position(), 0);
  }
}

TEST(TIFFStructure, MissingTagsGiveDefaults) {
  TFile f = BuildTiff(true, false, {{E(256, ttSHORT, {5})}});
  Opened o(f.bytes);
  Integer count = 0;
  ASSERT_TRUE(o.Page(0, count));
  // Not found is -1 because 0 is a valid index.
  EXPECT_EQ(o.reader.FindTAG(999), -1);
  EXPECT_EQ(o.reader.GetDataNum(999), 0);
  EXPECT_EQ(o.reader.GetDataType(999), 0);
  EXPECT_EQ(o.reader.GetDataPos(999), 0u);
  EXPECT_EQ(o.reader.GetDataLengthInBytes(999), 0);
  EXPECT_EQ(o.reader.GetItem(999, 0), 0u);
  // The caller's default comes back only because the tag is absent. The checks at the end show
  // that a bad index on an existing tag gives 0 instead.
  EXPECT_EQ(o.reader.ReadInteger(999, 77), 77);
  EXPECT_EQ(o.reader.ReadRational(999, 2.5), 2.5);
  EXPECT_EQ(o.reader.ReadURational(999, 1.5), 1.5);
  EXPECT_TRUE(o.reader.ReadArrayIntegers(999).empty());
  EXPECT_EQ(o.reader.ReadString(999), "");
  EXPECT_EQ(o.reader.ReadWideString(999), "");
  EXPECT_EQ(o.reader.ReadRawDataAsStream(999), nullptr);
  Byte buf[4];
  EXPECT_FALSE(o.reader.ReadRawData(999, buf, 4));
  // Beyond the count an element reads as 0 (the tag exists, so not the default).
  EXPECT_EQ(o.reader.GetItem(256, 1), 0u);
  EXPECT_EQ(o.reader.ReadInteger(256, 77, 1), 0);
  EXPECT_EQ(o.reader.ReadInteger(256, 77, -1), 0);
}

// A RATIONAL read as an integer is the quotient rounded half to even; a zero denominator
// reads as the numerator.
TEST(TIFFStructure, RationalAsIntegerRoundsHalfToEven) {
  struct Case {
    uint64_t value;
    Word type;
    int64_t want;
  } cases[] = {
      {Rat(7, 2), ttRATIONAL, 4},   {Rat(5, 2), ttRATIONAL, 2},   {Rat(9, 0), ttRATIONAL, 9},
      {Rat(1, 3), ttRATIONAL, 0},   {Rat(2, 3), ttRATIONAL, 1},   {Rat(0xFFFFFFFF, 1), ttRATIONAL, 4294967295},
      {SRat(-5, 2), ttSRATIONAL, -2}, {SRat(-7, 2), ttSRATIONAL, -4}, {SRat(-9, 0), ttSRATIONAL, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TFile f = BuildTiff(false, false, {{E(282, c.type, {c.value})}});
    Opened o(f.bytes);
    Integer n = 0;
    ASSERT_TRUE(o.Page(0, n));
    // The default of -1 differs from the wanted results, so a failed lookup cannot pass.
    EXPECT_EQ(o.reader.ReadInteger(282, -1), c.want);
  }
  TFile f = BuildTiff(true, false, {{E(282, ttRATIONAL, {Rat(9, 0)}), E(283, ttSRATIONAL, {SRat(-1, 4)})}});
  Opened o(f.bytes);
  Integer n = 0;
  ASSERT_TRUE(o.Page(0, n));
  EXPECT_EQ(o.reader.ReadURational(282, 0), 9.0);
  EXPECT_EQ(o.reader.ReadRational(283, 0), -0.25);
  EXPECT_EQ(o.reader.ReadURational(283, 0), 4294967295.0 / 4.0);  // unsigned view of -1/4
}

// An inline SHORT of a big-endian file stays in file order in the entry and is swapped when read.
TEST(TIFFStructure, BigEndianInlineValuesAreSwappedWhenRead) {
  TFile f = BuildTiff(false, false, {{E(262, ttSHORT, {5}), E(65013, ttSHORT, {1, 0x0203}), E(273, ttLONG, {0x01020304})}});
  Opened o(f.bytes);
  Integer n = 0;
  ASSERT_TRUE(o.Page(0, n));
  const TZVTIFFTag& t = o.reader.Tags()[0];
  EXPECT_EQ(t.Tag, 262);
  EXPECT_EQ(t.DataType, ttSHORT);
  EXPECT_EQ(t.DataNum, 1u);
  // The value 5 occupies the first two bytes of the field, high byte first. Swapping the whole
  // field as one 32-bit number would move it to the wrong end.
  EXPECT_EQ(std::vector<Byte>(t.Field, t.Field + 4), (std::vector<Byte>{0, 5, 0, 0}));
  EXPECT_EQ(o.reader.GetItem(262, 0), 5u);
  // The two SHORTs are stored as 00 01 02 03, so element 1 starts at byte 2 of the field and reads
  // 0x0203.
  EXPECT_EQ(o.reader.GetItem(65013, 1), 0x0203u);
  EXPECT_EQ(o.reader.GetItem(273, 0), 0x01020304u);
  // GetDataPos decodes the field as an offset; for this inline LONG that is the value itself.
  EXPECT_EQ(o.reader.GetDataPos(273), 0x01020304u);
}

TEST(TIFFStructure, WideStringsAreUtf16LittleEndianWithoutTheirTerminator) {
  // Writes the low byte of each unit first: 'A' becomes 41 00.
  auto utf16 = [](std::u16string s, bool nul = true) {
    std::vector<Byte> v;
    if (nul) s.push_back(0);
    for (char16_t c : s) {
      v.push_back(static_cast<Byte>(c));
      v.push_back(static_cast<Byte>(c >> 8));
    }
    return v;
  };
  // A count of -1 lets BuildTiff work it out from the bytes. In the odd case, 41 00 42 00 00 holds
  // two whole units and a spare byte. The spare byte is ignored and the last whole unit is dropped
  // as the terminator, leaving "A". An unpaired surrogate becomes U+FFFD.
  struct Case {
    const char* name;
    std::vector<Byte> raw;
    int64_t count;
    std::string want;
  } cases[] = {
      {"ascii", utf16(u"Zelvaro"), -1, "Zelvaro"},
      {"accented", utf16(u"\u017Eelva"), -1, "\xC5\xBE" "elva"},
      {"surrogate pair", utf16(u"\U0001F600"), -1, "\xF0\x9F\x98\x80"},
      {"lone surrogate", utf16(u"a\xD800" "b"), -1, "a\xEF\xBF\xBD" "b"},
      {"empty", utf16(u""), -1, ""},
      {"one byte", {0x41}, -1, ""},
      {"count zero", {}, 0, ""},
      {"odd count", {0x41, 0, 0x42, 0, 0}, -1, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tag has type BYTE although it holds 16-bit units, so its count is in bytes. The reader
    // has to do the pairing.
    std::vector<TEntry> ifd = {Raw(40091, ttBYTE, c.raw, c.count), E(256, ttSHORT, {1})};
    TFile f = BuildTiff(true, false, {ifd});
    Opened o(f.bytes);
    Integer n = 0;
    ASSERT_TRUE(o.Page(0, n));
    EXPECT_EQ(o.reader.ReadWideString(40091), c.want);
  }
}

// ---- directory chains ----------------------------------------------------------------------

std::vector<std::vector<TEntry>> Pages(int n) {
  // Each directory holds a single value, 100 plus its index, so a test can tell which one was
  // read: the third gives 102.
  std::vector<std::vector<TEntry>> p;
  for (int i = 0; i < n; ++i) p.push_back({E(256, ttSHORT, {static_cast<uint64_t>(100 + i)})});
  return p;
}

TEST(TIFFStructure, SelectsEachPageAndCountsThem) {
  for (const Layout& lay : kLayouts) {
    SCOPED_TRACE(lay.name);
    TFile f = BuildTiff(lay.le, lay.big, Pages(3));
    Opened o(f.bytes);
    ASSERT_TRUE(o.header);
    for (Integer i = 0; i < 3; ++i) {
      Integer count = -1;
      ASSERT_TRUE(o.Page(i, count));
      EXPECT_EQ(count, 3);
      EXPECT_EQ(o.reader.ReadInteger(256, 0), 100 + i);
      EXPECT_EQ(o.reader.IFDOffset(), f.ifdPos[static_cast<size_t>(i)]);
    }
    Integer count = -1;
    // An index past the end still walks the whole chain, so the count is set although the call
    // fails.
    EXPECT_FALSE(o.Page(5, count));
    EXPECT_EQ(count, 3);
    // After a failed selection no entries of the previously read directory may remain.
    EXPECT_EQ(o.reader.NumTags(), 0);
    // A negative index selects nothing, but the directories are still counted.
    EXPECT_FALSE(o.Page(-1, count));
    EXPECT_EQ(count, 3);
  }
}

// Chains that loop back end at the first offset seen before; each IFD counts once.
TEST(TIFFStructure, LoopingChainsEnd) {
  struct Case {
    const char* name;
    int pages;
    std::vector<std::pair<size_t, int>> links;  // IFD -> target IFD (-1: the header)
    Integer wantCount;
  } cases[] = {
      {"last to first", 3, {{2, 0}}, 3},
      {"last to middle", 4, {{3, 1}}, 4},
      {"self loop", 1, {{0, 0}}, 1},
      {"two-cycle", 2, {{1, 0}}, 2},
      {"into the header", 2, {{1, -1}}, 2},
  };
  for (const Layout& lay : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lay.name) + " / " + c.name);
      TFile f = BuildTiff(lay.le, lay.big, Pages(c.pages));
      // Offset 4 lies inside the header in both formats, so it stands for a link that leads back
      // into the header.
      for (auto [from, to] : c.links) f.SetNext(from, to < 0 ? 4 : f.ifdPos[static_cast<size_t>(to)]);
      Opened o(f.bytes);
      Integer count = -1;
      // The last directory must still be reachable in spite of the loop, while the index after it
      // must fail and not wrap around to the first.
      EXPECT_TRUE(o.Page(c.pages - 1, count));
      EXPECT_EQ(count, c.wantCount);
      EXPECT_FALSE(o.Page(c.pages, count));
      EXPECT_EQ(count, c.wantCount);
    }
  }
}

// An IFD with no entries is skipped and not counted; a loop through empty IFDs ends too.
TEST(TIFFStructure, EmptyDirectoriesAreSkipped) {
  for (const Layout& lay : kLayouts) {
    SCOPED_TRACE(lay.name);
    auto pages = Pages(3);
    // Clearing the list still leaves a directory in the file, with an entry count of 0 and a next
    // link.
    pages[1].clear();
    TFile f = BuildTiff(lay.le, lay.big, pages);
    Opened o(f.bytes);
    Integer count = -1;
    ASSERT_TRUE(o.Page(1, count));
    EXPECT_EQ(count, 2);
    // Index 1 now selects the third directory, whose value is 102, because the empty one takes no
    // index.
    EXPECT_EQ(o.reader.ReadInteger(256, 0), 102);

    // The empty IFD points back to the first one.
    f.SetNext(1, f.ifdPos[0]);
    // A new Opened is made over the patched bytes. The count falls to 1, because nothing links to
    // the third directory any more.
    Opened loop(f.bytes);
    EXPECT_TRUE(loop.Page(0, count));
    EXPECT_EQ(count, 1);

    // The empty IFD links to itself.
    f.SetNext(1, f.ifdPos[1]);
    Opened self(f.bytes);
    EXPECT_TRUE(self.Page(0, count));
    EXPECT_EQ(count, 1);

    // The empty IFD ends the chain with 0: the header is not read as a directory.
    f.SetNext(1, 0);
    Opened end(f.bytes);
    EXPECT_FALSE(end.Page(1, count));
    EXPECT_EQ(count, 1);
  }
}

TEST(TIFFStructure, OffsetsCountFromTheBase) {
  TFile f = BuildTiff(false, false, Pages(2));
  // The filler has an odd length and nonzero bytes, so an offset wrongly taken from the stream
  // start would miss its target. A directory at offset 8 really lies at 45.
  std::vector<Byte> embedded(37, 0xAB);
  embedded.insert(embedded.end(), f.bytes.begin(), f.bytes.end());
  Opened o(embedded, 37);
  ASSERT_TRUE(o.header);
  EXPECT_EQ(o.reader.StreamBase(), 37);
  Integer count = 0;
  ASSERT_TRUE(o.Page(1, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(o.reader.ReadInteger(256, 0), 101);
}

TEST(TIFFStructure, ProvidedHeaderIsUsedInsteadOfReading) {
  TFile f = BuildTiff(false, false, Pages(1));
  TZVMemStream s(f.bytes.data(), static_cast<int64_t>(f.bytes.size()));
  TZVTIFFIFDReader r;
  uint64_t first = 0;
  Byte header[8];
  std::memcpy(header, f.bytes.data(), 8);
  // The stream is left at an arbitrary position, since a header passed in must not depend on where
  // the stream stands.
  s.SetPosition(5);
  ASSERT_TRUE(r.ReadHeader(s, 0, first, header));
  EXPECT_FALSE(r.LittleEndian());
  EXPECT_EQ(first, f.ifdPos[0]);
  // A provided header may carry a zero offset.
  Byte zero[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // The same zero offset is refused when the header is read from the stream, as the "zero offset"
  // case of BadHeadersAreRejected shows.
  EXPECT_TRUE(r.ReadHeader(s, 0, first, zero));
  EXPECT_EQ(first, 0u);
  // The order mark is checked even for a header that is passed in.
  Byte bad[8] = {'X', 'X', 42, 0, 8, 0, 0, 0};
  EXPECT_FALSE(r.ReadHeader(s, 0, first, bad));
}

TEST(TIFFStructure, BadHeadersAreRejected) {
  auto le32 = [](uint32_t v) {
    return std::vector<Byte>{static_cast<Byte>(v), static_cast<Byte>(v >> 8), static_cast<Byte>(v >> 16),
                             static_cast<Byte>(v >> 24)};
  };
  auto cat = [](std::vector<Byte> a, const std::vector<Byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Padding puts the directory offsets 8 and 16 inside the stream. The "offset at end" case leaves
  // it out, so its offset equals the file size and is refused.
  std::vector<Byte> pad(32, 0);
  // The "BigTIFF offset too large" case sets the top bit of the 64-bit offset, which puts it
  // outside the signed range used for stream positions. The classic version number is not checked:
  // 7 is accepted like 42.
  struct Case {
    const char* name;
    std::vector<Byte> bytes;
    bool ok;
  } cases[] = {
      {"classic", cat(cat({'I', 'I', 42, 0}, le32(8)), pad), true},
      {"version not checked", cat(cat({'I', 'I', 7, 0}, le32(8)), pad), true},
      {"empty", {}, false},
      {"byte order only", {'I', 'I'}, false},
      {"no offset", {'I', 'I', 42, 0}, false},
      {"bad byte order", cat(cat({'I', 'M', 42, 0}, le32(8)), pad), false},
      {"zero offset", cat(cat({'I', 'I', 42, 0}, le32(0)), pad), false},
      {"offset at end", cat({'I', 'I', 42, 0}, le32(8)), false},
      {"offset past end", cat(cat({'I', 'I', 42, 0}, le32(0xFFFFFFFF)), pad), false},
      {"BigTIFF", cat(cat(cat({'I', 'I', 43, 0, 8, 0, 0, 0}, le32(16)), le32(0)), pad), true},
      {"BigTIFF bad byte size", cat(cat(cat({'I', 'I', 43, 0, 4, 0, 0, 0}, le32(16)), le32(0)), pad), false},
      {"BigTIFF bad zero word", cat(cat(cat({'I', 'I', 43, 0, 8, 0, 1, 0}, le32(16)), le32(0)), pad), false},
      {"BigTIFF offset too large", cat(cat(cat({'I', 'I', 43, 0, 8, 0, 0, 0}, le32(16)), le32(0x80000000)), pad), false},
      {"BigTIFF cut", {'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o(c.bytes);
    EXPECT_EQ(o.header, c.ok);
  }
}

// ---- hostile counts and sizes ------------------------------------------------------------

TEST(TIFFStructure, HostileCountsAreBoundedByTheStream) {
  // Classic IFD claiming 65535 entries in a tiny file: not a page, nothing allocated.
  {
    TFile f = BuildTiff(true, false, Pages(1));
    // A table of 65535 entries at 12 bytes each needs 786420 bytes, but this file has only 26.
    f.Put(f.ifdPos[0], 0xFFFF, 2);
    Opened o(f.bytes);
    Integer count = -1;
    EXPECT_FALSE(o.Page(0, count));
    EXPECT_EQ(count, 0);
  }
  // BigTIFF entry counts near 2^64 and 2^63.
  for (uint64_t n : {~uint64_t{0}, uint64_t{1} << 63, (~uint64_t{0}) / 20 + 1, uint64_t{3}}) {
    SCOPED_TRACE(n);
    TFile f = BuildTiff(false, true, Pages(1));
    // A product of count and entry size in 64 bits would wrap for the large counts: 2^63 x 20
    // gives 0, and the third value gives 4. Such a result would seem to fit in the file. The count
    // of 3 does not overflow, but the file holds a single entry.
    f.Put(f.ifdPos[0], n, 8);
    Opened o(f.bytes);
    Integer count = -1;
    EXPECT_FALSE(o.Page(0, count));
    EXPECT_EQ(count, 0);
  }
  // Value counts whose byte size overflows or exceeds the stream.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    // The explicit counts override the few elements that are really stored, so the directory is
    // well formed while its values claim to run past the end.
    std::vector<TEntry> ifd = {
        TEntry{273, ttLONG, {1, 2, 3}, {}, 0xFFFFFFFF},               // 16 GiB of LONGs
        TEntry{324, ttDOUBLE, {1, 2}, {}, big ? INT64_MAX : 0x7FFFFFFF},  // overflows 64 bits in BigTIFF
        TEntry{270, ttASCII, {}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0}, 0xFFFFFFF0},
        TEntry{40091, ttBYTE, {}, {'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0, 0}, 0xFFFFFFF0},
        E(256, ttSHORT, {7}),
    };
    TFile f = BuildTiff(true, big, {ifd});
    // The offset skips the 8-byte entry count, the 20-byte first entry, and the tag and type of
    // the second. With 2^62 elements of 8 bytes, the length would be 2^65.
    if (big) {
      // count field of entry 1 (DOUBLE): near 2^63 so that count x 8 overflows
      f.Put(f.ifdPos[0] + 8 + 20 + 4, uint64_t{1} << 62, 8);
    }
    Opened o(f.bytes);
    Integer count = 0;
    ASSERT_TRUE(o.Page(0, count));
    // The product is 17179869180, so it has to be computed in 64 bits.
    EXPECT_EQ(o.reader.GetDataLengthInBytes(273), int64_t{0xFFFFFFFF} * 4);
    // Whole-value reads give all or nothing. A value that does not fit in the stream yields an
    // empty result, not a shortened one.
    EXPECT_TRUE(o.reader.ReadArrayIntegers(273).empty());
    EXPECT_TRUE(o.reader.ReadRawDataAsArrayOfByte(273).empty());
    EXPECT_EQ(o.reader.ReadRawDataAsStream(273), nullptr);
    // Elements that do lie in the stream still read; the rest give 0.
    EXPECT_EQ(o.reader.GetItem(273, 0), 1u);
    // This index is below the claimed count but its position is outside the stream, so both limits
    // have to be checked.
    EXPECT_EQ(o.reader.GetItem(273, 0xFFFFFFFE), 0u);
    if (big) {
      // A length that would overflow is held at the largest value, so later comparisons with the
      // stream size still refuse it.
      EXPECT_EQ(o.reader.GetDataLengthInBytes(324), INT64_MAX);
    }
    EXPECT_TRUE(o.reader.ReadArrayIntegers(324).empty());
    EXPECT_EQ(o.reader.GetItem(324, 1000000), 0u);
    std::vector<Byte> small(16);
    // The stated size is far larger than the real buffer. The call must fail before it writes
    // anything.
    EXPECT_FALSE(o.reader.ReadRawData(324, small.data(), INT64_MAX));
    EXPECT_EQ(o.reader.ReadString(270), "");
    EXPECT_EQ(o.reader.ReadWideString(40091), "");
    // Bad entries do not spoil the directory: the valid tag after them still reads.
    EXPECT_EQ(o.reader.ReadInteger(256, 0), 7);
  }
}

TEST(TIFFStructure, RawDataNeedsARoomyBuffer) {
  // Six bytes do not fit in the 4-byte field, so tag 700 lies out of line while the SHORT is
  // inline. Both paths are covered.
  TFile f = BuildTiff(true, false, {{Raw(700, ttBYTE, {1, 2, 3, 4, 5, 6}), E(256, ttSHORT, {3})}});
  Opened o(f.bytes);
  Integer n = 0;
  ASSERT_TRUE(o.Page(0, n));
  std::vector<Byte> buf(6, 0);
  // A buffer one byte short is refused and not filled in part; a negative size is refused as well.
  EXPECT_FALSE(o.reader.ReadRawData(700, buf.data(), 5));
  EXPECT_FALSE(o.reader.ReadRawData(700, buf.data(), -1));
  ASSERT_TRUE(o.reader.ReadRawData(700, buf.data(), 6));
  EXPECT_EQ(buf, (std::vector<Byte>{1, 2, 3, 4, 5, 6}));
  Byte two[2] = {};
  ASSERT_TRUE(o.reader.ReadRawData(256, two, 2));
  EXPECT_EQ(two[0], 3);
}

TEST(TIFFStructure, UnknownTypesHaveSizeZero) {
  for (Integer t : {0, 19, 100, 65535}) EXPECT_EQ(TZVTIFFIFDReader::TypeSize(t), 0) << t;
  // Indexed by the type code, so the position in the table matters. Index 0 is no type and has
  // size 0.
  const Integer sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  for (Integer t = 0; t <= 18; ++t) EXPECT_EQ(TZVTIFFIFDReader::TypeSize(t), sizes[t]) << t;
  TFile f = BuildTiff(true, false, {{TEntry{5000, 99, {}, {}, 1000}, E(256, ttSHORT, {3})}});
  Opened o(f.bytes);
  Integer n = 0;
  ASSERT_TRUE(o.Page(0, n));
  // The count is reported as stored even though the element size is unknown; the byte length then
  // comes out as 0.
  EXPECT_EQ(o.reader.GetDataNum(5000), 1000);
  EXPECT_EQ(o.reader.GetDataLengthInBytes(5000), 0);
  EXPECT_EQ(o.reader.GetItem(5000, 0), 0u);
  // The tag exists, so the result is 0 and not the default of 9.
  EXPECT_EQ(o.reader.ReadInteger(5000, 9), 0);
  EXPECT_TRUE(o.reader.ReadArrayIntegers(5000).empty());
}

// Every prefix of a valid file ends cleanly: directories that are cut off are not counted, and a
// value either reads as in the whole file or not at all.
TEST(TIFFStructure, TruncatedFilesEndCleanly) {
  for (const Layout& lay : kLayouts) {
    SCOPED_TRACE(lay.name);
    auto pages = Pages(2);
    // The directory with the varied types comes last, so cuts near the end of the file fall into
    // its entries and out-of-line values.
    pages.push_back(AllTypesIFD());
    TFile f = BuildTiff(lay.le, lay.big, pages);
    Opened whole(f.bytes);
    Integer fullCount = 0;
    ASSERT_TRUE(whole.Page(2, fullCount));
    ASSERT_EQ(fullCount, 3);
    std::vector<std::vector<Byte>> want;
    // Raw bytes in directory order, so that the same index can be used for the entries of a cut
    // file.
    for (const TZVTIFFTag& t : whole.reader.Tags()) want.push_back(whole.reader.ReadRawDataAsArrayOfByte(t.Tag));

    // Tries each length below the full size, so the cut falls inside every field once.
    for (size_t len = 0; len < f.bytes.size(); ++len) {
      std::vector<Byte> cut(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(len));
      Opened o(cut);
      if (!o.header) continue;
      Integer count = -1;
      bool found = o.Page(2, count);
      EXPECT_LE(count, 3) << len;
      // The last directory ends before its out-of-line values, so it is complete in some prefixes.
      if (!found) {
        EXPECT_EQ(o.reader.NumTags(), 0);
        continue;
      }
      EXPECT_EQ(count, 3);
      for (size_t i = 0; i < o.reader.Tags().size(); ++i) {
        std::vector<Byte> got = o.reader.ReadRawDataAsArrayOfByte(o.reader.Tags()[i].Tag);
        // An empty result is accepted, because the value may lie beyond the cut. Anything returned
        // must equal the full value.
        if (!got.empty()) {
          EXPECT_EQ(got, want[i]) << len << " tag " << o.reader.Tags()[i].Tag;
        }
        // The results are ignored on purpose: these calls only have to return normally on a value
        // that may be cut.
        o.reader.ReadArrayIntegers(o.reader.Tags()[i].Tag);
        o.reader.ReadString(o.reader.Tags()[i].Tag);
      }
    }
  }
}

// The table of truncations and corruptions a TIFF reader meets in the wild.
TEST(TIFFStructure, CorruptedFilesTable) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; whatever they need is
    // taken from the TFile.
    void (*corrupt)(TFile&);
    bool header;
    // Expected count of usable directories. One whose next field is cut does not count, even with
    // its entries whole, so "next offset cut" expects 0.
    Integer pages;
  } cases[] = {
      {"intact", [](TFile&) {}, true, 3},
      {"header only", [](TFile& f) { f.bytes.resize(8); }, false, 0},
      {"first IFD count cut", [](TFile& f) { f.bytes.resize(f.ifdPos[0] + 1); }, true, 0},
      {"first IFD entries cut", [](TFile& f) { f.bytes.resize(f.ifdPos[0] + 9); }, true, 0},
      {"next offset cut", [](TFile& f) { f.bytes.resize(f.nextField[0] + 2); }, true, 0},
      {"second IFD cut", [](TFile& f) { f.bytes.resize(f.ifdPos[1] + 4); }, true, 1},
      {"next past end", [](TFile& f) { f.SetNext(0, 0x7FFFFFF0); }, true, 1},
      {"next inside header", [](TFile& f) { f.SetNext(0, 2); }, true, 1},
      {"next odd inside data", [](TFile& f) { f.SetNext(1, f.ifdPos[1] + 1); }, true, 2},
      {"loop to start", [](TFile& f) { f.SetNext(2, f.ifdPos[0]); }, true, 3},
  };
  for (const Layout& lay : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lay.name) + " / " + c.name);
      // Built anew for each case, since the corruption changes the image in place.
      TFile f = BuildTiff(lay.le, lay.big, Pages(3));
      c.corrupt(f);
      Opened o(f.bytes);
      EXPECT_EQ(o.header, c.header);
      if (!o.header) continue;
      Integer count = -1;
      // The return value is not needed: cases that expect 0 directories fail here, and the count
      // tells them apart.
      o.Page(0, count);
      if (std::string(c.name) == "next odd inside data") {
        // Whatever the misaligned bytes say, the walk ends with at least the two good pages.
        EXPECT_GE(count, 2);
        continue;
      }
      EXPECT_EQ(count, c.pages);
    }
  }
}

TEST(TIFFStructure, AssignAndClear) {
  TFile f = BuildTiff(false, true, Pages(2));
  Opened o(f.bytes);
  Integer n = 0;
  ASSERT_TRUE(o.Page(1, n));
  TZVTIFFIFDReader copy;
  copy.Assign(o.reader);
  // The copy points at the same stream object, so that stream must outlive both readers.
  EXPECT_EQ(copy.Stream(), &o.stream);
  EXPECT_FALSE(copy.LittleEndian());
  EXPECT_TRUE(copy.IsBigTIFF());
  EXPECT_EQ(copy.NumTags(), 1);
  EXPECT_EQ(copy.ReadInteger(256, 0), 101);
  // Clear returns the reader to its defaults: no stream, no entries, little-endian, classic.
  copy.Clear();
  EXPECT_EQ(copy.Stream(), nullptr);
  EXPECT_EQ(copy.NumTags(), 0);
  EXPECT_TRUE(copy.LittleEndian());
  EXPECT_FALSE(copy.IsBigTIFF());
  EXPECT_EQ(copy.DataPosSize(), 4);
  EXPECT_FALSE(copy.ReadIFD(8));
  // Clearing the copy leaves the source reader's entries untouched, so the two do not share them.
  EXPECT_EQ(o.reader.ReadInteger(256, 0), 101);
}

// EXIF-style sub-directories: classic layout at an offset, read with the single-IFD form.
TEST(TIFFStructure, SubDirectoryAtAnOffset) {
  auto pages = Pages(2);
  TFile f = BuildTiff(true, false, pages);
  TZVMemStream s(f.bytes.data(), static_cast<int64_t>(f.bytes.size()));
  TZVTIFFIFDReader sub;
  // These three calls take the place of ReadHeader and must come before ReadIFD, which needs the
  // stream and the layout.
  sub.SetStream(&s);
  sub.SetLittleEndian(true);
  sub.SetIsBigTIFF(false);
  // The form with one argument takes an offset, not a page index, and follows no chain.
  ASSERT_TRUE(sub.ReadIFD(f.ifdPos[1]));
  EXPECT_EQ(sub.ReadInteger(256, 0), 101);
  // An offset equal to the file size leaves no room even for the entry count.
  EXPECT_FALSE(sub.ReadIFD(f.bytes.size()));
}

// Entries are found through an index: the first entry of a repeated tag, in any order of the
// directory, and nothing of the previous directory after another one is read.
TEST(TIFFStructure, LookupsFindTheFirstEntryOfATag) {
  for (const Layout& lay : kLayouts) {
    SCOPED_TRACE(lay.name);
    // Tags 700 and 256 occur twice and the order is not sorted, so an index that kept the last
    // duplicate or assumed ascending tags would give wrong positions.
    const std::vector<std::vector<TEntry>> ifds = {
        {E(700, ttSHORT, {1}), E(256, ttSHORT, {10}), E(700, ttSHORT, {2}), E(5, ttLONG, {3}), E(256, ttSHORT, {11}),
         E(65535, ttSHORT, {4}), E(0, ttSHORT, {5})},
        {E(257, ttSHORT, {20})},
    };
    TFile f = BuildTiff(lay.le, lay.big, ifds);
    Opened o(f.bytes);
    ASSERT_TRUE(o.header);
    Integer n = 0;
    ASSERT_TRUE(o.Page(0, n));
    EXPECT_EQ(o.reader.FindTAG(700), 0);
    EXPECT_EQ(o.reader.FindTAG(256), 1);
    EXPECT_EQ(o.reader.FindTAG(5), 3);
    EXPECT_EQ(o.reader.FindTAG(65535), 5);
    EXPECT_EQ(o.reader.FindTAG(0), 6);
    EXPECT_EQ(o.reader.ReadInteger(700, -1), 1);
    EXPECT_EQ(o.reader.ReadInteger(256, -1), 10);
    // The values outside 0 to 65535 catch narrowing to 16 bits: -1 would turn into 65535, 65536
    // into 0 and 65536 + 700 into 700, and those three tags are present.
    for (Integer absent : {1, 255, 257, 701, 65534, -1, 65536, 65536 + 700})
      EXPECT_EQ(o.reader.FindTAG(absent), -1) << absent;
    // A copy finds the same; the next directory replaces the index.
    TZVTIFFIFDReader copy(o.reader);
    EXPECT_EQ(copy.FindTAG(256), 1);
    ASSERT_TRUE(o.Page(1, n));
    EXPECT_EQ(o.reader.FindTAG(256), -1);
    EXPECT_EQ(o.reader.FindTAG(257), 0);
    // A failed selection has to empty the index too, or tag 257 would still be found with no entry
    // behind it.
    EXPECT_FALSE(o.Page(7, n));
    EXPECT_EQ(o.reader.FindTAG(257), -1);
    // The copy owns its index, so it is unaffected by the directories read since.
    EXPECT_EQ(copy.FindTAG(256), 1);
  }
}

// A directory with the most entries a classic TIFF allows, every tag distinct, each read the way
// a reader walking the directory reads it. A linear search per lookup made this take minutes;
// with the index it takes a moment.
TEST(TIFFStructure, EveryTagOfAHugeDirectoryIsReadQuickly) {
  std::vector<TEntry> entries;
  // Tags run down from 65534 to 0 while the values run up from 0, so value plus tag is 65534 for
  // each entry.
  for (uint32_t t = 0; t < 65535; ++t) entries.push_back(E(static_cast<Word>(65534 - t), ttSHORT, {t & 0xFFFF}));
  TFile f = BuildTiff(true, false, {entries});
  Opened o(f.bytes);
  ASSERT_TRUE(o.header);
  Integer n = 0;
  ASSERT_TRUE(o.Page(0, n));
  ASSERT_EQ(o.reader.NumTags(), 65535);
  // The expected total is 2149482465, just above the signed 32-bit maximum, so the sum needs 64
  // bits.
  int64_t sum = 0;
  for (const TZVTIFFTag& t : o.reader.Tags()) {
    // Repeated lookups multiply the cost of a slow search. Each pass adds count 1 and type 3, so
    // eight passes add 32 per tag.
    for (int pass = 0; pass < 8; ++pass) sum += o.reader.GetDataNum(t.Tag) + o.reader.GetDataType(t.Tag);
    sum += o.reader.ReadInteger(t.Tag, 0);
  }
  // Each value is 65534 - tag; 8 x (1 + 3) per tag.
  EXPECT_EQ(sum, int64_t{65535} * 32 + int64_t{65534} * 65535 / 2);
}

}  // namespace
}  // namespace zelvaro
