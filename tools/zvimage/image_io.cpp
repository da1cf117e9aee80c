/*
 * Loads an image from a file or standard input into the bitmap a TZVImageFile owns, chooses an
 * output format, and saves a bitmap. Load decodes through io_, which works on image_, and then
 * checks frame number, truncation and emptiness before it accepts the result. SaveImage hands PAM
 * to WritePAMOutput; other formats are encoded in memory first and then go to WriteOutput. Load
 * and SaveImage call ZVImageStartUp before they use the format registry. Expected failures come
 * back as false with a text for the user.
 */
#include "tools/zvimage/image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/stream.h"
#include "io/detect.h"
#include "io/codec_status.h"
#include "io/codecs/codecs.h"
#include "io/registry.h"
#include "io/zelvaroio.h"
#include "tools/zvimage/output.h"
#include "tools/zvimage/pam.h"

namespace zelvaro {

namespace {

// Why a path cannot be read, or "" when it looks readable.
std::string InputProblem(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // stat follows symbolic links, so a link to a regular file passes. A named pipe is turned away
  // before the open below, which could otherwise wait for a writer.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // The system's reason when the file cannot be opened ("Permission denied").
  if (std::string why = ZVOpenForReadingProblem(name); !why.empty()) return why;
  return std::string();
}

// Frames of the stream by the format's counter, or 0 when it has none.
int32_t CountFrames(const TZVFileFormatInfo& info, TZVStream& stream) {
  if (!info.CountFunction) return 0;
  // The counter may move the stream, so the position is put back afterwards, also when the counter
  // throws, since the exception ends here and simply means "no count".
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

void ZVImageStartUp() { ZVInstallCodecs(); }

// io_ is built from image_.get(), so image_ has to be initialized first. Members are initialized
// in the order the class declares them, not in the order of this list; keep the declarations that
// way round.
TZVImageFile::TZVImageFile()
    : image_(std::make_unique<TZVBitmap>()), io_(std::make_unique<TZelvaroIO>(image_.get())) {}
TZVImageFile::~TZVImageFile() = default;

TIOParams& TZVImageFile::Params() { return io_->Params(); }

namespace {

// Frame numbers start at 0, so frame 3 of a file with 3 frames is the first that does not exist.
std::string NoSuchFrame(int32_t frame, int32_t frames) {
  return "frame " + std::to_string(frame) + " does not exist (the file has " + std::to_string(frames) +
         (frames == 1 ? " frame)" : " frames)");
}

// Frames in the input by its format's counter (0: no counter, or the type is not known).
int32_t CountInputFrames(const std::string& name, const std::vector<uint8_t>& data) {
  TIOFileType type = ftUnknown;
  std::unique_ptr<TZVFileStream> file;
  std::unique_ptr<TZVMemStream> mem;
  TZVStream* s = nullptr;
  // Standard input cannot be read a second time, so the bytes Load already holds are wrapped in a
  // stream. A named file is opened afresh; if that fails, s stays null and the count is 0.
  if (name == "-") {
    mem = std::make_unique<TZVMemStream>(static_cast<const void*>(data.data()), static_cast<int64_t>(data.size()));
    s = mem.get();
    type = DetectStreamType(*s);
  } else {
    type = DetectFileType(name, dmFallbackToExtension);
    file = TZVFileStream::Open(name, fmOpenRead);
    s = file.get();
  }
  const TZVFileFormatInfo* info = FormatInfoByType(type);
  return info && s ? CountFrames(*info, *s) : 0;
}

}  // namespace

// fileType_ and frameCount_ are reset at the start and set only after the last check, so after a
// failure they read ftUnknown and 0. image_ is not cleared on failure; use it only when the result
// is true.
bool TZVImageFile::Load(const std::string& name, const TZVImageConsole& console, const TZVLoadOptions& options,
                        std::string& reason) {
  ZVImageStartUp();
  fileType_ = ftUnknown;
  frameCount_ = 0;
  std::vector<uint8_t> data;
  try {
    if (name == "-") {
      if (!ReadInput(name, console, data, reason)) return false;
      if (data.empty()) {
        reason = "standard input is empty";
        return false;
      }
    }
    TIOParams& params = io_->Params();
    // Defaults come first so that settings left from an earlier Load on the same object do not
    // leak in and the options set next are kept.
    params.SetDefaultParams();
    params.SetNativePixelFormat(options.NativePixelFormat);
    params.SetImageIndex(options.Frame);
    io_->OnProgress = options.OnProgress;
    bool ok;
    if (name == "-") {
      ok = io_->LoadFromBuffer(data.data(), static_cast<int64_t>(data.size()), ftUnknown);
    } else if (name.find("::") != std::string::npos) {
      // The controller reads "name::n" as image n of "name"; this file is called so.
      if (std::string p = InputProblem(name); !p.empty()) {
        io_->OnProgress = nullptr;
        reason = p;
        return false;
      }
      TZVFileStream f(name, fmOpenRead);
      ok = io_->LoadFromStream(f, ftUnknown);
      if (ok) params.SetFilename(name);
    } else {
      ok = io_->LoadFromFileAuto(name);
    }
    // The callback belongs to the caller's options and must not outlive this call, so each way out
    // after it is set clears it, including the early return above and the exception path at the
    // end.
    io_->OnProgress = nullptr;
    const TZVCodecStatus status = io_->LastStatus();
    // Frame 0 needs no count. For others the count is checked before ok, so asking for frame 5 of
    // 3 names the missing frame even when the reader failed on it.
    const int32_t counted = options.Frame > 0 ? CountInputFrames(name, data) : 0;
    if (counted > 0 && options.Frame >= counted) {
      reason = NoSuchFrame(options.Frame, counted);
      return false;
    }
    if (!ok) {
      const TZVFileFormatInfo* info = FormatInfoByType(params.FileType());
      reason = status.Failed() ? status.ErrorText()
                               : "the data is damaged or not supported by the " +
                                     (info ? info->FullName : std::string("format's")) + " reader";
      return false;
    }
    // Decoding can succeed on a cut-off file with just a warning; unless the caller allows that,
    // it is treated as an error.
    if (status.HasWarning(zveTruncated) && !options.AllowTruncated) {
      reason = CodecErrorText(zveTruncated);
      return false;
    }
    if (image_->IsEmpty()) {
      reason = "the reader produced no image";
      return false;
    }
    // Falls back from the counter to the reader's own count, then to 1. With no counter and an
    // ImageCount of 0, frames is 1, so a request for frame 2 is refused below.
    int32_t frames = counted > 0 ? counted : params.ImageCount();
    if (frames <= 0) frames = 1;
    if (options.Frame >= frames) {
      reason = NoSuchFrame(options.Frame, frames);
      return false;
    }
    fileType_ = params.FileType();
    frameCount_ = frames;
    return true;
  } catch (const std::exception& e) {
    // A failure recorded by the codec is preferred to the exception's own text.
    const TZVCodecStatus status = io_->LastStatus();
    reason = status.Failed() ? status.ErrorText() : e.what();
  } catch (...) {
    reason = "unexpected error";
  }
  io_->OnProgress = nullptr;
  return false;
}

std::string FileTypeDisplayName(TIOFileType type) {
  if (type == kZVImagePAMType) return "PAM";
  if (const TZVFileFormatInfo* info = FormatInfoByType(type)) return info->FullName;
  return "type " + std::to_string(type);
}

// An explicit format wins over the extension: "out.png" with format "pam" gives PAM. The format is
// tried as an extension first and then as a full format name, ignoring case. type is set only on
// success, error only on failure.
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
  // Without this test "-" would fall through to the extension checks and get a less helpful
  // message about a missing extension.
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
  // Cleared so that an errno left by an earlier call is not reported as the reason if the open
  // fails without setting one.
  errno = 0;
  auto f = TZVFileStream::Open(name, fmOpenRead);
  if (!f) {
    reason = errno ? std::strerror(errno) : "cannot open the file";
    return false;
  }
  // Named files are read without a limit or a probe, unlike standard input.
  ReadWholeStream(*f, data);
  return true;
}

bool WriteOutput(const std::string& outName, const uint8_t* data, int64_t size, const TZVImageConsole& console,
                 std::string& reason) {
  return ZVWriteOutputFile(outName, data, size, console, reason);
}

bool SaveImage(TZVBitmap& image, TIOParams& params, const std::string& outName, TIOFileType type,
               const TZVImageConsole& console, const TZVProgressEvent& onProgress, std::string& reason) {
  // InitProgress receives the address of this flag, so it has to live as long as rec is in use.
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
    // A format can be registered without a writer, so finding its entry is not enough to save in
    // it.
    if (!info || !info->WriterInstalled) {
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
