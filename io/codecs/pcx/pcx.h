// The PaintBrush codec (ftPCX, "PCX") and its multi-page directory (ftDCX, "DCX").
//
// PCX reading: 1 bit x 1 plane (zv1g); 1, 2, 4 bits in 1 to 4 planes through the 16-colour
// header palette (8-bit indices through the 256-colour palette); 8 bits x 1 plane through the
// 256-colour palette at the end of the data (a grey ramp when the data has no room for one);
// 8 bits x 3 planes (RGB) and x 4 planes (RGB and alpha). Raw and RLE lines; runs carry across
// plane lines and rows. Resolution: a header resolution equal to the image size is a screen
// size and gives the default resolution.
// PCX writing: 1, 4, 8 and 24 bits, RLE or raw, even line lengths, the 0x0C marker before the
// 256-colour palette.
// DCX: the page table (magic 0x3ADE68B1, up to 1023 pages and a 0), the page count, reading page
// ImageIndex, and inserting a page (the writer rebuilds the directory).
//
// Hostile input: sizes are checked against the pixel limit and the data before allocating; the
// line buffer covers what the width needs whatever the header's bytes per line; the RLE decoder
// stops at the end of the data and what it did not reach is black (zveTruncated warning).
// See docs/pcx.md.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

// Reads a PCX image of `dataSize` bytes at the stream's position (dataSize <= 0: up to the end
// of the stream). False on failure (abort flag set, reason recorded).
bool ReadPCXStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress,
                   int64_t dataSize);
// Writes the bitmap as a PCX image at the stream's position; the image is never changed.
bool WritePCXStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The RLE coding of one line: runs of up to 63 equal bytes and single bytes of 192 or more as
// (192 + count, value), other bytes as they are. `out` must hold 2 * n bytes; returns the count.
int64_t EncodePCXLine(const uint8_t* line, int64_t n, uint8_t* out);

inline constexpr uint32_t kZVDCXMagic = 0x3ADE68B1;
inline constexpr int32_t kZVDCXMaxPages = 1023;

// The page offsets of the DCX at the stream's position (absolute stream positions), or false
// when the stream is not a DCX. The position is left unchanged.
bool ReadDCXTable(TZVStream& stream, std::vector<int64_t>& offsets);
int32_t DCXPageCount(TZVStream& stream);
// Reads page params.ImageIndex() (clamped to the pages; the index is updated); ImageCount
// becomes the page count. No pages or not a DCX: failure.
bool ReadDCXStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress);
// Inserts the bitmap as page params.ImageIndex() into the DCX the stream holds from its position
// (an empty stream starts a new one) and replaces the stream's content from there with the
// result. A stream that holds something else, or a DCX with 1023 pages, fails.
bool WriteDCXStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

void InstallPCXCodec();
void InstallDCXCodec();

}  // namespace zelvaro
