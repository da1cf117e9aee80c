// The ICO and CUR codec: Windows icons (ftICO, "ICO", read and write) and cursors (ftCUR, "CUR",
// read only).
//
// A file is a 6-byte header, a directory of up to 65535 16-byte entries and the entries' data:
// a complete PNG file or a 40-byte bitmap information header, a palette, the colour rows and the
// AND mask (1 = transparent), rows bottom first and padded to 4 bytes. Entries are pages: the
// parameters' ImageIndex selects the one to load, ImageCount reports how many there are.
//
// Reading: PNG entries through the PNG codec; bitmap entries of 1, 2, 4, 8, 16, 24 and 32 bits
// with their AND mask; transparency into the image's alpha channel. A "BM" file named .ico is
// read as a bitmap. Writing: up to 32 entries, each resampled to its size, stored as a bitmap
// with an AND mask (1, 4, 8, 24, 32 bits) or as PNG, the directory written last.
//
// Hostile input: offsets are compared with the stream size in 64 bits, bitmap sizes go through
// the shared image-size guard, strides and data sizes are formed in checked 64-bit arithmetic and
// data short of what the header declares reads as zeros (black, opaque) with a truncation
// warning. Failures set the abort flag with a reason (docs/ico.md).
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

// Reads the entry params.ImageIndex() of the icon (cursor) at the stream's position into
// `bitmap`, its transparency into the bitmap's alpha channel (icons: only when some pixel is not
// opaque; cursors: always). With paramsOnly only the parameters are filled. With
// NativePixelFormat a bitmap entry of a bit count other than 1, 4, 8, 24 and 32 raises
// EZVException("Unsupported pixel format"); every other failure sets the abort flag.
bool ReadICOStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
bool ReadCURStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);

// Writes `count` entries (at most 32): entry i is the image resampled to sizes[i] (each side
// clamped to 1..256) at bitCounts[i] bits (0: from BitsPerSample x SamplesPerPixel), stored as
// ICO_Format says. The bitmap itself is never changed.
struct TZVICOSizeArg {
  int32_t cx = 0, cy = 0;
};
bool WriteICOStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, int32_t count,
                    const int32_t* bitCounts, const TZVICOSizeArg* sizes, TProgressRec& progress);

// The header's image count (0 when the stream holds no icon or cursor); the position is restored.
int32_t CountICOImages(TZVStream& stream);

// The codec rows' routines (exceptions of the reader become failures with their message).
void ReadICOImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
void ReadCURImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
void WriteICOImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);

// Registers the ftICO and ftCUR rows.
void InstallICOCodec();

}  // namespace zelvaro
