/*
 * Converts between palette indices and GIF's variable-width LZW code data, in both directions.
 * Decoding first gathers a frame's code bytes into one block, expands them into a linear run of
 * indices, and only then moves interlaced rows into place, because table entries point back into
 * that linear output. Encoding feeds rows to a hash-based string matcher, which packs codes into
 * bits, bits into length-prefixed packets, and packets into a byte vector that is written to the
 * stream in one call. Both sides must widen codes at exactly the same code, or everything after
 * that point is misread.
 */
#include "io/codecs/gif/gif_lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace zelvaro {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

constexpr int32_t kMaxWidth = 12;
constexpr int32_t kTableSize = 1 << kMaxWidth;

// Copies `len` bytes from s to d in 8-byte steps (s lies before d with d - s >= len, or in another
// block); may read and write up to 7 bytes past the ends (the callers leave that room).
inline void CopyChunks(const uint8_t* s, uint8_t* d, int32_t len) {
  uint8_t* const e = d + len;
  // The loop body runs at least once, so even a one-byte string writes 8 bytes; a length of 9
  // takes two steps and writes 16. The surplus bytes are overwritten by the next string.
  do {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(d, &v, 8);
    s += 8;
    d += 8;
  } while (d < e);
}

}  // namespace

int64_t ZVLZWMaxOutput(int64_t dataBytes) {
  if (dataBytes <= 0) return 0;
  // Returns early so that the multiplication below cannot overflow 64 bits.
  if (dataBytes > (int64_t{1} << 40)) return INT64_MAX / 2;
  // The division rounds down, so one more code is added. For 3 bytes this gives 24 / 3 + 1 = 9
  // codes and a bound of 9 * 4096 = 36864.
  return (dataBytes * 8 / 3 + 1) * kTableSize;
}

int32_t GIFInterlacedRow(int32_t k, int32_t height) {
  // Row counts of the first three passes; the fourth takes the rest. With height 10 they are 2, 1
  // and 2, so k = 3 is reduced to 1, then 0, and gives row 2, while k = 5 is the first of the last
  // pass and gives row 1.
  const int32_t c0 = (height + 7) / 8, c1 = (height + 3) / 8, c2 = (height + 1) / 4;
  if (k < c0) return 8 * k;
  k -= c0;
  if (k < c1) return 4 + 8 * k;
  k -= c1;
  if (k < c2) return 2 + 4 * k;
  k -= c2;
  return 1 + 2 * k;
}

