// The open dialog's pure pieces: the filter text built from the registry, the size texts and
// the memory size, the multi-frame decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "dialogs/zvopensavedlg.h"
#include "io/registry.h"
#include "support/settings_fixture.h"
#include "toolkit/dialogs.h"

namespace zelvaro {
namespace {

// Compares whole results of the dialog functions with values written out by hand, mostly in tables
// that are looped over. The filter tests share this fixture. One that needs exact texts calls
// SmallRegistry before ZVBuildFilter, because the filter is built from whatever rows are
// registered at that moment; one that leaves the call out sees the built-in rows. The size and
// multi-frame tests pass all their input in directly and use plain TEST.
class FilterTest : public test::SettingsTest {
 protected:
  // Replaces the registry with a few hand-made rows.
  void SmallRegistry() {
    // The loop after this call removes whatever rows are still listed, so the rows added below are
    // the only ones. It takes index 0 each time and ends only because each removal shortens the
    // list.
    FreeFileFormats();
    while (FileFormatCount() > 0) RemoveFileFormat(GetFileFormat(0)->FileType);
    // The stubs do nothing because no image is loaded here. What counts for the filter is whether
    // a row has a reader or a writer, so a missing direction is passed as nullptr.
    auto reader = [](TZVStream&, TZVBitmap*, TIOParams&, TProgressRec&, bool) {};
    auto writer = [](TZVStream&, TZVBitmap*, TIOParams&, TProgressRec&) {};
    auto row = [&](TIOFileType t, const char* name, const char* exts, bool read, bool write) {
      AddFileFormat(std::make_unique<TZVFileFormatInfo>(t, name, exts, read ? TZVReadImageStream(reader) : nullptr,
                                                        write ? TZVWriteImageStream(writer) : nullptr, nullptr, nullptr));
    };
    // The rows are added out of priority order on purpose: TIFF comes first here but third in the
    // expected texts, and JPEG moves from sixth to first. A builder that merely kept registry
    // order would fail.
    row(ftTIFF, "TIFF Image", "TIFF;TIF", true, true);
    row(ftBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true);
    row(500, "Foo Image", "FOO", true, false);
    row(ftPS, "PostScript", "PS;EPS", false, true);
    row(ftBMPRAW, "Raw Bitmap", "", true, true);
    row(ftJPEG, "JPEG Image", "JPEG;JPG", true, true);
    row(ftPSD, "Photoshop PSD", "PSD", true, true);
  }
};

// Expected texts written out from the rules: the "all" entry (first five patterns), "All
// Files", then JPEG, BMP, TIFF, PSD by priority (PS has no reader, the raw bitmap no
// extension), then the rest in registry order.
const std::string kFormats =
    "JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg"
    "|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"
    "|TIFF Image (*.tiff;*.tif)|*.tiff;*.tif"
    "|Photoshop PSD (*.psd)|*.psd"
    "|Foo Image (*.foo)|*.foo";
// The patterns of kFormats joined in the same order, so a change to one needs the same change in
// the other. The first five also appear in the description of the "all" entry.
const std::string kImagePatterns = "*.jpeg;*.jpg;*.bmp;*.dib;*.rle;*.tiff;*.tif;*.psd;*.foo";
// SmallRegistry adds no video rows, yet these entries are expected in the open filters. Their
// patterns stay in upper case, while the registry's "TIFF;TIF" becomes "*.tiff;*.tif".
const std::string kVideos =
    "AVI Video (*.AVI)|*.AVI"
    "|MPEG Video (*.MPEG;*.MPG;*.MP4;*.MKV)|*.MPEG;*.MPG;*.MP4;*.MKV"
    "|Windows Media Video (*.WMV)|*.WMV";
const std::string kVideoPatterns = "*.AVI;*.MPEG;*.MPG;*.MP4;*.MKV;*.WMV";
const std::string kAllFiles = "All Files (*.*)|*.*";

TEST_F(FilterTest, TextsOfTheGroups) {
  SmallRegistry();
  struct Case {
    TZVShowFormats group;
    TIOFileType autoType;
    std::string extended;
    std::string want;
  };
  // An autoType of -1 asks for no particular type. With ftBMP that format's entry moves to the
  // front and the per-format list disappears. Extended text adds its patterns to the end of the
  // "all" entry and its own entry to the end of the filter. zvsfAllOnly keeps the joined patterns
  // but lists no single formats. The "..." is expected even when nothing was cut, as with the lone
  // *.psd. Layer priority moves PSD first, so the five shown patterns become psd, jpeg, jpg, bmp
  // and dib.
  const std::vector<Case> cases = {
      {zvsfImagesOnly, -1, "",
       "All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|" + kImagePatterns + "|" + kAllFiles + "|" + kFormats},
      {zvsfImagesAndVideos, -1, "",
       "All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|" + kImagePatterns + ";" + kVideoPatterns + "|" +
           kAllFiles + "|" + kFormats + "|" + kVideos},
      {zvsfVideosOnly, -1, "",
       "All Video Files (*.AVI;*.MPEG;*.MPG;*.MP4;*.MKV...)|" + kVideoPatterns + "|" + kAllFiles + "|" + kVideos},
      {zvsfAllOnly, -1, "",
       "All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|" + kImagePatterns + ";" + kVideoPatterns + "|" + kAllFiles},
      {zvsfImagesOnly, ftBMP, "",
       "Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|" +
           kImagePatterns + "|" + kAllFiles},
      {zvsfImagesOnly, -1, "My Files|*.my;*.mine",
       "All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|" + kImagePatterns + ";*.my;*.mine|" + kAllFiles + "|" +
           kFormats + "|My Files|*.my;*.mine"},
      {zvsfLayerFormatsOnly, -1, "",
       "All Layer Image Files (*.psd...)|*.psd|" + kAllFiles + "|Photoshop PSD (*.psd)|*.psd"},
      {zvsfLayerFormatsPriority, -1, "",
       "All Image Files (*.psd;*.jpeg;*.jpg;*.bmp;*.dib...)|*.psd;*.jpeg;*.jpg;*.bmp;*.dib;*.rle;*.tiff;*.tif;*.foo|" +
           kAllFiles +
           "|Photoshop PSD (*.psd)|*.psd|JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg|Windows Bitmap (*.bmp;*.dib;*.rle)|"
           "*.bmp;*.dib;*.rle|TIFF Image (*.tiff;*.tif)|*.tiff;*.tif|Foo Image (*.foo)|*.foo"},
      {zvsfMultiImagesOnly, -1, "",
       "All Multi-Image Files (*.tiff;*.tif...)|*.tiff;*.tif|" + kAllFiles + "|TIFF Image (*.tiff;*.tif)|*.tiff;*.tif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group " << c.group << " type " << c.autoType << " ext " << c.extended);
    EXPECT_EQ(ZVBuildFilter(c.group, c.autoType, c.extended, false), c.want);
  }
}

TEST_F(FilterTest, SaveFiltersListWritableFormats) {
  SmallRegistry();
  // Foo cannot be written; PostScript can (it follows PSD by priority); the video list is AVI.
  EXPECT_EQ(ZVBuildFilter(zvsfImagesAndVideos, -1, "", true),
            "All Image Files (*.jpeg;*.jpg;*.bmp;*.dib;*.rle...)|*.jpeg;*.jpg;*.bmp;*.dib;*.rle;*.tiff;*.tif;*.psd;*.ps;"
            "*.eps;*.AVI|" + kAllFiles +
            "|JPEG Image (*.jpeg;*.jpg)|*.jpeg;*.jpg|Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"
            "|TIFF Image (*.tiff;*.tif)|*.tiff;*.tif|Photoshop PSD (*.psd)|*.psd|PostScript (*.ps;*.eps)|*.ps;*.eps"
            "|AVI Video (*.AVI)|*.AVI");
}

TEST_F(FilterTest, GifOnlyOnTheBuiltInRegistry) {
  std::vector<TZVFilterEntry> e = ParseFilter(ZVBuildFilter(zvsfImagesAndVideos, ftGIF, "", false));
  // Must be an ASSERT: the lines below index entries 0 to 2, which would be out of range on a
  // shorter result.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Description, "GIF Image (*.gif)");
  EXPECT_EQ(e[0].Patterns, (std::vector<std::string>{"*.gif"}));
  // The "all" entry of the group starts with the five first patterns: JPEG's.
  EXPECT_EQ(e[1].Description, "All Image Files (*.jpeg;*.jpg;*.jpe;*.jif;*.jfif...)");
  EXPECT_EQ(e[1].Patterns.front(), "*.jpeg");
  // Video patterns follow the image patterns, so the last one shows that the "all" entry still
  // covers the whole group although a single type was requested.
  EXPECT_EQ(e[1].Patterns.back(), "*.WMV");
  EXPECT_EQ(e[2].Description, "All Files (*.*)");
  EXPECT_EQ(e[2].Patterns, (std::vector<std::string>{"*.*"}));
}

TEST_F(FilterTest, BuiltInOrderFollowsThePriorityListThenTheRegistry) {
  std::vector<TZVFilterEntry> e = ParseFilter(ZVBuildFilter(zvsfImagesOnly, -1, "", false));
  std::vector<std::string> names;
  // Entries 0 and 1 are the "all" entry and "All Files", so the formats start at 2. Cutting at "
  // (" turns "JPEG Image (*.jpeg;...)" into "JPEG Image".
  for (size_t i = 2; i < e.size(); ++i) names.push_back(e[i].Description.substr(0, e[i].Description.find(" (")));
  // PostScript cannot be read and is left out; the raw bitmap has no extension.
  // PostScript cannot be read and is left out; the raw bitmap has no extension; without system
  // codecs there are no HEIF and HD Photo rows.
  const std::vector<std::string> want = {
      "JPEG Image", "Portable Network Graphics", "Windows Bitmap", "TIFF Image", "GIF Image",
      "DICOM Medical Image", "Camera Raw Image", "Zelvaro Layers", "Photoshop PSD",
      "Scalable Vector Graphics", "Adobe PDF", "JPEG2000", "JPEG2000 Code Stream", "WebP",
      "Windows Metafile", "Enhanced Metafile", "Windows Icon", "Windows Cursor",
      // then the registry order
      "PaintBrush", "Targa Image", "Portable Pixmap", "Wireless Bitmap", "Multipage PCX",
      "Vector Objects File", "Vector Advanced File"};
  EXPECT_EQ(names, want);
  for (const std::string& n : names) EXPECT_NE(n, "PostScript");
  // Every entry appears once.
  std::vector<std::string> sorted = names;
  // adjacent_find only notices equal neighbours, so the names are sorted first, in a copy.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

TEST_F(FilterTest, WordsComeFromTheLanguageTable) {
  SmallRegistry();
  ProcessSettings().SetLanguageWord(msEnglish, ZVMsg_AllImageFiles, "Alle Bilder");
  ProcessSettings().SetLanguageWord(msEnglish, ZVMsg_AllFiles, "Alles");
  std::vector<TZVFilterEntry> e = ParseFilter(ZVBuildFilter(zvsfImagesOnly, -1, "", false));
  // Twelve characters are "Alle Bilder" plus the space after it, which shows that the replaced
  // word ends there and the pattern list follows.
  EXPECT_EQ(e[0].Description.substr(0, 12), "Alle Bilder ");
  EXPECT_EQ(e[1].Description, "Alles (*.*)");
}

TEST(SizeTextTest, Table) {
  // 64-bit constants are needed because 3 * GiB is 3,221,225,472, more than a signed 32-bit
  // integer holds.
  constexpr int64_t MiB = int64_t{1} << 20, GiB = int64_t{1} << 30;
  // KB values are cut to whole numbers: 1662 / 1024 is 1.62 and gives "1 KB". KB lasts until 10
  // MiB, not 1 MiB. MB and GB are rounded to at most two decimals without trailing zeros. The unit
  // is picked from the byte count before rounding, so GiB - 1 reads "1024 MB" instead of "1 GB".
  // Negative sizes read as zero.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 bytes"},
      {400, "400 bytes"},
      {1023, "1,023 bytes"},
      {1024, "1 KB"},
      {1662, "1 KB"},
      {10 * MiB - 1, "10,239 KB"},
      {10 * MiB, "10 MB"},
      {12 * MiB + MiB / 4, "12.25 MB"},
      {15 * MiB + MiB / 3, "15.33 MB"},
      {GiB - 1, "1024 MB"},
      {GiB, "1 GB"},
      {3 * GiB + GiB / 2, "3.5 GB"},
      {-5, "0 bytes"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(ZVFileSizeText(bytes), want) << bytes;
}

TEST(SizeTextTest, MemorySizeIn64Bits) {
  TIOParams p;
  // All calls share p, so each one sets all four fields and nothing carries over from the call
  // before.
  auto mem = [&](int32_t w, int32_t h, int32_t spp, int32_t bps) {
    p.SetOriginalWidth(w);
    p.SetOriginalHeight(h);
    p.SetSamplesPerPixel(spp);
    p.SetBitsPerSample(bps);
    return ZVPreviewMemorySize(p);
  };
  // ((b x W + 31) div 32) x 4 x H: a 1-bit 100 x 100 image has 16-byte rows.
  EXPECT_EQ(mem(100, 100, 1, 1), 1600);
  // 1600 / 1024 is 1.56, cut to 1.
  EXPECT_EQ(ZVFileSizeText(mem(100, 100, 1, 1)), "1 KB");
  // Everything else counts as 24 bits: 300-byte rows.
  EXPECT_EQ(mem(100, 100, 3, 8), 30000);
  EXPECT_EQ(mem(100, 100, 1, 8), 30000);
  // Shows the padding to four bytes: 101 x 24 = 2424 bits is 303 bytes, and (2424 + 31) / 32 = 76
  // words gives 304.
  EXPECT_EQ(mem(101, 1, 3, 8), 304);
  // Far beyond 32 bits: 70000 x 70000 at 24 bits is 210000 x 70000 bytes.
  EXPECT_EQ(mem(70000, 70000, 3, 8), int64_t{210000} * 70000);
  // The width in bits already exceeds 32 bits here, so the multiplication inside the row formula
  // must be 64-bit too, not just the final product.
  EXPECT_EQ(mem(2147483647, 1, 3, 8), ((int64_t{24} * 2147483647 + 31) / 32) * 4);
  // A row of 6,442,450,944 bytes times 2,147,483,647 rows is about 1.4e19, above the int64_t
  // maximum of about 9.2e18.
  EXPECT_EQ(mem(2147483647, 2147483647, 3, 8), INT64_MAX);  // saturates
  EXPECT_EQ(mem(-5, 10, 3, 8), 0);
}

TEST(MultiFrameTest, DecisionTable) {
  struct Case {
    bool showAll;
    TIOFileType type;
    const char* ext;
    int32_t frames;
    bool gifReader;
    bool systemCodecs;
    bool want;
  };
  // With showAll off the answer is no, even for AVI. AVI and DCX say yes at a count of 1, while
  // TIFF, DICOM and GIF need more than one frame, and GIF its reader as well. WebP with five
  // frames depends on the system codecs. BMP and ICO stay at no whatever their count.
  const std::vector<Case> cases = {
      {true, ftAVI, ".avi", 1, true, false, true},
      {false, ftAVI, ".avi", 50, true, false, false},
      {true, ftGIF, ".gif", 10, true, false, true},
      {true, ftGIF, ".gif", 1, true, false, false},
      {true, ftGIF, ".gif", 10, false, false, false},
      {false, ftGIF, ".gif", 10, true, false, false},
      {true, ftTIFF, ".tif", 3, true, false, true},
      {true, ftTIFF, ".tif", 1, true, false, false},
      {true, ftDCX, ".dcx", 1, true, false, true},
      {true, ftUnknown, ".MPG", 1, true, false, true},
      {true, ftUnknown, "wmv", 1, true, false, true},
      {true, ftUnknown, ".mp4", 1, true, false, false},
      {true, ftDICOM, ".dcm", 2, true, false, true},
      {true, ftDICOM, ".dcm", 1, true, false, false},
      {true, ftWebP, ".webp", 5, true, false, false},
      {true, ftWebP, ".webp", 5, true, true, true},
      {true, ftHEIF, ".heic", 1, true, true, false},
      {true, ftBMP, ".bmp", 7, true, true, false},
      {true, ftICO, ".ico", 4, true, true, false},
  };
  for (const Case& c : cases) {
    TZVMultiFrameQuery q;
    q.ShowAllFrames = c.showAll;
    q.FileType = c.type;
    q.Extension = c.ext;
    // The list has no dots and is in lower case, yet ".MPG" and "wmv" must both match it, so the
    // comparison ignores case and a leading dot. ".mp4" is not listed and gives no.
    q.AdditionalMultipageExts = "mpg,mpeg,wmv,avi";
    q.GIFReader = c.gifReader;
    q.SystemCodecs = c.systemCodecs;
    int asked = 0;
    // The lambda captures asked and c by reference. Both outlive q's use in this pass of the loop,
    // and asked starts at zero for each row.
    q.FrameCount = [&]() {
      ++asked;
      return c.frames;
    };
    EXPECT_EQ(ZVPreviewShowsAllFrames(q), c.want) << "type " << c.type << " ext " << c.ext << " frames " << c.frames;
    // The count is asked only for the types whose decision depends on it.
    if (c.type == ftAVI || c.type == ftDCX || c.type == ftBMP || c.type == ftUnknown) {
      EXPECT_EQ(asked, 0);
    }
  }
}

}  // namespace
}  // namespace zelvaro
