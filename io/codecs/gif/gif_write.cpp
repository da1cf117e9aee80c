// The GIF writer and the editors of multi-frame files (insert, delete, loop block).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform.h"
#include "image/bitmap.h"
#include "image/quantizer.h"
#include "io/codecs/gif/gif.h"
#include "io/codecs/gif/gif_internal.h"
#include "io/codecs/gif/gif_lzw.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"

namespace zelvaro {
namespace gif {

namespace {

// The screen and frame sizes are 16-bit fields.
constexpr int32_t kMaxSide = 65535;
// The length of a sub-block is a single byte, and 0 is the terminator.
constexpr int32_t kMaxSubBlock = 255;

// Low byte first, as GIF stores its numbers: 300 is 0x012C and goes out as 2C 01. Bits above the
// lowest 16 are lost.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// Writes red, green, blue, the order ReadTable expects. No count is written, so the map must have
// exactly the 2^bits entries announced in the flags.
void PutTable(std::vector<uint8_t>& v, const std::vector<TRGB>& map) {
  for (const TRGB& c : map) {
    v.push_back(c.r);
    v.push_back(c.g);
    v.push_back(c.b);
  }
}

// Index of the entry nearest to c among the first n (sum of absolute channel differences; the
// first entry wins a tie).
int32_t NearestEntry(const std::vector<TRGB>& map, int32_t n, TRGB c) {
  // An empty map or n = 0 gives index 0.
  int32_t best = 0, bestD = INT32_MAX;
  for (int32_t i = 0; i < n && i < static_cast<int32_t>(map.size()); ++i) {
    const TRGB m = map[static_cast<size_t>(i)];
    const int32_t d = std::abs(m.r - c.r) + std::abs(m.g - c.g) + std::abs(m.b - c.b);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// An image reduced to one index a pixel, with its colour table.
struct TIndexedImage {
  int32_t width = 0, height = 0;
  // Sets the size of the table and is passed to the LZW encoder, so each value in indices must be
  // below 2^bits.
  int32_t bits = 8;
  int32_t colors = 256;  // usable entries; with alpha the next one (colors) is the transparent index
  bool alpha = false;
  std::vector<TRGB> map;  // 2^bits entries
  // One byte a pixel, row by row from the top. The order stays plain for interlaced output too;
  // the encoder receives the interlace flag instead.
  std::vector<uint8_t> indices;
  int32_t backgroundIndex = 0;
  // With alpha this is the reserved index; otherwise it is the entry nearest to the transparent
  // colour of the parameters.
  int32_t transparentIndex = 0;
};

bool HasAlpha(TZVBitmap& b) {
  return b.HasAlphaChannel() || (b.PixelFormat() == zv32RGB && b.AlphaLocation() == iaRGBA);
}

// Gives a separate 24-bit image and leaves the source as it is; null means the allocation failed.
std::unique_ptr<TZVBitmap> Copy24(TZVBitmap& src) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), zv24RGB)) return nullptr;
  copy->CopyAndConvertFormat(src);
  return copy;
}

// Two distinct colours exactly (a 24-bit view of the image): their values, darker first.
bool TwoColours(TZVBitmap& src24, TRGB& dark, TRGB& light) {
  bool haveA = false, haveB = false;
  TRGB a{}, b{};
  for (int32_t y = 0; y < src24.Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGB*>(src24.Scanline(y));
    if (!p) return false;
    for (int32_t x = 0; x < src24.Width(); ++x) {
      const TRGB c = p[x];
      if (!haveA) {
        a = c;
        haveA = true;
      } else if (c == a) {
        continue;
      } else if (!haveB) {
        b = c;
        haveB = true;
      } else if (!(c == b)) {
        return false;
      }
    }
  }
  // An image of a single colour does not count as two, so it takes the same path as one with three
  // or more.
  if (!haveB) return false;
  auto grey = [](TRGB c) { return c.r * 21 + c.g * 71 + c.b * 8; };
  // Orders the pair by weighted brightness. Pure red weighs 255 * 21 = 5355 and pure blue 255 * 8
  // = 2040, so blue is the dark one. Equal weights keep the order of appearance.
  if (grey(b) < grey(a)) std::swap(a, b);
  dark = a;
  light = b;
  return true;
}

// Steps 2 to 4 of a write: the bit depth, the colour table and one index a pixel. With
// `insertMode` an image that cannot be reduced to two colours at 1 bit is written with 8 bits.
bool IndexImage(TZVBitmap& bitmap, TIOParams& params, bool insertMode, TIndexedImage& out, const TProgressRec& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  out.width = w;
  out.height = h;
  out.alpha = HasAlpha(bitmap);
  // A depth outside 1 to 8 is pulled to the nearer end, so the shifts below stay in range.
  int32_t bits = std::clamp(params.BitsPerSample(), 1, 8);
  // With transparency the last index is reserved: at 1 bit that would be white.
  if (out.alpha && bits < 2) bits = 2;
  const int64_t pixels = int64_t{w} * h;
  try {
    // The zero fill also decides what a row without a scanline becomes: index 0 throughout.
    out.indices.assign(static_cast<size_t>(pixels), 0);
  } catch (const std::bad_alloc&) {
    return progress.Fail(zveTooLarge, "out of memory");
  }

  std::unique_ptr<TZVBitmap> copy;
  // A 1-bit source gives its bits directly, an image of exactly two colours is split by
  // comparison, and anything else is either converted to 1 bit or, for an insert, sent on to the
  // 8-bit path.
  if (bits == 1) {
    TZVBitmap* src = &bitmap;
    TRGB dark{}, light{};
    bool viaPair = false;
    if (bitmap.PixelFormat() != zv1g) {
      TZVBitmap* v24 = &bitmap;
      if (bitmap.PixelFormat() != zv24RGB) {
        copy = Copy24(bitmap);
        if (!copy) return progress.Fail(zveTooLarge, "out of memory");
        v24 = copy.get();
      }
      if (TwoColours(*v24, dark, light)) {
        viaPair = true;
        for (int32_t y = 0; y < h; ++y) {
          const auto* p = reinterpret_cast<const TRGB*>(v24->Scanline(y));
          uint8_t* d = out.indices.data() + int64_t{y} * w;
          // TwoColours has shown that there is no third colour, so a pixel that is not the dark
          // one must be the light one.
          for (int32_t x = 0; x < w && p; ++x) d[x] = p[x] == dark ? 0 : 1;
        }
      } else if (insertMode) {
        bits = 8;
      } else {
        auto mono = std::make_unique<TZVBitmap>();
        if (!mono->Allocate(w, h, zv1g)) return progress.Fail(zveTooLarge, "out of memory");
        mono->CopyAndConvertFormat(bitmap);
        copy = std::move(mono);
        src = copy.get();
      }
    }
    if (bits == 1) {
      if (!viaPair) {
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* p = src->Scanline(y);
          uint8_t* d = out.indices.data() + int64_t{y} * w;
          // The leftmost pixel is in the highest bit: x = 10 reads byte 1 and shifts by 5.
          for (int32_t x = 0; x < w && p; ++x) d[x] = (p[x >> 3] >> (7 - (x & 7))) & 1;
        }
      }
      out.bits = 1;
      out.colors = 2;
      // The table is black and white whatever the two colours were: in a blue and red image, blue
      // gets index 0 and is written as black, red as white.
      out.map = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
      out.backgroundIndex = NearestEntry(out.map, 2, params.GIF_Background());
      out.transparentIndex = NearestEntry(out.map, 2, params.GIF_TranspColor());
      return true;
    }
    // Reached when an insert has switched to 8 bits. The 24-bit copy made for the colour test is
    // released before the next one may be made.
    copy.reset();
  }

