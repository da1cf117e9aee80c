// The ICO codec against its peers: icons made by ImageMagick, netpbm and Pillow decode to
// winicontopam's colour and transparency planes, and the writer's icons open in ImageMagick,
// Pillow and winicontopam with the same pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "io/codecs/codec_test_util.h"
#include "io/codecs/ico/ico.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Runs each icon through two decoders and compares the planes. A test makes an icon in the scratch
// directory with a shell command or with the writer, then CheckEveryEntry walks its directory: the
// codec decodes entry i through kICO, and WinIconToPam has winicontopam turn the same entry into a
// PAM file that ParsePam splits into colour and alpha. kICO only reorders the arguments of
// ReadICOImage to fit TReadFn and takes success from the abort state. The helpers use EXPECT, so
// one bad entry doesn't keep the others from being checked.
const TReadFn kICO = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  ReadICOImage(s, b, p, r, po);
  return !r.Aborted();
};

// A P7 file of depth 4 (RGB_ALPHA, maxval 255), parsed here.
TRGBImage ParsePam(const TBytes& f) {
  TRGBImage img;
  const std::string text(f.begin(), f.end());
  const size_t end = text.find("ENDHDR\n");
  // rfind with position 0 matches at the very start only, so this is a prefix test. Every early
  // return leaves before ok is set to true, which is how the caller learns that the peer gave
  // nothing usable.
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return img;
  std::istringstream head(text.substr(3, end - 3));
  std::string key;
  int32_t depth = 0, maxval = 0;
  // Words are taken in pairs of key and value. TUPLTYPE reads its value into key itself, which the
  // next round overwrites, so RGB_ALPHA isn't mistaken for a key.
  while (head >> key) {
    if (key == "WIDTH") head >> img.width;
    else if (key == "HEIGHT") head >> img.height;
    else if (key == "DEPTH") head >> depth;
    else if (key == "MAXVAL") head >> maxval;
    else if (key == "TUPLTYPE") head >> key;
  }
  const size_t n = static_cast<size_t>(img.width) * img.height;
  // 7 is the length of "ENDHDR\n"; the samples start right after it.
  const size_t at = end + 7;
  // The size test must precede the loop, which reads 4 * n bytes without further checks: a 16 x 16
  // image needs 1024 bytes after the header.
  if (depth != 4 || maxval != 255 || f.size() < at + 4 * n) return img;
  for (size_t k = 0; k < n; ++k) {
    // Splits the interleaved samples so that pixel k has its colour at 3 * k in rgb and its alpha
    // at k, the layout in which RGBOf and AlphaOf are compared below.
    img.rgb.insert(img.rgb.end(), f.begin() + at + 4 * k, f.begin() + at + 4 * k + 3);
    img.alpha.push_back(f[at + 4 * k + 3]);
  }
  img.ok = true;
  return img;
}

TRGBImage WinIconToPam(const fs::path& ico, int32_t index) {
  // The same file is overwritten for each entry, so it has to be read before the next call.
  const auto out = HelperDir() / "winicon.pam";
  if (RunCommand("winicontopam -image " + std::to_string(index) + " " + Quote(ico) + " > " + Quote(out) +
                 " 2>/dev/null") != 0)
    return {};
  return ParsePam(ReadBytes(out));
}

