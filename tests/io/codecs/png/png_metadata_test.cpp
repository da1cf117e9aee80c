// The metadata pre-scan: EXIF from eXIf and raw profiles, XMP, the ICC profile, the other text
// chunks, and hostile chunk lists that must cost bounded time and memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "image/color_profile.h"
#include "io/codecs/png/png_exif.h"
#include "io/codecs/png/png_fixtures.h"
#include "io/codecs/png/png_metadata.h"

// The largest single allocation made through operator new while a test watches (the pre-scan's
// buffers are vectors). The replacement pairs malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<size_t> gLargestNew{0};
}
void* operator new(size_t n) {
  size_t cur = gLargestNew.load(std::memory_order_relaxed);
  while (n > cur && !gLargestNew.compare_exchange_weak(cur, n, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// ---- A small TIFF (EXIF) builder -------------------------------------------------------------

struct TEntry {
  uint16_t tag, type;
  uint32_t count;
  TBytes value;  // little-endian value bytes
};

void PutLE16(TBytes& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void PutLE32(TBytes& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
TEntry Ascii(uint16_t tag, const std::string& s) {
  TBytes v(s.begin(), s.end());
  v.push_back(0);
  return {tag, 2, static_cast<uint32_t>(v.size()), v};
}
TEntry Short(uint16_t tag, uint16_t x) {
  TBytes v;
  PutLE16(v, x);
  return {tag, 3, 1, v};
}
TEntry Long(uint16_t tag, uint32_t x) {
  TBytes v;
  PutLE32(v, x);
  return {tag, 4, 1, v};
}
TEntry Rationals(uint16_t tag, const std::vector<std::pair<uint32_t, uint32_t>>& r) {
  TBytes v;
  for (auto [n, d] : r) {
    PutLE32(v, n);
    PutLE32(v, d);
  }
  return {tag, 5, static_cast<uint32_t>(r.size()), v};
}
TEntry Undefined(uint16_t tag, const std::string& s) { return {tag, 7, static_cast<uint32_t>(s.size()), TBytes(s.begin(), s.end())}; }

size_t IFDSize(const std::vector<TEntry>& e) {
  size_t n = 2 + 12 * e.size() + 4;
  for (const TEntry& x : e)
    if (x.value.size() > 4) n += (x.value.size() + 1) & ~size_t{1};
  return n;
}

void WriteIFD(TBytes& out, std::vector<TEntry> e, uint32_t base) {
  std::sort(e.begin(), e.end(), [](const TEntry& a, const TEntry& b) { return a.tag < b.tag; });
  uint32_t data = base + static_cast<uint32_t>(2 + 12 * e.size() + 4);
  TBytes tail;
  PutLE16(out, static_cast<uint16_t>(e.size()));
  for (const TEntry& x : e) {
    PutLE16(out, x.tag);
    PutLE16(out, x.type);
    PutLE32(out, x.count);
    if (x.value.size() <= 4) {
      TBytes v = x.value;
      v.resize(4, 0);
      Append(out, v);
    } else {
      PutLE32(out, data + static_cast<uint32_t>(tail.size()));
      Append(tail, x.value);
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  PutLE32(out, 0);
  Append(out, tail);
}

// A TIFF with a main IFD (plus pointers to the EXIF and GPS IFDs).
TBytes BuildExif(std::vector<TEntry> main, const std::vector<TEntry>& exif, const std::vector<TEntry>& gps) {
  const size_t mainSize = IFDSize(main) + 24;  // room for the two pointer entries
  const uint32_t exifAt = static_cast<uint32_t>(8 + mainSize);
  const uint32_t gpsAt = static_cast<uint32_t>(exifAt + IFDSize(exif));
  main.push_back(Long(34665, exifAt));
  main.push_back(Long(34853, gpsAt));
  TBytes t = {'I', 'I', 42, 0};
  PutLE32(t, 8);
  WriteIFD(t, main, 8);
  WriteIFD(t, exif, exifAt);
  WriteIFD(t, gps, gpsAt);
  return t;
}

TBytes SampleExif() {
  return BuildExif({Ascii(271, "Canon"), Ascii(272, "EOS 5D"), Short(274, 6), Rationals(282, {{72, 1}})},
                   {Rationals(33434, {{1, 125}}), Short(34855, 200), Undefined(36864, "0230"),
                    Undefined(37510, std::string("ASCII\0\0\0hello", 13))},
                   {Ascii(1, "N"), Rationals(2, {{48, 1}, {51, 1}, {30, 1}})});
}

void ExpectSampleExif(const TIOParams& p) {
  EXPECT_TRUE(p.EXIF_HasEXIFData());
  EXPECT_EQ(p.EXIF_Make(), "Canon");
  EXPECT_EQ(p.EXIF_Model(), "EOS 5D");
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 72.0);
  EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime(), 1.0 / 125);
  EXPECT_EQ(p.EXIF_ISOSpeedRatings(0), 200);
  EXPECT_EQ(p.EXIF_ExifVersion(), "0230");
  EXPECT_EQ(p.EXIF_UserCommentCode(), "ASCII");
  EXPECT_EQ(p.EXIF_UserComment(), "hello");
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "N");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees(), 48.0);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes(), 51.0);
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds(), 30.0);
}

std::string Hex(const TBytes& b, size_t perLine) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i && i % perLine == 0) s += '\n';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// A PNG around the given chunks (placed before the image data).
TBytes PngWith(const std::vector<TBytes>& chunks) {
  TPngSpec s;
  s.rows = {TBytes(3, 0)};
  s.before = chunks;
  return BuildPng(s);
}

