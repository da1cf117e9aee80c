// Pieces the GIF reader, the frame composer and the frame editors share: the block scanner that
// walks a file once (header, tables, extensions, image descriptors, data sub-blocks), the decoded
// description of one image, and the conversion of a frame's indices into a bitmap.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/types.h"
#include "image/pixel_format.h"
#include "io/codecs/gif/gif_lzw.h"
#include "io/params_types.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TZVMask;
class TIOParams;

namespace gif {

static_assert(std::endian::native == std::endian::little, "the row expanders store little-endian words");

inline constexpr int32_t kReadAhead = 64 * 1024;
inline constexpr uint8_t kExtension = 0x21;
inline constexpr uint8_t kImage = 0x2C;
inline constexpr uint8_t kTrailer = 0x3B;
inline constexpr uint8_t kLabelGCE = 0xF9;
inline constexpr uint8_t kLabelComment = 0xFE;
inline constexpr uint8_t kLabelApplication = 0xFF;

using TGIFTable = std::array<TRGB, 256>;

// Header and global colour table.
struct TGIFScreen {
  std::string version;  // the first six bytes
  int32_t width = 0;
  int32_t height = 0;
  uint8_t flags = 0;
  uint8_t backgroundIndex = 0;
  uint8_t aspect = 0;
  bool hasGlobal = false;
  int32_t globalBits = 0;   // (flags and 7) + 1
  int32_t globalCount = 0;  // 2^globalBits
  TGIFTable global{};       // B,G,R; entries beyond the table (and a short table) are black
  // Colour of the background index: black without a global table or for an index beyond it.
  TRGB Background() const;
};

// Graphic control extension in force for an image.
struct TGIFControl {
  bool present = false;
  uint8_t flags = 0;
  uint16_t delay = 0;
  uint8_t transparentIndex = 0;
  bool Transparent() const { return flags & 1; }
  int32_t Disposal() const { return (flags & 0x1C) >> 2; }
};

// One image descriptor, its local table and the control extension before it.
struct TGIFImage {
  int32_t index = 0;  // 0-based position among the image descriptors
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint8_t flags = 0;
  bool interlaced = false;
  bool hasLocal = false;
  int32_t localBits = 0;
  TGIFTable local{};
  TGIFControl control;
  bool truncated = false;  // the local table ran past the end of the data

  bool Empty() const { return width <= 0 || height <= 0; }
  // The colour table in force: local, else global, else 256 black entries (bits 8).
  const TGIFTable& Table(const TGIFScreen& s) const { return hasLocal ? local : s.hasGlobal ? s.global : BlackTable(); }
  int32_t TableBits(const TGIFScreen& s) const { return hasLocal ? localBits : s.hasGlobal ? s.globalBits : 8; }
  int32_t TableCount(const TGIFScreen& s) const { return 1 << TableBits(s); }
  // True when the table in force is exactly black, white: the frame is read as zv1g.
  bool IsBlackWhite(const TGIFScreen& s) const;
  // The pixel format a frame read gives: zv1g, zv8p (native) or zv24RGB.
  TZVPixelFormat Format(const TGIFScreen& s, bool native) const;
  static const TGIFTable& BlackTable();
};

// Walks the blocks of a GIF stream once, from the header to the trailer. Extensions are handled
// on the way (the control extension is kept for the next image, comments are collected, anything
// else is skipped by its sub-blocks); Next stops at each image descriptor, after which the caller
// reads or skips that image's data. The stream should be a buffered one: the scanner reads field by
// field.
class TGIFScanner {
 public:
  enum TNext { gnImage, gnEnd };

  TGIFScanner(TZVStream& stream, const TProgressRec& progress) : s_(stream), progress_(progress) {}

  // Reads the header and the global table. A stream that does not start with "GIF" or ends within
  // the 13 header bytes fails (abort flag and reason).
  bool ReadHeader();
  // Advances to the next image descriptor and reads it with its local table, or to the end
  // (trailer, end of data, or a block cut off by the end of the data).
  TNext Next(TGIFImage& image);
  // After gnImage: the code-size byte and all data sub-blocks appended to `data` (cleared first).
  // False when the data ended before the block terminator (what there is stays in `data`).
  bool ReadData(std::vector<uint8_t>& data, int32_t& codeSize);
  // After gnImage: skips the code-size byte and the sub-blocks. False when cut off.
  bool SkipData();

