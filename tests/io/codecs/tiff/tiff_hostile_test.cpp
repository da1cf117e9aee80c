// Hostile and damaged TIFF files: each reads quickly, either fails cleanly with a reason or gives
// the rows it holds with a warning, and never makes the reader allocate much more than the file
// can justify. Runs under the sanitizers with the rest of the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "image/bitmap.h"
#include "tiff_builder.h"
#include "tiff_encoders.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// The largest pixel block allocated while it lives. (The reader's own buffers are bounded by
// the block sizes; the fuzz target runs with a malloc limit for those.)
class TPixelHeapProbe : public TZVPixelHeap {
 public:
  TPixelHeapProbe() { prev_ = SetZVPixelHeap(this); }
  ~TPixelHeapProbe() override { SetZVPixelHeap(prev_); }
  void* Alloc(size_t size, TZVMemoryAllocator heap) override {
    size_t cur = largest.load();
    while (size > cur && !largest.compare_exchange_weak(cur, size)) {
    }
    return TZVPixelHeap::Alloc(size, heap);
  }
  std::atomic<size_t> largest{0};

 private:
  TZVPixelHeap* prev_;
};

enum TOutcome { kFails, kRowsWithWarning, kReads };

struct TCase {
  const char* name;
  std::vector<uint8_t> file;
  TOutcome outcome;
  TZVCodecError code;  // the failure, or the warning
};

TTiffPage Rgb(uint32_t w, uint32_t h, std::vector<std::vector<uint8_t>> strips, uint32_t rps = 0, uint16_t comp = 1) {
  return BasicPage(w, h, 3, 8, 2, std::move(strips), rps, comp);
}

// Replaces the values of `tag` in the page (or adds the tag).
TTiffPage With(TTiffPage p, TTiffTag t) {
  for (TTiffTag& e : p.tags)
    if (e.tag == t.tag) {
      e = t;
      return p;
    }
  p.tags.push_back(t);
  return p;
}

// The page with its one strip at the very end of the file (so the file ends where it does).
std::vector<uint8_t> AtEnd(TTiffPage page, const std::vector<uint8_t>& strip) {
  page.blocks.clear();
  page.tags.push_back(Long(273, {0}));
  page.tags.push_back(Long(279, {strip.size()}));
  const size_t size = One(page).size();
  page.tags[page.tags.size() - 2] = Long(273, {size});
  std::vector<uint8_t> file = One(page);
  file.insert(file.end(), strip.begin(), strip.end());
  return file;
}

