// Variable-width LZW as GIF uses it: codes packed least significant bit first, a clear code of
// 2^codeSize and an end code after it, widths growing from codeSize + 1 to 12 bits as the table
// fills ("late" change: the width grows once the next free code reaches 2^width), a full table
// kept until the next clear code (deferred clear).
//
// Self-contained (no codec state, no allocation per code): the TIFF reader's old-style LZW strips
// use the same coder in raw mode (code size 8, the whole stream is code data, no sub-blocks).
//
// The decoder writes into one linear buffer and copies each code's string from where that string
// was written before, so no string is ever walked backwards through the table.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

enum TZVLZWStatus : int32_t {
  lzwEnd,          // an end code ended the data
  lzwDataEnd,      // the data ran out before an end code (accepted: many encoders omit it)
  lzwOutputFull,   // the output buffer was filled; the codes after that were not decoded
  lzwBadCodeSize,  // the minimum code size is outside 2..9
  lzwBadCode,      // a code beyond the next free table entry
  lzwEarlyEnd,     // an end code straight after a clear code while further data follows
};

struct TZVLZWResult {
  TZVLZWStatus status = lzwDataEnd;
  int64_t produced = 0;  // bytes decoded into the output; up to 8 bytes after them may be overwritten
  bool Ok() const { return status == lzwEnd || status == lzwDataEnd || status == lzwOutputFull; }
};

// Smallest and largest minimum code size a GIF frame may declare.
inline constexpr int32_t kZVLZWMinCodeSize = 2;
inline constexpr int32_t kZVLZWMaxCodeSize = 9;
// Upper bound of the bytes `dataBytes` of code data can decode to: every code takes at least 3 bits
// and stands for at most 4096 bytes. Readers compare a declared image size with it before they
// allocate.
int64_t ZVLZWMaxOutput(int64_t dataBytes);

// One decoder can be reused; it holds the string table (about 40 KiB) and nothing else.
class TZVLZWDecoder {
 public:
  // Decodes `size` bytes of code data with minimum code size `codeSize` into out[0 .. outSize).
  // Code sizes outside 2..9 are refused (lzwBadCodeSize). At code size 9 the roots 256..511 do not
  // fit a byte: they are written as `wideRoot` (a reader passes an index that shows as black).
  TZVLZWResult Decode(const uint8_t* data, int64_t size, int32_t codeSize, uint8_t* out, int64_t outSize,
                      uint8_t wideRoot = 0);

 private:
  const uint8_t* fSource[4096];  // where the string of each code is: fRoots or the output
  uint16_t fLength[4096];        // its length (0 for the clear and end codes)
  uint8_t fRoots[512 + 8];       // the root strings, with room for 8-byte reads
};

// Frame-level decoder. Reads the code-size byte and the data sub-blocks at the stream position
// (raw: code size 8 and the rest of the stream is code data) and fills buffer with width x height
// indices, one byte each, rows top to bottom (interlaced data is put in place). Pixels the data
// does not reach are 0. Returns false when the data was rejected (bad code
// size, bad code); the stream position is then restored, as the caller sees the failure by the
// position not having moved. `result` (when given) receives the decoder's status. A width or
// height of 0 decodes nothing (the data is still consumed).
bool DecodeGIFLZW(TZVStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer, bool raw,
                  TZVLZWResult* result = nullptr);

// Writes the code-size byte (bitsPerPixel, at least 2), the data sub-blocks (at most 254 bytes each)
// and the block terminator for width x height indices (each below 2^codeSize), in row order or in
// interlaced row order. False when the stream refused a write.
bool EncodeGIFLZW(TZVStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                  bool interlaced);

// The same encoder into memory (the bytes EncodeGIFLZW would write).
std::vector<uint8_t> EncodeGIFLZWToMemory(int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                                          bool interlaced);

// Image row of the k-th stored row of an interlaced frame of `height` rows (passes 0, 8, 16 ...;
// 4, 12 ...; 2, 6 ...; 1, 3 ...).
int32_t GIFInterlacedRow(int32_t k, int32_t height);

}  // namespace zelvaro
