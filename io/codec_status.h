// Why a read or write failed, and what it warned about. Readers never throw for bad data: they set
// the abort flag and, through the progress record, a reason the controller keeps and the viewer and
// zvimage show. The abort flag and the Boolean results keep their meaning; this only says why.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zelvaro {

enum TZVCodecError : int32_t {
  zveNone,          // no failure
  zveTruncated,     // the data ends before the image does
  zveBadSignature,  // not a file of the format it claims to be
  zveUnsupported,   // a variant of the format this codec does not handle
  zveTooLarge,      // the declared size exceeds the limits or what the data can back
  zveCorrupt,       // the data contradicts itself
  zveIO,            // the file could not be opened, read or written
  zveNoCodec,       // no codec reads (or writes) this format
  zveAborted,       // the caller or the user stopped the work
  zveUnknownFormat, // the data is of no format the library knows
};

// The short text of a code, lower case, as it follows "cannot read F: " ("truncated data").
const char* CodecErrorText(TZVCodecError code);

struct TZVCodecIssue {
  TZVCodecError Code = zveNone;
  std::string Message;  // short detail, may be empty
};

// The outcome of one read or write: the first failure and every warning (a truncated file that
// still gave the rows it holds carries a zveTruncated warning and no error).
struct TZVCodecStatus {
  TZVCodecIssue Error;
  std::vector<TZVCodecIssue> Warnings;

  bool Failed() const { return Error.Code != zveNone; }
  bool HasWarning(TZVCodecError code) const;
  void Clear();
  // "truncated data", or "unsupported variant: RLE24 compression" when there is a message.
  std::string ErrorText() const;
  // The warnings, one issue text each, joined with "; ".
  std::string WarningText() const;

  // First failure wins; later ones (often consequences) are dropped. Thread-safe.
  void SetError(TZVCodecError code, std::string message);
  void AddWarning(TZVCodecError code, std::string message);

 private:
  mutable std::mutex fLock;

 public:
  TZVCodecStatus() = default;
  TZVCodecStatus(const TZVCodecStatus& o);
  TZVCodecStatus& operator=(const TZVCodecStatus& o);
};

// "truncated data" style text of an issue; "corrupt data: bad RLE run" with its message. An I/O
// failure with a message (the system's reason, "Permission denied") is just the message.
std::string CodecIssueText(const TZVCodecIssue& issue);

}  // namespace zelvaro
