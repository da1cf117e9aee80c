// The process-wide settings object.
#include "core/settings.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <shared_mutex>

#include "core/exception.h"
#include "core/platform.h"
#include "core/system_info.h"

namespace zelvaro {

namespace {

// ---- Process-level state ------------------------------------------------------------------
//
// Allocated once and never freed, so settings objects destroyed during static destruction
// (after the process-wide object) still find the list.
struct SettingsRegistry {
  // Recursive because GetLanguageWord and RequestPassword run user handlers while holding it, and
  // a handler that asks for another word on the same thread locks it again.
  std::recursive_mutex listLock;             // the list and the handler chains
  // The pointers are not owned. Constructors add an object and its destructor removes it, both
  // under listLock, so a loop that holds the lock meets no dead object.
  std::vector<TZVGlobalSettings*> list;      // creation order, process-wide object first
  // Null before first use and again after finalisation. It is stored with release and loaded with
  // acquire, so a thread that sees the pointer also sees a fully built object.
  std::atomic<TZVGlobalSettings*> process{nullptr};
  // Also held during finalisation, so creation and deletion cannot overlap. The process-wide
  // object takes listLock in its constructor and destructor, which makes the order createLock
  // first, then listLock.
  std::mutex createLock;                     // creation of the process-wide object

  // Covers only the copying of the hooks. Callers take a copy through SettingsHooks() and run it
  // after this lock is released.
  std::mutex hooksLock;
  TZVSettingsHooks hooks;

  std::mutex cpuDirLock;
  std::string cpuDir = "/sys/devices/system/cpu";

  // One lock serves the logs of all settings objects, although each object keeps its own log text.
  std::mutex logLock;  // the DLL loading log

  // Null until a default is set. ConvertColorFunction() falls back to it when the settings hold no
  // function of their own.
  std::atomic<TZVConvertColorFunction> defaultConvert{nullptr};
  std::array<std::atomic<bool>, kEngineFormatCount> nativeCodecs{};

  // The English word table, filled on first use, and the customised words.
  std::once_flag wordsOnce;
  // Lookups share it and edits take it exclusively. It is not recursive, so EnsureEnglishWords,
  // which locks it too, has to be called before it is taken.
  std::shared_mutex wordsLock;
  // Indexed by word number. English customisations are written straight into it, so the built-in
  // text of a customised word can only come back from EnglishWordResource.
  std::vector<std::string> english;
  // Holds at most one entry per pair of language and word, because SetLanguageWord overwrites an
  // existing entry instead of adding a second one.
  std::vector<TCustomizedWord> customized;
};

// The function-local static makes the first caller build the registry exactly once, even when
// several threads arrive together or the call comes from another static's initialisation.
SettingsRegistry& Reg() {
  static SettingsRegistry* r = new SettingsRegistry;
  return *r;
}

// Frees the process-wide object at exit.
struct ProcessFinalizer {
  // Has no effect when the object was already finalised by hand, since FinalizeProcessSettings
  // returns on a null pointer.
  ~ProcessFinalizer() { FinalizeProcessSettings(); }
};

// Accepts 0 to count - 1 and throws with the offending value otherwise. With a count of 5, index 4
// passes while 5 and -1 throw.
void CheckIndex(int32_t value, int32_t count) {
  if (value < 0 || value >= count) throw EZVException(zveIndexOutOfBounds, value);
}

// The built-in English texts with the English customisations applied. Caller holds wordsLock
// exclusively (or runs inside the once-initialisation).
void ApplyEnglishCustomizations(SettingsRegistry& r) {
  for (const TCustomizedWord& w : r.customized)
    if (w.Language == msEnglish && IsValidWord(w.Word)) r.english[w.Word] = w.Translation;
}

// Fills the table on the first call and returns at once afterwards. If loading a word throws,
// call_once leaves the flag unset and the next call tries again. The caller must not hold
// wordsLock, which is taken inside.
void EnsureEnglishWords() {
  SettingsRegistry& r = Reg();
  std::call_once(r.wordsOnce, [&r] {
    std::unique_lock lock(r.wordsLock);
    r.english.resize(kMsgLanguageWordCount);
    for (int32_t i = 0; i < kMsgLanguageWordCount; ++i) r.english[i] = EnglishWordResource(i);
    ApplyEnglishCustomizations(r);
  });
}

// Strips blanks and control characters from both ends. The cast to unsigned char matters: with a
// signed char the bytes of UTF-8 letters would be negative and count as blanks. For "\t Hi \r\n" b
// stops at 2 and e at 4, which gives "Hi"; a string of blanks gives an empty one.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Same rule as TrimBlanks for the end only; leading blanks stay. Status() uses it to drop the
// final line break.
std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(0, e);
}

// Works on its own copy of s and returns it unchanged when `what` does not occur, so a customised
// caption without the placeholder is shown as it is.
std::string ReplaceFirst(std::string s, const std::string& what, const std::string& with) {
  if (size_t p = s.find(what); p != std::string::npos) s.replace(p, what.size(), with);
  return s;
}

// Stands in whenever the stored colour string is empty. The entries are Name=value lines parted by
// CR LF, with no line break after the last one.
constexpr const char* kDefaultCustomColors =
    "ColorA=D670DA\r\nColorB=8B3D48\r\nColorC=FF901E\r\nColorD=ED9564\r\nColorE=EBCE87\r\n"
    "ColorF=908070\r\nColorG=4F4F2F\r\nColorH=2F6B55\r\nColorI=008080\r\nColorJ=7FFF00\r\n"
    "ColorK=00FC7C\r\nColorL=32CD9A\r\nColorM=B9DAFF\r\nColorN=00D7FF\r\nColorO=20A5DA\r\n"
    "ColorP=1E69D2";

// The order PlugInAvailable probes in.
constexpr TZVPlugIn kProbeOrder[] = {zvpiZVVision, zvpiZVLib,       zvpiLanguages, zvpiPDFium,
                                     zvpiImageMagick, zvpiSevenZip, zvpiWebP};

// Supplies names for the log line and the error text only; loading passes the enum value to the
// LoadPlugIn hook. The return after the switch covers values outside the enum.
const char* PlugInFileName(TZVPlugIn p) {
  switch (p) {
    case zvpiZVLib: return "libzvlib.so";
    case zvpiZVVision: return "libzvvision.so";
    case zvpiLanguages: return "zvlang32.dll";
    case zvpiPDFium: return "libpdfium.so";
    case zvpiImageMagick: return "libMagickWand.so";
    case zvpiSevenZip: return "7z.so";
    case zvpiWebP: return "libwebp.so";
  }
  return "";
}

// Completes the phrase "required for ... support" in the exception that ProbePlugIn throws, so
// each text has to fit there.
const char* PlugInPurpose(TZVPlugIn p) {
  switch (p) {
    case zvpiZVLib: return "codec";
    case zvpiZVVision: return "vision";
    case zvpiLanguages: return "language";
    case zvpiPDFium: return "PDF";
    case zvpiImageMagick: return "ImageMagick";
    case zvpiSevenZip: return "archive";
    case zvpiWebP: return "WebP";
  }
  return "";
}

const char* EngineName(TZVImagingEngine e) {
  switch (e) {
    case zvenDLL: return "DLL";
    case zvenNative: return "Native";
    case zvenWIC: return "WIC";
    case zvenLegacy: return "Legacy";
    case zvenNone: return "None";
    case zvenAuto: return "Auto";
  }
  return "";
}

// Returns the folder with its trailing slash, or an empty string when the link cannot be read. A
// path of "/opt/app/bin/tool" has its last slash at index 12, so the first 13 characters,
// "/opt/app/bin/", are returned.
std::string ExecutableFolder() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the string has to be built from the returned length.
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Counts the handler lines that mention a mouse, one such line being listed per input device. "H:
// Handlers=mouse0 event3" counts, "H: Handlers=sysrq kbd event2" does not. A file that cannot be
// opened counts as no devices.
int32_t CountPointerDevices(const std::string& devicesFile) {
  std::ifstream in(devicesFile);
  if (!in) return 0;
  int32_t count = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("H: Handlers=", 0) == 0 && line.find("mouse") != std::string::npos) ++count;
  }
  return count;
}

}  // namespace

