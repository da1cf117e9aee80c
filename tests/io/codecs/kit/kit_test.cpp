// The shared codec kit: index packing, run-length helpers, the row sink, size limits, the sticky
// writer and the frame cursor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "io/codecs/kit/frames.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/index_pack.h"
#include "io/codecs/kit/row_sink.h"
#include "io/codecs/kit/run_length.h"
#include "io/codecs/kit/writer.h"

using namespace zelvaro;

namespace {

using Bytes = std::vector<uint8_t>;

struct TStatusRec {
  TZVAbortFlag aborting{false};
  TZVCodecStatus status;
  TProgressRec rec;
  TStatusRec() {
    InitProgressNoEvent(&aborting, true, rec);
    rec.Status = &status;
  }
};

}  // namespace

TEST(CodecKit, IndicesExpandAndPackBackForEveryDepth) {
  // Worked out by hand: 0b10110001 0b01000000 as 1, 2 and 4 bits.
  const Bytes packed = {0xB1, 0x40};
  struct {
    int32_t bits, width;
    Bytes indices;
  } cases[] = {
      {1, 10, {1, 0, 1, 1, 0, 0, 0, 1, 0, 1}},
      {2, 5, {2, 3, 0, 1, 1}},
      {4, 3, {11, 1, 4}},
      {8, 2, {0xB1, 0x40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    Bytes out(static_cast<size_t>(c.width), 0xEE);
    ZVExpandIndices(packed.data(), c.bits, c.width, out.data());
    EXPECT_EQ(out, c.indices);
    Bytes back(4, 0xEE);
    ZVPackIndices(c.indices.data(), c.width, c.bits, back.data(), 4);
    const int64_t n = ZVPackedRowBytes(c.width, c.bits);
    for (int64_t i = 0; i < n; ++i) {
      // The bits after the last index are zero.
      const int unused = static_cast<int>(n * 8 - int64_t{c.width} * c.bits);
      const uint8_t mask = i == n - 1 ? static_cast<uint8_t>(0xFF << unused) : 0xFF;
      EXPECT_EQ(back[static_cast<size_t>(i)], packed[static_cast<size_t>(i)] & mask) << i;
    }
    for (size_t i = static_cast<size_t>(n); i < 4; ++i) EXPECT_EQ(back[i], 0);
  }
}

TEST(CodecKit, PackBitsRoundTripsAndStopsAtTheEnds) {
  const Bytes row = {1, 1, 1, 1, 2, 3, 4, 4, 5, 5, 5, 6};
  Bytes enc;
  ZVPackBits(row.data(), static_cast<int64_t>(row.size()), enc);
  EXPECT_EQ(enc, (Bytes{0xFD, 1, 3, 2, 3, 4, 4, 0xFE, 5, 0, 6}));
  Bytes dec(row.size());
  TZVRunResult r = ZVUnpackBits(enc.data(), static_cast<int64_t>(enc.size()), dec.data(), static_cast<int64_t>(dec.size()));
  EXPECT_EQ(dec, row);
  EXPECT_EQ(r.Produced, static_cast<int64_t>(row.size()));
  EXPECT_FALSE(r.InputEnded);
  // A run longer than the output is clipped; input that ends early says so.
  const Bytes longRun = {0x81, 9};  // 128 times 9
  Bytes small(5, 0);
  r = ZVUnpackBits(longRun.data(), 2, small.data(), 5);
  EXPECT_EQ(small, Bytes(5, 9));
  EXPECT_EQ(r.Produced, 5);
  Bytes big(10, 0);
  r = ZVUnpackBits(enc.data(), 3, big.data(), 10);
  EXPECT_TRUE(r.InputEnded);
  EXPECT_EQ(r.Produced, 4);  // the run of four; the literal has no bytes left
  // Long literal and repeat limits of 128.
  Bytes many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i < 150 ? i : 7);
  enc.clear();
  ZVPackBits(many.data(), 300, enc);
  Bytes again(300);
  ZVUnpackBits(enc.data(), static_cast<int64_t>(enc.size()), again.data(), 300);
  EXPECT_EQ(again, many);
}

TEST(CodecKit, PCXRunsAreClippedToTheRow) {
  const Bytes data = {0xC3, 7, 0x05, 0xFF, 0xEE, 0xC1};  // three 7s, a 5, 63 times 0xEE, a count without its byte
  Bytes out(10, 0);
  TZVRunResult r = ZVUnpackPCXRuns(data.data(), static_cast<int64_t>(data.size()), out.data(), 10);
  EXPECT_EQ(out, (Bytes{7, 7, 7, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(r.Consumed, 5);
  EXPECT_FALSE(r.InputEnded);
  Bytes rest(4, 0);
  r = ZVUnpackPCXRuns(data.data() + 5, 1, rest.data(), 4);  // a count byte with nothing after it
  EXPECT_TRUE(r.InputEnded);
  EXPECT_EQ(r.Produced, 0);
}

TEST(CodecKit, RowSinkFillsBlackOrdersRowsAndReportsTruncation) {
  TStatusRec s;
  TZVBitmap b;
  TZVRowSink sink(s.rec);
  ASSERT_TRUE(sink.Begin(b, 3, 4, zv8g, true));
  EXPECT_EQ(sink.ImageRow(0), 3);
  for (int32_t k = 0; k < 2; ++k) {
    uint8_t* row = sink.Row(k);
    for (int x = 0; x < 3; ++x) row[x] = static_cast<uint8_t>(100 + k);
    sink.Alpha().Add(row, 3);
    ASSERT_TRUE(sink.RowDone());
  }
  EXPECT_FALSE(sink.Finish());
  EXPECT_TRUE(s.status.HasWarning(zveTruncated));
  EXPECT_EQ(s.status.WarningText(), "truncated data: 2 of 4 rows");
  EXPECT_FALSE(s.status.Failed());
  EXPECT_FALSE(s.aborting.load());
  EXPECT_EQ(b.Scanline(3)[0], 100);
  EXPECT_EQ(b.Scanline(2)[2], 101);
  EXPECT_EQ(b.Scanline(1)[0], 0);
  EXPECT_EQ(b.Scanline(0)[2], 0);
  EXPECT_FALSE(sink.Alpha().All255);
  EXPECT_FALSE(sink.Alpha().All0);
  // Too large: refused before allocating.
  TStatusRec t;
  TZVRowSink huge(t.rec);
  EXPECT_FALSE(huge.Begin(b, 1 << 20, 1 << 20, zv8g, false));
  EXPECT_EQ(t.status.Error.Code, zveTooLarge);
  EXPECT_TRUE(t.aborting.load());
}

TEST(CodecKit, ImageLimitsAndDeclaredBytes) {
  TStatusRec s;
  const int64_t saved = ZVMaxImagePixels();
  EXPECT_TRUE(ZVCheckImageSize(32768, 32768, s.rec));
  EXPECT_FALSE(ZVCheckImageSize(32768, 32769, s.rec));
  EXPECT_EQ(s.status.Error.Code, zveTooLarge);
  ZVSetMaxImagePixels(0);  // no limit: only the 31-bit sides remain
  TStatusRec t;
  EXPECT_TRUE(ZVCheckImageSize(100000, 100000, t.rec));
  EXPECT_FALSE(ZVCheckImageSize(int64_t{1} << 31, 1, t.rec));
  ZVSetMaxImagePixels(saved);
  TStatusRec u;
  EXPECT_FALSE(ZVCheckImageSize(0, 5, u.rec));
  EXPECT_EQ(u.status.Error.Code, zveCorrupt);
  // Declared data: a little beyond the bytes left is a truncated file, far beyond fails.
  TStatusRec d;
  EXPECT_TRUE(ZVCheckDeclaredBytes(1000, 10, d.rec));
  EXPECT_TRUE(ZVCheckDeclaredBytes(kZVTruncationSlackBytes, 0, d.rec));
  EXPECT_TRUE(ZVCheckDeclaredBytes(200 << 20, 100 << 20, d.rec));
  EXPECT_FALSE(d.status.Failed());
  EXPECT_FALSE(ZVCheckDeclaredBytes((200 << 20) + 2, 100 << 20, d.rec));
  EXPECT_EQ(d.status.Error.Code, zveTooLarge);
  EXPECT_EQ(ZVCheckedMul(int64_t{1} << 40, int64_t{1} << 30), -1);
  EXPECT_EQ(ZVCheckedMul(3, 4, 5), 60);
}

TEST(CodecKit, PixelLimitComesFromTheEnvironmentInAFreshProcess) {
  // The variable is read once per process: a child process sees it.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string cmd = "ZV_MAX_IMAGE_PIXELS=7 " + self +
                          " --gtest_filter=CodecKit.PrintPixelLimit --gtest_also_run_disabled_tests > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(CodecKit, DISABLED_PrintPixelLimit) {
  // Run by the test above with ZV_MAX_IMAGE_PIXELS=7.
  if (std::getenv("ZV_MAX_IMAGE_PIXELS")) {
    EXPECT_EQ(ZVMaxImagePixels(), 7);
  }
}

TEST(CodecKit, WriterIsStickyInBothByteOrders) {
  TZVMemoryStream s;
  TZVWriter w(s);
  w.U16LE(0x0102);
  w.U32BE(0x03040506);
  w.I16LE(-2);
  EXPECT_TRUE(w.Ok());
  EXPECT_EQ(s.Data(), (Bytes{2, 1, 3, 4, 5, 6, 0xFE, 0xFF}));
  w.Fail();
  EXPECT_FALSE(w.U8(9));
  EXPECT_EQ(s.Size(), 8);
}

namespace {

// Frames are one byte each: a value added to the previous frame's pixel (a composing codec).
class TAddingCodec : public TZVFrameCodec {
 public:
  int tableReads = 0, decodes = 0;
  bool ReadFrameTable(TZVStream& stream, TZVFrameTable& table, TProgressRec&) override {
    ++tableReads;
    for (int64_t i = 0; i < stream.Size(); ++i) table.Frames.push_back({i, 1});
    return true;
  }
  bool ComposesFrames() const override { return true; }
  bool DecodeFrame(TZVStream& stream, const TZVFrameTable& table, int32_t k, const TZVBitmap* previous,
                   TZVBitmap& out, TIOParams&, TProgressRec&) override {
    ++decodes;
    uint8_t v = 0;
    stream.SetPosition(table.Frames[static_cast<size_t>(k)].Offset);
    stream.ReadBuffer(&v, 1);
    out.Allocate(1, 1, zv8g, 0.0);
    out.Scanline(0)[0] = static_cast<uint8_t>((previous ? const_cast<TZVBitmap*>(previous)->Scanline(0)[0] : 0) + v);
    return true;
  }
};

}  // namespace

TEST(CodecKit, FrameCursorReadsTheTableOnceAndComposesFromThePreviousFrame) {
  TZVMemoryStream s(Bytes{1, 2, 3, 4});
  TAddingCodec codec;
  TZVFrameCursor cursor(codec, s);
  TStatusRec r;
  TIOParams params;
  TZVBitmap out;
  ASSERT_TRUE(cursor.Decode(2, out, params, r.rec));
  EXPECT_EQ(out.Scanline(0)[0], 6);
  EXPECT_EQ(codec.decodes, 3);
  ASSERT_TRUE(cursor.Decode(3, out, params, r.rec));  // one more decode: from frame 2
  EXPECT_EQ(out.Scanline(0)[0], 10);
  EXPECT_EQ(codec.decodes, 4);
  ASSERT_TRUE(cursor.Decode(1, out, params, r.rec));  // backwards: from the start
  EXPECT_EQ(out.Scanline(0)[0], 3);
  EXPECT_EQ(codec.tableReads, 1);
  EXPECT_FALSE(cursor.Decode(4, out, params, r.rec));
  EXPECT_EQ(r.status.Error.Code, zveCorrupt);
}
