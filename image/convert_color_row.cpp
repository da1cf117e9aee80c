/*
 * Converts one scanline between colour spaces for the image codecs. Control enters through
 * ZVConvertColorRow, which offers the row to an installed profile step when I/O parameters are
 * present and otherwise falls through to ZVConvertColorRowBasic. That function first handles BGR
 * as the source, then BGR as the destination, so a pair without BGR on either side leaves the
 * output as it was. The step pointer is the only state kept here; the grey weights are read from
 * the process settings for each row.
 */
#include "image/convert_color_row.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/settings.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"

namespace zelvaro {

namespace {

// Null means no step is installed. It is atomic so that installing a step and converting rows may
// happen on different threads.
std::atomic<TZVConvertColorProfileStep> gProfileStep{nullptr};

// Runs a row function over chunks copied out of the input first, so that the input and output
// may be the same buffer.
template <typename In, typename Out, typename F>
void Chunked(const Byte* in, Byte* out, int32_t n, F f) {
  constexpr int32_t kChunk = 256;
  In tmp[kChunk];
  for (int32_t i = 0; i < n; i += kChunk) {
    // The last chunk may be short: 600 pixels run as 256, 256 and 88.
    const int32_t m = std::min(kChunk, n - i);
    std::memcpy(static_cast<void*>(tmp), in + static_cast<size_t>(i) * sizeof(In), static_cast<size_t>(m) * sizeof(In));
    f(tmp, reinterpret_cast<Out*>(out + static_cast<size_t>(i) * sizeof(Out)), m);
  }
}

}  // namespace

void SetConvertColorProfileStep(TZVConvertColorProfileStep step) { gProfileStep.store(step); }

void ZVConvertColorRowBasic(void* inputScanline, TZVCMSColorSpace inputColorSpace, void* outputScanline,
                            TZVCMSColorSpace outputColorSpace, int32_t imageWidth) {
  // Rejecting widths of zero or less here also keeps the size_t conversion below from turning a
  // negative width into a huge count.
  if (!inputScanline || !outputScanline || imageWidth <= 0) return;
  auto* in = static_cast<Byte*>(inputScanline);
  auto* out = static_cast<Byte*>(outputScanline);
  const int32_t n = imageWidth;
  const size_t un = static_cast<size_t>(n);

  if (inputColorSpace == zvcmsBGR) {
    switch (outputColorSpace) {
      case zvcmsBGR:
        // memmove, because the two rows may overlap or be the same buffer.
        std::memmove(out, in, un * 3);
        return;
      case zvcmsCMYK:
        Chunked<TRGB, TCMYK>(in, out, n, [](const TRGB* s, TCMYK* d, int32_t m) { BGRRowToCMYK(s, d, m); });
        return;
      case zvcmsCIELab:
        Chunked<TRGB, TCIELab>(in, out, n, [](const TRGB* s, TCIELab* d, int32_t m) { BGRRowToCIELab(s, d, m); });
        return;
      case zvcmsGray8: {
        int32_t cr, cg, cb;
        ProcessSettings().GetColorToGrayCoefficients(cr, cg, cb);
        for (size_t i = 0; i < un; ++i) {
          // The weights are percentages. With 21, 71 and 8, pure red gives 255 * 21 / 100 = 53.
          // The 64-bit products and the clamp below cover weights outside the usual range.
          const int64_t v = (int64_t{in[3 * i + 2]} * cr + int64_t{in[3 * i + 1]} * cg + int64_t{in[3 * i]} * cb) / 100;
          out[i] = static_cast<Byte>(std::clamp<int64_t>(v, 0, 255));
        }
        return;
      }
      case zvcmsGray16: {
        // Expands 3 bytes into 2: safe in place from the left.
        int32_t cr, cg, cb;
        ProcessSettings().GetColorToGrayCoefficients(cr, cg, cb);
        for (size_t i = 0; i < un; ++i) {
          const int64_t v = (int64_t{in[3 * i + 2]} * cr + int64_t{in[3 * i + 1]} * cg + int64_t{in[3 * i]} * cb) / 100;
          const Byte g = static_cast<Byte>(std::clamp<int64_t>(v, 0, 255));
          // The low byte comes first and stays 0, so grey 53 is stored as 53 * 256 = 13568 in
          // little-endian order.
          out[2 * i] = 0;
          out[2 * i + 1] = g;
        }
        return;
      }
      default:
        return;  // RGB, CMYK6 and the rest: nothing
    }
  }
  // From here on BGR is the only destination.
  if (outputColorSpace != zvcmsBGR) return;
  switch (inputColorSpace) {
    case zvcmsRGB:
      for (size_t i = 0; i < un; ++i) {
        // All three bytes are read before any is written, so the swap also works in place.
        const Byte r = in[3 * i], g = in[3 * i + 1], b = in[3 * i + 2];
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
      }
      return;
    case zvcmsCMYK:
      // In place, a chunk's output ends at byte 3 * (i + m) while the unread input starts at 4 *
      // (i + m), so no pending pixel is overwritten.
      Chunked<TCMYK, TRGB>(in, out, n, [](const TCMYK* s, TRGB* d, int32_t m) { CMYKRowToBGR(s, d, m); });
      return;
    case zvcmsCMYK6:
      for (size_t i = 0; i < un; ++i) {
        Byte* p = in + 6 * i;
        // The inversion is written back into the input row, so converting the same row twice would
        // give different colours. Bytes 4 and 5 of each pixel are ignored.
        for (int k = 0; k < 4; ++k) p[k] = static_cast<Byte>(255 - p[k]);
        const TRGB c = CMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
        out[3 * i] = c.b;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.r;
      }
      return;
    case zvcmsCIELab:
      for (size_t i = 0; i < un; ++i) {
        // The second and third bytes are signed: 0xF6 means -10, not 246.
        const TRGB c = CIELab2RGB(TCIELab{in[3 * i], static_cast<int8_t>(in[3 * i + 1]), static_cast<int8_t>(in[3 * i + 2])});
        out[3 * i] = c.b;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.r;
      }
      return;
    case zvcmsGray8:
      // Expands 1 byte into 3: from the right, so that the same buffer works.
      for (size_t i = un; i-- > 0;) {
        const Byte g = in[i];
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g;
      }
      return;
    case zvcmsGray16:
      // From the right as well: pixel i writes from byte 3 * i upwards, while the pixels still to
      // be read end at byte 2 * i - 1.
      for (size_t i = un; i-- > 0;) {
        const Byte g = in[2 * i + 1];
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g;
      }
      return;
    case zvcmsRGB48:
      for (size_t i = 0; i < un; ++i) {
        // The high byte of each little-endian word is the odd one; the low bytes are dropped.
        const Byte r = in[6 * i + 1], g = in[6 * i + 3], b = in[6 * i + 5];
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
      }
      return;
    case zvcmsRGB48_SE:
      for (size_t i = 0; i < un; ++i) {
        // Here the words have their high byte first, hence the even offsets.
        const Byte r = in[6 * i], g = in[6 * i + 2], b = in[6 * i + 4];
        out[3 * i] = b;
        out[3 * i + 1] = g;
        out[3 * i + 2] = r;
      }
      return;
    case zvcmsYCBCR:
      for (size_t i = 0; i < un; ++i) {
        const TRGB c = YCbCr2RGB(in[3 * i], in[3 * i + 1], in[3 * i + 2]);
        out[3 * i] = c.b;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.r;
      }
      return;
    default:
      return;
  }
}

void ZVConvertColorRow(void* inputScanline, TZVCMSColorSpace inputColorSpace, void* outputScanline,
                       TZVCMSColorSpace outputColorSpace, int32_t imageWidth, TIOParams* ioParams) {
  if (ioParams) {
    // The pointer is loaded once, so the value tested is the value called even if another thread
    // replaces it meanwhile. A false result leads to the basic conversion.
    if (auto step = gProfileStep.load();
        step && step(inputScanline, inputColorSpace, outputScanline, outputColorSpace, imageWidth, ioParams))
      return;
  }
  ZVConvertColorRowBasic(inputScanline, inputColorSpace, outputScanline, outputColorSpace, imageWidth);
}

}  // namespace zelvaro
