/*
 * Builds the table of image formats and answers questions about it by type, extension or file
 * name. FileFormats() merges kBuiltInRows with the registered codecs on first use and hands the
 * list to ProcessSettings(); the lookups, setters and wildcard builders then start from that list.
 * CanRead and CanWrite tell whether a row has a routine at all, while ReaderInstalled and
 * WriterInstalled tell whether it is more than the zveNoCodec placeholder. gListLock guards the
 * list pointer, codec installation and the extension refresh; entry pointers are handed out and
 * used without it.
 */
#include "io/registry.h"

#include "io/codec.h"
#include "io/params.h"
#include "io/stream_header.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace zelvaro {

namespace {

// ---- Settings the registry reads --------------------------------------------------------------

// The system imaging codecs do not exist on this platform, so their rows (HD Photo, DDS, HEIF,
// the read-only WebP row and "Other Windows Images") are never registered.

std::string WICFileTypesSetting() { return ProcessSettings().WICFileTypes(); }

bool PDFEngineActiveForLoading() { return ProcessSettings().ActivePDFEngine(true) != zvenNone; }

// ---- Built-in rows ---------------------------------------------------------------------------

struct TBuiltInRow {
  TIOFileType fileType;
  const char* fullName;
  const char* extensions;
  bool canRead;
  bool canWrite;
  const char* streamTag = nullptr;  // the controller's stream header of the type
};

// The literals are joined into one string, so each piece but the last must end in ";" or two
// extensions would fuse into one item.
constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
    "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

// In registry order: lookups by extension and the content-test loop depend on it.
constexpr TBuiltInRow kBuiltInRows[] = {
    {ftTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true, kZVStreamTagTIFF},
    {ftGIF, "GIF Image", "GIF", true, true},
    {ftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true, kZVStreamTagJPEG},
    {ftPCX, "PaintBrush", "PCX", true, true, kZVStreamTagPCX},
    {ftBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true},
    {ftBMPRAW, "Raw Bitmap", "", true, true},
    {ftICO, "Windows Icon", "ICO", true, true},
    {ftCUR, "Windows Cursor", "CUR", true, false},
    {ftPNG, "Portable Network Graphics", "PNG", true, true},
    {ftDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true},
    {ftWMF, "Windows Metafile", "WMF", true, false},
    {ftEMF, "Enhanced Metafile", "EMF", true, false},
    {ftTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true},
    {ftPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true},
    {ftWBMP, "Wireless Bitmap", "WBMP", true, true},
    {ftJP2, "JPEG2000", "JP2", true, true},
    {ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
    {ftPS, "PostScript", "PS;EPS", false, true},
    {ftPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true},
    {ftDCX, "Multipage PCX", "DCX", true, true},
    {ftRAW, "Camera Raw Image", kCameraRawExtensions, true, false},
    {ftPSD, "Photoshop PSD", "PSD;PSB", true, true},
    {ftZVV, "Vector Objects File", "ZVV", true, true},
    {ftALL, "Vector Advanced File", "ALL", true, true},
    {ftZVN, "Zelvaro Layers", "ZVN;ZELVARO;LYR", true, true},
    {ftSVG, "Scalable Vector Graphics", "SVG", true, true},
    // Without the system codecs WebP is readable and writable.
    {ftWebP, "WebP", "WEBP", true, true},
};

bool NeverMatches(TZVStream&, TIOFileType) { return false; }

// A built-in row: internal; the content test of its codec runs in the detection order, so the
// row's own test answers false.
std::unique_ptr<TZVFileFormatInfo> BuiltInEntry(TIOFileType fileType, const char* fullName, const char* extensions,
                                                bool canRead, bool canWrite, const char* streamTag = nullptr) {
  // The placeholder routines capture this copy by value, so they can report the type's name long
  // after this call has returned.
  const std::string name = fullName;
  TZVReadImageStream reader = [name](TZVStream&, TZVBitmap*, TIOParams&, TProgressRec& progress, bool) {
    progress.Fail(zveNoCodec, name);
  };
  TZVWriteImageStream writer = [name](TZVStream&, TZVBitmap*, TIOParams&, TProgressRec& progress) {
    progress.Fail(zveNoCodec, name);
  };
  // A direction the type does not support gets an empty routine instead of a placeholder: CUR ends
  // up with a reader only, PS with a writer only.
  auto e = TZVFileFormatInfo::Create(fileType, fullName, extensions, true, canRead ? reader : nullptr,
                                     canWrite ? writer : nullptr, NeverMatches);
  // Create derived these flags from the routines being set, and the placeholders count as set, so
  // both must be put back to false here.
  e->ReaderInstalled = false;
  e->WriterInstalled = false;
  e->StreamTag = streamTag;
  return e;
}

// The result points into the constant table and stays valid for the whole run; nullptr marks a
// type that only a codec or plug-in can supply.
const TBuiltInRow* KnownRow(TIOFileType fileType) {
  for (const TBuiltInRow& r : kBuiltInRows)
    if (r.fileType == fileType) return &r;
  return nullptr;
}

// The codec's names and routines in its row. A routine the codec does not provide stays the
// no-codec one of a known type that can be read (written), so the row's abilities stay those
// of the type.
void ApplyCodec(TZVFileFormatInfo& e, const TZVCodec& c) {
  // Empty names in the codec leave the row's own text in place, so a codec for a known type need
  // not repeat them.
  if (!c.FullName.empty()) e.FullName = c.FullName;
  if (c.StreamTag) e.StreamTag = c.StreamTag;
  e.ReadAhead = c.ReadAhead;
  e.UsesBackground = c.UsesBackground;
  if (!c.Extensions.empty()) e.Extensions = c.Extensions;
  if (c.Read) e.ReadFunction = c.Read;
  if (c.Write) e.WriteFunction = c.Write;
  // The flags follow the codec's routines, not the row's. A codec with only Read on the BMP row
  // leaves the placeholder writer there: CanWrite() stays true and WriterInstalled is false.
  e.ReaderInstalled = static_cast<bool>(c.Read);
  e.WriterInstalled = static_cast<bool>(c.Write);
  // Assigned even when empty, unlike the reader and writer, since a missing counter has no
  // placeholder to keep.
  e.CountFunction = c.Count;
}

// A known type starts from its table row and inherits what the codec leaves out. An unknown type
// starts without names or routines, so it can be read or written only as far as the codec
// provides.
std::unique_ptr<TZVFileFormatInfo> CodecEntry(const TZVCodec& c) {
  const TBuiltInRow* known = KnownRow(c.FileType);
  auto e = known ? BuiltInEntry(known->fileType, known->fullName, known->extensions, known->canRead, known->canWrite,
                                known->streamTag)
                 : BuiltInEntry(c.FileType, "", "", false, false);
  ApplyCodec(*e, c);
  return e;
}

std::unique_ptr<TZVFileFormatList> BuildBuiltInList() {
  // codecOf returns pointers into this local vector, so it must stay alive and unchanged until
  // both loops are done.
  const std::vector<TZVCodec> codecs = ZVRegisteredCodecs();
  auto codecOf = [&](TIOFileType t) -> const TZVCodec* {
    for (const TZVCodec& c : codecs)
      if (c.FileType == t) return &c;
    return nullptr;
  };
  auto list = std::make_unique<TZVFileFormatList>();
  // Walking the table rather than the codecs keeps the registry order independent of the order in
  // which codecs were registered. Codecs for types outside the table follow after it, in their own
  // order.
  for (const TBuiltInRow& r : kBuiltInRows) {
    if (const TZVCodec* c = codecOf(r.fileType)) list->Add(CodecEntry(*c));
    else if (r.canRead || r.canWrite)
      list->Add(BuiltInEntry(r.fileType, r.fullName, r.extensions, r.canRead, r.canWrite, r.streamTag));
  }
  // (With system codecs their rows, with their image counter, would follow here.)
  for (const TZVCodec& c : codecs)
    if (!KnownRow(c.FileType)) list->Add(CodecEntry(c));
  return list;
}

// ---- Storage ---------------------------------------------------------------------------------

// Guards the creation and replacement of the list (the settings' field) and the rewriting of
// the "Other Windows Images" extensions.
std::mutex gListLock;

// The settings know the list only by its interface, hence the cast; the result is null while no
// list exists. Callers hold gListLock, because the list may be created or replaced under it.
TZVFileFormatList* CurrentList() { return dynamic_cast<TZVFileFormatList*>(ProcessSettings().FileFormats()); }

// Only the 26 ASCII letters are mapped, whatever the locale; other bytes, such as those of UTF-8
// sequences, pass through unchanged.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Empty items are dropped. For "A;;B" start takes the values 0, 2 and 3: the first gives "A", the
// second finds end equal to start and adds nothing, the third gives "B", and start 5 then ends the
// loop.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// Rewrites the extensions of the "Other Windows Images" entry from the setting.
void RefreshWICExtensions(TZVFileFormatInfo& entry) {
  // Built before locking, so the lock covers just the comparison and the assignment.
  std::string ext = WICExtensionList();
  std::lock_guard<std::mutex> guard(gListLock);
  // With an unchanged setting the string is not written, so repeated lookups leave its buffer
  // alone.
  if (entry.Extensions != ext) entry.Extensions = std::move(ext);
}

// Turns "JPEG;JPG" into "*.jpeg;*.jpg"; an entry without extensions gives an empty string, with no
// stray separator.
std::string WildcardsOf(const TZVFileFormatInfo& entry) {
  std::string out;
  for (const std::string& e : entry.ExtensionList()) {
    if (!out.empty()) out += ';';
    out += "*.";
    out += AsciiLowerCase(e);
  }
  return out;
}

}  // namespace

// ---- TZVFileFormatInfo ---------------------------------------------------------------------

TZVFileFormatInfo::TZVFileFormatInfo(TIOFileType fileType, std::string fullName, std::string extensions,
                                     TZVReadImageStream readFunction, TZVWriteImageStream writeFunction,
                                     TZVTryImageStream tryFunction, TZVCountImageStream countFunction)
    : FileType(fileType),
      FullName(std::move(fullName)),
      Extensions(std::move(extensions)),
      InternalFormat(false),
      ReadFunction(std::move(readFunction)),
      WriteFunction(std::move(writeFunction)),
      TryFunction(std::move(tryFunction)),
      CountFunction(std::move(countFunction)) {
  // Tested on the members, because the parameters of the same purpose have already been moved
  // from.
  ReaderInstalled = static_cast<bool>(ReadFunction);
  WriterInstalled = static_cast<bool>(WriteFunction);
}

std::unique_ptr<TZVFileFormatInfo> TZVFileFormatInfo::Create(TIOFileType fileType, std::string fullName,
                                                             std::string extensions, bool internalFormat,
                                                             TZVReadImageStream readFunction,
                                                             TZVWriteImageStream writeFunction,
                                                             TZVTryImageStream tryFunction) {
  // Fields that are not passed in keep their defaults: no counter, no stream tag and no
  // read-ahead.
  auto e = std::make_unique<TZVFileFormatInfo>();
  e->FileType = fileType;
  e->FullName = std::move(fullName);
  e->Extensions = std::move(extensions);
  e->InternalFormat = internalFormat;
  e->ReadFunction = std::move(readFunction);
  e->WriteFunction = std::move(writeFunction);
  e->TryFunction = std::move(tryFunction);
  e->ReaderInstalled = static_cast<bool>(e->ReadFunction);
  e->WriterInstalled = static_cast<bool>(e->WriteFunction);
  return e;
}

std::string TZVFileFormatInfo::SuitableExtension() const {
  // Without a ";" find returns npos and substr then takes the whole string, so a single extension
  // needs no special case.
  return AsciiLowerCase(Extensions.substr(0, Extensions.find(';')));
}

std::vector<std::string> TZVFileFormatInfo::ExtensionList() const { return SplitList(Extensions); }

// ---- TZVFileFormatList ---------------------------------------------------------------------

TZVFileFormatInfo* TZVFileFormatList::Item(int32_t index) const {
  // The range test comes before the cast, since a negative index would turn into a huge unsigned
  // one. The returned entry stays owned by the list, and its address survives later additions
  // because the vector holds pointers.
  if (index < 0 || index >= Count()) return nullptr;
  return fItems[static_cast<size_t>(index)].get();
}

bool TZVFileFormatList::HasFileType(TIOFileType fileType) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const auto& e) { return e->FileType == fileType; });
}

