/*
 * Checks TZVMarkerList, an ordered list of JPEG markers that owns a copy of each marker's bytes.
 * Small helpers build payloads, append them and read them back as vectors, so whole markers can be
 * compared. The tests cover index and length limits, filtering and sorting by type and content,
 * copying, and a little-endian stream form. A refused edit leaves the list as it was, but a failed
 * stream load leaves it empty.
 */
#include "image/marker_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"

namespace zelvaro {
namespace {

std::vector<Byte> Bytes(const std::string& s) { return std::vector<Byte>(s.begin(), s.end()); }

// Twelve signature bytes put the sequence number at offset 12 and the total at offset 13. The four
// payload bytes are the same in each chunk, so only the numbering tells chunks apart.
std::vector<Byte> IccChunk(Byte seq, Byte total) {
  std::vector<Byte> d = Bytes(std::string("ICC_PROFILE", 12));  // with its terminating zero
  d.push_back(seq);
  d.push_back(total);
  d.insert(d.end(), {1, 2, 3, 4});
  return d;
}

// An empty marker reports a null data pointer, which is turned into an empty vector instead of a
// pointer range.
std::vector<Byte> DataOf(TZVMarkerList& l, Integer i) {
  const Byte* p = l.MarkerData(i);
  return p ? std::vector<Byte>(p, p + l.MarkerLength(i)) : std::vector<Byte>{};
}

// Returns void because a failing ASSERT macro leaves the function with a plain return.
void Add(TZVMarkerList& l, Byte type, const std::vector<Byte>& d) {
  ASSERT_GE(l.AddMarker(type, d.data(), static_cast<int64_t>(d.size())), 0);
}

TEST(MarkerList, AddInsertSetDeleteAndIndexOf) {
  TZVMarkerList l;
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.IndexOf(0xE0), -1);
  auto a = Bytes("JFIF");
  EXPECT_EQ(l.AddMarker(0xE0, a.data(), 4), 0);
  EXPECT_EQ(l.AddMarker(0xFE, nullptr, 0), 1);
  auto c = Bytes("comment");
  // The argument order differs from AddMarker: data comes before the type, and the length is last.
  EXPECT_TRUE(l.InsertMarker(1, c.data(), 0xFE, 7));
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.MarkerType(1), 0xFE);
  EXPECT_EQ(DataOf(l, 1), c);
  EXPECT_EQ(l.MarkerLength(2), 0);
  EXPECT_EQ(l.MarkerData(2), nullptr);
  // Two comment markers now sit at 1 and 2; the lower index is returned.
  EXPECT_EQ(l.IndexOf(0xFE), 1);

  // The list keeps its own copy.
  a[0] = 'X';
  EXPECT_EQ(DataOf(l, 0), Bytes("JFIF"));

  auto e = Bytes(std::string("Exif\0\0MM", 8));
  EXPECT_TRUE(l.SetMarker(0, 0xE1, e.data(), 8));
  EXPECT_EQ(l.MarkerType(0), 0xE1);
  EXPECT_EQ(DataOf(l, 0), e);
  TZVMemoryStream& s = l.MarkerStream(0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 8);

  l.DeleteMarker(1);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l.MarkerType(1), 0xFE);
  // Removes by type, unlike DeleteMarker, which takes an index.
  l.DeleteMarkerInstances(0xFE);
  EXPECT_EQ(l.Count(), 1);
  l.Clear();
  EXPECT_EQ(l.Count(), 0);
}

TEST(MarkerList, BadIndicesRaiseIndexOutOfBounds) {
  TZVMarkerList l;
  Add(l, 0xE0, Bytes("x"));
  for (Integer bad : {-1, 1, 1000}) {
    EXPECT_THROW(l.MarkerType(bad), EZVException);
    EXPECT_THROW(l.MarkerLength(bad), EZVException);
    EXPECT_THROW(l.MarkerData(bad), EZVException);
    EXPECT_THROW(l.DeleteMarker(bad), EZVException);
  }
  // With one marker, index 1 equals Count and means append, while 2 would leave a gap.
  EXPECT_THROW(l.InsertMarker(2, nullptr, 0xE0, 0), EZVException);
  EXPECT_NO_THROW(l.InsertMarker(1, nullptr, 0xE0, 0));
  try {
    l.MarkerType(7);
  } catch (const EZVException& e) {
    // The exception carries the rejected index in Number, here 7 in a list of two.
    EXPECT_EQ(e.Code(), zveIndexOutOfBounds);
    EXPECT_EQ(e.Number(), 7);
  }
}

