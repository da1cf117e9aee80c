// The raw bitmap stream "TZVBITMAPRAW": round trips, golden bytes, the older block and
// truncated or corrupted streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "support/paths.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// A refused request returns nullptr, which drives Allocate into its fallback steps. The default
// limit refuses nothing, so a test that needs fragments has to lower it before it calls Allocate.
class InjectedHeap : public TZVPixelHeap {
 public:
  size_t limit = SIZE_MAX;
  void* Alloc(size_t size, TZVMemoryAllocator heap) override {
    return size > limit ? nullptr : TZVPixelHeap::Alloc(size, heap);
  }
};

// Byte i of row y is i * 31 + y * 7 + seed, cut to 8 bits. Byte 2 of row 1 with seed 3 is 62 + 7 +
// 3 = 72. Neighbouring rows differ, so swapped or repeated rows show up in a comparison.
void Pattern(TZVBitmap& b, int seed) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(i * 31 + y * 7 + seed);
  }
}

// The returned count is compared with the stream size here, so each test that saves through this
// helper checks it as well.
std::vector<uint8_t> Save(TZVBitmap& b) {
  TZVMemoryStream s;
  int64_t n = b.SaveRawToStream(s);
  EXPECT_EQ(n, s.Size());
  return s.TakeData();
}

// Uses the buffer form with a null stream. An empty vector is passed on as a buffer of size 0.
bool Load(TZVBitmap& b, const std::vector<uint8_t>& bytes) {
  return b.LoadRawFromBufferOrStream(bytes.data(), static_cast<int64_t>(bytes.size()), nullptr);
}

// Shifting puts the lowest byte first whatever the byte order of the host: 13610 is 0x352A and
// becomes 2A 35 00 00. Negative fields are cast to uint32_t first, so -2 becomes FE FF FF FF.
void AppendU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
// memcpy takes the bit pattern of the double without converting its value. 1.5 is
// 0x3FF8000000000000, so six zero bytes are followed by F8 3F.
void AppendF64(std::vector<uint8_t>& v, double d) {
  uint64_t x;
  std::memcpy(&x, &d, 8);
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The stream of the golden image, byte by byte from the field table.
std::vector<uint8_t> GoldenBytes(int32_t version) {
  // Everything before the rows takes 71 bytes when there is no palette and no older block.
  // CorruptedFieldsFail patches this stream by absolute offset, so a field added or moved here
  // shifts the offsets in its table.
  std::vector<uint8_t> v;
  for (char c : std::string("TZVBITMAPRAW")) v.push_back(static_cast<uint8_t>(c));
  AppendU32(v, static_cast<uint32_t>(version));
  AppendU32(v, 0);  // no palette
  AppendU32(v, 3);  // width
  AppendU32(v, 2);  // height
  v.push_back(3);   // zv8g
  v.push_back(0);   // Full
  AppendU32(v, 256);  // PaletteUsed
  AppendF64(v, 1.5);  // black value
  AppendF64(v, 200.0);  // white value
  AppendU32(v, 1);
  AppendU32(v, static_cast<uint32_t>(-2));
  AppendU32(v, 3);
  // These four bytes move everything after them. A loader that did not skip them would read the
  // low byte 0xEF as the enabled flag, which has to be 0 or 1.
  if (version <= 13609) AppendU32(v, 0xDEADBEEF);  // the older 16-byte block
  v.push_back(1);  // offsets enabled
  AppendU32(v, static_cast<uint32_t>(-5));  // contrast
  // The alignment is counted in bits: 32 pads each row of 3 one-byte pixels to 4 bytes.
  AppendU32(v, 32);  // alignment
  // Rows, row 0 first, 4 bytes each (3 pixels + 1 padding byte).
  for (uint8_t b : {10, 11, 12, 0, 20, 21, 22, 0}) v.push_back(b);
  v.push_back(1);  // alpha follows
  for (uint8_t b : {255, 128, 0, 0, 1, 2, 3, 0}) v.push_back(b);
  v.push_back(0);  // alpha Full
  return v;
}

// The in-memory counterpart of GoldenBytes, so a value changed in one has to be changed in the
// other. PaletteUsed is left alone here, so the 256 in the golden stream is the value a new image
// starts with.
TZVBitmap GoldenImage() {
  TZVBitmap b(3, 2, zv8g);
  const uint8_t px[2][3] = {{10, 11, 12}, {20, 21, 22}};
  const uint8_t al[2][3] = {{255, 128, 0}, {1, 2, 3}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      b.SetPixels_zv8(x, y, px[y][x]);
      b.AlphaChannel()->SetPixels_zv8(x, y, al[y][x]);
    }
  // This flag belongs to the alpha image and ends up as the last byte of the stream. The Full flag
  // of the main image is a separate byte near the front.
  b.AlphaChannel()->SetFull(false);
  b.SetBlackValue(1.5);
  b.SetWhiteValue(200.0);
  b.SetChannelOffset(0, 1);
  b.SetChannelOffset(1, -2);
  b.SetChannelOffset(2, 3);
  b.SetEnableChannelOffset(true);
  b.SetContrast(-5);
  return b;
}

// The pixel heap is set for the whole process, so TearDown has to take it out before heap_ is
// destroyed. Bitmaps are local to the test bodies and are gone by then, which means their blocks
// were freed through the heap that supplied them.
class RawStream : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    SetZVPixelHeap(&heap_);
  }
  void TearDown() override {
    SetZVPixelHeap(nullptr);
    test::ResetProcessSettings();
  }
  InjectedHeap heap_;
};

}  // namespace