void TZVFileFormatList::Add(std::unique_ptr<TZVFileFormatInfo> entry) {
  // Keeping null out lets the loops over the list dereference items without a test.
  if (entry) fItems.push_back(std::move(entry));
}

bool TZVFileFormatList::Remove(TIOFileType fileType) {
  auto it = std::find_if(fItems.begin(), fItems.end(), [&](const auto& e) { return e->FileType == fileType; });
  if (it == fItems.end()) return false;
  // Destroys the entry, so pointers to it become invalid, and later entries move down one index. A
  // second entry of the same type remains and becomes the first match.
  fItems.erase(it);
  return true;
}

// ---- Storage ---------------------------------------------------------------------------------

TZVFileFormatList& FileFormats() {
  // Held over both the test and the creation, so two threads making the first use cannot each
  // build a list. The mutex is not recursive: nothing called below may come back to FileFormats().
  std::lock_guard<std::mutex> guard(gListLock);
  TZVFileFormatList* list = CurrentList();
  if (!list) {
    auto built = BuildBuiltInList();
    // The raw pointer is taken before ownership moves to the settings, because built is null
    // afterwards.
    list = built.get();
    ProcessSettings().SetFileFormats(std::move(built));
  }
  return *list;
}

int32_t FileFormatCount() { return FileFormats().Count(); }

