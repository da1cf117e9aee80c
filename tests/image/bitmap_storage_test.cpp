// Storage locations: the size rule, the fallback chain (with an injected failing heap),
// file-backed rows, fragments, toolkit bitmaps and virtual rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "core/exception.h"
#include "image/bitmap.h"
#include "core/settings.h"
#include "image/file_buffer.h"
#include "support/paths.h"
#include "support/settings_fixture.h"

using namespace zelvaro;
namespace fs = std::filesystem;

namespace {

// A heap that refuses blocks as a predicate says, and records what was asked.
class InjectedHeap : public TZVPixelHeap {
 public:
  std::function<bool(size_t, TZVMemoryAllocator)> allow = [](size_t, TZVMemoryAllocator) { return true; };
  // Filled before the predicate is asked, so refused requests are listed too and the order shows
  // which heap was tried first.
  std::vector<std::pair<size_t, TZVMemoryAllocator>> asked;
  // Counts blocks handed out and not yet freed. Refused requests and null frees leave it
  // unchanged, so TearDown can demand 0.
  int live = 0;
  void* Alloc(size_t size, TZVMemoryAllocator heap) override {
    asked.emplace_back(size, heap);
    if (!allow(size, heap)) return nullptr;
    void* p = TZVPixelHeap::Alloc(size, heap);
    if (p) ++live;
    return p;
  }
  void Free(void* block, TZVMemoryAllocator heap) override {
    if (block) --live;
    TZVPixelHeap::Free(block, heap);
  }
};

// Temporary files go to a scratch folder that tests can list, and pixel blocks go through heap_.
// Bitmaps must be local to the test body: they have to be gone when TearDown removes the heap and
// checks for live blocks.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    auto& s = ProcessSettings();
    tmp_ = test::ScratchDir();
    s.SetTempPath(tmp_.string());  // no trailing separator on purpose
    SetZVPixelHeap(&heap_);
  }
  void TearDown() override {
    SetZVPixelHeap(nullptr);
    test::ResetProcessSettings();
    EXPECT_EQ(heap_.live, 0) << "pixel blocks leaked";
  }
  // Lists everything in the folder, so tests that count files rely on nothing else being written
  // there.
  std::vector<fs::path> TempFiles() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path());
    return out;
  }
  fs::path tmp_;
  InjectedHeap heap_;
};

// Fills every pixel with a value derived from its position.
void Pattern(TZVBitmap& b) {
  // The length comes from width and bit count alone, without the row alignment, so padding bytes
  // are not written. Byte 2 of row 1 becomes 14 + 13 + 1 = 28.
  int64_t n = ZVRowDataLen(b.Width(), b.BitCount());
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    ASSERT_NE(row, nullptr);
    for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13 + 1);
  }
}

// Each row is copied before the next one is fetched, because a file-backed image hands out a row
// through a buffer that moves on with the next Scanline call.
std::vector<uint8_t> Rows(TZVBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    out.insert(out.end(), r, r + b.RowLen());
  }
  return out;
}

}  // namespace