// ---- Free functions -----------------------------------------------------------------------

std::string DefaultAttributionStr() {
  return std::string("Created with Zelvaro ") + kZelvaroVersionStr + " - " + kZelvaroWebAddress;
}

void SetDefaultConvertColorFunction(TZVConvertColorFunction fn) {
  Reg().defaultConvert.store(fn, std::memory_order_release);
}

TZVConvertColorFunction DefaultConvertColorFunction() {
  return Reg().defaultConvert.load(std::memory_order_acquire);
}

// Throws for a format out of range, whereas the query below answers false. Unregistering takes
// effect on the next ResolveEngine call, which tests a cached native engine again; a new
// registration does not displace another engine that is already cached.
void RegisterNativeCodec(TZVEngineFormat format, bool registered) {
  CheckIndex(format, kEngineFormatCount);
  Reg().nativeCodecs[format].store(registered, std::memory_order_release);
}

bool NativeCodecRegistered(TZVEngineFormat format) {
  if (format < 0 || format >= kEngineFormatCount) return false;
  return Reg().nativeCodecs[format].load(std::memory_order_acquire);
}

// Replaces the whole set, so a hook left empty in the argument is switched off even if it was set
// before.
void SetSettingsHooks(TZVSettingsHooks hooks) {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.hooksLock);
  r.hooks = std::move(hooks);
}

// Returns a copy so that the callbacks run outside hooksLock. A hook can therefore call
// SetSettingsHooks itself without blocking on the lock.
TZVSettingsHooks SettingsHooks() {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.hooksLock);
  return r.hooks;
}

// Goes through Masked() and not Reveal(), so writing a secret to a log or stream does not print
// its text.
std::ostream& operator<<(std::ostream& os, const TZVSecret& secret) {
  return os << secret.Masked();
}

// The writes go through a volatile pointer because the compiler could otherwise drop them as dead
// stores. They must come before clear(), which sets the size to 0 and would leave the loop nothing
// to overwrite.
void TZVSecret::Wipe() {
  volatile char* p = text_.data();
  for (size_t i = 0; i < text_.size(); ++i) p[i] = 0;
  text_.clear();
}

// A stored 0 means "follow the screen". A screen value of 1 or less is taken as unusable and
// replaced by 72.
int32_t TZVPdfViewerDefaults::DPI() const {
  if (fDPI != 0) return fDPI;
  const int32_t screen = SystemInfo().DpiX;
  return screen <= 1 ? 72 : screen;
}

// Stores 0 when the value equals the current screen resolution, so the setting keeps following the
// screen. On a 96 DPI screen, setting 96 stores 0 and setting 150 stores 150; DPI() then returns
// 96 and 150. The fallback to 72 must match the one in DPI(), or the comparison would use another
// screen value than the getter.
void TZVPdfViewerDefaults::SetDPI(int32_t value) {
  const int32_t screen = SystemInfo().DpiX <= 1 ? 72 : SystemInfo().DpiX;
  fDPI = value == screen ? 0 : value;
}

// Creates the object on first use with a double check: the first load avoids the lock once the
// object exists. A call after FinalizeProcessSettings builds a fresh object with default values.
TZVGlobalSettings& ProcessSettings() {
  SettingsRegistry& r = Reg();
  TZVGlobalSettings* p = r.process.load(std::memory_order_acquire);
  if (p != nullptr) return *p;
  std::lock_guard lock(r.createLock);
  // Another thread may have created the object while this one waited for the lock, so the pointer
  // is read again before building.
  p = r.process.load(std::memory_order_acquire);
  if (p == nullptr) {
    static ProcessFinalizer finalizer;  // destroyed at exit, before earlier statics
    // Runs with createLock held, and that mutex is not recursive, so nothing in this constructor
    // may call ProcessSettings().
    p = new TZVGlobalSettings(TZVGlobalSettings::ProcessTag{});
    r.process.store(p, std::memory_order_release);
  }
  return *p;
}

// Holds createLock until the destructor has reset the process pointer, so a concurrent
// ProcessSettings() call waits and then sees null instead of a dying object.
void FinalizeProcessSettings() {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.createLock);
  TZVGlobalSettings* p = r.process.load(std::memory_order_acquire);
  if (p == nullptr) return;
  delete p;  // the destructor hands the values to surviving objects
}

// ---- Creation and destruction --------------------------------------------------------------

TZVGlobalSettings::TZVGlobalSettings(ProcessTag) {
  fAuthoritative.store(true, std::memory_order_release);
  DefaultInitialisation();
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.listLock);
  // Goes to the front because design-mode objects may have joined the list earlier: they do not
  // call ProcessSettings(). Handlers run in list order, so the process-wide ones come first.
  r.list.insert(r.list.begin(), this);
}

// A design-mode object keeps values of its own. Any other object is a front for the process-wide
// one and stays so until that object is destroyed.
TZVGlobalSettings::TZVGlobalSettings(bool designMode) : fDesignMode(designMode) {
  if (designMode) {
    fAuthoritative.store(true, std::memory_order_release);
    DefaultInitialisation();
  } else {
    ProcessSettings();  // the object every read and write goes to
  }
  JoinList();
}

void TZVGlobalSettings::JoinList() {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.listLock);
  r.list.push_back(this);
}

