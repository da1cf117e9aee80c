// The optional 12-byte header the controller writes before an image saved to a stream:
// bytes 0-3 the tag ("JFIF", "PCX2" or "TIFF"), byte 4 zero, bytes 5-7 zero, bytes 8-11 the
// image's length in bytes (32-bit little-endian), filled in after the image by seeking back.
#pragma once

#include <cstdint>
#include <string>

#include "core/stream.h"

namespace zelvaro {

inline constexpr int64_t kZVStreamHeaderSize = 12;
inline constexpr const char* kZVStreamTagJPEG = "JFIF";
inline constexpr const char* kZVStreamTagPCX = "PCX2";
inline constexpr const char* kZVStreamTagTIFF = "TIFF";

// Writes a header with `tag` (at most 4 characters) and `length` at the stream position.
bool ZVWriteStreamHeader(TZVStream& stream, const std::string& tag, uint32_t length);

// Reads a header at the stream position. True when the tag matches `tag`, bytes 4-7 are zero
// and the length fits in the bytes that follow the header; the stream is then positioned after
// the header. Otherwise false, and the position is unchanged.
bool ZVReadStreamHeader(TZVStream& stream, const std::string& tag, uint32_t& length);

// True when the stream at its position starts with a header of `tag` (position unchanged).
bool ZVHasStreamHeader(TZVStream& stream, const std::string& tag);

// Writes a placeholder header on Begin and completes it on End: the length of what was written
// in between, then the stream is left after the image. End fails (and writes nothing) when no
// header was begun, the stream cannot seek back, or the image is longer than 4 GiB - 1.
class TZVStreamHeaderWriter {
 public:
  bool Begin(TZVStream& stream, const std::string& tag);
  bool End();

 private:
  TZVStream* stream_ = nullptr;
  std::string tag_;
  int64_t start_ = -1;
};

// A read-only window onto `length` bytes of another stream starting at the absolute source
// position `offset`: a reader given it cannot read past the image a header announced.
class TZVStreamWindow : public TZVStream {
 public:
  TZVStreamWindow(TZVStream& source, int64_t offset, int64_t length);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  // Positions 0 to length; anything else fails (-1).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return length_; }

 private:
  TZVStream& source_;
  int64_t offset_;
  int64_t length_;
  int64_t pos_ = 0;
};

}  // namespace zelvaro
