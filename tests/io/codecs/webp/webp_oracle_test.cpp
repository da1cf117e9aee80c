// The WebP codec against Pillow and the webp tools: files Pillow makes (lossless, lossy, with
// alpha, a 3-frame animation) decode to Pillow's pixels (Pillow decodes through libwebp too, so
// lossy files equal as well), cwebp's lossless files to dwebp's, and what our writer makes
// Pillow reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/bitmap.h"
#include "io/codecs/codec_test_util.h"
#include "io/codecs/webp/webp.h"
#include "io/params.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Adapts ReadWebPImage to the reader type Decode takes. Its own result is not looked at: success
// is whatever r.Status says afterwards.
const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  ReadWebPImage(s, b, p, r, po);
  return !r.Status->Failed();
};

// Makes the Pillow fixtures in `dir`: a gradient with alpha, lossless and lossy, an opaque lossy
// one and a 3-frame animation whose frames move a square over a gradient.
bool MakePillowFiles(const fs::path& dir) {
  // The script exits with 0 only if each save worked, so one failing encoder fails the whole set.
  // 61 x 37 is odd both ways, which leaves half-used chroma samples at the right and bottom edges
  // of lossy files. Alpha is x*4+y*3 modulo 256: 0 at (0,0), while 348 wraps to 92 at (60,36), so
  // fully and partly transparent pixels both occur.
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "d = sys.argv[1]\n"
      "w, h = 61, 37\n"
      "im = Image.new('RGBA', (w, h))\n"
      "im.putdata([((x*7) & 255, (y*13) & 255, (x*y) & 255, (x*4+y*3) & 255) for y in range(h) for x in range(w)])\n"
      "im.save(d + '/alpha_lossless.webp', lossless=True)\n"
      "im.save(d + '/alpha_lossy.webp', quality=80)\n"
      "im.convert('RGB').save(d + '/rgb_lossy.webp', quality=60)\n"
      "im.convert('RGB').save(d + '/rgb_lossless.webp', lossless=True)\n"
      "frames = []\n"
      "for k in range(3):\n"
      "    f = im.convert('RGB').copy()\n"
      "    f.paste((255, 0, 0), (k*10, 5, k*10+12, 17))\n"
      "    frames.append(f)\n"
      "frames[0].save(d + '/anim.webp', save_all=True, append_images=frames[1:], duration=[100, 200, 300], lossless=True)\n";
  const fs::path py = dir / "make.py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(py) << script;
  return RunCommand("/usr/bin/python3 " + Quote(py) + " " + Quote(dir) + " 2>/dev/null") == 0;
}

// Pillow's frame k of an animated file as RGB + alpha.
TRGBImage PillowFrame(const fs::path& file, int k) {
  // PNG carries the composed frame to PillowRGB without loss; im.seek(k) makes Pillow compose
  // frame k from those before it.
  const fs::path one = HelperDir() / ("frame" + std::to_string(k) + ".png");
  const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                          "im.seek(int(sys.argv[2])); im.convert('RGBA').save(sys.argv[3])\" " +
                          Quote(file) + " " + std::to_string(k) + " " + Quote(one) + " 2>/dev/null";
  if (RunCommand(cmd) != 0) return {};
  return PillowRGB(one);
}

// Empties the folder first, so a file left by an earlier run cannot pass for one that a command
// failed to write.
fs::path Scratch(const char* name) {
  const fs::path d = HelperDir() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

}  // namespace

TEST(WebPOracle, PillowStillFilesDecodeAsPillowDecodesThem) {
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = Scratch("pillow");
  ASSERT_TRUE(MakePillowFiles(dir));
  for (const char* name : {"alpha_lossless.webp", "alpha_lossy.webp", "rgb_lossy.webp", "rgb_lossless.webp"}) {
    SCOPED_TRACE(name);
    const TRGBImage expect = PillowRGB(dir / name);
    ASSERT_TRUE(expect.ok);
    auto d = Decode(kRead, ReadBytes(dir / name));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(d->image->Width(), expect.width);
    EXPECT_EQ(d->image->Height(), expect.height);
    EXPECT_EQ(FirstDifference(RGBOf(*d->image), expect.rgb), -1);
    // An empty expected alpha is taken to mean an opaque file; the bitmap must then have no alpha
    // channel at all, not merely a filled one.
    if (!expect.alpha.empty()) EXPECT_EQ(AlphaOf(*d->image), expect.alpha);
    else EXPECT_FALSE(d->image->HasAlphaChannel());
  }
}

