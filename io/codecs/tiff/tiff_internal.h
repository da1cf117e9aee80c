// Shared by the TIFF reader's source files only: the image structure of one page and the
// entry points of the pixel decoding, the metadata and the orientation steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/types.h"
#include "io/codecs/tiff/tiff_jpeg.h"
#include "io/codecs/tiff/tiff_samples.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;
class TZVTIFFIFDReader;

namespace tiff_detail {

// TIFF tags the reader uses.
enum TTag : int32_t {
  tagNewSubfileType = 254,
  tagImageWidth = 256,
  tagImageLength = 257,
  tagBitsPerSample = 258,
  tagCompression = 259,
  tagPhotometric = 262,
  tagFillOrder = 266,
  tagDocumentName = 269,
  tagImageDescription = 270,
  tagStripOffsets = 273,
  tagOrientation = 274,
  tagSamplesPerPixel = 277,
  tagRowsPerStrip = 278,
  tagStripByteCounts = 279,
  tagXResolution = 282,
  tagYResolution = 283,
  tagPlanarConfiguration = 284,
  tagPageName = 285,
  tagXPosition = 286,
  tagYPosition = 287,
  tagT4Options = 292,
  tagT6Options = 293,
  tagResolutionUnit = 296,
  tagPageNumber = 297,
  tagTransferFunction = 301,
  tagSoftware = 305,
  tagPredictor = 317,
  tagColorMap = 320,
  tagTileWidth = 322,
  tagTileLength = 323,
  tagTileOffsets = 324,
  tagTileByteCounts = 325,
  tagSubIFDs = 330,
  tagExtraSamples = 338,
  tagSampleFormat = 339,
  tagJPEGTables = 347,
  tagJPEGProc = 512,
  tagJPEGInterchangeFormat = 513,
  tagJPEGInterchangeFormatLength = 514,
  tagJPEGRestartInterval = 515,
  tagYCbCrSubSampling = 530,
  tagXMP = 700,
  tagImagingAnnotations = 32932,
  tagIPTC = 33723,
  tagPhotoshopResources = 34377,
  tagExifIFD = 34665,
  tagICCProfile = 34675,
  tagGPSIFD = 34853,
  tagPhotoshopSourceData = 37724,
  tagInteropIFD = 40965,
};

// The image structure of the selected IFD, checked and defaulted.
struct TPage {
  bool LittleEndian = true;
  bool BigTIFF = false;
  int64_t Width = 0;
  int64_t Height = 0;
  int32_t Samples = 1;
  int32_t Bits = 1;
  int64_t RowsPerStrip = 0;
  bool Tiled = false;
  int64_t TileWidth = -1;
  int64_t TileLength = -1;
  int32_t Photometric = 2;
  int32_t Planar = 1;
  int32_t Orientation = 1;
  int32_t Compression = 1;
  int32_t SampleFormat = 1;
  int32_t Predictor = 1;
  int32_t FillOrder = 1;
  int64_t T4Options = 0;
  int64_t T6Options = 0;
  std::string Software;
  int32_t ExtraSamples = 0;       // first value of tag 338
  int32_t ExtraSamplesCount = 0;  // its count
  int32_t SubH = 2, SubV = 2;     // YCbCr subsampling
  int64_t JPEGProc = 0;
  int64_t JPEGInterchangeFormat = 0;
  int64_t JPEGInterchangeFormatLength = 0;
  // Offsets and byte counts of the strips or tiles (as read; entries may be missing).
  std::vector<int64_t> Offsets;
  std::vector<int64_t> ByteCounts;
  std::vector<uint8_t> JPEGTables;
};

// Where and how the pixels of a page go.
struct TDecodeJob {
  TZVStream* Stream = nullptr;
  int64_t Base = 0;        // stream position of the TIFF header
  int64_t StreamSize = 0;
  const TPage* Page = nullptr;
  const TZVTIFFRowPlan* Plan = nullptr;
  TZVTIFFJPEGColor JPEGColor = tjcOther;
  TZVBitmap* Bitmap = nullptr;
  TZVBitmap* Alpha = nullptr;  // the bitmap's alpha channel when the page has alpha
  int32_t OnlyTile = -1;       // TIFF_GetTile: only this tile, at the top left
  TProgressRec* Progress = nullptr;
  int32_t Threads = 1;
};

// Sizes of the page's blocks (strips or tiles).
struct TLayout {
  int64_t BlockWidth = 0;   // pixels per block row
  int64_t BlockHeight = 0;  // rows per block
  int64_t Across = 0, Down = 0;
  int64_t PerPlane = 0;     // blocks per plane
  int32_t Planes = 1;
  int64_t UnitRowBytes = 0; // bytes of one decoded row (data-unit row for subsampled YCbCr) of one plane
  int32_t RowsPerUnit = 1;  // pixel rows per decoded row (SubV for subsampled YCbCr)
};

// Checks the block sizes of the page; false (with a reason) when they cannot be decoded.
bool ComputeLayout(const TPage& page, const TZVTIFFRowPlan& plan, TLayout& layout, const TProgressRec& progress);
// Decoded bytes the page's blocks need, and the file bytes backing them (both for the allowance
// check before the bitmap is allocated).
void MeasureData(const TDecodeJob& job, const TLayout& layout, int64_t& needed, int64_t& available);
// Decodes the blocks into the bitmap. False when aborted (the reason is recorded); a page whose
// data ends early gives the rows it holds and a zveTruncated warning.
bool DecodePixels(const TDecodeJob& job, const TLayout& layout);

// Fills the EXIF, GPS and interoperability fields and the main IFD's descriptive EXIF fields.
void ReadExifFields(TZVTIFFIFDReader& main, TZVTIFFIFDReader* exif, TZVTIFFIFDReader* gps, TZVTIFFIFDReader* interop,
                    TIOParams& params);

// Turns the bitmap (and its alpha channel) from TIFF orientation 2..8 to orientation 1.
bool ApplyOrientation(TZVBitmap& bitmap, int32_t orientation);

}  // namespace tiff_detail
}  // namespace zelvaro
