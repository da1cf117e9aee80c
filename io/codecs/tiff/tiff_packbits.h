// PackBits decoding (TIFF compression 32773) of one strip or tile, in pieces of any size.
//
// A control byte c of 0..127 copies the next c + 1 bytes, 129..255 repeats the next byte
// 257 - c times, 128 does nothing. Decoding never reads past the block: a literal or a run cut
// off by the end of the block gives the bytes that are there. A small self-contained unit; the
// lead may move it to io/codecs/kit/.
#pragma once

#include <cstdint>

namespace zelvaro {

class TZVPackBitsDecoder {
 public:
  // Starts decoding `size` bytes at `data` (kept by the caller until decoding is done).
  void Start(const uint8_t* data, int64_t size);
  // Writes up to `count` decoded bytes to `out`; returns how many (fewer only at the end of the
  // block). A run or literal that crosses the end of the piece continues in the next call.
  int64_t Read(uint8_t* out, int64_t count);
  // True when the block is used up and no run is pending.
  bool Ended() const { return fPending == 0 && fPos >= fSize; }

 private:
  const uint8_t* fData = nullptr;
  int64_t fSize = 0;
  int64_t fPos = 0;
  int32_t fPending = 0;      // bytes of the current run or literal not yet written
  bool fLiteral = false;     // the pending bytes are a literal (else a repeat of fValue)
  uint8_t fValue = 0;
};

// Decodes a whole block into out (count bytes); returns the bytes produced.
int64_t ZVDecodePackBits(const uint8_t* data, int64_t size, uint8_t* out, int64_t count);

}  // namespace zelvaro