TZVFileFormatInfo* GetFileFormat(int32_t index) { return FileFormats().Item(index); }

void RegisterBuiltInFormats() {
  // The new list is complete before the lock is taken, so other threads find either the old list
  // or the full new one. Entry pointers obtained from the old list must not be used after the
  // swap.
  auto list = BuildBuiltInList();
  std::lock_guard<std::mutex> guard(gListLock);
  ProcessSettings().SetFileFormats(std::move(list));
}

void FreeFileFormats() {
  std::lock_guard<std::mutex> guard(gListLock);
  // With null stored, CurrentList() finds nothing and the next FileFormats() call builds afresh.
  // Entry pointers held by callers are invalid from here on.
  ProcessSettings().SetFileFormats(nullptr);
}

void ZVRegistryInstallCodec(const TZVCodec& codec) {
  std::lock_guard<std::mutex> guard(gListLock);
  // Uses CurrentList() because FileFormats() would lock the mutex this function already holds.
  TZVFileFormatList* list = CurrentList();
  if (!list) return;  // built with the codec when first used
  for (int32_t i = 0; i < list->Count(); ++i) {
    TZVFileFormatInfo* e = list->Item(i);
    if (e->FileType == codec.FileType) {
      // The row is changed in place, so its index, and with it its rank in extension lookups,
      // stays the same.
      ApplyCodec(*e, codec);
      return;
    }
  }
  list->Add(CodecEntry(codec));
}