TEST_F(Storage, LocationRuleAtMinFileSizeBoundary) {
  TZVBitmap b;
  b.SetMinFileSize(80);
  ASSERT_TRUE(b.Allocate(8, 10, zv8g));  // exactly 80 bytes
  // An image of exactly the minimum file size stays in memory; it has to be larger to go to a
  // file.
  EXPECT_EQ(b.Location(), zvMemory);
  EXPECT_TRUE(TempFiles().empty());
  ASSERT_TRUE(b.Allocate(8, 11, zv8g));  // one row more
  EXPECT_EQ(b.Location(), zvFile);
  EXPECT_EQ(b.Memory(), nullptr);
  auto files = TempFiles();
  ASSERT_EQ(files.size(), 1u);
  // <TempPath>/IMG-XXXXXXXX.tmp, a separator added to the setting, mode 0600, exact size.
  std::string name = files[0].filename().string();
  ASSERT_EQ(name.size(), 16u) << name;
  EXPECT_EQ(name.substr(0, 4), "IMG-");
  EXPECT_EQ(name.substr(12), ".tmp");
  for (char c : name.substr(4, 8)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
  EXPECT_EQ(b.FileBuffer()->FileName(), (tmp_ / files[0].filename()).string());
  struct stat st{};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 11 rows of 8 bytes: the file holds the rows and no header.
  EXPECT_EQ(st.st_size, 88);
  // A requested location is overridden by size.
  b.SetLocation(zvMemory);
  EXPECT_EQ(b.Location(), zvFile);
  b.FreeImage();
  EXPECT_TRUE(TempFiles().empty());  // the file goes with the storage
  // The limit of 80 survives FreeImage, and an image that fits under it returns to memory.
  ASSERT_TRUE(b.Allocate(8, 10, zv8g));
  EXPECT_EQ(b.Location(), zvMemory);
}

TEST_F(Storage, DefaultMinFileSizeFromSettings) {
  ProcessSettings().SetDefMinFileSize(1234);
  EXPECT_EQ(TZVBitmap().MinFileSize(), 1234);
  // A negative setting is not used as the limit itself: a new bitmap still gets a positive one.
  ProcessSettings().SetDefMinFileSize(-1);
  EXPECT_GT(TZVBitmap().MinFileSize(), 0);
}

TEST_F(Storage, FileRowsWrittenBackWhenTheNextRowIsFetched) {
  TZVBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(5, 3, zv24RGB));
  ASSERT_EQ(b.Location(), zvFile);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < b.RowLen(); ++i) ASSERT_EQ(b.Scanline(y)[i], 0);  // zero-filled
  uint8_t* r0 = b.Scanline(0);
  std::memset(r0, 0xAB, 15);
  // Fetching row 1 is what writes the changes in row 0 back to the file. r0 must not be used after
  // this call.
  uint8_t* r1 = b.Scanline(1);
  std::memset(r1, 0xCD, 15);
  EXPECT_EQ(b.Scanline(0)[14], 0xAB);
  EXPECT_EQ(b.Scanline(1)[0], 0xCD);
  EXPECT_EQ(b.Scanline(2)[0], 0);
  // Read-only access: changes are not written back.
  b.SetAccess(TZVDataAccess{zvdRead});
  b.Scanline(2)[0] = 9;
  // Fetching another row discards the change to row 2, since access is read-only at this moment.
  // Without this step row 2 could still be in the buffer and show the 9 after writing is allowed
  // again.
  b.Scanline(0);
  b.SetAccess(TZVDataAccess{zvdRead, zvdWrite});
  EXPECT_EQ(b.Scanline(2)[0], 0);
  EXPECT_FALSE(b.FileBuffer()->WriteFailed());
}

TEST_F(Storage, PinnedRowsStayValidTogether) {
  TZVBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(4, 4, zv8g));
  Pattern(b);
  // Unlike Scanline, GetRow keeps the row valid while others are fetched, so two rows can be used
  // side by side. Each GetRow needs its own FreeRow, and MappedCount has to be back at 0
  // afterwards.
  uint8_t* a = b.GetRow(1);
  uint8_t* c = b.GetRow(2);
  ASSERT_NE(a, c);
  std::memcpy(c, a, 4);  // row 2 := row 1 through two pinned rows
  b.FreeRow(2);
  b.FreeRow(1);
  EXPECT_EQ(b.FileBuffer()->MappedCount(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.Pixels_zv8(i, 2), b.Pixels_zv8(i, 1));
  TZVBitmap m(4, 4, zv8g);
  EXPECT_EQ(m.GetRow(1), m.Scanline(1));  // other locations: a plain row
  m.FreeRow(1);
}

TEST_F(Storage, FallbackToFragmentsWhenOneBlockFails) {
  TZVBitmap b;
  // Refuse anything as large as the whole image.
  heap_.allow = [](size_t size, TZVMemoryAllocator) { return size < 1000; };
  ASSERT_TRUE(b.Allocate(37, 20, zv24RGB));  // 112 * 20 = 2240 bytes
  EXPECT_EQ(b.Location(), zvMemory);
  // The block of 2240 bytes is refused, then four fragments of 5 rows, 560 bytes each, pass the
  // limit of 1000.
  EXPECT_EQ(b.FragmentsCount(), 4);
  EXPECT_EQ(b.RowsPerFragment(), 5);
  // There is no single block to point to, so code that uses Memory() has to expect null here and
  // go through Scanline.
  EXPECT_EQ(b.Memory(), nullptr);
  for (auto& [size, heap] : heap_.asked) {
    // Smaller requests are the fragments. Larger ones are the refused attempts at one block, which
    // may have gone to another heap.
    if (size < 1000) {
      EXPECT_EQ(heap, zvmaSystem);  // fragments come from the system heap
    }
  }
  Pattern(b);
  // Allowing all sizes gives the twin one block, so the comparison is between the two layouts.
  heap_.allow = [](size_t, TZVMemoryAllocator) { return true; };
  TZVBitmap twin(37, 20, zv24RGB);
  Pattern(twin);
  EXPECT_EQ(Rows(b), Rows(twin));
  EXPECT_EQ(b.GetHash(), twin.GetHash());
}

