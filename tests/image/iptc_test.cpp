/*
 * Checks TZVIPTCInfoList in two serialised forms: the tagged record buffer, bare or wrapped in a
 * Photoshop 8BIM resource, and a little-endian stream form. Inputs are byte literals built by B,
 * joined by Cat and parsed through Load, so that layouts can be compared byte for byte. Damage
 * after a good record merely ends buffer reading, whereas a broken stream form fails and empties
 * the list. Parsing a buffer leaves UserChanged false; edits and stream loads set it.
 */
#include "image/iptc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"

namespace zelvaro {
namespace {

// Copies by iterator, so zeros inside the string survive. Callers pass an explicit length to
// std::string, because construction from a bare literal would stop at the first zero.
std::vector<Byte> B(const std::string& s) { return std::vector<Byte>(s.begin(), s.end()); }
std::vector<Byte> Cat(std::vector<Byte> a, const std::vector<Byte>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Load(TZVIPTCInfoList& l, const std::vector<Byte>& b) {
  return l.LoadFromStandardBuffer(b.data(), static_cast<int64_t>(b.size()));
}

TEST(IPTC, ReadsABareRecord) {
  TZVIPTCInfoList l;
  // Five header bytes (marker 0x1C, record 2, dataset 5, big-endian length 3) plus "abc" make 8.
  // The literal is split before "abc" because those letters are hex digits and would be absorbed
  // into the \x03 escape.
  ASSERT_TRUE(Load(l, B(std::string("\x1C\x02\x05\x00\x03" "abc", 8))));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.RecordNumber(0), 2);
  EXPECT_EQ(l.DataSet(0), 5);
  EXPECT_EQ(l.StringItem(0), "abc");
  EXPECT_EQ(l.GetItemLength(0), 3);
  EXPECT_FALSE(l.UserChanged());
}

// The resource number here is 0x0405, while the blocks that do yield records use 0x0404. A
// well-formed record follows the 26-byte header and must still not be picked up.
TEST(IPTC, PhotoshopBlockWithoutIptcResourceGivesNothing) {
  TZVIPTCInfoList l;
  auto b = Cat(B(std::string("Photoshop 3.0\0" "8BIM\x04\x05\0\0\0\0\0\x05", 26)),
               B(std::string("\x1C\x02\x05\x00\x01x", 6)));
  EXPECT_FALSE(Load(l, b));
  EXPECT_EQ(l.Count(), 0);
  EXPECT_FALSE(Load(l, {}));
  // A null pointer is refused even though the length claims ten bytes.
  EXPECT_FALSE(l.LoadFromStandardBuffer(nullptr, 10));
}

// Reading stops at a record that runs past the end; earlier records stay.
TEST(IPTC, TruncatedRecordEndsReading) {
  // Each tail follows one good record. Where the length bytes are 0x80 0x04, the real length is in
  // the next four bytes, so a record can be cut in its short header, its extended header or its
  // value.
  struct Case {
    const char* name;
    std::vector<Byte> tail;
  } cases[] = {
      {"value past end", B(std::string("\x1C\x02\x19\x00\x09" "abc", 8))},
      {"header cut", B(std::string("\x1C\x02\x19\x00", 4))},
      {"extended header cut", B(std::string("\x1C\x02\x19\x80\x04\x00\x00", 7))},
      {"extended value past end", B(std::string("\x1C\x02\x19\x80\x04\x00\x00\x00\x10" "ab", 11))},
      {"smallest integer length", B(std::string("\x1C\x02\x19\x80\x04\x80\x00\x00\x00" "ab", 11))},
      {"not a record", B(std::string("\x1D\x02\x19\x00\x01" "a", 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZVIPTCInfoList l;
    // The result is still true, since one record was read before the damage.
    EXPECT_TRUE(Load(l, Cat(B(std::string("\x1C\x02\x05\x00\x02" "ok", 7)), c.tail)));
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(l.StringItem(0), "ok");
  }
}

// An extended length with the high bit set counts as its magnitude (computed without overflow).
TEST(IPTC, NegativeExtendedLengthCountsAsMagnitude) {
  TZVIPTCInfoList l;
  // -3 as a 32-bit value
  ASSERT_TRUE(Load(l, B(std::string("\x1C\x02\x78\x80\x04\xFF\xFF\xFF\xFD" "xyz", 12))));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.StringItem(0), "xyz");
}

// Four junk bytes are skipped, then the last of the three 0x1C bytes acts as the tag. Taking the
// second one as a record number would give 28 instead of 2.
TEST(IPTC, LeadingBytesAndRepeatedTagMarkers) {
  TZVIPTCInfoList l;
  ASSERT_TRUE(Load(l, B(std::string("junk\x1C\x1C\x1C\x02\x05\x00\x01" "a", 12))));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.RecordNumber(0), 2);
  EXPECT_EQ(l.StringItem(0), "a");
}

TEST(IPTC, WritesVersionRecordAndPadsToEven) {
  TZVIPTCInfoList l;
  // The caller's own 2:0 item with value 00 04 does not reach the output; the bare form starts
  // with a fixed version record whose value is 00 02.
  l.AddStringItem(2, 0, std::string("\0\x04", 2));
  l.AddStringItem(2, 25, "abc");
  std::vector<Byte> bare = l.SaveToStandardBuffer(false);
  EXPECT_EQ(bare, B(std::string("\x1C\x02\x00\x00\x02\x00\x02" "\x1C\x02\x19\x00\x03" "abc" "\0", 16)));

  std::vector<Byte> wrapped;
  int64_t len = -1;
  // The wrapped form has no version record: 26 header bytes plus one 8-byte record give 34.
  // Starting len at -1 shows that the call sets it.
  l.SaveToStandardBuffer(wrapped, len, true);
  EXPECT_EQ(len, 34);
  EXPECT_EQ(wrapped, B(std::string("Photoshop 3.0\0" "8BIM\x04\x04\0\0" "\0\0\0\x08"
                                   "\x1C\x02\x19\x00\x03" "abc",
                                   34)));
  // An odd record total is padded, and the pad is not part of the resource size.
  TZVIPTCInfoList odd;
  odd.AddStringItem(2, 5, "ab");
  auto w = odd.SaveToStandardBuffer(true);
  ASSERT_EQ(w.size(), 34u);
  // The size field sits at offset 22, after the signature (14), 8BIM (4), resource number (2) and
  // empty name (2). The record takes 5 + 2 = 7 bytes, so 33 bytes become 34.
  EXPECT_EQ(LoadU32BE(&w[22]), 7u);
  EXPECT_EQ(w.back(), 0);

  TZVIPTCInfoList empty;
  // With no items, neither the resource header nor the version record is written.
  EXPECT_TRUE(empty.SaveToStandardBuffer(true).empty());
  EXPECT_TRUE(empty.SaveToStandardBuffer(false).empty());
}

TEST(IPTC, EmptyValuesAreNotWritten) {
  TZVIPTCInfoList l;
  l.AddStringItem(2, 25, "");
  l.AddStringItem(2, 120, "c");
  auto b = l.SaveToStandardBuffer(false);
  EXPECT_EQ(b, B(std::string("\x1C\x02\x00\x00\x02\x00\x02" "\x1C\x02\x78\x00\x01" "c", 13) + std::string(1, '\0')));
}

// Record and dataset numbers travel as one byte each; numbers outside 0..255 are not written
// rather than written as their low byte.
TEST(IPTC, NumbersThatDoNotFitAByteAreNotWritten) {
  TZVIPTCInfoList l;
  // 258 is 0x102 and 261 is 0x105, so their low bytes would have produced plausible 2:5 records.
  l.AddStringItem(258, 5, "bad record");
  l.AddStringItem(2, 261, "bad dataset");
  l.AddStringItem(-1, 5, "negative");
  l.AddStringItem(255, 255, "ok");
  auto b = l.SaveToStandardBuffer(false);
  EXPECT_EQ(b, B(std::string("\x1C\x02\x00\x00\x02\x00\x02" "\x1C\xFF\xFF\x00\x02" "ok", 14)));
}

TEST(IPTC, LongValueUsesExtendedLengthAndReadsBack) {
  TZVIPTCInfoList l;
  // 40000 is above 32767, the most a two-byte length can state while its high bit marks the
  // extended form. The pattern also puts 0x1C bytes inside the value, which must not be read as
  // tags.
  std::vector<Byte> value(40000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<Byte>(i % 251);
  l.AddBufferItem(2, 202, value.data(), static_cast<int64_t>(value.size()));
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    auto b = l.SaveToStandardBuffer(header);
    // The record starts after the 26-byte resource header, or after the 7-byte version record in
    // the bare form.
    size_t rec = header ? 26 : 7;
    ASSERT_GE(b.size(), rec + 9 + value.size());
    EXPECT_EQ(b[rec], 0x1C);
    EXPECT_EQ(b[rec + 3], 0x80);
    EXPECT_EQ(b[rec + 4], 0x04);
    EXPECT_EQ(LoadU32BE(&b[rec + 5]), 40000u);
    TZVIPTCInfoList back;
    ASSERT_TRUE(Load(back, b));
    // Looked up by number because the bare form also reads back its version record, which comes
    // first.
    Integer i = back.IndexOf(2, 202);
    ASSERT_GE(i, 0);
    ASSERT_EQ(back.GetItemLength(i), 40000);
    EXPECT_EQ(std::vector<Byte>(back.GetItemData(i), back.GetItemData(i) + 40000), value);
  }
}

// A resource size whose bytes contain 0x1C must not be taken for a record.
TEST(IPTC, ResourceSizeBytesAreNotRecords) {
  TZVIPTCInfoList l;
  // The 5-byte record header brings the total to exactly 0x1C00. A scan starting at the size field
  // would see 1C 00 1C 02 78 from offset 24 and take it for record 0, dataset 28, length 0x0278.
  std::string value(0x1C00 - 5, 'v');
  l.AddStringItem(2, 120, value);
  auto b = l.SaveToStandardBuffer(true);
  ASSERT_EQ(b[24], 0x1C);  // the resource size is 0x00001C00
  TZVIPTCInfoList back;
  ASSERT_TRUE(Load(back, b));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.RecordNumber(0), 2);
  EXPECT_EQ(back.DataSet(0), 120);
  EXPECT_EQ(back.StringItem(0), value);
}

// The padded name moves the size field from offset 22 to 24, so the reader has to work out its
// position from the name length.
TEST(IPTC, ResourceWithNameIsRead) {
  // Name "ab" (length byte + 2 characters = 3, padded to 4).
  auto b = B(std::string("Photoshop 3.0\0" "8BIM\x04\x04" "\x02" "ab\0" "\0\0\0\x06" "\x1C\x02\x05\x00\x01" "z", 34));
  TZVIPTCInfoList l;
  ASSERT_TRUE(Load(l, b));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.StringItem(0), "z");
}

TEST(IPTC, AccessorsAndUserChanged) {
  TZVIPTCInfoList l;
  // On a bad index the value getters return an empty result, while the number getter and the
  // setters throw.
  EXPECT_EQ(l.StringItem(0), "");
  EXPECT_EQ(l.GetItemData(-1), nullptr);
  EXPECT_EQ(l.GetItemLength(3), 0);
  EXPECT_THROW(l.RecordNumber(0), EZVException);
  EXPECT_THROW(l.SetStringItem(0, "x"), EZVException);
  EXPECT_THROW(l.InsertStringItem(1, 2, 5, "x"), EZVException);
  EXPECT_EQ(l.AddBufferItem(2, 5, nullptr, 4), -1);
  EXPECT_EQ(l.AddBufferItem(2, 5, "abcd", -1), -1);

  // Every change sets UserChanged.
  struct Op {
    const char* name;
    void (*run)(TZVIPTCInfoList&);
  } ops[] = {
      {"add", [](TZVIPTCInfoList& x) { x.AddStringItem(2, 80, "me"); }},
      {"insert", [](TZVIPTCInfoList& x) { x.InsertStringItem(0, 2, 80, "me"); }},
      {"set value", [](TZVIPTCInfoList& x) { x.SetStringItem(0, "q"); }},
      {"set record", [](TZVIPTCInfoList& x) { x.SetRecordNumber(0, 1); }},
      {"set dataset", [](TZVIPTCInfoList& x) { x.SetDataSet(0, 90); }},
      {"delete", [](TZVIPTCInfoList& x) { x.DeleteItem(0); }},
      {"clear", [](TZVIPTCInfoList& x) { x.Clear(); }},
      {"assign", [](TZVIPTCInfoList& x) {
         TZVIPTCInfoList o;
         x.Assign(&o);
       }},
      {"load stream", [](TZVIPTCInfoList& x) {
         TZVMemoryStream s;
         TZVIPTCInfoList().SaveToStream(s);
         s.SetPosition(0);
         x.LoadFromStream(s);
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    TZVIPTCInfoList x;
    // Parsing a buffer gives each operation an item at index 0 to work on and a clear flag to
    // start from.
    Load(x, B(std::string("\x1C\x02\x05\x00\x01" "a", 6)));
    ASSERT_FALSE(x.UserChanged());
    op.run(x);
    EXPECT_TRUE(x.UserChanged());
  }

  l.AddStringItem(2, 5, "title");
  l.InsertStringItem(0, 2, 25, "kw");
  l.AddStringItem(2, 25, "kw2");
  EXPECT_EQ(l.IndexOf(2, 25), 0);
  EXPECT_EQ(l.IndexOf(2, 5), 1);
  EXPECT_EQ(l.IndexOf(3, 5), -1);
  l.SetStringItem(1, "new title");
  EXPECT_EQ(l.StringItem(1), "new title");
  EXPECT_EQ(l.GetItemLength(1), 9);
  // UTF-8 text passes through unchanged.
  l.SetStringItem(2, "\xC5\xBE\x65lva");
  EXPECT_EQ(l.StringItem(2), "\xC5\xBE\x65lva");
  TZVIPTCInfoList copy;
  copy.Assign(&l);
  copy.Assign(nullptr);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.StringItem(1), "new title");
  l.DeleteItem(0);
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(copy.Count(), 3);
}

TEST(IPTC, StreamFormRoundTripsAndHasTheDocumentedLayout) {
  TZVIPTCInfoList l;
  l.AddStringItem(2, 5, "abc");
  l.AddStringItem(1, 90, "");
  // Dataset 300 and the empty value above both survive here, unlike in the buffer form, because
  // numbers are stored in 32 bits.
  l.AddStringItem(7, 300, std::string(1000, 'x'));
  TZVMemoryStream s;
  l.SaveToStream(s);
  const auto& d = s.Data();
  // Eight bytes hold a zero word and the count; each item then adds 12 bytes for record, dataset
  // and length, plus its value.
  ASSERT_EQ(d.size(), 8u + (12 + 3) + 12 + (12 + 1000));
  EXPECT_EQ(LoadU32LE(&d[0]), 0u);
  EXPECT_EQ(LoadU32LE(&d[4]), 3u);
  EXPECT_EQ(LoadU32LE(&d[8]), 2u);
  EXPECT_EQ(LoadU32LE(&d[12]), 5u);
  EXPECT_EQ(LoadU32LE(&d[16]), 3u);
  s.SetPosition(0);
  TZVIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), 3);
  for (Integer i = 0; i < 3; ++i) {
    EXPECT_EQ(back.RecordNumber(i), l.RecordNumber(i));
    EXPECT_EQ(back.DataSet(i), l.DataSet(i));
    EXPECT_EQ(back.StringItem(i), l.StringItem(i));
  }
}

