/*
 * Frames an image in a stream with a 12-byte header and confines reading to a byte range of
 * another stream. Writing and reading share one tag encoding, so an empty or overlong tag fails
 * before any byte moves. The writer class needs Begin before End: Begin puts down a header with
 * length 0, and End measures the distance and writes the header again over it.
 */
#include "io/stream_header.h"

#include <cstring>

namespace zelvaro {

namespace {

// The five tag bytes: up to four characters, zero-padded.
bool TagBytes(const std::string& tag, uint8_t out[5]) {
  if (tag.empty() || tag.size() > 4) return false;
  std::memset(out, 0, 5);
  std::memcpy(out, tag.data(), tag.size());
  return true;
}

}  // namespace

bool ZVWriteStreamHeader(TZVStream& stream, const std::string& tag, uint32_t length) {
  uint8_t h[kZVStreamHeaderSize] = {};
  if (!TagBytes(tag, h)) return false;
  StoreU32LE(h + 8, length);
  return stream.WriteBuffer(h, kZVStreamHeaderSize);
}

bool ZVReadStreamHeader(TZVStream& stream, const std::string& tag, uint32_t& length) {
  length = 0;
  uint8_t want[5];
  if (!TagBytes(tag, want)) return false;
  const int64_t start = stream.Position();
  if (start < 0) return false;
  uint8_t h[kZVStreamHeaderSize];
  if (!stream.ReadBuffer(h, kZVStreamHeaderSize)) {
    stream.SetPosition(start);
    return false;
  }
  const uint32_t len = LoadU32LE(h + 8);
  // Remaining is taken after the header was read, so it counts only what follows: in a 20-byte
  // stream with the header at 0, a length of 8 passes and 9 is refused.
  const bool ok = std::memcmp(h, want, 5) == 0 && h[5] == 0 && h[6] == 0 && h[7] == 0 &&
                  static_cast<int64_t>(len) <= stream.Remaining();
  if (!ok) {
    stream.SetPosition(start);
    return false;
  }
  length = len;
  return true;
}

bool ZVHasStreamHeader(TZVStream& stream, const std::string& tag) {
  const int64_t start = stream.Position();
  uint32_t len = 0;
  const bool ok = ZVReadStreamHeader(stream, tag, len);
  stream.SetPosition(start);
  return ok;
}

bool TZVStreamHeaderWriter::Begin(TZVStream& stream, const std::string& tag) {
  stream_ = nullptr;
  start_ = stream.Position();
  if (start_ < 0 || !ZVWriteStreamHeader(stream, tag, 0)) return false;
  stream_ = &stream;
  tag_ = tag;
  return true;
}

bool TZVStreamHeaderWriter::End() {
  if (!stream_) return false;
  TZVStream& s = *stream_;
  // Forgetting the stream before the checks makes a second End fail, whatever the outcome of this
  // one.
  stream_ = nullptr;
  const int64_t end = s.Position();
  // With the header at 100 and the stream now at 612, the length is 612 - 100 - 12 = 500.
  const int64_t length = end - start_ - kZVStreamHeaderSize;
  if (end < 0 || length < 0 || length > int64_t{UINT32_MAX}) return false;
  if (!s.SetPosition(start_)) return false;
  const bool ok = ZVWriteStreamHeader(s, tag_, static_cast<uint32_t>(length));
  return s.SetPosition(end) && ok;
}

TZVStreamWindow::TZVStreamWindow(TZVStream& source, int64_t offset, int64_t length)
    : source_(source), offset_(offset < 0 ? 0 : offset), length_(length < 0 ? 0 : length) {}

int64_t TZVStreamWindow::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= length_) return 0;
  if (count > length_ - pos_) count = length_ - pos_;
  // The source is positioned before each read because it may have been moved since the last one.
  if (!source_.SetPosition(offset_ + pos_)) return 0;
  const int64_t got = source_.Read(buffer, count);
  if (got > 0) pos_ += got;
  return got > 0 ? got : 0;
}

int64_t TZVStreamWindow::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : length_;
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base < INT64_MIN - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > length_) return -1;
  pos_ = target;
  return pos_;
}

}  // namespace zelvaro
