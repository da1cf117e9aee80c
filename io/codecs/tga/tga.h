// The Targa codec (ftTGA, "TARGA;TGA;VDA;ICB;VST").
//
// Reading: image types 1, 2, 3 and their run-length forms 9, 10, 11; depths 1, 4, 8, 16, 24 and 32;
// colour maps with 15-, 16-, 24- and 32-bit entries (32-bit entries give palette alpha); the
// default 3-3-2 and grey palettes; run-length packets that cross rows; descriptor bits 4 (rows
// right to left) and 5 (rows top down); alpha of 32-bit files; the 2.0 footer and extension area
// (author, date, job name, key colour, aspect ratio, gamma).
// Writing: depths 1, 4, 8, 24 and 32, run-length encoding at 8 and 24 bits, the extension area
// and the footer; rows top down.
//
// Hostile input: the size is checked against the pixel limit and the data the image needs against
// the bytes left before allocating; colour-map entries outside the 256-entry palette are read
// and dropped; a file that ends early gives the rows it holds (the rest black) and a zveTruncated
// warning. See docs/tga.md.
#pragma once

#include <cstdint>
#include <memory>

#include "core/stream.h"
#include "io/progress.h"
#include "io/params_types.h"

namespace zelvaro {

class TZVBitmap;
class TZVMask;
class TIOParams;

// Reads the image that starts at the stream's position. Alpha (32-bit pixels or 32-bit colour-map
// entries) is collected unless ignoreAlpha: into alphaMask (created when empty, 8 bits, the
// image's size); the mask is reset to empty when no alpha value is non-zero. False on failure
// (abort flag set, reason recorded).
bool ReadTGAStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TZVMask>& alphaMask, bool paramsOnly, TProgressRec& progress);

// Writes one image at the stream's position; alphaMask (or null) gives the alpha of a 32-bit file.
// The image itself is never changed (conversions happen on copies).
bool WriteTGAStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, const TZVMask* alphaMask,
                    TProgressRec& progress);

// The run-length encoding of one row of `units` units of `unitBytes` bytes (1 or 3) into out,
// which must hold units * (unitBytes + 1) bytes; returns the bytes written.
int64_t EncodeTGARLERow(const uint8_t* row, int64_t units, int32_t unitBytes, uint8_t* out);

// TDateTime (days since 1899-12-30 and the fraction of the day) from a calendar date and time;
// false when the date does not exist.
bool ZVEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                      TDateTime& out);
void ZVDecodeDateTime(TDateTime t, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                      int32_t& second);

void InstallTGACodec();

}  // namespace zelvaro
