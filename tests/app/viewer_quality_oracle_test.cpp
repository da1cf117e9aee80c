// Oracle: what the viewer shows of a large picture in fit mode once the delayed sharp repaint
// has run, against Pillow's LANCZOS resize of the same picture to the same size; and thin
// one-pixel lines that must stay visible when the picture is shrunk.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/viewer_form.h"
#include "io/codecs/codecs.h"
#include "io/zelvaroio.h"
#include "support/image_patterns.h"
#include "support/paths.h"
#include "support/settings_fixture.h"
#include "toolkit/application.h"
#include "toolkit/headless/headless_backend.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> RgbBytes(TZVBitmap& b) {
  std::vector<uint8_t> v;
  v.reserve(static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (Integer y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (Integer x = 0; x < b.Width(); ++x) {
      v.push_back(p[3 * x + 2]);
      v.push_back(p[3 * x + 1]);
      v.push_back(p[3 * x]);
    }
  }
  return v;
}

class ViewerQualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::ResetProcessSettings();
    hb = &THeadlessBackend::Install();
    ZVInstallCodecs();
    dir = test::ScratchDir();
    TZVViewerOptions o;
    o.LookAhead = false;
    o.WatchFile = false;
    f = Application().CreateForm<TZVViewerForm>(o);
    f->Show();
    hb->Pump();
  }
  void TearDown() override {
    Application().DestroyForms();
    test::ResetProcessSettings();
  }
  // Opens `image` (written as BMP), waits for the sharp repaint and returns what is shown.
  TZVBitmap Shown(TZVBitmap& image, const std::string& name) {
    const std::string path = (dir / name).string();
    TZelvaroIO io(&image);
    EXPECT_TRUE(io.SaveToFile(path));
    f->OpenArguments({path});
    EXPECT_TRUE(f->Facts().Loaded);
    hb->Advance(2000);  // the countdown of the delayed repaint runs out
    hb->RenderForm(f);
    TZVBitmap shown;
    EXPECT_TRUE(f->View->DrawTo(shown));
    return shown;
  }
  THeadlessBackend* hb = nullptr;
  TZVViewerForm* f = nullptr;
  fs::path dir;
};

TEST_F(ViewerQualityTest, FittedPhotoMatchesPillowLanczos) {
  ZV_REQUIRE_PYTHON("PIL");
  TZVBitmap photo;
  ASSERT_TRUE(photo.Allocate(4000, 3000, zv24RGB, 0.0));
  test::FillPhotoLike(photo, 35);
  TZVBitmap shown = Shown(photo, "photo.bmp");
  const Integer w = shown.Width(), h = shown.Height();
  ASSERT_LT(f->View->Zoom(), 30);
  EXPECT_TRUE(w == f->View->ClientWidth() || h == f->View->ClientHeight()) << w << " x " << h;
  const std::string out = (dir / "pillow.rgb").string();
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + (dir / "photo.bmp").string() +
                          "').convert('RGB'); open('" + out + "', 'wb').write(im.resize((" + std::to_string(w) + ", " +
                          std::to_string(h) + "), Image.LANCZOS).tobytes())\"";
  ASSERT_EQ(test::RunCommand(cmd), 0);
  std::ifstream in(out, std::ios::binary);
  const std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(theirs.size(), static_cast<size_t>(w) * h * 3);
  const std::vector<uint8_t> mine = RgbBytes(shown);
  const double psnr = test::Psnr(mine.data(), theirs.data(), mine.size());
  RecordProperty("psnr", std::to_string(psnr));
  std::printf("  fitted 4000x3000 -> %dx%d vs Pillow LANCZOS: PSNR %.2f dB\n", w, h, psnr);
  EXPECT_GE(psnr, 38.0);
}

// Black one-pixel lines on white, 37 pixels apart: shrunk to about a quarter, every line still
// darkens its column (point sampling drops most of them).
TEST_F(ViewerQualityTest, ThinLinesStayVisible) {
  TZVBitmap lines;
  ASSERT_TRUE(lines.Allocate(3000, 2000, zv24RGB, 0.0));
  for (Integer y = 0; y < 2000; ++y) {
    uint8_t* p = lines.Scanline(y);
    for (Integer x = 0; x < 3000; ++x) {
      const uint8_t v = (x % 37 == 5 || y % 37 == 5) ? 0 : 255;
      p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
    }
  }
  TZVBitmap shown = Shown(lines, "lines.bmp");
  const double k = f->View->Zoom() / 100.0;
  ASSERT_LT(k, 0.4);
  const Integer w = shown.Width(), h = shown.Height();
  const Integer row = h / 2 + 7;  // a row between the horizontal lines
  Integer missing = 0, count = 0;
  for (Integer x = 5; x < 3000 - 40; x += 37) {
    const auto c = static_cast<Integer>(x * k);
    if (c < 2 || c >= w - 2) continue;
    ++count;
    Integer darkest = 255;
    for (Integer dx = -2; dx <= 2; ++dx) darkest = std::min<Integer>(darkest, shown.Scanline(row)[3 * (c + dx)]);
    // A line covers about k of an output pixel: at least a third of that must show.
    if (darkest > 255 - 255 * k / 3) ++missing;
  }
  EXPECT_GT(count, 50);
  EXPECT_EQ(missing, 0) << "of " << count << " lines";
}

}  // namespace
}  // namespace zelvaro