// Every entry of the icon equals winicontopam's: size, alpha, and the colour of visible pixels.
int32_t CheckEveryEntry(const fs::path& ico) {
  const TBytes f = ReadBytes(ico);
  // A parameters-only read supplies the number of entries for the loop.
  auto head = Decode(kICO, f, true);
  EXPECT_TRUE(head->ok) << head->status.ErrorText();
  const int32_t n = head->params.ImageCount();
  for (int32_t i = 0; i < n; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    auto r = Decode(kICO, f, false, [&](TIOParams& p) { p.SetImageIndex(i); });
    EXPECT_TRUE(r->ok) << r->status.ErrorText();
    const TRGBImage peer = WinIconToPam(ico, i);
    EXPECT_TRUE(peer.ok);
    // The failure is already recorded above; skipping keeps the comparisons from using an image or
    // planes that aren't there.
    if (!r->ok || !peer.ok) continue;
    EXPECT_EQ(r->image->Width(), peer.width);
    EXPECT_EQ(r->image->Height(), peer.height);
    const TBytes rgb = RGBOf(*r->image), alpha = AlphaOf(*r->image);
    EXPECT_EQ(alpha, peer.alpha);
    int64_t differ = 0;
    // Mismatches are counted, so a wrong palette gives one failure and not one for each pixel. The
    // loop is bounded by both planes because a size mismatch, reported above, doesn't stop the
    // function.
    for (size_t k = 0; k < peer.alpha.size() && k < alpha.size(); ++k)
      if (peer.alpha[k] != 0 && !std::equal(rgb.begin() + 3 * k, rgb.begin() + 3 * k + 3, peer.rgb.begin() + 3 * k))
        ++differ;
    EXPECT_EQ(differ, 0);
  }
  // Callers compare the count with the number of entries they made; otherwise an icon read as
  // empty would pass without a single comparison.
  return n;
}

}  // namespace

TEST(IcoOracle, ImageMagickAutoResize) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PROGRAM("winicontopam");
  const fs::path dir = ScratchDir();
  const fs::path ico = dir / "im.ico";
  // The alpha expression gives columns 0 to 9 alpha 0, rows 0 to 7 of the rest one half, and the
  // remainder full opacity, so hidden, partial and opaque pixels all occur before the resizing.
  ASSERT_EQ(RunCommand("convert-im6.q16 -size 64x64 gradient:red-blue -alpha set -channel A -fx 'i<10?0:(j<8?0.5:1)' -depth 8"
                       " +channel -define icon:auto-resize=256,48,32,16 " + Quote(ico) + " 2>/dev/null"),
            0);
  auto head = Decode(kICO, ReadBytes(ico), true);
  ASSERT_TRUE(head->ok);
  EXPECT_EQ(head->params.ImageCount(), 4);
  EXPECT_EQ(head->params.ICO_Sizes()[0], (TZVICOSize{256, 256}));
  EXPECT_EQ(head->params.ICO_Sizes()[3], (TZVICOSize{16, 16}));
  EXPECT_EQ(head->params.ICO_Format(), zvifPNG) << "256 is stored as PNG";
  // ICO_Format describes the selected entry, while the size and bit count lists cover the whole
  // directory; index 1 is the 48 x 48 entry.
  auto second = Decode(kICO, ReadBytes(ico), true, [](TIOParams& p) { p.SetImageIndex(1); });
  EXPECT_EQ(second->params.ICO_Format(), zvifICO);
  EXPECT_EQ(second->params.ICO_BitCount()[1], 32);
  EXPECT_EQ(CheckEveryEntry(ico), 4);
}

// netpbm picks palette depths for few colours; transparency comes from the AND mask.
TEST(IcoOracle, NetpbmPaletteIcons) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PROGRAM("pamtowinicon");
  ZV_REQUIRE_PROGRAM("winicontopam");
  const fs::path dir = ScratchDir();
  // Each string ends with the fill colour for the rectangle drawn by the command below.
  const std::vector<std::string> fills = {"xc:black -fill white", "xc:red -fill blue", "plasma:fractal -colors 200 -fill red"};
  int32_t checked = 0;
  for (size_t i = 0; i < fills.size(); ++i) {
    SCOPED_TRACE(fills[i]);
    const fs::path pam = dir / ("src" + std::to_string(i) + ".pam");
    const fs::path ico = dir / ("nb" + std::to_string(i) + ".ico");
    // Width 21 doesn't fill whole bytes at 1 or 4 bits, so row padding matters. The fixed seed
    // keeps the plasma image the same between runs, and && makes a failure of either program the
    // result of the command.
    ASSERT_EQ(RunCommand("convert-im6.q16 -seed 4 -size 21x13 " + fills[i] +
                         " -draw 'rectangle 0,0 9,5' -alpha set -channel A -fx 'i<3?0:1' +channel pam:" + Quote(pam) +
                         " 2>/dev/null && pamtowinicon " + Quote(pam) + " > " + Quote(ico) + " 2>/dev/null"),
              0);
    checked += CheckEveryEntry(ico);
  }
  EXPECT_EQ(checked, 3);
}

