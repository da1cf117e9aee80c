// The texts of the viewer window: title, status bar, info panel, messages. Pure functions of
// what is known about the image, so that they are tested without a window.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/pixel_format.h"
#include "io/codec_status.h"

namespace zelvaro {

class TIOParams;
class TZVBitmap;

// What the window knows about the image it shows (or failed to show).
struct TZVImageFacts {
  std::string Path;
  bool Loaded = false;       // an image is shown
  std::string Error;         // why it could not be read ("truncated data", ...); empty when read
  std::string Warning;       // what the codec warned about (a truncated file that still loaded)
  int32_t Width = 0, Height = 0;
  std::string Format;        // short name ("BMP")
  std::string FormatDetail;  // the parameters' file type text ("Windows Bitmap v3")
  std::string PixelFormat;   // "24-bit RGB", ...
  bool HasAlpha = false;
  int32_t DpiX = 0, DpiY = 0;
  int64_t FileSize = -1;     // -1: unknown
  std::string Modified;      // "2024-05-01 12:34"
  int32_t FrameIndex = 0, FrameCount = 1;
  std::string ProfileDescription;
  std::vector<std::pair<std::string, std::string>> Exif;  // label, value (only those present)
};

// Fills the image part of `facts` from a loaded image and its parameters.
void ZVFillImageFacts(TZVImageFacts& facts, TZVBitmap& image, const TIOParams& params);
// Size and modification date of the file.
void ZVFillFileFacts(TZVImageFacts& facts);

// "name — Zelvaro", with " [n/m]" after the name when the list holds several files; "Zelvaro"
// without a file.
std::string ZVViewerTitle(const std::string& fileName, int32_t index, int32_t count);
// "25 %", "33.3 %", "1600 %".
std::string ZVZoomText(double zoom);
// The pixel format's text.
std::string ZVPixelFormatText(TZVPixelFormat format, bool alpha);
// "1.2 MB", "640 KB", "512 bytes".
std::string ZVShortFileSize(int64_t bytes);
// The status bar's fields: size, format, zoom, position in the list, file size; a failed file
// gives its error instead of size and format.
std::vector<std::string> ZVStatusFields(const TZVImageFacts& facts, double zoom, int32_t index, int32_t count);
// The fields joined for one line.
std::string ZVStatusText(const std::vector<std::string>& fields);
// The info panel's lines (label, value).
std::vector<std::pair<std::string, std::string>> ZVInfoLines(const TZVImageFacts& facts);
// Why `path` could not be read: the codec's reason when it gave one, else what the file itself
// tells (cannot be opened, empty, a known format whose reader refused it, no known format).
std::string ZVLoadFailureReason(const std::string& path, const TZVCodecStatus& status);
// The text shown in the window for a file that could not be read.
std::string ZVErrorMessage(const std::string& fileName, const std::string& reason);
// The text shown in the window without an image.
extern const char* const kZVEmptyStateText;
// The keyboard help shown from the Help menu.
extern const char* const kZVKeyboardHelp;

}  // namespace zelvaro