TEST_F(Storage, FragmentSizeHalvesDownToTenMiB) {
  // 100 rows of 1 MiB: four fragments of 25 MiB fail, eight of 13 MiB succeed.
  heap_.allow = [](size_t size, TZVMemoryAllocator) { return size <= (size_t{20} << 20); };
  TZVBitmap b;
  // 1 TiB, so the size rule does not send this image of 100 MiB to a file before memory is tried.
  b.SetMinFileSize(int64_t{1} << 40);
  ASSERT_TRUE(b.Allocate(1 << 20, 100, zv8g));
  EXPECT_EQ(b.FragmentsCount(), 8);
  // 100 rows over 8 fragments round up to 13 each. Seven full fragments hold 91 rows and the last
  // one holds 9.
  EXPECT_EQ(b.RowsPerFragment(), 13);
  // Row 99 lies in the last, partly filled fragment: 99 / 13 is 7, with 8 left over.
  b.Scanline(99)[5] = 7;
  EXPECT_EQ(b.Pixels_zv8(5, 99), 7);
  // Fragments below 10 MiB are not tried: the next step goes to the disk.
  heap_.allow = [](size_t size, TZVMemoryAllocator) { return size <= (size_t{9} << 20); };
  ASSERT_TRUE(b.Allocate(1 << 20, 100, zv8g, 0));
  // Sixteen fragments of 7 rows would need 7 MiB each, which the heap would grant, but that is
  // under the 10 MiB floor.
  EXPECT_EQ(b.Location(), zvFile);
}

TEST_F(Storage, FallbackChainToDiskAndFailure) {
  heap_.allow = [](size_t, TZVMemoryAllocator) { return false; };
  TZVBitmap b;
  ASSERT_TRUE(b.Allocate(10, 10, zv8g));  // no memory at all: the disk
  EXPECT_EQ(b.Location(), zvFile);
  EXPECT_EQ(TempFiles().size(), 1u);

  // With fragments switched off, the refused block leads straight to the disk.
  ProcessSettings().SetAutoFragmentBitmap(false);
  ASSERT_TRUE(b.Allocate(10, 11, zv8g));
  EXPECT_EQ(b.Location(), zvFile);

  ProcessSettings().SetAutoLocateOnDisk(false);
  // With both fallbacks off the call fails, and the image of the previous step is gone too: the
  // size is reset to 0 by 0 and no old pixels remain.
  EXPECT_FALSE(b.Allocate(10, 12, zv8g));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);

  ProcessSettings().SetAutoLocateOnDisk(true);
  // The folder does not exist, so the temporary file cannot be created and the last step of the
  // chain fails as well.
  ProcessSettings().SetTempPath((tmp_ / "missing" / "folder").string());
  EXPECT_FALSE(b.Allocate(10, 12, zv8g));  // neither memory nor a file
  EXPECT_TRUE(b.IsEmpty());
}

// The chain also runs the other way: the size rule picks a file, the folder is missing, and the
// image ends up in memory.
TEST_F(Storage, FileFailureFallsBackToMemory) {
  ProcessSettings().SetTempPath((tmp_ / "missing").string());
  TZVBitmap b;
  b.SetMinFileSize(10);
  ASSERT_TRUE(b.Allocate(10, 10, zv8g));
  EXPECT_EQ(b.Location(), zvMemory);
}

