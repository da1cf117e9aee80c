#include "tools/zvimage/image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/stream.h"
#include "io/detect.h"
#include "io/codecs/codecs.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "tools/zvimage/output.h"
#include "tools/zvimage/pam.h"

namespace zelvaro {

namespace {

using TReaderFn = void (*)(TZVStream&, TZVBitmap*, TIOParams&, TProgressRec&, bool);
using TWriterFn = void (*)(TZVStream&, TZVBitmap*, TIOParams&, TProgressRec&);

// The registry's placeholder routines stand for a codec that is not installed.
bool IsPlaceholder(const TZVReadImageStream& fn) {
  const TReaderFn* p = fn.target<TReaderFn>();
  return p && *p == &NotAvailableReader;
}
bool IsPlaceholder(const TZVWriteImageStream& fn) {
  const TWriterFn* p = fn.target<TWriterFn>();
  return p && *p == &NotAvailableWriter;
}

// Why a path cannot be read, or "" when it looks readable.
std::string InputProblem(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // The system's reason when the file cannot be opened ("Permission denied").
  if (std::string why = ZVOpenForReadingProblem(name); !why.empty()) return why;
  return std::string();
}

// Frames of the stream by the format's counter, or 0 when it has none.
int32_t CountFrames(const TZVFileFormatInfo& info, TZVStream& stream) {
  if (!info.CountFunction) return 0;
  const int64_t pos = stream.Position();
  int32_t n = 0;
  try {
    n = info.CountFunction(stream);
  } catch (...) {
    n = 0;
  }
  stream.SetPosition(pos);
  return n > 0 ? n : 0;
}

}  // namespace

void ZVImageStartUp() {
  static const bool done = [] {
    // The library's start-up: the image model's file hooks and every codec of this build.
    ZVInstallControllerBitmapHooks();
    ZVInstallCodecs();
    return true;
  }();
  (void)done;
}

TZVImageFile::TZVImageFile()
    : image_(std::make_unique<TZVBitmap>()), io_(std::make_unique<TZelvaroIO>(image_.get())) {}
TZVImageFile::~TZVImageFile() = default;

TIOParams& TZVImageFile::Params() { return io_->Params(); }

bool TZVImageFile::Load(const std::string& name, const TZVImageConsole& console, const TZVLoadOptions& options,
                        std::string& reason) {
  ZVImageStartUp();
  fileType_ = ftUnknown;
  frameCount_ = 0;
  std::vector<uint8_t> data;
  TIOFileType type = ftUnknown;
  try {
    // What the controller's automatic load decides, done here first so that a failure has a
    // reason: the input exists, its type, a reader for it, the frame asked for.
    if (name == "-") {
      if (!ReadInput(name, console, data, reason)) return false;
      if (data.empty()) {
        reason = "standard input is empty";
        return false;
      }
      TZVMemStream probe(static_cast<const void*>(data.data()), static_cast<int64_t>(data.size()));
      type = DetectStreamType(probe);
    } else {
      if (std::string p = InputProblem(name); !p.empty()) {
        reason = p;
        return false;
      }
      type = DetectFileType(name, dmFallbackToExtension);
    }
    if (type == ftUnknown) {
      reason = "unknown file format";
      return false;
    }
    const TZVFileFormatInfo* info = FormatInfoByType(type);
    if (!info || !info->CanRead() || IsPlaceholder(info->ReadFunction)) {
      reason = "no reader for " + FileTypeDisplayName(type) + " in this build";
      return false;
    }
    int32_t counted = 0;
    if (info->CountFunction) {
      if (name == "-") {
        TZVMemStream s(static_cast<const void*>(data.data()), static_cast<int64_t>(data.size()));
        counted = CountFrames(*info, s);
      } else if (auto f = TZVFileStream::Open(name, fmOpenRead)) {
        counted = CountFrames(*info, *f);
      }
    }
    if (counted > 0 && options.Frame >= counted) {
      reason = "frame " + std::to_string(options.Frame) + " does not exist (the file has " + std::to_string(counted) +
               (counted == 1 ? " frame)" : " frames)");
      return false;
    }

    TIOParams& params = io_->Params();
    params.SetDefaultParams();
    params.SetNativePixelFormat(options.NativePixelFormat);
    params.SetImageIndex(options.Frame);
    io_->OnProgress = options.OnProgress;
    bool ok;
    if (name == "-") {
      ok = io_->LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()), type);
    } else if (name.find("::") != std::string::npos) {
      // The controller reads "name::n" as image n of "name"; this file is called so.
      TZVFileStream f(name, fmOpenRead);
      ok = io_->LoadFromStream(f, type);
      if (ok) params.SetFilename(name);
    } else {
      ok = io_->LoadFromFile(name, type);
    }
    io_->OnProgress = nullptr;
    if (!ok) {
      reason = "the data is damaged or not supported by the " + info->FullName + " reader";
      return false;
    }
    if (image_->IsEmpty()) {
      reason = "the " + info->FullName + " reader produced no image";
      return false;
    }
    int32_t frames = counted > 0 ? counted : params.ImageCount();
    if (frames <= 0) frames = 1;
    if (options.Frame >= frames) {
      reason = "frame " + std::to_string(options.Frame) + " does not exist (the file has " + std::to_string(frames) +
               (frames == 1 ? " frame)" : " frames)");
      return false;
    }
    fileType_ = type;
    frameCount_ = frames;
    return true;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
    reason = "unexpected error";
  }
  return false;
}

