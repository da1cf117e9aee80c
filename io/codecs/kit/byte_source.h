// A buffered byte source over a stream for decoders that read byte by byte (text headers,
// run-length packets) and in large blocks (raw rows). Single bytes come from the buffer; block
// reads larger than the buffer go straight to the stream after the buffered bytes, so a raw
// row lands in the image row without a copy. The end of the stream is never waited for: a read
// past it returns what there was, and Get() returns -1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

class TZVByteSource {
 public:
  explicit TZVByteSource(TZVStream& s, int32_t bufferSize = 64 << 10)
      : s_(s), buf_(static_cast<size_t>(std::max(bufferSize, 16))) {}

  // The next byte, or -1 at the end of the stream.
  int Get() {
    if (pos_ < len_) return buf_[pos_++];
    return Refill() ? buf_[pos_++] : -1;
  }
  int Peek() {
    if (pos_ < len_) return buf_[pos_];
    return Refill() ? buf_[pos_] : -1;
  }
  // Reads up to n bytes; returns how many were read (fewer only at the end of the stream).
  int64_t Read(void* dst, int64_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    int64_t got = 0;
    const int64_t have = static_cast<int64_t>(len_ - pos_);
    if (have > 0) {
      const int64_t k = std::min(have, n);
      std::memcpy(d, buf_.data() + pos_, static_cast<size_t>(k));
      pos_ += static_cast<size_t>(k);
      got = k;
    }
    if (got == n) return got;
    if (n - got >= static_cast<int64_t>(buf_.size())) {  // large: straight into the caller's memory
      if (eof_) return got;
      const int64_t r = s_.Read(d + got, n - got);
      if (r > 0) got += r;
      if (got < n) eof_ = true;
      return got;
    }
    while (got < n && Refill()) {
      const int64_t k = std::min(static_cast<int64_t>(len_ - pos_), n - got);
      std::memcpy(d + got, buf_.data() + pos_, static_cast<size_t>(k));
      pos_ += static_cast<size_t>(k);
      got += k;
    }
    return got;
  }
  // Reads n bytes; what the stream did not hold is zero-filled. Returns the bytes really read.
  int64_t ReadOrZero(void* dst, int64_t n) {
    const int64_t got = Read(dst, n);
    if (got < n) std::memset(static_cast<uint8_t*>(dst) + got, 0, static_cast<size_t>(n - got));
    return got;
  }
  // Skips up to n bytes; returns how many were skipped.
  int64_t Skip(int64_t n) {
    int64_t done = std::min(static_cast<int64_t>(len_ - pos_), n);
    pos_ += static_cast<size_t>(done);
    if (done == n) return done;
    const int64_t left = s_.Remaining();
    const int64_t k = std::min(left, n - done);
    if (k > 0 && s_.Skip(k)) done += k;
    if (done < n) eof_ = true;
    return done;
  }
  // The stream position of the next byte.
  int64_t Position() { return s_.Position() - static_cast<int64_t>(len_ - pos_); }
  // Bytes between the next byte and the end of the stream.
  int64_t Remaining() { return static_cast<int64_t>(len_ - pos_) + s_.Remaining(); }
  bool AtEnd() { return Peek() < 0; }

  // Direct access to the buffered bytes, for tight scanning loops: [Data(), Data() + Available()).
  const uint8_t* Data() const { return buf_.data() + pos_; }
  int64_t Available() const { return static_cast<int64_t>(len_ - pos_); }
  void Consume(int64_t n) { pos_ += static_cast<size_t>(n); }
  // Refills when the buffer is empty; false at the end of the stream.
  bool Refill() {
    if (pos_ < len_) return true;
    if (eof_) return false;
    pos_ = len_ = 0;
    const int64_t r = s_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    len_ = static_cast<size_t>(r);
    return true;
  }

 private:
  TZVStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace zelvaro
