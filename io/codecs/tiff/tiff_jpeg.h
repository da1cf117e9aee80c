// JPEG-compressed TIFF strips and tiles (compression 7): a thin boundary over libjpeg.
//
// libjpeg reports errors with longjmp, so this is a C-style interface whose frames hold no C++
// objects; nothing above it sees a libjpeg header. One decoder serves every strip or tile of a
// page: each is an abbreviated JPEG stream whose tables may come from the page's JPEGTables.
// A self-contained unit: the lead may route it through the JPEG codec later.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvaro {

struct TZVTIFFJPEG;  // opaque decoder

// How the samples are coded, from the page's photometric interpretation.
enum TZVTIFFJPEGColor : int32_t {
  tjcGrey,   // one component
  tjcRGB,    // three components stored as R, G, B (no colour transform)
  tjcYCbCr,  // three components stored as Y, Cb, Cr: decoded to R, G, B
  tjcCMYK,   // four components C, M, Y, K (as stored)
  tjcOther,  // whatever the stream says, decoded without a colour transform
};

TZVTIFFJPEG* ZVTIFFJPEGCreate();
void ZVTIFFJPEGDestroy(TZVTIFFJPEG* d);

// Starts one strip or tile. `tables` (may be null) is the page's JPEGTables stream. The frame
// must not exceed maxWidth x maxHeight (the block's size) and must have `components`
// components. False (with a message) on any error.
bool ZVTIFFJPEGStart(TZVTIFFJPEG* d, const uint8_t* tables, size_t tablesLength, const uint8_t* data,
                     size_t length, TZVTIFFJPEGColor color, int32_t components, int32_t maxWidth, int32_t maxHeight);
// Frame size of the started stream.
int32_t ZVTIFFJPEGWidth(const TZVTIFFJPEG* d);
int32_t ZVTIFFJPEGHeight(const TZVTIFFJPEG* d);
// Decodes up to `rows` rows into `out` (rowBytes apart; each row gets min(width, frame width) x
// components bytes). Returns the rows decoded: fewer at the end of the frame; -1 on an error.
int32_t ZVTIFFJPEGReadRows(TZVTIFFJPEG* d, uint8_t* out, size_t rowBytes, int32_t width, int32_t rows);
// Ends the current stream (its memory is released; the decoder can start another).
void ZVTIFFJPEGFinish(TZVTIFFJPEG* d);
// The last error or warning text ("" when none), and whether libjpeg warned about the data
// (a truncated or damaged stream it decoded as well as it could).
const char* ZVTIFFJPEGMessage(const TZVTIFFJPEG* d);
bool ZVTIFFJPEGWarned(const TZVTIFFJPEG* d);

}  // namespace zelvaro
