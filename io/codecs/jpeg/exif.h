// EXIF metadata from the TIFF structure of a JPEG APP1 "Exif" block: the main, EXIF, GPS and
// interoperability directories into the EXIF fields of TIOParams, and where the thumbnail (the
// second directory) keeps its pixels.
//
// Self-contained over TZVTIFFIFDReader, so the TIFF reader can share it. The block is hostile
// input: every offset is checked by the directory reader, and nothing here recurses.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

class TIOParams;

// The thumbnail of an EXIF block as stored.
struct TZVExifThumbnail {
  enum TKind : int32_t { tkNone, tkJPEG, tkUncompressed };
  TKind Kind = tkNone;
  std::vector<uint8_t> Data;  // the JPEG stream, or the pixel bytes of the strips in order
  int32_t Width = 0, Height = 0;
  int32_t SamplesPerPixel = 0;  // uncompressed: 1 (grey) or 3 (RGB), 8 bits each
  int32_t Orientation = 1;      // the main directory's orientation
};

// Reads the TIFF structure at the stream's position (offsets count from there) and fills the
// EXIF fields of `params` that the block holds (only those: every other field keeps its value),
// sets EXIF_HasEXIFData and, when `thumbnail` is given, collects the thumbnail. False when the
// block has no readable TIFF header or first directory.
bool ZVReadEXIFBlock(TZVStream& tiff, TIOParams& params, TZVExifThumbnail* thumbnail);

}  // namespace zelvaro
