/*
 * Checks the streams first, then temporary files, events, threads and core counting, and finally
 * the exception texts. Stream tests write or wrap known bytes, move the position and compare what
 * comes back with values worked out by hand, because reading and writing share one position.
 * Failure is part of the contract throughout: short reads, full blocks and missing files have to
 * be reported in a defined way. Tests that need files put them under the scratch folder, and
 * writers must be closed before the files are read again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "core/exception.h"
#include "core/platform.h"
#include "core/stream.h"
#include "support/paths.h"

using namespace zelvaro;

TEST(Stream, EndianReadersAndWriters) {
  TZVMemoryStream m;
  ASSERT_TRUE(m.WriteU16LE(0x1234));
  ASSERT_TRUE(m.WriteU16BE(0x1234));
  ASSERT_TRUE(m.WriteU32LE(0xA1B2C3D4));
  ASSERT_TRUE(m.WriteU32BE(0xA1B2C3D4));
  ASSERT_TRUE(m.WriteU64BE(0x0102030405060708ull));
  ASSERT_TRUE(m.WriteF32LE(1.5f));
  // 1.5f has the bit pattern 0x3FC00000, so its little-endian bytes are 00 00 C0 3F. The total is
  // 2 + 2 + 4 + 4 + 8 + 4 = 24 bytes.
  const uint8_t expect[] = {0x34, 0x12, 0x12, 0x34, 0xD4, 0xC3, 0xB2, 0xA1, 0xA1, 0xB2, 0xC3, 0xD4,
                            1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00, 0xC0, 0x3F};
  ASSERT_EQ(m.Size(), static_cast<int64_t>(sizeof expect));
  EXPECT_EQ(0, std::memcmp(m.Memory(), expect, sizeof expect));

  m.SetPosition(0);
  uint16_t a, b;
  uint32_t c, d;
  uint64_t e;
  float f;
  ASSERT_TRUE(m.ReadU16LE(a) && m.ReadU16BE(b) && m.ReadU32LE(c) && m.ReadU32BE(d) && m.ReadU64BE(e) &&
              m.ReadF32LE(f));
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x1234);
  EXPECT_EQ(c, 0xA1B2C3D4u);
  EXPECT_EQ(d, 0xA1B2C3D4u);
  EXPECT_EQ(e, 0x0102030405060708ull);
  EXPECT_EQ(f, 1.5f);
  int16_t s;
  // Offset 8 is where the big-endian 32-bit value starts (2 + 2 + 4). Its first two bytes, A1 B2,
  // read as a signed number give -24142.
  m.SetPosition(8);
  ASSERT_TRUE(m.ReadI16BE(s));
  EXPECT_EQ(s, static_cast<int16_t>(0xA1B2));
}

TEST(Stream, ShortReadsAreReportedAndZeroed) {
  const uint8_t data[] = {1, 2, 3};
  TZVMemStream s(data, 3);
  // Filled with ones, so that the zero afterwards must come from the failed read.
  uint32_t v = 0xFFFFFFFF;
  EXPECT_FALSE(s.ReadU32LE(v));
  EXPECT_EQ(v, 0u);

  s.SetPosition(0);
  TZVReader r(s);
  EXPECT_EQ(r.U16LE(), 0x0201);
  EXPECT_TRUE(r.Ok());
  EXPECT_EQ(r.U16LE(), 0);  // one byte left: short
  EXPECT_FALSE(r.Ok());
  // After one short read the reader keeps returning 0, so a caller may read several fields and
  // check Ok() once at the end.
  EXPECT_EQ(r.U8(), 0);  // sticky
  EXPECT_FALSE(r.Ok());

  s.SetPosition(1);
  // A skip that is too long must not move the position: two bytes are left after offset 1, and the
  // next call still finds both.
  EXPECT_FALSE(s.Skip(3));
  EXPECT_TRUE(s.Skip(2));
  EXPECT_EQ(s.Remaining(), 0);
}

TEST(Stream, MemStreamNeverGrowsAndRespectsReadOnly) {
  uint8_t block[4] = {0, 0, 0, 0};
  TZVMemStream ro(block, 4);
  EXPECT_EQ(ro.Write("ab", 2), 0);
  TZVMemStream rw(block, 4, true);
  // A write that does not fit is cut to the room left and returns the number of bytes stored, here
  // 4 of 6.
  EXPECT_EQ(rw.Write("abcdef", 6), 4);
  EXPECT_EQ(block[3], 'd');
  EXPECT_EQ(rw.Write("x", 1), 0);
  // A null block counts as empty whatever size is given with it.
  TZVMemStream empty(nullptr, 100);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(Stream, BufferedReadStreamAbsoluteAndRelative) {
  std::vector<uint8_t> data(50000);
  // i * 7 alone would repeat every 256 bytes. The second term shifts the pattern, so reading the
  // wrong block gives different bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  TZVMemoryStream src(data);

  src.SetPosition(1000);
  {
    // In relative mode, position 0 is the source's position at construction, so 50000 - 1000 =
    // 49000 bytes are visible and position 20000 means source byte 21000.
    TZVBufferedReadStream b(src, 4096, /*relative=*/true);
    EXPECT_EQ(b.Position(), 0);
    EXPECT_EQ(b.Size(), 49000);
    uint8_t x;
    ASSERT_TRUE(b.ReadU8(x));
    EXPECT_EQ(x, data[1000]);
    ASSERT_TRUE(b.SetPosition(20000));
    std::vector<uint8_t> chunk(10000);
    ASSERT_TRUE(b.ReadBuffer(chunk.data(), 10000));  // bigger than the block: bypass path
    EXPECT_EQ(0, std::memcmp(chunk.data(), data.data() + 21000, 10000));
    ASSERT_TRUE(b.SetPosition(48990));
    // Only 10 of the 20 bytes exist. The failed read still uses them up, which puts the source at
    // its very end below.
    EXPECT_FALSE(b.ReadBuffer(chunk.data(), 20));  // past the end
  }
  // The wrapped stream is left where the wrapper stopped.
  EXPECT_EQ(src.Position(), 1000 + 49000);

  src.SetPosition(1000);
  TZVBufferedReadStream a(src, 4096, /*relative=*/false);
  EXPECT_EQ(a.Position(), 1000);
  EXPECT_EQ(a.Size(), 50000);
  // Many small reads across block edges agree with the source.
  a.SetPosition(4090);
  for (int i = 0; i < 20; ++i) {
    uint16_t w;
    ASSERT_TRUE(a.ReadU16LE(w));
    size_t p = 4090 + 2 * i;
    EXPECT_EQ(w, data[p] | (data[p + 1] << 8));
  }
}

