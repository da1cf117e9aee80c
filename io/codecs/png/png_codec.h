// The PNG codec (ftPNG, "Portable Network Graphics", "PNG") over the system libpng 1.6.
//
// Reading: every colour type and bit depth (1 to 16), Adam7 interlacing, tRNS and alpha into the
// image's alpha channel, bKGD into PNG_Background, pHYs into the resolution, text chunks into
// PNG_TextKeys / PNG_TextValues, and through the metadata pre-scan (png_metadata.h) EXIF, XMP,
// the ICC profile and the other text chunks. Pixel formats: zv1g for 1-bit grey, zv24RGB for
// everything else; with NativePixelFormat 8-bit grey is zv8g, 16-bit grey zv16g, 8-bit palette
// zv8p and 16-bit colour zv48RGB (alpha, where there is any, in the alpha channel).
//
// Writing: RGB and RGB with alpha (8 bits, 16 from zv48RGB), grey of 1, 8 and 16 bits, palette
// with 256 quantised colours or with a transparent entry 0; resolution, background, text, row
// filters, compression level and interlacing from the parameters.
//
// Failures never raise: the progress record's abort flag is set with a reason. A file whose image
// data ends early keeps the rows it holds (the rest black) with a truncation warning; damaged
// image data keeps the rows before the damage and fails.
#pragma once

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

// Reads the PNG at the stream's position. With paramsOnly only the parameters are filled and the
// bitmap is not touched. The caller sets PNG_Background to the colour to keep when the file has
// no bKGD chunk.
void ReadPNGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);

// Writes the bitmap as a PNG at the stream's position. The bitmap is never changed (sources the
// encoder cannot take as they are are converted in a copy). params.BitsPerSample and
// SamplesPerPixel are normalised to what was written.
void WritePNGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);

// Registers the native engine and installs the reader and writer into the ftPNG row.
void InstallPNGCodec();

}  // namespace zelvaro
