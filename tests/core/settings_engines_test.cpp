// The codec engine chosen per format, and plug-in availability.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/settings.h"
#include "support/settings_fixture.h"

namespace zelvaro {
namespace {

using test::SettingsTest;

// A format registry holding the listed file types.
class FakeRegistry : public TZVFileFormatRegistry {
 public:
  explicit FakeRegistry(std::set<TIOFileType> types) : types_(std::move(types)) {}
  int32_t Count() const override { return static_cast<int32_t>(types_.size()); }
  bool HasFileType(TIOFileType t) const override { return types_.count(t) != 0; }

 private:
  std::set<TIOFileType> types_;
};

// Installs hooks under which exactly the plug-ins in `present` load.
void PlugInsPresent(TZVPlugIns present, bool webpGraphicClass = false) {
  TZVSettingsHooks h;
  h.LoadPlugIn = [present](TZVPlugIn p, const std::string&) { return present.Contains(p); };
  h.GraphicClassRegistered = [webpGraphicClass](const std::string& ext) {
    return webpGraphicClass && ext == ".webp";
  };
  SetSettingsHooks(h);
}

// The bool given to ActivePDFEngine and ActiveWebPEngine is the loading flag. With no library the
// two formats are opposites: PDF can be written natively but not read, while WebP can be read
// through WIC but not written.
TEST_F(SettingsTest, EveryEngineAutoWithoutLibraries) {
  RegisterNativeCodec(zvefJPEG);
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenNative);
  EXPECT_EQ(s.ActivePNGEngine(), zvenWIC);        // no compiled-in PNG codec registered
  EXPECT_EQ(s.ActiveJPEG2000Engine(), zvenDLL);   // no native, no system codecs: last resort
  EXPECT_EQ(s.ActiveCameraRawEngine(), zvenWIC);
  EXPECT_EQ(s.ActivePDFEngine(false), zvenNative);
  EXPECT_EQ(s.ActivePDFEngine(true), zvenNone);
  EXPECT_EQ(s.ActiveWebPEngine(true), zvenWIC);
  EXPECT_EQ(s.ActiveWebPEngine(false), zvenNone);
}

// One row of the matrix: the engine set with SetEngine, the codecs that exist, and what the
// format's Active getter must answer.
struct ResolutionCase {
  TZVEngineFormat format;
  TZVImagingEngine configured;
  bool native;    // compiled-in codec registered
  bool codecLib;  // external codec library present
  TZVImagingEngine expected;
};

// Under Auto the external library wins over a compiled-in codec, which wins over WIC. JPEG with
// both codecs gives zvenDLL, with only the native one zvenNative, with neither zvenWIC. JPEG 2000
// may not use WIC, so it ends at zvenDLL even without the library. A configured engine that the
// format does not allow, or a native codec that is not registered, is resolved as if Auto had been
// set. zvenDLL and zvenNone are taken as they stand.
TEST_F(SettingsTest, EngineResolutionMatrix) {
  const ResolutionCase cases[] = {
      // JPEG (system codecs allowed, no legacy engine).
      {zvefJPEG, zvenAuto, false, false, zvenWIC},
      {zvefJPEG, zvenAuto, true, false, zvenNative},
      {zvefJPEG, zvenAuto, true, true, zvenDLL},
      {zvefJPEG, zvenAuto, false, true, zvenDLL},
      {zvefJPEG, zvenNative, false, false, zvenWIC},  // native missing: resolved as Auto
      {zvefJPEG, zvenNative, false, true, zvenDLL},
      {zvefJPEG, zvenNative, true, true, zvenNative},
      {zvefJPEG, zvenDLL, false, false, zvenDLL},     // taken as configured
      {zvefJPEG, zvenWIC, true, true, zvenWIC},
      {zvefJPEG, zvenLegacy, true, false, zvenNative},
      {zvefJPEG, zvenLegacy, false, false, zvenWIC},
      {zvefJPEG, zvenNone, true, true, zvenNone},
      // PNG behaves like JPEG.
      {zvefPNG, zvenAuto, true, false, zvenNative},
      {zvefPNG, zvenAuto, false, false, zvenWIC},
      {zvefPNG, zvenNative, false, false, zvenWIC},
      {zvefPNG, zvenLegacy, false, true, zvenDLL},
      // JPEG 2000: no system codecs, no legacy engine.
      {zvefJPEG2000, zvenAuto, false, false, zvenDLL},
      {zvefJPEG2000, zvenAuto, true, false, zvenNative},
      {zvefJPEG2000, zvenAuto, true, true, zvenDLL},
      {zvefJPEG2000, zvenWIC, true, false, zvenNative},
      {zvefJPEG2000, zvenWIC, false, false, zvenDLL},
      {zvefJPEG2000, zvenLegacy, true, false, zvenNative},
      {zvefJPEG2000, zvenNative, true, true, zvenNative},
      {zvefJPEG2000, zvenNone, false, false, zvenNone},
      // Camera raw: never native; system codecs and the legacy engine allowed.
      {zvefCameraRaw, zvenAuto, false, false, zvenWIC},
      {zvefCameraRaw, zvenAuto, true, false, zvenWIC},
      {zvefCameraRaw, zvenAuto, false, true, zvenDLL},
      {zvefCameraRaw, zvenNative, true, false, zvenWIC},
      {zvefCameraRaw, zvenLegacy, false, false, zvenLegacy},
      {zvefCameraRaw, zvenWIC, false, true, zvenWIC},
      {zvefCameraRaw, zvenDLL, false, false, zvenDLL},
      {zvefCameraRaw, zvenNone, false, false, zvenNone},
  };
  for (const ResolutionCase& c : cases) {
    // Each row needs a fresh object, since a resolved engine and the results of plug-in probes are
    // remembered. A row without the library installs no hooks and relies on this reset to drop
    // those of the row before.
    test::ResetProcessSettings();
    if (c.codecLib) PlugInsPresent(TZVPlugIns{zvpiZVLib});
    // Registered before the getter runs, because the first resolution is cached and a codec added
    // later would go unnoticed.
    RegisterNativeCodec(c.format, c.native);
    TZVGlobalSettings& s = ProcessSettings();
    s.SetEngine(c.format, c.configured);
    // No row expects zvenAuto, so a format added to the table but not to the switch fails the
    // comparison instead of passing unnoticed.
    TZVImagingEngine got = zvenAuto;
    switch (c.format) {
      case zvefJPEG: got = s.ActiveJPEGEngine(); break;
      case zvefPNG: got = s.ActivePNGEngine(); break;
      case zvefJPEG2000: got = s.ActiveJPEG2000Engine(); break;
      case zvefCameraRaw: got = s.ActiveCameraRawEngine(); break;
      default: break;
    }
    EXPECT_EQ(got, c.expected) << "format " << c.format << " configured " << c.configured
                               << " native " << c.native << " lib " << c.codecLib;
  }
}

// The cached answer goes stale on purpose: registering a codec does not touch it. Only a call with
// true, or a new setting, makes the engine be worked out again.
TEST_F(SettingsTest, ResolvedEngineIsCachedUntilRecheckOrChange) {
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenWIC);
  RegisterNativeCodec(zvefJPEG);  // registered after the first resolution
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenWIC);
  // The recheck also replaces the cached value, which is why the plain call after it answers
  // zvenNative as well.
  EXPECT_EQ(s.ActiveJPEGEngine(true), zvenNative);
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenNative);
  s.SetJPEGEngine(zvenDLL);
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenDLL);
  // Going back to Auto must not bring back the earlier zvenDLL. The native codec is still
  // registered and there is no library, so the result is zvenNative.
  s.SetJPEGEngine(zvenAuto);
  EXPECT_EQ(s.ActiveJPEGEngine(), zvenNative);
}

