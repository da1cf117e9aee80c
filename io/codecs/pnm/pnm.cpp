// The PNM codec: P1 to P6 (and PAM, P7) reading, P4/P5/P6 writing. See pnm.h and docs/pnm.md.
#include "io/codecs/pnm/pnm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/convert_rows.h"
#include "io/codec.h"
#include "io/codecs/kit/byte_source.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/writer.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

namespace {

// A header holds at most this many comments of at most this many bytes (the rest is read and
// dropped), so a file of comments cannot grow the parameters without bound.
constexpr size_t kMaxComments = 4096;
// Also caps a PAM header line, keyword and value included, since ReadPAMHeader collects whole
// lines with the same bound.
constexpr size_t kMaxCommentBytes = 4096;
// Header numbers above this are "too large" (-1), as tokens that are not numbers are.
constexpr int64_t kMaxHeaderNumber = 0x7FFFFFFF;
// Plain raster values saturate here (any value above the maximum is clamped to it anyway).
constexpr uint32_t kPlainSaturation = 1u << 20;

// These tests take an int so that the negative value Get() gives at the end of the stream fails
// them too; loops such as the one in NextToken then stop without a separate check.
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsAlnum(int c) { return IsDigit(c) || IsAlpha(c); }
inline bool IsLineEnd(int c) { return c == '\n' || c == '\r'; }
// Needs an unsigned char: with a signed one, bytes from 128 up would be negative, count as trimmed
// and cut non-ASCII letters off the ends of comments.
inline bool IsTrimmed(unsigned char c) { return c <= ' ' || c == 127; }

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && IsTrimmed(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && IsTrimmed(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// The rest of a comment after its "#": up to the next CR or LF (consumed) or the end.
void ReadComment(TZVByteSource& src, TZVStringList* comments) {
  std::string text;
  // Text past the limit is still read, because the comment's tail would otherwise be parsed as
  // header tokens or pixels.
  for (int c = src.Get(); c >= 0 && !IsLineEnd(c); c = src.Get())
    if (text.size() < kMaxCommentBytes) text.push_back(static_cast<char>(c));
  // The list is null for comments inside a plain raster, which are skipped and not kept.
  if (comments && comments->size() < kMaxComments) comments->push_back(Trim(text));
}

// The next header token: a run of letters and digits. Bytes that are neither are skipped, "#"
// starts a comment anywhere (also right after a token: "P6#..." is the magic and a comment).
// The byte that ends the run is consumed with it. False at the end of the stream.
bool NextToken(TZVByteSource& src, std::string& token, TZVStringList* comments) {
  for (;;) {
    int c = src.Get();
    if (c < 0) return false;
    if (c == '#') {
      ReadComment(src, comments);
      continue;
    }
    if (!IsAlnum(c)) continue;
    token.assign(1, static_cast<char>(c));
    // The run also ends at the end of the stream. The token is still returned then, and the next
    // call reports the end.
    for (c = src.Get(); IsAlnum(c); c = src.Get())
      if (token.size() < 32) token.push_back(static_cast<char>(c));
      else token.back() = 'x';  // longer than any number this reader accepts
    // After the last header token the stream stands on the first raster byte: either one separator
    // was consumed, or the comment together with its line end.
    if (c == '#') ReadComment(src, comments);
    return true;
  }
}

// A decimal header number with an overflow check: -1 when it is not a number or too large.
int64_t HeaderNumber(const std::string& token) {
  // Eighteen digits stay below 10^18, which fits in int64_t, so the loop needs no overflow test of
  // its own. Leading zeros count towards the length.
  if (token.empty() || token.size() > 18) return -1;
  int64_t v = 0;
  for (char ch : token) {
    if (!IsDigit(ch)) return -1;
    v = v * 10 + (ch - '0');
  }
  return v > kMaxHeaderNumber ? -1 : v;
}

// The next plain raster number: skips separators and comments; a token that is not a number
// reads as 0. -1 at the end of the stream. Works on the buffered bytes directly.
int64_t NextPlainNumber(TZVByteSource& src) {
  for (;;) {
    // The outer loop runs once per buffer or comment: a buffer without a token is consumed whole,
    // then refilled here.
    if (src.Available() == 0 && !src.Refill()) return -1;
    const uint8_t* p = src.Data();
    const int64_t n = src.Available();
    int64_t i = 0;
    while (i < n && !IsAlnum(p[i]) && p[i] != '#') ++i;
    if (i == n) {
      src.Consume(n);
      continue;
    }
    // The first byte of a number is left in place for the loop below, while a "#" is taken. p[i]
    // is looked at again after Consume, so the buffered bytes must stay where they are until the
    // next Refill.
    src.Consume(i + (p[i] == '#' ? 1 : 0));
    if (p[i] == '#') {
      ReadComment(src, nullptr);
      continue;
    }
    break;
  }
  // Both variables live outside the loop because a token may straddle two buffers: "12" at the end
  // of one and "3" at the start of the next give 123.
  uint32_t v = 0;
  bool number = true;
  for (;;) {
    // A number that touches the end of the data is still returned; the call after it gives -1.
    if (src.Available() == 0 && !src.Refill()) break;
    const uint8_t* p = src.Data();
    const int64_t n = src.Available();
    int64_t i = 0;
    for (; i < n; ++i) {
      // The subtraction is unsigned, so characters below '0' wrap to huge values and one
      // comparison rejects both sides of the digit range.
      const uint32_t d = static_cast<uint32_t>(p[i]) - '0';
      if (d < 10) {
        // Saturating at each step keeps v * 10 + d below 2^24, so a digit run of any length cannot
        // overflow 32 bits.
        v = std::min(v * 10 + d, kPlainSaturation);
      } else if (IsAlpha(p[i])) {
        // The rest of the run is still consumed, so "12a4" gives a single 0 and not the numbers 12
        // and 4.
        number = false;
      } else {
        break;
      }
    }
    if (i < n) {
      // The byte after the number goes with it, so it is saved before Consume; a "#" there opens a
      // comment that has to be skipped before the next number.
      const uint8_t end = p[i];
      src.Consume(i + 1);
      if (end == '#') ReadComment(src, nullptr);
      break;
    }
    src.Consume(n);
  }
  return number ? v : 0;
}

// The next plain PBM pixel: 1 for "0" (white), 0 for "1" (black); -1 at the end.
int NextPlainBit(TZVByteSource& src) {
  // P1 pixels need no separators, so each character is judged by itself: "101" is three pixels.
  // Characters other than 0, 1 and "#" are passed over.
  for (;;) {
    const int c = src.Get();
    if (c < 0) return -1;
    if (c == '0') return 1;
    if (c == '1') return 0;
    if (c == '#') ReadComment(src, nullptr);
  }
}

// What the header parsers hand to ReadPXMStream and ReadRaster. The parsers reject negative
// numbers; ReadPXMStream then checks for a zero size and a maxval outside 1 to 65535 before the
// raster is touched.
struct TPNMHeader {
  int32_t magic = 0;      // 1..7
  int64_t width = 0;
  int64_t height = 0;
  int64_t maxval = 1;
  int64_t depth = 1;      // samples per pixel (PAM; 1 or 3 otherwise)
  std::string tuplType;   // PAM
  bool alpha = false;     // PAM: the last sample is alpha
  // One colour sample per pixel, zero for black and anything else for white. ReadPXMStream clears
  // it again when maxval is not 1.
  bool blackAndWhite = false;
};

bool Fail(TProgressRec& progress, TZVCodecError code, const std::string& why) { return progress.Fail(code, why); }

// PAM's header lines after "P7": keyword value, up to ENDHDR.
bool ReadPAMHeader(TZVByteSource& src, TPNMHeader& h, TZVStringList& comments, TProgressRec& progress) {
  // A separate mark for "not given" is needed because HeaderNumber already uses -1 for a bad
  // value, and the two cases fail with different codes.
  h.width = h.height = h.depth = h.maxval = -2;  // -2: not given
  std::string line;
  for (;;) {
    line.clear();
    int c = src.Get();
    if (c < 0) return Fail(progress, zveTruncated, "PAM header ends before ENDHDR");
    for (; c >= 0 && c != '\n'; c = src.Get())
      if (line.size() < kMaxCommentBytes) line.push_back(static_cast<char>(c));
    // Trimming also removes the CR of a CR LF line end and the blanks before a keyword.
    const std::string t = Trim(line);
    if (t.empty()) continue;
    if (t[0] == '#') {
      if (comments.size() < kMaxComments) comments.push_back(Trim(t.substr(1)));
      continue;
    }
    const size_t sp = t.find_first_of(" \t");
    const std::string key = t.substr(0, sp);
    // A keyword without a value must not reach substr(sp), which throws for npos. Its empty value
    // makes HeaderNumber return -1.
    const std::string value = sp == std::string::npos ? std::string() : Trim(t.substr(sp));
    // The newline after ENDHDR was consumed with its line, so the raster starts at the next byte.
    if (key == "ENDHDR") break;
    // A repeated number keyword overwrites the earlier value, whereas repeated TUPLTYPE lines are
    // joined with a space. Unknown keywords are ignored.
    if (key == "WIDTH") h.width = HeaderNumber(value);
    else if (key == "HEIGHT") h.height = HeaderNumber(value);
    else if (key == "DEPTH") h.depth = HeaderNumber(value);
    else if (key == "MAXVAL") h.maxval = HeaderNumber(value);
    else if (key == "TUPLTYPE") h.tuplType = h.tuplType.empty() ? value : h.tuplType + " " + value;
  }
  if (h.width == -2 || h.height == -2 || h.depth == -2 || h.maxval == -2)
    return Fail(progress, zveCorrupt, "PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
  if (h.width < 0 || h.height < 0 || h.depth < 0 || h.maxval < 0) return Fail(progress, zveTooLarge, "PAM header number too large");
  const std::string& tt = h.tuplType;
  // Tested ahead of the depth so that the message names the tuple type.
  if (tt.find("CMYK") != std::string::npos) return Fail(progress, zveUnsupported, "PAM tuple type " + tt);
  h.alpha = tt.size() > 6 && tt.compare(tt.size() - 6, 6, "_ALPHA") == 0;
  // Without a tuple type the depth decides: 1 is grey, 2 grey with alpha, 3 RGB and 4 RGB with
  // alpha.
  if (tt.empty()) h.alpha = h.depth == 2 || h.depth == 4;
  // Samples left for colour. RGB_ALPHA with depth 4 gives 3 and passes; depth 4 with a type that
  // lacks the _ALPHA ending gives 4 and is refused, as is depth 0.
  const int64_t colour = h.depth - (h.alpha ? 1 : 0);
  if (colour != 1 && colour != 3) return Fail(progress, zveUnsupported, "PAM depth " + std::to_string(h.depth));
  // The prefix test also accepts BLACKANDWHITE_ALPHA, which is later read into a 24-bit image with
  // an alpha channel.
  h.blackAndWhite = tt.rfind("BLACKANDWHITE", 0) == 0 && colour == 1;
  return true;
}

bool ReadHeader(TZVByteSource& src, TPNMHeader& h, TZVStringList& comments, TProgressRec& progress) {
  std::string token;
  if (!NextToken(src, token, &comments)) return Fail(progress, zveBadSignature, "no PNM magic");
  // The length test matters because a token runs over letters and digits: "P65" is one token and
  // must not pass as P6.
  if (token.size() != 2 || token[0] != 'P' || token[1] < '1' || token[1] > '7')
    return Fail(progress, zveBadSignature, "PNM magic \"" + token.substr(0, 8) + "\"");
  h.magic = token[1] - '0';
  if (h.magic == 7) return ReadPAMHeader(src, h, comments, progress);
  const bool bits = h.magic == 1 || h.magic == 4;
  int64_t* fields[3] = {&h.width, &h.height, &h.maxval};
  // P1 and P4 carry no maximum value; asking for a third token would swallow the start of their
  // raster.
  const int count = bits ? 2 : 3;
  for (int i = 0; i < count; ++i) {
    if (!NextToken(src, token, &comments)) return Fail(progress, zveTruncated, "PNM header ends early");
    *fields[i] = HeaderNumber(token);
  }
  if (bits) h.maxval = 1;
  h.depth = h.magic == 3 || h.magic == 6 ? 3 : 1;
  // Zero gets through here and is turned down in ReadPXMStream with a code of its own.
  if (h.width < 0 || h.height < 0 || h.maxval < 0) return Fail(progress, zveTooLarge, "PNM header number too large or not a number");
  return true;
}

// 8-bit value of every sample v (clamped to maxval): trunc(v / maxval * 255), exactly.
std::vector<uint8_t> ScaleTable8(int64_t maxval, int64_t entries) {
  std::vector<uint8_t> t(static_cast<size_t>(entries));
  // Integer arithmetic truncates: with maxval 15, sample 7 becomes 7 * 255 / 15 = 119; with maxval
  // 100, sample 50 becomes 127. maxval must not be 0.
  for (int64_t v = 0; v < entries; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(std::min(v, maxval) * 255 / maxval);
  return t;
}
std::vector<uint16_t> ScaleTable16(int64_t maxval) {
  std::vector<uint16_t> t(65536);
  // One entry for every 16-bit word, so a sample above maxval is looked up without a range check
  // and reads as full scale. With maxval 1023, sample 512 becomes 32799.
  for (int64_t v = 0; v < 65536; ++v) t[static_cast<size_t>(v)] = static_cast<uint16_t>(std::min(v, maxval) * 65535 / maxval);
  return t;
}

void Swap24(uint8_t* d, int32_t w) {
  // Exchanges the first and third byte of each pixel in place, turning the file's R, G, B into the
  // B, G, R order of zv24RGB rows.
  for (int32_t x = 0; x < w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
}

// Rows of a raw raster: reads rows, zero-fills what the stream did not hold and remembers it.
class TRawRows {
 public:
  // Keeps a reference, so the byte source has to outlive this object.
  TRawRows(TZVByteSource& src, int64_t rowBytes) : src_(src), rowBytes_(rowBytes) {}
  // Reads one stored row into dst (rowBytes bytes, zero-filled past the data); returns the
  // bytes the stream held.
  int64_t Row(uint8_t* dst) {
    // Once a row came up short the source is not asked again, and all later rows are zeros.
    if (ended_) {
      std::memset(dst, 0, static_cast<size_t>(rowBytes_));
      return 0;
    }
    const int64_t got = src_.ReadOrZero(dst, rowBytes_);
    if (got < rowBytes_) ended_ = true;
    return got;
  }
  bool Ended() const { return ended_; }

 private:
  TZVByteSource& src_;
  int64_t rowBytes_;
  bool ended_ = false;
};

// The product is formed in 64 bits because a row count times 100 can exceed 32 bits.
inline int32_t Percent(int64_t done, int64_t total) { return static_cast<int32_t>(done * 100 / std::max<int64_t>(total, 1)); }

// Picks the bitmap format, builds the scaling tables, then converts row by row according to the
// magic. The caller must have checked that width and height are positive and fit in 32 bits and
// that maxval is 1 to 65535, as it is a divisor here. A raster that ends early gives a warning and
// still returns true; a failed allocation, a missing row or an abort returns false.
bool ReadRaster(TZVByteSource& src, TZVBitmap& bmp, const TPNMHeader& h, bool native, TProgressRec& progress) {
  const int32_t w = static_cast<int32_t>(h.width);
  const int32_t ht = static_cast<int32_t>(h.height);
  const int64_t M = h.maxval;
  const bool wide = M > 255;
  const int64_t bytesPerSample = wide ? 2 : 1;
  bool truncated = false;
  const bool plain = h.magic <= 3;

  // Output format.
  TZVPixelFormat format = zv24RGB;
  // One bit per pixel has no room for alpha, so black and white PAM with alpha takes the 24-bit
  // path. 16-bit formats need both a maxval above 255 and the caller's native flag; P2 and P3 are
  // reduced to 8 bits in either case.
  if (h.magic == 1 || h.magic == 4 || (h.magic == 7 && h.blackAndWhite && !h.alpha)) format = zv1g;
  else if (wide && native && (h.magic == 5 || (h.magic == 7 && h.depth - h.alpha == 1))) format = zv16g;
  else if (wide && native && (h.magic == 6 || (h.magic == 7 && h.depth - h.alpha == 3))) format = zv48RGB;
  if (!bmp.Allocate(w, ht, format)) return Fail(progress, zveTooLarge, "cannot allocate the image");
  // Fetched after Allocate has given the image its size and format.
  TZVBitmap* alpha = h.alpha ? bmp.AlphaChannel() : nullptr;
  if (h.alpha && !alpha) return Fail(progress, zveTooLarge, "cannot allocate the alpha channel");

  std::vector<uint8_t> lut8;
  std::vector<uint16_t> lut16;
  // An empty lut8 means samples are used as they are, which is right for maxval 255; the row code
  // tests empty() for this. 256 entries cover every possible byte, including those above maxval.
  if (!wide && M != 255 && h.magic != 1 && h.magic != 4) lut8 = ScaleTable8(M, 256);
  if (wide) {
    lut8 = ScaleTable8(M, 65536);
    if (format == zv16g || format == zv48RGB) lut16 = ScaleTable16(M);
  }
  const int64_t rowBytes1 = (int64_t{w} + 7) / 8;
  // Bytes per row in the file, without padding apart from P4's last byte. Ten pixels take 2 bytes
  // in P4, 30 in 8-bit P6 and 60 in 16-bit P6.
  const int64_t storedRow = h.magic == 4 ? rowBytes1 : int64_t{w} * h.depth * bytesPerSample;
  std::vector<uint8_t> tmp;
  // P4, 8-bit P6 and P6 into zv48RGB have rows as long as the bitmap's, so they are read straight
  // into the scanline and converted there. The other raw cases go through this buffer.
  if (!plain && !(h.magic == 4) && !(h.magic == 6 && !wide) && !(format == zv48RGB && h.magic == 6))
    tmp.resize(static_cast<size_t>(storedRow));
  TRawRows raw(src, storedRow);
  // Keeps the used bits of the last byte: for w = 10 it is 0xC0, the top two. Multiples of 8 are
  // split off because a shift by 8 would leave 0 after the cast and wipe the whole byte.
  const uint8_t lastMask = static_cast<uint8_t>(w % 8 == 0 ? 0xFF : 0xFF << (8 - w % 8));

  for (int32_t y = 0; y < ht; ++y) {
    uint8_t* d = bmp.Scanline(y);
    if (!d) return Fail(progress, zveIO, "image row unavailable");
    switch (h.magic) {
      case 1: {
        // Only white pixels are set below, so black and whatever follows the end of the data come
        // from this clear.
        std::memset(d, 0, static_cast<size_t>(rowBytes1));
        for (int32_t x = 0; x < w && !truncated; ++x) {
          const int b = NextPlainBit(src);
          if (b < 0) truncated = true;
          else if (b) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        break;
      }
      case 2:
      case 3: {
        const int32_t n = h.magic == 3 ? 3 : 1;
        // Unlike the P1 loop, this one keeps going after the data ends, because the row was not
        // cleared and each remaining pixel must be written as black.
        for (int32_t x = 0; x < w; ++x) {
          uint8_t s[3] = {0, 0, 0};
          for (int32_t k = 0; k < n && !truncated; ++k) {
            // A plain value may be as large as the saturation limit, so it is clamped to the
            // maximum before scaling; with maxval 1023, 512 becomes 127.
            const int64_t v = NextPlainNumber(src);
            if (v < 0) truncated = true;
            else s[k] = static_cast<uint8_t>(std::min(v, M) * 255 / M);
          }
          uint8_t* p = d + 3 * static_cast<ptrdiff_t>(x);
          if (n == 1) {
            p[0] = p[1] = p[2] = s[0];
          } else {
            p[0] = s[2];
            p[1] = s[1];
            p[2] = s[0];
          }
        }
        break;
      }
      case 4: {
        // 1 is black in the file, white in the image; bytes the file did not hold stay black.
        const int64_t got = raw.Row(d);
        for (int64_t i = 0; i < got; ++i) d[i] = static_cast<uint8_t>(~d[i]);
        // Inverting turned the zero padding bits into ones, which the mask clears. A short row
        // needs no mask, since its last byte is still zero.
        if (got == rowBytes1) d[rowBytes1 - 1] &= lastMask;
        break;
      }
      case 5: {
        raw.Row(tmp.data());
        if (format == zv16g) {
          auto* o = reinterpret_cast<uint16_t*>(d);
          // Samples are stored high byte first. Bytes the file lacked are zero, and entry 0 is 0,
          // so they come out black.
          for (int32_t x = 0; x < w; ++x) o[x] = lut16[LoadU16BE(&tmp[2 * static_cast<size_t>(x)])];
        } else if (wide) {
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t g = lut8[LoadU16BE(&tmp[2 * static_cast<size_t>(x)])];
            d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = g;
          }
        } else if (!lut8.empty()) {
          for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = lut8[tmp[static_cast<size_t>(x)]];
        } else {
          for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = tmp[static_cast<size_t>(x)];
        }
        break;
      }
      case 6: {
        if (!wide) {
          raw.Row(d);
          if (!lut8.empty())
            for (int64_t i = 0; i < int64_t{w} * 3; ++i) d[i] = lut8[d[i]];
          // Has to follow the table lookup or precede it as a whole; both work in place on the
          // same row, and the table is the same for all three channels.
          Swap24(d, w);
        } else if (format == zv48RGB) {
          raw.Row(d);
          auto* o = reinterpret_cast<uint16_t*>(d);
          if (M == 65535) {
            // At this maximum scaling changes nothing, so swapping the bytes is enough: 12 34 in
            // the file reads as 0x3412 on a little-endian host and becomes 0x1234.
            for (int64_t i = 0; i < int64_t{w} * 3; ++i) o[i] = static_cast<uint16_t>((o[i] >> 8) | (o[i] << 8));
          } else {
            // The swapped word is the index into lut16, so byte order and scale are settled in one
            // pass over the row.
            for (int64_t i = 0; i < int64_t{w} * 3; ++i) o[i] = lut16[static_cast<uint16_t>((o[i] >> 8) | (o[i] << 8))];
          }
        } else {
          raw.Row(tmp.data());
          const uint8_t* s = tmp.data();
          for (int32_t x = 0; x < w; ++x, s += 6) {
            // The file's red goes to the third byte of the pixel, since zv24RGB rows hold blue
            // first.
            d[3 * x + 2] = lut8[LoadU16BE(s)];
            d[3 * x + 1] = lut8[LoadU16BE(s + 2)];
            d[3 * x] = lut8[LoadU16BE(s + 4)];
          }
        }
        break;
      }
      case 7: {
        raw.Row(tmp.data());
        const int64_t depth = h.depth;
        auto sample = [&](int32_t x, int64_t k) -> uint32_t {
          // Byte offset of sample k of pixel x. With depth 4 and two bytes per sample, pixel 2,
          // sample 1 is at (2 * 4 + 1) * 2 = 18.
          const size_t i = static_cast<size_t>((int64_t{x} * depth + k) * bytesPerSample);
          return wide ? LoadU16BE(&tmp[i]) : tmp[i];
        };
        uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
          if (format == zv1g) {
            // The row was not cleared beforehand, so black pixels have to clear their bit just as
            // white ones set it.
            if (sample(x, 0)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            else d[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
          } else if (format == zv16g) {
            reinterpret_cast<uint16_t*>(d)[x] = lut16[sample(x, 0)];
          } else if (format == zv48RGB) {
            auto* o = reinterpret_cast<uint16_t*>(d) + 3 * static_cast<ptrdiff_t>(x);
            // zv48RGB keeps the file's R, G, B order, so nothing is exchanged here, unlike in the
            // 24-bit case below.
            for (int k = 0; k < 3; ++k) o[k] = lut16[sample(x, k)];
          } else {
            auto s8 = [&](int64_t k) -> uint8_t {
              const uint32_t v = sample(x, k);
              return lut8.empty() ? static_cast<uint8_t>(v) : lut8[v];
            };
            uint8_t* p = d + 3 * static_cast<ptrdiff_t>(x);
            if (depth - (h.alpha ? 1 : 0) == 1) {
              p[0] = p[1] = p[2] = h.blackAndWhite ? (sample(x, 0) ? 255 : 0) : s8(0);
            } else {
              p[0] = s8(2);
              p[1] = s8(1);
              p[2] = s8(0);
            }
          }
          if (a) {
            // Alpha is the last sample of the pixel and is brought to 8 bits even when the colours
            // stay at 16. It is clamped first, so a value above the maximum gives 255.
            const uint32_t v = sample(x, depth - 1);
            a[x] = static_cast<uint8_t>(std::min<int64_t>(v, M) * 255 / M);
          }
        }
        break;
      }
      default: break;
    }
    // Stays false for plain rasters, whose cases above set truncated themselves.
    if (raw.Ended()) truncated = true;
    DoProgress(progress, Percent(y + 1, ht));
    if (progress.Aborted()) return false;
  }
  if (truncated) progress.Warn(zveTruncated, "the raster ends before the image does; the rest is black");
  return true;
}

}  // namespace

// Reads the header, fills params, and goes on to the pixels unless paramsOnly is set, in which
// case bitmap may be null. Size and maxval are checked first, so params get a size only from a
// usable header.
bool ReadPXMStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress) {
  TZVByteSource src(stream);
  // Comments are gathered while the header is parsed, so those of an earlier image must go first.
  params.PXM_Comments().clear();
  TPNMHeader h;
  if (!ReadHeader(src, h, params.PXM_Comments(), progress)) return false;
  if (h.width <= 0 || h.height <= 0) return Fail(progress, zveCorrupt, "image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  if (h.maxval < 1) return Fail(progress, zveCorrupt, "maximum value 0");
  if (h.maxval > 65535) return Fail(progress, zveUnsupported, "maximum value " + std::to_string(h.maxval));
  // With another maximum the samples are shades and not just two values, so the image is handled
  // as ordinary grey.
  if (h.magic == 7 && h.blackAndWhite && h.maxval != 1) h.blackAndWhite = false;

  params.SetWidth(static_cast<int32_t>(h.width));
  params.SetHeight(static_cast<int32_t>(h.height));
  params.SetOriginalWidth(static_cast<int32_t>(h.width));
  params.SetOriginalHeight(static_cast<int32_t>(h.height));
  params.SetImageCount(1);
  params.FreeColorMap();
  params.UpdateDpi(dpiResetToDefault);
  const bool oneBit = h.magic == 1 || h.magic == 4 || (h.magic == 7 && h.blackAndWhite);
  // Describes the file and not the bitmap: maxval 1023 gives 16 even if the pixels are then read
  // into a 24-bit image.
  params.SetBitsPerSample(oneBit ? 1 : h.maxval > 255 ? 16 : 8);
  params.SetSamplesPerPixel(static_cast<int32_t>(h.depth));
  progress.per1 = 100.0 / static_cast<double>(h.height);
  if (paramsOnly) return true;
  if (!bitmap) return Fail(progress, zveIO, "no image to read into");
  // Comes after the paramsOnly return, so the parameters of an image over the limits can still be
  // read.
  if (!ZVCheckImageSize(h.width, h.height, progress)) return false;

  // A raw raster must be backed by the data (a truncated file still loads what it holds).
  if (h.magic >= 4) {
    const int64_t bps = h.maxval > 255 ? 2 : 1;
    // For a P6 image of 100 x 50 with maxval 255 this is 300 bytes a row and 15000 in all,
    // compared with what is left of the stream before the bitmap is allocated.
    const int64_t row = h.magic == 4 ? (h.width + 7) / 8 : ZVCheckedMul(h.width, h.depth, bps);
    if (!ZVCheckDeclaredBytes(ZVCheckedMul(row, h.height), src.Remaining(), progress)) return false;
  } else {
    // Plain rasters need at least one byte per sample (a digit) except P1 (one byte a pixel too).
    const int64_t samples = ZVCheckedMul(h.width, h.height, h.depth);
    // A 4 x 2 P3 image has 24 samples and so needs at least 24 bytes, even without counting
    // separators.
    if (!ZVCheckDeclaredBytes(samples, src.Remaining(), progress)) return false;
  }
  return ReadRaster(src, *bitmap, h, params.NativePixelFormat(), progress);
}

// ---- Writing ----------------------------------------------------------------------------------

namespace {

// The caller owns the copy and the source stays as it was. Null means that the allocation failed.
std::unique_ptr<TZVBitmap> ConvertedCopy(TZVBitmap& src, TZVPixelFormat format) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), format)) return nullptr;
  copy->CopyAndConvertFormat(src);
  return copy;
}

// Comment text for a header line: CR and LF would end the comment and start header tokens.
std::string CommentLine(const std::string& s) {
  std::string t = s;
  for (char& c : t)
    if (c == '\n' || c == '\r') c = ' ';
  return t;
}

}  // namespace

// Chooses the output kind from params and the pixel format, converts the image if its layout does
// not fit, writes the header and then encodes one row at a time into a reused buffer. The caller's
// bitmap is not converted in place.
bool WritePXMStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) return Fail(progress, zveCorrupt, "empty image");
  const int32_t bps = params.BitsPerSample(), spp = params.SamplesPerPixel();
  const TZVPixelFormat pf = bitmap.PixelFormat();
  enum { k4, k5, k6x16from24, k6x48, k6 } kind;
  // The order of the tests counts: a zv1g image is written as P4 whatever params say, and 8 bits
  // with one sample gives P5 even for a 48-bit image.
  if ((bps == 1 && spp == 1) || pf == zv1g) kind = k4;
  else if (bps == 8 && spp == 1) kind = k5;
  else if (bps == 16 && spp == 3 && pf == zv24RGB) kind = k6x16from24;
  else if (pf == zv48RGB) kind = k6x48;
  else kind = k6;  // BitsPerSample 8 x 3, a zv24RGB image, or anything else written as 8-bit RGB

