// The LZW decoder on arbitrary code data. The first byte is the code size (2 to 9, other values
// are refused) and the raw/interlace flags, the next two the width and height; the rest is code
// data (in sub-blocks unless raw). A decode never writes past its output; what it decodes, encoded
// again, decodes to the same indices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "io/codecs/gif/gif_lzw.h"

using namespace zelvaro;

namespace {

void Check(bool c) {
  if (!c) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t codeSize = data[0] & 15;
  const bool raw = data[0] & 16, interlaced = data[0] & 32;
  const int32_t w = data[1], h = data[2];
  const uint8_t* code = data + 3;
  const int64_t n = static_cast<int64_t>(size) - 3;

  // The memory decoder, into an output with guard bytes around it.
  const int64_t pixels = int64_t{w} * h;
  std::vector<uint8_t> out(static_cast<size_t>(pixels) + 64, 0xA5);
  TZVLZWDecoder decoder;
  const TZVLZWResult r = decoder.Decode(code, n, codeSize, out.data() + 32, pixels);
  Check(r.produced >= 0 && r.produced <= pixels);
  for (int32_t i = 0; i < 32; ++i) Check(out[static_cast<size_t>(i)] == 0xA5 && out[out.size() - 1 - i] == 0xA5);
  if (codeSize < 2 || codeSize > 9) Check(r.status == lzwBadCodeSize);

  // The stream decoder: the code-size byte and sub-blocks, or raw data at code size 8.
  std::vector<uint8_t> stream;
  if (!raw) stream.push_back(static_cast<uint8_t>(codeSize));
  stream.insert(stream.end(), code, code + n);
  TZVMemoryStream s(stream);
  std::vector<uint8_t> img(static_cast<size_t>(pixels), 0);
  TZVLZWResult res;
  const bool ok = DecodeGIFLZW(s, h, w, interlaced, img.data(), raw, &res);
  if (!ok) Check(s.Position() == 0);

  // Round trip of what the memory decoder produced.
  if (r.Ok() && r.produced > 0 && codeSize >= 2 && codeSize <= 8) {
    const int64_t k = r.produced;
    std::vector<uint8_t> idx(out.begin() + 32, out.begin() + 32 + k);
    for (auto& v : idx) v &= static_cast<uint8_t>((1u << codeSize) - 1);
    const auto enc = EncodeGIFLZWToMemory(1, static_cast<int32_t>(k), codeSize, idx.data(), false);
    TZVMemoryStream es(enc);
    std::vector<uint8_t> back(static_cast<size_t>(k), 0);
    Check(DecodeGIFLZW(es, 1, static_cast<int32_t>(k), false, back.data(), false));
    Check(back == idx);
  }
  return 0;
}