std::vector<TCase> Cases() {
  std::vector<TCase> c;
  const std::vector<uint8_t> rgb16(16 * 16 * 3, 77);
  {
    // A strip cut short by the end of the file: the rows it holds, then black.
    c.push_back({"truncated strip", AtEnd(Rgb(16, 16, {}), std::vector<uint8_t>(rgb16.begin(), rgb16.begin() + 300)),
                 kRowsWithWarning, zveTruncated});
    c.push_back({"truncated LZW strip", AtEnd(Rgb(16, 16, {}, 0, 5), [&] {
                   std::vector<uint8_t> z = LzwEncode(rgb16, false);
                   z.resize(z.size() / 2);
                   return z;
                 }()),
                 kRowsWithWarning, zveTruncated});
  }
  {
    TTiffPage p = Rgb(16, 16, {rgb16});
    p.noOffsets = true;
    p.tags.push_back(Long(273, {1u << 30}));
    p.tags.push_back(Long(279, {768}));
    c.push_back({"offset past the end", One(p), kFails, zveTruncated});
    TTiffPage q = Rgb(16, 16, {std::vector<uint8_t>(384, 1), std::vector<uint8_t>(384, 2)}, 8);
    q.noOffsets = true;
    q.tags.push_back(Long(273, {8, 1u << 30}));
    q.tags.push_back(Long(279, {384, 384}));
    c.push_back({"one strip of two past the end", One(q), kRowsWithWarning, zveTruncated});
  }
  {
    // 2^30 strips declared in a file of about 1 KB: the arrays cannot be read.
    TTiffPage p = Rgb(1 << 15, 1 << 15, {std::vector<uint8_t>(64, 0)}, 1);
    p.noOffsets = true;
    TTiffTag off = Long(273, {8});
    off.countOverride = int64_t{1} << 30;
    TTiffTag cnt = Long(279, {64});
    cnt.countOverride = int64_t{1} << 30;
    p.tags.push_back(off);
    p.tags.push_back(cnt);
    c.push_back({"2^30 strip count in 1 KB", One(p), kFails, zveCorrupt});
  }
  c.push_back({"samples 0", One(With(Rgb(4, 4, {rgb16}), Short(277, {0}))), kFails, zveCorrupt});
  c.push_back({"bits 0", One(With(Rgb(4, 4, {rgb16}), Short(258, {0, 0, 0}))), kFails, zveUnsupported});
  c.push_back({"bits 64", One(With(Rgb(4, 4, {rgb16}), Short(258, {64, 64, 64}))), kFails, zveUnsupported});
  c.push_back({"bits 33", One(With(Rgb(4, 4, {rgb16}), Short(258, {33, 33, 33}))), kFails, zveUnsupported});
  c.push_back({"unequal bits", One(With(Rgb(4, 4, {rgb16}), Short(258, {8, 8, 16}))), kFails, zveUnsupported});
  {
    TTiffPage t = Rgb(16, 16, {rgb16});
    t.tiled = true;
    t.tags.push_back(Long(322, {1u << 31}));
    t.tags.push_back(Long(323, {16}));
    c.push_back({"tile 2^31", One(t), kFails, zveCorrupt});
    TTiffPage z = t;
    z.tags.back() = Long(323, {0});
    z.tags[z.tags.size() - 2] = Long(322, {16});
    c.push_back({"tile length 0", One(z), kFails, zveCorrupt});
    TTiffPage wide = t;
    wide.tags[wide.tags.size() - 2] = Long(322, {1u << 30});
    c.push_back({"tile row of 3 GiB", One(wide), kFails, zveTooLarge});
  }
  c.push_back({"width 2^31", One(With(Rgb(4, 4, {rgb16}), Long(256, {1u << 31}))), kFails, zveTooLarge});
  c.push_back({"width 0", One(With(Rgb(4, 4, {rgb16}), Long(256, {0}))), kFails, zveCorrupt});
  c.push_back({"20000 x 20000 uncompressed in 1 KB", One(Rgb(20000, 20000, {rgb16})), kFails, zveTooLarge});
  {
    TTiffPage p = BasicPage(4, 1, 1, 8, 3, {{0, 1, 2, 200}});
    p.tags.push_back(Short(320, {1, 2, 3}));
    c.push_back({"short colour map", One(p), kReads, zveNone});
  }
  {
    // A Deflate bomb: 256 MiB of zeros in a few hundred KiB, declared as a huge page.
    const std::vector<uint8_t> bomb = DeflateEncode(std::vector<uint8_t>(64 << 20, 0), 9);
    c.push_back({"deflate bomb on a huge page", One(Rgb(30000, 30000, {std::vector<uint8_t>(bomb.begin(), bomb.begin() + 1000)}, 0, 8)),
                 kFails, zveTooLarge});
    // On a small page it inflates only the bytes the page needs.
    c.push_back({"deflate bomb on a small page", One(Rgb(64, 64, {bomb}, 0, 8)), kReads, zveNone});
  }
  {
    TLzwWriter w(false);
    w.Code(256);
    w.Code(300);
    w.Flush();
    c.push_back({"LZW code before any string", One(Rgb(4, 4, {w.out}, 0, 5)), kFails, zveCorrupt});
    TLzwWriter b(false);
    b.Code(256);
    b.Code(1);
    b.Code(2);
    b.Code(999);
    b.Flush();
    c.push_back({"LZW code out of range", One(Rgb(4, 4, {b.out}, 0, 5)), kRowsWithWarning, zveCorrupt});
  }
  c.push_back({"damaged Deflate", One(Rgb(4, 4, {{0x78, 0x9C, 0xFF, 0xFF, 0xFF}}, 0, 8)), kFails, zveCorrupt});
  c.push_back({"JPEG garbage", One(With(Rgb(16, 16, {{0xFF, 0xD8, 0xFF, 0xC0, 0, 3, 1, 2, 3}}, 16, 7), Short(262, {6}))),
               kRowsWithWarning, zveCorrupt});
  c.push_back({"not a TIFF", std::vector<uint8_t>{'I', 'X', 42, 0, 8, 0, 0, 0, 0, 0}, kFails, zveBadSignature});
  c.push_back({"unknown compression", One(Rgb(4, 4, {rgb16}, 0, 50000)), kFails, zveUnsupported});
  c.push_back({"ThunderScan", One(BasicPage(8, 8, 1, 1, 0, {std::vector<uint8_t>(8, 0)}, 8, 32809)), kFails, zveUnsupported});
  {
    TTiffPage t = Rgb(32, 32, {DeflateEncode(std::vector<uint8_t>(16 * 16 * 3, 5))}, 0, 8);
    t.tiled = true;
    t.tags.push_back(Long(322, {16}));
    t.tags.push_back(Long(323, {16}));
    c.push_back({"one tile of four", One(t), kRowsWithWarning, zveTruncated});
  }
  {
    // Planar data declaring many planes with no blocks for most of them.
    TTiffPage p = BasicPage(2, 2, 1000, 8, 1, {{1, 2, 3, 4}});
    p.tags.push_back(Short(284, {2}));
    c.push_back({"1000 planes, one present", One(p), kRowsWithWarning, zveTruncated});
    TTiffPage q = BasicPage(2, 2, 5000, 8, 1, {{1, 2, 3, 4}});
    q.tags.push_back(Short(284, {2}));
    c.push_back({"5000 planes", One(q), kFails, zveUnsupported});
    // A million 1 x 1 tiles declared, four listed.
    TTiffPage t = BasicPage(1000, 1000, 1, 8, 1, {{1}, {2}, {3}, {4}}, 0, 32773);
    t.tiled = true;
    t.tags.push_back(Long(322, {1}));
    t.tags.push_back(Long(323, {1}));
    c.push_back({"a million tiles, four listed", One(t), kRowsWithWarning, zveTruncated});
  }
  return c;
}

}  // namespace

