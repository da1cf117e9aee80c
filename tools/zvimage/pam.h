// The exact PAM (P7) writer of zvimage: the decoded pixels of an image, so that any tool can
// compare them.
//
// Every pixel format has one fixed mapping (see docs/zvimage.md):
//   zv1g      BLACKANDWHITE, MAXVAL 1 (1 = white, as the format stores it)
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

namespace zelvaro {

class TZVBitmap;
class TZVStream;
struct TProgressRec;

struct TZVPAMLayout {
  std::string TuplType;  // empty for an image that cannot be written (zvNull, empty)
  int32_t Depth = 0;
  int32_t MaxVal = 0;
  bool Alpha = false;    // the last sample is alpha
};

// The layout the image is written with. May settle the image's alpha location (reading it on
// a format other than zv32RGB resets it to the alpha channel).
TZVPAMLayout PAMLayoutFor(TZVBitmap& image);

// The PAM header for a layout and size ("P7\nWIDTH ...\nENDHDR\n").
std::string PAMHeader(const TZVPAMLayout& layout, int32_t width, int32_t height);

// Writes the image as PAM at the stream's position. False with `error` set when the image is
// empty or a write fails. An alpha channel whose size differs from the image's is first
// resampled to it (SyncAlphaChannel).
// With `progress` the percentage of rows written is reported through it, and a progress record
// whose abort flag is set stops the writing (false, error "cancelled").
bool WritePAM(TZVBitmap& image, TZVStream& out, std::string& error, TProgressRec* progress = nullptr);

}  // namespace zelvaro
