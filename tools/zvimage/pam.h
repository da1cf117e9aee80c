// The exact PAM (P7) writer of zvimage: the decoded pixels of an image, so that any tool can
// compare them.
//
// Every pixel format has one fixed mapping (see docs/zvimage.md):
//   zv1g      BLACKANDWHITE, MAXVAL 1 (1 = white, as the format stores it); RGB 255 in its two
//             colours when the reader kept colours other than black and white (OneBitColours)
//   zv8g      GRAYSCALE 255          zv16g   GRAYSCALE 65535
//   zv32f     GRAYSCALE 65535, the value clamped to 0..1 (NaN -> 0), rounded half to even
//   zv8p      RGB 255, the palette expanded (an index beyond the palette is black)
//   zv24RGB   RGB 255                zv48RGB RGB 65535
//   zv32RGB   RGB_ALPHA 255
//   zvCMYK    CMYK 255, ink values (0 = no ink): the stored inverted bytes turned back
//   zvCIELab  RGB 255, converted with the library's colour-space conversion
// An image with an alpha channel gets a fourth (or second) sample: RGB becomes RGB_ALPHA,
// GRAYSCALE becomes GRAYSCALE_ALPHA, CMYK becomes CMYK_ALPHA, and BLACKANDWHITE becomes
// GRAYSCALE_ALPHA 255 (PAM has one MAXVAL for all samples). With MAXVAL 65535 the 8-bit alpha
// is scaled by 257. Samples of two bytes are big-endian, as PAM requires.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"

namespace zelvaro {

class TZVBitmap;
class TZVStream;
class TIOParams;
struct TProgressRec;
struct TZVImageConsole;

struct TZVPAMLayout {
  std::string TuplType;  // empty for an image that cannot be written (zvNull, empty)
  int32_t Depth = 0;
  int32_t MaxVal = 0;
  bool Alpha = false;    // the last sample is alpha
};

// The layout the image is written with. May settle the image's alpha location (reading it on
// a format other than zv32RGB resets it to the alpha channel). With `twoColours` a zv1g image
// is written as RGB (bit 0 the first colour, bit 1 the second).
TZVPAMLayout PAMLayoutFor(TZVBitmap& image, const TRGB* twoColours = nullptr);

// A reader may keep a 1-bit image whose two colours are not black and white as zv1g, with the
// colours in the parameters' colour map (one or two entries; a missing second entry is black).
// True, with `colours` set, when `image` is such an image. A map of black and white, in either
// order, gives false: the reader has then made bit 1 white.
bool OneBitColours(const TZVBitmap& image, const TIOParams& params, TRGB colours[2]);

// Gives such an image (see OneBitColours) the pixel format zv8p with its two colours, so that
// every writer and every conversion sees them. False when the image is not one (it is left
// alone) or when the conversion fails.
bool ExpandOneBitColours(TZVBitmap& image, const TIOParams& params);

// The PAM header for a layout and size ("P7\nWIDTH ...\nENDHDR\n").
std::string PAMHeader(const TZVPAMLayout& layout, int32_t width, int32_t height);

// Writes the image as PAM at the stream's position. False with `error` set when the image is
// empty or a write fails. An alpha channel whose size differs from the image's is first
// resampled to it (SyncAlphaChannel).
// With `progress` the percentage of rows written is reported through it, and a progress record
// whose abort flag is set stops the writing (false, error "cancelled").
// With `twoColours` a zv1g image is written as RGB in those colours.
bool WritePAM(TZVBitmap& image, TZVStream& out, std::string& error, TProgressRec* progress = nullptr,
              const TRGB* twoColours = nullptr);

// Writes the image as PAM to the output `name` ("-" = standard output; see output.h for what
// happens to the target), with the colours of a two-colour 1-bit image (OneBitColours). False
// with `error` set (the system's reason for a failed write).
bool WritePAMOutput(TZVBitmap& image, const TIOParams& params, const std::string& name, const TZVImageConsole& console,
                    TProgressRec& progress, std::string& error);

}  // namespace zelvaro
