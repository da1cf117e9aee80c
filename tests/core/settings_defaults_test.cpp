// Defaults of every settings property, read from a fresh design-mode object (which keeps
// values of its own) and from the process-wide object.
#include <gtest/gtest.h>

#include "core/exception.h"
#include "core/settings.h"
#include "core/system_info.h"

namespace zelvaro {
namespace {

// Shortcut modifier bits.
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;

// Both tests below run this one list, so a default has to hold for the design-mode object and for
// the process-wide one alike. The object must arrive with nothing set on it. The checks are
// non-fatal, so one run reports each default that differs instead of stopping at the first, and
// the name of the failing test tells which object was read.
void ExpectDefaults(const TZVGlobalSettings& s) {
  // Settings read by other layers.
  EXPECT_TRUE(s.EnableTheming());
  // This pins the numeric encoding of the set: 439 = 256 + 128 + 32 + 16 + 4 + 2 + 1, seven bits
  // for the seven members named in the next check. Renumbering the enumerators can break this
  // check while the comparison by name still passes.
  EXPECT_EQ(s.LayerFastDrawingEffects().Bits(), 439u);
  EXPECT_EQ(s.LayerFastDrawingEffects(),
            (TZVLayerFastDrawingEffects{zvleNoAntiAlias, zvleNoImageFilters, zvleNoFeathering,
                                        zvleNoRotationFilter, zvleNoSoftShadows,
                                        zvleNoUpdateWhileSizing, zvleCachingScaleLarge}));
  EXPECT_EQ(s.DefaultResampleFilter(), 9);  // rfFastLinear
  // The three gray weights are whole percentages and add up to 100 (21 + 71 + 8), so changing one
  // means rebalancing the others.
  EXPECT_EQ(s.RedToGrayCoef(), 21);
  EXPECT_EQ(s.GreenToGrayCoef(), 71);
  EXPECT_EQ(s.BlueToGrayCoef(), 8);
  EXPECT_EQ(s.DefMinFileSize(), -1);
  EXPECT_TRUE(s.AutoFragmentBitmap());
  EXPECT_EQ(s.TempPath(), "");
  EXPECT_TRUE(s.UseCMYKProfile());
  EXPECT_EQ(s.ColorReductionAlgorithm(), -1);
  EXPECT_EQ(s.ColorReductionQuality(), -1);
  EXPECT_TRUE(s.ApplyColorProfileOnRendering());
  EXPECT_EQ(s.ImageProcMaxThreads(), 4);
  EXPECT_EQ(s.ImageProcThreadsMinSize(), 65536);
  EXPECT_FALSE(s.EnableCMS());
  // Compared with what the function returns at run time, not with a literal, so this check holds
  // whichever converter is the default.
  EXPECT_EQ(s.ConvertColorFunction(), DefaultConvertColorFunction());
  EXPECT_FALSE(s.UseDefaultFileExists());
  EXPECT_EQ(s.WICFileTypes(), "");
  EXPECT_EQ(s.JPEGEngine(), zvenAuto);
  EXPECT_EQ(s.PNGEngine(), zvenAuto);
  EXPECT_EQ(s.JPEG2000Engine(), zvenAuto);
  EXPECT_EQ(s.CameraRawEngine(), zvenAuto);
  EXPECT_EQ(s.PDFEngine(), zvenAuto);
  EXPECT_EQ(s.WebPEngine(), zvenAuto);
  EXPECT_FALSE(s.UseRelativeStreams());
  EXPECT_EQ(s.DefaultDpiX(), 300);
  EXPECT_EQ(s.DefaultDpiY(), 300);
  EXPECT_EQ(s.ThumbnailSize(), 250);
  EXPECT_EQ(s.EXIFInteroperabilityIndexUsage(), zviiApplyAndReset);
  EXPECT_FALSE(s.AutoSetBitDepth());
  EXPECT_FALSE(s.AutoAdjustDPI());
  EXPECT_EQ(s.OpenDialogMaxMultiSelFiles(), 1000);
  EXPECT_EQ(s.MsgLanguage(), msSystem);

  // Imaging.
  EXPECT_EQ(s.DefaultPreviewsZoomFilter(), 9);  // rfFastLinear
  EXPECT_EQ(s.DefaultRotateAntiAlias(), zvrFast);
  EXPECT_EQ(s.DefaultPreviewHistogramScale(), zvhsLinearClipped);
  // Read straight from the stored values, which pins the raw -1 that is held.
  EXPECT_EQ(s.StoredValues().fDefaultCoresCount, -1);
  EXPECT_EQ(s.ProcessingDelayInterval(), 100);
  EXPECT_TRUE(s.UseGDIPlus());
  EXPECT_TRUE(s.AutoLocateOnDisk());
  EXPECT_EQ(s.DefaultAlphaThreshold(), 225);

  // Input/output.
  EXPECT_EQ(s.BufferedReadStreamSize(), 1024);
  EXPECT_FALSE(s.AutoOptimizeOnSave());
  EXPECT_FALSE(s.UseEXIFDateTime());
  EXPECT_EQ(s.EMFBackgroundColor(), clNone);
  EXPECT_EQ(s.MaxImageEMFSize(), 8000);
  // Equal to 8000 * 8000, the square of the MaxImageEMFSize default checked just before. The two
  // are separate settings, so changing one default doesn't move the other.
  EXPECT_EQ(s.MaxImageEMFMatrixSize(), 64000000);
  EXPECT_EQ(s.ObjectsTIFFTag(), 40101);
  EXPECT_EQ(s.EXIFMakerNotesHandling(), zvmhDecodeOrDiscardRaw);
  EXPECT_EQ(s.JPEG2000SliceMemoryThreshold(), 300000000);
  EXPECT_FALSE(s.DICOMKeepMainImageTag());
  EXPECT_EQ(s.DICOMWindowingStrategy(), zvwsCalculateFromActualPixels);
  EXPECT_TRUE(s.UTF8EncodeImagingAnnot());
  EXPECT_FALSE(s.EmbedPDFFontsAsCID());
  EXPECT_EQ(s.ClipboardCopyFormats(), (TZVClipboardFormats{zvfZelvaro, zvfPNG}));
  EXPECT_TRUE(s.AutoPromptForPassword());
  EXPECT_EQ(s.ProxyAddress(), "");
  EXPECT_EQ(s.ProxyUser(), "");
  EXPECT_EQ(s.ProxyPassword(), "");
  EXPECT_FALSE(s.EnableDLLMode());
  EXPECT_TRUE(s.ActivePlugIns().Empty());
  EXPECT_FALSE(s.DLLLoadingLogEnabled());
  // The log text isn't empty at the start: with no active plug-ins and logging disabled, the
  // getter still returns this sentence. Code that tests for an empty log would misread the initial
  // state.
  EXPECT_EQ(s.DLLLoadingLog(), "No plug-ins loaded");
  // The text carries the version number, so a version change has to be made here as well as in the
  // version checks at the end of this function.
  EXPECT_EQ(s.AttributionStr(), "Created with Zelvaro 1.0.0 - https://www.zelvaro.org");

  // Dialogs and previews.
  EXPECT_FALSE(s.UseWindowsOpenSaveDialogs());
  EXPECT_EQ(s.PreviewImageBackgroundStyle(), zvbsSolid);
  EXPECT_EQ(s.PreviewImageBackgroundColor(), clBtnFace);
  // This list holds bare extensions parted by commas, while the explorer list that follows holds
  // "*." masks parted by semicolons. The two formats can't be swapped.
  EXPECT_EQ(s.PreviewAdditionalMultipageExts(), "mpg,mpeg,wmv,avi");
  // The adjacent literals join into one string. Its final semicolon is part of the value, so code
  // that splits the list gets an empty last item.
  EXPECT_EQ(s.MViewExplorerThumbnailExts(),
            "*.AVI;*.MPG;*.MPEG;*.WMV;*.ASF;*.IVF;*.WM;*.MP4;*.MOV;*.QT;*.RM;*.M2TS;*.MTS;*.MOD;"
            "*.MKV;");
  EXPECT_FALSE(s.UseButtonGlyphsInDialogs());
  EXPECT_EQ(s.DefDialogCenter(), nullptr);
  EXPECT_EQ(s.DialogMeasureUnit(), zvduInches);
  EXPECT_EQ(s.DefaultDialogFont(), "");
  EXPECT_EQ(s.DefaultDialogFont_Height(), 0.0);
  EXPECT_EQ(s.CustomHintTimeout(), 10000);
  EXPECT_EQ(s.HintStyle().BorderColor, cl3DDkShadow);
  EXPECT_EQ(s.HintStyle().FillColor, clWhite);
  EXPECT_EQ(s.HintStyle().Transparency, 128);
  // 0.01 has no exact binary form, so it is compared within a few units in the last place; the
  // zero minimum that follows can be compared exactly.
  EXPECT_DOUBLE_EQ(s.PrintDialogMarginsIncrement(), 0.01);
  EXPECT_EQ(s.PrintDialogMarginsMinValue(), 0.0);
  EXPECT_EQ(s.LayerPropertiesDialogLeft(), -1);
  EXPECT_EQ(s.LayerPropertiesDialogTop(), -1);
  EXPECT_EQ(s.LayerPropertiesDialogWidth(), 0);
  EXPECT_EQ(s.LayerPropertiesDialogHeight(), 0);
  EXPECT_EQ(s.IOPreviewsDialogLeft(), -1);
  EXPECT_EQ(s.IOPreviewsDialogTop(), -1);
  EXPECT_EQ(s.IOPreviewsDialogWidth(), 0);
  EXPECT_EQ(s.IOPreviewsDialogHeight(), 0);
  EXPECT_FALSE(s.LayerPropertiesAdvancedTab());
  // Sixteen name=value lines, ColorA to ColorP, joined by CR LF with no line break after the last.
  // The comparison is exact, so order, letter case and line endings all count.
  EXPECT_EQ(s.ColorDialogCustomColors(),
            "ColorA=D670DA\r\nColorB=8B3D48\r\nColorC=FF901E\r\nColorD=ED9564\r\n"
            "ColorE=EBCE87\r\nColorF=908070\r\nColorG=4F4F2F\r\nColorH=2F6B55\r\n"
            "ColorI=008080\r\nColorJ=7FFF00\r\nColorK=00FC7C\r\nColorL=32CD9A\r\n"
            "ColorM=B9DAFF\r\nColorN=00D7FF\r\nColorO=20A5DA\r\nColorP=1E69D2");

  // Measuring and layers.
  EXPECT_EQ(s.DefaultMeasureUnit(), zvuPixels);
  // The order must follow the numeric values of TZVUnits, because the loop uses one index for both
  // the enumerator and the expected name. A unit inserted in the middle of the enum needs its name
  // at the same place here.
  const char* units[] = {"Pixels",  "Inches",     "KM",   "M",     "CM",   "MM",
                         "Microns", "Nanometers", "Feet", "Yards", "Miles"};
  // The index is streamed into the failure message, since each pass fails on the same source line.
  for (int u = 0; u < kMeasureUnitCount; ++u)
    EXPECT_EQ(s.MeasureUnits(static_cast<TZVUnits>(u)), units[u]) << u;
  EXPECT_EQ(s.MeasureDecimalPlaces(), 2);
  EXPECT_EQ(s.PolygonAutoCloseDistance(), 10);
  EXPECT_EQ(s.MinZoomDisplayGrid(), 400);
  EXPECT_EQ(s.GridPen().Mode, TZVGridPen::pmNot);
  EXPECT_EQ(s.GridPen().Style, TZVGridPen::psSolid);
  EXPECT_EQ(s.GridPen().Width, 1);
  EXPECT_EQ(s.GridPen().Color, clBlack);
  EXPECT_EQ(s.GridMajorStep(), 0);
  EXPECT_EQ(s.GuidelineCount(), 5);
  EXPECT_EQ(s.SelectionGridColor(), 0xA0A0A0);
  EXPECT_EQ(s.DefaultLayerShape(), 1);  // zvsEllipse
  EXPECT_EQ(s.DefaultLayerText(), "");
  EXPECT_FALSE(s.DefaultLayerEnableFormatting());
  EXPECT_EQ(s.LayerCurveQuality(), 4);
  EXPECT_EQ(s.LayerCacheMethods(),
            (TZVCacheMethods{zvcmImageLayerRendering, zvcmImageLayerContent,
                             zvcmOtherLayerRendering, zvcmOtherLayerContent}));
  EXPECT_EQ(s.LayerShadowAlphaThreshold(), 50);
  EXPECT_EQ(s.LayerRotationGripMaxDist(), 70);
  EXPECT_EQ(s.AutoScale(), zvdsEnabled);

  // Scanning.
  EXPECT_EQ(s.TwainCompatibilityOptions(),
            TZVTwainCompatibilityOptions{zvtcCropBufferedTransferImage});
  EXPECT_EQ(s.TwainDialogCentering(), zvcDefaultPosition);
  EXPECT_FALSE(s.IsInsideTwain());
  EXPECT_EQ(s.TwainTransferBufferSize(), 1048576);
  EXPECT_EQ(s.TwainLoopTimeOut(), 0);

  // Toolbars and menus.
  EXPECT_TRUE(s.ToolbarsAllowExtraControls());
  EXPECT_EQ(s.PopupMenuImageHue(), 0);

  // Sub-objects.
  const TIOParamDefaults& io = s.IOParamDefaults();
  EXPECT_FALSE(io.EnableAdjustOrientation);
  EXPECT_FALSE(io.RAW_AutoAdjustColors);
  EXPECT_FALSE(io.RAW_HalfSize);
  EXPECT_FALSE(io.RAW_GetEmbeddedJpeg);
  EXPECT_EQ(io.RAW_EmbeddedJpegMinWidth, 800);
  EXPECT_EQ(io.RAW_EmbeddedJpegMinHeight, 800);
  EXPECT_EQ(io.RAW_EmbeddedJpegLoading, 0);  // zvrlDefault
  EXPECT_EQ(io.RAW_Interpolation, 0);  // zvRAWInterpolationLinear
  EXPECT_TRUE(io.RAW_QuickInterpolate);
  EXPECT_FALSE(io.RAW_UseAutoWB);
  EXPECT_FALSE(io.RAW_UseCameraWB);
  EXPECT_EQ(io.JPEG_DCTMethod, 0);  // ioJPEG_ISLOW
  EXPECT_EQ(io.JPEG_Quality, 80);
  EXPECT_EQ(io.JPEG_Scale, 1);  // ioJPEG_FULLSIZE
  EXPECT_FALSE(io.PSD_LoadLayers);
  EXPECT_EQ(io.DICOM_Range, 0);  // zvdrAdjust

  const TZVPdfViewerDefaults& pdf = s.PdfViewerDefaults();
  EXPECT_EQ(pdf.SelectionColor, 16748574);
  EXPECT_EQ(pdf.SelectionMerging, 3);
  EXPECT_EQ(pdf.HighlightColor, 3313406);
  EXPECT_EQ(pdf.FormFieldColor, 16748574);
  EXPECT_EQ(pdf.FormFieldAlpha, 25);
  EXPECT_EQ(pdf.Options, 135u);
  // The resolution is derived, not fixed: the system's horizontal DPI when it is above 1,
  // otherwise 72. Repeating the rule here lets the check pass on machines with different screens.
  EXPECT_EQ(pdf.DPI(), SystemInfo().DpiX > 1 ? SystemInfo().DpiX : 72);
  // Checked after DPI() has been read, so working out the fallback must not mark the value as
  // stored.
  EXPECT_FALSE(pdf.DPIStored());

  const TZVSVGParams& svg = s.SVGParams();
  EXPECT_FALSE(svg.AllowWebDownload);
  EXPECT_EQ(svg.ForceBackground, clNone);
  EXPECT_EQ(svg.MaxLayerSize, 10000);
  EXPECT_EQ(svg.MaxPointCount, 5000);
  EXPECT_EQ(svg.MaxTagCount, 2000);

  // Version.
  EXPECT_EQ(s.ZelvaroVersion().VersionStr(), "1.0.0");
  // The numeric form of version "1.0.0" is 1000, kept alongside the text form and changed together
  // with it.
  EXPECT_EQ(s.ZelvaroVersion().Version(), 1000);
  EXPECT_EQ(s.ZelvaroVersion().DateStr(), "2025-06-01");
}

TEST(SettingsDefaults, DesignModeObjectHoldsEveryDefault) {
  TZVGlobalSettings s(/*designMode=*/true);
  // Fatal on purpose: if the object doesn't answer from its own values, the list of defaults would
  // be checking something else, so the test stops here.
  ASSERT_TRUE(s.Authoritative());
  ExpectDefaults(s);
}

TEST(SettingsDefaults, ProcessObjectHoldsEveryDefault) {
  // The process-wide object outlives a single test, so without this call the outcome would depend
  // on which tests ran earlier in the same process and what they set.
  FinalizeProcessSettings();  // start from a fresh process-wide object
  ExpectDefaults(ProcessSettings());
}

TEST(SettingsDefaults, KeyboardShortcutTable) {
  // Virtual keys: VK_OEM_PLUS 0xBB, VK_OEM_COMMA 0xBC, VK_OEM_MINUS 0xBD, VK_OEM_PERIOD 0xBE,
  // VK_OEM_4 0xDB, VK_OEM_6 0xDD, F2 0x71, F4 0x73, F5 0x74, F10 0x79.
  struct Row {
    TZVKeyboardShortcut id;
    // Modifier bits plus a key code in the low byte. Letters and digits use their ASCII codes,
    // which are also their virtual-key codes: scCtrl + 'L' is 0x4000 + 0x4C = 0x404C.
    TShortCut expected;
  };
  // A key combination isn't unique across the table: Ctrl with 0xBE increases both font size and
  // border, and F2 both edits text and renames. A lookup from key to command therefore needs to
  // know the context.
  const Row rows[] = {
      {zvksLeftAlign, scCtrl + 'L'},       {zvksCenterAlign, scCtrl + 'E'},
      {zvksRightAlign, scCtrl + 'R'},      {zvksJustified, scCtrl + 'J'},
      {zvksCopy, scCtrl + 'C'},            {zvksCut, scCtrl + 'X'},
      {zvksPaste, scCtrl + 'V'},           {zvksFontSelect, scCtrl + 'D'},
      {zvksBold, scCtrl + 'B'},            {zvksItalic, scCtrl + 'I'},
      {zvksUnderline, scCtrl + 'U'},       {zvksBackColorSelect, scCtrl + 'G'},
      {zvksIncreaseFontSize, scCtrl + 0xBE}, {zvksDecreaseFontSize, scCtrl + 0xBC},
      {zvksClearFormatting, scCtrl + ' '}, {zvksSelectAll, scCtrl + 'A'},
      {zvksProperties, scAlt + 0x0D},      {zvksDelete, 0x2E},
      {zvksUndo, scCtrl + 'Z'},            {zvksRedo, scCtrl + 'Y'},
      {zvksZoomIn, scCtrl + 0xBB},         {zvksZoomOut, scCtrl + 0xBD},
      {zvksResetZoom, scCtrl + '0'},       {zvksSendBackward, scCtrl + 0xDB},
      {zvksBringForward, scCtrl + 0xDD},   {zvksEditText, 0x71},
      {zvksIncreaseBorder, scCtrl + 0xBE}, {zvksDecreaseBorder, scCtrl + 0xBC},
      {zvksIncreaseCurve, scAlt + 0x26},   {zvksDecreaseCurve, scAlt + 0x28},
      {zvksInvertAngle, scAlt + 'I'},      {zvksFind, scCtrl + 'F'},
      {zvksFindNext, scShift + 0x73},      {zvksReplace, scCtrl + 'H'},
      {zvksRename, 0x71},                  {zvksRefresh, 0x74},
      {zvksOpenParent, scAlt + 0x25},      {zvksSystemMenu, scShift + 0x79},
      {zvksOpenFile, 0x0D},
  };
  // Adding a shortcut to the enum stops compilation until a row is added here. Only the number of
  // rows is compared, so each id should appear once.
  static_assert(std::size(rows) == kKeyboardShortcutCount);
  // A design-mode object keeps its own values, so the shortcut changed at the end of this test
  // doesn't reach the process-wide settings.
  TZVGlobalSettings s(true);
  for (const Row& r : rows) {
    EXPECT_EQ(s.KeyboardShortcuts(r.id), r.expected) << r.id;
    // Checks the constant table as well as the getter, so a failure shows whether the table or the
    // reading of it is off. The table is indexed by the id, so its order must follow the enum.
    EXPECT_EQ(kDefaultKeyboardShortcuts[r.id], r.expected) << r.id;
  }
  // The decimal values as the table of defaults lists them.
  EXPECT_EQ(s.KeyboardShortcuts(zvksIncreaseFontSize), 16574);
  // 0x8000 + 0x0D is 32768 + 13 = 32781. The other sums work the same way, such as 8192 + 115 =
  // 8307 for Shift+F4.
  EXPECT_EQ(s.KeyboardShortcuts(zvksProperties), 32781);
  EXPECT_EQ(s.KeyboardShortcuts(zvksFindNext), 8307);
  EXPECT_EQ(s.KeyboardShortcuts(zvksSystemMenu), 8313);

  s.SetKeyboardShortcuts(zvksFind, scCtrl + scShift + 'F');
  // The modifiers are separate bits, so adding them combines them: 0x4000 + 0x2000 + 0x46 =
  // 0x6046. Reading it back shows that the setter replaces the default.
  EXPECT_EQ(s.KeyboardShortcuts(zvksFind), 0x6046);
}

TEST(SettingsDefaults, ArrayIndexesAreChecked) {
  TZVGlobalSettings s(true);
  try {
    // There are 39 shortcuts, numbered 0 to 38, so 39 is the first invalid index and tests the
    // edge of the range.
    s.KeyboardShortcuts(static_cast<TZVKeyboardShortcut>(39));
    // Reached only when the call above didn't throw. FAIL records the failure and returns from the
    // test, so the handler below isn't involved.
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_EQ(e.Code(), 4);
    EXPECT_STREQ(e.what(), "Index out of bounds (39)");
  }
  // Negative indexes must be refused too, which a check of the upper limit alone on a signed value
  // would miss. Setters are held to the same range as getters.
  EXPECT_THROW(s.SetKeyboardShortcuts(static_cast<TZVKeyboardShortcut>(-1), 0), EZVException);
  // Eleven units are numbered 0 to 10, so 11 is the first one past the end.
  EXPECT_THROW(s.MeasureUnits(static_cast<TZVUnits>(11)), EZVException);
  EXPECT_THROW(s.SetMeasureUnits(static_cast<TZVUnits>(-3), "x"), EZVException);
}

TEST(SettingsDefaults, MachineFactsComeFromTheSystemTable) {
  // A full copy, because the lines below overwrite the table shared by the whole process. Keep the
  // checks before the restore non-fatal: an ASSERT that failed there would return early and leave
  // the made-up metrics to later tests.
  TZVSystemInfo saved = SystemInfo();
  // The metrics get different values so that a getter reading the wrong field is caught.
  SystemInfo().EdgeX = 3;
  SystemInfo().EdgeY = 4;
  SystemInfo().BorderX = 5;
  SystemInfo().BorderY = 6;
  SystemInfo().VScrollBarWidth = 19;   // width of a vertical bar
  SystemInfo().HScrollBarHeight = 15;  // height of a horizontal bar
  SystemInfo().ScreenBitsPerPixel = 24;
  SystemInfo().DpiX = 120;
  SystemInfo().DpiY = 144;
  SystemInfo().RemoteSession = true;
  // Created after the table is filled, so the made-up metrics are in place whether a value is read
  // on construction or on each call.
  TZVGlobalSettings s(true);
  EXPECT_EQ(s.EdgeX(), 3);
  EXPECT_EQ(s.EdgeY(), 4);
  EXPECT_EQ(s.BorderX(), 5);
  EXPECT_EQ(s.BorderY(), 6);
  // The two scroll-bar metrics are crossed over, as the view's edge arithmetic expects.
  EXPECT_EQ(s.VScrollWidth(), 15);
  // The 19 set as the vertical bar's width comes back as HScrollHeight, and the 15 set as the
  // horizontal bar's height as VScrollWidth. Straightening this in the getters would break the
  // callers that rely on it.
  EXPECT_EQ(s.HScrollHeight(), 19);
  EXPECT_EQ(s.SystemColors(), 24);
  EXPECT_EQ(s.SystemDpiX(), 120);
  EXPECT_EQ(s.SystemDpiY(), 144);
  EXPECT_TRUE(s.IsRemoteSession());
  EXPECT_EQ(s.PdfViewerDefaults().DPI(), 120);
  // 1 is the edge case of the fallback, which needs a DPI above 1 to use the system value. The
  // object already exists at this point, so the next check also shows that DPI() follows later
  // changes to the table.
  SystemInfo().DpiX = 1;
  EXPECT_EQ(s.PdfViewerDefaults().DPI(), 72);
  SystemInfo() = saved;

  EXPECT_EQ(s.OpSys(), zvosUnknown);
  EXPECT_TRUE(s.UnicodeOS());
  // Memory and pointer devices differ between machines, so only lower bounds are checked; a
  // machine with no pointer device passes.
  EXPECT_GT(s.PhysicalMemory(), 0u);
  EXPECT_GE(s.PointerDeviceCount(), 0);
}

}  // namespace
}  // namespace zelvaro