// ---- Operations ------------------------------------------------------------------------------

void AddFileFormat(std::unique_ptr<TZVFileFormatInfo> entry) { FileFormats().Add(std::move(entry)); }

void RemoveFileFormat(TIOFileType fileType) { FileFormats().Remove(fileType); }

namespace {
TZVFileFormatInfo* FirstOfType(TIOFileType fileType) {
  // A default-constructed entry carries ftUnknown, so without this test a search for the unknown
  // type could return such an entry.
  if (fileType == ftUnknown) return nullptr;
  TZVFileFormatList& list = FileFormats();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Item(i)->FileType == fileType) return list.Item(i);
  return nullptr;
}
}  // namespace

bool SetFileFormatReader(TIOFileType fileType, TZVReadImageStream fn) {
  TZVFileFormatInfo* e = FirstOfType(fileType);
  if (e) {
    e->ReadFunction = std::move(fn);
    // Derived from the stored routine, since fn has been moved from. An empty fn therefore clears
    // the flag together with CanRead().
    e->ReaderInstalled = static_cast<bool>(e->ReadFunction);
  }
  return e != nullptr;
}

bool SetFileFormatWriter(TIOFileType fileType, TZVWriteImageStream fn) {
  TZVFileFormatInfo* e = FirstOfType(fileType);
  if (e) {
    e->WriteFunction = std::move(fn);
    e->WriterInstalled = static_cast<bool>(e->WriteFunction);
  }
  return e != nullptr;
}

