// Grey values, processor cores, diagnostics texts and password requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <thread>

#include "core/exception.h"
#include "core/settings.h"
#include "support/paths.h"
#include "support/settings_fixture.h"

namespace zelvaro {
namespace {

using test::ScopedMessageLocale;
using test::SettingsTest;

// The three stages share one settings object and must stay in this order: the first relies on the
// default weights, and each setter changes what all later conversions return.
TEST_F(SettingsTest, RGBToGrayByHand) {
  struct Case {
    Byte r, g, b;
    int32_t gray;  // (21 R + 71 G + 8 B) div 100, worked out by hand
  };
  const Case cases[] = {
      {255, 255, 255, 255},  // 25500 / 100
      {255, 0, 0, 53},       // 5355 / 100
      {0, 255, 0, 181},      // 18105 / 100
      {0, 0, 255, 20},       // 2040 / 100
      {0, 0, 0, 0},
      {1, 1, 1, 1},          // 100 / 100
      {10, 20, 30, 18},      // 210 + 1420 + 240 = 1870
      {128, 64, 32, 74},     // 2688 + 4544 + 256 = 7488
      {4, 0, 0, 0},          // 84 / 100 truncates
  };
  TZVGlobalSettings& s = ProcessSettings();
  for (const Case& c : cases)
    EXPECT_EQ(s.RGBToGray(CreateRGB(c.r, c.g, c.b)), c.gray)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  // These weights add up to 100 like the defaults, so white still maps to 255 and nothing leaves
  // the byte range.
  s.SetRedToGrayCoef(30);
  s.SetGreenToGrayCoef(59);
  s.SetBlueToGrayCoef(11);
  // 76.5 is cut to 76, not rounded up.
  EXPECT_EQ(s.RGBToGray(CreateRGB(255, 0, 0)), 76);      // 7650 / 100
  // The sum is 14050, and 140.5 is again cut down, to 140.
  EXPECT_EQ(s.RGBToGray(CreateRGB(100, 150, 200)), 140);  // 3000 + 8850 + 2200
  int32_t r = 0, g = 0, b = 0;
  s.GetColorToGrayCoefficients(r, g, b);
  EXPECT_EQ(r, 30);
  EXPECT_EQ(g, 59);
  EXPECT_EQ(b, 11);
  // Huge coefficients do not overflow.
  s.SetRedToGrayCoef(INT32_MAX);
  s.SetGreenToGrayCoef(INT32_MAX);
  s.SetBlueToGrayCoef(INT32_MAX);
  // The weighted sum is 3 x 255 x INT32_MAX. Even a hundredth of that is about 7.65 times
  // INT32_MAX, so the result has to be clamped to the largest int32_t instead of wrapping.
  EXPECT_EQ(s.RGBToGray(CreateRGB(255, 255, 255)), INT32_MAX);
}

// Writes a fake CPU topology: one entry per logical CPU with its package and core.
std::filesystem::path FakeTopology(const std::string& online,
                                   const std::vector<std::pair<int, int>>& packageCore) {
  // The folder name carries the number of logical CPUs (eight entries give cpu8, six give cpu6),
  // so topologies of different size do not overwrite each other within one scratch folder.
  const std::filesystem::path dir = test::ScratchDir() / ("cpu" + std::to_string(packageCore.size()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "online") << online << "\n";
  // The position in the vector is the logical CPU number, so the caller's online range has to
  // match its length: "0-7" goes with eight entries.
  for (size_t i = 0; i < packageCore.size(); ++i) {
    const auto topo = dir / ("cpu" + std::to_string(i)) / "topology";
    // This must come before the two files are written, because an ofstream creates a file but not
    // the folders above it.
    std::filesystem::create_directories(topo);
    std::ofstream(topo / "physical_package_id") << packageCore[i].first << "\n";
    std::ofstream(topo / "core_id") << packageCore[i].second << "\n";
  }
  return dir;
}

// A core is a distinct pair of package and core number. The eight entries hold the pairs 0/0, 0/1,
// 1/0 and 1/1, hence 4; counting core numbers alone would give 2, counting entries 8.
TEST_F(SettingsTest, CoreCountCountsPhysicalCoresOfAFakeTopology) {
  // Eight logical CPUs: two packages with two cores each, two threads a core.
  const auto dir = FakeTopology("0-7", {{0, 0}, {0, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {1, 1}, {1, 1}});
  // The folder is a static setting and has to be in place before the first CoreCount, which stores
  // what it finds.
  TZVGlobalSettings::SetCpuTopologyDir(dir.string());
  TZVGlobalSettings& s = ProcessSettings();
  // -1 means not detected yet. Reading the field does not start the detection; CoreCount does, and
  // fills it in.
  EXPECT_EQ(s.DefaultCoresCount(), -1);
  EXPECT_EQ(s.CoreCount(), 4);
  EXPECT_EQ(s.DefaultCoresCount(), 4);
  // Detected once: a new topology is read only after DefaultCoresCount goes back to -1.
  const auto six = FakeTopology("0-5", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
  TZVGlobalSettings::SetCpuTopologyDir(six.string());
  EXPECT_EQ(s.CoreCount(), 4);
  s.SetDefaultCoresCount(-1);
  EXPECT_EQ(s.CoreCount(), 6);
  // The allowed maximum of 16 lies above the six cores, so for a large amount of work the core
  // count becomes the limit.
  s.SetImageProcMaxThreads(16);
  EXPECT_EQ(s.ImageProcThreadCount(1 << 20), 6);
}

// Eight threads may all arrive before the count is stored, and each of them must still get the
// finished value, not the -1 that stands for undetected.
TEST_F(SettingsTest, CoreCountIsDetectedOnceUnderConcurrentUse) {
  const auto dir = FakeTopology("0-2", {{0, 0}, {0, 1}, {0, 2}});
  TZVGlobalSettings::SetCpuTopologyDir(dir.string());
  TZVGlobalSettings& s = ProcessSettings();
  int32_t seen[8] = {};
  std::vector<std::thread> threads;
  // i is captured by value, so each thread writes its own element and the array needs no lock. The
  // joins that follow make the results visible to this thread.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&s, &seen, i] { seen[i] = s.CoreCount(); });
  for (auto& t : threads) t.join();
  for (int32_t n : seen) EXPECT_EQ(n, 3);
}

TEST_F(SettingsTest, CoreCountOfThisMachineIsAtLeastOne) {
  // The real number differs between machines, so only the lower bound can be checked.
  EXPECT_GE(ProcessSettings().CoreCount(), 1);
}

// No hooks are installed here, so no plug-in can load and just the built-in engines are listed.
// Square brackets mark the active engine, and the position in the array is the index passed to
// GetDebugStr.
TEST_F(SettingsTest, DiagnosticStringsWithoutPlugIns) {
  TZVGlobalSettings& s = ProcessSettings();
  const char* expected[] = {
      "Zelvaro Version: v1.0.0 (2025-06-01)",
      "ZVVision/ZVLib DLL: Unavailable",
      "ZVLang DLL: Unavailable",
      "PDFium DLL: Unavailable",
      "SevenZip DLL: Unavailable",
      "WebP DLL: Unavailable",
      "ImageMagick DLL: Unavailable",
      "JPEG Engines: [WIC]",
      "PNG Engines: [WIC]",
      "JPEG2000 Engines: None",
      "Raw Engines: [WIC]",
      "PDF Engines: [Native]",
      "WebP Engines: [WIC]",
  };
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(s.GetDebugStr(i), expected[i]) << i;
  // One step past either end gives an empty text, so a caller can count upwards until nothing
  // comes back.
  EXPECT_EQ(s.GetDebugStr(13), "");
  EXPECT_EQ(s.GetDebugStr(-1), "");
  // Status is made of the same thirteen texts: a blank line follows the version and another the
  // six plug-ins, and there is no line break at the end.
  EXPECT_EQ(s.ZelvaroVersion().Status(),
            "Zelvaro Version: v1.0.0 (2025-06-01)\r\n"
            "\r\n"
            "ZVVision/ZVLib DLL: Unavailable\r\n"
            "ZVLang DLL: Unavailable\r\n"
            "PDFium DLL: Unavailable\r\n"
            "SevenZip DLL: Unavailable\r\n"
            "WebP DLL: Unavailable\r\n"
            "ImageMagick DLL: Unavailable\r\n"
            "\r\n"
            "JPEG Engines: [WIC]\r\n"
            "PNG Engines: [WIC]\r\n"
            "JPEG2000 Engines: None\r\n"
            "Raw Engines: [WIC]\r\n"
            "PDF Engines: [Native]\r\n"
            "WebP Engines: [WIC]");
}

// Runs three setups one after the other, with a reset between them because codecs, hooks and
// loaded plug-ins are shared by the process. References from before a reset are not used after it.
TEST_F(SettingsTest, DiagnosticStringsWithNativeCodecsAndPlugIns) {
  RegisterNativeCodec(zvefJPEG);
  RegisterNativeCodec(zvefPNG);
  RegisterNativeCodec(zvefJPEG2000);
  TZVGlobalSettings& s = ProcessSettings();
  // A registered native codec goes in front of WIC and becomes the active engine.
  EXPECT_EQ(s.GetDebugStr(7), "JPEG Engines: [Native], WIC");
  EXPECT_EQ(s.GetDebugStr(8), "PNG Engines: [Native], WIC");
  EXPECT_EQ(s.GetDebugStr(9), "JPEG2000 Engines: [Native]");
  // Choosing an engine moves the brackets but leaves the order of the list alone.
  s.SetPNGEngine(zvenWIC);
  EXPECT_EQ(s.GetDebugStr(8), "PNG Engines: Native, [WIC]");

  test::ResetProcessSettings();
  // Only JPEG is registered again. The reset dropped the other codecs, which is why the JPEG2000
  // line further down lists no Native entry.
  RegisterNativeCodec(zvefJPEG);
  TZVSettingsHooks h;
  h.LoadPlugIn = [](TZVPlugIn p, const std::string&) {
    return p == zvpiZVLib || p == zvpiPDFium || p == zvpiLanguages || p == zvpiWebP;
  };
  // The answers cover each form of version text: a number is shown with a v, an empty text becomes
  // "Loaded", and an exception, reached for zvpiLanguages, becomes "vUnknown" without leaving
  // GetDebugStr.
  h.PlugInVersion = [](TZVPlugIn p) -> std::string {
    if (p == zvpiZVLib) return "7.1";
    if (p == zvpiPDFium) return "";
    if (p == zvpiWebP) return "1.3.2";
    throw std::runtime_error("no version resource");
  };
  SetSettingsHooks(h);
  TZVGlobalSettings& t = ProcessSettings();
  // Asking for the text also loads the plug-in, so the two equal calls give different answers and
  // cannot be merged or swapped.
  EXPECT_EQ(t.GetDebugStr(1), "ZVLib DLL: Available");  // found by this probe
  EXPECT_EQ(t.GetDebugStr(1), "ZVLib DLL: v7.1");       // now loaded
  EXPECT_EQ(t.ZelvaroVersion().ZVLibVersionStr(), "7.1");
  EXPECT_EQ(t.GetDebugStr(2), "ZVLang DLL: Available");
  EXPECT_EQ(t.GetDebugStr(2), "ZVLang DLL: vUnknown");  // the version query failed
  // Loading both plug-ins beforehand skips the "Available" stage, so one call each is enough
  // below.
  t.PlugInAvailable(TZVPlugIns{zvpiPDFium, zvpiWebP});
  EXPECT_EQ(t.GetDebugStr(3), "PDFium DLL: Loaded");    // empty version text
  EXPECT_EQ(t.GetDebugStr(4), "SevenZip DLL: Unavailable");
  EXPECT_EQ(t.GetDebugStr(5), "WebP DLL: v1.3.2");
  // The DLL engine takes first place and the brackets, while the others keep their order behind
  // it: "[Native], WIC" turns into "[DLL], Native, WIC".
  EXPECT_EQ(t.GetDebugStr(7), "JPEG Engines: [DLL], Native, WIC");
  EXPECT_EQ(t.GetDebugStr(9), "JPEG2000 Engines: [DLL]");
  EXPECT_EQ(t.GetDebugStr(10), "Raw Engines: [DLL], WIC");
  EXPECT_EQ(t.GetDebugStr(11), "PDF Engines: [DLL], Native");
  EXPECT_EQ(t.GetDebugStr(12), "WebP Engines: [DLL], WIC");

  test::ResetProcessSettings();
  // Text 1 is shared by ZVVision and ZVLib. Both load here, and ZVVision is the one reported, with
  // 9.0 and not 7.1.
  h.LoadPlugIn = [](TZVPlugIn p, const std::string&) { return p == zvpiZVVision || p == zvpiZVLib; };
  h.PlugInVersion = [](TZVPlugIn p) -> std::string { return p == zvpiZVVision ? "9.0" : "7.1"; };
  SetSettingsHooks(h);
  ProcessSettings().RegisterPlugIns("", TZVPlugIns{zvpiZVVision, zvpiZVLib});
  EXPECT_EQ(ProcessSettings().GetDebugStr(1), "ZVVision DLL: v9.0");
}

TEST_F(SettingsTest, StatusAndLogOnTheClipboard) {
  std::string clipboard;
  TZVSettingsHooks h;
  h.SetClipboardText = [&](const std::string& text) { clipboard = text; };
  SetSettingsHooks(h);
  TZVGlobalSettings& s = ProcessSettings();
  const std::string status = s.ZelvaroVersion().Status();
  // The first flag asks for the status and the second for the log. While logging is off, the log
  // part is left out even when asked for.
  EXPECT_EQ(s.CopyZVStatusToClipboard(true, true), status);  // log disabled
  EXPECT_EQ(clipboard, status);
  s.SetDLLLoadingLogEnabled(true);
  // With logging on but nothing recorded, a placeholder follows the status after one blank line.
  EXPECT_EQ(s.CopyZVStatusToClipboard(true, true), status + "\r\n\r\nNo plug-ins loaded");
  s.AddToDLLLoadingLog("x.so loaded");
  // Each recorded entry ends with its own line break, unlike the placeholder.
  EXPECT_EQ(s.CopyZVStatusToClipboard(false, true), "x.so loaded\r\n");
  EXPECT_EQ(clipboard, "x.so loaded\r\n");
}

// One request walks through the settings objects in the order of their creation. The first handler
// leaves handled false and passes the request on, the second sets it and ends the walk, so the
// third is not reached.
TEST_F(SettingsTest, PasswordHandlersInListOrder) {
  ScopedMessageLocale loc("en_US.UTF-8");
  TZVGlobalSettings& p = ProcessSettings();
  std::vector<std::string> calls;
  p.OnPassword = [&](void*, const std::string& file, TIOFileType ft, std::string&, bool& handled) {
    calls.push_back("process:" + file + ":" + std::to_string(ft));
    handled = false;
  };
  // Creating the object and setting its handler is enough to take part; it is not passed to p
  // anywhere.
  TZVGlobalSettings form;
  form.OnPassword = [&](void*, const std::string&, TIOFileType, std::string& pw, bool& handled) {
    calls.push_back("form");
    pw = "open-sesame";
    handled = true;
  };
  TZVGlobalSettings later;
  later.OnPassword = [&](void*, const std::string&, TIOFileType, std::string&, bool&) {
    calls.push_back("later");
  };
  std::string password;
  EXPECT_TRUE(p.RequestPassword(nullptr, "a.pdf", ftPDF, password));
  EXPECT_EQ(password, "open-sesame");
  EXPECT_EQ(calls, (std::vector<std::string>{"process:a.pdf:18", "form"}));

  // Only PDF and archives ask.
  calls.clear();
  password.clear();
  EXPECT_FALSE(p.RequestPassword(nullptr, "a.tif", ftTIFF, password));
  EXPECT_TRUE(calls.empty());

  // A handler that handles with an empty password answers False.
  form.OnPassword = [&](void*, const std::string&, TIOFileType, std::string& pw, bool& handled) {
    pw.clear();
    handled = true;
  };
  // The process handler is still installed and declines again, so the request does reach the new
  // form handler.
  EXPECT_FALSE(p.RequestPassword(nullptr, "b.zip", ftArchive, password));
  // The process settings outlive this test, while the handler refers to the local calls vector, so
  // it has to be removed before that vector goes away.
  p.OnPassword = nullptr;
}

TEST_F(SettingsTest, PasswordInputBoxIsMaskedAndWorded) {
  ScopedMessageLocale loc("en_US.UTF-8");
  std::string caption, prompt, answer = "typed";
  bool masked = false;
  bool accept = true;
  TZVSettingsHooks h;
  // Stands in for the input box: it records what it was given and replies with answer and accept,
  // which the test changes between requests.
  h.PasswordInputBox = [&](const std::string& c, const std::string& p, bool m, std::string& v) {
    caption = c;
    prompt = p;
    masked = m;
    // This holds for the second request too, where password still contains "typed": the old value
    // is not offered in the box.
    EXPECT_EQ(v, "");  // empty default
    v = answer;
    return accept;
  };
  SetSettingsHooks(h);
  TZVGlobalSettings& s = ProcessSettings();
  std::string password;
  EXPECT_TRUE(s.RequestPassword(nullptr, "doc.pdf", ftPDF, password));
  EXPECT_EQ(password, "typed");
  EXPECT_EQ(caption, "Specify Password for PDF File");
  EXPECT_EQ(prompt, "Specify Password: ");
  EXPECT_TRUE(masked);
  EXPECT_TRUE(s.RequestPassword(nullptr, "pack.zip", ftArchive, password));
  EXPECT_EQ(caption, "Specify Password for ZIP File");
  // The hook writes "typed" even when it returns false, so the empty password below shows that the
  // text of a cancelled box is dropped.
  accept = false;  // cancelled
  EXPECT_FALSE(s.RequestPassword(nullptr, "doc.pdf", ftPDF, password));
  EXPECT_EQ(password, "");
  accept = true;
  s.SetAutoPromptForPassword(false);
  // The hook would fill the caption again, so a caption that stays empty proves that no box was
  // opened.
  caption.clear();
  EXPECT_FALSE(s.RequestPassword(nullptr, "doc.pdf", ftPDF, password));
  EXPECT_EQ(caption, "");
}

TEST(SettingsForms, EscapeClosesAForm) {
  // 27 is the key code of Escape; 13, the Enter key, must leave the form open.
  EXPECT_TRUE(TZVGlobalSettings::GenericFormKeyPressEvent(nullptr, 27));
  EXPECT_FALSE(TZVGlobalSettings::GenericFormKeyPressEvent(nullptr, 13));
}

TEST_F(SettingsTest, ConvertColorFunctionDefaultsToTheInstalledRoutine) {
  // Static, so that the lambda below can count without a capture; a lambda with captures would not
  // convert to a plain function pointer.
  static int calls;
  calls = 0;  // the test may run again in the same process (--gtest_repeat)
  auto routine = [](void*, TZVCMSColorSpace, void*, TZVCMSColorSpace, int32_t, TIOParams*) {
    ++calls;
  };
  auto other = [](void*, TZVCMSColorSpace, void*, TZVCMSColorSpace, int32_t, TIOParams*) {};
  // The default routine is shared by the process, so it is kept here and put back at the end for
  // later tests.
  const TZVConvertColorFunction saved = DefaultConvertColorFunction();
  SetDefaultConvertColorFunction(routine);
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.ConvertColorFunction(), static_cast<TZVConvertColorFunction>(routine));
  s.SetConvertColorFunction(other);
  EXPECT_EQ(s.ConvertColorFunction(), static_cast<TZVConvertColorFunction>(other));
  // Null removes the object's own function, and the installed default applies again. The counter
  // going from 0 to 1 shows which routine ran; it ignores its arguments, so null pointers will do.
  s.SetConvertColorFunction(nullptr);
  const auto bgr = static_cast<TZVCMSColorSpace>(1), rgb = static_cast<TZVCMSColorSpace>(0);
  s.ConvertColorFunction()(nullptr, bgr, nullptr, rgb, 0, nullptr);
  EXPECT_EQ(calls, 1);
  SetDefaultConvertColorFunction(saved);
}

TEST_F(SettingsTest, RegistryIsOwnedAndCounted) {
  class Two : public TZVFileFormatRegistry {
   public:
    int32_t Count() const override { return 2; }
    bool HasFileType(TIOFileType t) const override { return t == ftBMP || t == ftPNG; }
  };
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.FileFormatCount(), 0);
  EXPECT_EQ(s.FileFormats(), nullptr);
  // The settings take over ownership of the registry. The form object created next is given none
  // of its own and still reports 2, so it reads the process-wide one.
  s.SetFileFormats(std::make_unique<Two>());
  TZVGlobalSettings form;
  EXPECT_EQ(form.FileFormatCount(), 2);
  EXPECT_TRUE(form.FileFormats()->HasFileType(ftPNG));
}

}  // namespace
}  // namespace zelvaro

namespace zelvaro {
namespace {

using test::SettingsTest;

// Four readers call getters that fill their values on first use while this thread keeps changing
// words and the log. Readers count wrong answers in an atomic, and the one check comes after the
// joins.
TEST_F(SettingsTest, LazyStateIsSafeForConcurrentReaders) {
  test::ScopedMessageLocale loc("en_US.UTF-8");
  RegisterNativeCodec(zvefPNG);
  TZVGlobalSettings& s = ProcessSettings();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        const std::string w = s.GetLanguageWord(ZVMsg_Frames);
        // The loop below switches between these two words, so both are right at any moment.
        // Another value would be a half-written text or the German word.
        if (w != "frames" && w != "images") bad.fetch_add(1);
        if (s.ActivePNGEngine() != zvenNative) bad.fetch_add(1);
        if (s.CoreCount() < 1) bad.fetch_add(1);
        if (s.PlugInAvailable(TZVPlugIns{zvpiWebP})) bad.fetch_add(1);
        if (s.ImageProcThreadCount(1 << 20) < 1) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    s.SetLanguageWord(msEnglish, ZVMsg_Frames, i % 2 ? "images" : "frames");
    s.SetLanguageWord(msGerman, ZVMsg_Frames, "Bilder");
    s.AddToDLLLoadingLog("line");
  }
  // The readers loop until they see this flag, so joining them before setting it would never
  // return.
  stop.store(true);
  for (auto& w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zelvaro