TEST(IPTC, LoadFromStreamRejectsBrokenForms) {
  auto le32 = [](std::vector<Byte>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<Byte>(x >> (8 * i)));
  };
  auto head = [&](uint32_t count) {
    std::vector<Byte> v;
    le32(v, 0);
    le32(v, count);
    return v;
  };
  std::vector<std::pair<const char*, std::vector<Byte>>> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"negative count", head(0x80000000)});
  cases.push_back({"huge count", head(1000000)});
  {
    auto v = head(1);
    le32(v, 2);
    le32(v, 5);
    // This length has no positive counterpart in 32 bits, so it cannot be handled by negating it.
    le32(v, 0x80000000);
    cases.push_back({"smallest integer length", v});
  }
  {
    auto v = head(1);
    le32(v, 2);
    le32(v, 5);
    le32(v, 100);
    v.resize(v.size() + 10);
    cases.push_back({"truncated value", v});
  }
  for (auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    TZVMemoryStream s(bytes);
    TZVIPTCInfoList l;
    // The old item shows that a failed load also discards previous content.
    l.AddStringItem(2, 5, "old");
    EXPECT_FALSE(l.LoadFromStream(s));
    EXPECT_EQ(l.Count(), 0);
  }
}

}  // namespace
}  // namespace zelvaro
