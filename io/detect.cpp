/*
 * Works out what format a stream or file holds. Codecs register tests with ZVAddDetectStep, which
 * keeps them sorted by priority; DetectSteps walks a copy of that list, fits the registry formats'
 * tests in at kZVDetectRegistryTests, and takes the first match. DetectFileType runs the same walk
 * over a buffered file and then weighs the answer against the extension. The step list is reached
 * only under gStepLock. Position guards rewind the stream between tests, so each one starts from
 * the same place.
 */
#include "io/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/platform.h"
#include "core/settings.h"
#include "io/registry.h"

namespace zelvaro {

// ---- Bounded view ------------------------------------------------------------------------------

TZVBoundedView::TZVBoundedView(TZVStream& source, int64_t base, int64_t budget)
    : source_(source), base_(base), budget_(budget) {
  const int64_t total = source_.Size();
  size_ = total > base_ ? total - base_ : 0;
}

int64_t TZVBoundedView::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= size_ || used_ >= budget_) return 0;
  // The smallest limit wins: a request for 100 bytes with 30 left in the view and 8 left in the
  // budget reads 8.
  const int64_t n = std::min({count, size_ - pos_, budget_ - used_});
  // Seek only changes pos_, so the source has to be moved here before its bytes are read.
  if (!source_.SetPosition(base_ + pos_)) return 0;
  int64_t got = 0;
  while (got < n) {
    const int64_t r = source_.Read(static_cast<uint8_t*>(buffer) + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  pos_ += got;
  // Bytes count against the budget on each delivery, so reading the same range twice pays twice.
  used_ += got;
  return got;
}

int64_t TZVBoundedView::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
  // The sum is checked before it is formed, because signed overflow is undefined. A position past
  // the end is accepted; Read then returns 0.
  if ((offset > 0 && from > INT64_MAX - offset) || from + offset < 0) return -1;
  pos_ = from + offset;
  return pos_;
}

bool ZVRunContentTest(TZVStream& s, int64_t budget, bool (*body)(TZVStream& view)) {
  try {
    TZVPositionGuard guard(s);
    if (guard.Start() < 0) return false;
    TZVBoundedView view(s, guard.Start(), budget);
    // A throwing body unwinds through the guard first, so the position is restored before the
    // handler returns false.
    return body(view);
  } catch (...) {
    return false;
  }
}