bool SetFileFormatTry(TIOFileType fileType, TZVTryImageStream fn) {
  TZVFileFormatInfo* e = FirstOfType(fileType);
  if (e) e->TryFunction = std::move(fn);
  return e != nullptr;
}

bool SetFileFormatCounter(TIOFileType fileType, TZVCountImageStream fn) {
  TZVFileFormatInfo* e = FirstOfType(fileType);
  if (e) e->CountFunction = std::move(fn);
  return e != nullptr;
}

TZVFileFormatInfo* FormatInfoByType(TIOFileType fileType) {
  TZVFileFormatInfo* e = FirstOfType(fileType);
  // Callers that fetch this row by type thus see the current setting, not the text stored when the
  // row was added. Loops that use Item() directly have to refresh it themselves.
  if (e && e->FileType == ftWICOther) RefreshWICExtensions(*e);
  return e;
}

TZVFileFormatInfo* FormatInfoByExtension(const std::string& extension) {
  std::string ext = AsciiLowerCase(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  // Reached with "" as well as ".", neither of which names an extension.
  if (ext.empty()) return nullptr;

  // The added ";" closes the last item, so each item can be searched for with both its ends.
  const std::string wic = AsciiUpperCase(WICFileTypesSetting()) + ";";
  // The dot and the ";" force a whole-item match: with "*.HDP;*.WDP;" a search for ".WDP;"
  // succeeds, while ".DP;" finds nothing. This test runs before the list walk, so the setting
  // takes precedence over a row with the same extension.
  if (Contains(wic, AsciiUpperCase("." + ext + ";"))) {
    // Without an "Other Windows Images" row the lookup goes on through the list.
    if (TZVFileFormatInfo* other = FormatInfoByType(ftWICOther)) return other;
  }

  TZVFileFormatList& list = FileFormats();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TZVFileFormatInfo* e = list.Item(i);
    // Stored items may be in upper case, as in the built-in rows, so both sides are compared in
    // lower case. With an extension in two rows, the lower index wins.
    for (const std::string& item : e->ExtensionList())
      if (AsciiLowerCase(item) == ext) return e;
  }
  return nullptr;
}

int32_t FormatExtensionCount(TIOFileType fileType) {
  const TZVFileFormatInfo* e = FormatInfoByType(fileType);
  return e ? static_cast<int32_t>(e->ExtensionList().size()) : 0;
}

std::string FormatExtension(TIOFileType fileType, int32_t index) {
  const TZVFileFormatInfo* e = FormatInfoByType(fileType);
  // A negative index must be refused here, before the cast to size_t below.
  if (!e || index < 0) return std::string();
  std::vector<std::string> items = e->ExtensionList();
  return static_cast<size_t>(index) < items.size() ? items[static_cast<size_t>(index)] : std::string();
}

std::string WICExtensionList() {
  std::string s = WICFileTypesSetting();
  // The separators stay, so "*.HDP;*.WDP" becomes "HDP;WDP", the form that the Extensions field
  // and SplitList use.
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '*' || c == '.'; }), s.end());
  return AsciiUpperCase(std::move(s));
}

