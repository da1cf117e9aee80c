// Bounded run-length helpers: PackBits (TIFF compression 32773, the PSD and ICNS variant) and
// the byte runs of PCX. Decoders never write past the output nor read past the input; they say
// how far they got, so a reader can tell a truncated block from a complete one.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvaro {

struct TZVRunResult {
  int64_t Consumed = 0;  // input bytes used
  int64_t Produced = 0;  // output bytes written (the rest of the output is untouched)
  bool InputEnded = false;  // the input ended before the output was full
};

// PackBits: a header byte n; 0..127: n + 1 literal bytes follow; -1..-127: the next byte
// repeated 1 - n times; -128: nothing. Decodes until `dst` is full or `src` ends.
TZVRunResult ZVUnpackBits(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen);
// PackBits encoding of one row (runs of 3 or more become repeats), appended to `out`.
void ZVPackBits(const uint8_t* src, int64_t n, std::vector<uint8_t>& out);

// PCX runs: a byte with its two high bits set is a count (low six bits) for the next byte;
// any other byte is itself. Decodes until `dst` is full or `src` ends; a run that would
// overflow `dst` is clipped (the rest of it is dropped).
TZVRunResult ZVUnpackPCXRuns(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen);

}  // namespace zelvaro
