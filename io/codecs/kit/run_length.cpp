/*
 * Each decoder moves an input and an output position forward, clips copies to the space left, and
 * returns both positions. A full output ends the work even if input remains, and that is not
 * reported as ended input. The encoder chooses between repeats and literals by looking ahead from
 * its current position.
 */
#include "io/codecs/kit/run_length.h"

#include <algorithm>
#include <cstring>

namespace zelvaro {

TZVRunResult ZVUnpackBits(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen) {
  TZVRunResult r;
  int64_t p = 0, o = 0;
  while (o < dstLen) {
    if (p >= srcLen) {
      r.InputEnded = true;
      break;
    }
    const auto n = static_cast<int8_t>(src[p++]);
    if (n >= 0) {
      const int64_t want = int64_t{n} + 1;
      const int64_t k = std::min({want, srcLen - p, dstLen - o});
      std::memcpy(dst + o, src + p, static_cast<size_t>(k));
      p += k;
      o += k;
      // A literal cut by the input is flagged only if output is still missing. With 5 bytes
      // wanted, 3 left and room for 4, three are copied and InputEnded is set; with room for 3 the
      // output is full and it stays false.
      if (k < want && o < dstLen) r.InputEnded = true;
      if (k < want) break;
    } else if (n != -128) {
      if (p >= srcLen) {
        r.InputEnded = true;
        break;
      }
      // A header of -3 gives 1 + 3 = 4 copies.
      const int64_t k = std::min<int64_t>(1 - int64_t{n}, dstLen - o);
      std::memset(dst + o, src[p++], static_cast<size_t>(k));
      o += k;
    }
  }
  r.Consumed = p;
  r.Produced = o;
  return r;
}

void ZVPackBits(const uint8_t* src, int64_t n, std::vector<uint8_t>& out) {
  int64_t i = 0;
  while (i < n) {
    int64_t run = 1;
    while (i + run < n && run < 128 && src[i + run] == src[i]) ++run;
    if (run >= 3) {
      // A run of 5 is stored as -4, the byte 0xFC; the longest, 128, gives -127.
      out.push_back(static_cast<uint8_t>(1 - run));
      out.push_back(src[i]);
      i += run;
      continue;
    }
    // A literal up to the next run of three (at most 128 bytes).
    int64_t j = i;
    // No run of three starts at i, or the branch above would have taken it, so j advances at least
    // once and the literal is not empty.
    while (j < n && j - i < 128) {
      if (j + 2 < n && src[j] == src[j + 1] && src[j] == src[j + 2]) break;
      ++j;
    }
    out.push_back(static_cast<uint8_t>(j - i - 1));
    out.insert(out.end(), src + i, src + j);
    i = j;
  }
}

TZVRunResult ZVUnpackPCXRuns(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen) {
  TZVRunResult r;
  int64_t p = 0, o = 0;
  while (o < dstLen) {
    if (p >= srcLen) {
      r.InputEnded = true;
      break;
    }
    const uint8_t b = src[p++];
    if ((b & 0xC0) != 0xC0) {
      dst[o++] = b;
      continue;
    }
    if (p >= srcLen) {
      r.InputEnded = true;
      break;
    }
    // A count of 0 (byte 0xC0) still uses up its value byte but writes nothing.
    const int64_t k = std::min<int64_t>(b & 0x3F, dstLen - o);
    std::memset(dst + o, src[p++], static_cast<size_t>(k));
    o += k;
  }
  r.Consumed = p;
  r.Produced = o;
  return r;
}

}  // namespace zelvaro