  out.bits = bits;
  // With alpha one index is held back. At 3 bits this leaves 7 colours, 0 to 6, and index 7 for
  // transparent pixels.
  out.colors = (1 << bits) - (out.alpha ? 1 : 0);
  TZVBitmap* src = &bitmap;
  // The loops below read 8-bit palette rows and 24-bit rows; every other format goes through a
  // 24-bit copy.
  if (bitmap.PixelFormat() != zv8p && bitmap.PixelFormat() != zv24RGB) {
    copy = Copy24(bitmap);
    if (!copy) return progress.Fail(zveTooLarge, "out of memory");
    src = copy.get();
  }
  TZVArrayOfTRGB colorMap;
  TZVQuantizer quantizer(*src, colorMap, out.colors, false);
  // The table keeps its full 2^bits entries even when fewer colours exist; the rest, including the
  // reserved entry, stay black.
  out.map.assign(static_cast<size_t>(1) << bits, TRGB{0, 0, 0});
  for (int32_t i = 0; i < out.colors && i < static_cast<int32_t>(colorMap.size()); ++i)
    out.map[static_cast<size_t>(i)] = colorMap[static_cast<size_t>(i)];
  if (src->PixelFormat() == zv8p) {
    // Indices the table does not hold go to the entry of their colour.
    uint8_t remap[256];
    // With 16 usable colours index 15 stays 15, while index 200 is looked up by its palette colour
    // and limited to 15. Building the table once saves a colour search for each pixel.
    for (int32_t i = 0; i < 256; ++i)
      remap[i] = static_cast<uint8_t>(i < out.colors ? i : std::min(quantizer.GetRGBIndex(src->GetPalette(i)), out.colors - 1));
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* p = src->Scanline(y);
      uint8_t* d = out.indices.data() + int64_t{y} * w;
      for (int32_t x = 0; x < w && p; ++x) d[x] = remap[p[x]];
    }
  } else {
    for (int32_t y = 0; y < h; ++y) {
      const auto* p = reinterpret_cast<const TRGB*>(src->Scanline(y));
      uint8_t* d = out.indices.data() + int64_t{y} * w;
      if (!p) continue;
      quantizer.MapRow(p, d, w);
      // The limit keeps an opaque pixel off the reserved index, where it would turn transparent.
      for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(std::min<int32_t>(d[x], out.colors - 1));
    }
  }
  // Runs after the colours are mapped, because it overwrites their indices. GIF has no partial
  // transparency, so an alpha of 254 becomes fully transparent, just like 0.
  if (out.alpha) {
    TZVBitmap* alpha = nullptr;
    std::unique_ptr<TZVBitmap> alphaCopy;
    if (bitmap.HasAlphaChannel()) {
      alpha = bitmap.AlphaChannelOpt();
    } else {
      // Alpha in the fourth bytes of a zv32RGB image.
      alphaCopy = Copy24(bitmap);
      alpha = alphaCopy ? alphaCopy->AlphaChannelOpt() : nullptr;
    }
    // An alpha plane that is missing or of another size marks no pixel, but the index stays
    // reserved.
    if (alpha && alpha->IsSize(w, h)) {
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* a = alpha->Scanline(y);
        uint8_t* d = out.indices.data() + int64_t{y} * w;
        for (int32_t x = 0; x < w && a; ++x)
          if (a[x] != 255) d[x] = static_cast<uint8_t>(out.colors);
      }
    }
  }
  // The lookup of the quantizer is used where it also mapped the pixels; for a palette image the
  // finished table is searched instead. Neither can return the reserved index.
  if (src->PixelFormat() == zv24RGB)
    out.backgroundIndex = std::min(quantizer.GetRGBIndex(params.GIF_Background()), out.colors - 1);
  else
    out.backgroundIndex = NearestEntry(out.map, out.colors, params.GIF_Background());
  out.transparentIndex = out.alpha ? out.colors : NearestEntry(out.map, out.colors, params.GIF_TranspColor());
  return true;
}

