#include "io/codecs/tiff/tiff_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace zelvaro {

struct TZVInflater::TImpl {
  z_stream z{};
  bool open = false;
  const uint8_t* data = nullptr;
  int64_t left = 0;  // input bytes not yet handed to zlib
  ~TImpl() {
    if (open) inflateEnd(&z);
  }
};

TZVInflater::TZVInflater() : fImpl(std::make_unique<TImpl>()) {}
TZVInflater::~TZVInflater() = default;

void TZVInflater::Start(const uint8_t* data, int64_t size) {
  TImpl& s = *fImpl;
  fMessage = "";
  s.data = data;
  s.left = data ? std::max<int64_t>(size, 0) : 0;
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  if (s.open) {
    // The state of the previous block is reused: no allocation per strip.
    if (inflateReset(&s.z) == Z_OK) {
      fState = infRunning;
      return;
    }
    inflateEnd(&s.z);
    s.open = false;
  }
  s.z = z_stream{};
  if (inflateInit(&s.z) != Z_OK) {
    fState = infFailed;
    fMessage = "cannot start inflation";
    return;
  }
  s.open = true;
  fState = infRunning;
}

int64_t TZVInflater::Read(uint8_t* out, int64_t count) {
  TImpl& s = *fImpl;
  int64_t done = 0;
  while (done < count && fState == infRunning) {
    if (s.z.avail_in == 0 && s.left > 0) {
      const auto n = static_cast<uInt>(std::min<int64_t>(s.left, UINT_MAX));
      s.z.next_in = const_cast<Bytef*>(s.data);
      s.z.avail_in = n;
      s.data += n;
      s.left -= n;
    }
    const auto want = static_cast<uInt>(std::min<int64_t>(count - done, UINT_MAX));
    s.z.next_out = out + done;
    s.z.avail_out = want;
    const int r = inflate(&s.z, Z_NO_FLUSH);
    done += want - s.z.avail_out;
    if (r == Z_STREAM_END) {
      fState = infEnded;
    } else if (r == Z_BUF_ERROR) {
      // No progress possible: the input ended inside the stream.
      fState = infNoData;
    } else if (r != Z_OK) {
      fState = infFailed;
      fMessage = s.z.msg ? s.z.msg : (r == Z_NEED_DICT ? "needs a preset dictionary" : "inflate error");
    } else if (s.z.avail_in == 0 && s.left == 0 && s.z.avail_out != 0) {
      fState = infNoData;  // all input consumed and the stream is not finished
    }
  }
  return done;
}

}  // namespace zelvaro