TEST_F(SettingsTest, SetImagingEnginesLeavesPdfAndWebPAlone) {
  TZVGlobalSettings& s = ProcessSettings();
  // PDF gets a value other than the default first, so that a bulk setter which touched it would
  // show.
  s.SetPDFEngine(zvenLegacy);
  s.SetImagingEngines(zvenDLL);
  EXPECT_EQ(s.JPEGEngine(), zvenDLL);
  EXPECT_EQ(s.PNGEngine(), zvenDLL);
  EXPECT_EQ(s.JPEG2000Engine(), zvenDLL);
  EXPECT_EQ(s.CameraRawEngine(), zvenDLL);
  EXPECT_EQ(s.PDFEngine(), zvenLegacy);
  EXPECT_EQ(s.WebPEngine(), zvenAuto);
  // The value 6 is outside both enumerations. The casts get it past the compiler, and the range
  // checks of the setter and the getter have to refuse it.
  EXPECT_THROW(s.SetJPEGEngine(static_cast<TZVImagingEngine>(6)), EZVException);
  EXPECT_THROW(s.Engine(static_cast<TZVEngineFormat>(6)), EZVException);
}

// The registry field lists the file types the fake registry reports. An empty set means that no
// fake registry is installed at all.
struct PdfCase {
  TZVImagingEngine configured;
  bool loading;
  bool pdfium;
  std::set<TIOFileType> registry;
  TZVImagingEngine expected;
};