// Keeps listLock for the whole handover, so no settings object can join, leave or run list
// handlers halfway through. An ordinary object only leaves the list; the process-wide one also
// passes its values on.
TZVGlobalSettings::~TZVGlobalSettings() {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.listLock);
  // The object leaves the list first, so the handover loop below does not meet the object that is
  // being destroyed.
  r.list.erase(std::remove(r.list.begin(), r.list.end(), this), r.list.end());
  if (r.process.load(std::memory_order_acquire) != this) return;
  // Objects that forwarded here keep working on a copy of the last values.
  for (TZVGlobalSettings* s : r.list) {
    // Design-mode objects already have their own values, which must not be overwritten.
    if (s->Authoritative()) continue;
    s->v_ = v_;
    s->fCoresCount.store(fCoresCount.load());
    {
      // Lookups through forwarding objects change these two sets under the same lock, so they are
      // copied together while it is held.
      std::lock_guard plock(fPlugInLock);
      s->fCheckedPlugIns = fCheckedPlugIns;
      s->fActivePlugIns = fActivePlugIns;
    }
    // Set after the copies with release order: a thread that sees the flag in Target() also sees
    // the finished values. Set earlier, it could make a reader use values still being copied.
    s->fAuthoritative.store(true, std::memory_order_release);
  }
  // Comes last, because until now forwarding objects still reach this one through Target(). The
  // file format registry has a single owner and is not handed over.
  r.process.store(nullptr, std::memory_order_release);
}

void TZVGlobalSettings::DefaultInitialisation() {
  v_ = TZVSettingsValues{};
  // In this cache zvenAuto means "not resolved yet", so the first query for each format makes
  // ResolveEngine choose.
  for (auto& e : fActiveEngines) e.store(zvenAuto);
  fCoresCount.store(v_.fDefaultCoresCount);
}

// Decides which object an access really touches: the object itself when authoritative, else the
// process-wide one, and itself again once that is gone. Accessors must use it; reading v_ directly
// on a forwarding object would give a copy that the setters do not update.
TZVGlobalSettings& TZVGlobalSettings::Target() {
  if (Authoritative()) return *this;
  TZVGlobalSettings* p = Reg().process.load(std::memory_order_acquire);
  return p != nullptr ? *p : *this;
}

// Reuses the non-const version. The cast changes nothing here, because Target() only picks an
// object.
const TZVGlobalSettings& TZVGlobalSettings::Target() const {
  return const_cast<TZVGlobalSettings*>(this)->Target();
}

// Goes through the setters instead of copying the struct, so limits are applied and cached engines
// are reset. A setter that throws, such as SetEngine on a value out of range, leaves the values
// before it applied and those after it untouched.
void TZVGlobalSettings::ApplyStoredValues(const TZVSettingsValues& stored) {
// Expands to one setter call for each property in the list, so a property added to that list is
// restored here without further work.
#define ZV_SETTINGS_APPLY(type, Name, def) Set##Name(stored.f##Name);
  ZV_SETTINGS_PLAIN_PROPERTIES(ZV_SETTINGS_APPLY)
#undef ZV_SETTINGS_APPLY
  SetImageProcMaxThreads(stored.fImageProcMaxThreads);
  SetDefaultCoresCount(stored.fDefaultCoresCount);
  for (int32_t f = 0; f < kEngineFormatCount; ++f)
    SetEngine(static_cast<TZVEngineFormat>(f), stored.fEngines[f]);
  for (int32_t k = 0; k < kKeyboardShortcutCount; ++k)
    SetKeyboardShortcuts(static_cast<TZVKeyboardShortcut>(k), stored.fKeyboardShortcuts[k]);
  for (int32_t u = 0; u < kMeasureUnitCount; ++u)
    SetMeasureUnits(static_cast<TZVUnits>(u), stored.fMeasureUnits[u]);
  SetColorDialogCustomColors(stored.fColorDialogCustomColors);
  SetAttributionStr(stored.fAttributionStr);
  SetProxyPassword(stored.fProxyPassword.Reveal());
  SetConvertColorFunction(stored.fConvertColorFunction);
  HintStyle() = stored.fHintStyle;
  GridPen() = stored.fGridPen;
  IOParamDefaults() = stored.fIOParamDefaults;
  PdfViewerDefaults() = stored.fPdfViewerDefaults;
  SVGParams() = stored.fSVGParams;
  SetMsgLanguage(stored.fMsgLanguage);  // last: it may raise
}

// ---- Machine facts ---------------------------------------------------------------------------

int32_t TZVGlobalSettings::EdgeX() const { return SystemInfo().EdgeX; }
int32_t TZVGlobalSettings::EdgeY() const { return SystemInfo().EdgeY; }
int32_t TZVGlobalSettings::BorderX() const { return SystemInfo().BorderX; }
int32_t TZVGlobalSettings::BorderY() const { return SystemInfo().BorderY; }
int32_t TZVGlobalSettings::VScrollWidth() const { return SystemInfo().HScrollBarHeight; }
int32_t TZVGlobalSettings::HScrollHeight() const { return SystemInfo().VScrollBarWidth; }
int32_t TZVGlobalSettings::SystemColors() const { return SystemInfo().ScreenBitsPerPixel; }
int32_t TZVGlobalSettings::SystemDpiX() const { return SystemInfo().DpiX; }
int32_t TZVGlobalSettings::SystemDpiY() const { return SystemInfo().DpiY; }
bool TZVGlobalSettings::IsRemoteSession() const { return SystemInfo().RemoteSession; }
TZVOpSys TZVGlobalSettings::OpSys() const { return zvosUnknown; }
bool TZVGlobalSettings::UnicodeOS() const { return OpSys() > zvosWinME; }

// Asks the CPU at run time through a compiler built-in that exists for x86 only; other processors
// report false.
bool TZVGlobalSettings::MMX() const {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("mmx");
#else
  return false;
#endif
}

int32_t TZVGlobalSettings::PointerDeviceCount() const {
  return CountPointerDevices("/proc/bus/input/devices");
}

// Yields an empty string when no hook is installed.
std::string TZVGlobalSettings::CurrentMonitorProfile() const {
  TZVSettingsHooks h = SettingsHooks();
  return h.CurrentMonitorProfile ? h.CurrentMonitorProfile() : std::string();
}

// The full qualification is needed: the unqualified name would find this method again and recurse
// without end.
uint64_t TZVGlobalSettings::PhysicalMemory() const { return ::zelvaro::PhysicalMemory(); }

TZVModules TZVGlobalSettings::ZelvaroModules() const {
  return TZVModules{zvmodCore, zvmodImage, zvmodIO, zvmodToolkit, zvmodView, zvmodDialogs};
}

// ---- Threads -------------------------------------------------------------------------------

void TZVGlobalSettings::SetImageProcMaxThreads(int32_t value) {
  // Values below 1 are raised to 1, so both 0 and -4 store 1.
  Target().v_.fImageProcMaxThreads = std::max(value, 1);
}

int32_t TZVGlobalSettings::DefaultCoresCount() const {
  // Can be -1, which means the cores have not been counted yet; CoreCount() does the counting.
  return Target().fCoresCount.load(std::memory_order_acquire);
}

