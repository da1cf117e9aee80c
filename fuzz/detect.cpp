// Content detection on arbitrary bytes: every signature test must stay within its byte budget
// and leave the stream where it found it; detection as a whole must too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/stream.h"
#include "io/codecs/codecs.h"
#include "io/detect.h"
#include "io/registry.h"

namespace {

using namespace zelvaro;

// Counts the bytes read through it.
class TCountingStream : public TZVStream {
 public:
  explicit TCountingStream(TZVStream& s) : s_(s) {}
  int64_t Read(void* b, int64_t n) override {
    const int64_t r = s_.Read(b, n);
    if (r > 0) read_ += r;
    return r;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t o, TSeekOrigin origin) override { return s_.Seek(o, origin); }
  int64_t Size() override { return s_.Size(); }
  int64_t BytesRead() const { return read_; }
  void Reset() { read_ = 0; }

 private:
  TZVStream& s_;
  int64_t read_ = 0;
};

void Check(bool ok, const char* what, const char* test) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n", test, what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ZVInstallCodecs();  // the detection order comes with the codecs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte chooses the stream position the bytes after it are detected from.
  const int64_t start = size > 0 ? data[0] % 8 : 0;
  TZVMemStream mem(data, static_cast<int64_t>(size));
  TCountingStream s(mem);

  for (const TZVContentTest& t : ContentTests()) {
    s.SetPosition(start);
    s.Reset();
    t.Test(s);
    Check(s.Position() == start, "position not restored", t.Name);
    Check(s.BytesRead() <= t.ByteBudget, "byte budget exceeded", t.Name);
  }

  s.SetPosition(start);
  s.Reset();
  const TIOFileType type = DetectStreamType(s);
  Check(s.Position() == start, "position not restored", "detection");
  // The sum of all budgets bounds detection as a whole.
  int64_t total = 0;
  for (const TZVContentTest& t : ContentTests()) total += t.ByteBudget;
  Check(s.BytesRead() <= total, "byte budget exceeded", "detection");
  (void)type;

  const int64_t jpeg = FindJPEGStart(s, true);
  Check(jpeg == -1 || (jpeg >= start && jpeg < start + kJPEGSearchPositions), "JPEG start out of range", "JPEG search");
  return 0;
}