// Under Auto PDFium is taken for both directions. Without it, saving is native and loading needs
// 9222 or 8196 in the registry, which gives zvenLegacy, or else zvenNone. Native covers saving
// only: loading turns to PDFium if present and otherwise to zvenNone, even with 9222 registered.
// Unlike JPEG, a configured zvenDLL without its library gives zvenNone, and so does zvenLegacy
// without a registry entry.
TEST_F(SettingsTest, PdfEngineTable) {
  const PdfCase cases[] = {
      {zvenAuto, false, false, {}, zvenNative},
      {zvenAuto, true, false, {}, zvenNone},
      {zvenAuto, true, false, {9222}, zvenLegacy},
      {zvenAuto, true, false, {8196}, zvenLegacy},
      {zvenAuto, true, true, {}, zvenDLL},
      {zvenAuto, false, true, {}, zvenDLL},
      {zvenNative, true, true, {}, zvenDLL},
      {zvenNative, false, true, {}, zvenNative},
      {zvenNative, true, false, {9222}, zvenNone},
      {zvenDLL, false, false, {}, zvenNone},
      {zvenDLL, true, true, {}, zvenDLL},
      {zvenLegacy, false, false, {8196}, zvenLegacy},
      {zvenLegacy, false, false, {}, zvenNone},
      {zvenLegacy, true, true, {9222}, zvenLegacy},
      {zvenWIC, true, true, {9222}, zvenNone},
      {zvenNone, false, true, {}, zvenNone},
  };
  for (const PdfCase& c : cases) {
    test::ResetProcessSettings();
    if (c.pdfium) PlugInsPresent(TZVPlugIns{zvpiPDFium});
    TZVGlobalSettings& s = ProcessSettings();
    // The settings object takes ownership of the registry, which must be in place before the
    // engine is resolved below.
    if (!c.registry.empty()) s.SetFileFormats(std::make_unique<FakeRegistry>(c.registry));
    s.SetPDFEngine(c.configured);
    EXPECT_EQ(s.ActivePDFEngine(c.loading), c.expected)
        << "configured " << c.configured << " loading " << c.loading << " pdfium " << c.pdfium;
  }
}

// The three availability flags are independent: the libwebp plug-in loads, a graphic class is
// registered for .webp, and the registry has file type 8202.
struct WebPCase {
  TZVImagingEngine configured;
  bool loading;
  bool libwebp;
  bool graphicClass;
  bool legacyEntry;
  TZVImagingEngine expected;
};

