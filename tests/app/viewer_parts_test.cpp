// The viewer's building blocks without a window: natural order, the file list, the settings
// file, the trash and the quarter turns.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/file_list.h"
#include "app/trash.h"
#include "app/viewer_settings.h"
#include "app/viewer_text.h"
#include "image/transform.h"
#include "io/codecs/codecs.h"
#include "support/bmp_writer.h"
#include "support/paths.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

// Small files made by Touch and bitmaps filled by formula feed the functions behind the viewer,
// and the results are compared with values worked out by hand. No form or backend is created here.
// The tests of the file list and of failure reasons install the codecs first, because the answers
// depend on which formats can be read. File work stays in scratch folders, with the trash folder
// passed explicitly, and the one test that changes the environment puts it back.
void Touch(const fs::path& p, const std::string& text = "x") { std::ofstream(p, std::ios::binary) << text; }

// A file that cannot be opened gives an empty string rather than an error, so a comparison with
// expected contents also fails when the file is missing.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- Natural order ------------------------------------------------------------------------------

TEST(NaturalOrderTest, NumbersCompareByValueAndLettersWithoutCase) {
  const std::vector<std::string> sorted = {"img2.bmp", "IMG10.bmp", "img10a.bmp", "img10b.bmp", "img11.bmp",
                                           "photo 9.bmp", "Photo 10.bmp", "z.bmp"};
  // No two names are equal without case, so there is just one correct order. \"IMG10.bmp\" comes
  // before \"img10a.bmp\" because the dot sorts before the letter.
  std::vector<std::string> v = {"z.bmp", "img11.bmp", "Photo 10.bmp", "IMG10.bmp", "img10b.bmp",
                                "photo 9.bmp", "img2.bmp", "img10a.bmp"};
  std::sort(v.begin(), v.end(), ZVNaturalLess);
  EXPECT_EQ(v, sorted);
}

TEST(NaturalOrderTest, CasesWorkedOutByHand) {
  // Leading zeros only break ties: \"a01\" comes before \"a1\", yet \"x9y\" comes before \"x09z\"
  // because 9 equals 09 and y then decides. The 20 and 21 digit numbers do not fit in 64 bits, so
  // digits cannot simply be converted to an integer. Equal strings must give false, as std::sort
  // requires of its comparison.
  struct Case {
    const char *a, *b;
    bool less;
  } cases[] = {
      {"a2", "a10", true},    {"a10", "a2", false},   {"a", "a1", true},    {"a1", "a", false},
      {"a01", "a1", true},    {"a1", "a01", false},   {"B", "a", false},    {"a", "B", true},
      {"x9y", "x09z", true},  {"", "a", true},        {"a", "a", false},    {"a99999999999999999999", "a100000000000000000000", true},
      {"A", "a", true},  // equal without case: by bytes
  };
  for (const Case& c : cases) EXPECT_EQ(ZVNaturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// ---- File list ----------------------------------------------------------------------------------

class FileListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVInstallCodecs();
    dir = test::ScratchDir();
    // The files hold just \"x\", so a listing that includes them must go by name and not by
    // contents. They are created out of order, with a capital extension, a text file and a hidden
    // file among them.
    for (const char* n : {"b10.bmp", "b2.bmp", "A1.BMP", "notes.txt", ".hidden.bmp", "b3.bmp"}) Touch(dir / n);
    fs::create_directory(dir / "sub.bmp");  // a folder, not an image
  }
  fs::path dir;
};

TEST_F(FileListTest, AFolderListsItsReadableImagesInNaturalOrder) {
  std::vector<std::string> names;
  for (const std::string& p : ZVListFolderImages(dir.string())) names.push_back(fs::path(p).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"A1.BMP", "b2.bmp", "b3.bmp", "b10.bmp"}));
}