TEST_F(RawStream, GoldenBytes) {
  TZVBitmap b = GoldenImage();
  std::vector<uint8_t> bytes = Save(b);
  const std::vector<uint8_t> golden = GoldenBytes(13610);
  ASSERT_EQ(bytes.size(), golden.size());
  // Comparing byte by byte prints the offset of each mismatch, which can be looked up in the
  // offset list of CorruptedFieldsFail.
  for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], golden[i]) << "offset " << i;
  EXPECT_EQ(b.CalcRawSize(), static_cast<int64_t>(bytes.size()));
  // 71 bytes of fields plus the alpha flag make 72, then come 2 rows of 4 pixel bytes, 2 rows of 4
  // alpha bytes and the alpha Full flag: 89 in all.
  EXPECT_EQ(bytes.size(), 72u + 8u + 8u + 1u);

  TZVBitmap r;
  ASSERT_TRUE(Load(r, bytes));
  EXPECT_TRUE(r.Equals(&b));
  EXPECT_EQ(r.BlackValue(), 1.5);
  EXPECT_EQ(r.WhiteValue(), 200.0);
  EXPECT_EQ(r.ChannelOffset(1), -2);
  EXPECT_TRUE(r.EnableChannelOffset());
  EXPECT_EQ(r.Contrast(), -5);
  EXPECT_EQ(r.Alpha(1, 0), 128);
  EXPECT_FALSE(r.Modified());
}

TEST_F(RawStream, ReadsTheOlderOffsetBlock) {
  TZVBitmap r;
  ASSERT_TRUE(Load(r, GoldenBytes(13609)));
  TZVBitmap g = GoldenImage();
  EXPECT_TRUE(r.Equals(&g));
  EXPECT_EQ(r.ChannelOffset(0), 1);
  EXPECT_EQ(r.ChannelOffset(2), 3);
  // Contrast lies behind the extra four bytes, so it reads as -5 only if they were skipped.
  EXPECT_EQ(r.Contrast(), -5);
  // Version 0 takes the older layout as well. r still holds the first image, so this load also has
  // to replace existing content.
  ASSERT_TRUE(Load(r, GoldenBytes(0)));
  EXPECT_EQ(r.Contrast(), -5);
}