// A marker longer than a JPEG segment can carry is refused, not truncated to 16 bits.
TEST(MarkerList, RefusesLengthsAJpegSegmentCannotHold) {
  TZVMarkerList l;
  std::vector<Byte> big(70000, 0x55);
  // A JPEG segment length is 16 bits wide and counts its own two bytes, so 65535 - 2 = 65533 data
  // bytes is the limit. The buffer is 70000 bytes long, so the positive lengths fail on this rule
  // and not for want of data.
  struct Case {
    int64_t len;
    bool accepted;
  } cases[] = {{0, true}, {1, true}, {65533, true}, {65534, false}, {65535, false},
               {65536, false}, {70000, false}, {-1, false}, {INT64_MIN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    Integer before = l.Count();
    Integer idx = l.AddMarker(0xE1, big.data(), c.len);
    EXPECT_EQ(idx >= 0, c.accepted);
    EXPECT_EQ(l.Count(), before + (c.accepted ? 1 : 0));
    if (c.accepted) {
      EXPECT_EQ(l.MarkerLength(idx), c.len);
    }
  }
  // Null data is accepted only together with length 0, as an empty marker.
  EXPECT_EQ(l.AddMarker(0xE1, nullptr, 3), -1);
  ASSERT_GT(l.Count(), 0);
  // The length is checked before anything is replaced, so a refused call leaves the type alone
  // too.
  EXPECT_FALSE(l.SetMarker(0, 0xE2, big.data(), 65534));
  EXPECT_EQ(l.MarkerType(0), 0xE1);  // unchanged
  EXPECT_FALSE(l.InsertMarker(0, big.data(), 0xE2, 65536));
}

TEST(MarkerList, ClearExceptKeepsOnlyListedTypes) {
  TZVMarkerList l;
  for (Byte t : {0xE0, 0xE1, 0xFE, 0xE2, 0xED, 0xE1, 0xE2}) Add(l, t, Bytes("d"));
  // The kept markers stay in their original relative order, duplicates included; an empty set of
  // types removes everything.
  l.ClearExcept({0xE1, 0xE2});
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.MarkerType(0), 0xE1);
  EXPECT_EQ(l.MarkerType(1), 0xE2);
  EXPECT_EQ(l.MarkerType(2), 0xE1);
  EXPECT_EQ(l.MarkerType(3), 0xE2);
  l.ClearExcept({});
  EXPECT_EQ(l.Count(), 0);
}

TEST(MarkerList, SortOrdersByTypeIccChunkAndExifFirst) {
  TZVMarkerList l;
  const auto xmp = Bytes(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
  const auto exif = Bytes(std::string("Exif\0\0II*\0", 10));
  // Both pairs go in backwards: chunk 2 before chunk 1, and the XMP marker before the Exif one,
  // which has the same type 0xE1. Sorting by type alone would leave them so.
  Add(l, 0xE2, IccChunk(2, 2));
  Add(l, 0xE1, xmp);
  Add(l, 0xE0, Bytes("JFIF"));
  Add(l, 0xE2, IccChunk(1, 2));
  Add(l, 0xE1, exif);
  l.Sort();
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l.MarkerType(0), 0xE0);
  EXPECT_EQ(DataOf(l, 1), exif);
  EXPECT_EQ(DataOf(l, 2), xmp);
  EXPECT_EQ(DataOf(l, 3), IccChunk(1, 2));
  EXPECT_EQ(DataOf(l, 4), IccChunk(2, 2));
}

// Equal keys keep their order; other APP2 markers follow the ICC chunks, whatever the input order.
TEST(MarkerList, SortIsStableAndTotal) {
  // FPXR-b lies between chunks 3 and 1. If other APP2 markers compared equal to ICC chunks, 3
  // would equal b and b would equal 1 while 1 comes before 3, which is no consistent order for a
  // sort.
  TZVMarkerList l;
  Add(l, 0xFE, Bytes("c1"));
  Add(l, 0xE2, Bytes("FPXR-a"));
  Add(l, 0xE2, IccChunk(3, 3));
  Add(l, 0xED, Bytes("ps1"));
  Add(l, 0xFE, Bytes("c2"));
  Add(l, 0xE2, Bytes("FPXR-b"));
  Add(l, 0xE2, IccChunk(1, 3));
  Add(l, 0xED, Bytes("ps2"));
  Add(l, 0xE2, IccChunk(2, 3));
  l.Sort();
  std::vector<std::vector<Byte>> want = {IccChunk(1, 3), IccChunk(2, 3), IccChunk(3, 3),
                                         Bytes("FPXR-a"), Bytes("FPXR-b"), Bytes("ps1"),
                                         Bytes("ps2"), Bytes("c1"), Bytes("c2")};
  ASSERT_EQ(l.Count(), 9);
  for (Integer i = 0; i < 9; ++i) EXPECT_EQ(DataOf(l, i), want[static_cast<size_t>(i)]) << i;
  // Sorting a sorted list changes nothing.
  TZVMarkerList again(l);
  again.Sort();
  for (Integer i = 0; i < 9; ++i) EXPECT_EQ(DataOf(again, i), want[static_cast<size_t>(i)]) << i;
}