TEST(TiffHostile, EachFileFailsCleanlyOrGivesItsRows) {
  TPixelHeapProbe heap;
  for (TCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (bool native : {false, true}) {
      heap.largest.store(0);
      TZVBitmap b;
      TIOParams p;
      p.SetNativePixelFormat(native);
      const TTiffRead r = ReadTiffImage(c.file, b, p);
      switch (c.outcome) {
        case kFails:
          EXPECT_FALSE(r.ok);
          EXPECT_EQ(r.status.Error.Code, c.code) << r.status.ErrorText();
          break;
        case kRowsWithWarning:
          EXPECT_TRUE(r.ok) << r.status.ErrorText();
          EXPECT_TRUE(r.status.HasWarning(c.code)) << r.status.WarningText();
          EXPECT_FALSE(b.IsEmpty());
          break;
        case kReads:
          EXPECT_TRUE(r.ok) << r.status.ErrorText();
          EXPECT_TRUE(r.status.Warnings.empty()) << r.status.WarningText();
          break;
      }
      // Nothing much larger than the file or the image it may have.
      const size_t limit = std::max<size_t>(c.file.size() * 4, size_t{16} << 20);
      EXPECT_LT(heap.largest.load(), limit);
      // Parameters only never allocates pixels and never fails for a readable structure.
      TZVBitmap none;
      TIOParams q;
      ReadTiffImage(c.file, none, q, true);
      EXPECT_TRUE(none.IsEmpty());
    }
  }
}

TEST(TiffHostile, TruncatedStripKeepsItsRows) {
  // 16 x 4 grey, 2.5 rows of data: rows 0 and 1 whole, row 2 half, row 3 black.
  std::vector<uint8_t> data(40, 200);
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(true);
  const TTiffRead r = ReadTiffImage(AtEnd(BasicPage(16, 4, 1, 8, 1, {}), data), b, p);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  EXPECT_EQ(b.Scanline(1)[15], 200);
  EXPECT_EQ(b.Scanline(2)[7], 200);
  EXPECT_EQ(b.Scanline(2)[8], 0);
  EXPECT_EQ(b.Scanline(3)[0], 0);
}
