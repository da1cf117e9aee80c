// GetHash against Python's hashlib.md5 over the same rows: bottom row first, each row's pixel
// bytes without the alignment padding, then the zv8p palette, then the alpha rows. Python
// builds the bytes from the same formula the test writes into the image, never from our rows.
#include <gtest/gtest.h>

#include <string>

#include "image/bitmap.h"
#include "image/md5.h"
#include "support/paths.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// Byte i of row y: (i * 31 + y * 7 + seed) mod 256.
void Formula(TZVBitmap& b, int seed) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    ASSERT_NE(row, nullptr);
    for (int i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(i * 31 + y * 7 + seed);
  }
}

std::string PythonMD5(int w, int h, int bits, int seed, bool palette, bool alpha, int alphaSeed) {
  std::string script =
      "import hashlib,sys\n"
      "w,h,bits,seed,pal,al,aseed=map(int,sys.argv[1:])\n"
      "def rows(w,h,bits,seed):\n"
      "  n=(w*bits+7)//8\n"
      "  return b''.join(bytes((i*31+y*7+seed)%256 for i in range(n)) for y in reversed(range(h)))\n"
      "m=hashlib.md5(rows(w,h,bits,seed))\n"
      "if pal: m.update(b''.join(bytes((i,(2*i)%256,255-i)) for i in range(256)))\n"
      "if al: m.update(rows(w,h,8,aseed))\n"
      "print(m.hexdigest())\n";
  std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + std::to_string(w) + " " + std::to_string(h) + " " +
                    std::to_string(bits) + " " + std::to_string(seed) + " " + (palette ? "1" : "0") + " " +
                    (alpha ? "1" : "0") + " " + std::to_string(alphaSeed);
  std::string out;
  EXPECT_EQ(test::RunCommand(cmd, &out), 0);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TEST(BitmapHashOracle, MatchesHashlibForEveryFormat) {
  ZV_REQUIRE_PYTHON("hashlib");
  test::ResetProcessSettings();
  struct Case {
    TZVPixelFormat f;
    int w, h;
    bool alpha;
    bool file;
  };
  const Case cases[] = {
      {zv1g, 13, 5, false, false},  {zv1g, 33, 3, true, false},   {zv8p, 7, 4, false, false},
      {zv8g, 5, 6, true, true},     {zv16g, 3, 3, false, false},  {zv24RGB, 7, 5, true, false},
      {zv32f, 4, 2, false, false},  {zvCMYK, 3, 4, false, true},  {zv48RGB, 5, 3, true, false},
      {zvCIELab, 9, 2, false, false}, {zv32RGB, 6, 6, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.f));
    TZVBitmap b;
    if (c.file) b.SetMinFileSize(0);
    ASSERT_TRUE(b.Allocate(c.w, c.h, c.f));
    Formula(b, c.f);
    if (c.f == zv8p)
      for (int i = 0; i < 256; ++i)
        b.SetPalette(i, CreateRGB(static_cast<Byte>(255 - i), static_cast<Byte>(2 * i), static_cast<Byte>(i)));
    if (c.alpha) Formula(*b.AlphaChannel(), 50);
    std::string ours;
    ASSERT_TRUE(b.GetHash(zvhaMD5, 0, ours, true));
    EXPECT_EQ(ours, PythonMD5(c.w, c.h, b.BitCount(), c.f, c.f == zv8p, c.alpha, 50));
    if (c.alpha) {
      EXPECT_EQ(b.GetHash(false), PythonMD5(c.w, c.h, b.BitCount(), c.f, c.f == zv8p, false, 0));
    }
  }
}

TEST(BitmapHashOracle, MD5OfKnownTexts) {
  ZV_REQUIRE_PYTHON("hashlib");
  // Lengths around the 64-byte block and the 56-byte padding boundary.
  for (int n : {0, 1, 55, 56, 57, 63, 64, 65, 127, 128, 1000}) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    std::string out;
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import hashlib,string;"
                               "print(hashlib.md5((string.ascii_lowercase*100)[:" +
                                   std::to_string(n) + "].encode()).hexdigest())\"",
                               &out),
              0);
    out.pop_back();
    EXPECT_EQ(TZVMD5::HashHex(s.data(), s.size()), out) << n;
    // Fed in pieces: the same digest.
    TZVMD5 m;
    for (char ch : s) m.Update(&ch, 1);
    EXPECT_EQ(m.FinalHex(), out) << n;
  }
}