TIOParams& Scan(const TBytes& file, TIOParams& p) {
  TZVMemoryStream s(file);
  ReadPNGMetadata(s, p);
  EXPECT_EQ(s.Position(), 0);
  return p;
}

// ---- The rules -------------------------------------------------------------------------------

TEST(PngMetadata, ExifChunkWithAndWithoutHeader) {
  for (bool header : {false, true}) {
    SCOPED_TRACE(header);
    TBytes d = header ? Bytes(std::string("Exif\0\0", 6)) : TBytes();
    Append(d, SampleExif());
    TIOParams p;
    ExpectSampleExif(Scan(PngWith({Chunk("eXIf", d)}), p));
  }
}

TEST(PngMetadata, RawProfiles) {
  TBytes exif = Bytes(std::string("Exif\0\0", 6));
  Append(exif, SampleExif());
  const std::string text = "\nexif\n     " + std::to_string(exif.size()) + "\n" + Hex(exif, 36) + "\n";
  TIOParams p;
  ExpectSampleExif(Scan(PngWith({TextChunk("zTXt", "Raw profile type exif", text)}), p));
  EXPECT_TRUE(p.PNG_Chunks().empty());

  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const std::string xtext = "\r\nxmp \r\n  37\r\n" + Hex(Bytes(xmp), 20) + "\r\n";
  TIOParams q;
  EXPECT_EQ(Scan(PngWith({TextChunk("tEXt", "Raw profile type xmp", xtext)}), q).XMP_Info(), xmp);
}

TEST(PngMetadata, XmpAndOtherText) {
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\xc3\xa9</x:xmpmeta>";
  TIOParams p;
  Scan(PngWith({TextChunk("iTXt", "XML:com.adobe.xmp", xmp), TextChunk("tEXt", "Empty", ""),
                TextChunk("iTXt", "Title", "gr\xc3\xbc\xc3\x9f", true, "de", "Titel"),
                TextChunk("zTXt", "Comment", "caf\xe9")}),
       p);
  EXPECT_EQ(p.XMP_Info(), xmp);
  // Texts become UTF-8; empty texts are left out.
  EXPECT_EQ(p.PNG_Chunks(), (TZVStringList{"Title=gr\xc3\xbc\xc3\x9f", "Comment=caf\xc3\xa9"}));
}

TEST(PngMetadata, IccProfile) {
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  ASSERT_GT(srgb.RawLength(), 0);
  TBytes d = Bytes("sRGB");
  d.push_back(0);
  d.push_back(0);
  Append(d, Deflate(TBytes(srgb.Raw(), srgb.Raw() + srgb.RawLength())));
  TIOParams p;
  Scan(PngWith({Chunk("iCCP", d)}), p);
  ASSERT_TRUE(p.InputICCProfile_Assigned());
  EXPECT_TRUE(p.InputICCProfile().IsValid());
  EXPECT_EQ(p.InputICCProfile().RawLength(), srgb.RawLength());
}

TEST(PngMetadata, NotAPngIsLeftAlone) {
  TBytes f = PngWith({TextChunk("tEXt", "A", "b")});
  f[0] = 0;
  TIOParams p;
  EXPECT_TRUE(Scan(f, p).PNG_Chunks().empty());
}

// ---- Hostile chunk lists ---------------------------------------------------------------------