TEST_F(RawStream, RoundTripEveryFormatAndStorage) {
  enum Storage { kMemory, kFragments, kFile, kToolkit };
  for (int st = kMemory; st <= kToolkit; ++st) {
    for (int fi = zv1g; fi <= zv32RGB; ++fi) {
      auto f = static_cast<TZVPixelFormat>(fi);
      SCOPED_TRACE(std::string(PixelFormatName(f)) + " storage " + std::to_string(st));
      TZVBitmap b;
      if (st == kFile) b.SetMinFileSize(0);
      if (st == kToolkit) b.SetLocation(zvTBitmap);
      // Half of the whole image is the largest block allowed, so one block is refused while a
      // quarter fits. For zv8g a row takes 32 bytes: the image needs 416, the limit is 208, and a
      // fragment of 4 rows needs 128. The limit stays in force while r is loaded, so the loader's
      // single block is refused too.
      heap_.limit = st == kFragments ? static_cast<size_t>(ZVRowLen(29, PixelFormatBitCount(f), 32) * 13 / 2) : SIZE_MAX;
      ASSERT_TRUE(b.Allocate(29, 13, f));
      if (st == kFragments) {
        ASSERT_EQ(b.FragmentsCount(), 4);
      }
      // A minimum file size of 0 sends the image to a file whatever its size. Toolkit storage gets
      // no such check, because formats a toolkit bitmap cannot hold stay in memory.
      if (st == kFile) {
        ASSERT_EQ(b.Location(), zvFile);
      }
      Pattern(b, fi);
      if (f == zv8p)
        for (int i = 0; i < 256; ++i) b.SetPalette(i, CreateRGB(static_cast<Byte>(i), 7, static_cast<Byte>(255 - i)));
      // AlphaChannel() creates the channel on first use, so just the formats with an odd ordinal
      // get one and both values of the alpha flag are covered. The seed 100 + fi keeps alpha bytes
      // apart from pixel bytes.
      if (fi % 2) {
        Pattern(*b.AlphaChannel(), 100 + fi);
        b.AlphaChannel()->SetFull(false);
      }
      // 77 differs from the initial 256, so a loader that left the field out would be noticed.
      b.SetPaletteUsed(77);
      b.SetFull(fi == zv8g);
      std::vector<uint8_t> bytes = Save(b);
      ASSERT_EQ(static_cast<int64_t>(bytes.size()), b.CalcRawSize());
      // The buffer form writes the same bytes.
      std::vector<uint8_t> buf(bytes.size());
      EXPECT_EQ(b.SaveRawToBufferOrStream(buf.data(), static_cast<int64_t>(buf.size()), nullptr),
                static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(buf, bytes);
      // A buffer one byte too small makes the call return 0 instead of a partial count.
      EXPECT_EQ(b.SaveRawToBufferOrStream(buf.data(), static_cast<int64_t>(buf.size()) - 1, nullptr), 0);

      TZVBitmap r;
      if (st == kFile) r.SetMinFileSize(0);
      TZVMemoryStream s(bytes);
      ASSERT_TRUE(r.LoadRawFromStream(s));
      // The loader has to stop exactly behind the last byte of the image, since other data may
      // follow in the same stream.
      EXPECT_EQ(s.Position(), s.Size());
      EXPECT_TRUE(r.Equals(&b));
      EXPECT_EQ(r.GetHash(true), b.GetHash(true));
      EXPECT_EQ(r.PaletteUsed(), 77);
      EXPECT_EQ(r.Full(), fi == zv8g);
      EXPECT_EQ(r.HasAlphaChannel(), fi % 2 == 1);
      // Saving the loaded image again has to give the same bytes, which also catches fields that
      // Equals might not compare.
      EXPECT_EQ(Save(r), bytes);
    }
  }
}

TEST_F(RawStream, FileStreamGetsTheSameBytesFromEveryStorage) {
  // Memory rows go to a file as gathered spans, file-backed rows through the block: both give
  // the bytes of a memory stream, also from a stream position that is not 0, with more rows than
  // one gathered write takes, and the stream goes on after them.
  enum Storage { kMemory, kFragments, kFile, kToolkit };
  const std::string name = (test::ScratchDir() / "raw.bin").string();
  for (int st = kMemory; st <= kToolkit; ++st) {
    SCOPED_TRACE("storage " + std::to_string(st));
    TZVBitmap b;
    if (st == kFile) b.SetMinFileSize(0);
    if (st == kToolkit) b.SetLocation(zvTBitmap);
    const int32_t w = 37, h = 4500;
    // A row of 37 pixels takes 111 bytes, padded to 112, so the image needs 504000 bytes and the
    // limit is 252000.
    heap_.limit = st == kFragments ? static_cast<size_t>(ZVRowLen(w, 24, 32) * h / 2) : SIZE_MAX;
    ASSERT_TRUE(b.Allocate(w, h, zv24RGB));
    if (st == kFragments) {
      ASSERT_GT(b.FragmentsCount(), 1);
    }
    Pattern(b, st);
    // Lifted before the alpha channel is created, so the refusal affects the colour rows and not
    // the alpha rows.
    heap_.limit = SIZE_MAX;
    Pattern(*b.AlphaChannel(), 40 + st);
    const std::vector<uint8_t> bytes = Save(b);
    {
      // The inner scope closes the file before it is opened again for reading.
      TZVFileStream f(name, fmCreate);
      ASSERT_TRUE(f.WriteString("prefix"));
      ASSERT_EQ(b.SaveRawToStream(f), b.CalcRawSize());
      // 6 is the length of "prefix": the position has moved by exactly the size of the image.
      EXPECT_EQ(f.Position(), 6 + b.CalcRawSize());
      ASSERT_TRUE(f.WriteString("after"));
    }
    TZVFileStream f(name, fmOpenRead);
    // The whole file is read, so surplus bytes between the image and "after" would make the
    // comparison fail.
    std::vector<uint8_t> got(static_cast<size_t>(f.Size()));
    ASSERT_TRUE(f.ReadBuffer(got.data(), static_cast<int64_t>(got.size())));
    std::vector<uint8_t> want{'p', 'r', 'e', 'f', 'i', 'x'};
    want.insert(want.end(), bytes.begin(), bytes.end());
    for (char c : std::string("after")) want.push_back(static_cast<uint8_t>(c));
    EXPECT_TRUE(got == want);
  }
}

TEST_F(RawStream, EmptyImageRoundTrip) {
  TZVBitmap e;
  std::vector<uint8_t> bytes = Save(e);
  // 71 bytes of fields and the alpha flag, with no rows at all.
  EXPECT_EQ(bytes.size(), 72u);
  // r starts with pixels, so loading an empty image has to drop them.
  TZVBitmap r(4, 4, zv24RGB);
  ASSERT_TRUE(Load(r, bytes));
  EXPECT_TRUE(r.IsEmpty());
}

TEST_F(RawStream, WrongMagicChangesNothing) {
  TZVBitmap b(2, 2, zv8g, 9);
  std::vector<uint8_t> bytes = GoldenBytes(13610);
  // With a wrong magic the load stops before the image is touched. Once the magic has matched, a
  // failure empties the image instead, as the next two tests show.
  bytes[3] = 'x';
  EXPECT_FALSE(Load(b, bytes));
  EXPECT_EQ(b.Pixels_zv8(1, 1), 9);
  EXPECT_FALSE(Load(b, {}));
  EXPECT_EQ(b.Width(), 2);
  EXPECT_FALSE(b.LoadRawFromBufferOrStream(nullptr, 0, nullptr));
}

// Every truncation fails cleanly and leaves an empty image.
TEST_F(RawStream, TruncatedStreamsFail) {
  const std::vector<uint8_t> good = GoldenBytes(13610);
  // Starts at 12, the length of the magic, because shorter input leaves the old image in place.
  // The last length, 88, lacks just the alpha Full flag, so even a stream with complete pixels and
  // alpha rows has to be refused.
  for (size_t len = 12; len < good.size(); ++len) {
    TZVBitmap b(2, 2, zv8g, 9);
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(Load(b, cut)) << len;
    EXPECT_TRUE(b.IsEmpty()) << len;
    EXPECT_FALSE(b.HasAlphaChannel()) << len;
  }
}

TEST_F(RawStream, CorruptedFieldsFail) {
  // Each case overwrites a few bytes of a fresh golden stream. Numbers are given low byte first:
  // 0x01, 0x01, 0, 0 is 257, and 0xF8 followed by three 0xFF is -8. The case with eight bytes
  // covers width and height together.
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  // Offsets in the golden stream (no palette): 12 version, 16 N, 20 width, 24 height,
  // 28 format, 29 Full, 30 PaletteUsed, 34 black, 42 white, 50 offsets, 62 flag,
  // 63 contrast, 67 alignment, 71 rows, 79 alpha flag, 80 alpha rows, 88 alpha Full.
  const Case cases[] = {
      {"negative version", 12, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"palette count 257", 16, {0x01, 0x01, 0, 0}},
      {"negative palette count", 16, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"palette beyond the stream", 16, {200, 0, 0, 0}},
      {"negative width", 20, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"height beyond the stream", 24, {0, 0, 0, 0x10}},
      {"width beyond the stream", 20, {0, 0x10, 0, 0}},
      {"huge width and height", 20, {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"format ordinal 11", 28, {11}},
      {"format ordinal 255", 28, {255}},
      {"pixels with zvNull", 28, {0}},
      {"Full not a boolean", 29, {2}},
      {"offset flag not a boolean", 62, {7}},
      {"alignment 0", 67, {0, 0, 0, 0}},
      {"alignment 12", 67, {12, 0, 0, 0}},
      {"negative alignment", 67, {0xF8, 0xFF, 0xFF, 0xFF}},
      {"alignment that makes the rows too long", 67, {0, 0, 0, 0x10}},
      {"alpha flag 2", 79, {2}},
      {"alpha Full 9", 88, {9}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = GoldenBytes(13610);
    // Stops a wrong offset in the table from writing past the end of the vector.
    ASSERT_LE(c.offset + c.bytes.size(), bytes.size()) << c.what;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    TZVBitmap b(2, 2, zv8g, 9);
    EXPECT_FALSE(Load(b, bytes)) << c.what;
    EXPECT_TRUE(b.IsEmpty()) << c.what;
  }
  // A palette count that is honest about its entries is fine.
  TZVBitmap p(3, 1, zv8p);
  p.SetPalette(1, CreateRGB(9, 8, 7));
  std::vector<uint8_t> bytes = Save(p);
  TZVBitmap r;
  ASSERT_TRUE(Load(r, bytes));
  EXPECT_EQ(r.GetPalette(1), CreateRGB(9, 8, 7));
}

TEST_F(RawStream, ShortPaletteIsPadded) {
  std::vector<uint8_t> v;
  for (char c : std::string("TZVBITMAPRAW")) v.push_back(static_cast<uint8_t>(c));
  AppendU32(v, 13610);
  // Two palette entries follow, three bytes each, so the fields from the width onwards lie 6 bytes
  // later than in the golden stream.
  AppendU32(v, 2);
  for (uint8_t b : {1, 2, 3, 4, 5, 6}) v.push_back(b);
  AppendU32(v, 1);
  AppendU32(v, 1);
  v.push_back(2);  // zv8p
  v.push_back(0);
  AppendU32(v, 2);
  AppendF64(v, 0);
  AppendF64(v, 0);
  for (int i = 0; i < 3; ++i) AppendU32(v, 0);
  v.push_back(0);
  AppendU32(v, 0);
  AppendU32(v, 32);
  // The single pixel has index 1, so it must show the second entry, bytes 4, 5, 6. The three zeros
  // pad the row to 32 bits.
  for (uint8_t b : {1, 0, 0, 0}) v.push_back(b);
  v.push_back(0);
  TZVBitmap r;
  ASSERT_TRUE(Load(r, v));
  // The missing 254 entries are filled with zeros, while PaletteUsed keeps the 2 from its own
  // field.
  EXPECT_EQ(r.PaletteLength(), 256);
  EXPECT_EQ(r.PaletteUsed(), 2);
  EXPECT_EQ(r.Pixels(0, 0), (TRGB{4, 5, 6}));
  EXPECT_EQ(r.GetPalette(2), (TRGB{0, 0, 0}));
}

TEST_F(RawStream, StreamHasSizeGrowsTheStreamFirst) {
  TZVBitmap b(50, 20, zv24RGB);
  Pattern(b, 3);
  b.AlphaChannel()->Fill(5);
  TZVMemoryStream s;
  // With the last argument true the size is known to the stream beforehand. The stream must still
  // end at exactly CalcRawSize, with no unused tail.
  EXPECT_EQ(b.SaveRawToBufferOrStream(nullptr, 0, &s, true), b.CalcRawSize());
  EXPECT_EQ(s.Size(), b.CalcRawSize());
  TZVBitmap r;
  // Saving leaves the position behind the image, so it has to go back to the start before loading.
  s.SetPosition(0);
  ASSERT_TRUE(r.LoadRawFromStream(s));
  EXPECT_TRUE(r.Equals(&b));
}
