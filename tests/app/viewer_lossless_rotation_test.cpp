// The viewer's "Save Rotated (lossless)": a JPEG turned in the view is written turned by the
// lossless JPEG transformation (its pixels are those of the transformation's output, not of a
// new encoding), through a temporary file beside it, and shown again.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/lossless_rotation.h"
#include "app/viewer_form.h"
#include "io/codecs/codecs.h"
#include "io/codecs/jpeg/jpeg_transform.h"
#include "io/zelvaroio.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

// Each test writes an image into a scratch folder, opens it in the viewer form on the headless
// backend, turns it with key presses and asks for the lossless save. The save rewrites the opened
// path itself, so a test reads the file's bytes before saving and later builds its reference from
// them. Both the saved file and the reference are decoded by the same decoder into 24-bit rows, so
// a difference in pixels comes from the JPEG data and not from the decoding. Where saving must be
// refused, the tests look at the return value, the menu item, the status text or the file's bytes
// instead.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Decodes JPEG bytes to 24-bit RGB rows.
void Decode(const std::vector<uint8_t>& bytes, TZVBitmap& out) {
  TZelvaroIO io(&out);
  // A failed ASSERT leaves just this helper, not the test that called it; the caller goes on with
  // whatever `out` holds.
  ASSERT_TRUE(io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ftJPEG));
  // ExpectSamePixels counts three bytes for each pixel, so both sides must be in this format
  // before they reach it.
  out.SetPixelFormat(zv24RGB);
}

// The sizes are asserted first because memcmp reads width * 3 bytes from both rows, and a narrower
// `b` would be read past its end. Bytes after the last pixel of a row take no part.
void ExpectSamePixels(TZVBitmap& a, TZVBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int32_t y = 0; y < a.Height(); ++y)
    ASSERT_EQ(0, std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(a.Width()) * 3)) << "row " << y;
}

class ViewerLosslessRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVInstallCodecs();
    dir = test::ScratchDir();
  }
  void TearDown() override {
    // The forms belong to the application, so `f` is stale from here until Make runs again.
    Application().DestroyForms();
    test::ResetProcessSettings();
  }
  // A 64 × 48 JPEG (whole blocks) written by the library's own JPEG writer.
  fs::path MakeJpeg(const std::string& name) {
    TZVBitmap b;
    // 64 and 48 are multiples of both 8 and 16, so no partial block arises at an edge, whether or
    // not the writer subsamples the colours.
    b.Allocate(64, 48, zv24RGB, 0.0);
    for (int32_t y = 0; y < 48; ++y) {
      uint8_t* row = b.Scanline(y);
      for (int32_t x = 0; x < 64; ++x) {
        // The two ramps differ in x and y, and none wraps: 63 * 4 = 252 and 47 * 5 = 235. They
        // tell apart turns that the quadrants below cannot, since those look the same after a half
        // turn.
        row[3 * x] = static_cast<uint8_t>(x * 4);
        row[3 * x + 1] = static_cast<uint8_t>(y * 5);
        row[3 * x + 2] = static_cast<uint8_t>((x < 32) == (y < 24) ? 220 : 30);
      }
    }
    TZelvaroIO io(&b);
    const fs::path p = dir / name;
    // EXPECT is needed here, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(io.SaveToFile(p.string(), ftJPEG));
    return p;
  }
  void Make() {
    TZVViewerOptions o;
    o.LookAhead = false;
    // With watching off, no reload triggered by the changed file can mix with the reload done by
    // the save.
    o.WatchFile = false;
    o.TrashDir = (dir / "Trash").string();
    f = Application().CreateForm<TZVViewerForm>(o);
    f->Show();
    hb->Pump();
  }
  // The original turned by `op` with the library's lossless transformation.
  void Expected(const std::vector<uint8_t>& original, TZVJpegTransformOp op, TZVBitmap& out) {
    TZVJpegTransformOptions o;
    o.Op = op;
    std::vector<uint8_t> bytes;
    TZVCodecIssue issue;
    ASSERT_TRUE(ZVJpegTransform(original, o, bytes, issue)) << CodecIssueText(issue);
    Decode(bytes, out);
  }
  THeadlessBackend* hb = nullptr;
  TZVViewerForm* f = nullptr;
  fs::path dir;
};