// The Exif test looks at the zero after "Exif" only when that byte exists.
TEST(MarkerList, ExifTestComparesOnlyBytesThatExist) {
  struct Case {
    std::string data;
    bool isExif;
  } cases[] = {
      {std::string("Exif\0", 5), true},
      {std::string("Exif\0\0MM\0*", 10), true},
      {"Exif", false},        // 4 bytes: the terminating zero is missing
      {"Exif!", false},
      {"Exi", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    TZVMarkerList l;
    // This marker goes in first and has the same type, so a stable sort moves the second one ahead
    // only when it is recognised as Exif.
    Add(l, 0xE1, Bytes("http://ns.adobe.com/xap/1.0/"));
    Add(l, 0xE1, Bytes(c.data));
    l.Sort();
    EXPECT_EQ(DataOf(l, 0) == Bytes(c.data), c.isExif);
  }
}

TEST(MarkerList, StreamFormRoundTripsAndHasTheDocumentedLayout) {
  TZVMarkerList l;
  Add(l, 0xE1, Bytes("abc"));
  Add(l, 0xFE, {});
  std::vector<Byte> big(65533);
  // Multiplying by the odd number 7 runs through all 256 byte values, so no value is special to
  // the stream form.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<Byte>(i * 7);
  Add(l, 0xE2, big);

  TZVMemoryStream s;
  l.SaveToStream(s);
  const std::vector<Byte>& d = s.Data();
  // One version byte and a 4-byte count, then for each marker one type byte, a 4-byte length and
  // the data. The first marker's data therefore starts at 5 + 5 = 10.
  ASSERT_EQ(d.size(), 1u + 4 + (5 + 3) + 5 + (5 + 65533));
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(LoadU32LE(&d[1]), 3u);
  EXPECT_EQ(d[5], 0xE1);
  EXPECT_EQ(LoadU32LE(&d[6]), 3u);
  EXPECT_EQ(std::string(d.begin() + 10, d.begin() + 13), "abc");
  EXPECT_EQ(d[13], 0xFE);
  EXPECT_EQ(LoadU32LE(&d[14]), 0u);

  TZVMarkerList back;
  // Loading must replace this marker, not append to it.
  Add(back, 0xE0, Bytes("old"));
  s.SetPosition(0);
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), 3);
  for (Integer i = 0; i < 3; ++i) {
    EXPECT_EQ(back.MarkerType(i), l.MarkerType(i));
    EXPECT_EQ(DataOf(back, i), DataOf(l, i));
  }
}

TEST(MarkerList, CopiesAreIndependent) {
  TZVMarkerList l;
  Add(l, 0xE1, Bytes("abc"));
  TZVMarkerList copy;
  copy.Assign(&l);
  copy.Assign(nullptr);  // does nothing
  ASSERT_EQ(copy.Count(), 1);
  // MarkerData hands out a writable pointer into the list's own storage, so a shared buffer would
  // show the change in both lists.
  copy.MarkerData(0)[0] = 'X';
  EXPECT_EQ(DataOf(l, 0), Bytes("abc"));
  TZVMarkerList c2 = l;
  c2 = copy;
  EXPECT_EQ(DataOf(c2, 0), Bytes("Xbc"));
}

// Broken stream forms end cleanly with an empty list.
TEST(MarkerList, LoadFromStreamRejectsBrokenForms) {
  auto le32 = [](std::vector<Byte>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<Byte>(x >> (8 * i)));
  };
  struct Case {
    const char* name;
    std::vector<Byte> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"only version", {0}});
  {
    std::vector<Byte> v{0};
    le32(v, 0xFFFFFFFF);  // negative count
    cases.push_back({"negative count", v});
  }
  {
    std::vector<Byte> v{0};
    le32(v, 0x7FFFFFFF);  // count far above what the bytes can hold
    cases.push_back({"huge count", v});
  }
  {
    std::vector<Byte> v{0};
    le32(v, 1);
    v.push_back(0xE1);
    le32(v, 0x80000000);  // the smallest 32-bit integer as length
    cases.push_back({"smallest integer length", v});
  }
  {
    std::vector<Byte> v{0};
    le32(v, 1);
    v.push_back(0xE1);
    le32(v, 10);
    v.insert(v.end(), {1, 2, 3});
    cases.push_back({"truncated data", v});
  }
  {
    std::vector<Byte> v{0};
    le32(v, 1);
    v.push_back(0xE1);
    // One byte over the segment limit with all the data present, so it is the length itself that
    // is refused.
    le32(v, 65534);
    v.resize(v.size() + 65534);
    cases.push_back({"longer than a segment", v});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TZVMemoryStream s(c.bytes);
    TZVMarkerList l;
    Add(l, 0xE0, Bytes("old"));
    EXPECT_FALSE(l.LoadFromStream(s));
    EXPECT_EQ(l.Count(), 0);
  }
}

}  // namespace
}  // namespace zelvaro