int64_t ZVReadHead(TZVStream& v, uint8_t* buf, int64_t n) {
  if (!v.SetPosition(0)) return 0;
  int64_t got = 0;
  while (got < n) {
    const int64_t r = v.Read(buf + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

// The caller must have strlen(text) readable bytes at p; no length is checked here.
bool ZVBytesAre(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// ---- The detection order ----------------------------------------------------------------------

namespace {

std::mutex gStepLock;

// Built on first use, so codecs can register at any point of start-up. Callers hold gStepLock.
std::vector<TZVDetectStep>& Steps() {
  static std::vector<TZVDetectStep> steps;
  return steps;
}

}  // namespace

void ZVAddDetectStep(const TZVDetectStep& step) {
  // DetectSteps calls Test unchecked, so a step without one must not enter the list.
  if (!step.Test) return;
  std::lock_guard<std::mutex> g(gStepLock);
  std::vector<TZVDetectStep>& steps = Steps();
  // upper_bound lands after equal priorities, which keeps them in the order added: with 10, 20, 20
  // present, another 20 goes to index 3.
  const auto at = std::upper_bound(steps.begin(), steps.end(), step.Priority,
                                   [](int32_t p, const TZVDetectStep& s) { return p < s.Priority; });
  steps.insert(at, step);
}

std::vector<TZVDetectStep> ZVDetectSteps() {
  std::lock_guard<std::mutex> g(gStepLock);
  // Returns a copy, so the tests run without the lock held and may themselves call functions that
  // take it.
  return Steps();
}

bool ZVHasDetectStep(TIOFileType fileType) {
  std::lock_guard<std::mutex> g(gStepLock);
  return std::any_of(Steps().begin(), Steps().end(), [&](const TZVDetectStep& s) { return s.FileType == fileType; });
}

std::vector<TZVContentTest> ContentTests() {
  std::vector<TZVContentTest> tests;
  for (const TZVDetectStep& s : ZVDetectSteps()) {
    // A function registered for several types is listed once, with the name and budget of its
    // first step.
    const bool seen =
        std::any_of(tests.begin(), tests.end(), [&](const TZVContentTest& t) { return t.Test == s.Test; });
    if (!seen) tests.push_back({s.Name, s.Test, s.Budget});
  }
  return tests;
}

namespace {

bool UseDefaultFileExistsSetting() { return ProcessSettings().UseDefaultFileExists(); }

// ---- Files ---------------------------------------------------------------------------------------

// A read-only stream over a file descriptor with positional reads.
class TFileProbeStream : public TZVStream {
 public:
  // Opens `name` without blocking (a FIFO swapped in after the check cannot stall the open) and
  // accepts it only when it is a regular file.
  static std::unique_ptr<TFileProbeStream> Open(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // The check is made on the open descriptor, not on the name, so it describes the very file
    // that will be read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<TFileProbeStream>(new TFileProbeStream(fd, st.st_size));
  }
  ~TFileProbeStream() override { ::close(fd_); }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    // pread takes its own offset, so pos_ is the only position that matters; an error is reported
    // as 0, like the end of the file.
    const ssize_t r = ::pread(fd_, buffer, static_cast<size_t>(std::min(count, size_ - pos_)), pos_);
    if (r <= 0) return 0;
    pos_ += r;
    return r;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    if ((offset > 0 && from > INT64_MAX - offset) || from + offset < 0) return -1;
    pos_ = from + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }

 private:
  TFileProbeStream(int fd, int64_t size) : fd_(fd), size_(size) {}
  int fd_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Only regular files count as existing: folders, FIFOs, sockets and devices do not.
bool FileExistsForDetection(const std::string& name) {
  if (UseDefaultFileExistsSetting()) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
  }
  return IsRegularFile(name);
}

// The content tests of the registry rows (plug-in formats; the built-in rows always answer
// false). An exception a plug-in's test raises ends detection.
TIOFileType RegistryTests(TZVStream& s, bool& found) {
  TZVFileFormatList& list = FileFormats();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TZVFileFormatInfo* e = list.Item(i);
    if (!e || !e->TryFunction) continue;
    TZVPositionGuard guard(s);
    if (e->TryFunction(s, e->FileType)) {
      found = true;
      return e->FileType;
    }
  }
  return ftUnknown;
}

TIOFileType DetectSteps(TZVStream& s) {
  bool registryDone = false;
  for (const TZVDetectStep& step : ZVDetectSteps()) {
    // The registry tests run once, just before the first step at 12000 or above: between steps at
    // 11500 and 13000, for example.
    if (!registryDone && step.Priority >= kZVDetectRegistryTests) {
      registryDone = true;
      bool found = false;
      const TIOFileType t = RegistryTests(s, found);
      if (found) return t;
    }
    if (step.Active && !step.Active()) continue;
    TZVPositionGuard guard(s);
    if (step.Test(s)) return step.FileType;
  }
  // Reached when no step has a priority that high, or the list is empty.
  if (!registryDone) {
    bool found = false;
    const TIOFileType t = RegistryTests(s, found);
    if (found) return t;
  }
  return ftUnknown;
}

}  // namespace

// ---- Detection ----------------------------------------------------------------------------------

TIOFileType DetectStreamType(TZVStream& stream) {
  TIOFileType result = ftUnknown;
  try {
    TZVPositionGuard guard(stream);
    if (guard.Start() >= 0) result = DetectSteps(stream);
  } catch (...) {
    result = ftUnknown;
  }
  return result;
}

TIOFileType DetectFileType(const std::string& fileName, TDetectMethod method) {
  if (fileName.empty() || !FileExistsForDetection(fileName)) return ftUnknown;

  TIOFileType content = ftUnknown;
  try {
    if (auto file = TFileProbeStream::Open(fileName)) {
      TZVBufferedReadStream buffered(*file, 4096, false);
      content = DetectStreamType(buffered);
    }
  } catch (...) {
    content = ftUnknown;
  }

  const std::string ext = AsciiLowerCase(ExtractFileExt(fileName));
  const TZVFileFormatInfo* byExt = FormatInfoByExtension(ext);
  const TIOFileType extType = byExt ? byExt->FileType : ftUnknown;

  // Many camera raw files are TIFF containers, so the raw extension decides here under every
  // method.
  if (extType == ftRAW && content == ftTIFF) return ftRAW;
  if (extType == ftRAW && content == ftWICOther && method != dmContentOnly) return ftRAW;
  if (byExt && !byExt->InternalFormat) return extType;

  if (method == dmVerifyExtension && content != ftUnknown) {
    if (byExt) {
      // An icon named as a cursor or the other way round is read by its extension; nothing
      // else changes type.
      const bool iconData = content == ftICO || content == ftCUR;
      const bool iconName = extType == ftICO || extType == ftCUR;
      if (iconData && iconName) content = extType;
      // PNG data in a file whose extension belongs to JPEG ends here as ftUnknown.
      if (extType != content) content = ftUnknown;
    } else if (!(content == ftAVI && ext == ".avi")) {
      content = ftUnknown;
    }
    return content;
  }
  if (method == dmFallbackToExtension && content == ftUnknown && byExt) return extType;
  return content;
}

}  // namespace zelvaro