std::string FileTypeDisplayName(TIOFileType type) {
  if (type == kZVImagePAMType) return "PAM";
  if (const TZVFileFormatInfo* info = FormatInfoByType(type)) return info->FullName;
  return "type " + std::to_string(type);
}

bool OutputTypeFor(const std::string& outName, const std::string& formatName, TIOFileType& type, std::string& error) {
  if (!formatName.empty()) {
    const std::string lower = AsciiLowerCase(formatName);
    if (lower == "pam") {
      type = kZVImagePAMType;
      return true;
    }
    if (const TZVFileFormatInfo* info = FormatInfoByExtension(lower)) {
      type = info->FileType;
      return true;
    }
    for (int32_t i = 0; i < FileFormatCount(); ++i) {
      const TZVFileFormatInfo* info = GetFileFormat(i);
      if (info && AsciiLowerCase(info->FullName) == lower) {
        type = info->FileType;
        return true;
      }
    }
    error = "unknown format '" + formatName + "'";
    return false;
  }
  if (outName == "-") {
    error = "standard output needs --format";
    return false;
  }
  const std::string ext = AsciiLowerCase(ExtractFileExt(outName));
  if (ext == ".pam") {
    type = kZVImagePAMType;
    return true;
  }
  if (ext.empty()) {
    error = "'" + outName + "' has no extension; give --format";
    return false;
  }
  if (const TZVFileFormatInfo* info = FormatInfoByExtension(ext)) {
    type = info->FileType;
    return true;
  }
  error = "unknown output format '" + ext + "'; give --format";
  return false;
}

bool ReadInput(const std::string& name, const TZVImageConsole& console, std::vector<uint8_t>& data,
               std::string& reason) {
  if (name == "-") {
    // Bounded (console.h): at most the input limit, and junk is refused once its start is seen.
    return ZVReadStandardInput(console, data, reason);
  }
  if (std::string p = InputProblem(name); !p.empty()) {
    reason = p;
    return false;
  }
  errno = 0;
  auto f = TZVFileStream::Open(name, fmOpenRead);
  if (!f) {
    reason = errno ? std::strerror(errno) : "cannot open the file";
    return false;
  }
  ReadWholeStream(*f, data);
  return true;
}

bool WriteOutput(const std::string& outName, const uint8_t* data, int64_t size, const TZVImageConsole& console,
                 std::string& reason) {
  return ZVWriteOutputFile(outName, data, size, console, reason);
}

bool SaveImage(TZVBitmap& image, TIOParams& params, const std::string& outName, TIOFileType type,
               const TZVImageConsole& console, const TZVProgressEvent& onProgress, std::string& reason) {
  TZVAbortFlag aborting{false};
  TProgressRec rec;
  InitProgress(nullptr, &aborting, rec, onProgress);
  try {
    if (type == kZVImagePAMType) {
      // Streamed into the output (see output.h for what it does with the target).
      return WritePAMOutput(image, params, outName, console, rec, reason);
    }
    ZVImageStartUp();
    const TZVFileFormatInfo* info = FormatInfoByType(type);
    if (!info || !info->CanWrite() || IsPlaceholder(info->WriteFunction)) {
      reason = "no writer for " + FileTypeDisplayName(type) + " in this build";
      return false;
    }
    // The controller's save into memory, then written out completely or not at all.
    TZelvaroIO io(&image);
    if (&params != &io.Params()) io.Params().Assign(params);
    io.OnProgress = onProgress;
    TZVMemoryStream encoded;
    if (!io.SaveToStream(encoded, type)) {
      reason = "the " + info->FullName + " writer failed";
      return false;
    }
    return WriteOutput(outName, encoded.Memory(), encoded.Size(), console, reason);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
}

}  // namespace zelvaro
