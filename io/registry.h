// The format registry: one entry per known file type with its display name, its extensions and
// the routines that read, write, recognise and count images of that type.
//
// The list is process-wide. Order matters: extension lookups and the content-test loop of
// detection walk it from index 0 and the first match wins. Its rows come from the known types
// (the built-in table, in registry order) and the codecs registered at start-up (io/codec.h): a
// known type's row carries its codec's names and routines, or, without a codec in this build,
// routines that fail with zveNoCodec. The list is built from these on first use (again by
// RegisterBuiltInFormats, which drops plug-in rows but keeps every codec) and emptied by
// FreeFileFormats; a codec registered later goes into the existing list at once.
//
// Threads: loaders read the registry without locks. Adding or removing entries while loads run
// is not supported; entries are added at start-up and by plug-in registration before use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/settings.h"
#include "io/progress.h"

namespace zelvaro {

class TZVFileFormatInfo {
 public:
  // An empty entry (type 0, no routines).
  TZVFileFormatInfo() = default;
  // An external (plug-in) entry: InternalFormat is false, the controller calls its routines.
  TZVFileFormatInfo(TIOFileType fileType, std::string fullName, std::string extensions,
                    TZVReadImageStream readFunction, TZVWriteImageStream writeFunction,
                    TZVTryImageStream tryFunction, TZVCountImageStream countFunction);
  // An entry with the InternalFormat flag given; no counter. (A named factory rather than a
  // constructor: a lambda argument would make two seven-argument constructors ambiguous.)
  static std::unique_ptr<TZVFileFormatInfo> Create(TIOFileType fileType, std::string fullName,
                                                   std::string extensions, bool internalFormat,
                                                   TZVReadImageStream readFunction,
                                                   TZVWriteImageStream writeFunction,
                                                   TZVTryImageStream tryFunction);

  TIOFileType FileType = ftUnknown;
  std::string FullName;
  // Extensions without dot, separated by ";" (upper case in the built-in rows); empty when the
  // type has none.
  std::string Extensions;
  // True: the I/O controller reads and writes the type through its own per-format operations
  // and the routines only mark what is possible. False: the controller calls the routines.
  bool InternalFormat = false;
  TZVReadImageStream ReadFunction;    // the type can be read exactly when this is set
  TZVWriteImageStream WriteFunction;  // the type can be written exactly when this is set
  TZVTryImageStream TryFunction;      // content test used by detection
  TZVCountImageStream CountFunction;  // counts the images of a stream

  // The routines really read or write (a codec or plug-in), rather than failing with zveNoCodec.
  bool ReaderInstalled = false;
  bool WriterInstalled = false;
  // What the I/O controller does around the routines (from the codec, io/codec.h): the tag of
  // its stream header (JPEG "JFIF", PCX "PCX2", TIFF "TIFF"; null: none), the read-ahead buffer
  // of file loads (0: none) and whether the reader is given the view's background.
  const char* StreamTag = nullptr;
  int64_t ReadAhead = 0;
  bool UsesBackground = false;

  bool CanRead() const { return static_cast<bool>(ReadFunction); }
  bool CanWrite() const { return static_cast<bool>(WriteFunction); }
  // The first extension in lower case ("jpeg" for "JPEG;JPG;..."), or empty.
  std::string SuitableExtension() const;
  // The extensions one by one, as stored (empty items skipped).
  std::vector<std::string> ExtensionList() const;
};

// The list of entries. It owns them; the process-wide settings own the list (their
// FileFormats()), which is why it implements the settings' registry interface.
class TZVFileFormatList : public TZVFileFormatRegistry {
 public:
  int32_t Count() const override { return static_cast<int32_t>(fItems.size()); }
  // The entry at `index`, or nullptr out of range.
  TZVFileFormatInfo* Item(int32_t index) const;
  bool HasFileType(TIOFileType fileType) const override;
  void Add(std::unique_ptr<TZVFileFormatInfo> entry);
  // Removes and frees the first entry of that type; false when there is none.
  bool Remove(TIOFileType fileType);

