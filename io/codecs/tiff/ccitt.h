// CCITT fax decoding (TIFF compressions 2, 3 and 4) of one strip or tile, a few rows at a time.
//
// Modified Huffman (2): one-dimensional rows without EOLs, each starting on a byte boundary.
// Group 3 (3): rows after an EOL (with any number of fill bits before it); with two-dimensional
// coding each EOL is followed by a tag bit (1: a one-dimensional row, 0: a two-dimensional one).
// Group 4 (4): two-dimensional rows back to back, the first against an all-white line.
//
// Codes are decoded through lookup tables (13 bits for runs, 7 bits for the modes); rows are kept
// as lists of changing elements, so b1 and b2 are found by stepping along the reference line's
// list instead of scanning its pixels. Output rows are packed bits, first pixel in the most
// significant bit, with 1 for black (the sense of uncompressed min-is-white data, so the caller's
// photometric handling applies to fax rows as to any other bilevel rows).
//
// Input data is taken most significant bit first (reverse the bytes of FillOrder 2 data before).
// Decoding never reads past the block and never loops without consuming bits: damaged data gives
// the rows decoded so far (Group 3 resynchronises at the next EOL). A small self-contained unit.
#pragma once

#include <cstdint>
#include <vector>

namespace zelvaro {

class TZVCCITTDecoder {
 public:
  enum TScheme : int32_t { ccittMH = 2, ccittG3 = 3, ccittG4 = 4 };
  enum TState : int32_t { ccOk, ccEnded, ccDamaged };
  struct TRunEntry;   // code table entries (ccitt.cpp)
  struct TModeEntry;

  // Starts decoding `size` bytes at `data` (kept by the caller until decoding is done; at least 8
  // readable zero bytes must follow them). `twoD`: Group 3 rows carry a tag bit (T4Options bit 0).
  // False when the width is not positive or the buffers cannot be allocated.
  bool Start(const uint8_t* data, int64_t size, TScheme scheme, int64_t width, bool twoD);
  // Writes up to count / RowBytes() whole rows to `out`; returns the bytes written (fewer only
  // when the data ends or is damaged; State() tells which).
  int64_t Read(uint8_t* out, int64_t count);
  TState State() const { return fState; }
  int64_t RowBytes() const { return (fWidth + 7) / 8; }
  // Rows decoded with damage (an undecodable code ended them early).
  int64_t DamagedRows() const { return fDamagedRows; }

 private:
  enum TRowResult : int32_t { rrOk, rrEOL, rrNoData, rrBad };
  uint32_t Peek(int32_t n) const;
  void Skip(int32_t n) { fPos += n; }
  bool HasData() const { return fPos < fEnd; }
  int64_t CountZeros(int64_t limit) const;
  bool SkipEOL();
  bool SearchEOL();
  int64_t DecodeRun(int32_t colour, TRowResult& rr);
  TRowResult Decode1D();
  TRowResult Decode2D();
  void Append(int64_t pos);
  void FinishRow(uint8_t* out);

  const uint8_t* fData = nullptr;
  const TRunEntry* fWhite = nullptr;
  const TRunEntry* fBlack = nullptr;
  const TModeEntry* fModes = nullptr;
  int64_t fPos = 0;  // bit position
  int64_t fEnd = 0;  // bits in the block
  TScheme fScheme = ccittG4;
  bool fTwoD = false;
  int64_t fWidth = 0;
  TState fState = ccOk;
  bool fResync = false;
  int64_t fDamagedRows = 0;
  // Changing elements of the current row and of the reference line (with sentinels).
  std::vector<int32_t> fCur, fRef;
  int64_t fCurCount = 0;
};

}  // namespace zelvaro
