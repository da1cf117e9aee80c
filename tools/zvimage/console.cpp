/*
 * Moves bytes between descriptors, streams and memory, and bounds what is read whole.
 * ZVReadStandardInput picks a limit and hands console.In to ReadWholeStream with LooksLikeAnImage
 * as the check; on refusal the tooLarge flag decides between the size message and the format one.
 * TZVFdStream keeps the first errno it meets, and OutFailure turns it into text after Print has
 * set OutFailed.
 */
#include "tools/zvimage/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "io/codecs/kit/image_limits.h"
#include "io/detect.h"

namespace zelvaro {

// Loops because a pipe may deliver less than asked. A result below count therefore means end of
// input or an error, not a pause, and ReadWholeStream relies on that to know when to stop.
int64_t TZVFdStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && error_ == 0) error_ = errno;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TZVFdStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so ENOSPC is recorded for it; with error_ left at 0,
      // OutFailure could only say "write failed".
      if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

void TZVImageConsole::Print(const std::string& text) const {
  if (Out && !Out->WriteString(text)) OutFailed = true;
}

void TZVImageConsole::PrintError(const std::string& text) const {
  if (Err) Err->WriteString(text);
}

std::string TZVImageConsole::OutFailure() const {
  // The cast gives null both for a null Out and for a stream of another kind, such as a memory
  // stream; both get the general text.
  if (const auto* fd = dynamic_cast<const TZVFdStream*>(Out); fd && fd->Error() != 0) return std::strerror(fd->Error());
  return "write failed";
}

int64_t ZVStandardInputLimit() {
  const int64_t pixels = ZVMaxImagePixels();
  if (pixels <= 0) return std::numeric_limits<int64_t>::max();
  // A limit of 10,000,000 pixels would give 10,000,000 bytes, so the floor of 67,108,864 applies
  // instead.
  return std::max<int64_t>(pixels, int64_t{64} << 20);
}

std::string ZVStandardInputTooLarge(int64_t limit) {
  const std::string amount = limit >= (int64_t{1} << 20) ? std::to_string(limit >> 20) + " MiB"
                                                         : std::to_string(limit) + " bytes";
  return "standard input holds more than " + amount + ", the most zvimage reads from it; give the file's name instead";
}

bool ReadWholeStream(TZVStream& in, std::vector<uint8_t>& data, int64_t limit, bool* tooLarge, int64_t probeBytes,
                     const std::function<bool(const std::vector<uint8_t>&)>& probe) {
  // Without a probe the check counts as done, so the empty std::function is never called, which
  // would throw.
  bool probed = !probe;
  data.clear();
  if (tooLarge) *tooLarge = false;
  // Halving the maximum keeps the limit + 1 below from overflowing; -1 ends up here too.
  if (limit < 0 || limit > std::numeric_limits<int64_t>::max() / 2) limit = std::numeric_limits<int64_t>::max() / 2;
  constexpr int64_t kBlock = 1 << 16;
  // A regular file behind a descriptor tells its size: a file above the limit is refused before
  // anything is read, and the memory is taken once.
  if (const auto* fd = dynamic_cast<const TZVFdStream*>(&in)) {
    struct stat st;
    // Only what lies after the current offset counts: a 100-byte file already read to 40 has 60
    // left. On a pipe lseek gives -1, and the size check is skipped.
    const off_t at = ::lseek(fd->Fd(), 0, SEEK_CUR);
    if (::fstat(fd->Fd(), &st) == 0 && S_ISREG(st.st_mode) && at >= 0 && st.st_size >= at) {
      const int64_t left = static_cast<int64_t>(st.st_size - at);
      if (left > limit) {
        if (tooLarge) *tooLarge = true;
        return false;
      }
      data.reserve(static_cast<size_t>(left) + 1);
    }
  }
  for (;;) {
    const size_t old = data.size();
    // The last block may pass the limit by one byte: that byte tells that there is more.
    const int64_t want = std::min<int64_t>(kBlock, limit - static_cast<int64_t>(old) + 1);
    if (data.capacity() < old + static_cast<size_t>(want)) {
      // Grows by doubling, but never past what the limit allows.
      const auto cap = static_cast<size_t>(std::min<int64_t>(
          std::max<int64_t>(static_cast<int64_t>(data.capacity()) * 2, int64_t{1} << 20), limit + 1));
      data.reserve(std::max(cap, old + static_cast<size_t>(want)));
    }
    data.resize(old + static_cast<size_t>(want));
    const int64_t n = in.Read(data.data() + old, want);
    data.resize(old + static_cast<size_t>(n > 0 ? n : 0));
    if (static_cast<int64_t>(data.size()) > limit) {
      data.clear();
      data.shrink_to_fit();
      if (tooLarge) *tooLarge = true;
      return false;
    }
    // A short block means the end, so small inputs are probed too. The size test comes first:
    // input over the limit is reported as too large even when it is also junk.
    if (!probed && (n < want || static_cast<int64_t>(data.size()) >= probeBytes)) {
      probed = true;
      if (!probe(data)) {
        data.clear();
        data.shrink_to_fit();
        return false;
      }
    }
    if (n < want) break;
  }
  return true;
}

namespace {

// The first bytes of a stream could start an image: detection finds a type in them, or they
// start a TIFF or BigTIFF (whose directories may lie anywhere) or a DCX file (whose pages may).
bool LooksLikeAnImage(const std::vector<uint8_t>& head) {
  // Refusing here would report "unknown file format" before Load can say that standard input is
  // empty.
  if (head.empty()) return true;  // the caller says that it is empty
  if (head.size() >= 4) {
    const uint8_t* b = head.data();
    const bool tiff = (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
    const bool dcx = LoadU32LE(b) == 987654321u;
    if (tiff || dcx) return true;
  }
  TZVMemStream probe(static_cast<const void*>(head.data()), static_cast<int64_t>(head.size()));
  return DetectStreamType(probe) != ftUnknown;
}

}  // namespace

bool ZVReadStandardInput(const TZVImageConsole& console, std::vector<uint8_t>& data, std::string& reason) {
  data.clear();
  if (!console.In) {
    reason = "no standard input";
    return false;
  }
  // Zero is a real limit, under which only empty input passes; negative values select the default.
  const int64_t limit = console.InputLimit >= 0 ? console.InputLimit : ZVStandardInputLimit();
  bool tooLarge = false;
  if (ReadWholeStream(*console.In, data, limit, &tooLarge, kZVInputProbeBytes, LooksLikeAnImage)) return true;
  reason = tooLarge ? ZVStandardInputTooLarge(limit) : std::string("unknown file format");
  return false;
}

}  // namespace zelvaro