TEST_F(FileListTest, OpeningAFileListsItsFolderAtTheFile) {
  TZVFileList l;
  l.OpenFile((dir / "b3.bmp").string());
  EXPECT_EQ(l.Count(), 4);
  // The list is A1, b2, b3, b10, so b3 has index 2.
  EXPECT_EQ(l.Index(), 2);
  EXPECT_TRUE(l.Next());
  EXPECT_EQ(fs::path(l.Current()).filename(), "b10.bmp");
  // At the end Next reports false and the index stays on the last file.
  EXPECT_FALSE(l.Next());
  EXPECT_EQ(l.Index(), 3);
  EXPECT_TRUE(l.First());
  EXPECT_FALSE(l.Previous());
  EXPECT_TRUE(l.Last());
  // From index 3, one step further is outside the list and gives -1, while three steps back give
  // 0.
  EXPECT_EQ(l.Neighbour(1), -1);
  EXPECT_EQ(l.Neighbour(-3), 0);
}

TEST_F(FileListTest, AFileOfAnUnknownTypeIsStillListedInItsPlace) {
  TZVFileList l;
  l.OpenFile((dir / "notes.txt").string());
  // The four images plus the opened file itself, which the folder listing alone would leave out.
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(fs::path(l.Current()).filename(), "notes.txt");
  EXPECT_EQ(l.Index(), 4);  // after b10 by name
}

TEST_F(FileListTest, ArgumentsBecomeTheList) {
  TZVFileList one;
  one.OpenArguments({dir.string()});
  EXPECT_EQ(one.Count(), 4);
  EXPECT_EQ(one.Index(), 0);
  EXPECT_TRUE(one.FromFolder());

  const fs::path other = dir / "other";
  fs::create_directory(other);
  Touch(other / "z1.bmp");
  Touch(other / "z0.bmp");
  TZVFileList several;
  // The arguments keep the order given, b10 before b2, while a folder among them is replaced in
  // place by its own sorted images, z0 before z1.
  several.OpenArguments({(dir / "b10.bmp").string(), other.string(), (dir / "b2.bmp").string()});
  std::vector<std::string> names;
  for (const std::string& p : several.Files()) names.push_back(fs::path(p).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"b10.bmp", "z0.bmp", "z1.bmp", "b2.bmp"}));
  EXPECT_FALSE(several.FromFolder());
}

TEST_F(FileListTest, RemovingAndPuttingBack) {
  TZVFileList l;
  // These names need not exist on disk; the list only handles strings here.
  l.SetFiles({"a", "b", "c"}, 2);
  EXPECT_EQ(l.RemoveCurrent(), "c");
  EXPECT_EQ(l.Index(), 1);  // the new last one
  l.Go(0);
  EXPECT_EQ(l.RemoveCurrent(), "a");
  // Removing an entry that is not the last keeps the index, so the following file moves into its
  // place.
  EXPECT_EQ(l.Current(), "b");
  l.Insert(0, "a");
  EXPECT_EQ(l.Files(), (std::vector<std::string>{"a", "b"}));
  // Index 0 now means the inserted \"a\" again, which is what undoing a removal needs.
  EXPECT_EQ(l.Index(), 0);
  l.Go(1);
  l.RemoveCurrent();
  l.RemoveCurrent();
  EXPECT_TRUE(l.Empty());
  // An empty list has index -1 and an empty current name, so callers can ask without checking
  // first.
  EXPECT_EQ(l.Index(), -1);
  EXPECT_EQ(l.Current(), "");
}

// ---- Settings -----------------------------------------------------------------------------------

