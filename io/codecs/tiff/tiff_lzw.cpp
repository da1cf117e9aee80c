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

}  // namespace

struct TZVTIFFLZWDecoder::TEntry {
  uint16_t len;     // string length; 0 for Clear and End
  uint16_t prefix;  // code of the string without its last byte
  uint8_t last;     // last byte
  uint8_t first;    // first byte
  uint8_t pad[2];
  uint8_t inl[kInline];  // the string itself when len <= kInline
};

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

bool TZVTIFFLZWDecoder::IsOldStyle(const uint8_t* data, int64_t size) {
  return data && size >= 2 && data[0] == 0 && (data[1] & 1) != 0;
}

void TZVTIFFLZWDecoder::Start(const uint8_t* data, int64_t size) {
  fData = data;
  fSize = data ? std::max<int64_t>(size, 0) : 0;
  fBytePos = 0;
  fBits = 0;
  fBitCount = 0;
  fBitsLeft = fSize > INT64_MAX / 8 ? INT64_MAX : fSize * 8;
  fOldStyle = IsOldStyle(fData, fSize);
  fCarryPos = fCarryLen = 0;
  fState = lzwRunning;
  Reset();
}

void TZVTIFFLZWDecoder::Reset() {
  fNextFree = kFirstFree;
  fWidth = 9;
  fPrev = -1;
}

bool TZVTIFFLZWDecoder::NextCode(uint32_t& code) {
  if (fBitsLeft < fWidth) return false;
  while (fBitCount < fWidth) {
    const uint64_t b = fBytePos < fSize ? fData[fBytePos] : 0;
    ++fBytePos;
    if (fOldStyle) fBits |= b << fBitCount;
    else fBits = (fBits << 8) | b;
    fBitCount += 8;
  }
  const uint32_t mask = (1u << fWidth) - 1;
  if (fOldStyle) {
    code = static_cast<uint32_t>(fBits) & mask;
    fBits >>= fWidth;
  } else {
    code = static_cast<uint32_t>(fBits >> (fBitCount - fWidth)) & mask;
  }
  fBitCount -= fWidth;
  fBitsLeft -= fWidth;
  return true;
}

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

void TZVTIFFLZWDecoder::AddEntry(uint32_t prefix, uint8_t last) {
  // A full table takes no more strings: no code could name them.
  if (fNextFree >= kTableSize) return;
  const TEntry& p = fTable[prefix];
  TEntry& e = fTable[fNextFree];
  e.len = static_cast<uint16_t>(p.len + 1);
  e.prefix = static_cast<uint16_t>(prefix);
  e.last = last;
  e.first = p.first;
  if (e.len <= kInline) {
    std::memcpy(e.inl, p.inl, kInline);
    e.inl[e.len - 1] = last;
  }
  ++fNextFree;
  const uint32_t limit = fOldStyle ? (1u << fWidth) : (1u << fWidth) - 1;
  if (fNextFree >= limit && fWidth < kMaxWidth) ++fWidth;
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
  // Emits the string of `code`: straight into the output when it fits, else through the carry.
  auto emit = [&](uint32_t code) {
    const TEntry& e = fTable[code];
    const int64_t room = count - done;
    if (e.len <= kInline && room >= kInline) {
      std::memcpy(out + done, e.inl, kInline);  // fixed-size move; the tail is overwritten later
      done += e.len;
    } else if (e.len <= room) {
      WriteString(code, out + done);
      done += e.len;
    } else {
      WriteString(code, fCarry.get());
      std::memcpy(out + done, fCarry.get(), static_cast<size_t>(room));
      fCarryPos = static_cast<int32_t>(room);
      fCarryLen = e.len;
      done = count;
    }
  };
  while (done < count && fState == lzwRunning) {
    uint32_t code = 0;
    if (!NextCode(code)) {
      fState = lzwNoData;
      break;
    }
    if (code == kClear) {
      Reset();
      do {
        if (!NextCode(code)) {
          fState = lzwNoData;
          break;
        }
      } while (code == kClear);
      if (fState != lzwRunning) break;
      if (code == kEnd) {
        fState = lzwEnded;
        break;
      }
      if (code >= fNextFree) {
        fState = lzwFailed;
        break;
      }
      emit(code);
      fPrev = static_cast<int32_t>(code);
      continue;
    }
    if (code == kEnd) {
      fState = lzwEnded;
      break;
    }
    if (fPrev < 0) {
      // No string yet: only a literal can start the data.
      if (code >= 256) {
        fState = lzwFailed;
        break;
      }
      emit(code);
      fPrev = static_cast<int32_t>(code);
      continue;
    }
    if (code < fNextFree) {
      const uint8_t first = fTable[code].first;
      emit(code);
      AddEntry(static_cast<uint32_t>(fPrev), first);
    } else if (code == fNextFree) {
      AddEntry(static_cast<uint32_t>(fPrev), fTable[fPrev].first);
      emit(code);
    } else {
      fState = lzwBadCode;
      break;
    }
    fPrev = static_cast<int32_t>(code);
  }
  return done;
}

}  // namespace zelvaro