TEST_F(ViewerLosslessRotationTest, RotateThenSaveRotatedTransformsTheFileLosslessly) {
  const fs::path p = MakeJpeg("photo.jpg");
  const std::vector<uint8_t> original = ReadAll(p);
  Make();
  f->OpenArguments({p.string()});
  ASSERT_TRUE(f->Facts().Loaded) << f->Facts().Error;
  EXPECT_FALSE(f->SaveRotatedItem->Enabled());  // nothing turned yet
  hb->KeyDown('R');
  EXPECT_TRUE(f->SaveRotatedItem->Enabled());
  f->SaveRotatedItem->Click();
  EXPECT_NE(f->StatusBar->PlainText().find("rotated (lossless)"), std::string::npos) << f->StatusBar->PlainText();

  TZVBitmap saved, expected;
  Decode(ReadAll(p), saved);
  EXPECT_EQ(saved.Width(), 48);
  EXPECT_EQ(saved.Height(), 64);
  Expected(original, zvjtRotate90, expected);
  ExpectSamePixels(saved, expected);
  if (test::HaveProgram("jpegtran")) {  // and the peer tool agrees byte for byte in pixels
    // The opened path now holds the turned picture, so the peer tool gets a fresh copy of the
    // bytes read before the save.
    const fs::path orig = dir / "orig.jpg", peer = dir / "peer.jpg";
    std::ofstream(orig, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                                static_cast<std::streamsize>(original.size()));
    ASSERT_EQ(0, test::RunCommand("jpegtran -copy all -rotate 90 -outfile '" + peer.string() + "' '" + orig.string() + "'"));
    TZVBitmap fromPeer;
    Decode(ReadAll(peer), fromPeer);
    ExpectSamePixels(saved, fromPeer);
  }
  // Shown again from the file, untouched: nothing left to save, no temporary file left behind.
  EXPECT_EQ(f->View->ZVBitmap()->Width(), 48);
  EXPECT_FALSE(f->SaveRotatedItem->Enabled());
  int32_t files = 0;
  // The peer test's own files end in .jpg and are not counted. A leftover of another extension is,
  // and so is a Trash folder, whose extension is empty.
  for (const auto& e : fs::directory_iterator(dir)) files += e.path().extension() != ".jpg" ? 1 : 0;
  EXPECT_EQ(files, 0);
}

TEST_F(ViewerLosslessRotationTest, SeveralTurnsAndFlipsBecomeOneTransformation) {
  struct TCase {
    std::vector<Word> Keys;
    TZVJpegTransformOp Op;
  };
  // The order of the keys matters. H then R takes (x, y) to (w-1-x, y) and then to (h-1-y, w-1-x),
  // the transverse; R then H takes it to (h-1-y, x) and then to (y, x), the transpose.
  const TCase cases[] = {
      {{'R', 'R'}, zvjtRotate180},
      {{'L'}, zvjtRotate270},
      {{'H', 'R'}, zvjtTransverse},
      {{'R', 'H'}, zvjtTranspose},
      {{'V'}, zvjtFlipVertical},
  };
  for (const TCase& c : cases) {
    const fs::path p = MakeJpeg("turn.jpg");
    const std::vector<uint8_t> original = ReadAll(p);
    Make();
    f->OpenArguments({p.string()});
    for (Word k : c.Keys) hb->KeyDown(k);
    ASSERT_TRUE(f->SaveRotatedLossless()) << f->StatusBar->PlainText();
    TZVBitmap saved, expected;
    Decode(ReadAll(p), saved);
    Expected(original, c.Op, expected);
    ExpectSamePixels(saved, expected);
    // A new form for each case keeps the turns of one case from adding to those of the next.
    Application().DestroyForms();
  }
}

TEST_F(ViewerLosslessRotationTest, APartialEdgeBlockIsNotDroppedAndOtherFormatsAreRefused) {
  TZVBitmap b;
  // 61 = 7 * 8 + 5 and 45 = 5 * 8 + 5, so the right and bottom blocks are only partly filled.
  b.Allocate(61, 45, zv24RGB, 0.0);  // not whole blocks
  const fs::path jpg = dir / "odd.jpg", bmp = dir / "a.bmp";
  {
    TZelvaroIO io(&b);
    ASSERT_TRUE(io.SaveToFile(jpg.string(), ftJPEG));
    ASSERT_TRUE(io.SaveToFile(bmp.string(), ftBMP));
  }
  const std::vector<uint8_t> before = ReadAll(jpg);
  Make();
  f->OpenArguments({jpg.string()});
  hb->KeyDown('R');
  EXPECT_FALSE(f->SaveRotatedLossless());
  EXPECT_NE(f->StatusBar->PlainText().find("not saved"), std::string::npos) << f->StatusBar->PlainText();
  EXPECT_EQ(ReadAll(jpg), before);  // untouched
  // The same form goes on to a BMP, so the turn made on the JPEG must not leave the menu item
  // enabled.
  f->OpenArguments({bmp.string()});
  hb->KeyDown('R');
  EXPECT_FALSE(f->SaveRotatedItem->Enabled());
  EXPECT_FALSE(f->SaveRotatedLossless());
}

}  // namespace
}  // namespace zelvaro