TEST(ViewerSettingsTest, RoundTripAndBadValuesIgnored) {
  TZVViewerSettings s;
  s.Left = 10;
  s.Top = 20;
  s.Width = 800;
  s.Height = 600;
  s.EnlargeSmall = true;
  s.Background = zvbgLight;
  s.InfoPanel = true;
  s.SlideshowInterval = 7;
  s.AddRecent("/a/one.bmp");
  s.AddRecent("/a/two.bmp");
  // Adding a path again moves it to the front instead of listing it twice.
  s.AddRecent("/a/one.bmp");
  EXPECT_EQ(s.RecentFiles, (std::vector<std::string>{"/a/one.bmp", "/a/two.bmp"}));
  // Nothing in this test creates the cfg/zelvaro folders, so Save must make them.
  const fs::path p = test::ScratchDir() / "cfg" / "zelvaro" / "viewer.conf";
  ASSERT_TRUE(s.Save(p.string()));
  TZVViewerSettings r;
  ASSERT_TRUE(r.Load(p.string()));
  // Comparing the texts covers whatever ToText writes; the single fields below show that the
  // values really arrived.
  EXPECT_EQ(r.ToText(), s.ToText());
  EXPECT_EQ(r.Background, zvbgLight);
  EXPECT_TRUE(r.EnlargeSmall);
  EXPECT_EQ(r.SlideshowInterval, 7);

  TZVViewerSettings bad;
  // One bad value a line: negative, zero, an unknown word, a word that is no boolean, digits
  // followed by a letter, and a number beyond 32 bits. Each must leave its default, so the text
  // equals that of fresh settings.
  bad.FromText("width=-5\nslideshow-interval=0\nbackground=purple\nenlarge-small=maybe\nleft=12x\nheight=99999999999\n");
  EXPECT_EQ(bad.ToText(), TZVViewerSettings{}.ToText());
  // Twenty additions exceed the limit, so the oldest are dropped and the latest, /r19, stands
  // first. The check needs kMaxRecent to be no more than 20.
  for (int i = 0; i < 20; ++i) bad.AddRecent("/r" + std::to_string(i));
  EXPECT_EQ(bad.RecentFiles.size(), static_cast<size_t>(TZVViewerSettings::kMaxRecent));
  EXPECT_EQ(bad.RecentFiles.front(), "/r19");
}

