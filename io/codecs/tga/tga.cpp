// The TGA codec. See tga.h and docs/tga.md.
#include "io/codecs/tga/tga.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "io/codec.h"
#include "io/codecs/kit/byte_source.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/palette_source.h"
#include "io/codecs/kit/writer.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

namespace {

constexpr int64_t kHeaderSize = 18;
// The footer is two 32-bit offsets followed by the 17 signature characters and a NUL: 4 + 4 + 18 =
// 26 bytes.
constexpr int64_t kFooterSize = 26;
constexpr int64_t kExtensionSize = 495;
constexpr char kSignature[] = "TRUEVISION-XFILE.";

// ---- Dates ------------------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the end of a year.
  y -= m <= 2;
  // Floor division by 400, also for negative years; a 400-year era has a fixed 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March. The 153 / 5 term reproduces the 31 and 30 day pattern of the months:
  // January is month 10 in this count and starts at day (153 * 10 + 2) / 5 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080, so the sum is 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}
constexpr int64_t kDays1899 = -25569;  // 1899-12-30 relative to 1970-01-01

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int32_t DaysInMonth(int32_t y, int32_t m) {
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed by m - 1, so m must be 1 to 12; ZVEncodeDateTime tests the month before
  // it calls this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

// Turns a calendar date into days since 1899-12-30 with the time of day as the fraction:
// 2000-01-01 12:00:00 gives 36526.5. Impossible dates such as 30 February return false and leave
// out untouched.
bool ZVEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                      TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return false;
  const double days = static_cast<double>(DaysFromCivil(year, month, day) - kDays1899);
  out = days + (hour * 3600 + minute * 60 + second) / 86400.0;
  return true;
}

// The inverse of ZVEncodeDateTime, rounded to whole seconds. An unusable value is replaced by 0,
// so the result is a valid date in every case, 1899-12-30 00:00:00 at worst.
void ZVDecodeDateTime(TDateTime t, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                      int32_t& second) {
  if (!std::isfinite(t) || t < -693593 || t > 2958465) t = 0;  // outside years 1..9999
  // floor keeps the fraction non-negative before 1899 as well: -0.25 is day -1 plus 0.75, that is
  // 18:00 on 1899-12-29.
  double whole = std::floor(t);
  int64_t secs = static_cast<int64_t>(std::llround((t - whole) * 86400.0));
  // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds and rounds to 86400,
  // which has to become midnight of the next day rather than hour 24.
  if (secs >= 86400) {
    secs -= 86400;
    whole += 1;
  }
  // Shifts the day count to the March-based calendar of DaysFromCivil, whose day 0 is 1 March of
  // year 0.
  int64_t z = static_cast<int64_t>(whole) + kDays1899 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Removes the leap days from the day count before dividing by 365, so the last day of a leap
  // year is not taken for the first day of the next one.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the previous year, so they get the year added back
  // here.
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2));
  hour = static_cast<int32_t>(secs / 3600);
  minute = static_cast<int32_t>(secs / 60 % 60);
  second = static_cast<int32_t>(secs % 60);
}

