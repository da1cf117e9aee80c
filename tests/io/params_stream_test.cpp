/*
 * Checks that TIOParams survives its binary stream form and that damaged streams are refused
 * without side effects. MutateAll walks the field table in params_fields.def and moves fields off
 * their defaults through the Mutate overloads, and ExpectSameFields walks the same table to
 * compare two objects through the Same overloads. Saved turns an object into bytes, which the
 * tests compare, cut short or patch at known offsets before loading them again. A failed load has
 * to leave both the target object and the stream position as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/params.h"
#include "support/paths.h"

using namespace zelvaro;

namespace {

// ---- Changing every field to a value unlike its default ----------------------------------------

void Mutate(int32_t& v, int i) { v = v + 1000 + i; }
void Mutate(bool& v, int) { v = !v; }
void Mutate(double& v, int i) { v = v + 0.5 + i; }
void Mutate(std::string& v, int i) { v += "v" + std::to_string(i); }
// The three channels get different offsets so that swapped channels show up: black with i = 4
// becomes b 5, g 6, r 7.
void Mutate(TRGB& v, int i) {
  v.b = static_cast<Byte>(v.b + i + 1);
  v.g = static_cast<Byte>(v.g + i + 2);
  v.r = static_cast<Byte>(v.r + i + 3);
}
// Steps to the next ordinal and wraps after the last one, so with a last ordinal of 5, 2 becomes 3
// and 5 becomes 0. Staying in range matters because loading rejects an ordinal past the last.
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void Mutate(E& v, int) {
  v = static_cast<E>((static_cast<int32_t>(v) + 1) % (ZVEnumLast(E{}) + 1));
}
// The empty line and the embedded NUL check that lines are stored by length. The explicit 10 is
// needed, as a plain literal would end at "nul".
void Mutate(TZVStringList& v, int i) {
  v.push_back("line " + std::to_string(i));
  v.push_back("");
  v.push_back(std::string("nul\0inside", 10));
}
void Mutate(TZVByteArray& v, int i) { v = {1, 2, static_cast<uint8_t>(i), 0, 255}; }
void Mutate(TIOICOSizes& v, int i) {
  for (int k = 0; k < kZVICOMaxImages; ++k) v[k] = {k + i, 2 * k + i};
}
void Mutate(TIOICOBitCount& v, int i) {
  for (int k = 0; k < kZVICOMaxImages; ++k) v[k] = k * 3 + i;
}
void Mutate(TZVWicCodecInfo& v, int i) {
  v.Name = "codec" + std::to_string(i);
  v.Author = "author";
  v.Version = "1.2";
}
void Mutate(TIOIPTCList& l, int) {
  l.AddStringItem(2, 5, "Title");
  l.AddStringItem(2, 25, "key");
  l.AddBufferItem(1, 90, "\x1B%G", 3);
}
// The 300-byte marker needs more than one length byte, and the last marker has neither data nor
// length. The types are deliberately out of numeric order, since Same compares the lists position
// by position.
void Mutate(TIOMarkerList& l, int) {
  const std::vector<uint8_t> big(300, 0xAB);
  l.AddMarker(0xE1, "Exif\0\0", 6);
  l.AddMarker(0xFE, "comment", 7);
  l.AddMarker(0xED, big.data(), 300);
  l.AddMarker(0xE0, nullptr, 0);
}
void Mutate(TZVZelvaroAnnot& a, int) {
  // The explicit length of 4 keeps the three NUL bytes, giving a buffer of 12 + 13 + 4 + 4 = 33
  // bytes.
  const std::string buf = std::string("ZVNVIEWANNOT") + "ZELVAROLAYERS" + std::string("\3\0\0\0", 4) + "rest";
  a.LoadFromBuffer(buf.data(), static_cast<int64_t>(buf.size()));
}
void Mutate(TZVTagsHandler& t, int) { t.SetRawData({9, 8, 7, 6}, false); }

// Every field of the table, through the public interface.
void MutateAll(TIOParams& p) {
  // The counter grows with each field, so two fields of one type that trade places in the stream
  // no longer compare equal. Two integers with default 0 that come third and fourth become 1003
  // and 1004.
  int i = 0;
#define ZV_SET_RW(T, N)   \
  {                       \
    T v = p.N();          \
    Mutate(v, ++i);       \
    p.Set##N(v);          \
  }
#define ZV_SET_RO(T, N) ZV_SET_RW(T, N)
// These accessors hand out the held object itself, so it is changed in place and no setter is
// called.
#define ZV_SET_OBJ(T, N) Mutate(p.N(), ++i);
#define ZV_SET_HELD(T, N) Mutate(p.N(), ++i);
#define ZV_SET_HAND(T, N)
// The access column of the table picks the macro by token pasting. A new access word needs a
// matching macro here and in ExpectSameFields; rows marked HAND expand to nothing and are set by
// the code after the include.
#define ZV_PARAM(A, S, O, T, N, D) ZV_SET_##A(T, N)
#define ZV_EXIF(T, N, NS, TAG) ZV_SET_RW(T, N)
// Both k and i grow on each pass, so neighbouring elements differ by 2: with i at 100 beforehand
// they get 111, 113, 115.
#define ZV_EXIFA(T, C, N, NS, TAG) \
  for (int k = 0; k < (C); ++k) p.Set##N(k, static_cast<T>(k + 10 + ++i));
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
#undef ZV_SET_RW
#undef ZV_SET_RO
#undef ZV_SET_OBJ
#undef ZV_SET_HELD
#undef ZV_SET_HAND
  // The fields with hand-written access.
  p.InitColorMap(3, "\1\2\3\4\5\6\7\x8\x9");
  p.SetImageIndex(4);
  // Has to come before SetGIF_ImageCount, because the fanned-out 9 would otherwise replace the 11.
  p.SetImageCount(9);
  p.SetGIF_ImageCount(11);  // differs from the fanned-out count
  p.Dict().Insert("user", std::string("value"));
  TZVDictionary nested;
  nested.Insert("n", 1.5);
  nested.Insert("b", true);
  p.Dict().Insert("nested", nested);
  p.InputICCProfile().LoadFromBuffer("input-profile", 13);  // not a valid profile: bytes kept
  // The result is dropped on purpose: the call is made for the assigned state, which
  // ExpectSameFields compares before it looks at the profile.
  p.OutputICCProfile();
  p.DefaultICCProfile().LoadFromBuffer("d", 1);
  TZVImagingObject obj;
  obj.attrib[0] = 3;
  obj.points = {{1, 2}, {-3, 4}};
  obj.text = "note";
  obj.hasText = true;
  p.ImagingAnnot().AddObject(obj);
  // A default object after a filled one checks that nothing carries over from one entry to the
  // next.
  p.ImagingAnnot().AddObject(TZVImagingObject{});
  p.SetTIFF_PhotoshopImageSourceData(std::make_unique<TZVMemoryStream>(std::vector<uint8_t>{1, 2, 3, 4}));
  auto tags = std::make_unique<TZVDicomTags>();
  // A nested sequence with one filled and one empty item, so the saved form has to keep item
  // boundaries even where an item holds no tags.
  TZVDicomTag seq{0x0008, 0x1140, dvSQ, {}, false, {}};
  TZVDicomTags item;
  item.AppendTag(TZVDicomTag{0x0008, 0x1150, dvUI, {'1', '.', '2'}, true, {}});
  seq.Children.push_back(item);
  seq.Children.push_back(TZVDicomTags());
  tags->AddTag(TZVDicomTag{0x0028, 0x0010, dvUS, {0, 2}, true, {}});
  tags->AddTag(seq);
  p.SetDICOM_Tags(std::move(tags));
  // Five 24-bit pixels take 15 bytes, hence the inner bound below. The pattern x * 7 + y runs from
  // 0 to 100, so it fits a byte without wrapping and differs between rows.
  auto thumb = std::make_unique<TZVBitmap>(5, 3, zv24RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 15; ++x) static_cast<uint8_t*>(thumb->Scanline(y))[x] = static_cast<uint8_t>(x * 7 + y);
  p.SetEXIF_Bitmap(std::move(thumb));
}

// ---- Comparing every field ------------------------------------------------------------------

bool Same(const TIOIPTCList& a, const TIOIPTCList& b) {
  // Comparing the counts first keeps the index valid for both lists in the loop.
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i)
    if (a.RecordNumber(i) != b.RecordNumber(i) || a.DataSet(i) != b.DataSet(i) || a.StringItem(i) != b.StringItem(i))
      return false;
  return true;
}
bool Same(const TIOMarkerList& a, const TIOMarkerList& b) {
  if (a.Count() != b.Count()) return false;
  // The length test comes before memcmp because an empty marker may have a null data pointer,
  // which memcmp must not be given even for zero bytes.
  for (int32_t i = 0; i < a.Count(); ++i)
    if (a.MarkerType(i) != b.MarkerType(i) || a.MarkerLength(i) != b.MarkerLength(i) ||
        (a.MarkerLength(i) && std::memcmp(a.MarkerData(i), b.MarkerData(i), a.MarkerLength(i)) != 0))
      return false;
  return true;
}
bool Same(const TZVZelvaroAnnot& a, const TZVZelvaroAnnot& b) {
  return a.Data() == b.Data() && a.ZVVectObjects() == b.ZVVectObjects();
}
bool Same(const TZVTagsHandler& a, const TZVTagsHandler& b) {
  return a.RawData() == b.RawData() && a.LittleEndian() == b.LittleEndian();
}
bool Same(const TIOICCProfile& a, const TIOICCProfile& b) {
  return a.RawLength() == b.RawLength() && (a.RawLength() == 0 || std::memcmp(a.Raw(), b.Raw(), a.RawLength()) == 0);
}
bool Same(TZVBitmap& a, TZVBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Counts just the bytes that hold pixels, (5 * 24 + 7) / 8 = 15 for the thumbnail, so row
  // padding cannot cause a mismatch. The product is formed in 64 bits to avoid overflow on wide
  // bitmaps.
  const size_t rowBytes = static_cast<size_t>((int64_t{a.Width()} * a.BitCount() + 7) / 8);
  for (int32_t y = 0; y < a.Height(); ++y) {
    // The row is copied before b.Scanline is called, so the comparison does not depend on the
    // first pointer staying valid.
    std::vector<uint8_t> ra(static_cast<uint8_t*>(a.Scanline(y)), static_cast<uint8_t*>(a.Scanline(y)) + rowBytes);
    if (std::memcmp(ra.data(), b.Scanline(y), rowBytes) != 0) return false;
  }
  return true;
}
// Fallback for types with their own equality operator. Overload resolution prefers the plain
// functions above when both match equally well.
template <class T>
bool Same(const T& a, const T& b) {
  return a == b;
}

// Expands the field table a second time, so a field added there is both changed and compared,
// except for HAND rows, which need code in both functions. A failed ASSERT leaves this function
// but not the calling test.
void ExpectSameFields(TIOParams& a, TIOParams& b) {
#define ZV_CMP(N) EXPECT_TRUE(Same(a.N(), b.N())) << #N;
#define ZV_CMP_RW(T, N) ZV_CMP(N)
#define ZV_CMP_RO(T, N) ZV_CMP(N)
#define ZV_CMP_OBJ(T, N) ZV_CMP(N)
#define ZV_CMP_HELD(T, N) ZV_CMP(N)
#define ZV_CMP_HAND(T, N)
#define ZV_PARAM(A, S, O, T, N, D) ZV_CMP_##A(T, N)
#define ZV_EXIF(T, N, NS, TAG) ZV_CMP(N)
#define ZV_EXIFA(T, C, N, NS, TAG) \
  for (int k = 0; k < (C); ++k) EXPECT_EQ(a.N(k), b.N(k)) << #N << k;
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
#undef ZV_CMP_RW
#undef ZV_CMP_RO
#undef ZV_CMP_OBJ
#undef ZV_CMP_HELD
#undef ZV_CMP_HAND
#undef ZV_CMP
  ASSERT_EQ(a.ColorMapCount(), b.ColorMapCount());
  for (int32_t i = 0; i < a.ColorMapCount(); ++i) EXPECT_EQ(a.ColorMap()[i], b.ColorMap()[i]);
  EXPECT_EQ(a.ImageIndex(), b.ImageIndex());
  EXPECT_EQ(a.ImageCount(), b.ImageCount());
  EXPECT_EQ(a.EXIF_Tags(), b.EXIF_Tags());
  EXPECT_EQ(a.Dict(), b.Dict());
  // The assigned flags are compared before the objects, and the accessors below are called only
  // where the flag is set, so an unassigned object is not touched by the comparison.
  for (auto get : {&TIOParams::InputICCProfile_Assigned, &TIOParams::OutputICCProfile_Assigned,
                   &TIOParams::DefaultICCProfile_Assigned, &TIOParams::ImagingAnnot_Assigned})
    EXPECT_EQ((a.*get)(), (b.*get)());
  if (a.InputICCProfile_Assigned()) {
    EXPECT_TRUE(Same(a.InputICCProfile(), b.InputICCProfile()));
  }
  if (a.DefaultICCProfile_Assigned()) {
    EXPECT_TRUE(Same(a.DefaultICCProfile(), b.DefaultICCProfile()));
  }
  if (a.ImagingAnnot_Assigned()) {
    EXPECT_EQ(a.ImagingAnnot(), b.ImagingAnnot());
  }
  if (a.OutputICCProfile_Assigned()) {
    EXPECT_TRUE(Same(a.OutputICCProfile(), b.OutputICCProfile()));
  }
  // Once both sides are known to agree on null, testing one of them is enough before dereferencing
  // both. The two blocks after this work the same way.
  ASSERT_EQ(a.EXIF_Bitmap() != nullptr, b.EXIF_Bitmap() != nullptr);
  if (a.EXIF_Bitmap()) {
    EXPECT_TRUE(Same(*a.EXIF_Bitmap(), *b.EXIF_Bitmap()));
  }
  ASSERT_EQ(a.DICOM_Tags() != nullptr, b.DICOM_Tags() != nullptr);
  if (a.DICOM_Tags()) {
    EXPECT_EQ(*a.DICOM_Tags(), *b.DICOM_Tags());
  }
  ASSERT_EQ(a.TIFF_PhotoshopImageSourceData() != nullptr, b.TIFF_PhotoshopImageSourceData() != nullptr);
  if (a.TIFF_PhotoshopImageSourceData()) {
    EXPECT_EQ(a.TIFF_PhotoshopImageSourceData()->Size(), b.TIFF_PhotoshopImageSourceData()->Size());
  }
}

// Uses EXPECT because a fatal ASSERT returns without a value and so cannot be used in a function
// with a result.
std::vector<uint8_t> Saved(const TIOParams& p) {
  TZVMemoryStream m;
  EXPECT_TRUE(p.SaveToStream(m));
  return m.TakeData();
}

std::vector<uint8_t> FullStream() {
  TIOParams p;
  MutateAll(p);
  return Saved(p);
}

}  // namespace

TEST(IOParamsStream, HeaderLayout) {
  // With an empty dictionary the header has fixed offsets: magic length at 0, magic at 4, version
  // at 4 + 15 = 19, dictionary length at 23, metadata length at 27 and metadata from 31. Later
  // tests patch bytes at these places.
  const std::vector<uint8_t> s = Saved(TIOParams());
  ASSERT_GE(s.size(), 31u);
  EXPECT_EQ(LoadU32LE(s.data()), 15u);
  EXPECT_EQ(std::string(s.begin() + 4, s.begin() + 19), "ZVIOPARAMSMAGIC");
  EXPECT_EQ(LoadU32LE(s.data() + 19), 13200u);
  EXPECT_EQ(LoadU32LE(s.data() + 23), 0u);  // empty dictionary: empty JSON text
  const uint32_t metaLen = LoadU32LE(s.data() + 27);
  // The body follows the metadata block and starts with Filename (empty) and FileType (0).
  ASSERT_GE(s.size(), 31u + metaLen + 8);
  EXPECT_EQ(LoadU32LE(s.data() + 31 + metaLen), 0u);
  EXPECT_EQ(LoadU32LE(s.data() + 35 + metaLen), 0u);
}

TEST(IOParamsStream, FullFieldRoundTrip) {
  TIOParams a;
  MutateAll(a);
  const std::vector<uint8_t> bytes = Saved(a);
  // Every mutated field shows in the stream: it differs from the defaults' stream.
  EXPECT_NE(bytes, Saved(TIOParams()));

  TIOParams b;
  TZVMemoryStream m(bytes);
  ASSERT_TRUE(b.LoadFromStream(m, true));
  // The load must stop exactly at the end of its own data, which is what lets streams follow each
  // other.
  EXPECT_EQ(m.Position(), static_cast<int64_t>(bytes.size()));
  ExpectSameFields(a, b);
  // Comparing saved bytes also covers stored data that ExpectSameFields does not look at.
  EXPECT_EQ(Saved(b), bytes);  // and it saves back byte for byte
  // Owned objects must point to the object they were loaded into, not to a source or a temporary.
  EXPECT_EQ(b.ZelvaroAnnot().Parent(), &b);
  EXPECT_FALSE(b.ZelvaroAnnot().ZVVectObjects());  // the kind comes from the data
  EXPECT_EQ(b.ImagingAnnot().Parent(), &b);
}

TEST(IOParamsStream, DefaultsRoundTrip) {
  TIOParams a;
  TIOParams b;
  // A value unlike the default shows that loading overwrites it with the stored empty name.
  b.SetFilename("other");
  TZVMemoryStream m(Saved(a));
  ASSERT_TRUE(b.LoadFromStream(m));
  ExpectSameFields(a, b);
}

TEST(IOParamsStream, StreamsFollowEachOther) {
  TIOParams a, b;
  a.SetFilename("first");
  b.SetFilename("second");
  TZVMemoryStream m;
  ASSERT_TRUE(a.SaveToStream(m));
  ASSERT_TRUE(b.SaveToStream(m));
  // The extra word stands for foreign data after the streams; reading it intact shows that neither
  // load took a byte too many.
  m.WriteU32LE(0xDEADBEEF);
  m.SetPosition(0);
  TIOParams x, y;
  ASSERT_TRUE(x.LoadFromStream(m));
  ASSERT_TRUE(y.LoadFromStream(m));
  EXPECT_EQ(x.Filename(), "first");
  EXPECT_EQ(y.Filename(), "second");
  uint32_t tail = 0;
  ASSERT_TRUE(m.ReadU32LE(tail));
  EXPECT_EQ(tail, 0xDEADBEEFu);
}

TEST(IOParamsStream, EveryTruncationFailsAndChangesNothing) {
  const std::vector<uint8_t> full = FullStream();
  TIOParams target;
  target.SetFilename("keep me");
  target.IPTC_Info().AddStringItem(2, 5, "keep");
  const std::vector<uint8_t> before = Saved(target);
  // One target serves all the lengths, so the single comparison after the loop would also reveal a
  // small change left by an early failure.
  for (size_t len = 0; len < full.size(); ++len) {
    TZVMemStream m(full.data(), static_cast<int64_t>(len));
    ASSERT_FALSE(target.LoadFromStream(m, true)) << "length " << len;
    ASSERT_EQ(m.Position(), 0) << "length " << len;
  }
  EXPECT_EQ(Saved(target), before);
}

TEST(IOParamsStream, MagicAndVersion) {
  std::vector<uint8_t> s = Saved(TIOParams());
  s[4] = 'X';  // wrong magic
  {
    TIOParams p;
    TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
    EXPECT_FALSE(p.LoadFromStream(m, true));
    EXPECT_EQ(m.Position(), 0);  // nothing consumed
    TZVMemStream m2(s.data(), static_cast<int64_t>(s.size()));
    EXPECT_TRUE(p.LoadFromStream(m2, false));  // not checked
  }
  // The magic is restored so that the version is the one thing wrong. The load below passes false,
  // which skips the magic check but not the version check.
  s[4] = 'Z';
  StoreU32LE(s.data() + 19, 13201);  // another version
  TIOParams p;
  TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_FALSE(p.LoadFromStream(m, false));
}

TEST(IOParamsStream, CorruptLengthsCountsAndValues) {
  const std::vector<uint8_t> base = Saved(TIOParams());
  const uint32_t metaLen = LoadU32LE(base.data() + 27);
  const size_t body = 31 + metaLen;
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // The offsets hold because the dictionary is empty. A dictionary length of 1 takes the low byte
  // of the metadata length as JSON text and shifts what follows by one byte. The shortened
  // metadata length is written as two bytes plus two zeros, which fits blocks under 65536 bytes.
  const Case cases[] = {
      {"magic length beyond the stream", 0, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"dictionary length beyond the stream", 23, {0xFF, 0xFF, 0xFF, 0x7F}},
      {"dictionary not JSON", 23, {1, 0, 0, 0}},
      {"metadata length beyond the stream", 27, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"metadata length one short", 27, {static_cast<uint8_t>(metaLen - 1), static_cast<uint8_t>((metaLen - 1) >> 8), 0, 0}},
      {"filename length beyond the stream", body, {0xF0, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> s = base;
    ASSERT_LE(c.offset + c.bytes.size(), s.size()) << c.what;
    std::copy(c.bytes.begin(), c.bytes.end(), s.begin() + static_cast<std::ptrdiff_t>(c.offset));
    TIOParams p;
    p.SetFilename("unchanged");
    TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
    EXPECT_FALSE(p.LoadFromStream(m)) << c.what;
    EXPECT_EQ(p.Filename(), "unchanged") << c.what;
  }
  // Booleans and enumerations out of range: BitsPerSample, SamplesPerPixel and the sizes are
  // Integers; GetThumbnail is the first Boolean after ImageCount. Find it by changing the value.
  TIOParams probe;
  probe.SetGetThumbnail(true);
  const std::vector<uint8_t> changed = Saved(probe);
  // Equal sizes keep the offsets of both streams aligned, so the first difference in the body
  // marks the Boolean. The search skips the metadata, and an offset left at 0 fails the assertion
  // after the loop.
  ASSERT_EQ(changed.size(), base.size());
  size_t boolAt = 0;
  for (size_t i = body; i < base.size(); ++i)
    if (base[i] != changed[i]) {
      boolAt = i;
      break;
    }
  ASSERT_GT(boolAt, body);
  std::vector<uint8_t> s = base;
  s[boolAt] = 2;
  TIOParams p;
  TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_FALSE(p.LoadFromStream(m));

  TIOParams probe2;
  probe2.SetTIFF_Compression(ioTIFF_LZW);
  const std::vector<uint8_t> changed2 = Saved(probe2);
  size_t enumAt = 0;
  for (size_t i = body; i < base.size(); ++i)
    if (base[i] != changed2[i]) {
      enumAt = i;
      break;
    }
  ASSERT_GT(enumAt, body);
  // Starts from the good bytes again, otherwise the bad Boolean would be what makes the load fail.
  s = base;
  s[enumAt] = ioTIFF_UNKNOWN + 1;
  TZVMemStream m2(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_FALSE(p.LoadFromStream(m2));
  s[enumAt] = ioTIFF_UNKNOWN;  // the last valid ordinal loads
  TZVMemStream m3(s.data(), static_cast<int64_t>(s.size()));
  EXPECT_TRUE(p.LoadFromStream(m3));
  EXPECT_EQ(p.TIFF_Compression(), ioTIFF_UNKNOWN);
}

TEST(IOParamsStream, EverySingleByteCorruptionIsClean) {
  const std::vector<uint8_t> full = FullStream();
  TIOParams target;
  // Every byte of the header, then every third byte.
  for (size_t i = 0; i < full.size(); i += (i < 64 ? 1 : 3)) {
    std::vector<uint8_t> s = full;
    // Flipping all eight bits guarantees a different value, whatever the byte was.
    s[i] ^= 0xFF;
    TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
    TIOParams p;
    // Both outcomes are acceptable, since a changed byte inside a text can still be valid. An
    // accepted object must survive another save and load, and a refused one must leave the stream
    // at its start.
    if (p.LoadFromStream(m)) {
      // What loads saves again and loads again.
      TZVMemoryStream again;
      ASSERT_TRUE(p.SaveToStream(again));
      again.SetPosition(0);
      ASSERT_TRUE(target.LoadFromStream(again)) << "offset " << i;
    } else {
      EXPECT_EQ(m.Position(), 0);
    }
  }
}

TEST(IOParamsStream, StoredInvalidResolutionBecomesTheDefault) {
  TIOParams probe;
  probe.SetDpiX(0x12345);
  // The metadata block changes too (EXIF resolution and its tag), so take the probe's stream
  // and find the body's DpiX as the 32-bit value 0x12345.
  std::vector<uint8_t> changed = Saved(probe);
  // The loop has no break, so the last match wins. The body follows the metadata, which makes that
  // match the stored field and not an EXIF copy. Writing i + 4 on the left avoids unsigned
  // wraparound for short streams.
  size_t dpiAt = 0;
  for (size_t i = 0; i + 4 <= changed.size(); ++i)
    if (LoadU32LE(changed.data() + i) == 0x12345) dpiAt = i;
  ASSERT_GT(dpiAt, 0u);
  for (int32_t bad : {0, 1, -5}) {
    std::vector<uint8_t> s = changed;
    StoreU32LE(s.data() + dpiAt, static_cast<uint32_t>(bad));
    TIOParams p;
    // Starting from 72 tells the default of 300 apart from a value that was simply left alone.
    p.SetDpiX(72);
    TZVMemStream m(s.data(), static_cast<int64_t>(s.size()));
    ASSERT_TRUE(p.LoadFromStream(m));
    EXPECT_EQ(p.DpiX(), 300) << bad;
  }
}

TEST(IOParamsStream, OutOfRangeEnumerationIsNotSavedAsAValidOne) {
  TIOParams a;
  // Saving must keep 77 recognisably invalid; clamping or wrapping it would let the load succeed
  // with a compression nobody chose.
  a.SetTIFF_Compression(TIOTIFFCompression(77));
  TZVMemoryStream m(Saved(a));
  TIOParams b;
  EXPECT_FALSE(b.LoadFromStream(m));
}

TEST(IOParamsStream, LongestMarkerRoundTrips) {
  TIOParams a;
  // A JPEG segment length is 16 bits and counts its own two bytes, so the largest payload is 65535
  // - 2 = 65533 bytes. Checking index 65532 below confirms that the last byte arrived.
  const std::vector<uint8_t> big(65533, 0x5A);
  ASSERT_EQ(a.JPEG_MarkerList().AddMarker(0xE1, big.data(), 65533), 0);
  TZVMemoryStream m(Saved(a));
  TIOParams b;
  ASSERT_TRUE(b.LoadFromStream(m));
  ASSERT_EQ(b.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(b.JPEG_MarkerList().MarkerLength(0), 65533);
  EXPECT_EQ(b.JPEG_MarkerList().MarkerData(0)[65532], 0x5A);
}

TEST(IOParamsStream, Files) {
  const std::string name = (zelvaro::test::ScratchDir() / "params.bin").string();
  TIOParams a;
  MutateAll(a);
  ASSERT_TRUE(a.SaveToFile(name));
  TIOParams b;
  ASSERT_TRUE(b.LoadFromFile(name));
  ExpectSameFields(a, b);
  // A file that cannot be opened is reported through the return value, like a damaged stream.
  EXPECT_FALSE(b.LoadFromFile(name + ".missing"));
}
