// The GIF block scanner and the reading of one frame.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/utf8.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codecs/gif/gif.h"
#include "io/codecs/gif/gif_internal.h"
#include "io/codecs/kit/image_limits.h"
#include "io/params.h"

namespace zelvaro {
namespace gif {

namespace {

// Callers pass a count of 2 to 256, so the 768 bytes of raw hold the largest table. The file
// stores red, green, blue while TRGB begins with blue, hence the reversed byte offsets below.
void ReadTable(TZVStream& s, TGIFTable& table, int32_t count, bool& shortRead) {
  uint8_t raw[768];
  const int64_t want = int64_t{count} * 3;
  // A negative result from Read counts as nothing read, so the comparison with want also covers a
  // failed read.
  const int64_t got = std::max<int64_t>(s.Read(raw, want), 0);
  shortRead = got < want;
  table.fill(TRGB{0, 0, 0});
  // An entry is stored when all three of its bytes arrived; the others keep the black of the fill.
  // With 7 of 12 bytes the test passes for i = 0 (2 < 7) and i = 1 (5 < 7) and fails for i = 2 (8
  // < 7), leaving two real colours.
  for (int32_t i = 0; i < count && 3 * int64_t{i} + 2 < got; ++i)
    table[static_cast<size_t>(i)] = TRGB{raw[3 * i + 2], raw[3 * i + 1], raw[3 * i]};
}

// Walks the text one character at a time: the lead byte gives the number of continuation bytes and
// the first payload bits. Empty input counts as valid.
bool IsValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    int32_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // A continuation byte without a lead (0x80 to 0xBF) or a byte from 0xF8 up cannot start a
      // character.
      return false;
    }
    // The last continuation byte must still lie inside the buffer. With n = 3, a two-byte lead at
    // i = 2 gives 3 >= 3 and is rejected before p[3] is touched.
    if (i + static_cast<size_t>(extra) >= n) return false;
    for (int32_t k = 1; k <= extra; ++k) {
      const uint8_t d = p[i + static_cast<size_t>(k)];
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six low bits. E2 82 AC starts with 0x02, becomes 0x82, then
      // 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

TRGB TGIFScreen::Background() const {
  // The background index is an unchecked byte from the header, so it may lie beyond a small global
  // table; such an index gives black, as does a screen without a table.
  if (!hasGlobal || backgroundIndex >= globalCount) return TRGB{0, 0, 0};
  return global[backgroundIndex];
}

const TGIFTable& TGIFImage::BlackTable() {
  static const TGIFTable kBlack{};
  return kBlack;
}

// The order of the two entries matters. In a 1-bit bitmap FrameToBitmap sets the bit for index 1,
// which must therefore be white; a table with white first is not accepted here.
bool TGIFImage::IsBlackWhite(const TGIFScreen& s) const {
  if (TableCount(s) != 2) return false;
  const TGIFTable& t = Table(s);
  return t[0] == TRGB{0, 0, 0} && t[1] == TRGB{255, 255, 255};
}

// The native flag has a say just for tables other than black and white, which become a 1-bit image
// either way.
TZVPixelFormat TGIFImage::Format(const TGIFScreen& s, bool native) const {
  if (IsBlackWhite(s)) return zv1g;
  return native ? zv8p : zv24RGB;
}

std::string CommentText(const uint8_t* data, size_t size) {
  if (!data || size == 0) return {};
  const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  // The text ends at the first zero byte, and the UTF-8 test then sees the part before it.
  if (nul) size = static_cast<size_t>(nul - data);
  if (IsValidUtf8(data, size)) return std::string(reinterpret_cast<const char*>(data), size);
  std::string out;
  out.reserve(size + size / 2);
  // Text that is not UTF-8 is taken as one character per byte, as in Latin-1: the byte 0xE9 goes
  // in as U+00E9.
  for (size_t i = 0; i < size; ++i) AppendUtf8(out, data[i]);
  return out;
}

// The 64-bit FNV-1a step, starting from the h of the caller. Passing an earlier result as h
// continues the hash over another buffer, and a size of 0 returns h unchanged. The product wraps
// modulo 2^64, as the algorithm expects.
uint64_t Fnv1a(const uint8_t* data, size_t size, uint64_t h) {
  for (size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

// ---- Scanner ----------------------------------------------------------------------------------

bool TGIFScanner::ReadHeader() {
  // The GIF need not begin at offset 0 of the stream. Resume adds its offsets to this position, so
  // ReadHeader has to run before it.
  start_ = std::max<int64_t>(s_.Position(), 0);
  uint8_t h[13] = {};
  const int64_t got = std::max<int64_t>(s_.Read(h, 13), 0);
  // The signature is tested before the length, so two stray bytes report a bad signature while
  // "GIF" followed by too little reports a cut header. The three version characters are stored but
  // not checked.
  if (got < 3 || std::memcmp(h, "GIF", 3) != 0) return progress_.Fail(zveBadSignature, "no GIF signature");
  if (got < 13) return progress_.Fail(zveTruncated, "the header is cut off");
  screen_.version.assign(reinterpret_cast<const char*>(h), 6);
  screen_.width = LoadU16LE(h + 6);
  screen_.height = LoadU16LE(h + 8);
  screen_.flags = h[10];
  screen_.backgroundIndex = h[11];
  screen_.aspect = h[12];
  screen_.hasGlobal = (screen_.flags & 0x80) != 0;
  if (screen_.hasGlobal) {
    // The low three flag bits hold the table depth minus one: 0 means 1 bit and 2 entries, 7 means
    // 8 bits and 256 entries.
    screen_.globalBits = (screen_.flags & 7) + 1;
    screen_.globalCount = 1 << screen_.globalBits;
    bool cut = false;
    ReadTable(s_, screen_.global, screen_.globalCount, cut);
    if (cut) {
      // A short table is a warning and not a failure: the missing colours are black and scanning
      // goes on. Setting truncated_ keeps later cuts from warning again.
      truncated_ = true;
      progress_.Warn(zveTruncated, "the global colour table is cut off");
    }
  }
  return true;
}

// The offset counts from the start of the GIF, and images is the index the next image found will
// get. A control block read before the jump belongs to another place in the file, so it is
// dropped.
bool TGIFScanner::Resume(int64_t offset, int32_t images) {
  images_ = images;
  pending_ = TGIFControl{};
  return s_.SetPosition(start_ + offset);
}

// Returns true once the zero length byte is consumed, which leaves the stream at the next block.
// False means that the data ended first.
bool TGIFScanner::SkipSubBlocks() {
  for (;;) {
    uint8_t n = 0;
    if (!s_.ReadU8(n)) return false;
    if (n == 0) return true;
    if (!s_.Skip(n)) {
      // Cut off: the data ends here, however the block was reached (skipped or read).
      s_.Seek(0, soEnd);
      return false;
    }
  }
}

// On gnImage the stream stands at the LZW code size byte. The caller must then call ReadData or
// SkipData once before the next call, or the image data would be parsed as blocks.
TGIFScanner::TNext TGIFScanner::Next(TGIFImage& image) {
  // Warns about the first cut of a scan and stays silent on later ones. The returned gnEnd lets
  // most callers of the lambda leave in one statement.
  auto cut = [this](const char* what) {
    if (!truncated_) progress_.Warn(zveTruncated, what);
    truncated_ = true;
    return gnEnd;
  };
  for (;;) {
    uint8_t b = 0;
    if (!s_.ReadU8(b)) return gnEnd;  // no trailer: the data simply ends
    if (b == kTrailer) return gnEnd;
    if (b == kExtension) {
      uint8_t label = 0;
      if (!s_.ReadU8(label)) return gnEnd;
      if (label == kLabelGCE) {
        uint8_t n = 0;
        if (!s_.ReadU8(n)) return cut("a graphic control extension is cut off");
        // A length of 0 is already the terminator of the extension, so nothing is left to skip.
        // Otherwise the first sub-block is read at its declared length, at most 255 bytes, which
        // is the size of d.
        if (n > 0) {
          uint8_t d[255];
          if (!s_.ReadBuffer(d, n)) return cut("a graphic control extension is cut off");
          // Used when the block holds the four data bytes; always skipped by its own sizes.
          if (n >= 4) pending_ = TGIFControl{true, d[0], LoadU16LE(d + 1), d[3]};
          if (!SkipSubBlocks()) return cut("a graphic control extension is cut off");
        }
      } else if (label == kLabelComment) {
        // The sub-blocks are joined before decoding because a multi-byte character may be split
        // between two of them.
        std::vector<uint8_t> text;
        bool complete = false;
        for (;;) {
          uint8_t n = 0;
          if (!s_.ReadU8(n)) break;
          if (n == 0) {
            complete = true;
            break;
          }
          const size_t at = text.size();
          text.resize(at + n);
          const int64_t got = std::max<int64_t>(s_.Read(text.data() + at, n), 0);
          // What arrived of a cut comment is kept and stored below, before the cut ends the scan.
          if (got < n) {
            text.resize(at + static_cast<size_t>(got));
            break;
          }
        }
        std::string t = CommentText(text.data(), text.size());
        if (!t.empty()) comments_.push_back(std::move(t));
        if (!complete) return cut("a comment is cut off");
      } else if (!SkipSubBlocks()) {
        return cut("an extension is cut off");
      }
      continue;
    }
    if (b == kImage) {
      uint8_t d[9];
      if (!s_.ReadBuffer(d, 9)) return cut("an image descriptor is cut off");
      image = TGIFImage{};
      // Images are numbered from 0 in file order, and this index is what ReadGIFStream compares
      // with the requested one.
      image.index = images_;
      image.x = LoadU16LE(d);
      image.y = LoadU16LE(d + 2);
      image.width = LoadU16LE(d + 4);
      image.height = LoadU16LE(d + 6);
      image.flags = d[8];
      image.interlaced = (d[8] & 0x40) != 0;
      image.hasLocal = (d[8] & 0x80) != 0;
      if (image.hasLocal) {
        image.localBits = (d[8] & 7) + 1;
        bool shortRead = false;
        ReadTable(s_, image.local, 1 << image.localBits, shortRead);
        if (shortRead) {
          image.truncated = true;
          // The result is ignored on purpose: the image is still returned, with black for the
          // missing colours, and the data that is absent shows up when it is read.
          cut("a local colour table is cut off");
        }
      }
      // A control extension applies to the next image alone. Clearing it here keeps a following
      // image without its own extension from inheriting the delay and transparency.
      image.control = pending_;
      pending_ = TGIFControl{};
      ++images_;
      return gnImage;
    }
    // Any other byte between blocks is ignored.
  }
}

// Joins the sub-blocks of one image into a single run of LZW bytes. On false, data still holds all
// that arrived, so DecodeImage can show the upper part of a cut frame.
bool TGIFScanner::ReadData(std::vector<uint8_t>& data, int32_t& codeSize) {
  data.clear();
  codeSize = 0;
  uint8_t cs = 0;
  uint8_t n = 0;
  if (!s_.ReadU8(cs) || !s_.ReadU8(n)) {
    if (!truncated_) progress_.Warn(zveTruncated, "image data is cut off");
    truncated_ = true;
    codeSize = cs;
    return false;
  }
  codeSize = cs;
  // The data cannot be longer than what is left; reserving that once saves the copies of growing.
  const int64_t left = s_.Remaining();
  // The reservation is capped at 2^28 bytes; longer data still fits because the vector grows. A
  // caller that passes the same vector for several frames keeps its capacity.
  if (left > 0 && static_cast<int64_t>(data.capacity()) < left) data.reserve(static_cast<size_t>(std::min<int64_t>(left, int64_t{1} << 28)));
  // Each read takes a sub-block and the length byte of the next one.
  while (n != 0) {
    const size_t at = data.size();
    // The extra byte receives the next length. For n = 255 this reads 256 bytes at once instead of
    // making two calls per sub-block.
    data.resize(at + n + 1);
    const int64_t got = std::max<int64_t>(s_.Read(data.data() + at, n + 1), 0);
    if (got < n + 1) {
      // Here got is at most n. If it equals n, the sub-block is whole and just the next length
      // byte is missing, so all n data bytes stay.
      data.resize(at + static_cast<size_t>(std::min<int64_t>(got, n)));
      if (!truncated_) progress_.Warn(zveTruncated, "image data is cut off");
      truncated_ = true;
      return false;
    }
    // The last byte read is a length and not code data, so it is taken off again before the next
    // round; 0 ends the loop.
    n = data.back();
    data.pop_back();
  }
  return true;
}

// Moves past the code size byte and the sub-blocks without storing them. After a cut the stream is
// at its end, so a caller may ignore the result: the following Next returns gnEnd.
bool TGIFScanner::SkipData() {
  uint8_t cs = 0;
  if (!s_.ReadU8(cs) || !SkipSubBlocks()) {
    if (!truncated_) progress_.Warn(zveTruncated, "image data is cut off");
    truncated_ = true;
    return false;
  }
  return true;
}

// ---- Parameters -------------------------------------------------------------------------------

void FillScreenParams(TIOParams& params, const TGIFScreen& screen) {
  params.SetGIF_Version(screen.version);
  params.SetGIF_WinWidth(screen.width);
  params.SetGIF_WinHeight(screen.height);
  params.SetGIF_Ratio(screen.aspect);
  params.UpdateDpi(dpiResetToDefault);
  params.SetSamplesPerPixel(1);
  // Without a global table the background parameter keeps the value it had.
  if (screen.hasGlobal) params.SetGIF_Background(screen.Background());
}

void FillFrameParams(TIOParams& params, const TGIFScreen& screen, const TGIFImage& image) {
  const TGIFTable& table = image.Table(screen);
  const int32_t count = image.TableCount(screen);
  // The transparent index may point beyond the table; black is reported then instead of an entry
  // that the file did not define.
  params.SetGIF_TranspColor(image.control.transparentIndex < count ? table[image.control.transparentIndex]
                                                                    : TRGB{0, 0, 0});
  params.SetGIF_XPos(image.x);
  params.SetGIF_YPos(image.y);
  params.SetWidth(image.width);
  params.SetHeight(image.height);
  params.SetOriginalWidth(image.width);
  params.SetOriginalHeight(image.height);
  params.SetGIF_DelayTime(image.control.delay);
  params.SetGIF_FlagTranspColor(image.control.Transparent());
  params.SetGIF_Interlaced(image.interlaced);
  params.SetGIF_Action(static_cast<TZVGIFAction>(image.control.Disposal()));
  params.SetBitsPerSample(image.TableBits(screen));
  params.InitColorMap(count, table.data());
}

// ---- Decoding one frame -----------------------------------------------------------------------

bool TGIFIndices::Reserve(int64_t n) {
  // A buffer that is large enough is kept together with its old produced count, so DecodeImage
  // resets that count itself.
  if (n <= capacity) return true;
  // The new bytes are not initialised, so readers must stop at produced. A failed allocation gives
  // false and a capacity of 0, and a later call tries again.
  buffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(n)]);
  capacity = buffer ? n : 0;
  produced = 0;
  return buffer != nullptr;
}

// Puts blue in the lowest byte: r = 0x12, g = 0x34, b = 0x56 gives 0x123456. Stored in
// little-endian order, this is the byte order of a 24-bit pixel.
void PackTable(const TGIFTable& table, uint32_t* packed) {
  for (size_t i = 0; i < table.size(); ++i)
    packed[i] = uint32_t{table[i].b} | (uint32_t{table[i].g} << 8) | (uint32_t{table[i].r} << 16);
}

namespace {

// An index that shows as black and is not the transparent one: the first beyond the table, else
// the darkest entry (for the roots of 9-bit code data, which do not fit a byte).
uint8_t BlackIndex(const TGIFScreen& screen, const TGIFImage& image) {
  const int32_t count = image.TableCount(screen);
  const bool transparent = image.control.Transparent();
  // Entries past the count are black because ReadTable fills the whole table first. With 4 colours
  // and transparent index 4 the loop passes over 4 and returns 5.
  for (int32_t i = count; i < 256; ++i)
    if (!transparent || i != image.control.transparentIndex) return static_cast<uint8_t>(i);
  const TGIFTable& t = image.Table(screen);
  // The start value is above the largest possible sum, 3 * 255 = 765, so the first entry allowed
  // is taken. Ties keep the lower index.
  int32_t best = 0, bestV = 1 << 30;
  for (int32_t i = 0; i < count && i < 256; ++i) {
    const int32_t v = t[static_cast<size_t>(i)].r + t[static_cast<size_t>(i)].g + t[static_cast<size_t>(i)].b;
    if (v < bestV && !(transparent && i == image.control.transparentIndex)) {
      bestV = v;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

bool DecodeImage(TGIFScanner& scanner, const TGIFImage& image, TZVLZWDecoder& decoder, std::vector<uint8_t>& data,
                 TGIFIndices& out, const TProgressRec& progress) {
  int32_t codeSize = 0;
  // The data is read before any test of the frame, so the stream stands behind it even when the
  // frame is empty.
  const bool complete = scanner.ReadData(data, codeSize);
  out.produced = 0;
  // A frame without pixels has nothing to decode (an interlaced walk over zero rows never ends).
  if (image.Empty()) return true;
  const std::string frame = "frame " + std::to_string(image.index) + ": ";
  if (!ZVCheckImageSize(image.width, image.height, progress)) return false;
  const int64_t pixels = int64_t{image.width} * image.height;
  // Compares the pixel count with the most that this amount of code data can yield. It runs before
  // Reserve, so a small file that declares a huge frame is refused without the allocation.
  if (!ZVCheckDeclaredBytes(pixels, ZVLZWMaxOutput(static_cast<int64_t>(data.size())), progress)) return false;
  if (!out.Reserve(pixels)) return progress.Fail(zveTooLarge, frame + "out of memory");
  if (data.empty() && !complete) return true;  // nothing arrived: every pixel stays unreached
  const TZVLZWResult r = decoder.Decode(data.data(), static_cast<int64_t>(data.size()), codeSize, out.buffer.get(), pixels,
                                        BlackIndex(scanner.Screen(), image));
  // These three results fail the frame and leave produced at 0. Any other result is accepted with
  // however many pixels it gave.
  switch (r.status) {
    case lzwBadCodeSize: return progress.Fail(zveCorrupt, frame + "LZW code size " + std::to_string(codeSize));
    case lzwBadCode: return progress.Fail(zveCorrupt, frame + "LZW code beyond the table");
    case lzwEarlyEnd: return progress.Fail(zveCorrupt, frame + "end code right after a clear code");
    default: break;
  }
  out.produced = r.produced;
  // If the data was cut, ReadData has dealt with the warning already; this one is for sub-blocks
  // that are intact but hold too few codes.
  if (r.produced < pixels && complete) progress.Warn(zveTruncated, frame + "the code data ends before the last pixel");
  return true;
}

// Turns the decoded indices into pixels and, on request, a mask. The indices are in the order of
// the file, so interlacing is resolved here. Pixels that were not decoded become black, or the
// darkest palette entry, and stay opaque.
bool FrameToBitmap(const TGIFScreen& screen, const TGIFImage& image, const TGIFIndices& indices, bool native,
                   TZVBitmap& bitmap, std::unique_ptr<TZVMask>* mask, const TProgressRec& progress) {
  const int32_t w = image.width, h = image.height;
  const TZVPixelFormat format = image.Format(screen, native);
  if (!ZVCheckImageSize(w, h, progress)) return false;
  if (!bitmap.Allocate(w, h, format)) return progress.Fail(zveTooLarge, "out of memory");
  bitmap.RemoveAlphaChannel(false);
  const TGIFTable& table = image.Table(screen);
  const int32_t count = image.TableCount(screen);
  uint8_t darkest = 0;
  if (format == zv8p) {
    bitmap.SetPaletteEntries(TZVArrayOfTRGB(table.begin(), table.end()));
    bitmap.SetPaletteUsed(count);
    // Palette images need an index for pixels that were not decoded, and entry 0 may be bright.
    // Sums of 765, 30 and 40 make entry 1 the darkest.
    int32_t best = 1 << 30;
    for (int32_t i = 0; i < count; ++i) {
      const TRGB c = table[static_cast<size_t>(i)];
      const int32_t v = c.r + c.g + c.b;
      if (v < best) {
        best = v;
        darkest = static_cast<uint8_t>(i);
      }
    }
  }
  const bool transparent = mask && image.control.Transparent();
  const uint8_t ti = image.control.transparentIndex;
  TZVMask* m = nullptr;
  if (transparent) {
    *mask = std::make_unique<TZVMask>();
    (*mask)->AllocateBits(w, h, 8, 255);
    m = mask->get();
  } else if (mask) {
    mask->reset();
  }
  bool anyTransparent = false;
  const uint8_t* src = indices.Data();
  uint32_t packed[256];
  PackTable(table, packed);
  for (int32_t k = 0; k < h; ++k) {
    // k counts rows as stored and row is where they belong. An interlaced image of 8 rows stores
    // them as 0, 4, 2, 6, 1, 3, 5, 7.
    const int32_t row = image.interlaced ? GIFInterlacedRow(k, h) : k;
    uint8_t* dst = bitmap.Scanline(row);
    if (!dst) return progress.Fail(zveTooLarge, "out of memory");
    const int64_t from = int64_t{k} * w;
    // The number of decoded pixels in this row. With w = 10 and produced = 25, rows 0 and 1 have
    // 10, row 2 has 5, and row 3 gives -5, clamped to 0.
    const int32_t valid = src ? static_cast<int32_t>(std::clamp<int64_t>(indices.produced - from, 0, w)) : 0;
    const uint8_t* s = src ? src + from : nullptr;
    switch (format) {
      case zv1g: {
        // The row starts black and index 1 alone sets a bit, leftmost pixel in the highest bit: x
        // = 10 sets 0x20 in byte 1.
        std::memset(dst, 0, static_cast<size_t>((w + 7) / 8));
        for (int32_t x = 0; x < valid; ++x)
          if (s[x] == 1) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      }
      case zv8p:
        if (valid > 0) std::memcpy(dst, s, static_cast<size_t>(valid));
        std::memset(dst + valid, darkest, static_cast<size_t>(w - valid));
        break;
      default:
        if (valid > 0) ExpandIndices(s, dst, valid, packed);
        std::memset(dst + 3 * static_cast<std::ptrdiff_t>(valid), 0, static_cast<size_t>(w - valid) * 3);
        break;
    }
    // The mask starts at 255, opaque, and is cleared where the index matches. Comparing indices
    // and not colours keeps an opaque entry of the same colour visible.
    if (m) {
      uint8_t* a = m->Scanline(row);
      if (a) {
        for (int32_t x = 0; x < valid; ++x)
          if (s[x] == ti) {
            a[x] = 0;
            anyTransparent = true;
          }
      }
    }
  }
  // A mask without a single transparent pixel is dropped, so a caller can take a null mask as a
  // fully opaque frame.
  if (mask && *mask && !anyTransparent) mask->reset();
  return true;
}

// Copies the mask row by row as bytes, so it must have 8 bits a pixel, as FrameToBitmap allocates
// it. A mask of another size changes nothing.
void MaskToAlpha(const TZVMask& mask, TZVBitmap& bitmap) {
  if (mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
  TZVBitmap* a = bitmap.AlphaChannel();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const Byte* m = mask.Scanline(y);
    uint8_t* d = a->Scanline(y);
    if (m && d) std::memcpy(d, m, static_cast<size_t>(bitmap.Width()));
  }
  a->SetFull(false);
}

}  // namespace gif

// ---- ReadGIFStream ------------------------------------------------------------------------------

bool ReadGIFStream(TZVStream& stream, TZVBitmap* bitmap, int32_t& frameCount, TIOParams& params, TProgressRec& progress,
                   bool paramsOnly, std::unique_ptr<TZVMask>* mask, bool ignoreTransparency) {
  using namespace gif;
  // The outputs are cleared before anything can fail, so an early return leaves no count or mask
  // from a previous call.
  frameCount = 0;
  if (mask) mask->reset();
  if (!DoProgress(progress, 0)) return false;
  TZVBufferedReadStream buffered(stream, kReadAhead, false);
  TGIFScanner scanner(buffered, progress);
  if (!scanner.ReadHeader()) return false;
  FillScreenParams(params, scanner.Screen());
  const int32_t want = params.GIF_ImageIndex();
  bool found = false;
  // Next overwrites current for every image, while image keeps the requested frame until the
  // bitmap is built after the loop.
  TGIFImage image, current;
  TGIFIndices indices;
  TZVLZWDecoder decoder;
  std::vector<uint8_t> data;
  // The scan continues past the requested frame because the frame count and the comments are
  // complete just at the end of the data.
  while (!progress.Aborted() && scanner.Next(current) == TGIFScanner::gnImage) {
    if (current.index != want) {
      scanner.SkipData();
      continue;
    }
    found = true;
    image = current;
    FillFrameParams(params, scanner.Screen(), image);
    if (paramsOnly) {
      scanner.SkipData();
      continue;
    }
    if (!DoProgress(progress, 30)) return false;
    // Decoding must happen now, while the stream is at the data of this frame; the indices wait
    // until the scan is over.
    if (!DecodeImage(scanner, image, decoder, data, indices, progress)) return false;
    if (!DoProgress(progress, 70)) return false;
  }
  frameCount = scanner.ImageCount();
  params.SetImageCount(frameCount);
  params.GIF_Comments() = scanner.Comments();
  if (progress.Aborted()) return false;
  // A negative index ends here as well, since no image has one.
  if (!found) {
    if (frameCount == 0) return progress.Fail(zveCorrupt, "the file holds no image");
    return progress.Fail(zveCorrupt, "frame " + std::to_string(want) + " does not exist (the file has " +
                                         std::to_string(frameCount) + ")");
  }
  if (!paramsOnly) {
    // The bitmap is tested this late because a call for parameters alone may pass null.
    if (!bitmap) return progress.Fail(zveCorrupt, "no target image");
    if (image.Empty()) return progress.Fail(zveCorrupt, "frame " + std::to_string(want) + " has no pixels");
    if (!FrameToBitmap(scanner.Screen(), image, indices, params.NativePixelFormat(), *bitmap,
                       ignoreTransparency ? nullptr : mask, progress))
      return false;
  }
  DoProgress(progress, 100);
  // The last progress call can itself raise an abort, which turns the finished read into false.
  return !progress.Aborted();
}

}  // namespace zelvaro