TEST_F(Storage, HeapChoiceByAllocator) {
  TZVBitmap b;
  // Just the toolkit heap refuses, so the list of requests shows when the system heap takes over.
  heap_.allow = [](size_t, TZVMemoryAllocator h) { return h != zvmaVCL; };
  ASSERT_TRUE(b.Allocate(10, 10, zv8g));  // small: toolkit heap first, then the system heap
  ASSERT_GE(heap_.asked.size(), 2u);
  EXPECT_EQ(heap_.asked[0].second, zvmaVCL);
  EXPECT_EQ(heap_.asked[1].second, zvmaSystem);
  // Rows of 10 bytes are padded to 12, which gives 120 + 128 = 248 bytes.
  EXPECT_EQ(heap_.asked[0].first, 12u * 10u + 128u);  // 128 spare bytes for the alignment
  // Cleared so that index 0 is the first request of the next Allocate.
  heap_.asked.clear();
  // 2048 * 1024 is 2097152 bytes, about twice the limit for the toolkit heap.
  ASSERT_TRUE(b.Allocate(2048, 1024, zv8g));  // above 1048575 bytes: the system heap only
  ASSERT_EQ(heap_.asked.size(), 1u);
  EXPECT_EQ(heap_.asked[0].second, zvmaSystem);
  heap_.asked.clear();
  b.SetMemoryAllocator(zvmaVCL);
  EXPECT_TRUE(b.IsEmpty());  // setting the allocator frees the image
  ASSERT_TRUE(b.Allocate(10, 10, zv8g));  // the toolkit heap refuses; no second heap, fragments
  EXPECT_EQ(heap_.asked[0].second, zvmaVCL);
  // An allocator that was set explicitly is not replaced by the other heap for the single block.
  // The fragments still succeed because they come from the system heap.
  EXPECT_EQ(b.FragmentsCount(), 4);
}

TEST_F(Storage, ToolkitBitmapLocation) {
  TZVBitmap b(7, 3, zv24RGB);
  Pattern(b);
  auto before = Rows(b);
  b.SetLocation(zvTBitmap);
  ASSERT_EQ(b.Location(), zvTBitmap);
  TBitmap* t = b.VclBitmap();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->PixelFormat(), pf24bit);
  // Equal pointers show that the image works directly on the memory of the toolkit bitmap and
  // keeps no copy of its own.
  EXPECT_EQ(b.Scanline(0), t->ScanLine(0));
  EXPECT_EQ(b.Memory(), t->Bits());
  EXPECT_EQ(Rows(b), before);
  // Formats a toolkit bitmap cannot hold stay exact and live in memory.
  for (TZVPixelFormat f : {zv16g, zv32f, zvCMYK, zv48RGB, zvCIELab}) {
    // The location is a request. If the format does not fit, the pixel format wins and the
    // location changes to memory.
    TZVBitmap x;
    x.SetLocation(zvTBitmap);
    ASSERT_TRUE(x.Allocate(5, 5, f)) << PixelFormatName(f);
    EXPECT_EQ(x.PixelFormat(), f);
    EXPECT_EQ(x.Location(), zvMemory);
    EXPECT_EQ(x.BitCount(), PixelFormatBitCount(f));
  }
  // zv8g gets a grey table, zv8p the palette.
  TZVBitmap g;
  g.SetLocation(zvTBitmap);
  ASSERT_TRUE(g.Allocate(3, 3, zv8g));
  EXPECT_EQ(g.VclBitmap()->ColorTable()[200], (TRGBA{200, 200, 200, 0}));
  TZVBitmap p;
  p.SetLocation(zvTBitmap);
  ASSERT_TRUE(p.Allocate(3, 3, zv8p));
  p.SetPalette(4, CreateRGB(1, 2, 3));
  // The colour table holds the components in the reverse order of the CreateRGB arguments, with a
  // fourth member of 0.
  EXPECT_EQ(p.VclBitmap()->ColorTable()[4], (TRGBA{3, 2, 1, 0}));
  // Back to memory.
  b.SetLocation(zvMemory);
  EXPECT_EQ(b.Location(), zvMemory);
  EXPECT_EQ(Rows(b), before);
}