TEST(Stream, FileStreamRoundTripAndMissingFile) {
  auto dir = test::ScratchDir();
  std::string name = (dir / "f.bin").string();
  {
    TZVFileStream f(name, fmCreate);
    ASSERT_TRUE(f.WriteU32BE(0xDEADBEEF));
    ASSERT_TRUE(f.WriteString("hello"));
  }
  auto f = TZVFileStream::Open(name, fmOpenRead);
  ASSERT_TRUE(f);
  // Four bytes for the number and five for the text: WriteString adds neither a length nor a
  // terminator.
  EXPECT_EQ(f->Size(), 9);
  uint32_t v;
  ASSERT_TRUE(f->ReadU32BE(v));
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_EQ(TZVFileStream::Open((dir / "nope").string(), fmOpenRead), nullptr);
  // For the same missing file, Open returns null while the constructor throws.
  EXPECT_THROW(TZVFileStream((dir / "nope").string(), fmOpenRead), EInOutError);
  EXPECT_EQ(TZVFileStream::Open(dir.string(), fmOpenRead), nullptr);  // a folder is not a file
}

TEST(Platform, TempFileIsPrivateUniqueAndRemovedOnClose) {
  auto dir = test::ScratchDir().string();  // no trailing separator on purpose
  auto a = TZVTempFile::Create(dir, "zvimg");
  auto b = TZVTempFile::Create(dir, "zvimg");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->FileName(), b->FileName());
  EXPECT_EQ(a->FileName().substr(0, dir.size() + 1), dir + "/");
  std::string base = std::filesystem::path(a->FileName()).filename().string();
  EXPECT_EQ(base.size(), std::string("zvimg-12345678.tmp").size());
  struct stat st{};
  ASSERT_EQ(::stat(a->FileName().c_str(), &st), 0);
  // Only the owner may read and write the file; the mask removes the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(a->Reserve(1 << 20));
  EXPECT_EQ(a->Size(), 1 << 20);
  ASSERT_TRUE(a->WriteAt(12345, "xyz", 3));
  char back[3];
  ASSERT_TRUE(a->ReadAt(12345, back, 3));
  EXPECT_EQ(std::string(back, 3), "xyz");
  // The name is copied first, because the object is gone after the reset that removes the file.
  std::string name = a->FileName();
  a.reset();
  EXPECT_FALSE(std::filesystem::exists(name));
}

TEST(Platform, EventsAndThreads) {
  TZVEvent autoEv(false, false);
  TZVThread t;
  t.Start([&](TZVThread&) { autoEv.SetEvent(); });
  EXPECT_TRUE(autoEv.WaitFor(5000));
  // The successful wait above used up the signal. The manual event below stays set through two
  // waits.
  EXPECT_FALSE(autoEv.WaitFor(0));  // auto-reset
  t.WaitFor();
  TZVEvent manual(true, true);
  EXPECT_TRUE(manual.WaitFor(0));
  EXPECT_TRUE(manual.WaitFor(0));
}

TEST(Platform, CoresFromFakeTopology) {
  auto dir = test::ScratchDir();
  auto write = [](const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    TZVFileStream f(p.string(), fmCreate);
    f.WriteString(s);
  };
  write(dir / "online", "0-3\n");
  // Two cores with two hyper-threads each.
  int core[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    write(dir / ("cpu" + std::to_string(i)) / "topology/core_id", std::to_string(core[i]));
    write(dir / ("cpu" + std::to_string(i)) / "topology/physical_package_id", "0");
  }
  EXPECT_EQ(ProcessorCores(dir.string()), 2);
  EXPECT_GT(PhysicalMemory(), 0u);
  EXPECT_GE(ProcessorCores(), 1);
}

TEST(Exception, MessageTable) {
  EXPECT_STREQ(EZVException(0).what(), "Read Error");
  // The second argument is a number placed into the message, in a form that depends on the
  // message.
  EXPECT_STREQ(EZVException(4, 7).what(), "Index out of bounds (7)");
  EXPECT_STREQ(EZVException(10).what(), "Unsupported pixel format");
  EXPECT_STREQ(EZVException(12).what(), "ZVVect is Unavailable");
  EXPECT_STREQ(EZVException(11, 99).what(), "Unexpected Error (#99)");
}
