/*
 * Pins down the observable behaviour of TIOParams, the parameter block that travels with an image
 * through loading and saving. Most tests build a fresh object, drive it through its setters and
 * read the effects back through its getters, often from a table with one row per rule or boundary.
 * A fake controller stands in for the view, so size, PDF page and vector state can change under a
 * live TIOParams. Some tests change process-wide state such as settings, hooks or the format
 * registry. Those that swap a hook or remove a format put it back before they end, because later
 * tests read the same state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/language.h"
#include "core/settings.h"
#include "io/params.h"
#include "io/registry.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// A controller with an image of a given size, optionally showing a PDF document.
class FakeController : public IZVParamsController {
 public:
  // The 640 x 480 size is what a TIOParams built on this controller is expected to report as its
  // own width and height.
  FakeController() : image(640, 480, zv24RGB) {}
  TZVBitmap* ParamsImage() override {
    // The throw is checked before hasImage, so with throwOnSize set the call fails whichever value
    // hasImage has.
    if (throwOnSize) throw std::runtime_error("no image");
    // Hands out the address of a member, so the pointer stays valid just as long as the controller
    // does. The tests declare the controller before the TIOParams, which means it is destroyed
    // after it.
    return hasImage ? &image : nullptr;
  }
  bool ParamsPdfViewerActive() override { return pdf; }
  int32_t ParamsPdfPageIndex() override { return pdfPage; }
  void SetParamsPdfPageIndex(int32_t v) override { pdfPage = v; }
  int32_t ParamsPdfPageCount() override { return pdfPages; }
  bool ParamsViewHasVectorObjects() override { return vectors; }

  // The state is public and read on each call, so a test can change it after the TIOParams has
  // been constructed and see the next getter or reset react.
  TZVBitmap image;
  bool hasImage = true;
  bool throwOnSize = false;
  bool pdf = false;
  // Written by SetParamsPdfPageIndex without a range check against pdfPages, so the tests see
  // exactly the value that TIOParams passed on.
  int32_t pdfPage = 0, pdfPages = 0;
  bool vectors = false;
};

}  // namespace

// ---- Defaults ---------------------------------------------------------------------------------

TEST(IOParams, DefaultsAfterCreation) {
  // No image and no controller are attached, so what is read below comes from the defaults alone,
  // with sizes at 0.
  TIOParams p;
  // Integers, enums, flags and doubles share one table by being widened to double, which holds any
  // 32-bit integer exactly.
  struct Row {
    const char* name;
    double actual, expected;
  };
  const Row rows[] = {
      {"FileType", double(p.FileType()), 0},
      {"BitsPerSample", double(p.BitsPerSample()), 8},
      {"SamplesPerPixel", double(p.SamplesPerPixel()), 3},
      {"Width", double(p.Width()), 0},
      {"Height", double(p.Height()), 0},
      {"OriginalWidth", double(p.OriginalWidth()), 0},
      {"LoadToWidth", double(p.LoadToWidth()), 0},
      {"DpiX", double(p.DpiX()), 300},
      {"DpiY", double(p.DpiY()), 300},
      {"ColorMapCount", double(p.ColorMapCount()), 0},
      {"ImageIndex", double(p.ImageIndex()), 0},
      {"ImageCount", double(p.ImageCount()), 0},
      {"GetThumbnail", double(p.GetThumbnail()), 0},
      {"GetMetaData", double(p.GetMetaData()), 1},
      {"IsResource", double(p.IsResource()), 0},
      {"EnableAdjustOrientation", double(p.EnableAdjustOrientation()), 0},
      {"NativePixelFormat", double(p.NativePixelFormat()), 0},
      {"ImageQuality", p.ImageQuality(), 0.8},
      {"Lossless", double(p.Lossless()), 0},
      {"TIFF_SubIndex", double(p.TIFF_SubIndex()), -1},
      {"TIFF_GetTile", double(p.TIFF_GetTile()), -1},
      {"TIFF_Compression", double(p.TIFF_Compression()), ioTIFF_UNCOMPRESSED},
      {"TIFF_PhotometInterpret", double(p.TIFF_PhotometInterpret()), ioTIFF_RGB},
      {"TIFF_PlanarConf", double(p.TIFF_PlanarConf()), 1},
      {"TIFF_PageNumber", double(p.TIFF_PageNumber()), -1},
      {"TIFF_PageCount", double(p.TIFF_PageCount()), -1},
      {"TIFF_Orientation", double(p.TIFF_Orientation()), 1},
      {"TIFF_FillOrder", double(p.TIFF_FillOrder()), 1},
      {"TIFF_ByteOrder", double(p.TIFF_ByteOrder()), ioLittleEndian},
      {"TIFF_Normalize32fImages", double(p.TIFF_Normalize32fImages()), 1},
      {"TIFF_JPEGQuality", double(p.TIFF_JPEGQuality()), 80},
      {"TIFF_JPEGColorSpace", double(p.TIFF_JPEGColorSpace()), ioJPEG_YCbCr},
      {"TIFF_ZIPCompression", double(p.TIFF_ZIPCompression()), 1},
      {"GIF_Action", double(p.GIF_Action()), ioGIF_DrawBackground},
      {"JPEG_ColorSpace", double(p.JPEG_ColorSpace()), ioJPEG_YCbCr},
      {"JPEG_Quality", double(p.JPEG_Quality()), 80},
      {"JPEG_DCTMethod", double(p.JPEG_DCTMethod()), ioJPEG_ISLOW},
      {"JPEG_CromaSubsampling", double(p.JPEG_CromaSubsampling()), ioJPEG_HIGH},
      {"JPEG_Scale", double(p.JPEG_Scale()), ioJPEG_FULLSIZE},
      {"JPEG_Scale_Used", double(p.JPEG_Scale_Used()), 1},
      {"PCX_Version", double(p.PCX_Version()), 5},
      {"PCX_Compression", double(p.PCX_Compression()), ioPCX_RLE},
      {"BMP_Version", double(p.BMP_Version()), ioBMP_BM3},
      {"BMP_Compression", double(p.BMP_Compression()), ioBMP_UNCOMPRESSED},
      {"ICO_Format", double(p.ICO_Format()), zvifICO},
      {"ICO_BitCount[0]", double(p.ICO_BitCount()[0]), 8},
      {"ICO_BitCount[1]", double(p.ICO_BitCount()[1]), 0},
      {"ICO_Sizes[0].cx", double(p.ICO_Sizes()[0].cx), 0},
      {"PNG_Filter", double(p.PNG_Filter()), ioPNG_FILTER_NONE},
      {"PNG_Compression", double(p.PNG_Compression()), 5},
      {"DICOM_RescaleSlope", p.DICOM_RescaleSlope(), 1},
      {"DICOM_Range", double(p.DICOM_Range()), zvdrAdjust},
      {"DICOM_ContainsImage", double(p.DICOM_ContainsImage()), 1},
      {"DICOM_JPEGQuality", double(p.DICOM_JPEGQuality()), 80},
      {"TGA_Compressed", double(p.TGA_Compressed()), 1},
      {"TGA_AspectRatio", p.TGA_AspectRatio(), 1},
      {"TGA_Gamma", p.TGA_Gamma(), 2.2},
      {"TGA_Date", p.TGA_Date(), ZVToday()},
      {"EXIF_Orientation", double(p.EXIF_Orientation()), 0},
      {"EXIF_XResolution", p.EXIF_XResolution(), 0},
      {"EXIF_ExposureTime", p.EXIF_ExposureTime(), -1},
      {"EXIF_BrightnessValue", p.EXIF_BrightnessValue(), -1000},
      {"EXIF_MaxApertureValue", p.EXIF_MaxApertureValue(), -1000},
      {"EXIF_ISOSpeedRatings[0]", double(p.EXIF_ISOSpeedRatings(0)), 0},
      {"EXIF_WhitePoint[1]", p.EXIF_WhitePoint(1), -1},
      {"EXIF_SubjectArea[3]", double(p.EXIF_SubjectArea(3)), -1},
      {"EXIF_Tags.size", double(p.EXIF_Tags().size()), 0},
      {"RAW_EmbeddedJpegMinWidth", double(p.RAW_EmbeddedJpegMinWidth()), 800},
      {"RAW_QuickInterpolate", double(p.RAW_QuickInterpolate()), 1},
      {"PSD_ReplaceLayers", double(p.PSD_ReplaceLayers()), 1},
      {"ZVN_StoreBackground", double(p.ZVN_StoreBackground()), 1},
      {"SVG_ImageCompression", double(p.SVG_ImageCompression()), ftPNG},
  };
  // EXPECT_DOUBLE_EQ allows a few units in the last place, which matters for values such as 0.8
  // and 2.2 that have no exact binary form. The name is streamed so that a failing row can be
  // identified.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(r.actual, r.expected) << r.name;
  // Strings, colours, containers and pointers do not fit the double table, so they are checked one
  // by one from here on.
  EXPECT_EQ(p.GIF_Version(), "GIF89a");
  EXPECT_EQ(p.ICO_Background(), CreateRGB(255, 255, 255));
  EXPECT_EQ(p.CUR_Background(), CreateRGB(255, 255, 255));
  EXPECT_EQ(p.PNG_Background(), CreateRGB(0, 0, 0));
  EXPECT_TRUE(p.Filename().empty());
  EXPECT_TRUE(p.Dict().Empty());
  EXPECT_FALSE(p.InputICCProfile_Assigned());
  EXPECT_FALSE(p.OutputICCProfile_Assigned());
  EXPECT_FALSE(p.ImagingAnnot_Assigned());
  EXPECT_EQ(p.DICOM_Tags(), nullptr);
  EXPECT_TRUE(p.ContainsInfo().Empty());
  // The annotation holder is created together with the parameters and must point back to the
  // object that owns it.
  EXPECT_EQ(p.ZelvaroAnnot().Parent(), &p);
}

// Construction and SetDefaultParams both take the size from the controller's image. The steps walk
// through the three outcomes: an image, no image, and an exception while asking for it.
TEST(IOParams, ResetTakesTheAttachedImageSize) {
  FakeController c;
  TIOParams p(&c);
  EXPECT_EQ(p.ZelvaroIO(), &c);
  EXPECT_EQ(p.Width(), 640);
  EXPECT_EQ(p.Height(), 480);
  EXPECT_EQ(p.LoadToWidth(), 0);  // the reset clears the scaled-load size after the size

  EXPECT_EQ(p.ZVBitmap(), &c.image);
  // Removing the image does not change the stored size by itself. The reset asks the controller
  // again, gets null and falls back to 0.
  c.hasImage = false;
  p.SetDefaultParams();
  EXPECT_EQ(p.Width(), 0);
  c.hasImage = true;
  c.throwOnSize = true;  // a failure to read the size is swallowed
  EXPECT_NO_THROW(p.SetDefaultParams());
  EXPECT_EQ(p.Width(), 0);
  EXPECT_EQ(p.Height(), 0);
}

// A reset keeps the resolution when the parameters are bound to an image, because it describes
// that image. Parameters without an image go back to the default of 300.
TEST(IOParams, ParametersOfAnImageKeepTheirResolution) {
  TZVBitmap image(32, 16, zv8g);
  TIOParams p(&image);
  EXPECT_EQ(p.ZVBitmap(), &image);
  EXPECT_EQ(p.ZelvaroIO(), nullptr);
  EXPECT_EQ(p.Width(), 32);
  EXPECT_EQ(p.Height(), 16);
  // SetDpi writes both axes, which is why X and Y are both expected to be 150 after the reset.
  p.SetDpi(150);
  p.SetDefaultParams();
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 150);

  // Same steps without an image: the 150 set here must be lost, which shows that the binding and
  // not the setter protects the value.
  TIOParams free;
  free.SetDpi(150);
  free.SetDefaultParams();
  EXPECT_EQ(free.DpiX(), 300);
}

// A size setter also writes the matching LoadTo value. Code that wants a different scaled-load
// size therefore has to set it after the width and height.
TEST(IOParams, WidthAndHeightAlsoSetTheLoadSize) {
  TIOParams p;
  p.SetWidth(100);
  p.SetHeight(50);
  EXPECT_EQ(p.LoadToWidth(), 100);
  EXPECT_EQ(p.LoadToHeight(), 50);
}

// ---- Resolution ------------------------------------------------------------------------------

TEST(IOParams, UpdateDpiTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each case makes two calls. The first sets the starting resolution and the second is the one
  // under test, with the expected DPI and EXIF values read after both.
  struct Case {
    double startX, startY;  // set first through UpdateDpi(x, y)
    double x, y;
    int32_t dpiX, dpiY;
    double exifX, exifY;
  };
  // An argument of -1 means "leave this axis alone", while 1 is a real but too small value and
  // gives the default. The accepted range runs from 2 to 1000000. Fractions round half to even:
  // 72.5 gives 72, 150.5 gives 150 and 73.5 gives 74. The axes are judged separately, so a NaN for
  // X gives 300 while Y stays at 96.
  const Case cases[] = {
      {300, 300, 1, 1, 300, 300, 300, 300},            // below 2: the defaults, EXIF follows
      {300, 72, -1, -1, 300, 72, 300, 72},             // validity check changes nothing
      {0, 72, -1, -1, 300, 72, 300, 72},               // only the invalid X becomes the default
      {96, 96, 72.5, 150.5, 72, 150, 72, 150},         // half to even
      {96, 96, 73.5, -1, 74, 96, 74, 96},
      {96, 96, -1, 600, 96, 600, 96, 600},
      {96, 96, nan, 96, 300, 96, 300, 96},             // NaN: not set, becomes the default
      {96, 96, inf, -inf, 300, 300, 300, 300},
      {96, 96, 1e300, 2e6, 300, 300, 300, 300},        // huge values too
      {96, 96, 1e6, 2, 1000000, 2, 1000000, 2},        // the largest accepted value
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.UpdateDpi(c.startX, c.startY);
    p.UpdateDpi(c.x, c.y);
    EXPECT_EQ(p.DpiX(), c.dpiX) << c.x << " " << c.y;
    EXPECT_EQ(p.DpiY(), c.dpiY) << c.x << " " << c.y;
    // The EXIF resolution is expected to carry the rounded DPI, so 72.5 shows up as 72 here too.
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), c.exifX) << c.x;
    EXPECT_DOUBLE_EQ(p.EXIF_YResolution(), c.exifY) << c.y;
  }
}

TEST(IOParams, DpiSettersAndActions) {
  TIOParams p;
  // The single-axis setters leave the other axis untouched, so Y still has its default of 300.
  p.SetDpiX(72);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 300);
  // Zero is below the accepted minimum, so the axis ends up at the default instead of storing 0.
  p.SetDpiY(0);
  EXPECT_EQ(p.DpiY(), 300);
  p.SetDpi(200);
  EXPECT_EQ(p.Dpi(), 200);
  EXPECT_EQ(p.DpiY(), 200);
  // The reset action brings both DPI axes back to the default and overwrites the EXIF resolution
  // as well, unlike the validity check further down.
  p.UpdateDpi(dpiResetToDefault);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 300);
  // An existing valid EXIF resolution is kept by the validity check.
  p.SetEXIF_XResolution(240);
  p.UpdateDpi(dpiCheckValidity);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 240);
}

// Rescaling vector objects is delegated to a hook. Without one, UpdateDpi on a view that reports
// such objects throws; with one, the hook runs once per call.
TEST(IOParams, UpdateDpiOnAViewWithVectorObjectsNeedsTheExtension) {
  FakeController c;
  TIOParams p(&c);
  // Switched on after construction, so the first UpdateDpi that sees vector objects is the one
  // inside the try block.
  c.vectors = true;
  try {
    p.UpdateDpi(100, 100);
    // FAIL records the failure and returns from the test, so the hook part below is not reached if
    // no exception was thrown.
    FAIL() << "expected an exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "ZVVect is Unavailable");
  }
  int calls = 0;
  // The lambda refers to the local counter, and the hook is held outside this test, so it must be
  // removed before the counter goes out of scope.
  SetVectorRescaleHook([&](IZVParamsController&, TIOParams&) { ++calls; });
  EXPECT_NO_THROW(p.UpdateDpi(100, 100));
  EXPECT_EQ(calls, 1);
  // Clearing the hook drops the reference to the local counter and brings back the state in which
  // vector objects cause an exception.
  SetVectorRescaleHook(nullptr);
}

// ---- Metadata: reset, contained, supported ----------------------------------------------------

namespace {

// Fills one piece of every metadata kind.
void FillAllMetadata(TIOParams& p) {
  // Each piece added here backs one metadata kind, so the ContainsInfo result equals
  // ZVAllMetaInfo. The counts and sizes are also checked in the Assign test, so changing them here
  // means changing them there.
  p.ImagingAnnot().AddObject(TZVImagingObject{});
  auto tags = std::make_unique<TZVDicomTags>();
  // Two tags are needed, because a collection holding a single tag is not reported as DICOM
  // metadata.
  tags->AddTag(TZVDicomTag{0x0028, 0x0010, dvUS, {1, 0}, true, {}});
  tags->AddTag(TZVDicomTag{0x0008, 0x0005, dvCS, {'I', 'S'}, true, {}});
  p.SetDICOM_Tags(std::move(tags));
  p.SetEXIF_HasEXIFData(true);
  p.SetEXIF_Make("Maker");
  p.InputICCProfile().LoadFromBuffer("icc", 3);
  // The size of 4 x 3 is deliberately not square, so that a copy with width and height swapped
  // would be noticed.
  p.SetEXIF_Bitmap(std::make_unique<TZVBitmap>(4, 3, zv24RGB));
  p.IPTC_Info().AddStringItem(2, 5, "title");
  const uint8_t app2[] = {'I', 'C', 'C'};
  // 0xE2 is the APP2 marker, the segment in which JPEG files carry ICC data. It is tied to the ICC
  // kind when markers are reset, so the comment marker 0xFE is added as an ordinary one.
  p.JPEG_MarkerList().AddMarker(0xE2, app2, 3);
  p.JPEG_MarkerList().AddMarker(0xFE, "comment", 7);
  p.SetXMP_Info("<x:xmpmeta xmlns:x='adobe:ns:meta/'><a>1</a></x:xmpmeta>");
  // With no file type set, this comment is what makes the object report text metadata.
  p.GIF_Comments().push_back("hello");
  // The resources and the source data below belong together: the resources alone do not make
  // ContainsInfo report this kind.
  p.TIFF_PhotoshopImageResources() = {1, 2, 3};
  p.SetTIFF_PhotoshopImageSourceData(std::make_unique<TZVMemoryStream>(std::vector<uint8_t>{4, 5}));
  // Slope and window width differ from their defaults of 1 and 0, so a test can see that resetting
  // the DICOM tags resets them too.
  p.SetDICOM_RescaleSlope(2);
  p.SetDICOM_WindowWidth(400);
}

}  // namespace

// Checks that resetting one kind removes that kind and no other.
TEST(IOParams, ResetInfoTable) {
  struct Case {
    TZVMetaInfoItems reset;
    TZVMetaInfoItems remaining;
  };
  const TZVMetaInfoItems all = ZVAllMetaInfo();
  // The first row shows the special case: an empty set means "reset everything", not "reset
  // nothing". The rest are written as the full set minus what was reset, so an unwanted side
  // effect on another kind fails the row.
  const Case cases[] = {
      {TZVMetaInfoItems(), TZVMetaInfoItems()},
      {{zvrAnnotations}, all - TZVMetaInfoItems{zvrAnnotations}},
      {{zvrDicomTags}, all - TZVMetaInfoItems{zvrDicomTags}},
      {{zvrEXIF}, all - TZVMetaInfoItems{zvrEXIF}},
      {{zvrICC}, all - TZVMetaInfoItems{zvrICC}},
      {{zvrIPTC}, all - TZVMetaInfoItems{zvrIPTC}},
      {{zvrJPEGMarkers}, all - TZVMetaInfoItems{zvrJPEGMarkers}},  // the APP2 marker alone does not count
      {{zvrXMP}, all - TZVMetaInfoItems{zvrXMP}},
      {{zvrOtherTextMeta}, all - TZVMetaInfoItems{zvrOtherTextMeta}},
      {{zvrOtherResources}, all - TZVMetaInfoItems{zvrOtherResources}},
      {{zvrEXIF, zvrXMP, zvrIPTC}, all - TZVMetaInfoItems{zvrEXIF, zvrXMP, zvrIPTC}},
  };
  for (const Case& c : cases) {
    // Resetting destroys data, so each row starts from a newly filled object.
    TIOParams p;
    FillAllMetadata(p);
    // Without this check a kind that was never filled would look like one that was reset
    // correctly.
    ASSERT_EQ(p.ContainsInfo(), all);
    p.ResetInfo(c.reset);
    // Compared as bit masks so that a failure prints plain numbers.
    EXPECT_EQ(p.ContainsInfo().Bits(), c.remaining.Bits()) << "reset " << c.reset.Bits();
  }
}

TEST(IOParams, ResetInfoDetails) {
  TIOParams p;
  FillAllMetadata(p);
  // Without the ICC kind in the set the comment marker goes and the APP2 marker stays, because it
  // may carry profile data.
  p.ResetInfo({zvrJPEGMarkers});
  // Asserted and not merely expected, because the next line reads marker 0.
  ASSERT_EQ(p.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(p.JPEG_MarkerList().MarkerType(0), 0xE2);  // APP2 survives
  // With both kinds in the set nothing protects the APP2 marker any more, so the list becomes
  // empty.
  p.ResetInfo({zvrJPEGMarkers, zvrICC});
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);

  p.ResetInfo({zvrDicomTags});
  EXPECT_EQ(p.DICOM_Tags(), nullptr);
  // The rescale and window values only make sense with the tags they came from, so they return to
  // their defaults along with them.
  EXPECT_EQ(p.DICOM_RescaleSlope(), 1);
  EXPECT_EQ(p.DICOM_WindowWidth(), 0);

  // Reading the dictionary merges the XMP packet into it. Doing so before the reset makes sure
  // there is a merged tree for the reset to remove.
  ASSERT_TRUE(p.Dict().Contains("XMP"));
  p.ResetInfo({zvrXMP});
  EXPECT_TRUE(p.XMP_Info().empty());
  EXPECT_FALSE(p.Dict().Contains("XMP"));

  // Set on top of the filled data to show that a reset clears the value and its entry in the tag
  // list together.
  p.SetEXIF_FNumber(2.8);
  p.ResetInfo({zvrEXIF});
  EXPECT_EQ(p.EXIF_FNumber(), -1);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_FALSE(p.EXIF_HasEXIFData());
}

// The steps build on one object, so each check also depends on what earlier steps left in it.
TEST(IOParams, ContainsInfoRules) {
  TIOParams p;
  // One APP2 marker is not "markers"; one other marker is; two of any kind are.
  p.JPEG_MarkerList().AddMarker(0xE2, "x", 1);
  // One marker of type 0xE2 may be nothing more than an ICC profile, so it is not reported as
  // marker metadata.
  EXPECT_FALSE(p.ContainsInfo().Contains(zvrJPEGMarkers));
  p.JPEG_MarkerList().AddMarker(0xE2, "y", 1);
  EXPECT_TRUE(p.ContainsInfo().Contains(zvrJPEGMarkers));
  // One DICOM tag is not enough.
  auto tags = std::make_unique<TZVDicomTags>();
  tags->AddTag(TZVDicomTag{});
  p.SetDICOM_Tags(std::move(tags));
  EXPECT_FALSE(p.ContainsInfo().Contains(zvrDicomTags));
  // An assigned but empty imaging-annotation holder is not "annotations"; own annotations are.
  p.ImagingAnnot();
  // The getter call above creates the holder as a side effect. Merely looking at the annotations
  // must not make the image appear annotated.
  EXPECT_FALSE(p.ContainsInfo().Contains(zvrAnnotations));
  const std::string legacy = "ZELVAROANNOTdata";
  p.ZelvaroAnnot().LoadFromBuffer(legacy.data(), static_cast<int64_t>(legacy.size()));
  EXPECT_TRUE(p.ContainsInfo().Contains(zvrAnnotations));
  // Photoshop resources count only together with their source data.
  p.TIFF_PhotoshopImageResources() = {1};
  EXPECT_FALSE(p.ContainsInfo().Contains(zvrOtherResources));
  // PDF text metadata is judged by the PDF texts only.
  p.SetTIFF_PageName("page");
  EXPECT_TRUE(p.ContainsInfo().Contains(zvrOtherTextMeta));
  // The same object with the same page name gives a different answer once the type is PDF, because
  // the rule is chosen by file type.
  p.SetFileType(ftPDF);
  EXPECT_FALSE(p.ContainsInfo().Contains(zvrOtherTextMeta));
  p.SetPDF_Author("me");
  EXPECT_TRUE(p.ContainsInfo().Contains(zvrOtherTextMeta));
}

// What a format can store depends on the file type alone, so the objects carry no metadata here.
// Types without metadata support, unregistered numbers such as 12345 included, give the empty set.
TEST(IOParams, SupportsInfoTable) {
  struct Case {
    TIOFileType type;
    TZVMetaInfoItems items;
  };
  const Case cases[] = {
      {ftTIFF, {zvrAnnotations, zvrEXIF, zvrICC, zvrIPTC, zvrXMP, zvrOtherTextMeta, zvrOtherResources}},
      {ftJPEG, {zvrAnnotations, zvrEXIF, zvrICC, zvrIPTC, zvrJPEGMarkers, zvrXMP}},
      {ftPNG, {zvrEXIF, zvrICC, zvrXMP, zvrOtherTextMeta}},
      {ftGIF, {zvrOtherTextMeta}},
      {ftDICOM, {zvrDicomTags}},
      {ftRAW, {zvrEXIF}},
      {ftHDP, {zvrEXIF}},
      {ftPSD, {zvrEXIF, zvrICC, zvrXMP}},
      {ftTGA, {zvrOtherTextMeta}},
      {ftPXM, {zvrOtherTextMeta}},
      {ftPDF, {zvrOtherTextMeta}},
      {ftZVN, {zvrOtherTextMeta}},
      {ftBMP, {}},
      {ftUnknown, {}},
      {12345, {}},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.SetFileType(c.type);
    EXPECT_EQ(p.SupportsInfo().Bits(), c.items.Bits()) << c.type;
  }
}

// ---- EXIF -------------------------------------------------------------------------------------

TEST(IOParams, ExifTagsTrackPresence) {
  TIOParams p;
  // Setting a field adds its tag, and writing its "not set" value removes it again.
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_FNumber(4);  // added once
  p.SetEXIF_Make("Camera");
  p.SetEXIF_ISOSpeedRatings(1, 200);
  // The order is that in which the fields were first set, not numeric order: 33437 for the
  // F-number, 271 for the make, 34855 for the ISO speed.
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{33437, 271, 34855}));
  // The "not set" value depends on the field: -1 for the F-number, the empty string for the make,
  // 0 for the ISO speed.
  p.SetEXIF_FNumber(-1);
  p.SetEXIF_Make("");
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{34855}));
  // Slot 1 was the only ISO slot in use, so clearing it leaves no reason to keep the tag.
  p.SetEXIF_ISOSpeedRatings(1, 0);
  EXPECT_TRUE(p.EXIF_Tags().empty());

  // -1 is a real value for the fields whose "not set" value is -1000.
  p.SetEXIF_BrightnessValue(-1);
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{37379}));
  p.SetEXIF_BrightnessValue(-1000);
  EXPECT_TRUE(p.EXIF_Tags().empty());

  // Fields that share a tag keep it while any of them is set.
  p.SetEXIF_GPSLatitudeDegrees(51);
  p.SetEXIF_GPSLatitudeMinutes(30);
  p.SetEXIF_GPSLatitudeMinutes(-1);
  // GPS tag numbers are small and would clash with others, so they are listed with 0x10000 added.
  // Tag 2, the latitude, remains because the degrees are still 51 after the minutes were cleared.
  EXPECT_EQ(p.EXIF_Tags(), (std::vector<int32_t>{0x10000 + 2}));
  p.SetEXIF_GPSLatitudeDegrees(-1);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  // Index out of range is ignored and reads as "not set".
  p.SetEXIF_WhitePoint(5, 1.0);
  // The write to index 5 is dropped without an error and adds no tag either.
  EXPECT_EQ(p.EXIF_WhitePoint(5), -1);
  EXPECT_TRUE(p.EXIF_Tags().empty());
}

// A coordinate is stored as degrees, minutes, seconds and a reference letter, and is converted to
// and from one signed number.
TEST(IOParams, GpsCoordinates) {
  TIOParams p;
  // An unset coordinate reads as 0, which is also a real position. The text form tells them apart
  // by being empty.
  EXPECT_EQ(p.EXIF_GPSLatitude(), 0);
  EXPECT_TRUE(p.EXIF_GPSLatitude_Str().empty());
  // The sign selects the letter and the magnitude is split: 33.5 gives 33 degrees, and 0.5 * 60
  // gives 30 minutes with 0 seconds left.
  p.SetEXIF_GPSLatitude(-33.5);  // 33 deg 30 min S
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees(), 33);
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes(), 30);
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds(), 0, 1e-9);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");
  EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitude(), -33.5);
  // The version was never set by this test; writing a coordinate fills it in.
  EXPECT_EQ(p.EXIF_GPSVersionID(), "2.2.0.0");
  // The two bytes are the UTF-8 degree sign. The literal is split after them because a hex escape
  // takes in as many hex digits as follow, so the 3 and 0 of the minutes would otherwise become
  // part of it.
  EXPECT_EQ(p.EXIF_GPSLatitude_Str(), "33\xC2\xB0" "30'0.00\" S");
  // 0.2125 * 60 is 12.75 minutes, and 0.75 * 60 is 45 seconds. Neither step is exact in binary,
  // hence the tolerance below.
  p.SetEXIF_GPSLongitude(151.2125);  // 151 deg 12 min 45 s E
  EXPECT_NEAR(p.EXIF_GPSLongitudeSeconds(), 45, 1e-6);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef(), "E");

  // Normalising moves a negative sign into the reference letter.
  p.SetEXIF_GPSDestLatitudeDegrees(-10);
  // The parts are set one by one to build a mixed state that the signed setter does not produce:
  // negative degrees together with the letter N.
  p.SetEXIF_GPSDestLatitudeMinutes(15);
  p.SetEXIF_GPSDestLatitudeSeconds(0);
  p.SetEXIF_GPSDestLatitudeRef("N");
  p.AdjustGPSCoordinates();
  EXPECT_EQ(p.EXIF_GPSDestLatitudeDegrees(), 10);
  EXPECT_EQ(p.EXIF_GPSDestLatitudeRef(), "S");
  // The latitude went through the signed setter and is already positive with a letter, so
  // normalising it must not flip the S back.
  EXPECT_EQ(p.EXIF_GPSLatitudeRef(), "S");  // already normalised: untouched
  // An unset triple stays unset.
  EXPECT_EQ(p.EXIF_GPSDestLongitudeDegrees(), -1);
  // Degrees of -1 mean "not set" and not one degree south or west, so normalising must not turn
  // them into 1 with a letter.
  EXPECT_TRUE(p.EXIF_GPSDestLongitudeRef().empty());
}

TEST(IOParams, ExifTextViews) {
  TIOParams p;
  struct Row {
    std::string actual, expected;
  };
  // Unset fields give an empty text and not a formatted -1 or -1000.
  EXPECT_TRUE(p.EXIF_ExposureTime2().empty());
  EXPECT_TRUE(p.EXIF_MaxApertureValue2().empty());
  // Below one second the time is shown as a fraction: 1 / 0.008 is 125, so the text is 1/125.
  p.SetEXIF_ExposureTime(0.008);
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ShutterSpeedValue(6.965784);  // 2^-Tv = 1/125
  p.SetEXIF_ApertureValue(2.970854);      // 2^(Av/2) = 2.8
  // Zero is a real aperture value, since "not set" is -1000 for this field. 2^(0/2) is 1, which
  // gives f/1.0.
  p.SetEXIF_MaxApertureValue(0);          // f/1.0
  p.SetEXIF_XResolution(72);
  // The texts are produced while the table is built, so the new exposure time set after the loop
  // does not affect these rows.
  const Row rows[] = {
      {p.EXIF_ExposureTime2(), "1/125"},       {p.EXIF_FNumber2(), "f/2.8"},
      {p.EXIF_ShutterSpeedValue2(), "1/125"}, {p.EXIF_ApertureValue2(), "f/2.8"},
      {p.EXIF_MaxApertureValue2(), "f/1.0"},  {p.EXIF_XResolution2(), "72"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.actual, r.expected);
  // From whole seconds upward the text is the plain number and not a fraction.
  p.SetEXIF_ExposureTime(2);
  EXPECT_EQ(p.EXIF_ExposureTime2(), "2");

  p.SetEXIF_DateTime("2024:02:29 13:45:30");
  // 2024-02-29 is day 45351 after 1899-12-30.
  EXPECT_NEAR(p.EXIF_DateTime2(), 45351 + (13 * 3600 + 45 * 60 + 30) / 86400.0, 1e-9);
  // The setter works in the other direction: the whole part 45351 selects the day and .5 is noon.
  p.SetEXIF_DateTimeOriginal2(45351.5);
  EXPECT_EQ(p.EXIF_DateTimeOriginal(), "2024:02:29 12:00:00");
  p.SetEXIF_DateTimeDigitized("garbage");
  // Text that cannot be parsed gives 0 and no exception.
  EXPECT_EQ(p.EXIF_DateTimeDigitized2(), 0);
}

// The flag is derived by counting filled fields, and at least five are needed.
TEST(IOParams, CheckHasExifData) {
  TIOParams p;
  p.SetEXIF_Make("m");
  p.SetEXIF_Model("m");
  p.SetEXIF_Software("s");
  // Three texts are filled so far. This value and the latitude below look filled but are not
  // counted, so the first check still sees three.
  p.SetEXIF_FocalLength(0.4);  // rounds to 0: not counted
  p.SetEXIF_GPSLatitude(-20);  // negative: not counted
  p.CheckHasEXIFData();
  EXPECT_FALSE(p.EXIF_HasEXIFData());
  p.SetEXIF_MeteringMode(2);  // 4 filled: still not enough
  p.CheckHasEXIFData();
  EXPECT_FALSE(p.EXIF_HasEXIFData());
  p.SetEXIF_ApertureValue(4);  // 5 filled
  // The flag does not follow the setters, so the count has to be run again after each change.
  p.CheckHasEXIFData();
  EXPECT_TRUE(p.EXIF_HasEXIFData());
}

// ---- Fan-out and frame delay --------------------------------------------------------------------

TEST(IOParams, ImageIndexAndCountFanOut) {
  TIOParams p;
  // An index written through one format reaches the general index and the other formats, so a
  // reader can use whichever name suits it.
  p.SetGIF_ImageIndex(3);
  for (int32_t v : {p.ImageIndex(), p.TIFF_ImageIndex(), p.GIF_ImageIndex(), p.ICO_ImageIndex(), p.CUR_ImageIndex()})
    EXPECT_EQ(v, 3);
  p.SetCUR_ImageIndex(1);
  EXPECT_EQ(p.TIFF_ImageIndex(), 1);
  // The general count spreads to the formats, but unlike the index a format's own count stays
  // local, as the last check shows.
  p.SetImageCount(7);
  for (int32_t v : {p.ImageCount(), p.TIFF_ImageCount(), p.GIF_ImageCount(), p.AVI_FrameCount(),
                    p.MEDIAFILE_FrameCount()})
    EXPECT_EQ(v, 7);
  // The per-format counts do not write back.
  p.SetGIF_ImageCount(2);
  EXPECT_EQ(p.ImageCount(), 7);
}

// While the controller shows a PDF, the page index and count come from the viewer and not from the
// stored fields.
TEST(IOParams, ImageIndexFollowsAnAttachedPdfView) {
  FakeController c;
  TIOParams p(&c);
  // Switched on after construction, so the getters must ask the controller at the time of the
  // call.
  c.pdf = true;
  c.pdfPage = 4;
  c.pdfPages = 9;
  EXPECT_EQ(p.ImageIndex(), 4);
  EXPECT_EQ(p.ImageCount(), 9);
  // The write goes to the viewer and is also spread to the per-format fields, so the two stay in
  // step.
  p.SetImageIndex(2);
  EXPECT_EQ(c.pdfPage, 2);
  EXPECT_EQ(p.GIF_ImageIndex(), 2);
}

TEST(IOParams, ThumbnailOrientationAndQualityFanOut) {
  TIOParams p;
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());
  EXPECT_TRUE(p.ZVN_GetThumbnail());
  // A format flag reports back to the general one but does not travel on to its siblings, so
  // GetThumbnail can be false while the RAW flag is still true.
  p.SetJPEG_GetExifThumbnail(false);  // writes GetThumbnail back, nothing else
  EXPECT_FALSE(p.GetThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail());

  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());

  struct Case {
    double q;
    int32_t quality;
  };
  // The quality is the factor times 100, rounded half to even and limited to 0..100. 62.5 becomes
  // 62 and 37.5 becomes 38; both factors are exact in binary, so these are true ties.
  const Case cases[] = {{0.9, 90}, {0.625, 62}, {0.375, 38}, {0, 0}, {1, 100}, {3, 100}, {-1, 0}};
  for (const Case& c : cases) {
    p.SetImageQuality(c.q);
    // The factor itself is stored as given, even when it is 3 or -1. Only the derived integer
    // qualities are limited.
    EXPECT_EQ(p.ImageQuality(), c.q);
    EXPECT_EQ(p.JPEG_Quality(), c.quality) << c.q;
    EXPECT_EQ(p.DICOM_JPEGQuality(), c.quality);
    EXPECT_EQ(p.TIFF_JPEGQuality(), c.quality);
  }
  // NaN is the one input that is not stored as given: it becomes 0, which keeps it out of the
  // derived qualities.
  p.SetImageQuality(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(p.ImageQuality(), 0);
  EXPECT_EQ(p.HDP_ImageQuality(), 0);
}

// The delay is exposed in milliseconds but stored in a field chosen by the current file type.
TEST(IOParams, ImageDelayTime) {
  struct Case {
    TIOFileType type;
    int32_t write;
    int32_t read;
  };
  // GIF stores hundredths of a second, so 105 is kept as 10 and reads back as 100, and 9 is cut to
  // 0. Types without a frame delay ignore the write and read 0.
  const Case cases[] = {
      {ftGIF, 105, 100}, {ftGIF, 9, 0}, {ftAVI, 40, 40}, {ftWMV, 33, 33}, {ftMPEG, 20, 20},
      {ftDICOM, 70, 70}, {ftPNG, 50, 0}, {ftUnknown, 50, 0},
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.SetFileType(c.type);
    p.SetImageDelayTime(c.write);
    EXPECT_EQ(p.ImageDelayTime(), c.read) << c.type << " " << c.write;
  }
  TIOParams p;
  p.SetFileType(ftGIF);
  p.SetImageDelayTime(105);
  EXPECT_EQ(p.GIF_DelayTime(), 10);
  // No overflow when reading a huge stored delay.
  p.SetGIF_DelayTime(std::numeric_limits<int32_t>::max());
  // Converting the stored value to milliseconds multiplies it by 10, which does not fit 32 bits
  // here, so the result stops at the largest integer.
  EXPECT_EQ(p.ImageDelayTime(), std::numeric_limits<int32_t>::max());
  // Changing the type makes the same getter read the AVI field, so the huge GIF delay no longer
  // plays a part.
  p.SetFileType(ftAVI);
  p.SetAVI_FrameDelayTime(40.5);
  EXPECT_EQ(p.ImageDelayTime(), 40);  // half to even
  p.SetAVI_FrameDelayTime(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(p.ImageDelayTime(), 0);
}

// The thumbnail is made from the attached image, and a second call replaces the first one.
TEST(IOParams, UpdateExifThumbnail) {
  TZVBitmap image(200, 100, zv24RGB);
  TIOParams p(&image);
  // With the last argument true the aspect ratio is kept: 200 x 100 fitted into 50 x 50 is scaled
  // by 0.25 and gives 50 x 25.
  p.UpdateEXIFThumbnail(50, 50, rfNone, true);
  ASSERT_NE(p.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 50);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 25);
  // With false the requested size is used as it is, even though 40 x 30 distorts a 2:1 image.
  p.UpdateEXIFThumbnail(40, 30, rfNone, false);
  EXPECT_EQ(p.EXIF_Bitmap()->Width(), 40);
  EXPECT_EQ(p.EXIF_Bitmap()->Height(), 30);
  TIOParams detached;
  // There is no image to draw from, so the call does nothing and no thumbnail appears.
  detached.UpdateEXIFThumbnail(40, 30, rfNone, false);
  EXPECT_EQ(detached.EXIF_Bitmap(), nullptr);
}

// ---- Bit depth and loading options --------------------------------------------------------------

TEST(IOParams, UpdateBitDepthTable) {
  // One row per pixel format ordinal, with the sample layout and the colour spaces that each
  // format group derives from it.
  struct Case {
    int32_t pf;
    int32_t bits, samples;
    TIOJPEGColorspace jpeg;
    TIOJ2000ColorSpace j2000;
    TIOTIFFPhotometInterpret tiff;
  };
  const Case cases[] = {
      {1, 1, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {2, 8, 1, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGBPALETTE},
      {3, 8, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {4, 16, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {5, 8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {6, 32, 1, ioJPEG_GRAYLEV, ioJ2000_GRAYLEV, ioTIFF_BLACKISZERO},
      {7, 8, 4, ioJPEG_CMYK, ioJ2000_RGB, ioTIFF_CMYK},
      {8, 16, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
      {9, 8, 3, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_CIELAB},
      {10, 8, 4, ioJPEG_YCbCr, ioJ2000_RGB, ioTIFF_RGB},
  };
  for (const Case& c : cases) {
    TIOParams p;
    // None of the rows expects RGB, so starting from it proves that the call really wrote the
    // colour space.
    p.SetJPEG_ColorSpace(ioJPEG_RGB);
    p.UpdateBitDepthOrdinal(c.pf, ftTIFF);
    EXPECT_EQ(p.BitsPerSample(), c.bits) << c.pf;
    EXPECT_EQ(p.SamplesPerPixel(), c.samples) << c.pf;
    EXPECT_EQ(p.JPEG_ColorSpace(), c.jpeg) << c.pf;
    EXPECT_EQ(p.J2000_ColorSpace(), c.j2000) << c.pf;
    EXPECT_EQ(p.TIFF_PhotometInterpret(), c.tiff) << c.pf;
    EXPECT_EQ(p.TIFF_JPEGColorSpace(), c.jpeg) << c.pf;
    // Ordinal 10 is the one format in the table that switches transparency on for BMP.
    EXPECT_EQ(p.BMP_HandleTransparency(), c.pf == 10) << c.pf;
  }
  TIOParams typed;
  // The typed overload takes the pixel format enum; a 48-bit format has three samples of 16 bits.
  typed.UpdateBitDepth(zv48RGB, ftPNG);
  EXPECT_EQ(typed.BitsPerSample(), 16);
  // Other formats change nothing but still copy the JPEG colour space.
  TIOParams p;
  // A depth of 5 is not produced by any row above, so finding it afterwards shows that nothing was
  // written.
  p.SetBitsPerSample(5);
  p.SetJPEG_ColorSpace(ioJPEG_CMYK);
  for (int32_t pf : {0, 11, -3}) p.UpdateBitDepthOrdinal(pf, ftTIFF);
  EXPECT_EQ(p.BitsPerSample(), 5);
  EXPECT_EQ(p.TIFF_JPEGColorSpace(), ioJPEG_CMYK);
  // GIF and PCX cap the depth.
  for (TIOFileType t : {ftGIF, ftPCX}) {
    TIOParams q;
    // CMYK has four samples of 8 bits, so here it is the sample count that is reduced, from 4 to
    // 3.
    q.UpdateBitDepthOrdinal(7, t);  // zvCMYK
    EXPECT_EQ(q.BitsPerSample(), 8);
    EXPECT_EQ(q.SamplesPerPixel(), 3);
    // This format has 16 bits per sample, so now the depth is reduced to 8.
    q.UpdateBitDepthOrdinal(8, t);  // zv48RGB
    EXPECT_EQ(q.BitsPerSample(), 8);
  }
}

// Given a target size, the call selects the cheapest way to load that is still large enough;
// without one it returns to the defaults.
TEST(IOParams, OptimizeLoadingParamsTable) {
  struct Case {
    int32_t w, h;
    bool allow;
    bool thumb, jpegExif, rawExif, autoScale, halfSize, zvnThumb;
    TIOJPEGScale scale;
    int32_t reduce;
  };
  // The rows sit on both sides of each limit. JPEG thumbnails stop between 120 and 121, the ZVN
  // thumbnail between 250 and 251, and RAW half size between 1400 and 1401. Disallowing thumbnails
  // turns off the JPEG and RAW ones but not the ZVN one. A width or height below 1 counts as "no
  // size".
  const Case cases[] = {
      {120, 100, true, true, true, true, true, true, true, ioJPEG_AUTOCALC, -1},
      {121, 100, true, false, false, true, true, true, true, ioJPEG_AUTOCALC, -1},
      {120, 120, true, true, true, false, true, true, true, ioJPEG_AUTOCALC, -1},  // JPEG rule writes back
      {120, 100, false, false, false, false, true, true, true, ioJPEG_AUTOCALC, -1},
      {150, 100, true, false, false, true, true, true, true, ioJPEG_AUTOCALC, -1},
      {250, 250, true, false, false, false, true, true, true, ioJPEG_AUTOCALC, -1},
      {251, 250, true, false, false, false, true, true, false, ioJPEG_AUTOCALC, -1},
      {1400, 1400, true, false, false, false, true, true, false, ioJPEG_AUTOCALC, -1},
      {1401, 800, true, false, false, false, true, false, false, ioJPEG_AUTOCALC, -1},
      {0, 0, true, false, false, false, false, false, false, ioJPEG_FULLSIZE, 0},
      {100, 0, true, false, false, false, false, false, false, ioJPEG_FULLSIZE, 0},
      {-5, 40, true, false, false, false, false, false, false, ioJPEG_FULLSIZE, 0},
  };
  for (const Case& c : cases) {
    TIOParams p;
    // Starts from a value that neither branch leaves in place, so the ISLOW check below proves a
    // write in both.
    p.SetJPEG_DCTMethod(ioJPEG_FLOAT);
    p.OptimizeLoadingParams(c.w, c.h, c.allow);
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(p.GetThumbnail(), c.thumb) << at;
    EXPECT_EQ(p.JPEG_GetExifThumbnail(), c.jpegExif) << at;
    EXPECT_EQ(p.RAW_GetExifThumbnail(), c.rawExif) << at;
    EXPECT_EQ(p.AutoScaleImport(), c.autoScale) << at;
    EXPECT_EQ(p.RAW_HalfSize(), c.halfSize) << at;
    EXPECT_EQ(p.ZVN_GetThumbnail(), c.zvnThumb) << at;
    EXPECT_EQ(p.JPEG_Scale(), c.scale) << at;
    EXPECT_EQ(p.J2000_Reduce(), c.reduce) << at;
    EXPECT_EQ(p.JPEG_DCTMethod(), ioJPEG_ISLOW) << at;
    // The requested size is stored unchanged, even when it is 0 or negative and the other options
    // fall back to their defaults.
    EXPECT_EQ(p.LoadToWidth(), c.w) << at;
    EXPECT_EQ(p.LoadToHeight(), c.h) << at;
    // Both sides must be at least 1, so 100 x 0 counts as unsized and gets the RAW defaults of 800
    // x 800.
    const bool sized = c.w >= 1 && c.h >= 1;
    EXPECT_EQ(p.RAW_GetEmbeddedJpeg(), sized) << at;
    EXPECT_EQ(p.RAW_EmbeddedJpegMinWidth(), sized ? c.w : 800) << at;
    EXPECT_EQ(p.RAW_EmbeddedJpegMinHeight(), sized ? c.h : 800) << at;
    EXPECT_EQ(p.RAW_EmbeddedJpegLoading(), sized ? zvrlScaled : zvrlDefault) << at;
  }
}

// ---- Colour map -------------------------------------------------------------------------------

TEST(IOParams, ColorMap) {
  // The map is read from packed bytes, three per entry, so the six bytes below make two colours
  // and entry 1 is 4, 5, 6.
  TIOParams p;
  const uint8_t src[] = {1, 2, 3, 4, 5, 6};
  p.InitColorMap(2, src);
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], (TRGB{4, 5, 6}));
  // A null source is allowed and gives black entries. Each call replaces the map, so nothing of
  // the two earlier colours remains.
  p.InitColorMap(4, nullptr);
  EXPECT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.ColorMap()[3], (TRGB{0, 0, 0}));
  // A negative count is treated as zero, and an empty map is reported as a null pointer.
  p.InitColorMap(-1, nullptr);
  EXPECT_EQ(p.ColorMapCount(), 0);
  EXPECT_EQ(p.ColorMap(), nullptr);
  // The count may come from a damaged file, so it is limited to 65536 entries before memory is
  // reserved.
  p.InitColorMap(std::numeric_limits<int32_t>::max(), nullptr);  // limited, no huge allocation
  EXPECT_EQ(p.ColorMapCount(), 65536);
  p.FreeColorMap();
  EXPECT_EQ(p.ColorMapCount(), 0);
}

// ---- Display texts ----------------------------------------------------------------------------

TEST(IOParams, FileTypeStr) {
  // Each case carries a small function, because the details that matter differ from format to
  // format.
  struct Case {
    std::function<void(TIOParams&)> set;
    std::string expected;
  };
  // The text is the format's description followed by a short name with details in brackets. Values
  // outside the enum, such as TIFF compression 99 or -1, leave out the detail. A RAW camera name
  // is trimmed and shown if short enough: "Canon EOS 5D" appears, the 22-character name is
  // dropped. An unregistered type gives an empty text.
  const Case cases[] = {
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(ioTIFF_LZW); }, "TIFF Image (TIFF LZW)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(ioTIFF_CCITT1D); }, "TIFF Image (TIFF Huffman)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(ioTIFF_OLDJPEG); }, "TIFF Image (TIFF Jpeg v5)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(ioTIFF_DEFLATE); }, "TIFF Image (TIFF Deflate)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(ioTIFF_UNKNOWN); }, "TIFF Image (TIFF)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(TIOTIFFCompression(99)); }, "TIFF Image (TIFF)"},
      {[](TIOParams& p) { p.SetFileType(ftTIFF); p.SetTIFF_Compression(TIOTIFFCompression(-1)); }, "TIFF Image (TIFF)"},
      {[](TIOParams& p) { p.SetFileType(ftGIF); p.SetGIF_Interlaced(true); }, "GIF Image (GIF Interlaced)"},
      {[](TIOParams& p) { p.SetFileType(ftGIF); }, "GIF Image (GIF)"},
      {[](TIOParams& p) { p.SetFileType(ftPNG); p.SetPNG_Interlaced(true); },
       "Portable Network Graphics (PNG Interlaced)"},
      {[](TIOParams& p) { p.SetFileType(ftJPEG); }, "JPEG Image (JPEG YCbCr)"},
      {[](TIOParams& p) { p.SetFileType(ftJPEG); p.SetJPEG_ColorSpace(ioJPEG_RGB); }, "JPEG Image (JPEG)"},
      {[](TIOParams& p) { p.SetFileType(ftJPEG); p.SetJPEG_ColorSpace(ioJPEG_GRAYLEV); }, "JPEG Image (JPEG Gray Scale)"},
      {[](TIOParams& p) { p.SetFileType(ftJPEG); p.SetJPEG_ColorSpace(ioJPEG_YCbCrK); }, "JPEG Image (JPEG YCbCrK)"},
      {[](TIOParams& p) { p.SetFileType(ftBMP); p.SetBMP_Version(ioBMP_V3); }, "Windows Bitmap (BMP)"},
      {[](TIOParams& p) { p.SetFileType(ftBMP); p.SetBMP_Version(ioBMP_BMOS2V2); }, "Windows Bitmap (BMP OS/2 v2)"},
      {[](TIOParams& p) { p.SetFileType(ftBMP); p.SetBMP_Version(ioBMP_V5); }, "Windows Bitmap (BMP v5)"},
      {[](TIOParams& p) { p.SetFileType(ftBMP); }, "Windows Bitmap (BMP v3)"},
      {[](TIOParams& p) { p.SetFileType(ftJP2); p.SetJ2000_ColorSpace(ioJ2000_GRAYLEV); }, "JPEG2000 (JP2 Gray Scale)"},
      {[](TIOParams& p) { p.SetFileType(ftRAW); p.SetRAW_Camera("  Canon EOS 5D  "); }, "Camera Raw Image (CRW Canon EOS 5D)"},
      {[](TIOParams& p) { p.SetFileType(ftRAW); p.SetRAW_Camera("A camera name too long"); }, "Camera Raw Image (CRW)"},
      {[](TIOParams& p) { p.SetFileType(ftPCX); }, "PaintBrush (PCX)"},
      {[](TIOParams& p) { p.SetFileType(ftTGA); }, "Targa Image (TARGA)"},
      {[](TIOParams& p) { p.SetFileType(ftJ2K); p.SetJ2000_ColorSpace(ioJ2000_YCbCr); }, "JPEG2000 Code Stream (J2K YCbCr)"},
      {[](TIOParams& p) { p.SetFileType(12345); }, ""},
      {[](TIOParams& p) { p.SetFileType(0); }, ""},
  };
  for (const Case& c : cases) {
    TIOParams p;
    c.set(p);
    EXPECT_EQ(p.FileTypeStr(), c.expected);
  }
}

// The description is looked up in the registry on each call and not stored, so one object follows
// changes to the registry.
TEST(IOParams, FileTypeStrOfARemovedFormatIsEmpty) {
  TIOParams p;
  p.SetFileType(ftPCX);
  EXPECT_EQ(p.FileTypeStr(), "PaintBrush (PCX)");
  RemoveFileFormat(ftPCX);
  EXPECT_EQ(p.FileTypeStr(), "");
  // The registry is shared by the whole process. Without this call the PCX row of the table test
  // above would fail if it ran later.
  RegisterBuiltInFormats();
  EXPECT_EQ(p.FileTypeStr(), "PaintBrush (PCX)");
}

// A suite cannot mix TEST and TEST_F, so the tests that change settings get a suite name of their
// own through this empty subclass.
class IOParamsSettings : public zelvaro::test::SettingsTest {};

// New parameters copy the global settings when they are constructed.
TEST_F(IOParamsSettings, DefaultsComeFromTheSettings) {
  ProcessSettings().SetDefaultDpiX(150);
  ProcessSettings().SetDefaultDpiY(75);
  ProcessSettings().SetThumbnailSize(100);
  // A reference, so the assignments below change the settings themselves. They must come before
  // the TIOParams is created.
  TIOParamDefaults& d = ProcessSettings().IOParamDefaults();
  d.EnableAdjustOrientation = true;
  d.JPEG_Quality = 50;
  d.JPEG_DCTMethod = ioJPEG_IFAST;
  d.JPEG_Scale = ioJPEG_HALF;
  d.PSD_LoadLayers = true;
  d.DICOM_Range = zvdrSetBlackWhite;
  d.RAW_Interpolation = zvRAWInterpolationAHD;
  d.RAW_HalfSize = true;
  TIOParams p;
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 75);
  EXPECT_TRUE(p.EnableAdjustOrientation());
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation());
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation());
  // One JPEG quality setting of 50 feeds the general factor, as 50 / 100, and the JPEG, TIFF and
  // DICOM qualities.
  EXPECT_EQ(p.ImageQuality(), 0.5);
  EXPECT_EQ(p.JPEG_Quality(), 50);
  EXPECT_EQ(p.TIFF_JPEGQuality(), 50);
  EXPECT_EQ(p.DICOM_JPEGQuality(), 50);
  EXPECT_EQ(p.JPEG_DCTMethod(), ioJPEG_IFAST);
  EXPECT_EQ(p.JPEG_Scale(), ioJPEG_HALF);
  EXPECT_TRUE(p.PSD_LoadLayers());
  EXPECT_EQ(p.DICOM_Range(), zvdrSetBlackWhite);
  EXPECT_EQ(p.RAW_Interpolation(), zvRAWInterpolationAHD);
  EXPECT_TRUE(p.RAW_HalfSize());
  // A size-less optimisation restores the global defaults.
  p.OptimizeLoadingParams(50, 50, true);
  EXPECT_TRUE(p.ZVN_GetThumbnail());
  // One pixel above the configured thumbnail size is enough to rule out the stored thumbnail.
  p.OptimizeLoadingParams(101, 50, true);
  EXPECT_FALSE(p.ZVN_GetThumbnail());  // the thumbnail size is 100 now
  // The sized calls above replaced the scale, half-size and DCT options. Without a size they come
  // back from the settings, not from built-in constants.
  p.OptimizeLoadingParams(0, 0, true);
  EXPECT_EQ(p.JPEG_Scale(), ioJPEG_HALF);
  EXPECT_TRUE(p.RAW_HalfSize());
  EXPECT_EQ(p.JPEG_DCTMethod(), ioJPEG_IFAST);
}

// Replacing the words shows that only numbers and punctuation are built in. The default depth of 3
// x 8 bits selects the 16M word; one sample of 8 bits gives 2^8 = 256.
TEST_F(IOParamsSettings, ImageInfoStrWordsComeFromTheMessageTable) {
  ProcessSettings().SetMsgLanguage(msEnglish);
  ProcessSettings().SetLanguageWord(msEnglish, ZVMsg_Pixels, "px");
  ProcessSettings().SetLanguageWord(msEnglish, ZVMsg_Colors, "colours");
  ProcessSettings().SetLanguageWord(msEnglish, ZVMsg_16M, "16 million");
  TIOParams p;
  p.SetOriginalWidth(2);
  p.SetOriginalHeight(3);
  EXPECT_EQ(p.ImageInfoStr(), "2 x 3 px, 16 million colours");
  p.SetSamplesPerPixel(1);
  EXPECT_EQ(p.ImageInfoStr(), "2 x 3 px, 256 colours");
}

TEST_F(IOParamsSettings, ImageInfoStr) {
  // The words depend on the language, so it is set explicitly before comparing texts.
  ProcessSettings().SetMsgLanguage(msEnglish);
  struct Case {
    int32_t w, h, samples, bits;
    std::string expected;
  };
  // The colour count is 2^(samples * bits) with some named cases: 3 x 8 and 4 x 8 are 16M, 3 x 16
  // is "48 bit" and 3 x 32 is RGB HDR. The product alone does not decide, since 1 x 32 is written
  // out in full while 4 x 8 is not. If either side is below 1, the size part is left out.
  const Case cases[] = {
      {640, 480, 3, 8, "640 x 480 pixels, 16M Colors"},
      {640, 480, 4, 8, "640 x 480 pixels, 16M Colors"},
      {640, 480, 1, 8, "640 x 480 pixels, 256 Colors"},
      {640, 480, 1, 1, "640 x 480 pixels, 2 Colors"},
      {640, 480, 1, 4, "640 x 480 pixels, 16 Colors"},
      {640, 480, 1, 16, "640 x 480 pixels, 65,536 Colors"},
      {640, 480, 3, 16, "640 x 480 pixels, 48 bit Colors"},
      {640, 480, 3, 32, "640 x 480 pixels, RGB HDR"},
      {640, 480, 1, 32, "640 x 480 pixels, 4,294,967,296 Colors"},
      {640, 480, 4, 16, "640 x 480 pixels, 18,446,744,073,709,551,616 Colors"},
      {640, 480, 4, 32, "640 x 480 pixels, 340,282,366,920,938,463,463,374,607,431,768,211,456 Colors"},
      {0, 480, 1, 8, "256 Colors"},
      {640, -1, 1, 8, "256 Colors"},
      {1, 1, 0, 8, "1 x 1 pixels, 1 Colors"},
      {1, 1, -2, 8, "1 x 1 pixels, 1 Colors"},  // a negative depth gives no fraction
  };
  for (const Case& c : cases) {
    TIOParams p;
    p.SetOriginalWidth(c.w);
    p.SetOriginalHeight(c.h);
    p.SetSamplesPerPixel(c.samples);
    p.SetBitsPerSample(c.bits);
    EXPECT_EQ(p.ImageInfoStr(), c.expected);
  }
  // Huge depths neither overflow nor crash.
  TIOParams p;
  // The product of the two does not fit 32 bits. The exponent is limited to 1023, the largest
  // power of two that a double can hold.
  p.SetSamplesPerPixel(std::numeric_limits<int32_t>::max());
  p.SetBitsPerSample(std::numeric_limits<int32_t>::max());
  const std::string s = p.ImageInfoStr();
  // No size is set, so the text starts with the number and ends with the word. The number has 308
  // digits, so its first group has two: 89.
  EXPECT_EQ(s.substr(s.size() - 7), " Colors");
  EXPECT_EQ(s.substr(0, 8), "89,884,6");  // 2^1023 = 8.98846567...e307
}

// ---- IPTC access ------------------------------------------------------------------------------

TEST(IOParams, IptcFieldAccess) {
  // Fields are addressed by record and dataset number. Single values and lists have separate
  // overloads.
  TIOParams p;
  // A missing field reads as an empty text, the same as a field that holds one.
  EXPECT_EQ(p.ReadIPTCField(2, 5), "");
  p.WriteIPTCField(2, 5, "Title");
  p.WriteIPTCField(2, 5, "New title");  // replaces
  EXPECT_EQ(p.IPTC_Info().Count(), 1);
  EXPECT_EQ(p.ReadIPTCField(2, 5), "New title");
  // The list overload stores a repeatable field, one item per string, and reading returns them in
  // the same order.
  p.WriteIPTCField(2, 25, TZVStringList{"a", "b", "c"});
  TZVStringList keys;
  p.ReadIPTCField(2, 25, keys);
  EXPECT_EQ(keys, (TZVStringList{"a", "b", "c"}));
  p.ClearIPTCField(2, 25);
  // The list still holds the three strings from the earlier read, so finding it empty shows that
  // reading replaces its contents.
  p.ReadIPTCField(2, 25, keys);
  EXPECT_TRUE(keys.empty());
  // Clearing one dataset leaves the title in the same record alone.
  EXPECT_EQ(p.IPTC_Info().Count(), 1);
}

// ---- XMP and dictionary -------------------------------------------------------------------------

TEST(IOParams, XmpMergesIntoTheDictionaryOnRead) {
  TIOParams p;
  // An entry that does not come from XMP, used to check that merging leaves foreign entries alone.
  p.Dict().Insert("user", std::string("kept"));
  // Storing the packet is separate from merging it: the tree appears under the key "XMP" once the
  // dictionary is read.
  p.SetXMP_Info(
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF><rdf:Description dc:format='image/jpeg'><dc:creator>Ann</dc:creator></rdf:Description>"
      "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
  // Elements become nested dictionaries under their prefixed names. The xpacket instructions
  // around the packet do not appear as a level.
  const TZVDictionary* xmp = p.Dict().GetDictionary("XMP");
  ASSERT_NE(xmp, nullptr);
  const TZVDictionary* meta = xmp->GetDictionary("x:xmpmeta");
  ASSERT_NE(meta, nullptr);
  const TZVDictionary* desc = meta->GetDictionary("rdf:RDF")->GetDictionary("rdf:Description");
  ASSERT_NE(desc, nullptr);
  // An attribute and a child element with text both end up as plain strings in the dictionary of
  // their parent.
  EXPECT_EQ(desc->GetString("dc:format"), "image/jpeg");
  EXPECT_EQ(desc->GetString("dc:creator"), "Ann");
  EXPECT_EQ(p.Dict().GetString("user"), "kept");

  // A malformed packet replaces the old tree by nothing.
  p.SetXMP_Info("<broken>");
  EXPECT_FALSE(p.Dict().Contains("XMP"));
  EXPECT_TRUE(p.Dict().Contains("user"));
}

// ---- Assign ---------------------------------------------------------------------------------

TEST(IOParams, AssignIsADeepCopy) {
  // After Assign the two objects must share nothing that can be changed, and what b owns must
  // point back to b.
  TIOParams a;
  FillAllMetadata(a);
  a.SetFilename("a.tif");
  a.GIF_Comments().push_back("two");
  // The octal escapes are the bytes 1 to 6, which give the colours 1, 2, 3 and 4, 5, 6.
  a.InitColorMap(2, "\1\2\3\4\5\6");
  a.Dict();  // merge the XMP

  TIOParams b;
  b.Assign(a);
  EXPECT_EQ(b.Filename(), "a.tif");
  EXPECT_EQ(b.ContainsInfo(), a.ContainsInfo());
  ASSERT_NE(b.DICOM_Tags(), nullptr);
  // A different address with equal contents: the tags were cloned, not shared.
  EXPECT_NE(b.DICOM_Tags(), a.DICOM_Tags());
  EXPECT_EQ(*b.DICOM_Tags(), *a.DICOM_Tags());
  EXPECT_NE(&b.ImagingAnnot(), &a.ImagingAnnot());
  // A parent pointer copied along with the data would still lead to a, and would dangle once a is
  // destroyed.
  EXPECT_EQ(b.ImagingAnnot().Parent(), &b);
  EXPECT_EQ(b.ZelvaroAnnot().Parent(), &b);
  EXPECT_NE(b.TIFF_PhotoshopImageSourceData(), a.TIFF_PhotoshopImageSourceData());
  EXPECT_EQ(b.TIFF_PhotoshopImageSourceData()->Size(), 2);
  EXPECT_EQ(b.Dict(), a.Dict());
  ASSERT_NE(b.EXIF_Bitmap(), nullptr);
  EXPECT_NE(b.EXIF_Bitmap(), a.EXIF_Bitmap());
  EXPECT_EQ(b.EXIF_Bitmap()->Width(), 4);

  // Changing the copy leaves the source alone, and the reverse.
  b.DICOM_Tags()->Clear();
  b.ImagingAnnot().Clear();
  b.IPTC_Info().Clear();
  b.JPEG_MarkerList().Clear();
  b.InputICCProfile().Clear();
  b.GIF_Comments().clear();
  // Writes through the pointer that b returns, so a shared colour buffer would show up in a.
  b.ColorMap()[0] = TRGB{9, 9, 9};
  b.Dict().Clear();
  b.TIFF_PhotoshopImageSourceData()->SetSize(0);
  EXPECT_EQ(a.DICOM_Tags()->Count(), 2);
  EXPECT_EQ(a.ImagingAnnot().ObjectsCount(), 1);
  EXPECT_EQ(a.IPTC_Info().Count(), 1);
  EXPECT_EQ(a.JPEG_MarkerList().Count(), 2);
  EXPECT_EQ(a.InputICCProfile().RawLength(), 3);
  EXPECT_EQ(a.GIF_Comments().size(), 2u);
  EXPECT_EQ(a.ColorMap()[0], (TRGB{1, 2, 3}));
  EXPECT_TRUE(a.Dict().Contains("XMP"));
  EXPECT_EQ(a.TIFF_PhotoshopImageSourceData()->Size(), 2);
  b.SetEXIF_Bitmap(nullptr);
  EXPECT_EQ(a.EXIF_Bitmap()->Height(), 3);

  // References handed out before an Assign stay valid.
  TIOIPTCList& list = b.IPTC_Info();
  b.Assign(a);
  EXPECT_EQ(&list, &b.IPTC_Info());
  // The list was cleared above, so a count of 1 read through the old reference shows that the new
  // contents arrived there.
  EXPECT_EQ(list.Count(), 1);
  // A copy that first clears its target would wipe its own source here.
  b.Assign(b);  // self-assignment is harmless
  EXPECT_EQ(b.Filename(), "a.tif");
}

// Copies how an image is compressed, but not what it is: the file name and the GIF position stay
// behind.
TEST(IOParams, AssignCompressionInfo) {
  TIOParams a;
  a.SetJPEG_Quality(33);
  a.SetTIFF_Compression(ioTIFF_LZW);
  a.SetPNG_Compression(9);
  a.SetPDF_PaperWidth(612);
  a.SetPDF_Title("doc");
  a.SetFilename("x");
  a.SetGIF_XPos(5);
  TIOParams b;
  // With false the PDF settings are left out, so the paper width keeps its default of 595 although
  // a has 612.
  b.AssignCompressionInfo(a, false);
  EXPECT_EQ(b.JPEG_Quality(), 33);
  EXPECT_EQ(b.TIFF_Compression(), ioTIFF_LZW);
  EXPECT_EQ(b.PNG_Compression(), 9);
  EXPECT_EQ(b.PDF_PaperWidth(), 595);
  EXPECT_TRUE(b.Filename().empty());
  EXPECT_EQ(b.GIF_XPos(), 0);
  // With true the PDF settings, document texts included, are copied as well.
  b.AssignCompressionInfo(a, true);
  EXPECT_EQ(b.PDF_PaperWidth(), 612);
  EXPECT_EQ(b.PDF_Title(), "doc");
}

// Images reach their parameters through installable hooks, so enabling and copying them works once
// the hooks are in place.
TEST(IOParams, ImagesCarryParametersThroughTheHooks) {
  // A copy and not a reference, because the next line changes the hooks that the function returns.
  const TZVBitmapIOHooks saved = ZVBitmapIOHooks();
  ZVInstallParamsBitmapHooks();
  {
    // The images live in an inner scope, so they and their parameters are destroyed while the
    // hooks are still installed.
    TZVBitmap a(8, 8, zv24RGB);
    a.SetParamsEnabled(true);
    ASSERT_NE(a.Params(), nullptr);
    a.Params()->SetFilename("a.png");
    a.Params()->SetFileType(ftPNG);
    TZVBitmap b;
    b.SetParamsEnabled(true);
    // The second image gets parameters of its own with the same contents, as the different
    // pointers and equal names show.
    b.AssignEx(&a, true);
    ASSERT_NE(b.Params(), nullptr);
    EXPECT_NE(b.Params(), a.Params());
    EXPECT_EQ(b.Params()->Filename(), "a.png");
    a.SetParamsEnabled(false);
    EXPECT_FALSE(a.ParamsEnabled());
  }
  // The function returns a reference, so assigning to it puts the earlier hooks back for the tests
  // that follow.
  ZVBitmapIOHooks() = saved;
}

// Read does no decoding itself. It passes the request to the hook for a file, buffer or stream and
// returns that hook's answer.
TEST(IOParams, ReadGoesThroughTheControllerHooks) {
  TIOParams p;
  // No hook is installed at this point, so reading fails with false and no exception.
  EXPECT_FALSE(p.Read(std::string("x.png")));
  EXPECT_FALSE(p.Read(std::string("x.png"), true));
  const TZVParamsReadHooks saved = ZVParamsReadHooks();
  std::string seen;
  // The hook receives the calling object and can fill it, as the width of 7 shows. It refers to a
  // local string, so it has to be removed before the test ends.
  ZVParamsReadHooks().FromFile = [&](TIOParams& params, const std::string& name, TIOFileType t) {
    seen = name + ":" + std::to_string(t);
    params.SetWidth(7);
    return true;
  };
  ZVParamsReadHooks().FromBuffer = [&](TIOParams&, const void*, int64_t size, TIOFileType) { return size > 0; };
  EXPECT_TRUE(p.Read(std::string("a.gif"), ftGIF));
  // The 2 is the number of ftGIF, which shows that the type reaches the hook unchanged.
  EXPECT_EQ(seen, "a.gif:2");
  EXPECT_EQ(p.Width(), 7);
  // A string literal would also convert to a buffer pointer, so this checks that the overload with
  // two arguments takes it as a name.
  EXPECT_TRUE(p.Read("b.gif", ftGIF));  // a literal name is a file name
  EXPECT_EQ(seen, "b.gif:2");
  // A pointer followed by a length selects the buffer overload. The hook accepts any size above 0,
  // so the empty buffer below is refused.
  EXPECT_TRUE(p.Read("ab", 2, ftUnknown));
  EXPECT_FALSE(p.Read("", 0, ftUnknown));
  TZVMemoryStream m;
  // The file and buffer hooks are set, but they do not stand in for the missing stream hook.
  EXPECT_FALSE(p.Read(m, ftPNG));  // no stream hook
  // Restores the hooks as a whole, which also drops the lambdas that refer to this test's locals.
  ZVParamsReadHooks() = saved;
}
