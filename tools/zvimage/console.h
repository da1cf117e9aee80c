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

 private:
  int fd_;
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

  void Print(const std::string& text) const;
  void PrintError(const std::string& text) const;
};

// Reads the whole stream into memory (as data arrives; no size is trusted). False on a read
// error that happens before the end.
bool ReadWholeStream(TZVStream& in, std::vector<uint8_t>& data);

}  // namespace zelvaro
