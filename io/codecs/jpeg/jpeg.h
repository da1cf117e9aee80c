// The JPEG codec (ftJPEG, "JPEG;JPG;JPE;JIF;JFIF") over the system JPEG library.
//
// Reading: baseline, extended and progressive files (and arithmetic-coded ones where the library
// has the decoder), grey, RGB, YCbCr, CMYK and YCCK, DCT-domain scaling by 1/2, 1/4 and 1/8,
// up to 150 bytes of garbage before the start marker, application and comment markers into
// JPEG_MarkerList, IPTC, EXIF (with the thumbnail and, on request, the orientation applied),
// XMP, the library's own annotations, the ICC profile (joined from its chunks), and a truncated
// file as far as it goes (the library ends it with an end-of-image marker and the read carries a
// zveTruncated warning). Rows are decoded straight into the image rows (blue, green, red).
// Writing: quality, DCT method, chroma subsampling, optimised Huffman tables, smoothing,
// progressive, density, the marker list and the ICC profile (32000-byte chunks). The image
// given is never changed: what needs another layout is converted in a copy.
//
// Hostile input: the library's errors come back through a thin boundary (jpeg_native.cpp) as a
// failure with a reason; at most 500 scans are decoded, the library's working memory is bounded,
// images must be plausible for the bytes given before anything is allocated, and the EXIF
// thumbnail is decoded without its own metadata (no recursion).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "io/codecs/jpeg/jpeg_generic.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;
class TZVMarkerList;

struct TZVJpegReadOptions {
  // A second stream holding only tables (JPEG-in-TIFF); read first unless it is the main stream.
  TZVStream* Tables = nullptr;
  // When given, the engine is taken from here (created when empty) and left here for the next
  // read instead of being destroyed (the tables it read stay loaded).
  std::unique_ptr<TZVGenericJPEG>* KeepCodec = nullptr;
  bool NativePixelFormat = false;  // grey into zv8g, CMYK into zvCMYK (else zv24RGB)
  int32_t MaxRows = -1;            // rows to decode (-1: all)
  bool ReadICC = true;             // collect the ICC profile
  bool ApplyCMS = true;            // convert through the profile when colour management is on
  bool InvertCMYK = false;         // CMYK values are stored as ink amounts (255 - stored)
  bool ReadMetadata = true;        // IPTC, EXIF, XMP, annotations
  bool RawYCbCr = false;           // YCbCr files give their Y, Cb, Cr bytes unconverted
  bool ParamsOnly = false;         // fill the parameters only; the bitmap is untouched
};

// Reads one JPEG image at the stream's position into `bitmap` (allocated here) and fills the
// JPEG and common fields of `params`. Returns false (abort flag set, with a reason) on failure;
// rows decoded before an error stay in the image and the rest is black.
bool ReadJPEGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                    const TZVJpegReadOptions& options = TZVJpegReadOptions());

// Writes `bitmap` as a JPEG file at the stream's position with the JPEG fields of `params` and
// its marker list (sorted, without APP14). The bitmap is never changed. Returns false (abort
// flag set, with a reason) on failure.
bool WriteJPEGStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// Collects the ICC profile of the JPEG stream at the stream's position: the APP2 "ICC_PROFILE"
// chunks before the first frame marker, joined in sequence order. Empty when the file has none
// or the chunks are not all there. The position is left wherever the scan stopped.
std::vector<uint8_t> ReadJPEGICCProfile(TZVStream& stream);

// Replaces the APP2 markers of `markers` by the profile cut into ICC_PROFILE chunks of at most
// 32000 bytes. A profile that would need more than 255 chunks is not written (false; the APP2
// markers are then left alone).
bool WriteJPEGICCProfile(TZVMarkerList& markers, const uint8_t* profile, int64_t length);

// The scale denominator (1, 2, 4 or 8) for an image of width x height to be shown in a box of
// loadToWidth x loadToHeight: the largest reduction that still covers the box.
int32_t JPEGAutoScale(int32_t width, int32_t height, int32_t loadToWidth, int32_t loadToHeight);

// Parses an APP1 "Exif" marker's data: the EXIF fields into `params`, EXIF_HasEXIFData, and (with
// readThumbnail) the thumbnail into EXIF_Bitmap. False when the data is not an EXIF block.
bool ParseEXIFSegment(const uint8_t* data, int64_t length, TIOParams& params, bool readThumbnail,
                      bool applyOrientation);

// Rewrites the orientation tag of an APP1 "Exif" marker's data in place; false when the data
// has no orientation tag to rewrite.
bool PatchEXIFOrientation(uint8_t* data, int64_t length, int32_t orientation);

// ---- Reader contract and registration -------------------------------------------------------

// The controller's read: ReadJPEGStream with the parameters' NativePixelFormat.
void ReadJPEGImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
// The controller's write: prepares the metadata markers (IPTC, XMP, annotations, the EXIF
// orientation) in a copy of the marker list, then WriteJPEGStream.
void WriteJPEGImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);
// Installs the JPEG row (ftJPEG) into the registry.
void InstallJPEGCodec();

}  // namespace zelvaro
