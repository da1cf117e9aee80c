/*
 * Turns codec error codes into text and keeps the outcome of a read or write as one error and a
 * list of warnings. The status methods here work under the object's mutex, so several threads can
 * report into the same status.
 */
#include "io/codec_status.h"

#include <algorithm>
#include <utility>

namespace zelvaro {

const char* CodecErrorText(TZVCodecError code) {
  switch (code) {
    case zveNone: return "no error";
    case zveTruncated: return "truncated data";
    case zveBadSignature: return "bad signature";
    case zveUnsupported: return "unsupported variant";
    case zveTooLarge: return "image too large";
    case zveCorrupt: return "corrupt data";
    case zveIO: return "input/output error";
    case zveNoCodec: return "no codec for this format";
    case zveAborted: return "aborted";
    case zveUnknownFormat: return "unknown file format";
  }
  // The switch has no default, so a value outside the enum ends here.
  return "unknown error";
}

std::string CodecIssueText(const TZVCodecIssue& issue) {
  if (issue.Code == zveIO && !issue.Message.empty()) return issue.Message;
  std::string s = CodecErrorText(issue.Code);
  if (!issue.Message.empty()) {
    s += ": ";
    s += issue.Message;
  }
  return s;
}

// Only the source is locked, since no other thread can know an object still under construction.
TZVCodecStatus::TZVCodecStatus(const TZVCodecStatus& o) {
  std::lock_guard<std::mutex> g(o.fLock);
  Error = o.Error;
  Warnings = o.Warnings;
}

TZVCodecStatus& TZVCodecStatus::operator=(const TZVCodecStatus& o) {
  if (this == &o) return *this;
  TZVCodecIssue e;
  std::vector<TZVCodecIssue> w;
  {
    std::lock_guard<std::mutex> g(o.fLock);
    e = o.Error;
    w = o.Warnings;
  }
  std::lock_guard<std::mutex> g(fLock);
  Error = std::move(e);
  Warnings = std::move(w);
  return *this;
}

void TZVCodecStatus::Clear() {
  std::lock_guard<std::mutex> g(fLock);
  Error = {};
  Warnings.clear();
}

bool TZVCodecStatus::HasWarning(TZVCodecError code) const {
  std::lock_guard<std::mutex> g(fLock);
  return std::any_of(Warnings.begin(), Warnings.end(), [&](const TZVCodecIssue& i) { return i.Code == code; });
}

std::string TZVCodecStatus::ErrorText() const {
  // CodecIssueText takes no lock and can run under this one; calling another locking method of the
  // same object here would deadlock.
  std::lock_guard<std::mutex> g(fLock);
  return CodecIssueText(Error);
}

std::string TZVCodecStatus::WarningText() const {
  std::lock_guard<std::mutex> g(fLock);
  std::string s;
  for (const TZVCodecIssue& i : Warnings) {
    if (!s.empty()) s += "; ";
    s += CodecIssueText(i);
  }
  return s;
}

void TZVCodecStatus::SetError(TZVCodecError code, std::string message) {
  std::lock_guard<std::mutex> g(fLock);
  // The first error stays until Clear or an assignment replaces it. A call with zveNone is ignored
  // along with its message.
  if (Error.Code != zveNone || code == zveNone) return;
  Error.Code = code;
  Error.Message = std::move(message);
}

void TZVCodecStatus::AddWarning(TZVCodecError code, std::string message) {
  std::lock_guard<std::mutex> g(fLock);
  // The same warning once: a reader may meet the same kind of damage on every row.
  for (const TZVCodecIssue& i : Warnings)
    if (i.Code == code && i.Message == message) return;
  // Once 32 distinct warnings are stored, further ones are dropped silently, which bounds both the
  // list and the duplicate scan above.
  if (Warnings.size() < 32) Warnings.push_back({code, std::move(message)});
}

}  // namespace zelvaro
