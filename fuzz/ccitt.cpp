// The CCITT fax decoder on arbitrary bytes. Byte 0: scheme (bits 0-1: 2, 3 or 4), two-dimensional
// Group 3 (bit 2), reading in pieces of one row (bit 3); bytes 1-2: the width (1..4096); the rest
// is the coded data. Decoding must end without reading past the data, and give whole rows only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "io/codecs/tiff/ccitt.h"

using namespace zelvaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t s = data[0] & 3;
  const auto scheme = s == 0 ? TZVCCITTDecoder::ccittMH : s == 1 ? TZVCCITTDecoder::ccittG3 : TZVCCITTDecoder::ccittG4;
  const bool twoD = data[0] & 4, pieces = data[0] & 8;
  const int64_t width = 1 + ((data[1] | data[2] << 8) & 4095);
  // The coded bytes in a buffer of their own (so reads past them are caught), with the padding
  // the decoder expects.
  std::vector<uint8_t> coded(data + 3, data + size);
  const size_t n = coded.size();
  coded.resize(n + 8, 0);
  TZVCCITTDecoder d;
  if (!d.Start(coded.data(), static_cast<int64_t>(n), scheme, width, twoD)) std::abort();
  const int64_t rb = d.RowBytes();
  const int64_t rows = 256;
  std::vector<uint8_t> out(static_cast<size_t>(rb * rows));
  int64_t done = 0;
  while (done < rb * rows) {
    const int64_t want = pieces ? rb : rb * rows - done;
    const int64_t got = d.Read(out.data() + done, want);
    if (got % rb != 0 || got > want) std::abort();
    done += got;
    if (got < want) break;
  }
  return 0;
}