// Keeps the atomic, which is read without a lock, and the copy in v_ in step. Setting -1 makes the
// next CoreCount() count again.
void TZVGlobalSettings::SetDefaultCoresCount(int32_t value) {
  TZVGlobalSettings& t = Target();
  std::lock_guard lock(t.fCoresLock);
  t.fCoresCount.store(value, std::memory_order_release);
  t.v_.fDefaultCoresCount = value;
}

// Counts the cores once and caches the result. The second load under the lock stops two threads
// from both scanning the CPU topology.
int32_t TZVGlobalSettings::CoreCount() {
  TZVGlobalSettings& t = Target();
  int32_t n = t.fCoresCount.load(std::memory_order_acquire);
  if (n == -1) {
    std::lock_guard lock(t.fCoresLock);
    n = t.fCoresCount.load(std::memory_order_acquire);
    if (n == -1) {
      n = std::max(ProcessorCores(CpuTopologyDir()), 1);
      t.v_.fDefaultCoresCount = n;
      t.fCoresCount.store(n, std::memory_order_release);
    }
  }
  // SetDefaultCoresCount stores what it is given, so 0 or -3 can arrive here; callers still get at
  // least 1.
  return std::max(n, 1);
}

// Small images stay on one thread; a size equal to the minimum already counts as large. With a
// maximum of 8 threads and 4 cores the result is 4.
int32_t TZVGlobalSettings::ImageProcThreadCount(int64_t pixels) {
  if (pixels < ImageProcThreadsMinSize()) return 1;
  return std::max(1, std::min(ImageProcMaxThreads(), CoreCount()));
}

// Affects later counts only. A core count that is already cached stays until
// SetDefaultCoresCount(-1) clears it.
void TZVGlobalSettings::SetCpuTopologyDir(const std::string& dir) {
  SettingsRegistry& r = Reg();
  std::lock_guard lock(r.cpuDirLock);
  r.cpuDir = dir;
}

std::string TZVGlobalSettings::CpuTopologyDir() {
  SettingsRegistry& r = Reg();
  // The copy is made under the lock, so the scan of the folder runs without holding it.
  std::lock_guard lock(r.cpuDirLock);
  return r.cpuDir;
}

// ---- Grey ------------------------------------------------------------------------------------

int32_t TZVGlobalSettings::RGBToGray(TRGB rgb) const {
  const TZVSettingsValues& v = Target().v_;
  // The coefficients are hundredths, and 64-bit products keep large ones from overflowing. With
  // coefficients 30, 59 and 11, the colour 100, 200, 50 gives 3000 + 11800 + 550 = 15350, and so
  // 153.
  const int64_t sum = int64_t{rgb.r} * v.fRedToGrayCoef + int64_t{rgb.g} * v.fGreenToGrayCoef +
                      int64_t{rgb.b} * v.fBlueToGrayCoef;
  // The division drops the fraction. The clamp only protects the 32-bit result and does not limit
  // it to 255: three coefficients of 100 turn three channels of 255 into 765.
  return static_cast<int32_t>(std::clamp<int64_t>(sum / 100, INT32_MIN, INT32_MAX));
}

void TZVGlobalSettings::GetColorToGrayCoefficients(int32_t& coefR, int32_t& coefG,
                                                   int32_t& coefB) const {
  const TZVSettingsValues& v = Target().v_;
  coefR = v.fRedToGrayCoef;
  coefG = v.fGreenToGrayCoef;
  coefB = v.fBlueToGrayCoef;
}

// ---- Arrays ----------------------------------------------------------------------------------

TShortCut TZVGlobalSettings::KeyboardShortcuts(TZVKeyboardShortcut shortcut) const {
  CheckIndex(shortcut, kKeyboardShortcutCount);
  return Target().v_.fKeyboardShortcuts[shortcut];
}

void TZVGlobalSettings::SetKeyboardShortcuts(TZVKeyboardShortcut shortcut, TShortCut value) {
  CheckIndex(shortcut, kKeyboardShortcutCount);
  Target().v_.fKeyboardShortcuts[shortcut] = value;
}

std::string TZVGlobalSettings::MeasureUnits(TZVUnits unit) const {
  CheckIndex(unit, kMeasureUnitCount);
  return Target().v_.fMeasureUnits[unit];
}

void TZVGlobalSettings::SetMeasureUnits(TZVUnits unit, const std::string& text) {
  CheckIndex(unit, kMeasureUnitCount);
  Target().v_.fMeasureUnits[unit] = text;
}

// ---- Strings with rules ----------------------------------------------------------------------

std::string TZVGlobalSettings::ColorDialogCustomColors() const {
  const std::string& s = Target().v_.fColorDialogCustomColors;
  return s.empty() ? std::string(kDefaultCustomColors) : s;
}

// Storing an empty string brings the default colours back, because the getter replaces an empty
// value.
void TZVGlobalSettings::SetColorDialogCustomColors(const std::string& value) {
  Target().v_.fColorDialogCustomColors = value;
}

std::string TZVGlobalSettings::AttributionStr() const {
  // Blanks are trimmed on reading only; the stored text stays as it was set.
  return TrimBlanks(Target().v_.fAttributionStr);
}

void TZVGlobalSettings::SetAttributionStr(const std::string& value) {
  Target().v_.fAttributionStr = value;
}

// Returns the clear text in a plain string, without the masking that a TZVSecret gets when it is
// written to a stream.
std::string TZVGlobalSettings::ProxyPassword() const {
  return Target().v_.fProxyPassword.Reveal();
}

void TZVGlobalSettings::SetProxyPassword(const std::string& value) {
  Target().v_.fProxyPassword.Assign(value);
}

// ---- Row conversion and registry -------------------------------------------------------------

TZVConvertColorFunction TZVGlobalSettings::ConvertColorFunction() const {
  TZVConvertColorFunction fn = Target().v_.fConvertColorFunction;
  // A function set on the settings wins over the process-wide default. Setting null therefore
  // returns to the default, and the result is null when neither is set.
  return fn != nullptr ? fn : DefaultConvertColorFunction();
}

void TZVGlobalSettings::SetConvertColorFunction(TZVConvertColorFunction fn) {
  Target().v_.fConvertColorFunction = fn;
}

// The settings object keeps ownership. The pointer is valid until SetFileFormats replaces the
// registry or the owning object is destroyed.
TZVFileFormatRegistry* TZVGlobalSettings::FileFormats() const {
  return Target().fFileFormats.get();
}

// Destroys the previous registry. Null is allowed: the format count is then 0 and the legacy PDF
// and WebP engines are not offered.
void TZVGlobalSettings::SetFileFormats(std::unique_ptr<TZVFileFormatRegistry> registry) {
  Target().fFileFormats = std::move(registry);
}