// Pillow's 32-bit entries carry no AND mask at all.
TEST(IcoOracle, PillowBitmapEntries) {
  ZV_REQUIRE_PYTHON("PIL");
  ZV_REQUIRE_PROGRAM("winicontopam");
  const fs::path ico = ScratchDir() / "pil.ico";
  // The vertical gradient in the alpha channel gives many partial alpha values, and
  // bitmap_format='bmp' keeps the entries from being stored as PNG.
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"from PIL import Image\n"
                       "im = Image.radial_gradient('L').convert('RGBA').resize((48, 48))\n"
                       "im.putalpha(Image.linear_gradient('L').resize((48, 48)))\n"
                       "im.save('" + ico.string() + "', sizes=[(16, 16), (32, 32), (48, 48)], bitmap_format='bmp')\""),
            0);
  auto head = Decode(kICO, ReadBytes(ico), true);
  ASSERT_TRUE(head->ok);
  EXPECT_EQ(head->params.ImageCount(), 3);
  EXPECT_EQ(CheckEveryEntry(ico), 3);
}

// The writer's entries at 32, 8 and 4 bits: the peers list them and see the pixels we read back.
TEST(IcoOracle, WrittenIconsOpenInThePeers) {
  ZV_REQUIRE_PROGRAM("identify-im6.q16");
  ZV_REQUIRE_PROGRAM("winicontopam");
  ZV_REQUIRE_PYTHON("PIL");
  auto img = TestImage(50, 40, 9, 12);
  TZVBitmap* a = img->AlphaChannel();
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 50; ++x) a->Scanline(y)[x] = x < 10 ? 0 : 255;
  a->SetFull(false);
  const fs::path dir = ScratchDir();
  for (TIOICOFormat format : {zvifICO, zvifPNG}) {
    SCOPED_TRACE(format);
    TIOParams p;
    p.SetICO_Format(format);
    // bits and sizes are parallel: entry 0 is 48 x 48 at 32 bits, entry 1 is 32 x 32 at 8, entry 2
    // is 16 x 16 at 4.
    const int32_t bits[] = {32, 8, 4};
    const TZVICOSizeArg sizes[] = {{48, 48}, {32, 32}, {16, 16}};
    bool ok = false;
    const TBytes f = Encode(
        [&](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) { return WriteICOStream(s, b, q, 3, bits, sizes, r); },
        *img, p, &ok);
    ASSERT_TRUE(ok);
    const fs::path ico = dir / "ours.ico";
    WriteBytes(ico, f);
    const fs::path list = dir / "list.txt";
    ASSERT_EQ(RunCommand("identify-im6.q16 -format '%wx%h\\n' " + Quote(ico) + " > " + Quote(list) + " 2>/dev/null"), 0);
    const TBytes l = ReadBytes(list);
    EXPECT_EQ(std::string(l.begin(), l.end()), "48x48\n32x32\n16x16\n");
    // load() makes Pillow decode the pixels and not just list the directory; a failed assert or an
    // exception gives a nonzero exit status.
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"from PIL import Image\n"
                         "im = Image.open('" + ico.string() + "')\n"
                         "assert sorted(im.ico.sizes()) == [(16, 16), (32, 32), (48, 48)], im.ico.sizes()\n"
                         "[im.ico.getimage(s).load() for s in im.ico.sizes()]\" 2>/dev/null"),
              0);
    // The pixel comparison with winicontopam covers the bitmap entries; for PNG entries the checks
    // are the listing and the loading above.
    if (format == zvifICO) {
      EXPECT_EQ(CheckEveryEntry(ico), 3);
    }
  }
}