// Must come directly before the descriptor of its image, since TGIFScanner gives a control block
// to the next image it meets.
void PutControl(std::vector<uint8_t>& v, const TIndexedImage& img, TIOParams& params) {
  const bool transparent = img.alpha || params.GIF_FlagTranspColor();
  v.insert(v.end(), {kExtension, kLabelGCE, 4});
  // The disposal action sits in bits 2 to 4 and the transparency flag in bit 0: action 2 with
  // transparency gives (2 << 2) | 1 = 9.
  v.push_back(static_cast<uint8_t>(((static_cast<int32_t>(params.GIF_Action()) & 7) << 2) | (transparent ? 1 : 0)));
  Put16(v, static_cast<uint32_t>(params.GIF_DelayTime()) & 0xFFFF);
  // The index is written even when the flag is off, because the block has a fixed length of four
  // bytes.
  v.push_back(static_cast<uint8_t>(img.transparentIndex));
  v.push_back(0);
}

// The caller chooses the flags and must write a local table right after this when it sets 0x80.
// The size fits 16 bits because CheckWritable ran first.
void PutDescriptor(std::vector<uint8_t>& v, const TIndexedImage& img, TIOParams& params, uint8_t flags) {
  v.push_back(kImage);
  Put16(v, static_cast<uint32_t>(params.GIF_XPos()) & 0xFFFF);
  Put16(v, static_cast<uint32_t>(params.GIF_YPos()) & 0xFFFF);
  Put16(v, static_cast<uint32_t>(img.width));
  Put16(v, static_cast<uint32_t>(img.height));
  v.push_back(flags);
}