namespace {

// ---- Reading ----------------------------------------------------------------------------------

struct TTGAHeader {
  uint8_t idLength = 0;
  uint8_t mapType = 0;
  uint8_t imageType = 0;
  // First palette index that the colour map fills; the entries in the file are numbered from here.
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  // Bits per colour map entry; the byte size is this rounded up, so 15 takes two bytes.
  uint8_t mapEntrySize = 0;
  uint16_t xOrigin = 0;
  uint16_t yOrigin = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  // Bit 0x20 means the first row in the file is the top one, bit 0x10 that rows run from right to
  // left.
  uint8_t descriptor = 0;
};

std::string TextField(const uint8_t* p, size_t n) {
  // Stops at the first NUL or after n bytes, so a field that fills its whole width needs no
  // terminator.
  size_t k = 0;
  while (k < n && p[k] != 0) ++k;
  return std::string(reinterpret_cast<const char*>(p), k);
}

// The footer and the extension area, read only when the data has room for them.
void ReadExtension(TZVStream& stream, int64_t start, int64_t size, TIOParams& params) {
  // Defaults come first, so an early return below leaves known values instead of those of an
  // earlier image. The date falls back to today.
  params.SetTGA_Author(std::string());
  params.SetTGA_ImageName(std::string());
  params.SetTGA_Date(ZVToday());
  params.SetTGA_Background(TRGB{0, 0, 0});
  params.SetTGA_AspectRatio(1.0);
  params.SetTGA_Gamma(2.2);
  if (size - start < kHeaderSize + kFooterSize) return;
  uint8_t f[kFooterSize];
  // The footer is located from the end of the stream, not from the end of the image data.
  if (!stream.SetPosition(size - kFooterSize) || !stream.ReadBuffer(f, kFooterSize)) return;
  // Bytes 8 to 25 hold the signature; TextField cuts the final NUL off before the comparison.
  if (TextField(f + 8, 18) != kSignature) return;
  // Counted from the start of the image, which need not be the start of the stream. Zero means
  // that there is no extension area.
  const uint32_t offset = LoadU32LE(f);
  if (offset == 0) return;
  // The area lies between the header and the footer.
  if (offset < kHeaderSize || start + int64_t{offset} + kExtensionSize > size - kFooterSize) return;
  std::array<uint8_t, kExtensionSize> e{};
  if (!stream.SetPosition(start + offset) || !stream.ReadBuffer(e.data(), kExtensionSize)) return;
  // Text fields are 41 bytes wide with their NUL; WriteTGAStream fills at most 40 of them.
  params.SetTGA_Author(TextField(&e[2], 41));
  const int32_t month = LoadU16LE(&e[367]), day = LoadU16LE(&e[369]), year = LoadU16LE(&e[371]);
  const int32_t hour = LoadU16LE(&e[373]), minute = LoadU16LE(&e[375]), second = LoadU16LE(&e[377]);
  TDateTime date = 0;
  // The plain ranges are tested first, then ZVEncodeDateTime rejects days that the month lacks. If
  // either refuses, the default date set above stays.
  if (month != 0 && day != 0 && year != 0 && year < 2500 && month <= 12 && day <= 31 && hour < 24 && minute < 60 &&
      second < 60 && ZVEncodeDateTime(year, month, day, hour, minute, second, date))
    params.SetTGA_Date(date);
  params.SetTGA_ImageName(TextField(&e[379], 41));
  params.SetTGA_Background(TRGB{e[473], e[472], e[471]});  // b, g, r from red at 471
  // A zero in either half means that the ratio is not given, so the default of 1.0 stays; this
  // also avoids a division by zero. The gamma pair below works alike with 2.2.
  const int32_t an = LoadU16LE(&e[474]), ad = LoadU16LE(&e[476]);
  if (an != 0 && ad != 0) params.SetTGA_AspectRatio(static_cast<double>(an) / ad);
  const int32_t gn = LoadU16LE(&e[478]), gd = LoadU16LE(&e[480]);
  if (gn != 0 && gd != 0) params.SetTGA_Gamma(static_cast<double>(gn) / gd);
}

// Packets of a run-length image, carried across rows.
class TRowDecoder {
 public:
  // Holds a reference to the source, which must outlive the decoder. One decoder serves the whole
  // image because a packet may begin in one row and end in the next.
  TRowDecoder(TZVByteSource& src, int32_t unitBytes, bool rle) : src_(src), unit_(unitBytes), rle_(rle) {}
  // Decodes `units` units into out; what the data does not hold is zero.
  void Row(uint8_t* out, int64_t units) {
    // A unit is what a packet counts: a whole pixel from 8 bits up, a packed byte of several
    // pixels for 1 and 4 bits.
    const int64_t bytes = units * unit_;
    if (!rle_) {
      if (src_.ReadOrZero(out, bytes) < bytes) ended_ = true;
      return;
    }
    int64_t done = 0;
    while (done < units) {
      // A packet left over from the row before is used up before a new packet header is read.
      if (pending_ == 0) {
        const int h = src_.Get();
        if (h < 0) {
          ended_ = true;
          std::memset(out + done * unit_, 0, static_cast<size_t>((units - done) * unit_));
          return;
        }
        // The low seven bits are the count less one, and the high bit marks a run. 0x83 repeats
        // the next unit 4 times; 0x02 announces 3 literal units.
        pending_ = (h & 127) + 1;
        run_ = h >= 128;
        // The repeated unit is kept in value_, since later rows may still need it.
        if (run_ && src_.ReadOrZero(value_, unit_) < unit_) ended_ = true;
      }
      // Clips the packet to the row: with 100 units pending and room for 30, this call writes 30
      // and leaves 70 for the next row.
      const int64_t n = std::min<int64_t>(pending_, units - done);
      uint8_t* d = out + done * unit_;
      if (run_) {
        switch (unit_) {
          case 1: std::memset(d, value_[0], static_cast<size_t>(n)); break;
          case 2:
            for (int64_t i = 0; i < n; ++i) std::memcpy(d + 2 * i, value_, 2);
            break;
          case 3:
            for (int64_t i = 0; i < n; ++i) {
              d[3 * i] = value_[0];
              d[3 * i + 1] = value_[1];
              d[3 * i + 2] = value_[2];
            }
            break;
          default:
            for (int64_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, value_, 4);
            break;
        }
      } else if (src_.ReadOrZero(d, n * unit_) < n * unit_) {
        ended_ = true;
      }
      pending_ -= static_cast<int32_t>(n);
      done += n;
      // Once the data has ended, the rest of the row is zeroed instead of looking for another
      // packet header.
      if (ended_ && done < units) {
        std::memset(out + done * unit_, 0, static_cast<size_t>((units - done) * unit_));
        return;
      }
    }
  }
  bool Ended() const { return ended_; }

 private:
  TZVByteSource& src_;
  int32_t unit_;
  bool rle_;
  // Units of the current packet not yet written; it keeps its value between calls of Row.
  int32_t pending_ = 0;
  bool run_ = false;
  // The unit that a run repeats; four bytes fit the largest unit, a 32-bit pixel.
  uint8_t value_[4] = {0, 0, 0, 0};
  // Stays set once the data has run short, so the reader can give a single warning after the last
  // row.
  bool ended_ = false;
};

// Spreads a 16-bit pixel to b, g, r bytes. Five bits are shifted up without filling the low three,
// so full intensity is 248: 0x7C00 gives 0, 0, 248. Bit 15 is ignored.
inline void From555(uint16_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>((v & 0x1F) << 3);
  p[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) << 3);
  p[2] = static_cast<uint8_t>(((v >> 10) & 0x1F) << 3);
}