TEST_F(Storage, EncapsulatedMemoryIsNotFreed) {
  // The vector must outlive the bitmap, which uses this memory in place. FreeImage detaches it,
  // and the block is read again after the bitmap is gone.
  std::vector<uint8_t> block(3 * 8, 0);
  block[0] = 42;  // first byte of the block = last row with the default origin
  {
    TZVBitmap b;
    b.EncapsulateMemory(block.data(), 8, 3, zv8g, true);
    EXPECT_TRUE(b.EncapsulatedFromMemory());
    EXPECT_EQ(b.Pixels_zv8(0, 2), 42);
    b.SetPixels_zv8(1, 0, 9);
    b.FreeImage();
    EXPECT_FALSE(b.EncapsulatedFromMemory());
  }
  // Image row 0 is the last row of the block, so pixel 1 of that row is byte 2 * 8 + 1 = 17.
  EXPECT_EQ(block[2 * 8 + 1], 9);
  uint8_t f0[8] = {}, f1[8] = {};
  uint8_t* frags[2] = {f0, f1};
  TZVBitmap q;
  q.EncapsulateFragmentedMemory(2, 1, frags, 5, 2, zv8g, true, zvboTOPLEFT);
  q.SetPixels_zv8(3, 1, 5);
  EXPECT_EQ(f0[3], 5);  // top-down origin: storage row 0 is image row 1... reversed
  // Changing the origin turns the row order round: the value written at row 1 is now read at row
  // 0.
  q.SetOrigin(zvboBOTTOMLEFT);
  EXPECT_EQ(q.Pixels_zv8(3, 0), 5);
}

TEST_F(Storage, CopyFromMemoryHonoursOriginAndRowLength) {
  const uint8_t src[] = {1, 2, 3, 0xEE, 4, 5, 6, 0xEE};  // two rows of 3 bytes, 4 apart
  TZVBitmap b;
  // The last argument is the distance between source rows in bytes. With 4 the fill byte 0xEE is
  // skipped, and with the top-left origin the first source row becomes row 0.
  b.CopyFromMemory(src, 3, 2, zv8g, zvboTOPLEFT, 4);
  EXPECT_EQ(b.Pixels_zv8(0, 0), 1);
  EXPECT_EQ(b.Pixels_zv8(2, 1), 6);
  b.CopyFromMemory(src, 3, 2, zv8g, zvboBOTTOMLEFT, 4);
  // With the bottom-left origin the second source row, 4, 5, 6, becomes row 0.
  EXPECT_EQ(b.Pixels_zv8(0, 0), 4);
}

TEST_F(Storage, VirtualRowsOnDemand) {
  TZVBitmap v;
  // Called for one pixel at a time and writes three bytes, so it fits a 24-bit format.
  v.SetOnRenderVirtualPixel([](TZVBitmap*, int32_t x, int32_t y, void* out) {
    auto* p = static_cast<uint8_t*>(out);
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(y);
    p[2] = 7;
  });
  EXPECT_TRUE(v.IsVirtual());
  ASSERT_TRUE(v.Allocate(4, 3, zv24RGB));
  // No pixel storage exists: rows are computed when they are asked for.
  EXPECT_EQ(v.Memory(), nullptr);
  const uint8_t* r = v.Scanline(0);  // default origin: storage row = row
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r[3 * 2], 2);
  EXPECT_EQ(r[3 * 2 + 2], 7);
  // Row 1, starting at x = 2, two pixels: the bytes are 2, 1, 7 and then 3, 1, 7.
  const uint8_t* seg = v.GetSegment(1, 2, 2);
  EXPECT_EQ(seg[0], 2);
  EXPECT_EQ(seg[1], 1);
  EXPECT_EQ(seg[3], 3);
  TZVBitmap dst(4, 3, zv24RGB);
  v.CopyToEx(&dst, 0, 0, 0, 0, 4, 3);
  EXPECT_EQ(dst.Pixels_zv24RGB(3, 2), (TRGB{3, 2, 7}));
  // 1-bit virtual pixels are set by bit.
  TZVBitmap g;
  g.SetOnRenderVirtualPixel([](TZVBitmap*, int32_t x, int32_t, void* out) { *static_cast<uint8_t*>(out) = x & 1; });
  g.Allocate(10, 1, zv1g);
  // The callback writes 0 or 1 into a byte, and the image packs the values with the leftmost pixel
  // in the highest bit. Pixels 0 to 7 give 01010101, which is 0x55, and pixels 8 and 9 give 01 at
  // the top of the next byte, 0x40.
  EXPECT_EQ(g.Scanline(0)[0], 0x55);
  EXPECT_EQ(g.Scanline(0)[1], 0x40);
  class Provider : public TZVVirtualBitmapProvider {
   public:
    uint8_t row[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // Returns the same row for each y, so row 1 shows the same bytes as row 0.
    void* GetRow(TZVBitmap&, int32_t) override { return row; }
  };
  TZVBitmap pv;
  pv.SetVirtualBitmapProvider(std::make_unique<Provider>());
  pv.Allocate(8, 2, zv8g);
  EXPECT_EQ(pv.Scanline(1)[2], 7);
}