 private:
  std::vector<std::unique_ptr<TZVFileFormatInfo>> fItems;
};

// ---- Registry storage ------------------------------------------------------------------------

// The process-wide list (held by ProcessSettings()), filled with the built-in rows when it does
// not exist yet.
TZVFileFormatList& FileFormats();
int32_t FileFormatCount();
// The entry at `index` in registry order, or nullptr.
TZVFileFormatInfo* GetFileFormat(int32_t index);
// Creates a new list (replacing any existing one) holding the built-in rows, with the codecs
// registered so far; plug-in rows added since are dropped.
void RegisterBuiltInFormats();
// Frees every entry and the list, and clears the settings' list. The next registry use fills a
// new list.
void FreeFileFormats();

// Puts a registered codec into the list when it exists (ZVRegisterCodec calls it): the row of its
// type gets the codec's names and routines, or a new row is appended for a new type.
struct TZVCodec;
void ZVRegistryInstallCodec(const TZVCodec& codec);

// ---- Registry operations ---------------------------------------------------------------------

// Appends the entry; the registry owns it from then on. A null entry is ignored.
void AddFileFormat(std::unique_ptr<TZVFileFormatInfo> entry);
// Removes and frees the first entry of that type; nothing when there is none.
void RemoveFileFormat(TIOFileType fileType);

// Plug-ins replace the routines of a row. An empty routine clears it (the type then can no
// longer be read or written). False when the type is not registered.
bool SetFileFormatReader(TIOFileType fileType, TZVReadImageStream fn);
bool SetFileFormatWriter(TIOFileType fileType, TZVWriteImageStream fn);
bool SetFileFormatTry(TIOFileType fileType, TZVTryImageStream fn);
bool SetFileFormatCounter(TIOFileType fileType, TZVCountImageStream fn);

// The first entry of that type, or nullptr (also for 0). For ftWICOther the extensions are
// first rebuilt from the WICFileTypes setting.
TZVFileFormatInfo* FormatInfoByType(TIOFileType fileType);
// The first entry that has the extension (with or without a leading ".", any case), or nullptr.
TZVFileFormatInfo* FormatInfoByExtension(const std::string& extension);
// Number of extensions of the type's entry, and the index-th one (from 0) as stored; 0 and ""
// when the type is not registered or the index is out of range.
int32_t FormatExtensionCount(TIOFileType fileType);
std::string FormatExtension(TIOFileType fileType, int32_t index);

// The WICFileTypes setting with every "*" and "." removed, upper-cased.
std::string WICExtensionList();

// True when `extension` (any case, leading "." optional) is one of the items of a wildcard
// list such as "*.MPEG;*.MPG". The lists "*.*" and "*.*;" match every extension. An extension
// shorter than two characters (with its dot) matches no list.
bool ExtensionMatchesWildcards(const std::string& extension, const std::string& wildcards);

// The type registered for the extension; else ftMPEG or ftWMV for the video extensions;
// else 0.
TIOFileType FileTypeFromExtension(const std::string& extension);
// FileTypeFromExtension of the file name's extension (with its dot).
TIOFileType FileTypeFromFileName(const std::string& fileName);

// The video extensions the viewer knows (they have no registry rows).
inline constexpr const char* kVideoWildcards = "*.AVI;*.MPEG;*.MPG;*.MP4;*.MKV;*.WMV";

// True when a file of that name can be loaded: for a video extension the include-video flag;
// for a PDF extension whether a PDF engine is active for loading; otherwise whether the
// extension belongs to a registered type with a reader.
bool IsReadableFileName(const std::string& fileName, bool includeVideo);

// "*.ext" for each extension of the type in lower case, joined by ";". Video types have fixed
// lists ("*.AVI", "*.WMV", "*.MPEG;*.MPG;*.MP4;*.MKV"). Empty for a type not registered.
std::string FormatWildcards(TIOFileType fileType);
// The wildcards of every entry with extensions that can be read (readable) or written
// (writable), in registry order, joined by ";"; then the video list when includeVideo
// (all video extensions when readable, else "*.AVI"). No trailing separator.
std::string AllFormatWildcards(bool readable, bool writable, bool includeVideo);

// The extension of a file name with its dot ("" when there is none); the part after the last
// path separator only.
std::string ExtractFileExt(const std::string& fileName);
// ASCII case mapping (extensions and wildcard lists are ASCII).
std::string AsciiLowerCase(std::string s);
std::string AsciiUpperCase(std::string s);

}  // namespace zelvaro