// The encoder takes the height before the width. Its output goes in unchanged, so it has to
// include the code size byte in front and the terminator at the end.
void PutCodeData(std::vector<uint8_t>& v, const TIndexedImage& img, bool interlaced) {
  const std::vector<uint8_t> code = EncodeGIFLZWToMemory(img.height, img.width, img.bits, img.indices.data(), interlaced);
  v.insert(v.end(), code.begin(), code.end());
}

// One comment extension per non-empty line, in sub-blocks of at most 255 bytes.
void PutComments(std::vector<uint8_t>& v, const TZVStringList& lines) {
  for (const std::string& line : lines) {
    // An empty line would produce an extension without any data.
    if (line.empty()) continue;
    v.push_back(kExtension);
    v.push_back(kLabelComment);
    for (size_t at = 0; at < line.size(); at += kMaxSubBlock) {
      // A line of 300 bytes becomes sub-blocks of 255 and 45. The split may fall inside a UTF-8
      // character, which the scanner allows for by joining the sub-blocks before decoding.
      const size_t n = std::min<size_t>(kMaxSubBlock, line.size() - at);
      v.push_back(static_cast<uint8_t>(n));
      v.insert(v.end(), line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    v.push_back(0);
  }
}

// Takes the first six characters of the version parameter when they begin with "GIF", so that the
// header keeps its fixed length; anything else gives the default.
std::string HeaderVersion(const TIOParams& params) {
  const std::string& v = params.GIF_Version();
  if (v.size() >= 6 && v.compare(0, 3, "GIF") == 0) return v.substr(0, 6);
  return "GIF89a";
}

// Both writers call this before IndexImage, which relies on a size that is not empty, and before
// the sizes are cut to 16 bits.
bool CheckWritable(TZVBitmap& bitmap, const TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "no image to write");
  if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide)
    return progress.Fail(zveTooLarge, "GIF images are at most 65535 x 65535 pixels");
  return true;
}

// ---- Copying blocks ---------------------------------------------------------------------------

// Reads from a buffered stream, copying into `out` what the caller keeps.
class TBlockCopier {
 public:
  // With a null output the same calls still walk the stream, so dropping a block needs no second
  // parser.
  TBlockCopier(TZVStream& s, std::vector<uint8_t>* out) : s_(s), out_(out) {}
  bool Byte(uint8_t& b) {
    if (!s_.ReadU8(b)) return false;
    if (out_) out_->push_back(b);
    return true;
  }
  // Works in pieces of up to 768 bytes, the size of the largest colour table. A failure can leave
  // earlier pieces in the output, so callers give up the whole result then.
  bool Bytes(int64_t n) {
    if (n <= 0) return true;
    uint8_t buf[768];
    while (n > 0) {
      const int64_t k = std::min<int64_t>(n, sizeof buf);
      if (!s_.ReadBuffer(buf, k)) return false;
      if (out_) out_->insert(out_->end(), buf, buf + k);
      n -= k;
    }
    return true;
  }
  // Sub-blocks up to and including the terminator.
  bool SubBlocks() {
    // The length bytes and the final 0 go through Byte and are therefore copied along with the
    // data.
    for (;;) {
      uint8_t n = 0;
      if (!Byte(n)) return false;
      if (n == 0) return true;
      if (!Bytes(n)) return false;
    }
  }
  void SetOutput(std::vector<uint8_t>* out) { out_ = out; }
  std::vector<uint8_t>* Output() const { return out_; }

 private:
  TZVStream& s_;
  // Not owned; null means that the bytes are read and discarded.
  std::vector<uint8_t>* out_;
};