  const TGIFScreen& Screen() const { return screen_; }
  int32_t ImageCount() const { return images_; }
  const std::vector<std::string>& Comments() const { return comments_; }
  std::vector<std::string>& Comments() { return comments_; }
  // A block or table was cut off by the end of the data.
  bool Truncated() const { return truncated_; }
  // Offset from the start of the GIF (the stream position at construction... of ReadHeader).
  int64_t Offset() { return s_.Position() - start_; }
  int64_t Start() const { return start_; }
  // Continues a scan at `offset` (from the start of the GIF) with `images` descriptors seen.
  bool Resume(int64_t offset, int32_t images);

 private:
  bool SkipSubBlocks();
  TZVStream& s_;
  const TProgressRec& progress_;
  TGIFScreen screen_;
  TGIFControl pending_;
  int64_t start_ = 0;
  int32_t images_ = 0;
  std::vector<std::string> comments_;
  bool truncated_ = false;
};

// Comment bytes as library text (UTF-8): valid UTF-8 stays as it is, anything else is read as
// Latin-1. The text ends at the first NUL.
std::string CommentText(const uint8_t* data, size_t size);

// Fills the header fields of the GIF group (version, screen, ratio, background), resets the
// resolution and sets SamplesPerPixel to 1.
void FillScreenParams(TIOParams& params, const TGIFScreen& screen);
// Fills the fields of one frame: position, size, delay, transparency, interlace, disposal,
// BitsPerSample and the colour map.
void FillFrameParams(TIOParams& params, const TGIFScreen& screen, const TGIFImage& image);

// The decoded indices of one frame, in stored order (an interlaced frame's rows as they were
// stored), and how many of them the data reached. The buffer is reused from frame to frame and
// not cleared: only the first `produced` bytes are ever read.
struct TGIFIndices {
  std::unique_ptr<uint8_t[]> buffer;
  int64_t capacity = 0;
  int64_t produced = 0;
  const uint8_t* Data() const { return buffer.get(); }
  bool Empty() const { return !buffer; }
  // Room for n indices (false when memory runs out).
  bool Reserve(int64_t n);
};

// Packed colours of a table for the row expanders: b | g << 8 | r << 16.
void PackTable(const TGIFTable& table, uint32_t* packed);
// Writes n pixels of 3 bytes (B, G, R) from indices through a packed table.
inline void ExpandIndices(const uint8_t* s, uint8_t* d, int32_t n, const uint32_t* packed) {
  int32_t x = 0;
  // Four pixels make three whole 32-bit words.
  for (; x + 4 <= n; x += 4, d += 12) {
    const uint32_t v0 = packed[s[x]], v1 = packed[s[x + 1]], v2 = packed[s[x + 2]], v3 = packed[s[x + 3]];
    const uint32_t w0 = v0 | (v1 << 24), w1 = (v1 >> 8) | (v2 << 16), w2 = (v2 >> 16) | (v3 << 8);
    std::memcpy(d, &w0, 4);
    std::memcpy(d + 4, &w1, 4);
    std::memcpy(d + 8, &w2, 4);
  }
  for (; x < n; ++x, d += 3) {
    const uint32_t v = packed[s[x]];
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
  }
}

// Decodes the current image's data (the scanner is right after its descriptor): gathers the
// sub-blocks into `data`, checks that the declared size is plausible for the data and decodes.
// An empty frame consumes its data and decodes nothing. Failures set the abort flag with a reason
// (a rejected code stream, a size the data cannot back, no memory); a cut-off data block gives a
// truncation warning.
bool DecodeImage(TGIFScanner& scanner, const TGIFImage& image, TZVLZWDecoder& decoder, std::vector<uint8_t>& data,
                 TGIFIndices& out, const TProgressRec& progress);

// Writes a decoded frame into `bitmap` in the frame's pixel format (zv1g, zv8p with the table as
// palette, or zv24RGB): pixels the data did not reach are black. With `mask` and a transparent
// frame, the mask gets the frame's transparency (8 bits, 0 = transparent); it is reset when no pixel
// is transparent. False (abort flag set) when the bitmap cannot be allocated.
bool FrameToBitmap(const TGIFScreen& screen, const TGIFImage& image, const TGIFIndices& indices, bool native,
                   TZVBitmap& bitmap, std::unique_ptr<TZVMask>* mask, const TProgressRec& progress);

// Copies an 8-bit mask of the bitmap's size into its alpha channel.
void MaskToAlpha(const TZVMask& mask, TZVBitmap& bitmap);

// FNV-1a over bytes: identifies a file's content in the composition cache.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t h = 1469598103934665603ull);

}  // namespace gif
}  // namespace zelvaro