// The same operations on a memory image and a file-backed twin give the same pixels.
TEST_F(Storage, FileBackedTwinMatchesMemory) {
  for (TZVPixelFormat f : {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB}) {
    SCOPED_TRACE(PixelFormatName(f));
    TZVBitmap mem, file;
    file.SetMinFileSize(0);
    ASSERT_TRUE(mem.Allocate(23, 17, f));
    ASSERT_TRUE(file.Allocate(23, 17, f));
    ASSERT_EQ(mem.Location(), zvMemory);
    ASSERT_EQ(file.Location(), zvFile);
    // Comparing after each operation pins a difference to the step that caused it. A failed ASSERT
    // leaves just this lambda, so the later operations still run and may report follow-up errors.
    auto both = [&](const std::function<void(TZVBitmap&)>& op) {
      op(mem);
      op(file);
      ASSERT_EQ(mem.Width(), file.Width());
      ASSERT_EQ(mem.Height(), file.Height());
      ASSERT_EQ(Rows(mem), Rows(file));
    };
    both([](TZVBitmap& b) { Pattern(b); });
    both([](TZVBitmap& b) { b.FillRect(2, 3, 9, 12, 200); });
    both([](TZVBitmap& b) { b.SetPixels(4, 4, CreateRGB(10, 200, 30)); });
    both([](TZVBitmap& b) { b.CopyToEx(&b, 0, 0, 5, 6, 10, 8, false); });  // within the same image
    // The area starts at x = -2, outside the image, so columns without source pixels have to be
    // filled the same way in both.
    both([](TZVBitmap& b) { b.Crop(-2, 1, 19, 15, clRed); });
    both([](TZVBitmap& b) { b.Resize(30, 20, 0, 255, zvhCenter, zvvBottom); });
    both([](TZVBitmap& b) { b.SetWidth(25); });
    both([](TZVBitmap& b) { b.SetHeight(13); });
    both([](TZVBitmap& b) { b.Resize(-1, 2, 3, -4, 0, 255); });
    both([](TZVBitmap& b) {
      TZVMemoryStream s;
      ASSERT_GT(b.SaveRawToStream(s), 0);
      // Back to the start, since saving left the position at the end and the image is loaded into
      // itself.
      s.SetPosition(0);
      ASSERT_TRUE(b.LoadRawFromStream(s));
    });
    EXPECT_EQ(mem.GetHash(), file.GetHash());
    EXPECT_TRUE(mem.Equals(&file));
    TZVBitmap copy;
    copy.Assign(&file);
    EXPECT_EQ(Rows(copy), Rows(mem));
  }
}

TEST_F(Storage, FileToFileAssignCopiesTheStore) {
  TZVBitmap a, b;
  a.SetMinFileSize(0);
  b.SetMinFileSize(0);
  ASSERT_TRUE(a.Allocate(9, 9, zv24RGB));
  Pattern(a);
  b.Assign(&a);
  EXPECT_EQ(b.Location(), zvFile);
  EXPECT_EQ(Rows(a), Rows(b));
  // Each image has its own file: Assign copies the rows and does not share the store.
  EXPECT_EQ(TempFiles().size(), 2u);
}

TEST_F(Storage, SwitchToAndSwapMoveStorage) {
  TZVBitmap a(5, 5, zv8g, 3), b(2, 2, zv24RGB);
  a.AlphaChannel()->Fill(9);
  // Kept to prove that the block itself changes owner: finding the same pointer in b and later in
  // c rules out a copy.
  uint8_t* mem = a.Memory();
  // b gives up its own 2 by 2 image and takes the pixels, format and alpha channel of a, which is
  // left empty with zvNull.
  a.SwitchTo(b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), zvNull);
  EXPECT_EQ(b.Memory(), mem);
  EXPECT_EQ(b.Pixels_zv8(4, 4), 3);
  EXPECT_EQ(b.Alpha(1, 1), 9);
  TZVBitmap c(1, 1, zv1g);
  // Unlike SwitchTo, neither side ends up empty: c takes over the block and b gets the 1 by 1
  // image in return.
  b.Swap(c);
  EXPECT_EQ(c.Memory(), mem);
  EXPECT_EQ(b.PixelFormat(), zv1g);
}
