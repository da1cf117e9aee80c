// The TIFF reader (ftTIFF, "TIFF;TIF;FAX;G3F;G3N"): one page of a classic TIFF or BigTIFF file
// in either byte order into a TZVBitmap, with the TIFF group of TIOParams and the resolution,
// EXIF, GPS, interoperability, IPTC, XMP, ICC and Photoshop metadata the page carries.
//
// Pages: the main IFD chain (TIFF_ImageIndex) and the sub-IFDs of a page (TIFF_SubIndex); one
// tile of a tiled page (TIFF_GetTile). Layout: strips or tiles, contiguous or planar, 1 to 32
// bits per sample, unsigned, signed and floating-point samples (16- and 32-bit floats), grey,
// RGB, palette, CMYK, YCbCr (any subsampling) and CIE L*a*b*, associated and unassociated alpha.
// Compression: none, LZW (both bit orders), Deflate (8 and 32946), PackBits and JPEG (7), with
// the horizontal and floating-point predictors. CCITT and old-style JPEG are refused cleanly.
//
// Hostile input: every count, offset and size is checked against the file in 64-bit
// arithmetic before anything is allocated; decoders never write past the rows a block needs;
// a truncated file gives the rows it holds (the rest stays black) with a zveTruncated warning;
// everything else that cannot be read fails through the progress record with a reason. See
// docs/tiff.md for the rules in full.
#pragma once

#include <cstdint>

#include "core/stream.h"
#include "core/types.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

struct TZVTIFFReadOptions {
  // Offsets count from the stream's position at the call (else from 0).
  bool TranslateBase = true;
  // Extra samples are not collected into the alpha channel.
  bool IgnoreAlpha = false;
  // The stream is an EXIF block: the main IFD also serves as EXIF IFD when it has no EXIF
  // pointer.
  bool IsEXIFData = false;
  // The page is an EXIF thumbnail: a zero size is tolerated (the bitmap is cleared first) and
  // pages of 1025 pixels or more in either direction are refused.
  bool IsExifThumb = false;
  // When set, the 8 header bytes the caller has already read; no header is read from the stream.
  const Byte* ProvidedHeader = nullptr;
};

// Reads page params.TIFF_ImageIndex() (or its sub-IFD params.TIFF_SubIndex(), or only its tile
// params.TIFF_GetTile()) into `bitmap` (its alpha channel receives the page's alpha) and fills
// the parameters. With `paramsOnly` the bitmap is not touched. Returns the number of pages of
// the main chain (also when the requested page does not exist: the bitmap is then left as it
// was); failures set the abort flag with a reason.
int32_t ReadTIFFStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                       bool paramsOnly, const TZVTIFFReadOptions& options = {});

// The reader contract of the I/O controller: reads through an 8 KiB read-ahead buffer with the
// stream's position as base, and aborts when the compression is not one this reader knows.
void ReadTIFFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
// Number of pages in the main IFD chain of the stream at its position (0 when it is no TIFF).
int32_t CountTIFFImages(TZVStream& stream);
// Installs the reader, the page counter and the content test into the registry's ftTIFF row.
void InstallTIFFCodec();

}  // namespace zelvaro