  // The rows always match the header: an image of another layout is converted (on a copy).
  std::unique_ptr<TZVBitmap> copy;
  TZVBitmap* src = &bitmap;
  // P5 also starts from zv24RGB, because the grey conversion below takes B, G, R pixels.
  const TZVPixelFormat want = kind == k4 ? zv1g : kind == k6x48 ? zv48RGB : zv24RGB;
  if (pf != want) {
    copy = ConvertedCopy(bitmap, want);
    if (!copy) return Fail(progress, zveTooLarge, "cannot allocate the converted image");
    src = copy.get();
  }
  const int32_t w = src->Width(), h = src->Height();

  std::string header = kind == k4 ? "P4" : kind == k5 ? "P5" : "P6";
  header += ' ';
  // The leading newline ends the line before, so each "#" starts a line of its own. One comment
  // "a" on a 3 x 2 P6 image gives "P6 ", "# a" and "3 2 255" as separate lines.
  for (const std::string& c : params.PXM_Comments()) header += "\n# " + CommentLine(c) + "\n";
  header += std::to_string(w) + " " + std::to_string(h);
  // P4 gets no maximum value, as a reader would take such a number for the start of the raster.
  if (kind == k5 || kind == k6) header += " 255";
  if (kind == k6x16from24 || kind == k6x48) header += " 65535";
  header += '\n';

