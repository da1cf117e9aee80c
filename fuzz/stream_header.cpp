// The 12-byte stream headers on arbitrary bytes: reading one never moves the stream on failure,
// accepts only lengths that fit, and the controller's stream loads hand the reader exactly the
// announced bytes and leave the stream right after them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/stream.h"
#include "io/registry.h"
#include "io/stream_header.h"
#include "io/zelvaroio.h"

namespace {

using namespace zelvaro;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "stream header: %s\n", what);
  std::abort();
}

// A reader that swallows everything it is given and remembers how much that was.
int64_t gReaderBytes = -1;
int64_t gReaderSize = -1;
void GreedyReader(TZVStream& s, TZVBitmap*, TIOParams&, TProgressRec& rec, bool) {
  gReaderSize = s.Size();
  gReaderBytes = 0;
  uint8_t buf[256];
  for (;;) {
    const int64_t got = s.Read(buf, sizeof buf);
    if (got <= 0) break;
    gReaderBytes += got;
  }
  rec.Abort();  // no image: the load fails, which is fine here
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int64_t start = data[0] % 16;
  std::vector<uint8_t> bytes(data + 1, data + size);
  const int64_t total = static_cast<int64_t>(bytes.size());
  if (start > total) return 0;

  for (const char* tag : {kZVStreamTagJPEG, kZVStreamTagPCX, kZVStreamTagTIFF}) {
    TZVMemoryStream s(bytes);
    s.SetPosition(start);
    uint32_t length = 0;
    const bool has = ZVHasStreamHeader(s, tag);
    Check(s.Position() == start, "the probe moved the stream");
    const bool ok = ZVReadStreamHeader(s, tag, length);
    Check(ok == has, "probe and read disagree");
    if (ok) {
      Check(s.Position() == start + kZVStreamHeaderSize, "not after the header");
      Check(int64_t{length} <= total - start - kZVStreamHeaderSize, "length beyond the data");
      TZVStreamWindow win(s, s.Position(), length);
      uint8_t buf[64];
      int64_t seen = 0;
      for (int64_t got; (got = win.Read(buf, sizeof buf)) > 0;) seen += got;
      Check(seen == length, "window size");
    } else {
      Check(s.Position() == start, "a failed read moved the stream");
    }
  }

  // Through the controller: the PCX row gets the greedy reader for the call.
  static bool once = [] {
    SetFileFormatReader(ftPCX, GreedyReader);
    return true;
  }();
  (void)once;
  TZVMemoryStream s(bytes);
  s.SetPosition(start);
  uint32_t length = 0;
  const bool valid = ZVHasStreamHeader(s, kZVStreamTagPCX) && ZVReadStreamHeader(s, kZVStreamTagPCX, length);
  s.SetPosition(start);
  TZelvaroIO io;
  gReaderBytes = gReaderSize = -1;
  const bool loaded = io.LoadFromStream(s, ftPCX);
  Check(!loaded && io.Aborting(), "the greedy reader's abort was lost");
  if (valid) {
    Check(gReaderSize == length && gReaderBytes == length, "the reader saw more or less than the image");
    Check(s.Position() == start + kZVStreamHeaderSize + length, "stream not left after the image");
  }
  return 0;
}