TZVLZWResult TZVLZWDecoder::Decode(const uint8_t* data, int64_t size, int32_t codeSize, uint8_t* out,
                                   int64_t outSize, uint8_t wideRoot) {
  TZVLZWResult r;
  if (codeSize < kZVLZWMinCodeSize || codeSize > kZVLZWMaxCodeSize) {
    r.status = lzwBadCodeSize;
    return r;
  }
  if (!data || size <= 0 || !out || outSize <= 0) {
    // Both results count as Ok() with nothing produced: no room for existing data is a full
    // output, anything else missing is treated as data that ended.
    r.status = outSize <= 0 && size > 0 ? lzwOutputFull : lzwDataEnd;
    return r;
  }
  const int32_t clear = 1 << codeSize;
  const int32_t endCode = clear + 1;
  int32_t width = codeSize + 1;
  int32_t limit = 1 << width;
  uint32_t mask = static_cast<uint32_t>(limit - 1);
  int32_t next = clear + 2;

  // Every code, roots included, is a string somewhere: roots in fRoots, table codes in the
  // output. The clear and end codes have length 0, which sends them to the rare path.
  for (int32_t i = 0; i < clear; ++i) {
    fRoots[i] = i < 256 ? static_cast<uint8_t>(i) : wideRoot;
    fSource[i] = fRoots + i;
    fLength[i] = 1;
  }
  fLength[clear] = 0;
  fLength[endCode] = 0;

  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  uint64_t bits = 0;
  int32_t nbits = 0;

  int32_t prevLen = 0;  // 0: no previous code (at the start and after a clear code)
  int64_t prevPos = 0;
  int64_t pos = 0;
  // Output positions up to here leave room for the 8-byte copy steps.
  const int64_t fastLimit = outSize - 8;

  for (;;) {
    if (nbits < width) {
      if (end - p >= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        // The load may put more bits into the buffer than nbits counts. Those extra bits equal the
        // start of the unread data at p, so ORing the same bytes in again later changes nothing.
        // With nbits = 5, p moves (63 - 5) >> 3 = 7 bytes and 5 | 56 = 61 = 5 + 7 * 8.
        bits |= v << nbits;
        p += (63 - nbits) >> 3;
        nbits |= 56;
      } else {
        while (nbits <= 56 && p < end) {
          bits |= static_cast<uint64_t>(*p++) << nbits;
          nbits += 8;
        }
        // Fewer bits than one code remain and no bytes are left, so the remainder is dropped as
        // padding.
        if (nbits < width) {
          r.status = lzwDataEnd;
          r.produced = pos;
          return r;
        }
      }
    }
    const int32_t code = static_cast<int32_t>(bits & mask);
    bits >>= width;
    nbits -= width;

    int32_t len;
    if (code < next) {
      len = fLength[code];
      if (len == 0) {
        if (code == clear) {
          width = codeSize + 1;
          limit = 1 << width;
          mask = static_cast<uint32_t>(limit - 1);
          // Old entries need no erasing: codes from next upward are not looked up until they have
          // been redefined. Setting prevLen to 0 stops the first code after the clear from forming
          // an entry with a string from before it.
          next = clear + 2;
          prevLen = 0;
          continue;
        }
        // The end code. Whole bytes left after it: the bits still buffered plus the unread data.
        const int64_t left = (end - p) + (nbits >> 3);
        // prevLen is 0 only if no string has been decoded since the start or the last clear code.
        // An end code there with whole bytes still following is reported as a failure, not as a
        // normal end.
        r.status = prevLen == 0 && left > 0 ? lzwEarlyEnd : lzwEnd;
        r.produced = pos;
        return r;
      }
      const uint8_t* src = fSource[code];
      if (pos + len <= fastLimit) {
        CopyChunks(src, out + pos, len);
      } else {
        const int64_t n = std::min<int64_t>(len, outSize - pos);
        for (int64_t i = 0; i < n; ++i) out[pos + i] = src[i];
        if (n < len) {
          r.status = lzwOutputFull;
          r.produced = pos + n;
          return r;
        }
      }
    } else if (code == next && prevLen > 0) {
      // The string of the previous code plus its own first byte.
      len = prevLen + 1;
      if (pos + len <= fastLimit) {
        CopyChunks(out + prevPos, out + pos, prevLen);
        // Must follow the chunk copy, which may have written over this byte.
        out[pos + prevLen] = out[prevPos];
      } else {
        const int64_t n = std::min<int64_t>(len, outSize - pos);
        // Runs forward on purpose: the last byte is read from out[pos], which the first round of
        // this loop has just written.
        for (int64_t i = 0; i < n; ++i) out[pos + i] = out[prevPos + i];
        if (n < len) {
          r.status = lzwOutputFull;
          r.produced = pos + n;
          return r;
        }
      }
    } else {
      // An invalid code after the output is already full does no harm to the picture, so it is
      // reported as full output, which Ok() accepts.
      r.status = pos >= outSize ? lzwOutputFull : lzwBadCode;
      r.produced = pos;
      return r;
    }
    // At 4096 entries the table stays frozen at 12-bit codes until a clear code arrives.
    if (prevLen > 0 && next < kTableSize) {
      // The new entry is the previous string and the first byte of this one: they lie next to
      // each other in the output.
      fSource[next] = out + prevPos;
      fLength[next] = static_cast<uint16_t>(prevLen + 1);
      ++next;
      // With code size 2, codes start at 3 bits; defining entry 7 makes next 8, so the following
      // code is read with 4 bits.
      if (next >= limit && width < kMaxWidth) {
        ++width;
        limit <<= 1;
        mask = static_cast<uint32_t>(limit - 1);
      }
    }
    prevPos = pos;
    prevLen = len;
    pos += len;
  }
}