void MirrorPixels(uint8_t* row, int32_t w, int32_t bytes) {
  // The ends are swapped inwards, so a middle pixel stays put and a width of 0 or 1 changes
  // nothing.
  for (int32_t a = 0, b = w - 1; a < b; ++a, --b)
    for (int32_t k = 0; k < bytes; ++k) std::swap(row[a * bytes + k], row[b * bytes + k]);
}
void MirrorBits(uint8_t* row, int32_t w) {
  // Bits are set one at a time in the cleared row, so the source has to be a copy. For w = 10,
  // pixel 0 takes pixel 9, which is bit 0x40 of byte 1. The padding bits end up zero.
  std::vector<uint8_t> tmp(row, row + (w + 7) / 8);
  std::memset(row, 0, tmp.size());
  for (int32_t x = 0; x < w; ++x) {
    const int32_t s = w - 1 - x;
    if (tmp[static_cast<size_t>(s >> 3)] & (0x80 >> (s & 7))) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

}  // namespace

// Fills params first and then, unless paramsOnly is set, the bitmap and perhaps alphaMask. False
// means a recorded failure or an abort; a raster that ends early is a warning and still returns
// true. Alpha goes to alphaMask and not into the bitmap.
bool ReadTGAStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TZVMask>& alphaMask, bool paramsOnly, TProgressRec& progress) {
  // 1-3. Footer and extension area.
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start < 0 || size < start) return progress.Fail(zveIO, "stream position");
  // This moves the stream to its end region, so the position is set back to start before the
  // header is read.
  ReadExtension(stream, start, size, params);

  // 4-5. Header.
  if (!stream.SetPosition(start)) return progress.Fail(zveIO, "cannot seek");
  uint8_t b[kHeaderSize];
  if (!stream.ReadBuffer(b, kHeaderSize)) return progress.Fail(zveTruncated, "TGA header incomplete");
  TTGAHeader h;
  h.idLength = b[0];
  h.mapType = b[1];
  h.imageType = b[2];
  h.mapFirst = LoadU16LE(b + 3);
  h.mapLength = LoadU16LE(b + 5);
  h.mapEntrySize = b[7];
  h.xOrigin = LoadU16LE(b + 8);
  h.yOrigin = LoadU16LE(b + 10);
  h.width = LoadU16LE(b + 12);
  h.height = LoadU16LE(b + 14);
  h.depth = b[16];
  h.descriptor = b[17];
  params.SetTGA_XPos(h.xOrigin);
  params.SetTGA_YPos(h.yOrigin);
  // Types 9 to 11 are the run-length forms of 1 to 3. The later test t >= 9 depends on other types
  // being refused here.
  const uint8_t t = h.imageType;
  if (!(t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11))
    return progress.Fail(zveUnsupported, "TGA image type " + std::to_string(t));
  const uint8_t d = h.depth;
  // With other depths refused here, the default branches of the switches below stand for 32 bits.
  if (!(d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32))
    return progress.Fail(zveUnsupported, "TGA pixel depth " + std::to_string(d));

  // Created after the header has been read, so it starts at the image ID. From here on the ID, the
  // colour map and the pixels are taken from it in file order.
  TZVByteSource src(stream);
  // Image ID.
  std::string id(h.idLength, '\0');
  const int64_t gotId = src.Read(id.data(), h.idLength);
  // A short read keeps the bytes that arrived; the missing rest of the file shows up later, at the
  // rows.
  id.resize(static_cast<size_t>(gotId));
  // Drops one terminator, which matches the NUL that WriteTGAStream counts as part of the ID.
  if (!id.empty() && id.back() == '\0') id.pop_back();
  params.SetTGA_Descriptor(id);

  // The default 3-3-2 palette.
  std::array<TRGB, 256> pal{};
  std::array<uint8_t, 256> palAlpha{};
  palAlpha.fill(255);
  bool paletteAlpha = false;
  for (int32_t i = 0; i < 256; ++i) {
    // Three bits of red, three of green and two of blue: index 255 gives 3 * 64 + 60 = 252 for
    // blue and 7 * 32 + 28 = 252 for the others. A colour map replaces just the entries it covers.
    const int32_t r = i >> 5, g = (i >> 2) & 7, bl = i & 3;
    pal[static_cast<size_t>(i)] = TRGB{static_cast<uint8_t>(bl * 64 + 60), static_cast<uint8_t>(g * 32 + 28),
                                       static_cast<uint8_t>(r * 32 + 28)};
  }
  // Colour map: every entry's bytes are consumed; indices from 256 on are dropped.
  if (h.mapType == 1) {
    // 15 and 16 bits take two bytes, 24 take three, 32 take four.
    const int32_t entryBytes = (h.mapEntrySize + 7) / 8;
    std::vector<uint8_t> e(static_cast<size_t>(std::max(entryBytes, 1)));
    for (int32_t i = 0; i < h.mapLength; ++i) {
      // Read even when the entry is dropped below, because the pixels start right after the last
      // entry.
      src.ReadOrZero(e.data(), entryBytes);
      const int32_t idx = h.mapFirst + i;
      // With mapFirst 250 and 10 entries, indices 250 to 255 are stored and the last four are read
      // but not kept.
      if (idx >= 256) continue;
      TRGB& c = pal[static_cast<size_t>(idx)];
      switch (h.mapEntrySize) {
        case 15:
        // From555 writes three bytes from &c.b onwards, so it relies on b, g and r lying next to
        // each other in that order in TRGB.
        case 16: From555(LoadU16LE(e.data()), &c.b); break;
        case 24: c = TRGB{e[0], e[1], e[2]}; break;
        case 32:
          c = TRGB{e[0], e[1], e[2]};
          palAlpha[static_cast<size_t>(idx)] = e[3];
          // Notes that the palette carries alpha, which makes indexed images collect an alpha mask
          // further down.
          paletteAlpha = true;
          break;
        default: break;  // other entry sizes: read and not used
      }
    }
    const int32_t n = std::min<int32_t>(h.mapLength, 256);
    params.InitColorMap(n, pal.data());
    params.SetTGA_GrayLevel(false);
  } else if (d == 8) {
    // Without a colour map an 8-bit image is grey, so the ramp replaces the 3-3-2 palette and the
    // row code can use one lookup for both cases.
    for (int32_t i = 0; i < 256; ++i) pal[static_cast<size_t>(i)] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    params.SetTGA_GrayLevel(true);
    params.FreeColorMap();
  } else {
    if (d == 1) {
      pal[0] = TRGB{0, 0, 0};
      pal[1] = TRGB{255, 255, 255};
    }
    params.FreeColorMap();
  }
  // 9-10. Parameters. Grey images of 16 bits are grey and alpha, a byte each.
  const bool rle = t >= 9;
  const bool greyAlpha = d == 16 && (t == 3 || t == 11);
  params.SetTGA_Compressed(rle);
  params.SetWidth(h.width);
  params.SetHeight(h.height);
  params.SetOriginalWidth(h.width);
  params.SetOriginalHeight(h.height);
  params.UpdateDpi(dpiResetToDefault);
  params.SetImageCount(1);
  // These describe the pixels in the file, not the bitmap, which gets 1 or 24 bits: a 16-bit
  // colour file reports three samples of 5 bits.
  switch (d) {
    case 1: params.SetBitsPerSample(1); params.SetSamplesPerPixel(1); break;
    case 4: params.SetBitsPerSample(4); params.SetSamplesPerPixel(1); break;
    case 8: params.SetBitsPerSample(8); params.SetSamplesPerPixel(1); break;
    case 16:
      params.SetBitsPerSample(greyAlpha ? 8 : 5);
      params.SetSamplesPerPixel(greyAlpha ? 2 : 3);
      break;
    case 24: params.SetBitsPerSample(8); params.SetSamplesPerPixel(3); break;
    default: params.SetBitsPerSample(8); params.SetSamplesPerPixel(4); break;
  }
  // 11.
  if (paramsOnly) return true;
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");
  const int32_t w = h.width, ht = h.height;
  if (!ZVCheckImageSize(w, ht, progress)) return false;
  const int32_t unitBytes = d <= 8 ? 1 : d / 8;
  // Units per row, rounded up to whole bytes: 10 pixels of 1 bit are 2 units, 5 pixels of 4 bits
  // are 3 units.
  const int64_t units = d == 1 ? (int64_t{w} + 7) / 8 : d == 4 ? (int64_t{w} + 1) / 2 : int64_t{w};
  // The data the image needs: exact for raw rows (a truncated file still loads what it holds);
  // for run-length rows at least one packet of (unit + 1) bytes per 128 units, of which half
  // must be there, so a file of a few bytes cannot allocate a huge image.
  const int64_t rawBytes = ZVCheckedMul(units * unitBytes, ht);
  if (rle) {
    // For 20000 x 20000 at 24 bits this is 400,000,000 / 128 * 4 = 12,500,000 bytes. Half of that
    // less 1 MiB of allowance, 5,201,424 bytes, must remain in the stream.
    const int64_t least = ZVCheckedMul(units, ht) / 128 * (unitBytes + 1);
    if (least / 2 > src.Remaining() + (int64_t{1} << 20))
      return progress.Fail(zveTooLarge, "run-length data too short for " + std::to_string(w) + " x " + std::to_string(ht));
  } else if (!ZVCheckDeclaredBytes(rawBytes, src.Remaining(), progress)) {
    return false;
  }

  // 12-13. Image and alpha.
  const TZVPixelFormat format = d == 1 ? zv1g : zv24RGB;
  // Indexed, 16-bit and 32-bit pixels are all expanded to 24 bits; 1-bit images stay packed.
  if (!bitmap->Allocate(w, ht, format)) return progress.Fail(zveTooLarge, "cannot allocate the image");
  // Palette alpha counts just for the depths that go through the palette.
  const bool collectAlpha =
      !ignoreAlpha && (d == 32 || greyAlpha || (paletteAlpha && (d == 8 || d == 4)));
  if (collectAlpha) {
    // A mask passed in by the caller is reused and resized, otherwise one is made here. It starts
    // out opaque.
    if (!alphaMask) alphaMask = std::make_unique<TZVMask>();
    alphaMask->AllocateBits(w, ht, 8, 255);
  }
  bool anyAlpha = false;

  // 14-15. Rows.
  const bool topDown = h.descriptor & 0x20;
  // Rows stored from right to left are decoded as they stand and mirrored afterwards.
  const bool mirror = h.descriptor & 0x10;
  TRowDecoder dec(src, unitBytes, rle);
  // 24-bit rows are decoded straight into the bitmap and need no buffer; other colour depths are
  // decoded here and then converted.
  std::vector<uint8_t> unitRow(d == 24 ? 0 : static_cast<size_t>(units * unitBytes));
  std::vector<uint8_t> alphaRow(collectAlpha ? static_cast<size_t>(w) : 0, 255);
  progress.per1 = 100.0 / ht;
  for (int32_t k = 0; k < ht; ++k) {
    // k counts rows in file order and y is the bitmap row: of 4 rows stored bottom-up, the first
    // goes to y = 3.
    const int32_t y = topDown ? k : ht - 1 - k;
    uint8_t* row = bitmap->Scanline(y);
    if (!row) return progress.Fail(zveIO, "image row unavailable");
    uint8_t* a = collectAlpha ? alphaRow.data() : nullptr;
    switch (d) {
      case 1: dec.Row(row, units); break;
      case 24: dec.Row(row, units); break;
      case 4: {
        dec.Row(unitRow.data(), units);
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t byte = unitRow[static_cast<size_t>(x >> 1)];
          // The high half of the byte is the left pixel: 0x3A gives index 3, then 10. An index of
          // at most 15 stays inside the palette.
          const uint8_t idx = (x & 1) ? (byte & 15) : (byte >> 4);
          const TRGB c = pal[idx];
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
          if (a) a[x] = palAlpha[idx];
        }
        break;
      }
      case 8: {
        dec.Row(unitRow.data(), units);
        const uint8_t* s = unitRow.data();
        for (int32_t x = 0; x < w; ++x) {
          // A byte index cannot leave the 256 palette entries, so no range check is needed.
          const TRGB c = pal[s[x]];
          row[3 * x] = c.b;
          row[3 * x + 1] = c.g;
          row[3 * x + 2] = c.r;
        }
        if (a)
          for (int32_t x = 0; x < w; ++x) a[x] = palAlpha[s[x]];
        break;
      }
      case 16: {
        dec.Row(unitRow.data(), units);
        const uint8_t* s = unitRow.data();
        if (greyAlpha) {
          // The pair is grey and then alpha; the grey value fills the three colour bytes.
          for (int32_t x = 0; x < w; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = s[2 * x];
          if (a)
            for (int32_t x = 0; x < w; ++x) a[x] = s[2 * x + 1];
        } else {
          for (int32_t x = 0; x < w; ++x) From555(LoadU16LE(s + 2 * x), row + 3 * x);
        }
        break;
      }
      default: {  // 32
        dec.Row(unitRow.data(), units);
        const uint8_t* s = unitRow.data();
        for (int32_t x = 0; x < w; ++x) {
          row[3 * x] = s[4 * x];
          row[3 * x + 1] = s[4 * x + 1];
          row[3 * x + 2] = s[4 * x + 2];
        }
        if (a)
          for (int32_t x = 0; x < w; ++x) a[x] = s[4 * x + 3];
        break;
      }
    }
    // Done after the conversion, so 4-bit pixels are already three bytes wide and can be swapped
    // whole. The alpha row has to turn with them.
    if (mirror) {
      if (d == 1) MirrorBits(row, w);
      else MirrorPixels(row, w, 3);
      if (a) std::reverse(a, a + w);
    }
    if (a) {
      // The same y as for the colour row, so the mask is upright whichever way the file stores its
      // rows.
      uint8_t* m = alphaMask->Scanline(y);
      if (m) std::memcpy(m, a, static_cast<size_t>(w));
      // The OR of the row is non-zero as soon as one pixel has some alpha; anyAlpha collects this
      // over the image.
      uint8_t any = 0;
      for (int32_t x = 0; x < w; ++x) any |= a[x];
      anyAlpha = anyAlpha || any != 0;
    }
    DoProgress(progress, static_cast<int32_t>(int64_t{k + 1} * 100 / ht));
    if (progress.Aborted()) return false;
  }
  if (dec.Ended()) progress.Warn(zveTruncated, "the image data ends before the image does; the rest is black");
  // An alpha of zeros only is a file that did not fill the byte: no alpha.
  if (collectAlpha) {
    // The mask is kept when at least one alpha byte was non-zero. Otherwise it is released, even
    // one that the caller had passed in, and a null mask tells the caller that there is no alpha.
    if (anyAlpha) alphaMask->SyncRect();
    else alphaMask.reset();
  }
  return true;
}

