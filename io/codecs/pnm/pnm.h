// The portable bitmap family (ftPXM, "PXM;PBM;PGM;PPM") and the wireless bitmap (ftWBMP, "WBMP").
//
// PNM reading: P1 to P6, plain (text) and raw (binary), 1, 8 and 16 bits; header comments go to
// PXM_Comments. Also PAM (P7) files with the tuple types BLACKANDWHITE, GRAYSCALE, RGB and their
// _ALPHA forms (the files `zvimage decode` writes), so the library reads its own output.
// PNM writing: P4, P5 or P6 chosen from BitsPerSample / SamplesPerPixel and the pixel format;
// the rows always match the layout the header announces (the image is converted when needed,
// on a copy: the caller's image is never changed).
// WBMP: type 0 only, sizes 1 to 10,000,000; written at the image's real size.
//
// Hostile input: numbers are parsed with an overflow check, the image size is checked against
// the pixel limit and, for raw rasters, against the bytes left before allocating. A raster that
// ends early gives the rows it holds (the rest black) and a zveTruncated warning. See docs/pnm.md.
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

// Reads one PNM or PAM image at the stream's position. False (abort flag set, reason recorded)
// on failure; with paramsOnly only the parameters are filled.
bool ReadPXMStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress);
// Writes the bitmap as P4, P5 or P6 at the stream's position.
bool WritePXMStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

bool ReadWBMPStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress);
bool WriteWBMPStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// WBMP's multi-byte integer: 7 bits a byte, most significant group first, bit 7 = more follows.
// Encodes v into out (at most 5 bytes) and returns the byte count.
int32_t EncodeWBMPInteger(uint32_t v, uint8_t* out);
inline constexpr int64_t kZVWBMPMaxSide = 10000000;

void InstallPXMCodec();
void InstallWBMPCodec();

}  // namespace zelvaro