bool DecodeGIFLZW(TZVStream& stream, int32_t height, int32_t width, bool interlaced, uint8_t* buffer, bool raw,
                  TZVLZWResult* result) {
  TZVLZWResult local;
  TZVLZWResult& res = result ? *result : local;
  // Clears what a reused result object held, since some paths below return without decoding.
  res = TZVLZWResult{};
  const int64_t start = stream.Position();
  int32_t codeSize = 8;
  if (!raw) {
    uint8_t b = 0;
    if (!stream.ReadU8(b)) {
      stream.SetPosition(start);
      res.status = lzwBadCodeSize;
      return false;
    }
    codeSize = b;
  }
  if (codeSize < kZVLZWMinCodeSize || codeSize > kZVLZWMaxCodeSize) {
    stream.SetPosition(start);
    res.status = lzwBadCodeSize;
    return false;
  }
  // All code data of the frame in one block.
  std::vector<uint8_t> data;
  if (raw) {
    const int64_t n = stream.Remaining();
    data.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    const int64_t got = n > 0 ? stream.Read(data.data(), n) : 0;
    data.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
  } else {
    uint8_t len = 0;
    while (stream.ReadU8(len) && len != 0) {
      const size_t at = data.size();
      data.resize(at + len);
      const int64_t got = stream.Read(data.data() + at, len);
      if (got < len) {
        // A cut-off sub-block keeps the bytes that did arrive, and the frame is decoded as far as
        // they go.
        data.resize(at + static_cast<size_t>(std::max<int64_t>(got, 0)));
        break;
      }
    }
  }
  if (width <= 0 || height <= 0 || !buffer) return true;
  const int64_t pixels = int64_t{width} * height;
  TZVLZWDecoder decoder;
  if (!interlaced) {
    res = decoder.Decode(data.data(), static_cast<int64_t>(data.size()), codeSize, buffer, pixels);
    // Also wipes stray bytes that the 8-byte copy steps may have left after the last decoded
    // index.
    if (res.Ok() && res.produced < pixels) std::memset(buffer + res.produced, 0, static_cast<size_t>(pixels - res.produced));
  } else {
    // Decoding goes to a separate block because the string table needs consecutive output. If the
    // data is rejected, buffer is left untouched here, unlike in the branch above, which may have
    // filled part of it.
    std::vector<uint8_t> linear(static_cast<size_t>(pixels));
    res = decoder.Decode(data.data(), static_cast<int64_t>(data.size()), codeSize, linear.data(), pixels);
    if (res.Ok()) {
      if (res.produced < pixels) std::memset(linear.data() + res.produced, 0, static_cast<size_t>(pixels - res.produced));
      for (int32_t k = 0; k < height; ++k)
        std::memcpy(buffer + int64_t{GIFInterlacedRow(k, height)} * width, linear.data() + int64_t{k} * width,
                    static_cast<size_t>(width));
    }
  }
  if (!res.Ok()) {
    stream.SetPosition(start);
    return false;
  }
  return true;
}

// ---- Encoder --------------------------------------------------------------------------------

namespace {

constexpr int32_t kHashSize = 5003;
constexpr int32_t kHashShift = 4;  // 8 - (doublings of 5003 up to 65536)
constexpr int32_t kPacketSize = 254;

// Greedy matcher for one frame: it extends the current string while the table knows it, otherwise
// emits its code and starts again at the pixel that did not fit. Run is meant for one call per
// object, as it does not reset the table or the bit buffer at its start.
class TLZWEncoder {
 public:
  TLZWEncoder(std::vector<uint8_t>& out, int32_t codeSize) : out_(out), codeSize_(codeSize) {
    clear_ = 1 << codeSize;
    end_ = clear_ + 1;
    width_ = codeSize + 1;
    maxCode_ = (1 << width_) - 1;
    next_ = clear_ + 2;
    std::fill(std::begin(keys_), std::end(keys_), -1);
  }