// ---- Writing ------------------------------------------------------------------------------------

int64_t EncodeTGARLERow(const uint8_t* row, int64_t units, int32_t unitBytes, uint8_t* out) {
  // Compares whole units by index. The function works on one row at a time, so the packets it
  // writes do not cross rows.
  const auto eq = [&](int64_t a, int64_t b) { return std::memcmp(row + a * unitBytes, row + b * unitBytes, static_cast<size_t>(unitBytes)) == 0; };
  int64_t o = 0, i = 0;
  while (i < units) {
    // The count byte has seven bits for the length less one, hence the limit of 128.
    int64_t run = 1;
    while (run < 128 && i + run < units && eq(i, i + run)) ++run;
    if (run >= 2) {
      out[o++] = static_cast<uint8_t>((run - 1) | 128);
      std::memcpy(out + o, row + i * unitBytes, static_cast<size_t>(unitBytes));
      o += unitBytes;
      i += run;
      continue;
    }
    // A raw packet: units that differ from the next one, at most 127, up to the next-to-last
    // unit; the last unit joins when the scan reached it. An equal pair starts the next run.
    int64_t k = 0;
    while (k < 127 && i + k + 1 < units && !eq(i + k, i + k + 1)) ++k;
    // Here unit i differs from the one after it or is the last, so k ends up at least 1. For A B C
    // C the scan stops at k = 2, writes A B as a raw packet, and C C follows as a run. With the
    // last unit joined a packet holds at most 128.
    if (i + k + 1 == units) ++k;
    out[o++] = static_cast<uint8_t>(k - 1);
    std::memcpy(out + o, row + i * unitBytes, static_cast<size_t>(k * unitBytes));
    o += k * unitBytes;
    i += k;
  }
  return o;
}