int32_t TZVGlobalSettings::FileFormatCount() const {
  const TZVFileFormatRegistry* r = FileFormats();
  return r != nullptr ? r->Count() : 0;
}

// ---- Languages -------------------------------------------------------------------------------

TMsgLanguage TZVGlobalSettings::CurrentMsgLanguage() const {
  const TMsgLanguage lang = MsgLanguage();
  // Only msSystem needs the locale; an explicit language is returned as it is. An unrecognised
  // locale falls back to English.
  if (lang != msSystem) return lang;
  const TZVLocaleLanguage loc = LocaleToLanguageId(MessageLocaleName());
  if (!loc.Known) return msEnglish;
  return MsgLanguageForSystemLanguage(loc.Primary, loc.Sub);
}

bool TZVGlobalSettings::MsgLanguage_IsEnglish() const {
  const TMsgLanguage lang = MsgLanguage();
  if (lang == msEnglish) return true;
  if (lang != msSystem) return false;
  // Compares the primary language only, so every regional variant of English counts as English.
  return LocaleToLanguageId(MessageLocaleName()).Primary == LANG_ENGLISH;
}

std::string TZVGlobalSettings::MsgLanguage_IfEnglish(const std::string& engMsg,
                                                     const std::string& otherMsg) const {
  return MsgLanguage_IsEnglish() ? engMsg : otherMsg;
}

// A hand-kept list: a language added to the enum has to be added here as well to be offered.
std::vector<TMsgLanguage> TZVGlobalSettings::GetLanguages() {
  return {msSystem,  msEnglish,  msArabic,   msChinese,    msChineseTraditional,
          msCzech,   msDanish,   msDutch,    msFarsi,      msFinnish,
          msFrench,  msGerman,   msGreek,    msHungarian,  msItalian,
          msJapanese, msKorean,  msNorwegian, msPolish,    msPortuguese,
          msRussian, msSerbian,  msSlovenian, msSpanish,   msSwedish,
          msTurkish};
}

void TZVGlobalSettings::SetMsgLanguage(TMsgLanguage value) {
  CheckIndex(value, kMsgLanguageCount);
  TZVGlobalSettings& t = Target();
  // Setting the current language again neither probes the plug-in nor refreshes the components.
  if (value == t.v_.fMsgLanguage) return;
  // On an English system, an explicit foreign language requires the language plug-in, and the call
  // throws when it is missing. The check comes before the assignment, so a failure keeps the old
  // language.
  if (value != msEnglish && value != msSystem && !t.fDesignMode &&
      LocaleToLanguageId(MessageLocaleName()).Primary == LANG_ENGLISH)
    t.PlugInAvailable(TZVPlugIns{zvpiLanguages}, true);
  t.v_.fMsgLanguage = value;
  // Runs after the value is stored, so components that fetch their texts in the hook get the new
  // language.
  t.UpdateLanguage();
}

// Builds the word in layers: library or English text, then the customised word, then the handlers
// of all settings objects. A later layer overrides an earlier one.
std::string TZVGlobalSettings::GetLanguageWord(int32_t msg) const {
  if (!IsValidWord(msg)) throw EZVException(zveIndexOutOfBounds, msg);
  const TZVGlobalSettings& t = Target();
  const TMsgLanguage lang = t.CurrentMsgLanguage();
  SettingsRegistry& r = Reg();
  EnsureEnglishWords();
  std::string word;
  if (lang == msEnglish) {
    // Needs no search for customised words, since English ones are already written into this
    // table.
    std::shared_lock lock(r.wordsLock);
    word = r.english[msg];
  } else {
    // The library lookup runs before wordsLock is taken, because it may load a plug-in and calls a
    // hook.
    if (t.PlugInAvailable(TZVPlugIns{zvpiLanguages}, false)) {
      TZVSettingsHooks h = SettingsHooks();
      if (h.LanguageLibraryWord) word = h.LanguageLibraryWord(lang, msg);
    }
    std::shared_lock lock(r.wordsLock);
    // A missing plug-in, a missing hook or an untranslated word all leave the string empty and end
    // in the English text.
    if (word.empty()) word = r.english[msg];
    for (const TCustomizedWord& w : r.customized) {
      if (w.Language == lang && w.Word == msg) {
        word = w.Translation;
        break;
      }
    }
  }
  // Handlers of every settings object, in creation order; each sees the previous one's word.
  std::lock_guard lock(r.listLock);
  // wordsLock is free again at this point, so a handler can call SetLanguageWord without blocking
  // itself.
  for (TZVGlobalSettings* s : r.list)
    if (s->OnGetLanguageWord) s->OnGetLanguageWord(static_cast<TMsgLanguageWords>(msg), word);
  return word;
}

// Checks both arguments before changing anything. The new word shows on the next GetLanguageWord
// call; the components are not told to refresh.
void TZVGlobalSettings::SetLanguageWord(TMsgLanguage lang, int32_t msg, const std::string& trans) {
  CheckIndex(lang, kMsgLanguageCount);
  if (!IsValidWord(msg)) throw EZVException(zveIndexOutOfBounds, msg);
  EnsureEnglishWords();
  SettingsRegistry& r = Reg();
  std::unique_lock lock(r.wordsLock);
  auto it = std::find_if(r.customized.begin(), r.customized.end(), [&](const TCustomizedWord& w) {
    return w.Language == lang && w.Word == msg;
  });
  if (it != r.customized.end()) {
    it->Translation = trans;
  } else {
    r.customized.push_back(TCustomizedWord{lang, static_cast<uint16_t>(msg), trans});
  }
  ApplyEnglishCustomizations(r);
}

void TZVGlobalSettings::SetLanguageWordA(TMsgLanguage lang, int32_t msg, const std::string& trans) {
  // Checked before the conversion, so AnsiToUtf8 is not given a language out of range.
  CheckIndex(lang, kMsgLanguageCount);
  SetLanguageWord(lang, msg, AnsiToUtf8(trans, lang));
}

void TZVGlobalSettings::UpdateLanguage() {
  TZVSettingsHooks h = SettingsHooks();
  if (h.UpdateLanguageComponents) h.UpdateLanguageComponents();
}

std::vector<TCustomizedWord> TZVGlobalSettings::CustomizedWords() {
  SettingsRegistry& r = Reg();
  std::shared_lock lock(r.wordsLock);
  return r.customized;
}

void TZVGlobalSettings::ClearCustomizedWords() {
  // Must run before the lock is taken, since it locks wordsLock itself. It also gives the table
  // its full size, which the loop below relies on.
  EnsureEnglishWords();
  SettingsRegistry& r = Reg();
  std::unique_lock lock(r.wordsLock);
  r.customized.clear();
  // Clearing the list is not enough, because English customisations have replaced the built-in
  // texts in the table.
  for (int32_t i = 0; i < kMsgLanguageWordCount; ++i) r.english[i] = EnglishWordResource(i);
}

// ---- Engines ---------------------------------------------------------------------------------

