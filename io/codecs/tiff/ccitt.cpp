/*
 * Decodes CCITT fax data into packed one-bit rows, 1 for black. Start resets the bit position and
 * makes a white reference line, and must succeed before Read. For each row, Read handles EOLs and
 * tag bits, then a one- or two-dimensional decoder lists the positions where the colour changes,
 * and FinishRow paints that list and keeps it as the next row's reference. Codes are looked up in
 * tables built once and shared by all decoders. The input is not copied, so it must stay alive,
 * with padding, while rows are read.
 */
#include "io/codecs/tiff/ccitt.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelvaro {

// A run code table entry: what the code means and how many bits it takes.
struct TZVCCITTDecoder::TRunEntry {
  uint16_t run;
  uint8_t bits;
  uint8_t kind;
};
// A two-dimensional mode code table entry.
struct TZVCCITTDecoder::TModeEntry {
  uint8_t mode;
  uint8_t bits;
  int8_t delta;
};

namespace {

using TRunEntry = TZVCCITTDecoder::TRunEntry;
using TModeEntry = TZVCCITTDecoder::TModeEntry;
enum TKind : uint8_t { kInvalid = 0, kTerm, kMakeUp, kEOL };
// The longest codes below, such as the one for black 512, have 13 bits, so one 13-bit lookup
// resolves any run code.
constexpr int32_t kRunBits = 13;

struct TCode {
  const char* bits;
  int32_t run;
};

// Codes are written as text, first bit first. These end a run: a white run of 100 is make-up 64
// (11011) followed by 36 (00010101).
constexpr TCode kWhiteTerm[] = {
    {"00110101", 0},  {"000111", 1},   {"0111", 2},     {"1000", 3},     {"1011", 4},     {"1100", 5},
    {"1110", 6},      {"1111", 7},     {"10011", 8},    {"10100", 9},    {"00111", 10},   {"01000", 11},
    {"001000", 12},   {"000011", 13},  {"110100", 14},  {"110101", 15},  {"101010", 16},  {"101011", 17},
    {"0100111", 18},  {"0001100", 19}, {"0001000", 20}, {"0010111", 21}, {"0000011", 22}, {"0000100", 23},
    {"0101000", 24},  {"0101011", 25}, {"0010011", 26}, {"0100100", 27}, {"0011000", 28}, {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34}, {"00010100", 35},
    {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39}, {"00101001", 40}, {"00101010", 41},
    {"00101011", 42}, {"00101100", 43}, {"00101101", 44}, {"00000100", 45}, {"00000101", 46}, {"00001010", 47},
    {"00001011", 48}, {"01010010", 49}, {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53},
    {"00100101", 54}, {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};
constexpr TCode kWhiteMakeUp[] = {
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},   {"00110110", 320},
    {"00110111", 384},  {"01100100", 448},  {"01100101", 512},  {"01101000", 576},  {"01100111", 640},
    {"011001100", 704}, {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960},
    {"011010101", 1024}, {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600},
    {"011000", 1664},   {"010011011", 1728},
};
constexpr TCode kBlackTerm[] = {
    {"0000110111", 0},   {"010", 1},          {"11", 2},           {"10", 3},           {"011", 4},
    {"0011", 5},         {"0010", 6},         {"00011", 7},        {"000101", 8},       {"000100", 9},
    {"0000100", 10},     {"0000101", 11},     {"0000111", 12},     {"00000100", 13},    {"00000111", 14},
    {"000011000", 15},   {"0000010111", 16},  {"0000011000", 17},  {"0000001000", 18},  {"00001100111", 19},
    {"00001101000", 20}, {"00001101100", 21}, {"00000110111", 22}, {"00000101000", 23}, {"00000010111", 24},
    {"00000011000", 25}, {"000011001010", 26}, {"000011001011", 27}, {"000011001100", 28}, {"000011001101", 29},
    {"000001101000", 30}, {"000001101001", 31}, {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34},
    {"000011010011", 35}, {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43}, {"000001010100", 44},
    {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47}, {"000001100100", 48}, {"000001100101", 49},
    {"000001010010", 50}, {"000001010011", 51}, {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54},
    {"000000100111", 55}, {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};
constexpr TCode kBlackMakeUp[] = {
    {"0000001111", 64},    {"000011001000", 128},  {"000011001001", 192},  {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384},  {"000000110101", 448},  {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};
// Make-up codes shared by both colours.
constexpr TCode kExtMakeUp[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Two-dimensional mode codes (7-bit table).
enum TMode : uint8_t { mInvalid = 0, mPass, mHoriz, mV, mExt, mZeros };
constexpr int32_t kModeBits = 7;

struct TTables {
  TRunEntry white[1 << kRunBits];
  TRunEntry black[1 << kRunBits];
  TModeEntry modes[1 << kModeBits];
  bool consistent = true;  // no two codes share a table slot (checked by the tests)
};

int32_t CodeValue(const char* s, int32_t& len) {
  int32_t v = 0;
  len = 0;
  for (; s[len]; ++len) v = v << 1 | (s[len] == '1');
  return v;
}

// Fills every slot whose top bits are the code, whatever bits follow. For 11011 the value is 27
// and the shift 8, so slots 6912 to 7167 all get the same run and length 5.
void PutRun(TTables& t, TRunEntry* table, const char* bits, int32_t run, uint8_t kind) {
  int32_t len = 0;
  const int32_t v = CodeValue(bits, len);
  const int32_t shift = kRunBits - len;
  for (int32_t i = 0; i < (1 << shift); ++i) {
    TRunEntry& e = table[(v << shift) | i];
    if (e.kind != kInvalid) t.consistent = false;
    e = TRunEntry{static_cast<uint16_t>(run), static_cast<uint8_t>(len), kind};
  }
}

void PutMode(TTables& t, const char* bits, uint8_t mode, int8_t delta) {
  int32_t len = 0;
  const int32_t v = CodeValue(bits, len);
  const int32_t shift = kModeBits - len;
  for (int32_t i = 0; i < (1 << shift); ++i) {
    TModeEntry& e = t.modes[(v << shift) | i];
    if (e.mode != mInvalid) t.consistent = false;
    e = TModeEntry{mode, static_cast<uint8_t>(len), delta};
  }
}

const TTables& Tables() {
  // The first call builds the tables, and C++ makes this initialisation thread-safe. They are
  // never freed, so the pointers that Start keeps stay valid.
  static const TTables* tables = [] {
    auto* t = new TTables();
    std::memset(t->white, 0, sizeof t->white);
    std::memset(t->black, 0, sizeof t->black);
    std::memset(t->modes, 0, sizeof t->modes);
    for (const TCode& c : kWhiteTerm) PutRun(*t, t->white, c.bits, c.run, kTerm);
    for (const TCode& c : kWhiteMakeUp) PutRun(*t, t->white, c.bits, c.run, kMakeUp);
    for (const TCode& c : kBlackTerm) PutRun(*t, t->black, c.bits, c.run, kTerm);
    for (const TCode& c : kBlackMakeUp) PutRun(*t, t->black, c.bits, c.run, kMakeUp);
    for (const TCode& c : kExtMakeUp) {
      PutRun(*t, t->white, c.bits, c.run, kMakeUp);
      PutRun(*t, t->black, c.bits, c.run, kMakeUp);
    }
    PutRun(*t, t->white, "000000000001", 0, kEOL);
    PutRun(*t, t->black, "000000000001", 0, kEOL);
    PutMode(*t, "1", mV, 0);
    PutMode(*t, "011", mV, 1);
    PutMode(*t, "000011", mV, 2);
    PutMode(*t, "0000011", mV, 3);
    PutMode(*t, "010", mV, -1);
    PutMode(*t, "000010", mV, -2);
    PutMode(*t, "0000010", mV, -3);
    PutMode(*t, "001", mHoriz, 0);
    PutMode(*t, "0001", mPass, 0);
    PutMode(*t, "0000001", mExt, 0);
    PutMode(*t, "0000000", mZeros, 0);
    return t;
  }();
  return *tables;
}

// Sets bits [from, to) of a row (first pixel in the most significant bit).
void SetBits(uint8_t* row, int64_t from, int64_t to) {
  // An empty range has to leave here: [8, 8) would give b0 = 1 and b1 = 0, and both bytes would be
  // painted.
  if (from >= to) return;
  int64_t b0 = from >> 3;
  const int64_t b1 = (to - 1) >> 3;
  // For [5, 18) the head mask is 0x07 for byte 0, byte 1 is filled whole, and the tail mask is
  // 0xC0 for byte 2.
  const auto headMask = static_cast<uint8_t>(0xFF >> (from & 7));
  const auto tailMask = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (b0 == b1) {
    row[b0] |= headMask & tailMask;
    return;
  }
  row[b0] |= headMask;
  ++b0;
  if (b1 > b0) std::memset(row + b0, 0xFF, static_cast<size_t>(b1 - b0));
  row[b1] |= tailMask;
}

}  // namespace

bool ZVCCITTTablesConsistent() { return Tables().consistent; }

bool TZVCCITTDecoder::Start(const uint8_t* data, int64_t size, TScheme scheme, int64_t width, bool twoD) {
  fData = data;
  fWhite = Tables().white;
  fBlack = Tables().black;
  fModes = Tables().modes;
  fPos = 0;
  // An empty block, or one whose bit count could overflow, gets an end of 0, so no bits are read
  // from it.
  fEnd = size > 0 && size < (INT64_MAX >> 4) ? size * 8 : 0;
  fScheme = scheme;
  fTwoD = scheme == ccittG4 || (scheme == ccittG3 && twoD);
  fWidth = width;
  fState = ccOk;
  fResync = false;
  fDamagedRows = 0;
  if (width <= 0 || width > INT32_MAX - 16) {
    fState = ccDamaged;
    return false;
  }
  try {
    // A row's changes are strictly increasing positions from 0 to width, at most width + 1 of
    // them, and FinishRow adds four end markers, so width + 8 entries are enough.
    const auto n = static_cast<size_t>(width + 8);
    fCur.assign(n, 0);
    fRef.assign(n, 0);
  } catch (const std::bad_alloc&) {
    fState = ccDamaged;
    return false;
  }
  // The first reference line is all white.
  for (size_t i = 0; i < 4; ++i) fRef[i] = static_cast<int32_t>(width);
  fCurCount = 0;
  return true;
}

uint32_t TZVCCITTDecoder::Peek(int32_t n) const {
  // Beyond the block the bits read as zero (the caller pads the data).
  if (fPos >= fEnd) return 0;
  uint64_t w;
  // Eight bytes are loaded whatever n is, so from the last data byte this reaches seven bytes into
  // the padding.
  std::memcpy(&w, fData + (fPos >> 3), 8);
  // The swap puts the first byte of a little-endian load on top, and the shift drops the bits
  // already consumed, leaving at least 57 valid ones.
  w = __builtin_bswap64(w) << (fPos & 7);
  return static_cast<uint32_t>(w >> (64 - n));
}

// Zero bits from the position (at most `limit`, and not beyond the block).
int64_t TZVCCITTDecoder::CountZeros(int64_t limit) const {
  int64_t n = 0;
  int64_t pos = fPos;
  while (n < limit && pos < fEnd) {
    const uint8_t* p = fData + (pos >> 3);
    const uint32_t w = (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]}) << (pos & 7);
    // Only this many bits of w are real, as the shift moved zeros in below. At bit offset 3 it is
    // 29, which brings pos to a byte boundary.
    const int32_t avail = 32 - static_cast<int32_t>(pos & 7);
    if (w != 0) {
      const int32_t z = __builtin_clz(w);
      if (z < avail) return std::min(limit, std::min(n + z, fEnd - fPos));
    }
    n += avail;
    pos += avail;
  }
  // Padding zeros are not counted, so a result that reaches fEnd tells SkipEOL and SearchEOL that
  // no one bit is left.
  return std::min(limit, std::min(n, fEnd - fPos));
}

// Skips an EOL (11 or more zeros and a one) at the position; false when there is none.
bool TZVCCITTDecoder::SkipEOL() {
  const int64_t z = CountZeros(INT64_MAX);
  // More than 11 zeros are fill: 15 zeros and a one move the position by 16. On false the position
  // is unchanged, so Read can decode a row from it.
  if (z < 11 || fPos + z >= fEnd) return false;
  fPos += z + 1;
  return true;
}

// Skips to just after the next EOL; false when the block holds none.
bool TZVCCITTDecoder::SearchEOL() {
  while (fPos < fEnd) {
    const int64_t z = CountZeros(INT64_MAX);
    if (fPos + z >= fEnd) break;
    fPos += z + 1;
    if (z >= 11) return true;
  }
  fPos = fEnd;
  return false;
}

// Positions must not decrease. Even entries turn the row black and odd ones white, and cancelling
// keeps this true: white 5, black 0, white 3 appends 5, 5, 8 and leaves only 8, where black
// starts.
void TZVCCITTDecoder::Append(int64_t pos) {
  const auto p = static_cast<int32_t>(pos);
  // Changes at the same place cancel, so the list holds real colour changes only.
  if (fCurCount > 0 && fCur[static_cast<size_t>(fCurCount - 1)] == p) {
    --fCurCount;
    return;
  }
  fCur[static_cast<size_t>(fCurCount++)] = p;
}

// One run of make-up codes and a terminating code; the run saturates at the row's width.
int64_t TZVCCITTDecoder::DecodeRun(int32_t colour, TRowResult& rr) {
  const TRunEntry* table = colour ? fBlack : fWhite;
  int64_t run = 0;
  for (;;) {
    if (!HasData()) {
      rr = rrNoData;
      return run;
    }
    const TRunEntry& e = table[Peek(kRunBits)];
    if (e.kind == kTerm) {
      Skip(e.bits);
      run = std::min(run + e.run, fWidth);
      rr = rrOk;
      return run;
    }
    if (e.kind == kMakeUp) {
      Skip(e.bits);
      // Capping here as well keeps the sum from growing without bound over a long chain of make-up
      // codes; with width 800, white 960 + 40 gives 800.
      run = std::min(run + e.run, fWidth);
      continue;
    }
    // The EOL or the zeros are left unread, so that SkipEOL can take them before the next row.
    rr = e.kind == kEOL || Peek(kRunBits) == 0 ? rrEOL : rrBad;
    return run;
  }
}

// A row starts with a white run, so one that begins black has a white run of 0 first. Width 8
// coded as white 3, black 2, white 3 gives the list 3, 5, 8.
TZVCCITTDecoder::TRowResult TZVCCITTDecoder::Decode1D() {
  int64_t a0 = 0;
  int32_t colour = 0;
  while (a0 < fWidth) {
    TRowResult rr = rrOk;
    const int64_t run = DecodeRun(colour, rr);
    if (rr != rrOk) return rr;
    a0 = std::min(a0 + run, fWidth);
    Append(a0);
    colour ^= 1;
  }
  return rrOk;
}

TZVCCITTDecoder::TRowResult TZVCCITTDecoder::Decode2D() {
  const TModeEntry* modes = fModes;
  const int32_t* ref = fRef.data();
  int64_t a0 = 0;
  int64_t threshold = -1;  // b1 lies right of this (before the first pixel at the row's start)
  int32_t colour = 0;
  size_t i = 0;            // first reference element right of the threshold
  while (a0 < fWidth) {
    if (!HasData()) return rrNoData;
    const TModeEntry& m = modes[Peek(kModeBits)];
    while (ref[i] <= threshold) ++i;
    // b1: the first changing element of the colour opposite to a0's (even entries turn black).
    const size_t bi = i + ((i & 1) != static_cast<size_t>(colour));
    // With reference changes 3, 5, 8 and white at the row's start, i and bi are 0 and b1 is 3.
    // After a change to black at 3, i and bi are 1 and b1 is 5.
    const int64_t b1 = ref[bi];
    switch (m.mode) {
      case mV: {
        Skip(m.bits);
        const int64_t a1 = std::clamp<int64_t>(b1 + m.delta, a0, fWidth);
        Append(a1);
        a0 = a1;
        threshold = a0;
        colour ^= 1;
        break;
      }
      case mPass: {
        Skip(m.bits);
        a0 = std::max<int64_t>(a0, ref[bi + 1]);
        threshold = a0;
        break;
      }
      case mHoriz: {
        Skip(m.bits);
        TRowResult rr = rrOk;
        // Two runs follow, the current colour first, so the colour is the same afterwards. An EOL
        // inside the pair counts as bad data.
        const int64_t r1 = DecodeRun(colour, rr);
        if (rr != rrOk) return rr == rrEOL ? rrBad : rr;
        const int64_t a1 = std::min(a0 + r1, fWidth);
        Append(a1);
        const int64_t r2 = DecodeRun(colour ^ 1, rr);
        if (rr != rrOk) return rr == rrEOL ? rrBad : rr;
        const int64_t a2 = std::min(a1 + r2, fWidth);
        Append(a2);
        a0 = a2;
        threshold = a0;
        break;
      }
      case mExt: {
        // 0000001 111: uncompressed mode; other extensions are not decoded.
        if (Peek(10) != 0xF) return rrBad;
        Skip(10);
        int32_t pixel = colour;  // colour of the pixel at a0 as painted so far
        auto paint = [&](int64_t count, int32_t c) {
          for (int64_t k = 0; k < count && a0 < fWidth; ++k, ++a0) {
            if (c != pixel) {
              Append(a0);
              pixel = c;
            }
          }
        };
        for (;;) {
          if (!HasData()) return rrNoData;
          // Each code is k zeros and a one. Up to 4 zeros give k white pixels and a black one
          // (0001 is three white, one black); 5 give five white; 6 to 10 leave the mode after k -
          // 6 white pixels, and one more bit gives the next colour.
          const int64_t k = CountZeros(11);
          if (k > 10) return rrBad;
          Skip(static_cast<int32_t>(k) + 1);
          if (k <= 4) {
            paint(k, 0);
            paint(1, 1);
          } else if (k == 5) {
            paint(5, 0);
          } else {
            paint(k - 6, 0);
            if (!HasData()) return rrNoData;
            const int32_t next = static_cast<int32_t>(Peek(1));
            Skip(1);
            // Brings the list in step with the colour that the next mode code assumes, since even
            // and odd entries imply it.
            if (next != pixel) Append(a0);
            colour = next;
            break;
          }
          if (a0 >= fWidth) break;
        }
        threshold = a0;
        break;
      }
      default:
        // Seven zeros: an EOL (the row ends; the next row sees it) or bad data.
        if (Peek(12) == 1 || CountZeros(12) >= 12) return rrEOL;
        return rrBad;
    }
  }
  return rrOk;
}

void TZVCCITTDecoder::FinishRow(uint8_t* out) {
  std::memset(out, 0, static_cast<size_t>(RowBytes()));
  const int32_t* c = fCur.data();
  const int64_t n = fCurCount;
  for (int64_t k = 0; k < n; k += 2) {
    const int64_t from = c[k];
    // The list is read in pairs: 3, 5, 8 at width 8 paints [3, 5) and then the empty [8, 8). A
    // last change without a partner runs to the row's end.
    const int64_t to = k + 1 < n ? c[k + 1] : fWidth;
    SetBits(out, from, std::min<int64_t>(to, fWidth));
  }
  // The row becomes the reference line.
  std::swap(fCur, fRef);
  // These end markers let Decode2D scan without a bounds check: with a0 below the width its search
  // stops at the first marker at the latest, and b1 and the change after it lie at most two
  // entries further on.
  for (size_t k = 0; k < 4; ++k) fRef[static_cast<size_t>(n) + k] = static_cast<int32_t>(fWidth);
  fCurCount = 0;
}

int64_t TZVCCITTDecoder::Read(uint8_t* out, int64_t count) {
  const int64_t rowBytes = RowBytes();
  int64_t done = 0;
  // Only whole rows are written; position, state and reference line carry over, so the next call
  // goes on from here.
  while (fState == ccOk && count - done >= rowBytes) {
    bool twoD = fScheme == ccittG4;
    if (fScheme == ccittG3 && fResync) {
      if (!SearchEOL()) {
        fState = ccDamaged;
        break;
      }
      fResync = false;
      if (fTwoD) {
        // The tag bit is 1 for a one-dimensional row and 0 for a two-dimensional one.
        twoD = Peek(1) == 0;
        Skip(1);
      }
    } else if (SkipEOL()) {
      // An EOL before the row; in two-dimensional Group 3 a tag bit follows it.
      if (fTwoD) {
        twoD = Peek(1) == 0;
        Skip(1);
      }
    } else if (fScheme == ccittG3 && fTwoD) {
      twoD = Peek(1) == 0;
      Skip(1);
    }
    if (!HasData()) {
      fState = ccEnded;
      break;
    }
    fCurCount = 0;
    // Tells a row that consumed nothing from one that failed part way; the first kind gives no
    // output row. In Group 3, two EOLs without fill between them end the block here with ccEnded.
    const int64_t rowStart = fPos;
    const TRowResult rr = twoD ? Decode2D() : Decode1D();
    if (rr != rrOk && fPos == rowStart) {
      // Nothing decodable at the row's start (zeros without an EOL, or a bad code).
      fState = rr == rrBad ? ccDamaged : ccEnded;
      if (fState == ccDamaged) ++fDamagedRows;
      break;
    }
    if (rr == rrBad) {
      ++fDamagedRows;
      if (fScheme == ccittG3) {
        fResync = true;
      } else {
        fState = ccDamaged;
      }
    } else if (rr == rrNoData) {
      fState = ccEnded;
    }
    // Rows cut short by an EOL, bad codes or the end of the data get here too; each still fills
    // rowBytes of output.
    FinishRow(out + done);
    done += rowBytes;
    // In this scheme each row starts on a byte boundary: position 13 moves to 16, and 16 stays.
    if (fScheme == ccittMH) fPos = (fPos + 7) & ~int64_t{7};
    if (fState == ccEnded && done > 0) {
      // The last row ran out of data: it is kept, and the block has ended.
      break;
    }
  }
  return done;
}

}  // namespace zelvaro
