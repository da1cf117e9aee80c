/*
 * Turns a block of variable-width codes back into bytes, resumable at any output position. Start
 * picks the bit order and resets the state; each Read first drains the string left over from the
 * call before, then runs the Decode instantiation for that order. Decode pulls codes from a 64-bit
 * buffer, writes the string each one names and adds a table entry made of the previous string plus
 * one byte. Between calls the bit buffer, code width, next free code and previous code live in the
 * members, so Start must precede the first Read of each block.
 */
#include "io/codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>

namespace zelvaro {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;
constexpr int32_t kMaxWidth = 12;
// Strings up to this length live in their table entry and are copied in one fixed-size move.
constexpr uint32_t kInline = 32;
// The longest string: every entry is one byte longer than its prefix at most.
constexpr int32_t kCarrySize = kTableSize;

inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// A string is a chain of prefix codes. The first addition, 258, has length 2 and each later one
// adds at most a byte, so code 4095 has at most 3839 bytes, which fits both len and the carry
// buffer.
struct TZVTIFFLZWDecoder::TEntry {
  uint16_t len;     // string length; 0 for Clear and End
  uint16_t prefix;  // code of the string without its last byte
  uint8_t last;     // last byte
  uint8_t first;    // first byte
  uint8_t pad[2];
  uint8_t inl[kInline];  // the string itself when len <= kInline
};

// The 256 literals are set once for the decoder's lifetime, as additions start at 258 and leave
// them alone.
TZVTIFFLZWDecoder::TZVTIFFLZWDecoder()
    : fTable(std::make_unique<TEntry[]>(kTableSize)), fCarry(std::make_unique<uint8_t[]>(kCarrySize)) {
  for (uint32_t i = 0; i < kTableSize; ++i) fTable[i] = TEntry{};
  for (uint32_t i = 0; i < 256; ++i) {
    TEntry& e = fTable[i];
    e.len = 1;
    e.prefix = 0;
    e.last = e.first = static_cast<uint8_t>(i);
    e.inl[0] = static_cast<uint8_t>(i);
  }
}

TZVTIFFLZWDecoder::~TZVTIFFLZWDecoder() = default;

// Data normally opens with Clear (256) in 9 bits. Most significant bit first that gives a first
// byte of 0x80; least significant bit first it gives 0x00 and then a set bit 0.
bool TZVTIFFLZWDecoder::IsOldStyle(const uint8_t* data, int64_t size) {
  return data && size >= 2 && data[0] == 0 && (data[1] & 1) != 0;
}

void TZVTIFFLZWDecoder::Start(const uint8_t* data, int64_t size) {
  fData = data;
  fSize = data ? std::max<int64_t>(size, 0) : 0;
  fBytePos = 0;
  fBits = 0;
  fBitCount = 0;
  // Saturates instead of overflowing for sizes whose bit count exceeds int64_t.
  fBitsLeft = fSize > INT64_MAX / 8 ? INT64_MAX : fSize * 8;
  fOldStyle = IsOldStyle(fData, fSize);
  fCarryPos = fCarryLen = 0;
  fState = lzwRunning;
  Reset();
}

// Old entries need no wiping: codes from fNextFree up are not looked up until add has rewritten
// them.
void TZVTIFFLZWDecoder::Reset() {
  fNextFree = kFirstFree;
  fWidth = 9;
  fPrev = -1;
}

// Fills from the end backwards. For length 40, bytes 39 to 32 come from the chain, then the
// 32-byte prefix is copied from its entry.
void TZVTIFFLZWDecoder::WriteString(uint32_t code, uint8_t* dst) const {
  const TEntry* e = &fTable[code];
  const uint32_t len = e->len;
  if (len <= kInline) {
    std::memcpy(dst, e->inl, len);
    return;
  }
  uint8_t* p = dst + len;
  while (e->len > kInline) {
    *--p = e->last;
    e = &fTable[e->prefix];
  }
  std::memcpy(dst, e->inl, e->len);
}

template <bool kOld>
int64_t TZVTIFFLZWDecoder::Decode(uint8_t* out, int64_t done, int64_t count) {
  // The hot loop works on local copies of the state; they are stored back at the end.
  TEntry* const table = fTable.get();
  const uint8_t* const data = fData;
  const int64_t size = fSize;
  int64_t pos = fBytePos;
  uint64_t bits = fBits;
  int32_t have = fBitCount;
  int64_t left = fBitsLeft;
  uint32_t nextFree = fNextFree;
  int32_t width = fWidth;
  int32_t prev = fPrev;
  TState state = lzwRunning;

  // left counts only real bits of the block, so a partial last code is the end of the data: 2
  // bytes hold one 9-bit code, and the remaining 7 bits are refused.
  auto next = [&](uint32_t& code) -> bool {
    if (left < width) return false;
    if (have < width) {
      // At most 11 bits are left here, so 32 more fit. In the new style with 5 left, the shift of
      // 27 puts them directly below the top 5.
      if (pos + 4 <= size) {
        if constexpr (kOld) bits |= uint64_t{LoadLE32(data + pos)} << have;
        else bits |= uint64_t{LoadBE32(data + pos)} << (32 - have);
        pos += 4;
        have += 32;
      } else {
        while (have < width) {
          const uint64_t b = pos < size ? data[pos] : 0;
          ++pos;
          if constexpr (kOld) bits |= b << have;
          else bits |= b << (56 - have);
          have += 8;
        }
      }
    }
    if constexpr (kOld) {
      code = static_cast<uint32_t>(bits) & ((1u << width) - 1);
      bits >>= width;
    } else {
      code = static_cast<uint32_t>(bits >> (64 - width));
      bits <<= width;
    }
    have -= width;
    left -= width;
    return true;
  };
  // A full table ignores additions, and the width stays at 12.
  auto add = [&](uint32_t prefix, uint8_t last) {
    if (nextFree >= kTableSize) return;
    const TEntry& p = table[prefix];
    TEntry& e = table[nextFree];
    e.len = static_cast<uint16_t>(p.len + 1);
    e.prefix = static_cast<uint16_t>(prefix);
    e.last = last;
    e.first = p.first;
    if (e.len <= kInline) {
      std::memcpy(e.inl, p.inl, kInline);
      e.inl[e.len - 1] = last;
    }
    ++nextFree;
    // The new style widens to 10 bits once nextFree is 511, the old style at 512. A wrong limit
    // would misread every later code.
    const uint32_t limit = kOld ? (1u << width) : (1u << width) - 1;
    if (nextFree >= limit && width < kMaxWidth) ++width;
  };
  // Emits the string of `code`: straight into the output when it fits, else through the carry.
  auto emit = [&](uint32_t code) {
    const TEntry& e = table[code];
    const int64_t room = count - done;
    // The fixed 32-byte move is taken only if the caller's piece has that much room left.
    if (e.len <= kInline && room >= kInline) {
      std::memcpy(out + done, e.inl, kInline);  // fixed-size move; the tail is overwritten later
      done += e.len;
    } else if (e.len <= room) {
      WriteString(code, out + done);
      done += e.len;
    } else {
      // A 10-byte string with room for 4 delivers 4 now and leaves carry bytes 4 to 9 for the next
      // Read. The state stays lzwRunning.
      WriteString(code, fCarry.get());
      std::memcpy(out + done, fCarry.get(), static_cast<size_t>(room));
      fCarryPos = static_cast<int32_t>(room);
      fCarryLen = e.len;
      done = count;
    }
  };

  while (done < count) {
    uint32_t code = 0;
    if (!next(code)) {
      state = lzwNoData;
      break;
    }
    if (code < nextFree && code != kClear && code != kEnd && prev >= 0) {
      // The common case: a known string.
      const uint8_t first = table[code].first;
      emit(code);
      // The new entry is the previous string plus the first byte of this one.
      add(static_cast<uint32_t>(prev), first);
      prev = static_cast<int32_t>(code);
      continue;
    }
    if (code == kClear) {
      nextFree = kFirstFree;
      width = 9;
      prev = -1;
      // Repeated Clear codes are skipped. The code after them is written without adding an entry,
      // as there is no previous string to extend.
      do {
        if (!next(code)) {
          state = lzwNoData;
          break;
        }
      } while (code == kClear);
      if (state != lzwRunning) break;
      if (code == kEnd) {
        state = lzwEnded;
        break;
      }
      if (code >= nextFree) {
        state = lzwFailed;
        break;
      }
      emit(code);
      prev = static_cast<int32_t>(code);
      continue;
    }
    if (code == kEnd) {
      state = lzwEnded;
      break;
    }
    if (prev < 0) {
      // No string yet: only a literal can start the data.
      if (code >= 256) {
        state = lzwFailed;
        break;
      }
      emit(code);
      prev = static_cast<int32_t>(code);
      continue;
    }
    // The code names the entry about to be made, so it is added before it is written. After "A"
    // (65), code 258 defines and writes "AA".
    if (code == nextFree && nextFree < kTableSize) {
      add(static_cast<uint32_t>(prev), table[prev].first);
      emit(code);
      prev = static_cast<int32_t>(code);
      continue;
    }
    state = lzwBadCode;
    break;
  }
  // Stored on every exit, so the next Read resumes at the exact bit.
  fBytePos = pos;
  fBits = bits;
  fBitCount = have;
  fBitsLeft = left;
  fNextFree = nextFree;
  fWidth = width;
  fPrev = prev;
  fState = state;
  return done;
}

int64_t TZVTIFFLZWDecoder::Read(uint8_t* out, int64_t count) {
  int64_t done = 0;
  if (!out || count <= 0) return 0;
  if (fCarryPos < fCarryLen) {
    const int64_t n = std::min<int64_t>(count, fCarryLen - fCarryPos);
    std::memcpy(out, fCarry.get() + fCarryPos, static_cast<size_t>(n));
    fCarryPos += static_cast<int32_t>(n);
    done = n;
  }
  // Getting past this line means the carry is empty, so Decode may reuse it.
  if (done >= count || fState != lzwRunning) return done;
  return fOldStyle ? Decode<true>(out, done, count) : Decode<false>(out, done, count);
}

}  // namespace zelvaro
