// Forwarding of settings objects to the process-wide object, in both directions, and the
// lifetime rules of the list of settings objects.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "core/exception.h"
#include "core/settings.h"
#include "support/settings_fixture.h"

namespace zelvaro {
namespace {

using test::SettingsTest;

TEST_F(SettingsTest, ProcessObjectIsOneAndAuthoritative) {
  TZVGlobalSettings& a = ProcessSettings();
  TZVGlobalSettings& b = ProcessSettings();
  EXPECT_EQ(&a, &b);
  // An authoritative object answers from its own fields instead of forwarding. Besides the process
  // object, this holds for design-mode objects and for those left over after the shut-down.
  EXPECT_TRUE(a.Authoritative());
  EXPECT_FALSE(a.DesignMode());
}

TEST_F(SettingsTest, ProcessObjectIsCreatedOnceUnderConcurrentFirstUse) {
  // Removes any existing object first, so that the threads compete to create it and do not just
  // find it.
  FinalizeProcessSettings();
  TZVGlobalSettings* seen[8] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, with i captured by value, so the array needs no lock.
  // The joins below make the writes visible before they are compared.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &ProcessSettings(); });
  for (auto& t : threads) t.join();
  for (TZVGlobalSettings* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST_F(SettingsTest, WritesThroughAFormObjectReachTheProcessObject) {
  TZVGlobalSettings form;  // a settings component on a form at run time
  EXPECT_FALSE(form.Authoritative());
  form.SetRedToGrayCoef(30);
  form.SetTempPath("/var/tmp/zv");
  form.SetDefaultResampleFilter(static_cast<TResampleFilter>(5));  // rfLanczos3
  form.SetImageProcMaxThreads(2);
  form.SetKeyboardShortcuts(zvksCopy, 0x4000 + 'K');
  form.SetMeasureUnits(zvuFeet, "ft");
  // No setter is involved here: HintStyle and IOParamDefaults hand out a reference, which has to
  // lead into the process object for the assignment to arrive there.
  form.HintStyle().Transparency = 40;
  form.IOParamDefaults().JPEG_Quality = 95;
  form.SetJPEGEngine(zvenDLL);

  TZVGlobalSettings& p = ProcessSettings();
  EXPECT_EQ(p.RedToGrayCoef(), 30);
  EXPECT_EQ(p.TempPath(), "/var/tmp/zv");
  EXPECT_EQ(p.DefaultResampleFilter(), 5);
  EXPECT_EQ(p.ImageProcMaxThreads(), 2);
  EXPECT_EQ(p.KeyboardShortcuts(zvksCopy), 0x4000 + 'K');
  EXPECT_EQ(p.MeasureUnits(zvuFeet), "ft");
  EXPECT_EQ(p.HintStyle().Transparency, 40);
  EXPECT_EQ(p.IOParamDefaults().JPEG_Quality, 95);
  EXPECT_EQ(p.JPEGEngine(), zvenDLL);

  // The form object's own fields stay as they were.
  const TZVSettingsValues& own = form.StoredValues();
  EXPECT_EQ(own.fRedToGrayCoef, 21);
  EXPECT_EQ(own.fTempPath, "");
  EXPECT_EQ(own.fDefaultResampleFilter, 9);
  EXPECT_EQ(own.fImageProcMaxThreads, 4);
  EXPECT_EQ(own.fKeyboardShortcuts[zvksCopy], 0x4000 + 'C');
  EXPECT_EQ(own.fMeasureUnits[zvuFeet], "Feet");
  EXPECT_EQ(own.fHintStyle.Transparency, 128);
  EXPECT_EQ(own.fIOParamDefaults.JPEG_Quality, 80);
  EXPECT_EQ(own.fEngines[zvefJPEG], zvenAuto);
}

TEST_F(SettingsTest, ReadsThroughAFormObjectSeeTheProcessObject) {
  TZVGlobalSettings form;
  TZVGlobalSettings& p = ProcessSettings();
  p.SetGreenToGrayCoef(60);
  // Blanks at both ends are trimmed, so the form reads "made here".
  p.SetAttributionStr("  made here  ");
  p.SetColorDialogCustomColors("ColorA=FFFFFF");
  p.SetProxyUser("alice");
  p.GridPen().Width = 3;
  // CoreCount reports this figure in place of the machine's own, which keeps the test independent
  // of the hardware.
  p.SetDefaultCoresCount(6);
  EXPECT_EQ(form.GreenToGrayCoef(), 60);
  EXPECT_EQ(form.AttributionStr(), "made here");
  EXPECT_EQ(form.ColorDialogCustomColors(), "ColorA=FFFFFF");
  EXPECT_EQ(form.ProxyUser(), "alice");
  EXPECT_EQ(form.GridPen().Width, 3);
  EXPECT_EQ(form.CoreCount(), 6);
  int32_t r = 0, g = 0, b = 0;
  // Only green was changed, so the result mixes the new 60 with the defaults 21 and 8.
  form.GetColorToGrayCoefficients(r, g, b);
  EXPECT_EQ(r, 21);
  EXPECT_EQ(g, 60);
  EXPECT_EQ(b, 8);
}

TEST_F(SettingsTest, LoadingAFormWritesItsStoredValuesIntoTheProcessObject) {
  // What a designer stored for the component...
  TZVSettingsValues stored;
  stored.fBlueToGrayCoef = 10;
  stored.fThumbnailSize = 128;
  stored.fAutoScale = zvdsDisabled;
  stored.fEngines[zvefPNG] = zvenWIC;
  stored.fMeasureUnits[zvuInches] = "in";
  stored.fSVGParams.MaxTagCount = 7;
  // English needs no language library on any system, so applying it cannot throw, whatever the
  // locale.
  stored.fMsgLanguage = msEnglish;
  // ...is applied through the setters of the run-time object when the form loads.
  TZVGlobalSettings form;
  form.ApplyStoredValues(stored);
  TZVGlobalSettings& p = ProcessSettings();
  EXPECT_EQ(p.BlueToGrayCoef(), 10);
  EXPECT_EQ(p.ThumbnailSize(), 128);
  EXPECT_EQ(p.AutoScale(), zvdsDisabled);
  EXPECT_EQ(p.PNGEngine(), zvenWIC);
  EXPECT_EQ(p.MeasureUnits(zvuInches), "in");
  EXPECT_EQ(p.SVGParams().MaxTagCount, 7);
  EXPECT_EQ(p.MsgLanguage(), msEnglish);
  // Loading goes through the forwarding setters, so 128 lands in the process object and the form's
  // own field keeps its default of 250.
  EXPECT_EQ(form.StoredValues().fThumbnailSize, 250);
}

// The separation works both ways: 33 set here does not reach the process object, and 40 set there
// later does not reach this one.
TEST_F(SettingsTest, DesignModeObjectsKeepValuesOfTheirOwn) {
  TZVGlobalSettings design(/*designMode=*/true);
  EXPECT_TRUE(design.Authoritative());
  design.SetRedToGrayCoef(33);
  design.SetMsgLanguage(msGerman);  // no language library needed in design mode
  EXPECT_EQ(design.RedToGrayCoef(), 33);
  EXPECT_EQ(design.StoredValues().fRedToGrayCoef, 33);
  EXPECT_EQ(ProcessSettings().RedToGrayCoef(), 21);
  EXPECT_EQ(ProcessSettings().MsgLanguage(), msSystem);
  ProcessSettings().SetRedToGrayCoef(40);
  EXPECT_EQ(design.RedToGrayCoef(), 33);
}

TEST_F(SettingsTest, ObjectsThatOutliveTheProcessObjectKeepItsLastValues) {
  // Must exist before the shut-down, because it is then that the last values are handed to the
  // objects still alive.
  auto form = std::make_unique<TZVGlobalSettings>();
  ProcessSettings().SetRedToGrayCoef(50);
  ProcessSettings().SetTempPath("/scratch");
  ProcessSettings().SetImageProcMaxThreads(3);
  FinalizeProcessSettings();  // the library's shut-down
  // The form object now holds a copy itself; ASan would report a read of freed memory here.
  EXPECT_TRUE(form->Authoritative());
  EXPECT_EQ(form->RedToGrayCoef(), 50);
  EXPECT_EQ(form->TempPath(), "/scratch");
  EXPECT_EQ(form->ImageProcMaxThreads(), 3);
  // From here on a write stays in the form, and word lookup still works without a process object.
  form->SetRedToGrayCoef(51);
  EXPECT_EQ(form->GetLanguageWord(ZVMsg_Pixels), "pixels");
  // A later request makes a new process-wide object with the defaults, independent of it.
  EXPECT_EQ(ProcessSettings().RedToGrayCoef(), 21);
  EXPECT_EQ(form->RedToGrayCoef(), 51);
  // Destroying the left-over object must not disturb the new process object, which is read once
  // more afterwards.
  form.reset();
  EXPECT_EQ(ProcessSettings().RedToGrayCoef(), 21);
}

TEST_F(SettingsTest, EventsAreNeverForwarded) {
  TZVGlobalSettings form;
  int formCalls = 0;
  form.OnGetLanguageWord = [&](TMsgLanguageWords, std::string&) { ++formCalls; };
  EXPECT_FALSE(static_cast<bool>(ProcessSettings().OnGetLanguageWord));
  ProcessSettings().GetLanguageWord(ZVMsg_Fit);
  EXPECT_EQ(formCalls, 1);  // called as a member of the list, not through the process object
}

// Zero and negative settings are raised to 1. The thread count for a given size is the smaller of
// the thread limit and the core count, or 1 if the size is below the minimum: 65535 gives 1, and
// 65536 with a limit of 4 and 8 cores gives 4.
TEST_F(SettingsTest, ThreadCountIsNeverBelowOne) {
  TZVGlobalSettings& s = ProcessSettings();
  s.SetImageProcMaxThreads(0);
  EXPECT_EQ(s.ImageProcMaxThreads(), 1);
  s.SetImageProcMaxThreads(-5);
  EXPECT_EQ(s.ImageProcMaxThreads(), 1);
  s.SetDefaultCoresCount(0);
  EXPECT_EQ(s.CoreCount(), 1);
  s.SetDefaultCoresCount(-7);
  EXPECT_EQ(s.CoreCount(), 1);
  s.SetImageProcMaxThreads(4);
  s.SetDefaultCoresCount(8);
  EXPECT_EQ(s.ImageProcThreadCount(65535), 1);
  EXPECT_EQ(s.ImageProcThreadCount(65536), 4);
  s.SetDefaultCoresCount(2);
  // This size does not fit in 32 bits, and cut down to them it would be 0 and give 1 thread. The 2
  // comes from the core count, now lower than the limit of 4.
  EXPECT_EQ(s.ImageProcThreadCount(int64_t{1} << 40), 2);
  // With a minimum of 0 even an empty job reaches the threshold.
  s.SetImageProcThreadsMinSize(0);
  EXPECT_EQ(s.ImageProcThreadCount(0), 2);
}

TEST_F(SettingsTest, ProxyPasswordNeverAppearsInTheClear) {
  TZVGlobalSettings& s = ProcessSettings();
  s.SetDLLLoadingLogEnabled(true);
  s.SetProxyAddress("proxy.local:3128");
  s.SetProxyUser("bob");
  s.SetProxyPassword("hunter2-secret");
  EXPECT_EQ(s.ProxyPassword(), "hunter2-secret");
  std::ostringstream os;
  // The mask has eight characters whatever the length; this password has 14.
  os << s.StoredValues().fProxyPassword;
  EXPECT_EQ(os.str(), "********");
  const std::string status = s.ZelvaroVersion().Status();
  EXPECT_EQ(status.find("hunter2"), std::string::npos);
  // Searches for a fragment, so that a password printed only in part is noticed as well.
  for (int i = 0; i <= 12; ++i) EXPECT_EQ(s.GetDebugStr(i).find("hunter2"), std::string::npos);
  EXPECT_EQ(s.CopyZVStatusToClipboard(true, true).find("hunter2"), std::string::npos);
  // An empty secret prints nothing, so output shows whether a password is set but not what it is.
  TZVSecret empty;
  std::ostringstream os2;
  os2 << empty;
  EXPECT_EQ(os2.str(), "");
}

}  // namespace
}  // namespace zelvaro