// zlib data of `total` zero bytes: one block of 1 MiB repeated (each ends with a full flush, so
// the blocks are identical), then an empty final block and the checksum.
TBytes ZeroBomb(uint64_t total) {
  const TBytes zeros(size_t{1} << 20, 0);
  z_stream z{};
  deflateInit(&z, 9);
  auto block = [&]() {
    TBytes out(zeros.size());
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  TBytes data = block();
  const TBytes again = block();
  EXPECT_EQ(again, block());
  deflateEnd(&z);
  for (uint64_t i = 1; i < total >> 20; ++i) Append(data, again);
  data.push_back(0x03);  // final, fixed Huffman, end of block
  data.push_back(0x00);
  PutBE32(data, static_cast<uint32_t>((total % 65521) << 16 | 1));  // Adler-32 of zeros
  return data;
}

TEST(PngMetadata, HostileChunksCostBoundedMemory) {
  const TBytes good = TextChunk("tEXt", "Good", "yes");
  TBytes bombData = Bytes("Bomb");
  bombData.push_back(0);
  bombData.push_back(0);
  Append(bombData, ZeroBomb(uint64_t{1} << 30));
  TBytes noNul = Chunk("tEXt", Bytes("NoNulInThisKeyword"));
  TBytes longKey = TextChunk("tEXt", std::string(100, 'k'), "v");
  TBytes badZlib = Chunk("zTXt", TBytes{'Z', 0, 0, 0x78, 0x9C, 1, 2, 3, 4, 5});
  TBytes badITXt = Chunk("iTXt", TBytes{'I', 0, 1, 0, 'e', 'n'});  // no NUL after the language
  TBytes exif = Bytes(std::string("Exif\0\0", 6));
  Append(exif, SampleExif());
  const std::string oddHex = "\nexif\n 1\n" + Hex(exif, 50) + "7\n";

  struct T {
    const char* name;
    TBytes file;
    bool goodAfter;  // the chunk after the hostile one is still found
  };
  auto around = [&](const TBytes& hostile) { return PngWith({good, hostile, TextChunk("tEXt", "After", "ok")}); };
  // A declared length of 2^32 - 1: the walk ends there (the length is cut to the bytes left).
  TBytes huge = PngWith({good});
  {
    TBytes c = Chunk("tEXt", Bytes("Huge\0xx"), 0xFFFFFFFFll);
    huge.insert(huge.begin() + 33 + good.size(), c.begin(), c.end());
  }
  // A chunk whose declared length runs past the end of the file.
  TBytes past = PngWith({good});
  past.resize(past.size() - 12);  // no IEND
  Append(past, Chunk("tEXt", Bytes("Past\0value"), 1000));

  const std::vector<T> cases = {
      {"length 0xFFFFFFFF", huge, false},
      {"1 GiB zTXt bomb", around(Chunk("zTXt", bombData)), true},
      {"keyword without NUL", around(noNul), true},
      {"keyword of 100 bytes", around(longKey), true},
      {"damaged zlib data", around(badZlib), true},
      {"iTXt cut in its fields", around(badITXt), true},
      {"chunk past the end", past, false},
  };
  for (const T& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    gLargestNew = 0;
    Scan(c.file, p);
    EXPECT_LT(gLargestNew.load(), size_t{3} * kPNGMaxInflated);
    TZVStringList want = {"Good=yes"};
    if (c.goodAfter) want.push_back("After=ok");
    EXPECT_EQ(p.PNG_Chunks(), want);
  }

  // Odd hex digits: the lone last digit is dropped and the EXIF block before it still reads.
  TIOParams p;
  Scan(PngWith({TextChunk("tEXt", "Raw profile type exif", oddHex)}), p);
  ExpectSampleExif(p);
}

TEST(PngMetadata, RawProfileDecoding) {
  std::string type;
  // "\r\n" and "\n\n" are single breaks; a third break in a row makes the empty line that ends.
  const std::string t1 = "\r\nexif \r\n 4\r\n4142\n\n43zz44\n\n\n4546\n";
  const auto* b1 = reinterpret_cast<const uint8_t*>(t1.data());
  EXPECT_EQ(DecodePNGRawProfile(b1, t1.size(), type), Bytes("ABC"));
  EXPECT_EQ(type, "exif");
  const std::string t2 = "\nEXIF\n1\n41\n";
  EXPECT_TRUE(DecodePNGRawProfile(reinterpret_cast<const uint8_t*>(t2.data()), t2.size(), type).empty());
  const std::string t3 = "\nxmp";
  EXPECT_TRUE(DecodePNGRawProfile(reinterpret_cast<const uint8_t*>(t3.data()), t3.size(), type).empty());
  EXPECT_EQ(type, "xmp");
}

TEST(PngMetadata, InflateLimit) {
  const TBytes z = Deflate(TBytes(100000, 7));
  std::vector<uint8_t> out;
  EXPECT_TRUE(PNGInflate(z.data(), z.size(), 100000, out));
  EXPECT_EQ(out.size(), 100000u);
  EXPECT_FALSE(PNGInflate(z.data(), z.size(), 99999, out));
  EXPECT_FALSE(PNGInflate(z.data(), z.size() - 5, 100000, out));
  EXPECT_TRUE(out.empty());
}

TEST(PngMetadata, Latin1) {
  EXPECT_EQ(PNGLatin1ToUtf8("a\xe9\xff"), "a\xc3\xa9\xc3\xbf");
  std::string out;
  EXPECT_TRUE(PNGUtf8ToLatin1("a\xc3\xa9\xc3\xbf", out));
  EXPECT_EQ(out, "a\xe9\xff");
  EXPECT_FALSE(PNGUtf8ToLatin1("\xe5\xbc\xa0", out));
  EXPECT_FALSE(PNGUtf8ToLatin1("\xc3", out));
}

TEST(PngMetadata, ExifBlockRejectsGarbage) {
  TIOParams p;
  EXPECT_FALSE(ReadPNGExifBlock(nullptr, 0, p));
  const TBytes junk = Bytes("Exif\0\0not a tiff at all");
  EXPECT_FALSE(ReadPNGExifBlock(junk.data(), junk.size(), p));
  TBytes loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};  // an IFD whose entry is cut off
  EXPECT_NO_FATAL_FAILURE(ReadPNGExifBlock(loop.data(), loop.size(), p));
  EXPECT_FALSE(p.EXIF_Make().size());
}

}  // namespace