bool ExtensionMatchesWildcards(const std::string& extension, const std::string& wildcards) {
  std::string ext = AsciiLowerCase(extension);
  // Both "mpg" and ".mpg" become ".mpg"; the dot then marks the start of the item in the search
  // below.
  if (ext.empty() || ext[0] != '.') ext.insert(0, 1, '.');
  // An empty extension has become "." by now. The test precedes the match-all lists, so a name
  // without extension fails even against "*.*".
  if (ext.size() < 2) return false;
  std::string list = AsciiLowerCase(wildcards);
  if (list == "*.*" || list == "*.*;") return true;
  // Closing both strings with ";" prevents prefix matches: ".mp;" is not found in "*.mpeg;*.mpg;",
  // while ".mpg;" matches although it is the last item.
  return Contains(list + ";", ext + ";");
}

TIOFileType FileTypeFromExtension(const std::string& extension) {
  // The registry is asked first, so a row that claims a video extension wins over the fixed lists
  // below.
  if (const TZVFileFormatInfo* e = FormatInfoByExtension(extension)) return e->FileType;
  if (ExtensionMatchesWildcards(extension, "*.MPEG;*.MPG;*.MP4;*.MKV")) return ftMPEG;
  if (ExtensionMatchesWildcards(extension, "*.WMV")) return ftWMV;
  return ftUnknown;
}

TIOFileType FileTypeFromFileName(const std::string& fileName) {
  return FileTypeFromExtension(ExtractFileExt(fileName));
}

bool IsReadableFileName(const std::string& fileName, bool includeVideo) {
  const std::string ext = ExtractFileExt(fileName);
  // Decided before the registry is consulted, so for these extensions the flag alone counts, even
  // if a row exists.
  if (ExtensionMatchesWildcards(ext, kVideoWildcards)) return includeVideo;
  const TZVFileFormatInfo* e = FormatInfoByExtension(ext);
  if (!e) return false;
  // The PDF row has a read routine even without a codec, so CanRead() would not tell whether an
  // engine is active.
  if (e->FileType == ftPDF) return PDFEngineActiveForLoading();
  return e->CanRead();
}

std::string FormatWildcards(TIOFileType fileType) {
  // The video types are answered before the lookup because their lists do not depend on a row
  // being present.
  switch (fileType) {
    case ftAVI: return "*.AVI";
    case ftWMV: return "*.WMV";
    case ftMPEG: return "*.MPEG;*.MPG;*.MP4;*.MKV";
    default: break;
  }
  const TZVFileFormatInfo* e = FormatInfoByType(fileType);
  return e ? WildcardsOf(*e) : std::string();
}

std::string AllFormatWildcards(bool readable, bool writable, bool includeVideo) {
  std::string out;
  TZVFileFormatList& list = FileFormats();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TZVFileFormatInfo* e = list.Item(i);
    // This walk bypasses FormatInfoByType, so the refresh it would do is repeated here, before the
    // extensions are tested.
    if (e->FileType == ftWICOther) RefreshWICExtensions(*e);
    // Rows such as the raw bitmap have no extensions; without this test each would add a lone ";".
    if (e->ExtensionList().empty()) continue;
    // One requested ability is enough. With readable alone, CUR is listed and PS is not; with both
    // flags false no row passes.
    if (!((writable && e->CanWrite()) || (readable && e->CanRead()))) continue;
    out += WildcardsOf(*e);
    out += ';';
  }
  // The ";" left by the last row separates it from the video list, which is why that separator is
  // removed only after this step.
  if (includeVideo) out += readable ? std::string(kVideoWildcards) : std::string("*.AVI");
  // Only a trailing separator is dropped: the video list carries none.
  if (!out.empty() && out.back() == ';') out.pop_back();
  return out;
}

std::string ExtractFileExt(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a directory: in "a.b/c" the dot is at 1 and the slash
  // at 3, so there is no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  // Starts at the last dot, so "x.tar.gz" gives ".gz". A name ending in a dot gives ".", which the
  // extension lookups treat as no extension.
  return fileName.substr(dot);
}

std::string AsciiLowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), AsciiLower);
  return s;
}

std::string AsciiUpperCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), AsciiUpper);
  return s;
}

}  // namespace zelvaro