namespace {

// A 16-bit ratio for a value: v ~ num / den with num <= 65535, from trunc(v * 10000) / 10000 with
// both scaled down by tens while the numerator does not fit. 0 / 0 for values that are not
// positive numbers.
void Ratio16(double v, uint16_t& num, uint16_t& den) {
  num = den = 0;
  // Written as !(v > 0) so that a NaN is caught as well.
  if (!(v > 0) || !std::isfinite(v)) return;
  // Four decimals are kept. The cap keeps the scaled number within what a double holds exactly.
  double n = std::trunc(std::min(v, 1e12) * 10000.0);
  double dd = 10000.0;
  // 2.2 fits at once as 22000 / 10000, while 10.5 starts at 105000 and becomes 10500 / 1000. The
  // division stops at a denominator of 1, where a numerator still too large is clamped.
  while (n > 65535.0 && dd > 1.0) {
    n = std::trunc(n / 10.0);
    dd /= 10.0;
  }
  num = static_cast<uint16_t>(std::min(n, 65535.0));
  den = static_cast<uint16_t>(dd);
  // A value below 0.0001 truncates to 0; as 0 / 0 it reads back as not given.
  if (num == 0) den = 0;
}

void PutText(uint8_t* dst, const std::string& s, size_t max) {
  // Longer text is cut and no NUL is added, so dst must be zeroed and have room beyond max.
  const size_t n = std::min(s.size(), max);
  std::memcpy(dst, s.data(), n);
}

}  // namespace