TZVImagingEngine TZVGlobalSettings::Engine(TZVEngineFormat format) const {
  CheckIndex(format, kEngineFormatCount);
  return Target().v_.fEngines[format];
}

void TZVGlobalSettings::SetEngine(TZVEngineFormat format, TZVImagingEngine e) {
  CheckIndex(format, kEngineFormatCount);
  // Accepts the engine values from 0 up to and including zvenNone.
  CheckIndex(e, zvenNone + 1);
  TZVGlobalSettings& t = Target();
  t.v_.fEngines[format] = e;
  // Drops the cached engine, so the next query starts from the new choice.
  t.fActiveEngines[format].store(zvenAuto, std::memory_order_release);
}

// Covers these four formats only; PDF and WebP keep the engines set for them.
void TZVGlobalSettings::SetImagingEngines(TZVImagingEngine e) {
  SetJPEGEngine(e);
  SetPNGEngine(e);
  SetJPEG2000Engine(e);
  SetCameraRawEngine(e);
}

// Turns the configured engine into a usable one and caches it. A plug-in that becomes available
// later does not change a cached result until the caller passes recheck or SetEngine clears the
// cache.
TZVImagingEngine TZVGlobalSettings::ResolveEngine(TZVEngineFormat format, bool recheck) {
  TZVGlobalSettings& t = Target();
  TZVImagingEngine e = t.fActiveEngines[format].load(std::memory_order_acquire);
  if (recheck || e == zvenAuto) e = t.v_.fEngines[format];
  const bool native = format != zvefCameraRaw && NativeCodecRegistered(format);
  const bool wicAllowed = format != zvefJPEG2000;
  const bool legacyAllowed = format == zvefCameraRaw;
  // An engine that cannot handle the format is treated as automatic instead of failing. Cached
  // results pass this test too.
  if ((e == zvenNative && !native) || (e == zvenWIC && !wicAllowed) ||
      (e == zvenLegacy && !legacyAllowed))
    e = zvenAuto;
  // The automatic order is DLL, native, WIC. For JPEG 2000 without plug-in or native codec, WIC is
  // ruled out, so zvenDLL is returned even though the plug-in was not found. An explicit zvenDLL
  // is not checked for availability either.
  if (e == zvenAuto) {
    const TZVOpSys os = t.OpSys();
    const bool oldOs = os == zvosWin2000 || os == zvosWinXP || os == zvosWin2003;
    if (!oldOs && t.PlugInAvailable(TZVPlugIns{zvpiZVLib}, false))
      e = zvenDLL;
    else if (native)
      e = zvenNative;
    else if (wicAllowed)
      e = zvenWIC;
    else
      e = zvenDLL;
  }
  t.fActiveEngines[format].store(e, std::memory_order_release);
  return e;
}

TZVImagingEngine TZVGlobalSettings::ActiveJPEGEngine(bool recheck) {
  return ResolveEngine(zvefJPEG, recheck);
}
TZVImagingEngine TZVGlobalSettings::ActivePNGEngine(bool recheck) {
  return ResolveEngine(zvefPNG, recheck);
}
TZVImagingEngine TZVGlobalSettings::ActiveJPEG2000Engine(bool recheck) {
  return ResolveEngine(zvefJPEG2000, recheck);
}
TZVImagingEngine TZVGlobalSettings::ActiveCameraRawEngine(bool recheck) {
  return ResolveEngine(zvefCameraRaw, recheck);
}

// Decides afresh on each call without a cache. With automatic choice and no PDFium, saving gives
// the native engine, while loading needs a legacy file type in the registry or ends in zvenNone.
TZVImagingEngine TZVGlobalSettings::ActivePDFEngine(bool loading) {
  TZVGlobalSettings& t = Target();
  const TZVImagingEngine c = t.v_.fEngines[zvefPDF];
  // A native choice also accepts PDFium for loading, because the native engine is returned for
  // saving only.
  if ((c == zvenAuto || c == zvenDLL || (loading && c == zvenNative)) &&
      t.PlugInAvailable(TZVPlugIns{zvpiPDFium}, false))
    return zvenDLL;
  if ((c == zvenAuto || c == zvenNative) && !loading) return zvenNative;
  const TZVFileFormatRegistry* reg = t.fFileFormats.get();
  if ((c == zvenAuto || c == zvenLegacy) && reg != nullptr &&
      (reg->HasFileType(9222) || reg->HasFileType(8196)))
    return zvenLegacy;
  return zvenNone;
}

// Tries the DLL, the native class, the legacy registry and WIC in that order. Native and WIC serve
// loading only, so saving without plug-in or registered file type gives zvenNone.
TZVImagingEngine TZVGlobalSettings::ActiveWebPEngine(bool loading) {
  TZVGlobalSettings& t = Target();
  const TZVImagingEngine c = t.v_.fEngines[zvefWebP];
  if ((c == zvenAuto || c == zvenDLL) && t.PlugInAvailable(TZVPlugIns{zvpiWebP}, false))
    return zvenDLL;
  if (loading && (c == zvenAuto || c == zvenNative)) {
    TZVSettingsHooks h = SettingsHooks();
    if (h.GraphicClassRegistered && h.GraphicClassRegistered(".webp")) return zvenNative;
  }
  const TZVFileFormatRegistry* reg = t.fFileFormats.get();
  if ((c == zvenAuto || c == zvenLegacy) && reg != nullptr && reg->HasFileType(8202))
    return zvenLegacy;
  if (loading && (c == zvenAuto || c == zvenWIC)) return zvenWIC;
  return zvenNone;
}

// Passes false for recheck, so the first four groups answer from the cache. The direction matters
// for PDF and WebP only, and types without a choice of engine are native.
TZVImagingEngine TZVGlobalSettings::ActiveEngineForFileType(TIOFileType fileType, bool loading) {
  switch (fileType) {
    case ftJPEG: return ActiveJPEGEngine(false);
    case ftPNG: return ActivePNGEngine(false);
    case ftJP2:
    case ftJ2K: return ActiveJPEG2000Engine(false);
    case ftRAW: return ActiveCameraRawEngine(false);
    case ftPDF: return ActivePDFEngine(loading);
    case ftWebP: return ActiveWebPEngine(loading);
    default: return zvenNative;
  }
}

// ---- Plug-ins --------------------------------------------------------------------------------

