// The standard streams zvimage talks to. The program connects them to the process's file
// descriptors; the tests connect them to memory streams and a fake clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

// A stream over a file descriptor (standard input, output or error). Not seekable; reads and
// writes retry on interruption and partial transfers.
class TZVFdStream : public TZVStream {
 public:
  explicit TZVFdStream(int fd) : fd_(fd) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }
  int64_t Size() override { return -1; }
  int Fd() const { return fd_; }
  // The system's error number of the first failed read or write, or 0.
  int Error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

struct TZVImageConsole {
  TZVStream* In = nullptr;    // standard input ("-" as an input file)
  TZVStream* Out = nullptr;   // standard output ("-" as an output file, text output)
  TZVStream* Err = nullptr;   // standard error (messages, the progress bar)
  // Standard output is a terminal: binary output to "-" is refused there.
  bool OutIsTerminal = false;
  // Standard error is a terminal: the progress bar is drawn there.
  bool ErrIsTerminal = false;
  int32_t TerminalColumns = 80;
  // Seconds since some fixed point; the progress bar waits a moment before it shows.
  std::function<double()> Clock;

  // The most bytes standard input may hold ("-" as an input file is held in memory); -1 gives
  // ZVStandardInputLimit().
  int64_t InputLimit = -1;
  // Set when text for standard output could not be written (a full disk, a closed pipe); the
  // program then exits with status 1.
  mutable bool OutFailed = false;

  void Print(const std::string& text) const;
  void PrintError(const std::string& text) const;
  // The system's reason for OutFailed ("No space left on device"), or "write failed".
  std::string OutFailure() const;
};

// The default limit of standard input: the codecs' pixel limit (ZVMaxImagePixels) taken as
// bytes, so an uncompressed image at the limit with one byte per pixel still fits (1 GiB with
// the default limit), and never below 64 MiB; no limit when the pixel limit is off.
int64_t ZVStandardInputLimit();
// The reason given when standard input holds more than `limit` bytes.
std::string ZVStandardInputTooLarge(int64_t limit);

// Reads standard input ("-" as an input file) into memory, bounded: at most console.InputLimit
// bytes (default ZVStandardInputLimit()), and once the first kZVInputProbeBytes have arrived
// they must look like the start of an image (content detection on them finds a type, or they
// start with a TIFF or DCX signature, whose structures may lie further on); otherwise reading
// stops there with "unknown file format", so endless junk such as /dev/zero is refused at
// once. False with `reason` set.
inline constexpr int64_t kZVInputProbeBytes = int64_t{4} << 20;
bool ZVReadStandardInput(const TZVImageConsole& console, std::vector<uint8_t>& data, std::string& reason);

// Reads the whole stream into memory (as data arrives; no size is trusted). False, with
// `tooLarge` set, when the stream holds more than `limit` bytes (-1: no limit); it stops
// reading then.
// With `probe`, it is asked once, when `probeBytes` bytes have arrived (or at the end, when
// fewer arrive), whether to go on; false stops the reading (the function returns false with
// `tooLarge` unset).
bool ReadWholeStream(TZVStream& in, std::vector<uint8_t>& data, int64_t limit = -1, bool* tooLarge = nullptr,
                     int64_t probeBytes = 0, const std::function<bool(const std::vector<uint8_t>&)>& probe = nullptr);

}  // namespace zelvaro