// Copies the 13-byte header (version forced to 89a) and the global table. 0: not a GIF, -1: cut
// off, 1: done. `screen` (when given) receives the header bytes.
int32_t CopyHeader(TZVStream& s, std::vector<uint8_t>& out, uint8_t* header = nullptr) {
  // On 0 or -1 the output may hold a partial header, and callers must not use it.
  uint8_t h[13] = {};
  const int64_t got = std::max<int64_t>(s.Read(h, 13), 0);
  if (got < 3 || std::memcmp(h, "GIF", 3) != 0) return 0;
  if (got < 13) return -1;
  // The version is raised because the editors add control and application extensions, which belong
  // to 89a.
  std::memcpy(h + 3, "89a", 3);
  if (header) std::memcpy(header, h, 13);
  out.insert(out.end(), h, h + 13);
  if (h[10] & 0x80) {
    TBlockCopier c(s, &out);
    // Three bytes an entry: a depth field of 7 gives 3 << 8 = 768 bytes, a field of 0 gives 6.
    if (!c.Bytes(int64_t{3} << ((h[10] & 7) + 1))) return -1;
  }
  return 1;
}

// Copies one image after its 0x2C byte: descriptor, local table, code size, sub-blocks.
bool CopyImage(TBlockCopier& c) {
  // The descriptor is kept locally because its last byte tells whether a colour table follows and
  // how long it is. The caller writes the 0x2C byte itself.
  uint8_t d[9];
  for (uint8_t& b : d)
    if (!c.Byte(b)) return false;
  if (d[8] & 0x80)
    if (!c.Bytes(int64_t{3} << ((d[8] & 7) + 1))) return false;
  uint8_t cs = 0;
  return c.Byte(cs) && c.SubBlocks();
}

// Makes the temporary names differ for calls within the same clock tick; atomic, so that threads
// cannot draw the same number.
std::atomic<uint32_t> gTempCounter{0};

// Replaces a regular file by `bytes`: written beside it, then renamed over it.
bool ReplaceFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
  // The old file stays in place until the rename, so a failed write leaves it as it was. The
  // temporary file lies in the same directory, which keeps the rename within one file system.
  if (!IsRegularFile(fileName)) return false;
  const std::string temp =
      fileName + ".zvgif-" + std::to_string(TickCount64() & 0xFFFFFF) + "-" + std::to_string(gTempCounter.fetch_add(1)) + ".tmp";
  std::error_code ec;
  {
    auto file = TZVFileStream::Open(temp, fmCreate);
    if (!file) return false;
    // The flush is part of the test, so data that could not be written out does not replace the
    // file.
    const bool ok = file->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())) && file->Flush();
    if (!ok) {
      // The file is closed before it is removed, since Windows does not normally delete an open
      // file.
      file.reset();
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  const auto st = std::filesystem::status(fileName, ec);
  // The new file takes over the permissions of the old one. This is best effort: the error is
  // cleared before the rename, whose own result decides.
  if (!ec) std::filesystem::permissions(temp, st.permissions(), ec);
  ec.clear();
  std::filesystem::rename(temp, fileName, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

// Builds the GIF of `src` with the frame inserted into `out`. Result as InsertGIFFrame.
int32_t BuildInsert(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::vector<uint8_t>& out) {
  if (!DoProgress(progress, 0)) return 0;
  TZVBufferedReadStream s(stream, kReadAhead, false);
  const int32_t header = CopyHeader(s, out);
  if (header == 0) return 0;
  // The comma reports the failure and then returns 0, the value for no frame inserted; the same
  // form is used below.
  if (header < 0) return progress.Fail(zveTruncated, "the header is cut off"), 0;
  if (!CheckWritable(bitmap, progress)) return 0;
  TIndexedImage img;
  // The new frame is prepared before any block is copied, so an image that cannot be converted
  // ends the call early.
  if (!IndexImage(bitmap, params, true, img, progress)) return 0;
  if (!DoProgress(progress, 30)) return 0;
  // The frame brings its own colour table and so does not depend on the global one. At 8 bits with
  // interlacing the flags are 0x80 | 0x40 | 7 = 0xC7.
  auto writeFrame = [&] {
    PutControl(out, img, params);
    PutDescriptor(out, img, params,
                  static_cast<uint8_t>(0x80 | (params.GIF_Interlaced() ? 0x40 : 0) | (img.bits - 1)));
    PutTable(out, img.map);
    PutCodeData(out, img, params.GIF_Interlaced());
  };
  // With three frames, position 1 gives old 0, new, old 1, old 2 and a result of 4. A negative
  // position means the front, and one past the last frame appends.
  const int32_t at = std::max(params.GIF_ImageIndex(), 0);
  int32_t copied = 0;
  bool inserted = false;
  TBlockCopier c(s, &out);
  for (;;) {
    uint8_t b = 0;
    // A missing trailer ends the copy like a real one; a trailer is written below in both cases.
    if (!s.ReadU8(b) || b == kTrailer) break;
    if (b == kExtension) {
      uint8_t label = 0;
      if (!s.ReadU8(label)) break;
      // The new frame goes before the blocks of the frame it precedes: its control extension.
      if (label == kLabelGCE && !inserted && copied == at) {
        writeFrame();
        inserted = true;
      }
      out.push_back(kExtension);
      out.push_back(label);
      if (!c.SubBlocks()) return progress.Fail(zveTruncated, "an extension is cut off"), 0;
    } else if (b == kImage) {
      // This covers a frame without a control extension. If it had one, the new frame is already
      // in front of that, so the extension stays next to its own image.
      if (!inserted && copied == at) {
        if (!DoProgress(progress, 70)) return 0;
        writeFrame();
        inserted = true;
      }
      out.push_back(kImage);
      if (!CopyImage(c)) return progress.Fail(zveTruncated, "an image is cut off"), 0;
      ++copied;
    }
    // Other bytes between blocks are dropped.
  }
  if (!inserted) writeFrame();
  out.push_back(kTrailer);
  DoProgress(progress, 100);
  if (progress.Aborted()) return 0;
  // The number of frames now in the result: the copied ones and the new one.
  return copied + 1;
}

}  // namespace
}  // namespace gif