bool TZVGlobalSettings::ProbePlugIn(TZVPlugIn plugIn, bool raiseException,
                                    const std::string& dllPath) const {
  // Caller holds fPlugInLock.
  if (!fActivePlugIns.Contains(plugIn)) {
    // The hook is called with fPlugInLock held, and only for a plug-in that is not active yet.
    // Without a LoadPlugIn hook nothing can become active.
    TZVSettingsHooks h = SettingsHooks();
    if (h.LoadPlugIn && h.LoadPlugIn(plugIn, dllPath)) {
      fActivePlugIns.Include(plugIn);
      // The cast is needed because const queries may load a plug-in on first use and still have to
      // log it.
      const_cast<TZVGlobalSettings*>(this)->AddToDLLLoadingLog(
          std::string(PlugInFileName(plugIn)) + " loaded");
    }
  }
  if (!fActivePlugIns.Contains(plugIn) && raiseException) {
    // For PDFium the text reads "A library file (libpdfium.so) required for PDF support was not
    // found".
    throw EZVException(std::string("A library file (") + PlugInFileName(plugIn) + ") required for " +
                       PlugInPurpose(plugIn) + " support was not found");
  }
  return fActivePlugIns.Contains(plugIn);
}

bool TZVGlobalSettings::PlugInAvailable(TZVPlugIns plugIns, bool raiseException) const {
  const TZVGlobalSettings& t = Target();
  std::lock_guard lock(t.fPlugInLock);
  for (TZVPlugIn p : kProbeOrder) {
    if (!plugIns.Contains(p)) continue;
    // A plug-in that was looked for once is not searched again on each query. A caller that wants
    // an exception forces a new attempt, so the error reflects the present state.
    bool probe = raiseException || !t.fCheckedPlugIns.Contains(p);
    if (p == zvpiImageMagick) probe = probe && !t.fActivePlugIns.Contains(p);
    if (probe) t.ProbePlugIn(p, raiseException, std::string());
  }
  // Failed lookups are marked as checked too, which is what stops repeated searches. An exception
  // leaves the method before this line, so the set then stays as it was.
  t.fCheckedPlugIns = t.fCheckedPlugIns + plugIns;
  // True only when all requested plug-ins are active: asking for ZVLib and PDFium with only ZVLib
  // active leaves PDFium over and gives false. An empty request gives true.
  return (plugIns - t.fActivePlugIns).Empty();
}

// Looks in dllPath even for plug-ins that an earlier check did not find. An empty set stands for
// all of them, and the result lists every active plug-in, not just the requested ones.
TZVPlugIns TZVGlobalSettings::RegisterPlugIns(const std::string& dllPath, TZVPlugIns plugIns) {
  TZVGlobalSettings& t = Target();
  if (plugIns.Empty()) {
    for (TZVPlugIn p : kProbeOrder) plugIns.Include(p);
  }
  std::lock_guard lock(t.fPlugInLock);
  for (TZVPlugIn p : kProbeOrder)
    if (plugIns.Contains(p)) t.ProbePlugIn(p, false, dllPath);
  t.fCheckedPlugIns = t.fCheckedPlugIns + plugIns;
  return t.fActivePlugIns;
}

TZVPlugIns TZVGlobalSettings::RegisterPlugIns(TZVPlugIns plugIns, bool exeFolderOnly) {
  // The library is linked into the executable, so its folder is the executable's.
  return RegisterPlugIns(exeFolderOnly ? ExecutableFolder() : std::string(), plugIns);
}

TZVPlugIns TZVGlobalSettings::ActivePlugIns() const {
  const TZVGlobalSettings& t = Target();
  std::lock_guard lock(t.fPlugInLock);
  return t.fActivePlugIns;
}

TZVPlugIns TZVGlobalSettings::CheckedPlugIns() const {
  const TZVGlobalSettings& t = Target();
  std::lock_guard lock(t.fPlugInLock);
  return t.fCheckedPlugIns;
}

std::string TZVGlobalSettings::DLLLoadingLog() const {
  const TZVGlobalSettings& t = Target();
  std::lock_guard lock(Reg().logLock);
  // The fallback text also appears when logging is disabled, because no lines are collected then.
  return t.fDLLLoadingLog.empty() ? std::string("No plug-ins loaded") : t.fDLLLoadingLog;
}

void TZVGlobalSettings::AddToDLLLoadingLog(const std::string& line, bool newGroup) {
  TZVGlobalSettings& t = Target();
  if (!t.v_.fDLLLoadingLogEnabled) return;
  std::lock_guard lock(Reg().logLock);
  // The size is tested before adding, so the last line may pass the limit: at 10000 characters a
  // line of 30 still goes in and makes 10032, after which nothing more is added.
  if (t.fDLLLoadingLog.size() >= 10001) return;
  // The previous line already ends with a line break, so a second one leaves a blank line between
  // groups.
  if (newGroup && !t.fDLLLoadingLog.empty()) t.fDLLLoadingLog += "\r\n";
  t.fDLLLoadingLog += line;
  t.fDLLLoadingLog += "\r\n";
}

// ---- Passwords -------------------------------------------------------------------------------

bool TZVGlobalSettings::RequestPassword(void* sender, const std::string& fileName,
                                        TIOFileType fileType, std::string& password) {
  if (fileType != ftPDF && fileType != ftArchive) return false;
  SettingsRegistry& r = Reg();
  {
    std::lock_guard lock(r.listLock);
    // Handlers are asked in creation order and the first to report `handled` decides. If it leaves
    // the password empty, that counts as a refusal and no dialog follows. A handler that does not
    // claim the request may still have changed the password the next one receives.
    for (TZVGlobalSettings* s : r.list) {
      if (!s->OnPassword) continue;
      bool handled = false;
      s->OnPassword(sender, fileName, fileType, password, handled);
      if (handled) return !password.empty();
    }
  }
  // listLock has been released here, so other threads can go on creating objects and fetching
  // words while the dialog is open.
  if (!AutoPromptForPassword()) return false;
  TZVSettingsHooks h = SettingsHooks();
  if (!h.PasswordInputBox) return false;
  const std::string caption = ReplaceFirst(GetLanguageWord(ZVMsg_SpecifyPasswordFor_File), "%s",
                                           fileType == ftPDF ? "PDF" : "ZIP");
  const std::string prompt = GetLanguageWord(ZVMsg_SpecifyPassword) + ": ";
  std::string value;
  // A cancelled dialog counts as an empty password, whatever the box left in the string.
  if (!h.PasswordInputBox(caption, prompt, /*masked=*/true, value)) value.clear();
  password = value;
  return !password.empty();
}

// ---- Diagnostics -----------------------------------------------------------------------------

int32_t TZVVersion::Version() const { return kZelvaroVersion; }
std::string TZVVersion::VersionStr() const { return kZelvaroVersionStr; }
int32_t TZVVersion::Day() const { return kZelvaroBuildDay; }
int32_t TZVVersion::Month() const { return kZelvaroBuildMonth; }
int32_t TZVVersion::Year() const { return kZelvaroBuildYear; }

std::string TZVVersion::DateStr() const {
  char buf[16];
  // Pads with zeros, so month 5 becomes "05" and the dates sort as text.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(kZelvaroBuildYear),
                static_cast<int>(kZelvaroBuildMonth), static_cast<int>(kZelvaroBuildDay));
  return buf;
}

