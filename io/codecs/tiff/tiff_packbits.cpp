/*
 * Expands PackBits data in pieces: Start resets the state, and each Read first serves the pending
 * run or literal, then fetches the next control byte.
 */
#include "io/codecs/tiff/tiff_packbits.h"

#include <algorithm>
#include <cstring>

namespace zelvaro {

// Null data or a negative size gives an empty block, from which Read returns 0.
void TZVPackBitsDecoder::Start(const uint8_t* data, int64_t size) {
  fData = data;
  fSize = data ? std::max<int64_t>(size, 0) : 0;
  fPos = 0;
  fPending = 0;
  fLiteral = false;
  fValue = 0;
}

int64_t TZVPackBitsDecoder::Read(uint8_t* out, int64_t count) {
  int64_t done = 0;
  if (!out) return 0;
  while (done < count) {
    if (fPending > 0) {
      int64_t n = std::min<int64_t>(fPending, count - done);
      if (fLiteral) {
        n = std::min<int64_t>(n, fSize - fPos);
        // Clearing the missing bytes lets Ended() turn true.
        if (n <= 0) {  // the literal is cut off by the end of the block
          fPending = 0;
          break;
        }
        std::memcpy(out + done, fData + fPos, static_cast<size_t>(n));
        fPos += n;
      } else {
        std::memset(out + done, fValue, static_cast<size_t>(n));
      }
      fPending -= static_cast<int32_t>(n);
      done += n;
      continue;
    }
    if (fPos >= fSize) break;
    const uint8_t c = fData[fPos++];
    if (c < 128) {
      fLiteral = true;
      fPending = c + 1;
    } else if (c > 128) {
      if (fPos >= fSize) break;  // a run without its byte
      fLiteral = false;
      fValue = fData[fPos++];
      // Control byte 254 gives 257 - 254 = 3 copies, and 129 gives the longest run, 128.
      fPending = 257 - c;
    }
  }
  return done;
}

int64_t ZVDecodePackBits(const uint8_t* data, int64_t size, uint8_t* out, int64_t count) {
  TZVPackBitsDecoder d;
  d.Start(data, size);
  return d.Read(out, count);
}

}  // namespace zelvaro