using namespace gif;

bool WriteGIFStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (!DoProgress(progress, 0)) return false;
  // The lower depth is stored back, so the caller sees it in the parameters after the call.
  if (params.BitsPerSample() > 8) params.SetBitsPerSample(8);
  if (!CheckWritable(bitmap, progress)) return false;
  TIndexedImage img;
  if (!IndexImage(bitmap, params, false, img, progress)) return false;
  // PutControl sets the flag for alpha anyway; this makes the parameters agree with what is
  // written.
  if (img.alpha) params.SetGIF_FlagTranspColor(true);
  if (!DoProgress(progress, 30)) return false;

  // The file is built in memory and written in one call, so a failure or an abort before that
  // leaves the stream untouched.
  std::vector<uint8_t> out;
  const std::string version = HeaderVersion(params);
  out.insert(out.end(), version.begin(), version.end());
  Put16(out, static_cast<uint32_t>(img.width));
  Put16(out, static_cast<uint32_t>(img.height));
  // The global table flag, the colour resolution and the table size: 8 bits give 0x80 | 0x70 | 7 =
  // 0xF7.
  out.push_back(static_cast<uint8_t>(0x80 | ((img.bits - 1) << 4) | (img.bits - 1)));
  out.push_back(static_cast<uint8_t>(img.backgroundIndex));
  out.push_back(0);
  PutTable(out, img.map);
  // Comments go before the frame: readers that stop at the first image still see them.
  PutComments(out, params.GIF_Comments());
  PutControl(out, img, params);
  // No local table flag here: the single frame uses the global table written above, unlike an
  // inserted one.
  PutDescriptor(out, img, params, params.GIF_Interlaced() ? 0x40 : 0);
  if (!DoProgress(progress, 70)) return false;
  PutCodeData(out, img, params.GIF_Interlaced());
  out.push_back(kTrailer);
  if (!stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size())))
    return progress.Fail(zveIO, "write failed");
  DoProgress(progress, 100);
  return !progress.Aborted();
}

int32_t InsertGIFFrame(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  // The GIF may start inside the stream. The result is written back to this same position, and
  // whatever lies before it is kept.
  const int64_t start = stream.Position();
  if (start < 0) return 0;
  std::vector<uint8_t> out;
  const int32_t n = BuildInsert(stream, bitmap, params, progress, out);
  if (n <= 0) return n;
  // Only a complete result replaces what the stream held.
  if (!stream.SetPosition(start) || !stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size())))
    return progress.Fail(zveIO, "write failed"), 0;
  // Sets the end of the stream right behind the new data, so nothing of the old content follows
  // the trailer.
  stream.SetSize(start + static_cast<int64_t>(out.size()));
  return n;
}