std::string TZVVersion::GetPlugInVersion(TZVPlugIn plugIn) const {
  CheckIndex(plugIn, kPlugInCount);
  std::lock_guard lock(m_);
  // Asks the hook once per plug-in. "Unknown" is cached like any other answer, so a hook that is
  // installed or starts working later does not change it.
  if (!versionCached_[plugIn]) {
    std::string text = "Unknown";
    TZVSettingsHooks h = SettingsHooks();
    if (h.PlugInVersion) {
      try {
        text = h.PlugInVersion(plugIn);
      } catch (...) {
        text = "Unknown";
      }
    }
    versionCache_[plugIn] = text;
    versionCached_[plugIn] = true;
  }
  return versionCache_[plugIn];
}

// ZVVision takes precedence when both are active; with neither active the result is empty.
std::string TZVVersion::ZVLibVersionStr() const {
  const TZVPlugIns active = owner_->ActivePlugIns();
  if (active.Contains(zvpiZVVision)) return GetPlugInVersion(zvpiZVVision);
  if (active.Contains(zvpiZVLib)) return GetPlugInVersion(zvpiZVLib);
  return {};
}

std::string TZVVersion::Status() const {
  auto& s = const_cast<TZVGlobalSettings&>(*owner_);
  std::string text;
  for (int32_t i = 0; i <= 12; ++i) {
    // Puts a blank line before the plug-in lines (1 to 6) and before the engine lines (7 to 12).
    if (i == 1 || i == 7) text += "\r\n";
    text += s.GetDebugStr(i);
    text += "\r\n";
  }
  return TrimRight(text);
}

std::string TZVGlobalSettings::GetDebugStr(int32_t index) {
  TZVGlobalSettings& t = Target();
  const TZVVersion& ver = fZelvaroVersion;
  auto versionText = [&](TZVPlugIn p) {
    const std::string v = ver.GetPlugInVersion(p);
    // An empty version from the hook shows as "Loaded"; "1.2" shows as "v1.2".
    return v.empty() ? std::string("Loaded") : "v" + v;
  };
  switch (index) {
    case 0:
      return "Zelvaro Version: v" + ver.VersionStr() + " (" + ver.DateStr() + ")";
    case 1: {
      const TZVPlugIns active = t.ActivePlugIns();
      if (active.Contains(zvpiZVVision)) return "ZVVision DLL: v" + ver.ZVLibVersionStr();
      if (active.Contains(zvpiZVLib)) return "ZVLib DLL: v" + ver.ZVLibVersionStr();
      // The query itself may load the plug-in, so a first report can say "Available" where the
      // next one shows the version.
      if (t.PlugInAvailable(TZVPlugIns{zvpiZVVision}, false)) return "ZVVision DLL: Available";
      if (t.PlugInAvailable(TZVPlugIns{zvpiZVLib}, false)) return "ZVLib DLL: Available";
      return "ZVVision/ZVLib DLL: Unavailable";
    }
    case 2: case 3: case 4: case 5: case 6: {
      static constexpr const char* kNames[] = {"ZVLang DLL", "PDFium DLL", "SevenZip DLL",
                                               "WebP DLL", "ImageMagick DLL"};
      static constexpr TZVPlugIn kPlugIns[] = {zvpiLanguages, zvpiPDFium, zvpiSevenZip, zvpiWebP,
                                               zvpiImageMagick};
      // Both tables are indexed by index - 2 and must keep the same order: index 3 gives entry 1,
      // the PDFium name and plug-in.
      const std::string name = kNames[index - 2];
      const TZVPlugIn p = kPlugIns[index - 2];
      if (t.ActivePlugIns().Contains(p)) return name + ": " + versionText(p);
      return name + (t.PlugInAvailable(TZVPlugIns{p}, false) ? ": Available" : ": Unavailable");
    }
    case 7: case 8: case 9: case 10: case 11: case 12: {
      static constexpr const char* kNames[] = {"JPEG", "PNG", "JPEG2000", "Raw", "PDF", "WebP"};
      // Relies on the format values following the order of kNames: index 9 gives 2, which has to
      // be JPEG 2000.
      const auto format = static_cast<TZVEngineFormat>(index - 7);
      std::vector<TZVImagingEngine> engines;
      bool dll = false;
      switch (format) {
        case zvefPDF: dll = t.PlugInAvailable(TZVPlugIns{zvpiPDFium}, false); break;
        case zvefWebP: dll = t.PlugInAvailable(TZVPlugIns{zvpiWebP}, false); break;
        default: dll = t.PlugInAvailable(TZVPlugIns{zvpiZVLib}, false); break;
      }
      if (dll) engines.push_back(zvenDLL);
      if (format == zvefPDF || ((format == zvefJPEG || format == zvefPNG || format == zvefJPEG2000) &&
                                NativeCodecRegistered(format)))
        engines.push_back(zvenNative);
      if (format == zvefJPEG || format == zvefPNG || format == zvefCameraRaw || format == zvefWebP)
        engines.push_back(zvenWIC);
      TZVImagingEngine active;
      switch (format) {
        // PDF is queried for saving, since only that can yield the native engine listed above.
        // WebP is queried for loading, since only that can yield WIC.
        case zvefPDF: active = t.ActivePDFEngine(false); break;
        case zvefWebP: active = t.ActiveWebPEngine(true); break;
        default: active = t.ResolveEngine(format, false); break;
      }
      std::string list;
      for (TZVImagingEngine e : engines) {
        if (!list.empty()) list += ", ";
        // Brackets mark the engine in use, as in "PNG Engines: DLL, [Native], WIC". Nothing is
        // marked when the active engine is not among the candidates.
        list += e == active ? "[" + std::string(EngineName(e)) + "]" : std::string(EngineName(e));
      }
      return std::string(kNames[index - 7]) + " Engines: " + (list.empty() ? "None" : list);
    }
    default:
      return {};
  }
}

std::string TZVGlobalSettings::CopyZVStatusToClipboard(bool status, bool dllLog) {
  std::string text;
  if (status) text = fZelvaroVersion.Status();
  if (dllLog && DLLLoadingLogEnabled()) {
    if (!text.empty()) text += "\r\n\r\n";
    text += DLLLoadingLog();
  }
  TZVSettingsHooks h = SettingsHooks();
  // The text is returned in any case, so the method is also useful without a clipboard hook.
  if (h.SetClipboardText) h.SetClipboardText(text);
  return text;
}

// ---- Toolbars and forms ----------------------------------------------------------------------

void TZVGlobalSettings::UpdateToolbars(bool fullUpdate) {
  TZVSettingsHooks h = SettingsHooks();
  // Without a hook the request is dropped.
  if (h.UpdateToolbars) h.UpdateToolbars(fullUpdate);
}

bool TZVGlobalSettings::GenericFormKeyPressEvent(void* /*sender*/, char16_t key) {
  return key == 27;
}

}  // namespace zelvaro
