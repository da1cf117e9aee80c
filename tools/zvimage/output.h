// Where zvimage's results go: one rule for every output file (images from any writer, PAM, and
// whatever is written to a named file), and the spelling of file names in messages.
//
// The rule, by what the output name is:
//   "-"                standard output (the console's Out), written directly.
//   a regular file, or a name that does not exist yet
//                      replaced only by a complete new file: the data goes into a temporary
//                      file beside it, "NAME.zvimage-PID-N.tmp" (created exclusively, with the
//                      old file's permission bits and, where allowed, its owner), which is
//                      flushed to disk (fsync) and then renamed over NAME. On any failure, and
//                      when the program is stopped by SIGINT, SIGTERM or SIGHUP, the temporary
//                      file is removed and the old file stays as it was.
//   a symbolic link    followed: the file it leads to is treated by this rule, so a link to a
//                      regular file has that file replaced (the link itself stays a link), and a
//                      link to a device or FIFO has the device written. A link that leads
//                      nowhere is refused, so that no file appears at a place the user did not
//                      name.
//   a folder           refused.
//   anything else      (a character or block device, a FIFO) written directly, opened without
//                      truncation; it is never removed or replaced, also when the writing fails.
//
// Text for the console (info, formats, help) goes through TZVImageConsole::Print, whose write
// failures make the program exit with status 1 (see console.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/stream.h"
#include "tools/zvimage/console.h"

namespace zelvaro {

class TZVOutput {
 public:
  TZVOutput();
  // Abandons an output that was not committed (its temporary file is removed).
  ~TZVOutput();
  TZVOutput(const TZVOutput&) = delete;
  TZVOutput& operator=(const TZVOutput&) = delete;

  // Opens `name` for writing by the rule above. False with `reason` set (the system's words,
  // for example "No such file or directory", or "Is a directory").
  bool Open(const std::string& name, const TZVImageConsole& console, std::string& reason);
  // The stream to write to (valid after a successful Open; not seekable).
  TZVStream& Stream();
  // Finishes the output: for a temporary file flush, fsync, close and rename; for a direct
  // target close (and fsync where the target supports it). False with `reason` set; the
  // temporary file is then removed. Writes that failed earlier make it fail too.
  bool Commit(std::string& reason);
  // Gives the output up: the temporary file is removed; a direct target is left alone.
  void Abandon();
  // The system's reason for the first write that failed ("No space left on device"), or "".
  std::string WriteError() const;

  // True when the output is written directly (standard output, a device, a FIFO).
  bool Direct() const { return direct_; }
  // The temporary file's name, or "" when there is none.
  const std::string& TemporaryName() const { return temp_; }

 private:
  class TFdOut;
  bool OpenDirect(const std::string& path, std::string& reason);
  bool OpenReplacing(const std::string& path, bool exists, std::string& reason);
  void Close();

  std::unique_ptr<TFdOut> file_;
  TZVStream* stream_ = nullptr;
  std::string target_;  // the file a temporary file is renamed to
  std::string temp_;
  int slot_ = -1;       // the signal-cleanup slot of temp_
  bool direct_ = false;
  bool open_ = false;
};

// Writes `size` bytes to `name` by the rule above. False with `reason` set.
bool ZVWriteOutputFile(const std::string& name, const uint8_t* data, int64_t size, const TZVImageConsole& console,
                       std::string& reason);

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files of open outputs, then
// end the process by the signal as before. Signals the process was started with ignored stay
// ignored. SIGXFSZ is ignored, so that a write beyond the file-size limit fails (EFBIG) and is
// cleaned up like any other failed write. The program calls this once at start-up.
void ZVInstallOutputSignalCleanup();

// Why `name` cannot be opened for reading, in the system's words ("Permission denied"), or ""
// when it can.
std::string ZVOpenForReadingProblem(const std::string& name);

// A file name as zvimage prints it in messages and in info's output: valid UTF-8 stays as it is;
// a byte that is not part of valid UTF-8 becomes \xHH, control characters become \n, \t, \r or
// \xHH, and a backslash becomes \\. Pasted into the shell's $'...' quoting the text gives the
// name back.
std::string DisplayFileName(const std::string& name);

}  // namespace zelvaro
