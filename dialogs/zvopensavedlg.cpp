/*
 * Builds file-dialog filter text from the format registry and runs an open dialog with a live
 * preview next to the file list. Execute takes one of two paths: the classic one attaches the
 * preview panels for the run, the modern one keeps them out. A selection change leads to
 * UpdatePreview, which detects the file type, fills either the single-image viewer or the
 * thumbnail strip, and then refreshes the info lines. The handlers share the viewers, the frame
 * count and the full-size flag, so a load resets these before it starts. Filter entries are
 * numbered from 1, and 0 means none.
 */
#include "dialogs/zvopensavedlg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/language.h"
#include "core/platform.h"
#include "core/settings.h"
#include "core/stream.h"
#include "core/system_info.h"
#include "dialogs/zvpreviewform.h"
#include "io/detect.h"
#include "io/registry.h"
#include "toolkit/application.h"
#include "toolkit/graphics.h"
#include "view/zelvaroview.h"

namespace zelvaro {

namespace {

std::string LangWord(TMsgLanguageWords w) { return ProcessSettings().GetLanguageWord(w); }

// Cuts at each separator and drops empty pieces, so "*.tif;;*.tiff;" gives two items and an empty
// string gives none. EntryForType relies on that to recognise a type without patterns.
std::vector<std::string> SplitList(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    std::string item = s.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!item.empty()) out.push_back(item);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Digits of a non-negative integer with a comma every three digits.
std::string Grouped(int64_t v) {
  if (v < 0) v = 0;
  std::string digits = std::to_string(v), out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before digit i when the digits from there on are a multiple of three: 1234567
    // gets one before i = 1 and i = 4. Testing i keeps a comma off the front of 123456.
    if (i && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// At most two decimals, trailing zeros dropped.
std::string UpToTwoDecimals(double v) {
  char buf[64];
  // Rounding comes before trimming: 1.999 prints as "2.00" and ends as "2", while 12.5 prints as
  // "12.50" and ends as "12.5".
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // Without a point the trailing zeros belong to the integer part, so "100" must not be trimmed.
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

// ---- Filter text ----------------------------------------------------------------------------

// File types in the order the filter lists them first.
constexpr TIOFileType kPriority[] = {ftJPEG, ftPNG, ftBMP, ftTIFF, ftGIF, ftDICOM, ftRAW, ftZVN, ftPSD, ftSVG, ftPDF,
                                     ftPS,   ftJP2, ftJ2K, ftHEIF, ftWebP, ftHDP, ftWMF, ftEMF, ftICO, ftCUR};
// These come first for zvsfLayerFormatsPriority and are the whole list for zvsfLayerFormatsOnly.
constexpr TIOFileType kLayerFormats[] = {ftPDF, ftPSD, ftZVN, ftSVG};
// Formats that can hold several images (the multi-image groups).
constexpr TIOFileType kMultiImageFormats[] = {ftTIFF, ftGIF, ftICO, ftDCX, ftDICOM, ftPDF,
                                              ftHDP,  ftDDS, ftHEIF, ftWebP, ftWICOther};

template <size_t N>
bool In(const TIOFileType (&list)[N], TIOFileType t) {
  return std::find(std::begin(list), std::end(list), t) != std::end(list);
}

struct TEntry {
  std::string Text;                   // "desc|patterns"
  std::vector<std::string> Patterns;  // for the "all" entry
};

TEntry FormatEntry(const std::string& name, const std::string& wildcards) {
  TEntry e;
  // The part before the bar is what the user reads, the part after it is what the dialog matches:
  // "PNG" with "*.png" gives "PNG (*.png)|*.png".
  e.Text = name + " (" + wildcards + ")|" + wildcards;
  e.Patterns = SplitList(wildcards, ';');
  return e;
}

// The entry of one registered type, or nothing when it has no extensions or cannot be used.
bool TypeEntry(TIOFileType type, bool forSave, TEntry& out) {
  const TZVFileFormatInfo* info = FormatInfoByType(type);
  if (info == nullptr || info->Extensions.empty()) return false;
  // A type can be readable without being writable, so the open and save filters of one group may
  // differ.
  if (forSave ? !info->CanWrite() : !info->CanRead()) return false;
  std::string w = FormatWildcards(type);
  if (w.empty()) return false;
  out = FormatEntry(info->FullName, w);
  return true;
}

// These entries are fixed and, unlike those of TypeEntry, do not ask the registry whether the type
// can be read or written. Saving offers AVI alone.
std::vector<TEntry> VideoEntries(bool forSave) {
  std::vector<TEntry> v;
  v.push_back(FormatEntry("AVI Video", FormatWildcards(ftAVI)));
  if (!forSave) {
    v.push_back(FormatEntry("MPEG Video", FormatWildcards(ftMPEG)));
    v.push_back(FormatEntry("Windows Media Video", FormatWildcards(ftWMV)));
  }
  return v;
}

std::vector<TEntry> ExtendedEntries(const std::string& extended) {
  std::vector<TEntry> v;
  for (const TZVFilterEntry& f : ParseFilter(extended)) {
    TEntry e;
    e.Patterns = f.Patterns;
    // The description is used as the caller wrote it; no pattern list is added in brackets as
    // FormatEntry does.
    e.Text = f.Description + "|" + Join(f.Patterns, ";");
    v.push_back(std::move(e));
  }
  return v;
}

bool GroupHasVideos(TZVShowFormats g) {
  return g == zvsfImagesAndVideos || g == zvsfVideosOnly || g == zvsfMultiImagesAndVideos || g == zvsfAllOnly;
}

// The format entries of a group, in filter order.
std::vector<TEntry> FormatEntries(TZVShowFormats group, bool forSave) {
  std::vector<TEntry> out;
  // ZVBuildFilter appends the video entries itself, so this group contributes nothing here.
  if (group == zvsfVideosOnly) return out;
  std::vector<TIOFileType> order;
  // Keeps the first position of a type. With zvsfLayerFormatsPriority, ftPDF enters from
  // kLayerFormats and is skipped when kPriority names it again; registered types in neither list
  // follow at the end.
  auto add = [&](TIOFileType t) {
    if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
  };
  if (group == zvsfLayerFormatsOnly || group == zvsfLayerFormatsPriority)
    for (TIOFileType t : kLayerFormats) add(t);
  if (group != zvsfLayerFormatsOnly) {
    for (TIOFileType t : kPriority) add(t);
    for (int32_t i = 0; i < FileFormatCount(); ++i)
      if (const TZVFileFormatInfo* info = GetFileFormat(i)) add(info->FileType);
  }
  const bool multiOnly = group == zvsfMultiImagesAndVideos || group == zvsfMultiImagesOnly;
  for (TIOFileType t : order) {
    // Filtering happens after the order is built, so the multi-image groups keep the same relative
    // order as the full list.
    if (multiOnly && !In(kMultiImageFormats, t)) continue;
    TEntry e;
    if (TypeEntry(t, forSave, e)) out.push_back(std::move(e));
  }
  return out;
}

std::string AllWord(TZVShowFormats group) {
  switch (group) {
    case zvsfVideosOnly: return LangWord(ZVMsg_AllVideoFiles);
    case zvsfLayerFormatsOnly: return LangWord(ZVMsg_AllLayerImageFiles);
    case zvsfMultiImagesOnly: return LangWord(ZVMsg_AllMultiImageFiles);
    default: return LangWord(ZVMsg_AllImageFiles);
  }
}

std::string AllEntry(TZVShowFormats group, const std::vector<std::string>& patterns) {
  // Only the description is cut to five patterns; the part after the bar carries the full list, so
  // files of the later patterns are still matched.
  std::vector<std::string> first(patterns.begin(), patterns.begin() + std::min<size_t>(5, patterns.size()));
  return AllWord(group) + " (" + Join(first, ";") + "...)|" + Join(patterns, ";");
}

std::string AllFilesEntry() { return LangWord(ZVMsg_AllFiles) + " (*.*)|*.*"; }

std::string LowerExt(std::string ext) {
  // Accepts ".PNG" and "PNG" alike and gives "png" for both. Just one leading dot is removed.
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return AsciiLowerCase(ext);
}

// The 1-based filter entry whose patterns include "*.ext" with the fewest patterns (a format's
// own entry rather than an "all" entry), or 0.
Integer EntryForExtension(const std::vector<TZVFilterEntry>& entries, const std::string& ext) {
  const std::string want = "*." + LowerExt(ext);
  // The text is "*." at the least, so fewer than three characters means there was no extension to
  // look for.
  if (want.size() < 3) return 0;
  Integer best = 0;
  size_t bestCount = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const std::string& p : entries[i].Patterns) {
      if (AsciiLowerCase(p) != want) continue;
      // The strict comparison leaves a tie with the earlier entry. If "*.png" is in entry 1 with
      // 40 patterns and in entry 4 with one, the result moves from 1 to 4.
      if (best == 0 || entries[i].Patterns.size() < bestCount) {
        best = static_cast<Integer>(i + 1);
        bestCount = entries[i].Patterns.size();
      }
      break;
    }
  }
  return best;
}

// The 1-based entry of a file type: its own pattern list, else the best entry of its first
// extension; 0 when none.
Integer EntryForType(const std::vector<TZVFilterEntry>& entries, TIOFileType type) {
  std::vector<std::string> want = SplitList(AsciiLowerCase(FormatWildcards(type)), ';');
  if (want.empty()) return 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> have;
    for (const std::string& p : entries[i].Patterns) have.push_back(AsciiLowerCase(p));
    // The lists have to agree in content and order, though not in case. An entry with the same
    // patterns in another order is left to the extension search below.
    if (have == want) return static_cast<Integer>(i + 1);
  }
  // Dropping the first character turns "*.jpg" into ".jpg"; LowerExt then removes the dot.
  return EntryForExtension(entries, want.front().substr(1));
}

// A name as the dialog reports it: quotes removed, made absolute against `folder`.
std::string AbsoluteName(std::string name, const std::string& folder) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  if (name.empty()) return name;
  std::filesystem::path p(name);
  // Without a folder there is nothing to resolve against, so a relative name comes back relative.
  if (p.is_absolute() || folder.empty()) return name;
  return (std::filesystem::path(folder) / p).string();
}

int64_t FileSizeOf(const std::string& name) {
  std::error_code ec;
  // The overload with an error code reports failure through it instead of throwing, so a file that
  // vanished since the check counts as 0 bytes.
  auto n = std::filesystem::file_size(name, ec);
  if (ec || n > static_cast<uintmax_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(n);
}

// Small glyphs for the flat buttons (button face background).
TBitmap MakeGlyph(bool play) {
  TBitmap b(16, 16, pf24bit);
  const TRGB face{240, 240, 240}, ink{64, 64, 64};
  for (int y = 0; y < 16; ++y) {
    // A pf24bit row is a run of blue, green, red bytes, which is the layout of TRGB, so it can be
    // filled as records.
    auto* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    for (int x = 0; x < 16; ++x) {
      bool on;
      // The triangle's half-height shrinks from (12 - 4) / 2 + 1 = 5 at its left side to 1 at the
      // tip, x = 12.
      if (play) {
        // A triangle pointing right.
        on = x >= 4 && x <= 12 && std::abs(y - 8) <= (12 - x) / 2 + 1 && y >= 3 && y <= 13;
      } else {
        // A magnifier: a ring and a handle.
        const int dx = x - 6, dy = y - 6, d2 = dx * dx + dy * dy;
        // Squared distances from 12 to 22 give a ring roughly 3.5 to 4.7 pixels from the centre
        // (6, 6); the handle follows the diagonal from 9 to 14.
        on = (d2 >= 12 && d2 <= 22) || (x >= 9 && y >= 9 && std::abs(x - y) <= 1 && x <= 14);
      }
      row[x] = on ? ink : face;
    }
  }
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Free helpers

std::string ZVBuildFilter(TZVShowFormats showFormats, TIOFileType autoSetFilterFileType,
                          const std::string& extendedFilters, bool forSave) {
  // The order in which entries are collected is the order in the finished filter: image formats,
  // then videos, then the caller's own.
  std::vector<TEntry> entries = FormatEntries(showFormats, forSave);
  if (GroupHasVideos(showFormats))
    for (TEntry& e : VideoEntries(forSave)) entries.push_back(std::move(e));
  for (TEntry& e : ExtendedEntries(extendedFilters)) entries.push_back(std::move(e));
  // Patterns are kept once, in the order first met, so an extension shared by two formats does not
  // appear twice in the combined entry.
  std::vector<std::string> all;
  for (const TEntry& e : entries)
    for (const std::string& p : e.Patterns)
      if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);

  // A chosen type shortens the filter to its own entry, the combined entry and the all-files
  // entry. If that type cannot be read, or written when saving, only the last two remain.
  if (autoSetFilterFileType >= 0) {
    std::string text;
    TEntry own;
    bool have = false;
    // Video entries carry no type, so the wanted one is found by its patterns. When saving,
    // VideoEntries holds AVI alone, and the other two types find nothing.
    if (autoSetFilterFileType == ftAVI || autoSetFilterFileType == ftMPEG || autoSetFilterFileType == ftWMV) {
      for (TEntry& v : VideoEntries(forSave))
        if (v.Patterns == SplitList(FormatWildcards(autoSetFilterFileType), ';')) own = v, have = true;
    } else {
      have = TypeEntry(autoSetFilterFileType, forSave, own);
    }
    if (have) text = own.Text + "|";
    return text + AllEntry(showFormats, all) + "|" + AllFilesEntry();
  }

  std::string text = AllEntry(showFormats, all) + "|" + AllFilesEntry();
  // zvsfAllOnly: the entries only feed the "all" entry.
  if (showFormats != zvsfAllOnly)
    for (const TEntry& e : entries) text += "|" + e.Text;
  return text;
}

std::string ZVFileSizeText(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  constexpr int64_t kMiB = int64_t{1} << 20, kGiB = int64_t{1} << 30;
  if (bytes < 1024) return Grouped(bytes) + " bytes";
  // Kilobytes are whole and rounded down, and they run up to 10 MiB: 10,485,759 bytes read "10,239
  // KB", one byte more reads "10 MB".
  if (bytes < 10 * kMiB) return Grouped(bytes / 1024) + " KB";
  if (bytes < kGiB) return UpToTwoDecimals(static_cast<double>(bytes) / static_cast<double>(kMiB)) + " MB";
  return UpToTwoDecimals(static_cast<double>(bytes) / static_cast<double>(kGiB)) + " GB";
}

int64_t ZVPreviewMemorySize(const TIOParams& params) {
  // Counts 1 bit per pixel for single-sample bilevel images and 24 for the others, whatever depth
  // the file has. A width of 100 gives rows of 16 bytes in the first case and 300 in the second.
  const int64_t b = (params.SamplesPerPixel() == 1 && params.BitsPerSample() == 1) ? 1 : 24;
  const int64_t w = std::max<int64_t>(0, params.OriginalWidth());
  const int64_t h = std::max<int64_t>(0, params.OriginalHeight());
  const int64_t rowBytes = ((b * w + 31) / 32) * 4;
  // Sizes beyond the 64-bit range (no real image) saturate.
  if (h > 0 && rowBytes > INT64_MAX / h) return INT64_MAX;
  return rowBytes * h;
}

bool ZVPreviewShowsAllFrames(const TZVMultiFrameQuery& q) {
  if (!q.ShowAllFrames) return false;
  // Counting may open the file, so each condition below asks for it last. A missing callback
  // counts as one frame.
  auto frames = [&]() { return q.FrameCount ? q.FrameCount() : 1; };
  const TIOFileType t = q.FileType;
  // AVI, and DCX further down, qualify without a count, so even a single frame goes to the strip.
  if (t == ftAVI) return true;
  if (t == ftGIF && q.GIFReader && frames() > 1) return true;
  if (t == ftTIFF && frames() > 1) return true;
  if (t == ftDCX) return true;
  // The file's extension loses its dot here, but the list is only lowercased: "pdf,ico" matches a
  // PDF file, ".pdf" in the list would not.
  const std::string ext = LowerExt(q.Extension);
  if (!ext.empty())
    for (const std::string& e : SplitList(AsciiLowerCase(q.AdditionalMultipageExts), ','))
      if (e == ext) return true;
  if (t == ftDICOM && frames() > 1) return true;
  if ((t == ftHDP || t == ftDDS || t == ftHEIF || t == ftWebP || t == ftWICOther) && q.SystemCodecs && frames() > 1)
    return true;
  return false;
}

int32_t ZVRegistryImageCount(const std::string& fileName, TIOFileType fileType) {
  const TZVFileFormatInfo* info = FormatInfoByType(fileType);
  // The result is at least 1 on each path: an unknown type, no counting function, a missing file,
  // a failed open and an exception are all treated as a single image.
  if (info == nullptr || !info->CountFunction || !IsRegularFile(fileName)) return 1;
  try {
    std::unique_ptr<TZVFileStream> s = TZVFileStream::Open(fileName, fmOpenRead);
    if (!s) return 1;
    return std::max<int32_t>(1, info->CountFunction(*s));
  } catch (...) {
    return 1;
  }
}

// ---------------------------------------------------------------------------------------------
// TOpenZelvaroDialog

TOpenZelvaroDialog::TOpenZelvaroDialog(TComponent* owner) : TOpenDialog(owner) {
  fZoomFilter = ProcessSettings().DefaultPreviewsZoomFilter();
  // Calls the base class directly, because SetFilter of this class would see non-empty text and
  // clear fAutoSetFilter. The filter would then no longer be rebuilt when the dialog runs.
  TOpenDialog::SetFilter(DefaultFilter());

  // The panel has no parent yet. AttachPanels puts it into the dialog for a classic run and
  // DetachPanels takes it out again.
  fPicturePanel = new TPanel(this);
  fPicturePanel->SetName("PicturePanel");
  fPicturePanel->SetBevelOuter(bvNone);
  fPicturePanel->SetBorderWidth(6);
  fPicturePanel->SetShowCaption(false);

  ZoomCombo = new TComboBox(this);
  ZoomCombo->SetName("ZoomCombo");
  ZoomCombo->SetStyle(csDropDownList);
  ZoomCombo->SetParent(fPicturePanel);
  ZoomCombo->SetShowHint(true);
  ZoomCombo->OnSelect = [this](TObject* s) { ZoomComboChange(s); };

  PreviewButton = new TSpeedButton(this);
  PreviewButton->SetName("PreviewButton");
  PreviewButton->SetFlat(true);
  PreviewButton->SetGlyph(MakeGlyph(false));
  PreviewButton->SetParent(fPicturePanel);
  PreviewButton->SetShowHint(true);
  PreviewButton->SetEnabled(false);
  PreviewButton->OnClick = [this](TObject* s) { PreviewButtonClick(s); };

  PlayButton = new TSpeedButton(this);
  PlayButton->SetName("PlayButton");
  PlayButton->SetFlat(true);
  // Together with the all-up setting this makes a toggle, so PlayButtonClick can read the wanted
  // state from Down().
  PlayButton->SetGroupIndex(1);
  PlayButton->SetAllowAllUp(true);
  PlayButton->SetGlyph(MakeGlyph(true));
  PlayButton->SetParent(fPicturePanel);
  PlayButton->SetShowHint(true);
  PlayButton->SetEnabled(false);
  PlayButton->OnClick = [this](TObject* s) { PlayButtonClick(s); };

  fViewer = ZVPreviewServices().CreateViewer(this);
  PreviewControl = fViewer->Control();
  PreviewControl->SetName("ZelvaroView");
  // The viewer comes from a replaceable service, so its control may be of another class and this
  // pointer null. The code here works through fViewer and PreviewControl instead.
  ZelvaroView = dynamic_cast<TZelvaroView*>(PreviewControl);
  PreviewControl->SetParent(fPicturePanel);
  PreviewControl->OnDblClick = [this](TObject* s) { PreviewButtonClick(s); };
  fViewer->Blank();
  fViewer->SetZoomFilter(fZoomFilter);
  fViewer->OnProgress = [this](Integer per) { ProgressChanged(per); };

  ZelvaroMView = new TZVThumbnailStrip(this);
  ZelvaroMView->SetName("ZelvaroMView");
  ZelvaroMView->SetParent(fPicturePanel);
  ZelvaroMView->SetThumbSize(175, 189);
  ZelvaroMView->SetBorders(4);
  ZelvaroMView->SetSoftShadow(true);
  ZelvaroMView->Hide();
  ZelvaroMView->OnImageSelect = [this](TObject* s) { ThumbnailSelect(s); };
  ZelvaroMView->OnAllDisplayed = [this](TObject* s) { ThumbnailsAllDisplayed(s); };
  ZelvaroMView->OnDblClick = [this](TObject* s) { PreviewButtonClick(s); };
  ZelvaroMView->OnProgress = [this](Integer per) { ProgressChanged(per); };

  ProgressBar = new TProgressBar(this);
  ProgressBar->SetName("ProgressBar");
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
  ProgressBar->Hide();

  auto label = [this](const char* name, TWinControl* parent) {
    auto* l = new TLabel(this);
    l->SetName(name);
    l->SetAutoSize(false);
    l->SetLayout(tlCenter);
    l->SetParent(parent);
    return l;
  };
  PicLabel1 = label("PicLabel1", fPicturePanel);
  PicLabel2 = label("PicLabel2", fPicturePanel);
  PicLabel3 = label("PicLabel3", fPicturePanel);

  fInfoPanel = new TPanel(this);
  fInfoPanel->SetName("InfoPanel");
  fInfoPanel->SetBevelOuter(bvNone);
  fInfoPanel->SetShowCaption(false);
  fInfoPanel->Hide();
  InfoLabel1 = label("InfoLabel1", fInfoPanel);
  InfoLabel2 = label("InfoLabel2", fInfoPanel);

  PreviewCheck = new TCheckBox(this);
  PreviewCheck->SetName("PreviewCheck");
  PreviewCheck->SetChecked(true);
  PreviewCheck->OnClick = [this](TObject* s) { PreviewCheckClick(s); };

  AdvancedButton = new TButton(this);
  AdvancedButton->SetName("AdvancedButton");
  AdvancedButton->Hide();

  // Both calls reach into the controls created above, so they have to stay at the end.
  LayoutControls();
  SetCaptions();
}

TOpenZelvaroDialog::~TOpenZelvaroDialog() {
  // The viewers go before the controls they draw on.
  if (ZelvaroMView != nullptr) ZelvaroMView->SetPlaying(false);
  fViewer.reset();
}

void TOpenZelvaroDialog::SetFilter(const std::string& v) {
  TOpenDialog::SetFilter(v);
  // Empty text switches back to the automatic filter, which is filled in when the dialog next
  // runs; other text is used as given.
  fAutoSetFilter = v.empty();
}

void TOpenZelvaroDialog::SetPreviewSize(TZVPreviewSize v) {
  fPreviewSize = v;
  LayoutControls();
}

void TOpenZelvaroDialog::SetZoomFilter(TResampleFilter v) {
  fZoomFilter = v;
  if (fViewer) fViewer->SetZoomFilter(v);
}

std::string TOpenZelvaroDialog::DefaultFilter() const {
  return ZVBuildFilter(fShowFormats, fAutoSetFilterFileType, fExtendedFilters, false);
}

// Converts a length designed for 96 DPI, and only when scaling is enabled in the settings. Adding
// 48 rounds to the nearest pixel: 23 at 120 DPI is (2760 + 48) / 96 = 29.
Integer TOpenZelvaroDialog::Scaled(Integer v) const {
  if (ProcessSettings().AutoScale() != zvdsEnabled) return v;
  const int64_t dpi = std::clamp<int64_t>(SystemInfo().DpiX, 24, 960);
  return static_cast<Integer>((static_cast<int64_t>(v) * dpi + 48) / 96);
}

void TOpenZelvaroDialog::LayoutControls() {
  // The large size alone is wider; both non-default sizes are taller, which moves the three info
  // lines down by the same amount.
  const Integer t = fPreviewSize == zvspLarge ? 148 : 0;
  const Integer u = fPreviewSize != zvspDefault ? 66 : 0;
  // Height comes before width in these arguments, the reverse of SetBounds, which is easy to miss
  // when adding a control.
  auto place = [this](TControl* c, Integer left, Integer top, Integer height, Integer width) {
    c->SetBounds(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
  };
  // The check box above the panels; the picture panel holds the viewers and the info lines,
  // its bottom below the last line.
  const Integer panelTop = 25;
  const Integer panelWidth = 6 + 233 + t + 6;
  // The last line starts at 306 + u and is 23 high, with 6 below it: 335 for the default size and
  // 401 for the others.
  const Integer panelHeight = std::max<Integer>(200, 306 + u + 23 + 6);
  place(PreviewCheck, 6, 0, 23, 130);
  place(AdvancedButton, 6 + 130 + 6, 0, 23, 95);
  place(fPicturePanel, 0, panelTop, panelHeight, panelWidth);
  place(ZoomCombo, 6, 5, 21, 70);
  place(PreviewButton, 85, 5, 22, 23);
  place(PlayButton, 110, 5, 22, 23);
  place(PreviewControl, 6, 36, 217 + u, 233 + t);
  // Takes the same rectangle as the preview control; the two loaders show one and hide the other.
  place(ZelvaroMView, 6, 36, 217 + u, 233 + t);
  place(ProgressBar, 0, 90, 19, 227);
  place(PicLabel1, 6, 260 + u, 23, 227 + t);
  place(PicLabel2, 6, 283 + u, 23, 227 + t);
  place(PicLabel3, 6, 306 + u, 23, 227 + t);
  const TAlignment align = fPreviewSize == zvspDefault ? taLeftJustify : taRightJustify;
  PicLabel1->SetAlignment(align);
  PicLabel2->SetAlignment(align);
  PicLabel3->SetAlignment(align);
  // Shares the picture panel's corner, since the check box shows just one of the two panels.
  place(fInfoPanel, 0, panelTop, 200, 169);
  place(InfoLabel1, 6, 6, 23, 157);
  place(InfoLabel2, 6, 29, 23, 157);
}

// Runs in the constructor, before each classic run and again when the dialog shows, so a language
// changed between runs is picked up.
void TOpenZelvaroDialog::SetCaptions() {
  ZoomCombo->SetHint("Zoom");
  PreviewButton->SetHint(LangWord(ZVMsg_Preview));
  PlayButton->SetHint(LangWord(ZVMsg_Animate));
  PreviewCheck->SetCaption(LangWord(ZVMsg_Preview));
  AdvancedButton->SetCaption(LangWord(ZVMsg_Advanced) + "...");
  std::vector<std::string> items;
  for (int32_t z : kZoomChoices) items.push_back(z == 0 ? LangWord(ZVMsg_Fit) : std::to_string(z) + "%");
  // Replacing the items may drop the selection, so the index is saved and put back; no selection
  // becomes the first item.
  const Integer keep = ZoomCombo->ItemIndex();
  ZoomCombo->SetItems(items);
  ZoomCombo->SetItemIndex(keep >= 0 ? keep : 0);
}

void TOpenZelvaroDialog::AttachPanels() {
  TZVDialogArea* area = CustomArea();
  PreviewCheck->SetParent(area);
  AdvancedButton->SetParent(area);
  fPicturePanel->SetParent(area);
  fInfoPanel->SetParent(area);
  // The area covers both panels although one is hidden, so toggling the check box needs no resize.
  // The bounds must have been set by LayoutControls before.
  const TRect pr = fPicturePanel->BoundsRect(), ir = fInfoPanel->BoundsRect();
  area->SetBounds(0, 0, std::max(pr.Right, ir.Right), std::max(pr.Bottom, ir.Bottom));
}

void TOpenZelvaroDialog::DetachPanels() {
  PreviewCheck->SetParent(nullptr);
  AdvancedButton->SetParent(nullptr);
  fPicturePanel->SetParent(nullptr);
  fInfoPanel->SetParent(nullptr);
}

// Gives the first pattern's extension without its dot, so an entry with "*.jpg;*.jpeg" yields
// "jpg". An index outside the filter gives an empty string.
std::string TOpenZelvaroDialog::DefaultExtOfEntry(Integer filterIndex) const {
  std::vector<TZVFilterEntry> entries = ParseFilter(Filter());
  if (filterIndex < 1 || filterIndex > static_cast<Integer>(entries.size())) return {};
  const TZVFilterEntry& e = entries[static_cast<size_t>(filterIndex - 1)];
  if (e.Patterns.empty()) return {};
  std::string p = e.Patterns.front();
  if (p.rfind("*.", 0) == 0) p.erase(0, 2);
  // "*.*" and other wildcards give no extension to append.
  if (p.empty() || p.find_first_of("*?") != std::string::npos) return {};
  return p;
}

Integer TOpenZelvaroDialog::InitialFilterIndex() const {
  std::vector<TZVFilterEntry> entries = ParseFilter(Filter());
  // Later choices override earlier ones: the stored index, then the entry for the current name's
  // extension, then the default type's entry. A lookup that finds nothing leaves the index as it
  // was.
  Integer idx = FilterIndex();
  const std::string& name = FileName();
  if (!name.empty()) {
    Integer e = EntryForExtension(entries, ExtractFileExt(name));
    if (e > 0) idx = e;
  }
  // A name that already has the default type keeps the entry found from its extension; another
  // name gives way to the default type.
  if (fFilterDefault > 0 && (name.empty() || FileTypeFromFileName(name) != fFilterDefault)) {
    Integer e = EntryForType(entries, fFilterDefault);
    if (e > 0) idx = e;
  }
  if (idx < 1) idx = 1;
  return idx;
}

bool TOpenZelvaroDialog::Execute() {
  if (Executing()) throw EInvalidOperation("The dialog is already running");
  return fModernDialog ? ExecuteModern() : ExecuteClassic();
}

bool TOpenZelvaroDialog::ExecuteModern() {
  fFiles.clear();
  if (fAutoSetFilter) TOpenDialog::SetFilter(DefaultFilter());
  const Integer oldIndex = FilterIndex();
  if (fFilterDefault > 0) {
    Integer e = EntryForType(ParseFilter(Filter()), fFilterDefault);
    if (e > 0) SetFilterIndex(e);
  }
  TOpenDialog::SetDefaultExt(fDefaultExt);
  // No preview: the panels stay out of the dialog.
  DetachPanels();
  // DetachPanels removes the panels but leaves the area at the size of an earlier classic run, so
  // it is shrunk to nothing here.
  if (HasCustomArea()) CustomArea()->SetBounds(0, 0, 0, 0);
  // Makes DoShow and DoSelectionChange skip the preview. It is reset on the throwing path too, or
  // a later classic run would stay without one.
  fRunningModern = true;
  bool ok = false;
  try {
    ok = TOpenDialog::Execute();
  } catch (...) {
    fRunningModern = false;
    throw;
  }
  fRunningModern = false;
  if (!ok) {
    SetFilterIndex(oldIndex);
    return false;
  }
  // The base class's names are made absolute and cut to the selection limit first, so the file
  // name set next is the first of the cleaned list.
  CollectFiles(TOpenDialog::Files());
  if (!fFiles.empty()) SetFileName(fFiles.front());
  return !FileName().empty();
}

bool TOpenZelvaroDialog::ExecuteClassic() {
  // Comes before layout and captions, so bounds or captions that a handler gives the built-in
  // controls are overwritten by the next two calls.
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  LayoutControls();
  SetCaptions();
  PreviewCheck->Show();
  if (fAutoSetFilter) TOpenDialog::SetFilter(DefaultFilter());
  const Integer oldIndex = FilterIndex();
  // The lookup searches the filter's entries, so the filter has to be rebuilt before this.
  SetFilterIndex(InitialFilterIndex());
  // The first non-empty source wins: the configured extension, the current name's, then the first
  // pattern of the filter entry just selected.
  std::string ext = fDefaultExt;
  if (ext.empty()) ext = LowerExt(ExtractFileExt(FileName()));
  if (ext.empty()) ext = DefaultExtOfEntry(FilterIndex());
  TOpenDialog::SetDefaultExt(ext);
  // DoCanClose may replace fFiles while the dialog is open, so the earlier list is kept for a run
  // that ends without a choice.
  const std::vector<std::string> oldFiles = fFiles;
  AttachPanels();
  bool ok = false;
  try {
    ok = TOpenDialog::Execute();
  } catch (...) {
    DetachPanels();
    // The base class held an extension meant for this run, possibly changed by DoTypeChange, so
    // the configured one is put back on failure as well as after a normal return.
    TOpenDialog::SetDefaultExt(fDefaultExt);
    throw;
  }
  // Fires while the panels still have their parent, so a handler finds the controls in place.
  if (OnDestroyCustomControls) OnDestroyCustomControls(this);
  DetachPanels();
  TOpenDialog::SetDefaultExt(fDefaultExt);
  if (!ok) {
    fFiles = oldFiles;
    SetFilterIndex(oldIndex);
  }
  return ok;
}

void TOpenZelvaroDialog::CollectFiles(const std::vector<std::string>& names) {
  fFiles.clear();
  // A setting of zero or less still allows one file, and without multi-selection the limit is one.
  // Empty names do not count towards it.
  const size_t limit = Options().Contains(ofAllowMultiSelect)
                           ? static_cast<size_t>(std::max<int32_t>(1, ProcessSettings().OpenDialogMaxMultiSelFiles()))
                           : 1;
  for (const std::string& n : names) {
    std::string a = AbsoluteName(n, CurrentFolder());
    if (a.empty()) continue;
    fFiles.push_back(a);
    if (fFiles.size() >= limit) break;
  }
}

// ---- Notifications ----------------------------------------------------------------------------

void TOpenZelvaroDialog::DoShow() {
  if (fRunningModern) {
    TOpenDialog::DoShow();
    return;
  }
  // DoTypeChange compares with this to tell a real change of entry from a repeated notification.
  fCurrentFilterIndex = FilterIndex();
  fTypeDefaultExt = DefaultExtOfEntry(FilterIndex());
  fFileSize = 0;
  fFrameCount = 0;
  fPreviewIsFullSize = false;
  fSelectedFrame = 0;
  fPreviewFile.clear();
  // The picture panel reaches below the last info line.
  const TRect lr = PicLabel3->BoundsRect();
  if (fPicturePanel->Height() < lr.Bottom) fPicturePanel->SetBounds(fPicturePanel->Left(), fPicturePanel->Top(), fPicturePanel->Width(), lr.Bottom + Scaled(6));
  PreviewControl->SetParent(fPicturePanel);
  ZelvaroMView->SetParent(fPicturePanel);
  SetCaptions();
  ZoomCombo->SetItemIndex(0);
  ZoomCombo->SetEnabled(false);
  PreviewButton->SetEnabled(false);
  PlayButton->SetEnabled(false);
  // Playback stops before the images it steps through are cleared.
  StopPlaying();
  ClearViewers();
  PreviewControl->Show();
  ZelvaroMView->Hide();
  ShowPreviewInfo(nullptr);
  const bool on = PreviewCheck->Checked();
  fPicturePanel->SetVisible(on);
  fInfoPanel->SetVisible(!on);
  // The border belongs to windowed controls, and the viewer service may supply a control that is
  // not one.
  if (auto* w = dynamic_cast<TWinControl*>(PreviewControl))
    w->SetBorderStyle(fPreviewBorderStyle == zvpsDefault ? bsSingle : bsNone);
  ZelvaroMView->SetSoftShadow(fPreviewBorderStyle != zvpsCropped);
  // Comes last, so whatever the base class triggers here finds the controls already reset.
  TOpenDialog::DoShow();
}

// The full-size preview window never outlives the dialog it was opened from.
void TOpenZelvaroDialog::DoClosing() { ZVClosePreviewWindow(); }

void TOpenZelvaroDialog::DoClose() {
  ZVClosePreviewWindow();
  StopPlaying();
  ClearViewers();
  TOpenDialog::DoClose();
}

void TOpenZelvaroDialog::DoSelectionChange() {
  // A zoom above 9 percent asks for a full-size load. Fit, which is 0, and smaller choices use an
  // image loaded for the preview area. With the check box off, only the parameters are read.
  if (!fRunningModern) UpdatePreview(PreviewCheck->Checked(), SelectedZoom() > 9);
  TOpenDialog::DoSelectionChange();
}

void TOpenZelvaroDialog::DoFolderChange() { TOpenDialog::DoFolderChange(); }

void TOpenZelvaroDialog::DoTypeChange() {
  fTypeDefaultExt = DefaultExtOfEntry(FilterIndex());
  // Done before the index comparison, so the extension follows the entry even when the index has
  // not changed. A configured extension is never replaced.
  if (fDefaultExt.empty()) TOpenDialog::SetDefaultExt(fTypeDefaultExt);
  if (FilterIndex() == fCurrentFilterIndex) return;
  fCurrentFilterIndex = FilterIndex();
  TOpenDialog::DoTypeChange();
}

bool TOpenZelvaroDialog::DoCanClose() {
  const std::vector<std::string> old = fFiles;
  // The new list is in place before the base class is asked, so code that runs during the question
  // can read it. A refusal brings the old list back, and an empty list keeps the dialog open.
  CollectFiles(TOpenDialog::Files());
  if (fFiles.empty()) {
    fFiles = old;
    return false;
  }
  SetFileName(fFiles.front());
  bool can = TOpenDialog::DoCanClose();
  if (!can) fFiles = old;
  return can;
}

// ---- Preview ----------------------------------------------------------------------------------

std::string TOpenZelvaroDialog::PreviewFileName() const {
  // The first usable selected name wins; the single current name is the fallback when the
  // selection yields none.
  for (const std::string& n : CurrentFiles()) {
    std::string a = AbsoluteName(n, CurrentFolder());
    if (!a.empty()) return a;
  }
  return AbsoluteName(CurrentFileName(), CurrentFolder());
}

int32_t TOpenZelvaroDialog::SelectedZoom() const {
  const Integer i = ZoomCombo->ItemIndex();
  // No selection counts as 0, which ApplyZoomChoice treats as fit to window.
  if (i < 0 || i >= static_cast<Integer>(std::size(kZoomChoices))) return 0;
  return kZoomChoices[i];
}

std::string TOpenZelvaroDialog::InfoLine(int32_t i) const {
  return i >= 0 && i < 3 ? fLines[i] : std::string();
}

// Reads fFrameCount and fFileSize, so callers set those first. A null pointer or an unknown type
// blanks the lines.
void TOpenZelvaroDialog::ShowPreviewInfo(const TIOParams* params) {
  for (std::string& l : fLines) l.clear();
  if (params != nullptr && params->FileType() != ftUnknown) {
    fLines[0] = params->FileTypeStr();
    fLines[1] = params->ImageInfoStr();
    if (fFrameCount > 1) fLines[1] += ", " + std::to_string(fFrameCount) + " " + LangWord(ZVMsg_Frames);
    fLines[2] = ZVFileSizeText(fFileSize) + " (" + LangWord(ZVMsg_File) + "), " +
                ZVFileSizeText(ZVPreviewMemorySize(*params)) + " (" + LangWord(ZVMsg_Mem) + ")";
  }
  PicLabel1->SetCaption(fLines[0]);
  PicLabel2->SetCaption(fLines[1]);
  PicLabel3->SetCaption(fLines[2]);
  // The small panel's labels are filled only while the preview is off. They show the first and
  // third lines, leaving out the image details.
  const bool off = !PreviewCheck->Checked();
  InfoLabel1->SetCaption(off ? fLines[0] : std::string());
  InfoLabel2->SetCaption(off ? fLines[2] : std::string());
}

void TOpenZelvaroDialog::ProgressChanged(Integer percent) {
  // Clamped to the bar's 0..100 range, whatever the viewer or the strip reports.
  ProgressBar->SetPosition(std::clamp<Integer>(percent, 0, 100));
  if (ProgressBar->Visible()) ProgressBar->Update();
}

void TOpenZelvaroDialog::ShowProgressIn(TWinControl* viewer) {
  // The one bar is moved into whichever viewer is loading, so its bounds are relative to that
  // viewer. It is at most 227 units wide and narrower if the client area is.
  ProgressBar->SetParent(viewer);
  ProgressBar->SetPosition(0);
  const Integer w = std::min<Integer>(Scaled(227), std::max<Integer>(viewer->ClientWidth(), 1));
  ProgressBar->SetBounds(0, Scaled(90), w, Scaled(19));
  ProgressBar->Show();
  ProgressBar->BringToFront();
}

void TOpenZelvaroDialog::StopPlaying() {
  if (PlayButton->Down()) PlayButton->SetDown(false);
  ZelvaroMView->SetPlaying(false);
}

void TOpenZelvaroDialog::ClearViewers() {
  fViewer->Blank();
  ZelvaroMView->Clear();
}

void TOpenZelvaroDialog::ReadParamsOnly(const std::string& fileName) {
  // Reset first, so a missing file does not leave the previous file's values on show.
  fViewer->Params().SetDefaultParams();
  if (!fileName.empty() && IsRegularFile(fileName)) {
    // A handler replaces the built-in reading entirely. The last argument is true for parameters
    // only; the loaders pass false when they want the pixels.
    if (OnPreviewFile)
      OnPreviewFile(this, PreviewControl, fileName, true);
    else
      fViewer->LoadParams(fileName);
  }
  // The frames are not counted on this path; a value of 1 keeps the frame text out of the info
  // line.
  fFrameCount = 1;
  ShowPreviewInfo(&fViewer->Params());
}

void TOpenZelvaroDialog::PreviewFailed() {
  ShowPreviewInfo(nullptr);
  PreviewButton->SetEnabled(false);
  ZoomCombo->SetEnabled(false);
  PlayButton->SetEnabled(false);
  // Clearing may throw, so it comes after the info lines and buttons already show the failure.
  try {
    StopPlaying();
    ClearViewers();
  } catch (...) {
    // Blanking is best effort here; the preview is reported as failed either way.
  }
}

bool TOpenZelvaroDialog::UpdatePreview(bool loadFile, bool fullSize) {
  // A load calls out to handlers that can lead back here. The nested call is refused and leaves
  // the running one undisturbed.
  if (fUpdatingPreview) return false;
  fUpdatingPreview = true;
  // Whatever happens, the cursor, the progress bar and the guard are restored.
  struct TRestore {
    TOpenZelvaroDialog* d;
    bool cursorSet = false;
    TCursor cursor = crDefault;
    ~TRestore() {
      // The path that reads only parameters returns before the cursor is saved, so there may be
      // nothing to restore.
      if (cursorSet) Screen().SetCursor(cursor);
      d->ProgressBar->Hide();
      d->fUpdatingPreview = false;
    }
  } restore{this};

  const std::string file = PreviewFileName();
  fPreviewFile = file;
  const bool exists = !file.empty() && IsRegularFile(file);
  PreviewButton->SetEnabled(exists);
  fFileSize = exists ? FileSizeOf(file) : 0;
  try {
    if (!loadFile) {
      ReadParamsOnly(file);
      return fViewer->Params().FileType() != ftUnknown;
    }
    restore.cursor = Screen().Cursor();
    restore.cursorSet = true;
    Screen().SetCursor(crHourGlass);
    // The old picture goes before the existence check, so selecting a folder leaves an empty
    // preview and not the previous image.
    fViewer->Blank();
    fViewer->Params().SetDefaultParams();
    StopPlaying();
    ZelvaroMView->Clear();
    fFrameCount = 0;
    fSelectedFrame = 0;
    fPreviewIsFullSize = false;
    if (!exists) {
      ShowPreviewInfo(nullptr);
      return false;
    }
    // Detection is asked to use the content alone, so a wrongly named file still reaches the right
    // loader. The extension only serves the list of additional multi-page types.
    const TIOFileType type = DetectFileType(file, dmContentOnly);
    TZVMultiFrameQuery q;
    q.ShowAllFrames = fShowAllFrames;
    q.FileType = type;
    q.Extension = ExtractFileExt(file);
    q.AdditionalMultipageExts = ProcessSettings().PreviewAdditionalMultipageExts();
    const TZVFileFormatInfo* gif = FormatInfoByType(ftGIF);
    q.GIFReader = gif != nullptr && gif->CanRead();
    q.SystemCodecs = false;  // no system imaging codecs on this platform
    // Captures the local name and type by reference, so the query must not outlive this call.
    q.FrameCount = [&]() { return ZVRegistryImageCount(file, type); };
    const bool ok = ZVPreviewShowsAllFrames(q) ? LoadMultiFrame(file, type) : LoadSingle(file, type, fullSize);
    // Passing false keeps the zoom step from calling back for a full-size reload of the image just
    // loaded.
    ApplyZoomChoice(false);
    return ok;
  } catch (...) {
    PreviewFailed();
    return false;
  }
}

bool TOpenZelvaroDialog::LoadSingle(const std::string& fileName, TIOFileType fileType, bool fullSize) {
  ZoomCombo->SetEnabled(true);
  PreviewControl->Show();
  ZelvaroMView->Hide();
  ShowProgressIn(PreviewControl);
  TIOParams& p = fViewer->Params();
  // A full load is tuned to the screen size without the EXIF thumbnail; a preview load uses the
  // control's client area and may take the thumbnail if that option is set.
  if (fullSize)
    p.OptimizeLoadingParams(Screen().Width(), Screen().Height(), false);
  else
    p.OptimizeLoadingParams(PreviewControl->ClientWidth(), PreviewControl->ClientHeight(), fGetExifThumbnail);
  fViewer->SetAdjustDPI(fAutoAdjustDPI, fFilteredAdjustDPI);
  fViewer->ClearLayers();
  bool ok;
  if (OnPreviewFile) {
    OnPreviewFile(this, PreviewControl, fileName, false);
    // The event returns nothing, so success is judged by whether the viewer now holds an image.
    ok = !fViewer->IsEmpty();
  } else {
    ok = fViewer->Load(fileName);
  }
  fViewer->MergeLayers();
  // The type found by the loader is preferred; the detected one steps in when the loader or
  // handler left it unknown.
  const TIOFileType t = p.FileType() != ftUnknown ? p.FileType() : fileType;
  // AVI takes its count from the loaded parameters, the listed image types open the file to count,
  // and the rest are taken as one frame without that cost.
  switch (t) {
    case ftAVI: fFrameCount = std::max<int32_t>(1, p.ImageCount()); break;
    case ftTIFF:
    case ftGIF:
    case ftICO:
    case ftDCX:
    case ftDICOM:
    case ftHDP:
    case ftDDS:
    case ftHEIF:
    case ftWebP:
    case ftWICOther: fFrameCount = ZVRegistryImageCount(fileName, t); break;
    default: fFrameCount = 1; break;
  }
  // An image as wide as the original is complete even after a preview load: 200 of 200 pixels sets
  // the flag, 500 of 4000 does not. The flag spares later zooming a second load.
  fPreviewIsFullSize = fullSize || fViewer->Image().Width() >= p.OriginalWidth();
  ShowPreviewInfo(&p);
  PreviewButton->SetEnabled(true);
  ZoomCombo->SetEnabled(true);
  return ok;
}

bool TOpenZelvaroDialog::LoadMultiFrame(const std::string& fileName, TIOFileType fileType) {
  // Playing may have left the strip with one large borderless thumbnail, so the normal size and
  // borders are set again before loading.
  ZelvaroMView->SetThumbSize(Scaled(175), Scaled(189));
  ZelvaroMView->SetBorders(4);
  PlayButton->SetEnabled(true);
  ZoomCombo->SetEnabled(false);
  ZelvaroMView->Show();
  PreviewControl->Hide();
  ShowProgressIn(ZelvaroMView);
  ZelvaroMView->SetAutoAdjustDPI(fAutoAdjustDPI);
  ZelvaroMView->SetFilteredAdjustDPI(fFilteredAdjustDPI);
  if (OnPreviewFile)
    OnPreviewFile(this, ZelvaroMView, fileName, false);
  else
    ZelvaroMView->LoadFile(fileName, ZVRegistryImageCount(fileName, fileType));
  // Taken from the strip after loading, because an event handler may have filled it with a
  // different number of images. The info lines below use this count.
  fFrameCount = ZelvaroMView->ImageCount();
  // The strip's images are loaded at full size.
  fPreviewIsFullSize = true;
  if (fFrameCount > 0) ZelvaroMView->SetSelectedImage(0);
  fSelectedFrame = 0;
  PreviewButton->SetEnabled(true);
  ShowPreviewInfo(ZelvaroMView->ImageParams(0));
  const std::string ext = LowerExt(ExtractFileExt(fileName));
  const TZVFileFormatInfo* gif = FormatInfoByType(ftGIF);
  if (fAlwaysAnimate && (ext == "avi" || (ext == "gif" && gif != nullptr && gif->CanRead()))) {
    // The click handler reads Down(), so the button is pressed first and the handler then called
    // by hand.
    PlayButton->SetDown(true);
    PlayButtonClick(PlayButton);
  }
  return fFrameCount > 0;
}

void TOpenZelvaroDialog::ApplyZoomChoice(bool allowReload) {
  const int32_t z = SelectedZoom();
  if (z == 0) {
    fViewer->SetFit(true);
    return;
  }
  // The reload ends in this method again with allowReload false, so it happens at most once.
  // Choosing 100 on a reduced image reloads it, turns fit off and then sets the zoom.
  if (allowReload && !fPreviewIsFullSize && z > 9) UpdatePreview(true, true);
  fViewer->SetFit(false);
  fViewer->SetZoom(z);
}

// ---- Control handlers -------------------------------------------------------------------------

void TOpenZelvaroDialog::ZoomComboChange(TObject*) { ApplyZoomChoice(true); }

void TOpenZelvaroDialog::PreviewCheckClick(TObject*) {
  const bool on = PreviewCheck->Checked();
  fPicturePanel->SetVisible(on);
  fInfoPanel->SetVisible(!on);
  if (on) {
    // Switching on loads the current selection at once instead of waiting for the next change.
    UpdatePreview(true, SelectedZoom() > 9);
    return;
  }
  // Switching off drops the images as well as hiding them. The info lines stay blank until the
  // next selection change, which then reads only the parameters.
  ShowPreviewInfo(nullptr);
  StopPlaying();
  fViewer->Blank();
  ZelvaroMView->Clear();
  ZelvaroMView->Hide();
  PreviewControl->Show();
  PreviewButton->SetEnabled(false);
  ZoomCombo->SetEnabled(false);
}

void TOpenZelvaroDialog::PreviewButtonClick(TObject*) {
  // Reloads when nothing is loaded or when the viewer holds a reduced image, so the separate
  // window does not start from a preview-sized picture.
  if ((fViewer->IsEmpty() && ZelvaroMView->ImageCount() == 0) || !fPreviewIsFullSize) UpdatePreview(true, true);
  // Declared outside the branch because the image pointer may refer to it until the window call at
  // the end.
  TZVBitmap frame;
  const TZVBitmap* image = nullptr;
  // The visible strip has priority over the single viewer; a negative selected frame is read as
  // the first.
  if (ZelvaroMView->Visible() && ZelvaroMView->ImageCount() > 0) {
    if (ZelvaroMView->GetImage(std::max<int32_t>(fSelectedFrame, 0), frame)) image = &frame;
  } else if (!fViewer->IsEmpty()) {
    image = &fViewer->Image();
  }
  if (image == nullptr) return;
  ZVShowPreviewWindow(*image, fPreviewFile);
}

void TOpenZelvaroDialog::PlayButtonClick(TObject*) {
  const bool playing = PlayButton->Down();
  // The separate window is not offered during playback, nor afterwards if the strip is empty.
  PreviewButton->SetEnabled(!playing && ZelvaroMView->ImageCount() > 0);
  ZelvaroMView->SetPlaying(playing);
  if (playing) {
    const Integer ex = ProcessSettings().EdgeX(), ey = ProcessSettings().EdgeY();
    // One frame fills the client area less an edge on both sides: a client width of 233 with an
    // edge of 2 gives 229.
    ZelvaroMView->SetThumbSize(ZelvaroMView->ClientWidth() - 2 * ex, ZelvaroMView->ClientHeight() - 2 * ey);
    ZelvaroMView->SetBorders(0);
  } else {
    ZelvaroMView->SetThumbSize(Scaled(175), Scaled(189));
    ZelvaroMView->SetBorders(4);
  }
}

void TOpenZelvaroDialog::ThumbnailSelect(TObject*) {
  // A negative index, meaning no selection, becomes frame 0, so PreviewButtonClick has a valid
  // starting point.
  fSelectedFrame = std::max<int32_t>(ZelvaroMView->SelectedImage(), 0);
  ShowPreviewInfo(ZelvaroMView->ImageParams(fSelectedFrame));
}

void TOpenZelvaroDialog::ThumbnailsAllDisplayed(TObject*) {
  // Reads the strip's selection directly and leaves fSelectedFrame as it is.
  ShowPreviewInfo(ZelvaroMView->ImageParams(std::max<int32_t>(ZelvaroMView->SelectedImage(), 0)));
}

}  // namespace zelvaro