// The depth comes from params and a fitting alpha mask, not from the bitmap's own format; the
// pixels are converted to suit. The bitmap is not converted in place, but params may get a new
// compression flag and colour map.
bool WriteTGAStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, const TZVMask* alphaMask,
                    TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "empty image");
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // The header stores the sides as 16-bit numbers.
  if (w > 65535 || h > 65535) return progress.Fail(zveTooLarge, "TGA holds at most 65535 pixels a side");
  // Kept because the footer gives the extension area's offset relative to the image start.
  const int64_t start = stream.Position();
  if (start < 0) return progress.Fail(zveIO, "stream position");
  const int32_t spp = params.SamplesPerPixel(), bps = params.BitsPerSample();

  // 1-2. Depth and the prepared source.
  int32_t depth = 24;
  if (spp == 1) {
    if (bps == 1) depth = 1;
    else if (bps == 4) depth = 4;
    else if (bps == 8) depth = 8;
    else return progress.Fail(zveUnsupported, "TGA cannot hold " + std::to_string(bps) + "-bit single samples");
  } else if (alphaMask && alphaMask->Width() == w && alphaMask->Height() == h) {
    depth = 32;
  }
  // Run lengths are written for 8 and 24 bits only, and params is changed to agree with the file.
  if (depth == 1 || depth == 4 || depth == 32) params.SetTGA_Compressed(false);
  const bool rle = params.TGA_Compressed() && (depth == 8 || depth == 24);
  const bool grey = depth == 8 && params.TGA_GrayLevel();

  TZVBilevel bilevel;
  TZVPaletteSource palette;
  std::unique_ptr<TZVBitmap> copy24;
  // src points at the caller's bitmap or at a converted one held by bilevel or copy24, which
  // therefore live as long as the row loop.
  TZVBitmap* src = &bitmap;
  if (depth == 1) {
    if (!ZVMakeBilevel(bitmap, bilevel)) return progress.Fail(zveTooLarge, "cannot allocate the 1-bit copy");
    src = bilevel.image;
  } else if (depth == 4 || depth == 8) {
    if (!palette.Init(bitmap, depth == 4 ? 16 : 256)) return progress.Fail(zveTooLarge, "cannot allocate the copy");
    // A file with a palette hands the same colours back in params; a grey one leaves the colour
    // map there alone.
    if (depth == 8 && !grey && bitmap.PixelFormat() != zv1g) {
      params.InitColorMap(256, palette.Palette().data());
    } else if (depth == 4) {
      params.InitColorMap(16, palette.Palette().data());
    }
  } else if (bitmap.PixelFormat() != zv24RGB) {
    copy24 = std::make_unique<TZVBitmap>();
    if (!copy24->Allocate(w, h, zv24RGB)) return progress.Fail(zveTooLarge, "cannot allocate the copy");
    copy24->CopyAndConvertFormat(bitmap);
    src = copy24.get();
  }

  // Header. A grey file has no colour map (length and entry size 0).
  uint8_t mapType = 0, imageType = 2, entrySize = 0;
  uint16_t mapLength = 0;
  switch (depth) {
    case 1: imageType = 3; break;
    case 4: mapType = 1; imageType = 1; mapLength = 16; entrySize = 24; break;
    case 8:
      if (grey) {
        imageType = rle ? 11 : 3;
      } else {
        mapType = 1;
        imageType = rle ? 9 : 1;
        mapLength = 256;
        entrySize = 24;
      }
      break;
    case 24: imageType = rle ? 10 : 2; break;
    default: imageType = 2; break;
  }
  // The length byte counts the NUL too, so 254 characters give 255, the most it can hold.
  const std::string id = params.TGA_Descriptor().substr(0, 254);
  TZVWriter out(stream);
  out.U8(static_cast<uint8_t>(id.size() + 1));
  out.U8(mapType);
  out.U8(imageType);
  out.U16LE(0);
  out.U16LE(mapLength);
  out.U8(entrySize);
  // Clamped rather than wrapped: -5 is written as 0 and 70000 as 65535.
  out.U16LE(static_cast<uint16_t>(std::clamp(params.TGA_XPos(), 0, 65535)));
  out.U16LE(static_cast<uint16_t>(std::clamp(params.TGA_YPos(), 0, 65535)));
  out.U16LE(static_cast<uint16_t>(w));
  out.U16LE(static_cast<uint16_t>(h));
  out.U8(static_cast<uint8_t>(depth));
  // 0x20 marks the rows as top down, matching the loop below; 8 is the number of alpha bits in a
  // 32-bit pixel.
  out.U8(static_cast<uint8_t>(0x20 | (depth == 32 ? 8 : 0)));
  // ID with its NUL.
  out.String(id);
  out.U8(0);
  // Colour map.
  const std::vector<TRGB>& map = palette.Palette();
  // mapLength is 0 for files without a palette, so nothing is written and map is not indexed.
  for (int32_t i = 0; i < mapLength; ++i) {
    out.U8(map[static_cast<size_t>(i)].b);
    out.U8(map[static_cast<size_t>(i)].g);
    out.U8(map[static_cast<size_t>(i)].r);
  }
  // Rows, top down.
  const int64_t rowBytes = depth == 1 ? (int64_t{w} + 7) / 8 : depth == 4 ? (int64_t{w} + 1) / 2 : int64_t{w} * depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> idx(depth == 4 || depth == 8 ? static_cast<size_t>(w) : 0);
  // Room for the worst case: the row itself and a count byte for every pixel, with a few bytes to
  // spare.
  std::vector<uint8_t> packed(rle ? static_cast<size_t>(rowBytes + rowBytes / (depth / 8) + 8) : 0);
  std::array<uint8_t, 256> greyOf{};
  if (grey) {
    const TZVGlobalSettings& s = ProcessSettings();
    for (size_t i = 0; i < 256; ++i) {
      const TRGB c = map[i];
      // The weights are percentages, hence the division by 100. Working this out once per palette
      // entry leaves a single lookup per pixel.
      greyOf[i] = static_cast<uint8_t>(std::clamp((c.r * s.RedToGrayCoef() + c.g * s.GreenToGrayCoef() + c.b * s.BlueToGrayCoef()) / 100, 0, 255));
    }
  }
  for (int32_t y = 0; y < h && out.Ok(); ++y) {
    uint8_t* r = row.data();
    if (depth == 4 || depth == 8) {
      palette.Row(y, idx.data());
      if (depth == 4) {
        // The two pixels of a byte are joined by OR, so the byte must be zero first. Even x goes
        // to the high half: indices 3 and 10 give 0x3A.
        std::memset(r, 0, row.size());
        for (int32_t x = 0; x < w; ++x) r[x >> 1] |= static_cast<uint8_t>((idx[static_cast<size_t>(x)] & 15) << ((x & 1) ? 0 : 4));
      } else if (grey) {
        for (int32_t x = 0; x < w; ++x) r[x] = greyOf[idx[static_cast<size_t>(x)]];
      } else {
        std::memcpy(r, idx.data(), idx.size());
      }
    } else {
      const uint8_t* s = src->Scanline(y);
      if (!s) return progress.Fail(zveIO, "image row unavailable");
      if (depth == 1) {
        std::memcpy(r, s, row.size());
        // Clears the unused bits of the last byte: for w = 10 the mask is 0xC0.
        if (w % 8) r[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
      } else if (depth == 24) {
        std::memcpy(r, s, row.size());
      } else {
        const uint8_t* a = alphaMask->Scanline(y);
        for (int32_t x = 0; x < w; ++x) {
          r[4 * x] = s[3 * x];
          r[4 * x + 1] = s[3 * x + 1];
          r[4 * x + 2] = s[3 * x + 2];
          // A mask row that cannot be had is written as opaque.
          r[4 * x + 3] = a ? a[x] : 255;
        }
      }
    }
    if (rle) {
      // w is the number of units, since run lengths are used just for depths where a unit is one
      // pixel.
      const int64_t n = EncodeTGARLERow(r, w, depth / 8, packed.data());
      out.Bytes(packed.data(), n);
    } else {
      out.Bytes(r, rowBytes);
    }
    DoProgress(progress, static_cast<int32_t>(int64_t{y + 1} * 100 / h));
  }
  // Extension area.
  const int64_t extPos = out.Position();
  // Starts zeroed, so skipped fields read as unset and the texts are terminated.
  std::array<uint8_t, kExtensionSize> e{};
  StoreU16LE(&e[0], kExtensionSize);
  PutText(&e[2], params.TGA_Author(), 40);
  int32_t yy, mo, dd, hh, mi, ss;
  ZVDecodeDateTime(params.TGA_Date(), yy, mo, dd, hh, mi, ss);
  // The order in the file is month, day, year, as ReadExtension expects.
  StoreU16LE(&e[367], static_cast<uint16_t>(mo));
  StoreU16LE(&e[369], static_cast<uint16_t>(dd));
  StoreU16LE(&e[371], static_cast<uint16_t>(yy));
  StoreU16LE(&e[373], static_cast<uint16_t>(hh));
  StoreU16LE(&e[375], static_cast<uint16_t>(mi));
  StoreU16LE(&e[377], static_cast<uint16_t>(ss));
  PutText(&e[379], params.TGA_ImageName(), 40);
  const TRGB bg = params.TGA_Background();
  // The background is four bytes; the first is left at zero and ReadExtension skips it, taking red
  // from 471.
  e[470] = 0;
  e[471] = bg.r;
  e[472] = bg.g;
  e[473] = bg.b;
  uint16_t num, den;
  Ratio16(params.TGA_AspectRatio(), num, den);
  StoreU16LE(&e[474], num);
  StoreU16LE(&e[476], den);
  Ratio16(params.TGA_Gamma(), num, den);
  StoreU16LE(&e[478], num);
  StoreU16LE(&e[480], den);
  out.Bytes(e.data(), kExtensionSize);
  // Footer.
  out.U32LE(static_cast<uint32_t>(extPos - start));
  // The second offset is zero: there is no developer area.
  out.U32LE(0);
  // The 17 characters go out without their NUL, which the next line adds to complete the 18 bytes
  // that the reader compares.
  out.Bytes(kSignature, 17);
  out.U8(0);
  if (!out.Ok()) return progress.Fail(zveIO, "write failed");
  return !progress.Aborted();
}

