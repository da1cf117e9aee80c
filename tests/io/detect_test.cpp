/*
 * Assembles minimal files of many formats byte by byte and checks which type detection gives them,
 * first as streams and then as files on disk. Small builders feed one table of named cases, which
 * is run from position 0, behind a prefix, cut to short lengths and through a stream that counts
 * the bytes read. Later tests write such bytes to a scratch folder to compare the detection
 * policies, or change settings and plug-ins first. The format registry is shared between tests, so
 * those that add formats register the built-in ones again before they end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/detect.h"
#include "io/registry.h"
#include "support/paths.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters without a terminating zero. A literal stops at its first zero byte, so
// headers with zeros are put together from Text and Bytes{...} pieces.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Fill(size_t n, uint8_t v = 0) { return Bytes(n, v); }
// Grows the buffer with zeros when the field lies past its end, so a builder can start from
// nothing, as Dcx does with the 32-bit version.
void PutU16LE(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  StoreU16LE(b.data() + at, v);
}
void PutU32LE(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  StoreU32LE(b.data() + at, v);
}

struct TTag {
  uint16_t tag, type;
  uint32_t count, value;
};

// A classic TIFF with one IFD at `ifdAt`, little- or big-endian; `headerTail` fills the bytes
// between the 8-byte header and the IFD.
Bytes Tiff(const std::vector<TTag>& tags, bool little = true, uint32_t ifdAt = 8, const Bytes& between = {}) {
  Bytes b = Text(little ? "II" : "MM");
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<uint8_t>(little ? v : v >> 8));
    b.push_back(static_cast<uint8_t>(little ? v >> 8 : v));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (little ? i : 3 - i))));
  };
  u16(42);
  u32(ifdAt);
  b.insert(b.end(), between.begin(), between.end());
  // Pads up to the IFD, so `ifdAt` must be at least 8 plus the size of `between`; a smaller value
  // would cut off bytes already written.
  b.resize(ifdAt, 0);
  u16(static_cast<uint16_t>(tags.size()));
  for (const TTag& t : tags) {
    u16(t.tag);
    u16(t.type);
    u32(t.count);
    // A single SHORT sits in the first two bytes of the four-byte value field in either byte
    // order. Written as a 32-bit number, a big-endian width of 16 would come out as 00 00 00 10
    // and read back as 0.
    if (t.type == 3 && t.count == 1) {
      u16(static_cast<uint16_t>(t.value));
      u16(0);
    } else if (t.type == 1) {
      // BYTE values go out lowest first whatever the byte order: 0x00000401 becomes 01 04 00 00,
      // DNG version 1.4. The loop writes four bytes, so it fits entries with a count of 4.
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(t.value >> (8 * i)));
    } else {
      u32(t.value);
    }
  }
  u32(0);
  b.resize(b.size() + 16, 0);  // some image data
  return b;
}

std::vector<TTag> Basic(uint32_t w = 16, uint32_t h = 8) {
  return {{256, 3, 1, w}, {257, 3, 1, h}, {258, 3, 1, 8}, {262, 3, 1, 1}};
}

// The header takes 16 bytes: version 43, offset size 8 and the IFD at 16. The 8-byte entry count
// then puts the first entry at 24.
Bytes BigTiff() {
  Bytes b = Text("II");
  PutU16LE(b, 2, 43);
  PutU16LE(b, 4, 8);
  PutU16LE(b, 6, 0);
  PutU32LE(b, 8, 16);
  PutU32LE(b, 12, 0);
  PutU32LE(b, 16, 2);  // 64-bit count
  PutU32LE(b, 20, 0);
  size_t at = 24;
  // Entries take 20 bytes (tag 2, type 2, count 8, value 8), so they start at 24 and 44 and end at
  // 64; 8 bytes for the next-IFD offset and 16 of data make 88.
  for (uint16_t tag : {256, 257}) {
    PutU16LE(b, at, tag);
    PutU16LE(b, at + 2, 3);
    PutU32LE(b, at + 4, 1);
    PutU32LE(b, at + 8, 0);
    PutU32LE(b, at + 12, 4);
    PutU32LE(b, at + 16, 0);
    at += 20;
  }
  b.resize(at + 8 + 16, 0);
  return b;
}

// A 6-byte header and one 16-byte entry end at 22, which is where the 40 image bytes start.
// Passing 21 makes the image overlap the directory, a case that must be rejected. `type` is 1 for
// icons and 2 for cursors.
Bytes Icon(uint16_t type, uint32_t imageOffset = 22) {
  Bytes b = Fill(6);
  PutU16LE(b, 2, type);
  PutU16LE(b, 4, 1);
  Bytes entry = Fill(16);
  entry[0] = 1;
  entry[1] = 1;
  PutU32LE(entry, 8, 40);
  PutU32LE(entry, 12, imageOffset);
  return b + entry + Fill(40, 7);
}

Bytes Png() {
  return Bytes{137, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'} + Fill(20);
}

Bytes Jpeg() { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0} + Fill(40); }

// Targa has no signature at its start, so the header has to be plausible: type 2 (uncompressed
// true colour), 1 x 1 pixel, 24 bits, followed by that pixel's 3 bytes.
Bytes Targa() {
  Bytes b = Fill(18);
  b[2] = 2;
  PutU16LE(b, 12, 1);
  PutU16LE(b, 14, 1);
  b[16] = 24;
  return b + Fill(3, 9);
}

Bytes Dicom() { return Fill(128) + Text("DICM") + Fill(20); }

// Magic number, then page offsets ended by a 0: the table holds 12 and 0, and 4 + 4 + 4 = 12 is
// where the page starts.
Bytes Dcx() {
  Bytes b;
  PutU32LE(b, 0, 987654321);
  PutU32LE(b, 4, 12);
  PutU32LE(b, 8, 0);
  return b + Fill(130, 10);
}

// The 18-byte header gives its own size as 9 words and version 0x300. A placeable file has 22 more
// bytes in front, beginning with a key of their own.
Bytes Wmf(bool placeable) {
  Bytes h = Fill(18);
  PutU16LE(h, 0, 1);
  PutU16LE(h, 2, 9);
  PutU16LE(h, 4, 0x300);
  PutU32LE(h, 6, 100);
  if (!placeable) return h + Fill(20, 3);
  Bytes p = Fill(22);
  PutU32LE(p, 0, 0x9AC6CDD7);
  return p + h + Fill(20, 3);
}

// A header record of type 1 and 88 bytes; 0x464D4520 stored little-endian at offset 40 reads "
// EMF".
Bytes Emf() {
  Bytes b = Fill(88);
  PutU32LE(b, 0, 1);
  PutU32LE(b, 4, 88);
  PutU32LE(b, 40, 0x464D4520);
  return b;
}

Bytes Psd() {
  Bytes b = Text("8BPS") + Fill(22);
  b[5] = 1;    // version 1 (big-endian)
  b[13] = 3;   // channels
  b[23] = 8;   // depth
  b[25] = 3;   // RGB
  return b + Fill(10);
}

// HD Photo keeps the TIFF layout but has its own tags for width and height (48256, 48257), and BC
// 01 replaces the 42 that Tiff wrote.
Bytes HdPhoto() {
  Bytes b = Tiff({{48129, 1, 4, 0}, {48256, 4, 1, 1}, {48257, 4, 1, 1}, {48320, 4, 1, 1}, {48321, 4, 1, 1}});
  b[2] = 0xBC;
  b[3] = 0x01;
  return b;
}

TIOFileType Detect(const Bytes& data) {
  TZVMemStream s(data.data(), static_cast<int64_t>(data.size()));
  return DetectStreamType(s);
}

// The type is the one expected with default settings and just the built-in formats, which is why
// the PDF and archive rows expect ftUnknown.
struct TCase {
  const char* name;
  Bytes data;
  TIOFileType type;
};

std::vector<TCase> SignatureCases() {
  Bytes pcx = Fill(129);
  pcx[0] = 10;
  pcx[1] = 5;
  Bytes shortPcx(pcx.begin(), pcx.end() - 1);
  Bytes pcxV6 = pcx;
  pcxV6[1] = 6;
  Bytes photometricCFA = Tiff({{256, 3, 1, 16}, {257, 3, 1, 8}, {262, 3, 1, 32803}});
  Bytes linearRaw = Tiff({{256, 3, 1, 16}, {257, 3, 1, 8}, {262, 3, 1, 34892}});
  Bytes dng = Tiff({{256, 3, 1, 16}, {257, 3, 1, 8}, {50706, 1, 4, 0x00000401}});
  // rawPreview and bigPreview carry the same tags and differ in width alone, 160 against 4000. The
  // small one counts as a raw file's preview and stays unknown, the large one is a TIFF.
  Bytes rawPreview = Tiff({{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 8}, {37398, 1, 4, 0x00000001}});
  Bytes bigPreview = Tiff({{256, 3, 1, 4000}, {257, 3, 1, 120}, {330, 4, 1, 8}, {37398, 1, 4, 1}});
  // `between` is 8 bytes long, so it fills the gap up to 16 exactly and puts CR at bytes 8 and 9.
  Bytes cr2 = Tiff(Basic(), true, 16, Text("CR") + Bytes{2, 0, 0, 0, 0, 0});
  Bytes orf = Tiff(Basic());
  orf[2] = 'R';
  orf[3] = 'O';
  // 8 header bytes and 120 zeros put DICM at 128, where DICOM has it; the result must be ftDICOM
  // although the bytes also form a TIFF.
  Bytes dicomTiff = Tiff(Basic(), true, 140, Fill(120) + Text("DICM"));
  Bytes ifdPastEnd = Tiff(Basic());
  Bytes dicomCut = Dicom();
  dicomCut.resize(131);
  PutU32LE(ifdPastEnd, 4, 5000);
  // Several rows come in pairs one byte either side of a limit: GIF at 14 and 13 bytes, BMP at 15
  // and 14, a JPEG after 149 and 150 bytes. For SVG, 496 spaces put the first four characters of
  // the tag in bytes 496 to 499, inside the first 500; with 497 the last of them falls outside.
  return {
      {"JFIF stream header", Text("JFIF") + Fill(4) + Bytes{40, 0, 0, 0, 0xFF}, ftJPEG},
      {"JFIF stream header of 12 bytes", Text("JFIF") + Fill(8), ftUnknown},
      {"GIF", Text("GIF89a") + Fill(8), ftGIF},
      {"GIF of 13 bytes", Text("GIF89a") + Fill(7), ftUnknown},
      {"PCX2 stream header", Text("PCX2") + Fill(9), ftPCX},
      {"PCX text header", Text("PCX") + Fill(2), ftPCX},
      {"PCX", pcx, ftPCX},
      {"PCX of 128 bytes", shortPcx, ftUnknown},
      {"PCX version 6", pcxV6, ftUnknown},
      {"TIFF stream header", Text("TIFF") + Fill(9), ftTIFF},
      {"TIFF little-endian", Tiff(Basic()), ftTIFF},
      {"TIFF big-endian", Tiff(Basic(), false), ftTIFF},
      {"BigTIFF", BigTiff(), ftTIFF},
      {"TIFF without ImageLength", Tiff({{256, 3, 1, 16}, {258, 3, 1, 8}}), ftUnknown},
      {"TIFF with the IFD past the end", ifdPastEnd, ftUnknown},
      {"HD Photo", HdPhoto(), ftHDP},
      {"DNG", dng, ftUnknown},
      {"colour filter array", photometricCFA, ftUnknown},
      {"linear raw", linearRaw, ftUnknown},
      {"raw preview as main image", rawPreview, ftUnknown},
      {"large main image with sub-IFDs", bigPreview, ftTIFF},
      {"CR2 signature in a TIFF", cr2, ftRAW},
      {"ORF signature in a TIFF", orf, ftRAW},
      {"DICOM inside a TIFF-like header", dicomTiff, ftDICOM},
      {"PNG", Png(), ftPNG},
      {"PNG signature of 8 bytes", Bytes{137, 'P', 'N', 'G', 13, 10, 26, 10}, ftUnknown},
      {"DICOM", Dicom(), ftDICOM},
      {"DICOM cut after 131 bytes", dicomCut, ftUnknown},
      {"icon", Icon(1), ftICO},
      {"cursor", Icon(2), ftCUR},
      {"icon with an image inside its directory", Icon(1, 21), ftUnknown},
      {"Targa", Targa(), ftTGA},
      {"PNM", Text("P6\n# a comment\n3 2\n255\n") + Fill(18), ftPXM},
      {"plain PBM without newline", Text("P1 2 2 0 1 1 0"), ftPXM},
      {"PNM with zero width", Text("P5 0 2 255 ") + Fill(4), ftUnknown},
      {"PNM with letters for the height", Text("P5 4 x 255 ") + Fill(4), ftUnknown},
      {"PNM with a huge width", Text("P5 99999999999 2 255 ") + Fill(4), ftUnknown},
      {"PNM with a very long token", Text("P5 ") + Text(std::string(40, '7')) + Text(" 2 255 "), ftUnknown},
      {"PNM with a comment longer than the header scan", Text("P5\n#") + Text(std::string(5000, 'c')) + Text("\n4 4 255\n"),
       ftUnknown},
      {"JPEG 2000 file", Bytes{0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10} + Fill(20), ftJP2},
      {"JPEG 2000 code stream", Bytes{0xFF, 0x4F, 0xFF, 0x51} + Fill(20), ftJ2K},
      {"AVI", Text("RIFF") + Fill(4) + Text("AVI LIST") + Fill(20), ftAVI},
      {"DCX", Dcx(), ftDCX},
      {"DCX with a page beyond the end", [] {
         Bytes b = Dcx();
         PutU32LE(b, 4, 100000);
         return b;
       }(), ftUnknown},
      {"DCX without the end of its page table", Bytes{0xB1, 0x68, 0xDE, 0x3A, 4, 0, 0, 0}, ftUnknown},
      {"placeable metafile", Wmf(true), ftWMF},
      {"plain metafile", Wmf(false), ftWMF},
      {"enhanced metafile", Emf(), ftEMF},
      {"Photoshop", Psd(), ftPSD},
      {"JPEG", Jpeg(), ftJPEG},
      {"JPEG after 149 bytes", Fill(149, 'x') + Jpeg(), ftJPEG},
      {"JPEG after 150 bytes", Fill(150, 'x') + Jpeg(), ftUnknown},
      {"JPEG after a raw signature", Text("FUJIFILMCCD-RAW ") + Fill(20) + Jpeg(), ftUnknown},
      {"BMP of 15 bytes", Text("BM") + Fill(13), ftBMP},
      {"BMP of 14 bytes", Text("BM") + Fill(12), ftUnknown},
      {"SVG", Text("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>"), ftSVG},
      {"SVG tag ending at byte 500", Fill(496, ' ') + Text("<svg/>"), ftSVG},
      {"SVG tag crossing byte 500", Fill(497, ' ') + Text("<svg/>"), ftUnknown},
      {"WebP", Text("RIFF") + Fill(4) + Text("WEBPVP8 ") + Fill(20), ftWebP},
      {"PDF without a PDF plug-in", Text("%PDF-1.4\n") + Fill(20), ftUnknown},
      {"archive without archive support", Text("PK") + Bytes{3, 4} + Fill(30), ftUnknown},
      {"WBMP", Bytes{0, 0, 8, 8} + Fill(8, 0xFF), ftUnknown},
      {"PostScript", Text("%!PS-Adobe-3.0\n"), ftUnknown},
      {"empty", Bytes{}, ftUnknown},
      {"one byte", Bytes{'B'}, ftUnknown},
  };
}

}  // namespace

TEST(Detect, SignaturesAndPrecedence) {
  RegisterBuiltInFormats();
  for (const TCase& c : SignatureCases()) EXPECT_EQ(Detect(c.data), c.type) << c.name;
}

TEST(Detect, OffsetsCountFromTheStreamPositionWhichIsRestored) {
  RegisterBuiltInFormats();
  for (const TCase& c : SignatureCases()) {
    // Offsets stored in the data, such as a TIFF's IFD at 8, must be taken from position 7. A test
    // that counted from the start of the stream would land in the wrong bytes.
    const Bytes data = Fill(7, 0x55) + c.data;
    TZVMemStream s(data.data(), static_cast<int64_t>(data.size()));
    ASSERT_TRUE(s.SetPosition(7));
    EXPECT_EQ(DetectStreamType(s), c.type) << c.name;
    EXPECT_EQ(s.Position(), 7) << c.name;
  }
}

namespace {
// Counts the bytes read through it.
class TCountingStream : public TZVStream {
 public:
  // Holds a reference, so the wrapped stream must outlive this one.
  explicit TCountingStream(TZVStream& s) : s_(s) {}
  int64_t Read(void* b, int64_t n) override {
    const int64_t r = s_.Read(b, n);
    // Zero and negative results are left out of the sum, so a failed read cannot lower it.
    if (r > 0) read_ += r;
    return r;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t o, TSeekOrigin origin) override { return s_.Seek(o, origin); }
  int64_t Size() override { return s_.Size(); }
  int64_t BytesRead() const { return read_; }
  void Reset() { read_ = 0; }

 private:
  TZVStream& s_;
  int64_t read_ = 0;
};
}  // namespace

TEST(Detect, EveryTestRestoresThePositionAndStaysInItsBudget) {
  for (const TCase& c : SignatureCases()) {
    // The 70000 trailing spaces keep a short case from hiding an unbounded read: without them the
    // data could run out before the budget did.
    const Bytes data = Fill(3, 0x55) + c.data + Fill(70000, 0x20);
    TZVMemStream mem(data.data(), static_cast<int64_t>(data.size()));
    TCountingStream s(mem);
    for (const TZVContentTest& t : ContentTests()) {
      ASSERT_TRUE(s.SetPosition(3));
      s.Reset();
      // The answer is ignored; a test has to restore the position and keep to its budget whether
      // or not it matches.
      t.Test(s);
      EXPECT_EQ(s.Position(), 3) << c.name << " / " << t.Name;
      EXPECT_LE(s.BytesRead(), t.ByteBudget) << c.name << " / " << t.Name;
    }
  }
}

TEST(Detect, TestsNeverReadMoreThanTheirBudgetOnLongInputs) {
  // Headers that invite long reads: a PNM comment that never ends, an icon directory with
  // 65535 entries, a DCX page table without its end, SVG text without the tag.
  Bytes icon = Fill(6 + 16 * 65535 + 64, 0);
  PutU16LE(icon, 2, 1);
  PutU16LE(icon, 4, 65535);
  // Each entry claims 1 byte at offset 0x7FFFFFFF, past the 1048630 bytes of the file, and
  // IsICOStream is still expected to accept it below.
  for (size_t i = 0; i < 65535; ++i) {
    PutU32LE(icon, 6 + 16 * i + 8, 1);
    PutU32LE(icon, 6 + 16 * i + 12, 0x7FFFFFFF);
  }
  Bytes dcx = Fill(8192, 1);
  PutU32LE(dcx, 0, 987654321);
  // 1024 offsets of 16 fill bytes 4 to 4099, and the rest is filled with 1, so a reader looking
  // for the closing 0 does not find it.
  for (size_t i = 1; i <= 1024; ++i) PutU32LE(dcx, 4 * i, 16);
  const std::vector<Bytes> inputs = {Text("P2\n#") + Fill(100000, 'c'), icon, dcx, Fill(100000, ' ')};
  for (const Bytes& data : inputs) {
    TZVMemStream mem(data.data(), static_cast<int64_t>(data.size()));
    TCountingStream s(mem);
    for (const TZVContentTest& t : ContentTests()) {
      s.Reset();
      t.Test(s);
      EXPECT_LE(s.BytesRead(), t.ByteBudget) << t.Name;
    }
    s.Reset();
    DetectStreamType(s);
    EXPECT_LT(s.BytesRead(), 4 * 1024 * 1024);
  }
  TZVMemStream iconStream(icon.data(), static_cast<int64_t>(icon.size()));
  // Both oversized tables must still be recognised: a test that stayed in its budget by refusing
  // them would fail here.
  EXPECT_TRUE(IsICOStream(iconStream));
  TZVMemStream dcxStream(dcx.data(), static_cast<int64_t>(dcx.size()));
  EXPECT_TRUE(IsDCXStream(dcxStream));
}

TEST(Detect, TruncatedSignaturesAreExaminedSafely) {
  RegisterBuiltInFormats();
  for (const TCase& c : SignatureCases()) {
    // With the limit of 600, a longer case such as the PNM with a 5000-byte comment is not reached
    // at full length, so its type is not compared here.
    for (size_t n = 0; n <= c.data.size() && n <= 600; ++n) {
      const Bytes cut(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(n));
      TZVMemStream s(cut.data(), static_cast<int64_t>(cut.size()));
      const TIOFileType t = DetectStreamType(s);
      EXPECT_EQ(s.Position(), 0) << c.name << " cut to " << n;
      // Whole inputs keep their type.
      if (n == c.data.size()) {
        EXPECT_EQ(t, c.type) << c.name;
      }
    }
  }
}

TEST(Detect, RawSignaturesAreComparedAsRawBytes) {
  // Several signatures contain zero bytes, at which a C string comparison would stop. The row of
  // 16 bytes holds the Fujifilm text completely and is still refused, so 16 bytes are not enough;
  // the other heads have at least 20.
  struct {
    const char* name;
    Bytes head;
    bool raw;
  } cases[] = {
      {"Minolta MRW (starts with a zero byte)", Bytes{0, 'M', 'R', 'M'} + Fill(16), true},
      {"Fujifilm RAF", Text("FUJIFILMCCD-RAW 0201") + Fill(8), true},
      {"Canon CRW", Text("II") + Bytes{0x1A, 0, 0, 0} + Text("HEAPCCDR") + Fill(8), true},
      {"Canon CR2", Text("II") + Bytes{0x2A, 0, 0x10, 0, 0, 0} + Text("CR") + Bytes{2, 0} + Fill(8), true},
      {"Olympus ORF", Text("IIRO") + Bytes{8, 0, 0, 0} + Fill(12), true},
      {"Olympus ORF big-endian", Text("MMOR") + Bytes{0, 0, 0, 8} + Fill(12), true},
      {"Olympus IIRS", Text("IIRS") + Fill(16), true},
      {"plain TIFF", Text("II") + Bytes{0x2A, 0, 8, 0, 0, 0} + Fill(16), false},
      {"16 bytes only", Text("FUJIFILMCCD-RAW "), false},
      {"CR without byte order", Text("XX") + Fill(6) + Text("CR") + Fill(10), false},
  };
  for (const auto& c : cases) {
    TZVMemStream s(c.head.data(), static_cast<int64_t>(c.head.size()));
    EXPECT_EQ(HasRawSignature(s), c.raw) << c.name;
  }
}

TEST(Detect, JPEGStartSearch) {
  const Bytes at149 = Fill(149, 1) + Jpeg();
  TZVMemStream s(at149.data(), static_cast<int64_t>(at149.size()));
  // With `true` the marker is searched for ahead, and 149 bytes on is the furthest it is found;
  // with `false` it must be right at the position.
  EXPECT_EQ(FindJPEGStart(s, true), 149);
  EXPECT_EQ(FindJPEGStart(s, false), -1);
  EXPECT_EQ(s.Position(), 0);
  ASSERT_TRUE(s.SetPosition(100));
  EXPECT_EQ(FindJPEGStart(s, true), 149);  // absolute position
  EXPECT_EQ(s.Position(), 100);
  ASSERT_TRUE(s.SetPosition(149));
  EXPECT_EQ(FindJPEGStart(s, false), 149);

  const Bytes at150 = Fill(150, 1) + Jpeg();
  TZVMemStream t(at150.data(), static_cast<int64_t>(at150.size()));
  EXPECT_EQ(FindJPEGStart(t, true), -1);
  // The marker must be read completely: FF D8 at the very end is no start.
  const Bytes cut = Fill(10, 1) + Bytes{0xFF, 0xD8};
  TZVMemStream u(cut.data(), static_cast<int64_t>(cut.size()));
  EXPECT_EQ(FindJPEGStart(u, true), -1);
}

TEST(Detect, RegisteredContentTestsRunAtThePositionAndExceptionsEndDetection) {
  RegisterBuiltInFormats();
  const Bytes data = Fill(5, 9) + Text("ZELVAROTEST") + Fill(20);
  TZVMemStream s(data.data(), static_cast<int64_t>(data.size()));
  int calls = 0;
  // The test function holds a reference to `calls`, so the format must leave the registry before
  // this test ends; the RegisterBuiltInFormats call further down sees to that.
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(
      6000, "Test Format", "ZTF", nullptr, nullptr,
      [&](TZVStream& st, TIOFileType t) {
        ++calls;
        EXPECT_EQ(st.Position(), 5);
        EXPECT_EQ(t, 6000);
        uint8_t b[11];
        st.ReadBuffer(b, 11);
        // Eleven bytes have been read by now, leaving the stream at 16; the check of Position()
        // below shows that detection puts it back.
        return std::memcmp(b, "ZELVAROTEST", 11) == 0;
      },
      nullptr));
  ASSERT_TRUE(s.SetPosition(5));
  EXPECT_EQ(DetectStreamType(s), 6000);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.Position(), 5);

  // A content test that throws ends detection with nothing found.
  RegisterBuiltInFormats();
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(
      6001, "Throwing", "", nullptr, nullptr, [](TZVStream&, TIOFileType) -> bool { throw std::runtime_error("x"); },
      nullptr));
  const Bytes svg = Text("<svg/>");
  TZVMemStream t(svg.data(), static_cast<int64_t>(svg.size()));
  // These bytes match SVG, as the last check shows, so ftUnknown means that the exception stopped
  // the search instead of being skipped.
  EXPECT_EQ(DetectStreamType(t), ftUnknown);
  EXPECT_EQ(t.Position(), 0);
  RegisterBuiltInFormats();
  EXPECT_EQ(DetectStreamType(t), ftSVG);
}

// ---- Files ---------------------------------------------------------------------------------

namespace {

// Writes a file into the running test's scratch folder (made fresh once per test).
std::string WriteFile(const std::string& name, const Bytes& data) {
  static std::string test;
  static std::filesystem::path dir;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string current = std::string(info->test_suite_name()) + "." + info->name();
  // `test` and `dir` live on between calls: files of one test share a folder, and the first call
  // from another test replaces it. current_test_info() is null outside a running test, so this may
  // be called only from inside one.
  if (current != test) {
    test = current;
    dir = zelvaro::test::ScratchDir();
  }
  const std::string path = (dir / name).string();
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

}  // namespace

TEST(DetectFile, MissingEmptyAndNonRegularNamesGiveNothing) {
  RegisterBuiltInFormats();
  EXPECT_EQ(DetectFileType("", dmFallbackToExtension), ftUnknown);
  const auto scratch = zelvaro::test::ScratchDir();
  EXPECT_EQ(DetectFileType((scratch / "missing.png").string(), dmFallbackToExtension), ftUnknown);
  const auto dir = scratch / "folder.png";
  std::filesystem::create_directory(dir);
  EXPECT_EQ(DetectFileType(dir.string(), dmFallbackToExtension), ftUnknown);
  // A FIFO nobody writes to must not block detection.
  const std::string fifo = (scratch / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(DetectFileType(fifo, dmFallbackToExtension), ftUnknown);
  EXPECT_EQ(DetectFileType("/dev/zero", dmContentOnly), ftUnknown);
}

TEST(DetectFile, ThreePolicies) {
  RegisterBuiltInFormats();
  const Bytes wbmp = Bytes{0, 0, 8, 8} + Fill(8, 0xFF);
  Bytes dng = Tiff({{256, 3, 1, 16}, {257, 3, 1, 8}, {50706, 1, 4, 0x00000401}});
  // In a.nef the extension takes part even with dmContentOnly: TIFF bytes give ftRAW. An icon and
  // a cursor count as each other when verified, and the name wins. empty.gif is ftGIF by fallback
  // although it holds nothing.
  struct {
    const char* name;
    Bytes data;
    TIOFileType contentOnly, verify, fallback;
  } cases[] = {
      {"a.wbmp", wbmp, ftUnknown, ftUnknown, ftWBMP},
      {"a.dng", dng, ftUnknown, ftUnknown, ftRAW},
      {"a.nef", Tiff(Basic()), ftRAW, ftRAW, ftRAW},  // a TIFF named as camera raw
      {"cursor.ico", Icon(2), ftCUR, ftICO, ftCUR},
      {"icon.cur", Icon(1), ftICO, ftCUR, ftICO},
      {"png.ico", Png(), ftPNG, ftUnknown, ftPNG},
      {"icon.png", Icon(1), ftICO, ftUnknown, ftICO},  // an icon never turns into a PNG
      {"png.jpg", Png(), ftPNG, ftUnknown, ftPNG},
      {"tiff.tif", Tiff(Basic()), ftTIFF, ftTIFF, ftTIFF},
      {"movie.avi", Text("RIFF") + Fill(4) + Text("AVI LIST") + Fill(20), ftAVI, ftAVI, ftAVI},
      {"movie.xyz", Text("RIFF") + Fill(4) + Text("AVI LIST") + Fill(20), ftAVI, ftUnknown, ftAVI},
      {"png.xyz", Png(), ftPNG, ftUnknown, ftPNG},
      {"noext", Png(), ftPNG, ftUnknown, ftPNG},
      {"unknown.xyz", Fill(40, 3), ftUnknown, ftUnknown, ftUnknown},
      {"empty.gif", Bytes{}, ftUnknown, ftUnknown, ftGIF},
  };
  for (const auto& c : cases) {
    const std::string path = WriteFile(c.name, c.data);
    EXPECT_EQ(DetectFileType(path, dmContentOnly), c.contentOnly) << c.name;
    EXPECT_EQ(DetectFileType(path, dmVerifyExtension), c.verify) << c.name;
    EXPECT_EQ(DetectFileType(path, dmFallbackToExtension), c.fallback) << c.name;
  }
}

TEST(DetectFile, PlugInExtensionDecidesWhateverTheContent) {
  RegisterBuiltInFormats();
  // No content test is given, so just the PLG extension can lead to 7000, and it does so even with
  // dmContentOnly and PNG data.
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(7000, "Plug-in Format", "PLG", nullptr, nullptr, nullptr, nullptr));
  const std::string path = WriteFile("data.plg", Png());
  EXPECT_EQ(DetectFileType(path, dmContentOnly), 7000);
  EXPECT_EQ(DetectFileType(path, dmVerifyExtension), 7000);
  RegisterBuiltInFormats();
  EXPECT_EQ(DetectFileType(path, dmContentOnly), ftPNG);
}

// ---- Settings that detection reads ----------------------------------------------------------

namespace {

class DetectSettings : public zelvaro::test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    RegisterBuiltInFormats();
  }
  // Makes the given plug-ins loadable.
  static void Provide(std::initializer_list<TZVPlugIn> plugIns) {
    // The hook can run after Provide has returned, when the initializer list is gone, so it keeps
    // its own copy of the set.
    TZVPlugIns set(plugIns);
    TZVSettingsHooks hooks;
    hooks.LoadPlugIn = [set](TZVPlugIn p, const std::string&) { return set.Contains(p); };
    SetSettingsHooks(hooks);
  }
};

}  // namespace

TEST_F(DetectSettings, PDFAndArchivesNeedTheirPlugIns) {
  const Bytes pdf = Text("%PDF-1.7\n") + Fill(20);
  const Bytes zip = Text("PK") + Bytes{3, 4} + Fill(30);
  EXPECT_EQ(Detect(pdf), ftUnknown);
  EXPECT_EQ(Detect(zip), ftUnknown);
  zelvaro::test::ResetProcessSettings();
  Provide({zvpiPDFium, zvpiSevenZip});
  EXPECT_EQ(Detect(pdf), ftPDF);
  EXPECT_EQ(Detect(zip), ftArchive);
  EXPECT_EQ(Detect(Text("%PDF")), ftUnknown);
}

TEST_F(DetectSettings, PNGAndWebPFollowTheirEngines) {
  EXPECT_EQ(Detect(Png()), ftPNG);
  const Bytes webp = Text("RIFF") + Fill(4) + Text("WEBPVP8 ") + Fill(20);
  EXPECT_EQ(Detect(webp), ftWebP);
  ProcessSettings().SetPNGEngine(zvenNone);
  ProcessSettings().SetWebPEngine(zvenNone);
  EXPECT_EQ(Detect(Png()), ftUnknown);
  EXPECT_EQ(Detect(webp), ftUnknown);
  ProcessSettings().SetPNGEngine(zvenNative);  // not compiled in: resolves as automatic
  EXPECT_EQ(Detect(Png()), ftPNG);
}

TEST_F(DetectSettings, DNGWithoutACameraRawEngineFallsBackToItsExtension) {
  ProcessSettings().SetCameraRawEngine(zvenNone);
  const Bytes dng = Tiff({{256, 3, 1, 16}, {257, 3, 1, 8}, {50706, 1, 4, 0x00000401}});
  EXPECT_EQ(Detect(dng), ftUnknown);
  const std::string path = WriteFile("photo.dng", dng);
  // The content gives nothing with the engine off, so ftRAW below comes from the .dng extension.
  EXPECT_EQ(DetectFileType(path, dmContentOnly), ftUnknown);
  EXPECT_EQ(DetectFileType(path, dmFallbackToExtension), ftRAW);
}

TEST_F(DetectSettings, BothFileExistsChecksAcceptRegularFilesOnly) {
  const auto dir = zelvaro::test::ScratchDir();
  const std::string png = (dir / "a.png").string();
  {
    std::ofstream f(png, std::ios::binary);
    const Bytes b = Png();
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const std::string fifo = (dir / "pipe.png").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Whichever way existence is checked, the FIFO and the directory must be refused. The FIFO has
  // no writer, so a plain open for reading would block the test.
  for (bool runtimeCheck : {false, true}) {
    ProcessSettings().SetUseDefaultFileExists(runtimeCheck);
    EXPECT_EQ(DetectFileType(png, dmContentOnly), ftPNG);
    EXPECT_EQ(DetectFileType(fifo, dmFallbackToExtension), ftUnknown);
    EXPECT_EQ(DetectFileType(dir.string(), dmFallbackToExtension), ftUnknown);
  }
}
