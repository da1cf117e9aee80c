/*
 * Turns what is known about an image into the strings the user reads. ZVFillFileFacts and
 * ZVFillImageFacts each fill their own part of a TZVImageFacts, and ZVStatusFields and ZVInfoLines
 * then render it. The caller must set Path before ZVFillFileFacts, and must also set Loaded, Error
 * and Warning, which neither fill function touches but both renderers depend on. ZVFillFileFacts
 * and ZVLoadFailureReason query the file system, so their results depend on the file's state at
 * the time of the call.
 */
#include "app/viewer_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <ctime>

#include "app/file_list.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "io/params.h"
#include "io/registry.h"

namespace zelvaro {

// A namespace-level const has internal linkage by default; the extern declaration in the header is
// what makes this one visible to other units.
const char* const kZVEmptyStateText = "No image. Open one with Ctrl+O, or drop a file here.";

const char* const kZVKeyboardHelp =
    "Browsing\n"
    "  Right, Page Down, Space     next image\n"
    "  Left, Page Up, Backspace    previous image\n"
    "  Home / End                  first / last image\n"
    "  Ctrl+Page Down / Up         next / previous page or frame\n"
    "  P                           pause / play an animation\n"
    "\n"
    "Zoom and pan\n"
    "  Wheel, Ctrl+Wheel           zoom at the mouse\n"
    "  + / -, Ctrl+= / Ctrl+-      zoom in / out\n"
    "  1                           100 %\n"
    "  F or 0                      fit to the window\n"
    "  Drag, arrow keys            pan a large image\n"
    "  F11, double-click           full screen (Esc leaves)\n"
    "  F5                          slideshow\n"
    "\n"
    "Image\n"
    "  R / L                       rotate right / left\n"
    "  H / V                       flip horizontally / vertically\n"
    "  I, Alt+Enter                info panel\n"
    "  Ctrl+C                      copy the image\n"
    "  Delete                      move to the trash (Ctrl+Z puts it back)\n"
    "  Ctrl+O, Ctrl+S              open, save as\n"
    "  Ctrl+W, Ctrl+Q              close the image, quit";

namespace {

std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string SizeText(int32_t w, int32_t h) { return std::to_string(w) + " \u00d7 " + std::to_string(h); }

}  // namespace

std::string ZVViewerTitle(const std::string& fileName, int32_t index, int32_t count) {
  if (fileName.empty()) return "Zelvaro";
  std::string t = fileName;
  // The index counts from 0 and the text from 1: index 2 of 12 gives " [3/12]". A negative index
  // means no known position and drops the bracket.
  if (count > 1 && index >= 0) t += " [" + std::to_string(index + 1) + "/" + std::to_string(count) + "]";
  return t + " \u2014 Zelvaro";
}

std::string ZVZoomText(double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) return "\u2013";
  const double r = std::nearbyint(zoom);
  // Values within 0.05 of a whole number would print a useless ".0", so 99.97 becomes "100 %"
  // while 33.3 keeps its decimal. From 100 up the decimal is dropped anyway: 150.6 gives "151 %".
  if (std::fabs(zoom - r) < 0.05 || zoom >= 100) return Format("%.0f %%", zoom);
  return Format("%.1f %%", zoom);
}

std::string ZVPixelFormatText(TZVPixelFormat f, bool alpha) {
  std::string t;
  switch (f) {
    case zv1g: t = "1-bit black and white"; break;
    case zv8p: t = "8-bit palette"; break;
    case zv8g: t = "8-bit grey"; break;
    case zv16g: t = "16-bit grey"; break;
    case zv24RGB: t = "24-bit RGB"; break;
    case zv32f: t = "32-bit float grey"; break;
    case zvCMYK: t = "CMYK"; break;
    case zv48RGB: t = "48-bit RGB"; break;
    case zvCIELab: t = "CIELab"; break;
    case zv32RGB: t = "32-bit RGB"; break;
    default: t = "none"; break;
  }
  if (alpha) t += " with alpha";
  return t;
}