TEST(ViewerSettingsTest, PathFollowsTheXdgConfigFolder) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string keep = oldXdg != nullptr ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdgtest", 1);
  EXPECT_EQ(ZVViewerSettingsPath(), "/tmp/xdgtest/zelvaro/viewer.conf");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  const char* home = std::getenv("HOME");
  // The relative XDG path falls back to the home folder, which can be predicted here only when
  // HOME is itself absolute.
  if (home != nullptr && home[0] == '/') {
    EXPECT_EQ(ZVViewerSettingsPath(), std::string(home) + "/.config/zelvaro/viewer.conf");
  }
  // An unset variable and an empty one differ, hence the test of the pointer. The checks above are
  // EXPECTs, so a failure still reaches this restoring step.
  if (oldXdg != nullptr) {
    ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

// ---- Trash --------------------------------------------------------------------------------------

TEST(TrashTest, MovesWithInfoAndPutsBack) {
  const fs::path dir = test::ScratchDir();
  const fs::path trash = dir / "Trash";
  // The space and the # must be escaped in the info file, as %20 and %23, while the file itself
  // keeps its name.
  const fs::path file = dir / "my photo #1.bmp";
  Touch(file, "pixels");
  TZVTrashEntry e;
  std::string error;
  ASSERT_TRUE(ZVMoveToTrash(file.string(), e, error, trash.string())) << error;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadFile(e.TrashedPath), "pixels");
  EXPECT_EQ(fs::path(e.TrashedPath).parent_path(), trash / "files");
  const std::string info = ReadFile(e.InfoPath);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  EXPECT_NE(info.find("my%20photo%20%231.bmp\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
  // A second file of the same name gets its own entry.
  Touch(file, "second");
  TZVTrashEntry e2;
  ASSERT_TRUE(ZVMoveToTrash(file.string(), e2, error, trash.string())) << error;
  // The first entry is still in the trash under this name, so the second needs another one;
  // otherwise it would replace \"pixels\".
  EXPECT_NE(e2.TrashedPath, e.TrashedPath);
  EXPECT_EQ(ReadFile(e2.TrashedPath), "second");
  // Back where it was.
  ASSERT_TRUE(ZVRestoreFromTrash(e2, error)) << error;
  EXPECT_EQ(ReadFile(file), "second");
  EXPECT_FALSE(fs::exists(e2.InfoPath));
  // Never over a file that is there now.
  EXPECT_FALSE(ZVRestoreFromTrash(e, error));
  EXPECT_EQ(ReadFile(file), "second");
  // The refused restore leaves the trashed copy in place, so neither of the two files is lost.
  EXPECT_EQ(ReadFile(e.TrashedPath), "pixels");
}

TEST(TrashTest, OnlyRegularFiles) {
  const fs::path dir = test::ScratchDir();
  TZVTrashEntry e;
  std::string error;
  EXPECT_FALSE(ZVMoveToTrash((dir / "missing.bmp").string(), e, error, (dir / "T").string()));
  EXPECT_FALSE(error.empty());
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(ZVMoveToTrash((dir / "folder").string(), e, error, (dir / "T").string()));
  EXPECT_TRUE(fs::exists(dir / "folder"));
  // The slash stays, the percent sign itself becomes %25, and the two UTF-8 bytes of é are escaped
  // one by one in capital hex digits.
  EXPECT_EQ(ZVTrashInfoEscape("/a b/%\xc3\xa9.bmp"), "/a%20b/%25%C3%A9.bmp");
}

// ---- Quarter turns and flips ---------------------------------------------------------------------

// A 3 x 2 image whose pixel (x, y) has the value 10 * y + x in its red byte.
TZVBitmap Pattern(TZVPixelFormat f) {
  TZVBitmap b;
  b.Allocate(3, 2, f, 0.0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      uint8_t* row = b.Scanline(y);
      // Red is the third byte of a pixel, as the rows are stored blue, green, red. For zv8g the
      // single grey byte carries the value instead, and At reads back from the same places.
      if (f == zv24RGB) row[3 * x + 2] = static_cast<uint8_t>(10 * y + x);
      if (f == zv8g) row[x] = static_cast<uint8_t>(10 * y + x);
    }
  return b;
}

// Handles just the two formats that Pattern fills; other formats would be read as one byte per
// pixel.
int32_t At(TZVBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  return b.PixelFormat() == zv24RGB ? row[3 * x + 2] : row[x];
}

TEST(TransformTest, QuarterTurnsAndFlipsMovePixelsWhereExpected) {
  // A quarter turn clockwise takes (x, y) to (1 - y, x). The left column, 0 above 10, thus becomes
  // the top row, 10 then 0, and 3 x 2 becomes 2 x 3.
  struct Case {
    TZVOrientationOp op;
    int32_t w, h;
    std::vector<int32_t> values;  // row by row
  } cases[] = {
      // Source rows: 0 1 2 / 10 11 12.
      {zvoRotate90, 2, 3, {10, 0, 11, 1, 12, 2}},
      {zvoRotate270, 2, 3, {2, 12, 1, 11, 0, 10}},
      {zvoRotate180, 3, 2, {12, 11, 10, 2, 1, 0}},
      {zvoFlipHorizontal, 3, 2, {2, 1, 0, 12, 11, 10}},
      {zvoFlipVertical, 3, 2, {10, 11, 12, 0, 1, 2}},
  };
  for (TZVPixelFormat f : {zv24RGB, zv8g}) {
    for (const Case& c : cases) {
      // The transformation works in place, so each case starts from a new pattern.
      TZVBitmap b = Pattern(f);
      ASSERT_TRUE(ZVTransformImage(b, c.op));
      ASSERT_EQ(b.Width(), c.w);
      ASSERT_EQ(b.Height(), c.h);
      std::vector<int32_t> got;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t x = 0; x < c.w; ++x) got.push_back(At(b, x, y));
      EXPECT_EQ(got, c.values) << "op " << c.op << " format " << f;
    }
  }
}

TEST(TransformTest, OneBitRowsAlphaAndFourTurns) {
  TZVBitmap b;
  // 13 and 5 are not multiples of 8, so the last byte of a row is partly used both before and
  // after the turn.
  ASSERT_TRUE(b.Allocate(13, 5, zv1g, 0.0));
  // The leftmost pixel is the highest bit of its byte: x = 9 is byte 1 with mask 0x80 >> 1 = 0x40.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 13; ++x)
      if ((x * 7 + y * 3) % 5 == 0) b.Scanline(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  TZVBitmap* a = b.AlphaChannel();
  // The alpha values are unique for each pixel and fit in a byte, the largest being 12 * 16 + 4 =
  // 196, so a misplaced one is noticed.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 13; ++x) a->Scanline(y)[x] = static_cast<uint8_t>(x * 16 + y);
  a->SetFull(false);
  const std::string before = b.GetHash(true);
  TZVBitmap turned;
  turned.Assign(&b);
  ASSERT_TRUE(ZVTransformImage(turned, zvoRotate90));
  EXPECT_EQ(turned.Width(), 5);
  EXPECT_EQ(turned.Height(), 13);
  // Source (x, y) lands at (h - 1 - y, x).
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      const bool src = (x * 7 + y * 3) % 5 == 0;
      // With a height of 5, source (9, 1) is expected at (3, 9).
      const int32_t dx = 4 - y, dy = x;
      const bool dst = (turned.Scanline(dy)[dx / 8] & (0x80 >> (dx % 8))) != 0;
      EXPECT_EQ(dst, src) << x << "," << y;
      EXPECT_EQ(turned.AlphaChannel()->Scanline(dy)[dx], x * 16 + y);
    }
  // Together with the turn above these make four, a full circle, so the hash must be that of the
  // start.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ZVTransformImage(turned, zvoRotate90));
  EXPECT_EQ(turned.GetHash(true), before);
  ASSERT_TRUE(ZVTransformImage(turned, zvoFlipHorizontal));
  ASSERT_TRUE(ZVTransformImage(turned, zvoFlipHorizontal));
  EXPECT_EQ(turned.GetHash(true), before);
  TZVBitmap empty;
  // A bitmap that was never allocated is refused.
  EXPECT_FALSE(ZVTransformImage(empty, zvoRotate90));
}

// ---- Texts --------------------------------------------------------------------------------------

TEST(ViewerTextTest, TitleStatusAndZoom) {
  EXPECT_EQ(ZVViewerTitle("", -1, 0), "Zelvaro");
  EXPECT_EQ(ZVViewerTitle("a.bmp", 0, 1), "a.bmp \u2014 Zelvaro");
  // The index counts from 0 and the title from 1, so index 2 of 12 reads [3/12]. A list of one
  // file shows no position.
  EXPECT_EQ(ZVViewerTitle("a.bmp", 2, 12), "a.bmp [3/12] \u2014 Zelvaro");
  EXPECT_EQ(ZVZoomText(100), "100 %");
  EXPECT_EQ(ZVZoomText(33.333), "33.3 %");
  // Zoom is rounded to one decimal and a zero decimal is dropped: 25.02 becomes 25.0 and then \"25
  // %\".
  EXPECT_EQ(ZVZoomText(25.02), "25 %");
  EXPECT_EQ(ZVShortFileSize(512), "512 bytes");
  // Kilobytes are whole, so 1536 / 1024 = 1.5 reads 2, while megabytes keep one decimal.
  EXPECT_EQ(ZVShortFileSize(1536), "2 KB");
  EXPECT_EQ(ZVShortFileSize(int64_t{3} * 1024 * 1024 / 2), "1.5 MB");
  TZVImageFacts f;
  f.Path = "/x/a.bmp";
  f.Loaded = true;
  f.Width = 640;
  f.Height = 480;
  f.Format = "BMP";
  f.FileSize = 921654;
  EXPECT_EQ(ZVStatusFields(f, 50, 1, 4),
            (std::vector<std::string>{"640 \u00d7 480", "BMP", "50 %", "2 / 4", "900 KB"}));
  f.Loaded = false;
  f.Error = "truncated data";
  // For a failed load the error replaces the dimensions, format and zoom, and a single file has no
  // position; the size, 921654 / 1024 or about 900 KB, stays.
  EXPECT_EQ(ZVStatusFields(f, 50, 0, 1), (std::vector<std::string>{"cannot read: truncated data", "900 KB"}));
  EXPECT_EQ(ZVErrorMessage("a.bmp", "truncated data"), "Cannot open \u201ca.bmp\u201d: truncated data");
}

TEST(ViewerTextTest, FailureReasons) {
  ZVInstallCodecs();
  const fs::path dir = test::ScratchDir();
  TZVCodecStatus none;
  TZVCodecStatus truncated;
  truncated.SetError(zveTruncated, "");
  // x.bmp was never created, so the codec's own error must win over the look at the file.
  EXPECT_EQ(ZVLoadFailureReason((dir / "x.bmp").string(), truncated), "truncated data");
  EXPECT_EQ(ZVLoadFailureReason((dir / "missing.bmp").string(), none), "No such file or directory");
  Touch(dir / "empty.bmp", "");
  EXPECT_EQ(ZVLoadFailureReason((dir / "empty.bmp").string(), none), "empty file");
  Touch(dir / "bad.bmp", "BM garbage");
  // Only the beginning is fixed here; the rest of the message is left open.
  EXPECT_EQ(ZVLoadFailureReason((dir / "bad.bmp").string(), none).rfind("damaged or unsupported ", 0), 0u);
  Touch(dir / "notes.qqq", "words");
  EXPECT_EQ(ZVLoadFailureReason((dir / "notes.qqq").string(), none), "not an image format this viewer reads");
  EXPECT_EQ(ZVLoadFailureReason(dir.string(), none), "a folder, not a file");
}

// The desktop entry that `cmake --install` puts into share/applications: it starts the viewer
// with the chosen files and claims the image types of the formats the registry reads.
TEST(DesktopEntryTest, StartsTheViewerAndClaimsTheImageTypes) {
  const std::string entry = ReadFile(test::SourceDir() / "app" / "zelvaro.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=zelvaro %F\n", "\nIcon=zelvaro\n",
                           "\nName=Zelvaro\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  // The leading newline ties the match to the start of a line. It and the key are 10 characters,
  // hence m + 10 below, and the search for the line's end starts at m + 1 to pass that newline.
  const size_t m = entry.find("\nMimeType=");
  ASSERT_NE(m, std::string::npos);
  const std::string mime = entry.substr(m + 10, entry.find('\n', m + 1) - m - 10);
  // The closing semicolon is part of each text, so a longer type with the same beginning does not
  // count.
  for (const char* type : {"image/bmp;", "image/jpeg;", "image/png;", "image/gif;", "image/tiff;", "image/x-tga;",
                           "image/x-pcx;", "image/x-portable-anymap;", "image/vnd.wap.wbmp;", "image/x-icon;",
                           "application/dicom;"})
    EXPECT_NE(mime.find(type), std::string::npos) << type;
  EXPECT_TRUE(fs::exists(test::SourceDir() / "app" / "zelvaro.svg"));
  // The build script is checked as text; no install is run.
  const std::string cmake = ReadFile(test::SourceDir() / "app" / "CMakeLists.txt");
  // The install rule puts the entry where desktops look for it.
  EXPECT_NE(cmake.find("zelvaro.desktop"), std::string::npos);
  EXPECT_NE(cmake.find("${CMAKE_INSTALL_DATADIR}/applications"), std::string::npos);
}

}  // namespace
}  // namespace zelvaro