  TZVWriter out(stream);
  if (!out.String(header)) progress.Fail(zveIO, "write failed");
  const int64_t rowBytes = kind == k4 ? (int64_t{w} + 7) / 8
                           : kind == k5 ? int64_t{w}
                           : kind == k6 ? int64_t{w} * 3
                                        : int64_t{w} * 6;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> bgr(kind == k5 ? static_cast<size_t>(w) * 3 : 0);
  const uint8_t lastMask = static_cast<uint8_t>(w % 8 == 0 ? 0xFF : 0xFF << (8 - w % 8));
  // May be null, in which case the rows are turned to grey with the three coefficients below.
  TZVConvertColorFunction toGrey = kind == k5 ? ProcessSettings().ConvertColorFunction() : nullptr;
  TZVGreyCoefs coefs;
  coefs.r = ProcessSettings().RedToGrayCoef();
  coefs.g = ProcessSettings().GreenToGrayCoef();
  coefs.b = ProcessSettings().BlueToGrayCoef();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src->Scanline(y);
    if (!s) return Fail(progress, zveIO, "image row unavailable");
    uint8_t* d = row.data();
    switch (kind) {
      case k4:
        for (int64_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
        // The padding bits were inverted along with the pixels; clearing them makes the output
        // independent of what the bitmap held there.
        d[rowBytes - 1] &= lastMask;
        break;
      case k5:
        // bgr.size() is exactly w * 3, so padding at the end of the scanline is not copied.
        std::memcpy(bgr.data(), s, bgr.size());
        if (toGrey) toGrey(bgr.data(), zvcmsBGR, d, zvcmsGray8, w, &params);
        else BGRToGrey8(reinterpret_cast<const TRGB*>(bgr.data()), d, w, coefs);
        break;
      case k6:
        for (int32_t x = 0; x < w; ++x) {
          d[3 * x] = s[3 * x + 2];
          d[3 * x + 1] = s[3 * x + 1];
          d[3 * x + 2] = s[3 * x];
        }
        break;
      case k6x16from24:
        for (int32_t x = 0; x < w; ++x) {
          // Writing the byte twice multiplies it by 257, which maps 0 to 0 and 255 to 65535
          // exactly; 128 becomes 0x8080. Both bytes are equal, so byte order plays no part.
          d[6 * x] = d[6 * x + 1] = s[3 * x + 2];
          d[6 * x + 2] = d[6 * x + 3] = s[3 * x + 1];
          d[6 * x + 4] = d[6 * x + 5] = s[3 * x];
        }
        break;
      case k6x48: {
        const auto* p = reinterpret_cast<const uint16_t*>(s);
        // The channels are already in file order; what changes is that each word is stored high
        // byte first.
        for (int64_t i = 0; i < int64_t{w} * 3; ++i) StoreU16BE(d + 2 * i, p[i]);
        break;
      }
    }
    if (!out.Bytes(d, rowBytes)) progress.Fail(zveIO, "write failed");
    DoProgress(progress, Percent(y + 1, h));
  }
  return out.Ok() && !progress.Aborted();
}

// ---- Registration -------------------------------------------------------------------------------

namespace {

void ReadPXMImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  // The codec interface returns nothing, so the result is dropped and the caller learns of a
  // failure through progress.
  ReadPXMStream(stream, bitmap, params, paramsOnly, progress);
}

void WritePXMImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  // WritePXMStream takes a reference, so a null image has to be caught before it is dereferenced.
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image");
    return;
  }
  WritePXMStream(stream, *bitmap, params, progress);
}

}  // namespace

// Registers one codec for the whole family under ftPXM; the magic number tells the variants apart
// on reading, and WritePXMStream picks one on writing.
void InstallPXMCodec() {
  TZVCodec codec;
  codec.FileType = ftPXM;
  codec.FullName = "Portable Pixmap";
  codec.Extensions = "PXM;PBM;PGM;PPM";
  codec.Test = IsPXMStream;
  codec.TestBudget = kPNMHeaderBytes;
  codec.Read = ReadPXMImage;
  codec.Write = WritePXMImage;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