std::string ZVShortFileSize(int64_t bytes) {
  if (bytes < 0) return {};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  // Units are powers of 1024 and the unit is picked before rounding, so 655360 bytes give "640 KB"
  // and 1048575 bytes give "1024 KB", not "1.0 MB".
  if (bytes < 1024 * 1024) return Format("%.0f KB", static_cast<double>(bytes) / 1024.0);
  if (bytes < int64_t{1024} * 1024 * 1024) return Format("%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return Format("%.2f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
}

void ZVFillImageFacts(TZVImageFacts& facts, TZVBitmap& image, const TIOParams& params) {
  facts.Width = image.Width();
  facts.Height = image.Height();
  const TZVFileFormatInfo* info = FormatInfoByType(params.FileType());
  // A file type without a registered format leaves the short name empty, and ZVStatusFields then
  // skips that field.
  facts.Format = info != nullptr ? AsciiUpperCase(info->SuitableExtension()) : std::string();
  facts.FormatDetail = params.FileTypeStr();
  facts.HasAlpha = image.HasAlphaChannel();
  facts.PixelFormat = ZVPixelFormatText(image.PixelFormat(), facts.HasAlpha);
  facts.DpiX = params.DpiX();
  facts.DpiY = params.DpiY();
  facts.FrameIndex = params.ImageIndex();
  // At least one frame, even when the parameters report a count of zero.
  facts.FrameCount = std::max(1, params.ImageCount());
  // Cleared first, like Exif below, so that a reused `facts` does not keep the previous image's
  // data.
  facts.ProfileDescription.clear();
  if (params.InputICCProfile_Assigned()) {
    auto& p = const_cast<TIOParams&>(params).InputICCProfile();
    facts.ProfileDescription = p.Description();
  }
  facts.Exif.clear();
  auto add = [&](const char* label, const std::string& v) {
    if (!v.empty()) facts.Exif.emplace_back(label, v);
  };
  add("Camera", params.EXIF_Make().empty() ? params.EXIF_Model() : params.EXIF_Make() + " " + params.EXIF_Model());
  add("Taken", params.EXIF_DateTimeOriginal().empty() ? params.EXIF_DateTime() : params.EXIF_DateTimeOriginal());
  if (params.EXIF_ExposureTime() > 0) {
    const double t = params.EXIF_ExposureTime();
    // Times under a second are shown as a fraction through the rounded reciprocal: 0.004 gives
    // "1/250 s", while 2.5 gives "2.5 s".
    add("Exposure", t < 1 ? "1/" + Format("%.0f", 1.0 / t) + " s" : Format("%.1f s", t));
  }
  if (params.EXIF_FNumber() > 0) add("Aperture", Format("f/%.1f", params.EXIF_FNumber()));
  if (params.EXIF_FocalLength() > 0) add("Focal length", Format("%.0f mm", params.EXIF_FocalLength()));
  if (params.EXIF_ISOSpeedRatings(0) > 0) add("ISO", std::to_string(params.EXIF_ISOSpeedRatings(0)));
  // Orientation 1 is the normal upright position in EXIF, so it is not worth a line.
  if (params.EXIF_Orientation() > 1) add("Orientation", std::to_string(params.EXIF_Orientation()));
}

void ZVFillFileFacts(TZVImageFacts& facts) {
  struct stat st {};
  if (facts.Path.empty() || ::stat(facts.Path.c_str(), &st) != 0) {
    // Both fields are reset on failure, so no size or date of an earlier file remains; -1 makes
    // the renderers leave the size out.
    facts.FileSize = -1;
    facts.Modified.clear();
    return;
  }
  facts.FileSize = st.st_size;
  std::tm tm {};
  const std::time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  facts.Modified = buf;
}

std::vector<std::string> ZVStatusFields(const TZVImageFacts& facts, double zoom, int32_t index, int32_t count) {
  std::vector<std::string> f;
  if (facts.Path.empty()) return f;
  if (facts.Loaded) {
    f.push_back(SizeText(facts.Width, facts.Height));
    if (!facts.Format.empty()) f.push_back(facts.Format);
    f.push_back(ZVZoomText(zoom));
  } else {
    // A failed file still gets its list position and, if known, its size from the lines below.
    f.push_back("cannot read: " + facts.Error);
  }
  if (count > 1 && index >= 0) f.push_back(std::to_string(index + 1) + " / " + std::to_string(count));
  if (facts.FileSize >= 0) f.push_back(ZVShortFileSize(facts.FileSize));
  if (facts.Loaded && facts.FrameCount > 1)
    f.push_back("page " + std::to_string(facts.FrameIndex + 1) + " of " + std::to_string(facts.FrameCount));
  if (facts.Loaded && !facts.Warning.empty()) f.push_back("warning: " + facts.Warning);
  return f;
}

std::string ZVStatusText(const std::vector<std::string>& fields) {
  std::string s;
  for (const std::string& x : fields) {
    if (!s.empty()) s += "   \u2502   ";
    s += x;
  }
  return s;
}

std::vector<std::pair<std::string, std::string>> ZVInfoLines(const TZVImageFacts& facts) {
  std::vector<std::pair<std::string, std::string>> l;
  if (facts.Path.empty()) return l;
  l.emplace_back("File", ZVNameOf(facts.Path));
  l.emplace_back("Folder", ZVFolderOf(facts.Path));
  if (facts.FileSize >= 0) l.emplace_back("File size", ZVShortFileSize(facts.FileSize));
  if (!facts.Modified.empty()) l.emplace_back("Modified", facts.Modified);
  // The remaining lines describe a decoded image, so a failed file ends with its error.
  if (!facts.Loaded) {
    l.emplace_back("Error", facts.Error);
    return l;
  }
  l.emplace_back("Format", facts.FormatDetail.empty() ? facts.Format : facts.FormatDetail);
  l.emplace_back("Dimensions", SizeText(facts.Width, facts.Height));
  l.emplace_back("Pixels", facts.PixelFormat);
  // The horizontal value decides whether the line appears; 300 and 300 give "300 dpi", 300 and 150
  // give "300 × 150 dpi".
  if (facts.DpiX > 0) {
    l.emplace_back("Resolution", facts.DpiX == facts.DpiY ? std::to_string(facts.DpiX) + " dpi"
                                                          : std::to_string(facts.DpiX) + " \u00d7 " +
                                                                std::to_string(facts.DpiY) + " dpi");
  }
  if (facts.FrameCount > 1)
    l.emplace_back("Frames", std::to_string(facts.FrameIndex + 1) + " of " + std::to_string(facts.FrameCount));
  if (!facts.ProfileDescription.empty()) l.emplace_back("Colour profile", facts.ProfileDescription);
  for (const auto& e : facts.Exif) l.push_back(e);
  if (!facts.Warning.empty()) l.emplace_back("Warning", facts.Warning);
  return l;
}

// The checks run from the most specific reason to the vaguest, and the first that applies wins.
// The later ones rely on the earlier: the format guess at the end is reached once the path is
// known to be a regular, non-empty file that can be opened.
std::string ZVLoadFailureReason(const std::string& path, const TZVCodecStatus& status) {
  if (status.Failed()) return status.ErrorText();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a folder, not a file";
  // This comes before the fopen below because opening a named pipe for reading can block until
  // something writes to it.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "empty file";
  // stat succeeds without read permission on the file, so opening it is what reveals a denied
  // read.
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    return std::strerror(errno);
  }
  // The format is guessed from the name alone; the contents are not looked at here.
  const TIOFileType byName = FileTypeFromFileName(path);
  if (const TZVFileFormatInfo* info = FormatInfoByType(byName); info != nullptr && info->CanRead())
    return "damaged or unsupported " + info->FullName + " data";
  return "not an image format this viewer reads";
}

std::string ZVErrorMessage(const std::string& fileName, const std::string& reason) {
  return "Cannot open \u201c" + fileName + "\u201d: " + (reason.empty() ? std::string("unknown error") : reason);
}

}  // namespace zelvaro
