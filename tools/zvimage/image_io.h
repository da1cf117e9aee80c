// Reading and writing images for zvimage: a file or standard input ("-") is loaded with the I/O
// controller (content detection, falling back to the extension, then the format's reader), and
// written with the controller's save for the output's format or with the PAM writer.
//
// Failures come back as a short reason for the message "zvimage: cannot read FILE: reason".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "tools/zvimage/console.h"

namespace zelvaro {

class TZelvaroIO;

// The output type of zvimage's own PAM writer (not a registry type).
inline constexpr TIOFileType kZVImagePAMType = -2;

struct TZVLoadOptions {
  int32_t Frame = 0;               // image index of a multi-image file
  bool NativePixelFormat = true;   // keep the file's own pixel format (palette, grey, 16 bits)
  TZVProgressEvent OnProgress;     // percentage while decoding; may be empty
  bool AllowTruncated = false;     // a file that ends early gives its rows (else "truncated data")
};

// The library's start-up (ZVInstallCodecs): the image model's hooks and the codecs of this build.
// Idempotent; the commands call it.
void ZVImageStartUp();

// One loaded image with its parameters: an image and the I/O controller attached to it.
class TZVImageFile {
 public:
  TZVImageFile();
  ~TZVImageFile();
  TZVImageFile(const TZVImageFile&) = delete;
  TZVImageFile& operator=(const TZVImageFile&) = delete;

  // Loads `name` ("-" = the console's standard input, read fully into memory). False with
  // `reason` set on failure.
  bool Load(const std::string& name, const TZVImageConsole& console, const TZVLoadOptions& options,
            std::string& reason);

  TZVBitmap& Image() { return *image_; }
  // The controller's parameters.
  TIOParams& Params();
  // The detected type of the file loaded.
  TIOFileType FileType() const { return fileType_; }
  // Images in the file: the format's counter, else the count its reader reported, else 1.
  int32_t FrameCount() const { return frameCount_; }

 private:
  std::unique_ptr<TZVBitmap> image_;
  std::unique_ptr<TZelvaroIO> io_;
  TIOFileType fileType_ = ftUnknown;
  int32_t frameCount_ = 0;
};

// The output type for `outName` and a --format value (which wins when not empty): a registry
// extension or full name ("bmp", "Windows Bitmap"), or "pam". A file name ending in ".pam"
// gives the PAM writer. False with `error` set when there is none.
bool OutputTypeFor(const std::string& outName, const std::string& formatName, TIOFileType& type, std::string& error);

// The display name of a type: the registry's full name, "PAM" for the PAM writer, else
// "type N".
std::string FileTypeDisplayName(TIOFileType type);

// Writes `image` to `outName` ("-" = standard output) as `type` with `params` (the writer's
// options). Output to a file is written completely or not at all (PAM is streamed into a
// temporary file renamed over the target; other formats are encoded in memory first). False
// with `reason` set.
bool SaveImage(TZVBitmap& image, TIOParams& params, const std::string& outName, TIOFileType type,
               const TZVImageConsole& console, const TZVProgressEvent& onProgress, std::string& reason);

// Writes an already encoded block to `outName` ("-" = standard output). False with `reason`.
bool WriteOutput(const std::string& outName, const uint8_t* data, int64_t size, const TZVImageConsole& console,
                 std::string& reason);

// Reads `name` ("-" = standard input) fully into `data`. False with `reason` set.
bool ReadInput(const std::string& name, const TZVImageConsole& console, std::vector<uint8_t>& data,
               std::string& reason);

}  // namespace zelvaro
