// LZW decoding of one TIFF strip or tile, both flavours:
//  - the standard ("new-style") one: codes most significant bit first, the code width grows one
//    code early (10 bits when the next free code reaches 511, 11 at 1023, 12 at 2047);
//  - the old style of early writers: codes least significant bit first, the width grows when the
//    next free code reaches 512, 1024, 2048. A strip whose first byte is 0 and whose second byte
//    has bit 0 set is old-style.
// Clear is 256, End of Information 257. The decoder is a small self-contained unit: it reads a
// byte block the caller keeps alive and produces the decoded bytes in pieces of any size, so a
// strip can be decoded a few rows at a time. A string that does not fit the piece waits in a
// carry buffer for the next call.
//
// Hostile data: codes are read from inside the block only (the bits past its end read as zero
// and count as the end of the data); a code that refers to no string yet fails cleanly; a code
// above the next free one ends the data; the table never grows beyond 4096 entries (later codes
// add nothing, as there is no code left to name them).
#pragma once

#include <cstdint>
#include <memory>

namespace zelvaro {

class TZVTIFFLZWDecoder {
 public:
  enum TState : int32_t {
    lzwRunning,  // more output may follow
    lzwEnded,    // End of Information seen
    lzwNoData,   // the block ended without End of Information
    lzwBadCode,  // a code above the next free code (the data is damaged from here on)
    lzwFailed,   // a code that names no string (first code after Clear, or before any string)
  };

  TZVTIFFLZWDecoder();
  ~TZVTIFFLZWDecoder();
  TZVTIFFLZWDecoder(const TZVTIFFLZWDecoder&) = delete;
  TZVTIFFLZWDecoder& operator=(const TZVTIFFLZWDecoder&) = delete;

  // True when the block is written with the old bit order (first byte 0, bit 0 of the second set).
  static bool IsOldStyle(const uint8_t* data, int64_t size);

  // Starts decoding `size` bytes at `data` (kept by the caller until decoding is done). The
  // flavour is taken from the first two bytes.
  void Start(const uint8_t* data, int64_t size);
  // Writes up to `count` decoded bytes to `out`; returns how many. Fewer than `count` only when
  // the state is no longer lzwRunning. `out` needs no slack; bytes beyond the result are untouched.
  int64_t Read(uint8_t* out, int64_t count);

  TState State() const { return fState; }
  bool OldStyle() const { return fOldStyle; }

 private:
  struct TEntry;
  void Reset();
  // Writes the string of `code` (known to exist) to dst, which has room for its length.
  void WriteString(uint32_t code, uint8_t* dst) const;
  template <bool kOld>
  int64_t Decode(uint8_t* out, int64_t done, int64_t count);

  std::unique_ptr<TEntry[]> fTable;
  const uint8_t* fData = nullptr;
  int64_t fSize = 0;
  int64_t fBytePos = 0;   // next byte to load into the bit buffer
  uint64_t fBits = 0;     // bit buffer: next bits at the top (new style) or bottom (old style)
  int32_t fBitCount = 0;  // valid bits in fBits
  int64_t fBitsLeft = 0;  // bits of the block not yet consumed as codes
  bool fOldStyle = false;
  uint32_t fNextFree = 258;
  int32_t fWidth = 9;
  int32_t fPrev = -1;     // previous code, -1 right after Clear
  TState fState = lzwNoData;
  // A string that did not fit the caller's piece: fCarry[fCarryPos .. fCarryLen).
  std::unique_ptr<uint8_t[]> fCarry;
  int32_t fCarryPos = 0;
  int32_t fCarryLen = 0;
};

}  // namespace zelvaro