// ---- Reader contract ----------------------------------------------------------------------------

namespace {

void ReadTGAImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  std::unique_ptr<TZVMask> mask;
  if (paramsOnly) {
    // Parameters alone need no alpha, and bitmap may be null on this path.
    ReadTGAStream(stream, bitmap, params, true, mask, true, progress);
    return;
  }
  if (!bitmap) {
    progress.Fail(zveIO, "no image to read into");
    return;
  }
  ReadTGAStream(stream, bitmap, params, false, mask, false, progress);
  // Without usable alpha the mask is null and the bitmap's alpha channel is left alone.
  if (mask && mask->Width() == bitmap->Width() && mask->Height() == bitmap->Height()) {
    TZVBitmap* a = bitmap->AlphaChannel();
    if (!a) return;
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
      const Byte* m = mask->Scanline(y);
      uint8_t* d = a->Scanline(y);
      if (m && d) std::memcpy(d, m, static_cast<size_t>(bitmap->Width()));
    }
    a->SetFull(false);
  }
}

void WriteTGAImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image");
    return;
  }
  // The image's alpha channel goes to the file as a mask.
  std::unique_ptr<TZVMask> mask;
  if (bitmap->HasAlphaChannel()) {
    TZVBitmap* a = bitmap->AlphaChannel();
    if (a && a->Width() == bitmap->Width() && a->Height() == bitmap->Height()) {
      mask = std::make_unique<TZVMask>();
      // Rows that cannot be copied below keep the opaque fill.
      mask->AllocateBits(bitmap->Width(), bitmap->Height(), 8, 255);
      for (int32_t y = 0; y < bitmap->Height(); ++y) {
        const uint8_t* s = a->Scanline(y);
        Byte* d = mask->Scanline(y);
        if (s && d) std::memcpy(d, s, static_cast<size_t>(bitmap->Width()));
      }
    }
  }
  // mask is null when there is no alpha of the right size, and then no 32-bit file is written.
  WriteTGAStream(stream, *bitmap, params, mask.get(), progress);
}

}  // namespace

void InstallTGACodec() {
  TZVCodec codec;
  codec.FileType = ftTGA;
  codec.FullName = "Targa Image";
  codec.Extensions = "TARGA;TGA;VDA;ICB;VST";
  codec.Test = IsTGAStream;
  // Equals the size of the TGA header.
  codec.TestBudget = 18;
  codec.Read = ReadTGAImage;
  codec.Write = WriteTGAImage;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