// Auto takes libwebp or the legacy entry for both directions. With neither, loading uses the
// registered graphic class as zvenNative and then WIC, and saving has no engine. An explicit
// choice does not fall back: zvenDLL without libwebp gives zvenNone although a graphic class and a
// legacy entry exist. WIC is for loading only, so the row that saves with it gives zvenNone.
TEST_F(SettingsTest, WebPEngineTable) {
  const WebPCase cases[] = {
      {zvenAuto, true, false, false, false, zvenWIC},
      {zvenAuto, false, false, false, false, zvenNone},
      {zvenAuto, true, true, false, false, zvenDLL},
      {zvenAuto, false, true, false, false, zvenDLL},
      {zvenAuto, true, false, true, false, zvenNative},
      {zvenAuto, false, false, true, false, zvenNone},
      {zvenAuto, false, false, false, true, zvenLegacy},
      {zvenAuto, true, false, false, true, zvenLegacy},
      {zvenDLL, true, false, true, true, zvenNone},
      {zvenNative, true, false, false, false, zvenNone},
      {zvenNative, true, true, true, false, zvenNative},
      {zvenLegacy, true, true, true, true, zvenLegacy},
      {zvenWIC, true, true, true, true, zvenWIC},
      {zvenWIC, false, false, false, false, zvenNone},
      {zvenNone, true, true, true, true, zvenNone},
  };
  for (const WebPCase& c : cases) {
    test::ResetProcessSettings();
    // Hooks are installed for every row, even with an empty plug-in set, because they also carry
    // the graphic class flag.
    PlugInsPresent(c.libwebp ? TZVPlugIns{zvpiWebP} : TZVPlugIns{}, c.graphicClass);
    TZVGlobalSettings& s = ProcessSettings();
    if (c.legacyEntry) s.SetFileFormats(std::make_unique<FakeRegistry>(std::set<TIOFileType>{8202}));
    s.SetWebPEngine(c.configured);
    EXPECT_EQ(s.ActiveWebPEngine(c.loading), c.expected)
        << "configured " << c.configured << " loading " << c.loading << " lib " << c.libwebp
        << " class " << c.graphicClass << " legacy " << c.legacyEntry;
  }
}

// The file type picks the format's engine and the flag is passed on to it, as the two PDF lines
// show. ftJP2 and ftJ2K share the JPEG 2000 engine. ftBMP and ftTIFF have no engine setting and
// answer zvenNative.
TEST_F(SettingsTest, EngineByFileType) {
  RegisterNativeCodec(zvefJPEG);
  RegisterNativeCodec(zvefPNG);
  RegisterNativeCodec(zvefJPEG2000);
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.ActiveEngineForFileType(ftJPEG, true), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftPNG, true), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftJP2, true), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftJ2K, false), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftRAW, true), zvenWIC);
  EXPECT_EQ(s.ActiveEngineForFileType(ftPDF, false), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftPDF, true), zvenNone);
  EXPECT_EQ(s.ActiveEngineForFileType(ftWebP, true), zvenWIC);
  EXPECT_EQ(s.ActiveEngineForFileType(ftBMP, true), zvenNative);
  EXPECT_EQ(s.ActiveEngineForFileType(ftTIFF, false), zvenNative);
}

TEST_F(SettingsTest, NoPlugInIsAvailableHere) {
  TZVGlobalSettings& s = ProcessSettings();
  for (int p = 0; p < kPlugInCount; ++p)
    EXPECT_FALSE(s.PlugInAvailable(TZVPlugIns{static_cast<TZVPlugIn>(p)})) << p;
  EXPECT_TRUE(s.PlugInAvailable(TZVPlugIns{}));  // nothing asked for
  EXPECT_TRUE(s.ActivePlugIns().Empty());
  // A failed probe counts as checked too. The loop asked for each plug-in in turn, and 0x7F has
  // seven bits set, one for each.
  EXPECT_EQ(s.CheckedPlugIns().Bits(), 0x7Fu);
  EXPECT_TRUE(s.RegisterPlugIns(TZVPlugIns{}, true).Empty());
  // A try block instead of EXPECT_THROW, so that the text of the exception can be compared. FAIL
  // covers the case that nothing is thrown.
  try {
    s.PlugInAvailable(TZVPlugIns{zvpiLanguages}, true);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "A library file (zvlang32.dll) required for language support was not found");
  }
  EXPECT_THROW(s.PlugInAvailable(TZVPlugIns{zvpiPDFium}, true), EZVException);
}