TEST(WebPOracle, AnimatedFramesAreComposedLikePillows) {
  ZV_REQUIRE_PYTHON("PIL");
  const fs::path dir = Scratch("anim");
  ASSERT_TRUE(MakePillowFiles(dir));
  const TBytes f = ReadBytes(dir / "anim.webp");
  TZVMemoryStream s(f);
  EXPECT_EQ(CountWebPFrames(s), 3);
  // Frame k has its square at columns k*10 to k*10+11, so frame 1 covers 10 to 21 and columns 0 to
  // 9 must show the gradient again. An encoder may store just the changed rectangle, so a decoder
  // that returned it without composing would differ here.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const TRGBImage expect = PillowFrame(dir / "anim.webp", k);
    ASSERT_TRUE(expect.ok);
    auto d = Decode(kRead, f, false, [k](TIOParams& p) { p.SetImageIndex(k); });
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(d->params.ImageCount(), 3);
    EXPECT_EQ(FirstDifference(RGBOf(*d->image), expect.rgb), -1);
  }
  // Valid indexes are 0 to 2; 3 must fail instead of giving the last frame.
  auto past = Decode(kRead, f, false, [](TIOParams& p) { p.SetImageIndex(3); });
  EXPECT_FALSE(past->ok);
}

TEST(WebPOracle, CwebpLosslessDecodesAsDwebp) {
  ZV_REQUIRE_PYTHON("PIL");
  if (RunCommand("command -v cwebp >/dev/null && command -v dwebp >/dev/null") != 0) GTEST_SKIP() << "webp tools missing";
  const fs::path dir = Scratch("cwebp");
  ASSERT_TRUE(MakePillowFiles(dir));
  const fs::path png = dir / "src.png";
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])\" " +
                       Quote(dir / "alpha_lossless.webp") + " " + Quote(png)), 0);
  // Without -exact cwebp may change the colour under fully transparent pixels, and -q 75 is lossy,
  // so the reference is dwebp's output for the same file and not the source PNG.
  for (const char* opts : {"-lossless", "-q 75", "-lossless -exact"}) {
    SCOPED_TRACE(opts);
    const fs::path w = dir / "c.webp", out = dir / "d.pam";
    ASSERT_EQ(RunCommand(std::string("cwebp -quiet ") + opts + " " + Quote(png) + " -o " + Quote(w)), 0);
    ASSERT_EQ(RunCommand("dwebp -quiet " + Quote(w) + " -o " + Quote(dir / "d.png")), 0);
    const TRGBImage expect = PillowRGB(dir / "d.png");
    ASSERT_TRUE(expect.ok);
    auto d = Decode(kRead, ReadBytes(w));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(FirstDifference(RGBOf(*d->image), expect.rgb), -1);
    EXPECT_EQ(AlphaOf(*d->image), expect.alpha);
  }
}

TEST(WebPOracle, PillowReadsWhatWeWrite) {
  ZV_REQUIRE_PYTHON("PIL");
  auto img = TestImage(45, 30, 7);
  TZVBitmap* a = img->AlphaChannel();
  a->SetFull(false);
  // Alpha runs from 0 at (0,0) to 44*5+29 = 249 at (44,29), so it fits a byte without wrapping and
  // includes one fully transparent pixel.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 45; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 5 + y);
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless);
    TIOParams p;
    p.SetLossless(lossless);
    bool ok = false;
    const TBytes f = Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) {
      WriteWebPImage(s, &b, q, r);
      return !r.Aborted();
    }, *img, p, &ok);
    ASSERT_TRUE(ok);
    const fs::path file = HelperDir() / "ours.webp";
    WriteBytes(file, f);
    const TRGBImage got = PillowRGB(file);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, 45);
    auto ours = Decode(kRead, f);
    ASSERT_TRUE(ours->ok);
    EXPECT_EQ(FirstDifference(RGBOf(*ours->image), got.rgb), -1);  // the same libwebp decode
    EXPECT_EQ(AlphaOf(*ours->image), got.alpha);
    // Only lossless output can be held against the source. The colour comparison covers pixel
    // (0,0) too, whose alpha is 0, so the writer must keep colour hidden by transparency.
    if (lossless) {
      EXPECT_EQ(FirstDifference(got.rgb, RGBOf(*img)), -1);
      EXPECT_EQ(got.alpha, AlphaOf(*img));
    }
  }
}