int32_t InsertGIFFrame(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (!IsRegularFile(fileName)) return progress.Fail(zveIO, "cannot open " + fileName), 0;
  std::vector<uint8_t> out;
  int32_t n = 0;
  {
    auto file = TZVFileStream::Open(fileName, fmOpenRead);
    if (!file) return progress.Fail(zveIO, "cannot open " + fileName), 0;
    n = BuildInsert(*file, bitmap, params, progress, out);
  }
  // The reader went out of scope above, so the file is closed before it is replaced.
  if (n <= 0) return n;
  if (!ReplaceFile(fileName, out)) return progress.Fail(zveIO, "cannot replace " + fileName), 0;
  return n;
}

// Returns the number of frames left, or -1 on failure. With save off the file is not changed and
// the call just tells that number. An index that no frame has removes nothing.
int32_t DeleteGIFFrame(const std::string& fileName, int32_t index, bool save, TProgressRec* progress) {
  auto fail = [&](TZVCodecError code, const std::string& why) {
    if (progress) progress->Fail(code, why);
    return -1;
  };
  if (!IsRegularFile(fileName)) return fail(zveIO, "cannot open " + fileName);
  auto file = TZVFileStream::Open(fileName, fmOpenRead);
  if (!file) return fail(zveIO, "cannot open " + fileName);
  std::vector<uint8_t> out;
  int32_t kept = 0;
  {
    TZVBufferedReadStream s(*file, kReadAhead, false);
    const int32_t header = CopyHeader(s, out);
    if (header == 0) return fail(zveBadSignature, "no GIF signature");
    if (header < 0) return fail(zveTruncated, "the header is cut off");
    TBlockCopier c(s, &out);
    // Counts the images passed so far, dropped ones included, so it is the index of the next
    // image.
    int32_t counter = 0;
    for (;;) {
      uint8_t b = 0;
      if (!s.ReadU8(b) || b == kTrailer) break;
      if (b == kExtension) {
        uint8_t label = 0;
        if (!s.ReadU8(label)) break;
        // An extension belongs to the image after it. For index 1, the control block found after
        // the first image sees counter = 1 and goes with its frame; comments and other extensions
        // stay.
        const bool drop = label == kLabelGCE && counter == index;
        if (!drop) {
          out.push_back(kExtension);
          out.push_back(label);
        }
        // The sub-blocks have to be read even when dropped, to reach the next block. The output is
        // restored right after, ready for the next one.
        c.SetOutput(drop ? nullptr : &out);
        const bool ok = c.SubBlocks();
        c.SetOutput(&out);
        if (!ok) return fail(zveTruncated, "an extension is cut off");
      } else if (b == kImage) {
        const bool drop = counter == index;
        if (!drop) out.push_back(kImage);
        c.SetOutput(drop ? nullptr : &out);
        const bool ok = CopyImage(c);
        c.SetOutput(&out);
        if (!ok) return fail(zveTruncated, "an image is cut off");
        if (!drop) ++kept;
        ++counter;
      }
    }
  }
  out.push_back(kTrailer);
  // Closes the file before ReplaceFile renames another one over it.
  file.reset();
  if (save && !ReplaceFile(fileName, out)) return fail(zveIO, "cannot replace " + fileName);
  return kept;
}