TEST_F(SettingsTest, PlugInsAreProbedOnceUnlessRaising) {
  std::vector<std::pair<TZVPlugIn, std::string>> probes;
  TZVSettingsHooks h;
  // Records each attempt and lets only zvpiSevenZip load, so the size of probes counts the calls
  // that got as far as the loader.
  h.LoadPlugIn = [&](TZVPlugIn p, const std::string& path) {
    probes.emplace_back(p, path);
    return p == zvpiSevenZip;
  };
  SetSettingsHooks(h);
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_FALSE(s.PlugInAvailable(TZVPlugIns{zvpiWebP, zvpiZVLib, zvpiZVVision}));
  // Probed in the fixed order: vision library before the codec library.
  ASSERT_EQ(probes.size(), 3u);
  // The ASSERT above ends the test on a wrong count, so these indexes stay inside the vector.
  EXPECT_EQ(probes[0].first, zvpiZVVision);
  EXPECT_EQ(probes[1].first, zvpiZVLib);
  EXPECT_EQ(probes[2].first, zvpiWebP);
  EXPECT_FALSE(s.PlugInAvailable(TZVPlugIns{zvpiWebP}));
  EXPECT_EQ(probes.size(), 3u);  // already checked
  EXPECT_THROW(s.PlugInAvailable(TZVPlugIns{zvpiWebP}, true), EZVException);
  EXPECT_EQ(probes.size(), 4u);  // raising probes again
  EXPECT_TRUE(s.PlugInAvailable(TZVPlugIns{zvpiSevenZip}));
  // Asking with raising on is no error for a plug-in that is loaded.
  EXPECT_TRUE(s.PlugInAvailable(TZVPlugIns{zvpiSevenZip}, true));
  EXPECT_EQ(s.ActivePlugIns(), TZVPlugIns{zvpiSevenZip});

  probes.clear();
  // With a folder given, the empty set stands for every plug-in. The six that are not loaded are
  // tried again, even those already checked, and the result is the set of active ones.
  EXPECT_EQ(s.RegisterPlugIns("/opt/zv/", TZVPlugIns{}), TZVPlugIns{zvpiSevenZip});
  EXPECT_EQ(probes.size(), 6u);  // all but the loaded one
  for (const auto& pr : probes) EXPECT_EQ(pr.second, "/opt/zv/");
}

TEST_F(SettingsTest, DllLoadingLog) {
  TZVGlobalSettings& s = ProcessSettings();
  // Dropped, not kept for later: the text is missing from the log once logging is on.
  s.AddToDLLLoadingLog("ignored while disabled");
  EXPECT_EQ(s.DLLLoadingLog(), "No plug-ins loaded");
  s.SetDLLLoadingLogEnabled(true);
  // The true argument starts a group. A blank line is put in front of it unless the log is still
  // empty, so "first" has none and "group two" does.
  s.AddToDLLLoadingLog("first", true);
  s.AddToDLLLoadingLog("second");
  s.AddToDLLLoadingLog("group two", true);
  EXPECT_EQ(s.DLLLoadingLog(), "first\r\nsecond\r\n\r\ngroup two\r\n");
  // Nothing more once the log holds 10001 characters or more.
  const std::string chunk(998, 'x');  // 1000 characters a line with CR LF
  while (s.DLLLoadingLog().size() < 10001) s.AddToDLLLoadingLog(chunk);
  // The limit is tested before a line is added, so the last line goes in whole. The log starts at
  // 28 characters and grows by 1000 a pass: 9028 is still below 10001, and the tenth chunk brings
  // it to 10028.
  const size_t full = s.DLLLoadingLog().size();
  EXPECT_LT(full, 10001u + 1000u);
  s.AddToDLLLoadingLog("more");
  EXPECT_EQ(s.DLLLoadingLog().size(), full);
}

TEST_F(SettingsTest, LoadedPlugInsAreLogged) {
  TZVSettingsHooks h;
  h.LoadPlugIn = [](TZVPlugIn p, const std::string&) { return p == zvpiPDFium; };
  SetSettingsHooks(h);
  TZVGlobalSettings& s = ProcessSettings();
  // Has to come before the probe, since lines added while the log is off are lost.
  s.SetDLLLoadingLogEnabled(true);
  EXPECT_TRUE(s.PlugInAvailable(TZVPlugIns{zvpiPDFium}));
  EXPECT_EQ(s.DLLLoadingLog(), "libpdfium.so loaded\r\n");
}

}  // namespace
}  // namespace zelvaro