  void Run(int32_t height, int32_t width, const uint8_t* indices, bool interlaced) {
    // Cuts indices to codeSize bits so that none can collide with the clear or end code.
    const uint32_t pixelMask = static_cast<uint32_t>(clear_ - 1);
    Output(clear_);
    // Negative means no string has begun. It is not reset between rows, so strings run on across
    // row ends.
    int32_t ent = -1;
    for (int32_t k = 0; k < height; ++k) {
      const int32_t row = interlaced ? GIFInterlacedRow(k, height) : k;
      const uint8_t* p = indices + int64_t{row} * width;
      for (int32_t x = 0; x < width; ++x) {
        const int32_t c = static_cast<int32_t>(p[x] & pixelMask);
        if (ent < 0) {
          ent = c;
          continue;
        }
        const int32_t key = (c << kMaxWidth) + ent;
        // Both operands are below 4096, so the slot stays below 4096 and within the table.
        int32_t slot = (c << kHashShift) ^ ent;
        if (keys_[slot] == key) {
          ent = codes_[slot];
          continue;
        }
        bool found = false;
        if (keys_[slot] >= 0) {
          // 5003 is prime, so any step from 1 to 5002 reaches every slot. Fewer than 4096 entries
          // are ever stored, so the probe always meets either the key or a free slot, and that
          // free slot receives the new entry.
          const int32_t step = slot == 0 ? 1 : kHashSize - slot;
          do {
            slot -= step;
            if (slot < 0) slot += kHashSize;
            if (keys_[slot] == key) {
              ent = codes_[slot];
              found = true;
              break;
            }
          } while (keys_[slot] >= 0);
        }
        if (found) continue;
        Output(ent);
        ent = c;
        if (next_ < kTableSize) {
          codes_[slot] = static_cast<uint16_t>(next_++);
          keys_[slot] = key;
        } else {
          std::fill(std::begin(keys_), std::end(keys_), -1);
          next_ = clear_ + 2;
          // The flag takes effect inside Output after the clear code has been written, so the
          // clear code itself still has the old width.
          clearFlag_ = true;
          Output(clear_);
        }
      }
    }
    if (ent >= 0) Output(ent);
    Output(end_);
  }

 private:
  void Output(int32_t code) {
    accum_ |= static_cast<uint64_t>(code) << accBits_;
    accBits_ += width_;
    while (accBits_ >= 8) {
      Byte(static_cast<uint8_t>(accum_));
      accum_ >>= 8;
      accBits_ -= 8;
    }
    // Checked after the code is written, because the decoder defines each entry one code later
    // than this side does.
    if (next_ > maxCode_ || clearFlag_) {
      if (clearFlag_) {
        width_ = codeSize_ + 1;
        maxCode_ = (1 << width_) - 1;
        clearFlag_ = false;
      } else {
        ++width_;
        // At 12 bits the limit is 4096, which next_ can reach but not exceed, so the width never
        // grows to 13.
        maxCode_ = width_ == kMaxWidth ? kTableSize : (1 << width_) - 1;
      }
    }
    if (code == end_) {
      while (accBits_ > 0) {
        Byte(static_cast<uint8_t>(accum_));
        accum_ >>= 8;
        accBits_ = std::max(0, accBits_ - 8);
      }
      FlushPacket();
    }
  }
  void Byte(uint8_t b) {
    packet_[packetLen_++] = b;
    if (packetLen_ >= kPacketSize) FlushPacket();
  }
  void FlushPacket() {
    // An empty packet must not be written, since a zero length byte is the block terminator.
    if (packetLen_ == 0) return;
    out_.push_back(static_cast<uint8_t>(packetLen_));
    out_.insert(out_.end(), packet_, packet_ + packetLen_);
    packetLen_ = 0;
  }

  std::vector<uint8_t>& out_;
  int32_t codeSize_;
  int32_t clear_ = 0, end_ = 0, width_ = 0, maxCode_ = 0, next_ = 0;
  bool clearFlag_ = false;
  uint64_t accum_ = 0;
  int32_t accBits_ = 0;
  int32_t keys_[kHashSize];
  uint16_t codes_[kHashSize] = {};
  uint8_t packet_[kPacketSize] = {};
  int32_t packetLen_ = 0;
};

}  // namespace

std::vector<uint8_t> EncodeGIFLZWToMemory(int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                                          bool interlaced) {
  const int32_t codeSize = std::clamp(bitsPerPixel, kZVLZWMinCodeSize, 8);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(std::min<int64_t>(int64_t{std::max(width, 0)} * std::max(height, 0), 1 << 24)) + 16);
  out.push_back(static_cast<uint8_t>(codeSize));
  auto encoder = std::make_unique<TLZWEncoder>(out, codeSize);
  // Without indices or pixels the output still holds a clear and an end code: at code size 2 these
  // are 4 | 5 << 3 = 44, giving the bytes 2, 1, 44, 0.
  encoder->Run(indices ? std::max(height, 0) : 0, std::max(width, 0), indices, interlaced);
  out.push_back(0);
  return out;
}

bool EncodeGIFLZW(TZVStream& stream, int32_t height, int32_t width, int32_t bitsPerPixel, const uint8_t* indices,
                  bool interlaced) {
  const std::vector<uint8_t> bytes = EncodeGIFLZWToMemory(height, width, bitsPerPixel, indices, interlaced);
  return stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace zelvaro