bool WriteGIFLoopBlock(const std::string& fileName, int32_t loopCount, int32_t minWidth, int32_t minHeight) {
  if (!IsRegularFile(fileName)) return false;
  std::vector<uint8_t> out;
  {
    auto file = TZVFileStream::Open(fileName, fmOpenRead);
    if (!file) return false;
    TZVBufferedReadStream s(*file, kReadAhead, false);
    uint8_t h[13];
    if (CopyHeader(s, out, h) <= 0) return false;
    // The screen can grow but not shrink: a stored width of 100 with a minimum of 320 becomes 320,
    // with a minimum of 50 it stays 100.
    const uint32_t w = std::max<uint32_t>(LoadU16LE(h + 6), static_cast<uint32_t>(std::clamp(minWidth, 0, 65535)));
    const uint32_t ht = std::max<uint32_t>(LoadU16LE(h + 8), static_cast<uint32_t>(std::clamp(minHeight, 0, 65535)));
    // The output began empty, so the header starts at index 0 and the size fields are bytes 6 to
    // 9. They were copied with the old size and are patched here.
    out[6] = static_cast<uint8_t>(w);
    out[7] = static_cast<uint8_t>(w >> 8);
    out[8] = static_cast<uint8_t>(ht);
    out[9] = static_cast<uint8_t>(ht >> 8);
    // A loop block right after the table is replaced.
    const int64_t here = s.Position();
    // Fourteen bytes cover the introducer, the label, the length 11 and the eleven characters of
    // the identifier.
    uint8_t head[14] = {};
    const bool isLoop = s.Read(head, 14) == 14 && head[0] == kExtension && head[1] == kLabelApplication &&
                        head[2] == 11 && std::memcmp(head + 3, "NETSCAPE2.0", 11) == 0;
    if (isLoop) {
      TBlockCopier skip(s, nullptr);
      // The identifier is already consumed; this passes the old loop data and its terminator, so
      // the new block takes its place.
      if (!skip.SubBlocks()) return false;
    } else {
      // The bytes just examined belong to some other block, or the data is shorter than 14 bytes.
      // Going back lets the copy below include them.
      s.SetPosition(here);
    }
    out.insert(out.end(), {kExtension, kLabelApplication, 11});
    const char* id = "NETSCAPE2.0";
    out.insert(out.end(), id, id + 11);
    // A sub-block of three bytes: the number 1 for looping, then the 16-bit count. By the
    // convention of this block a count of 0 repeats for ever.
    out.insert(out.end(), {3, 1});
    Put16(out, static_cast<uint32_t>(loopCount) & 0xFFFF);
    out.push_back(0);
    // Everything after the loop block is copied as it is, without parsing, up to the end of the
    // file.
    const int64_t rest = s.Remaining();
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(std::max<int64_t>(rest, 0)));
    if (rest > 0 && !s.ReadBuffer(out.data() + at, rest)) return false;
  }
  return ReplaceFile(fileName, out);
}

int32_t InsertGIFFrameToFile(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  // The screen must hold the frame at its offset: width 100 with a frame 40 wide at x = 80 becomes
  // 120. These values reach the file through WriteGIFLoopBlock, because an insert copies the old
  // header sizes.
  params.SetGIF_WinWidth(std::max(params.GIF_WinWidth(), params.GIF_XPos() + bitmap.Width()));
  params.SetGIF_WinHeight(std::max(params.GIF_WinHeight(), params.GIF_YPos() + bitmap.Height()));
  const int32_t n = InsertGIFFrame(fileName, bitmap, params, progress);
  // The loop block is a second rewrite of the file, made once the frame is in. If it fails, the
  // error is reported but n is still returned, since the frame has been inserted.
  if (n > 0 && !progress.Aborted() &&
      !WriteGIFLoopBlock(fileName, 0, params.GIF_WinWidth(), params.GIF_WinHeight()))
    progress.Fail(zveIO, "cannot write the loop block");
  return n;
}

// After the delete, the following frame has moved to the freed index, and inserting at that index
// puts the new image in the old place. A sole frame works too: the file then has no images for a
// moment and the insert appends.
int32_t ReplaceGIFFrameInFile(const std::string& fileName, TZVBitmap& bitmap, TIOParams& params,
                              TProgressRec& progress) {
  if (DeleteGIFFrame(fileName, params.GIF_ImageIndex(), true, &progress) < 0) return 0;
  return InsertGIFFrameToFile(fileName, bitmap, params, progress);
}

int32_t GIFFrameCount(TZVStream& stream) {
  TZVAbortFlag abort{false};
  TProgressRec rec;
  // The scanner needs a progress record for its warnings and errors. A private one without events
  // keeps them from the caller, who gets just a number.
  InitProgressNoEvent(&abort, true, rec);
  TZVBufferedReadStream s(stream, kReadAhead, false);
  TGIFScanner scanner(s, rec);
  if (!scanner.ReadHeader()) return 0;
  TGIFImage image;
  // Follows the block structure without decoding pixels. An image whose data is cut off still
  // counts, because Next has numbered it before SkipData fails.
  while (scanner.Next(image) == TGIFScanner::gnImage)
    if (!scanner.SkipData()) break;
  return scanner.ImageCount();
}

// A file that does not exist or cannot be opened gives 0, the same as one that is not a GIF.
int32_t GIFFrameCount(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return 0;
  auto file = TZVFileStream::Open(fileName, fmOpenRead);
  return file ? GIFFrameCount(*file) : 0;
}

}  // namespace zelvaro
