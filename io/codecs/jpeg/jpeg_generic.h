// TZVGenericJPEG: the JPEG engine as the codec sees it. Each operation maps onto one call or one
// field of the JPEG library's decompression object, error manager, saved-marker list or
// compression object, so the reader and the writer (jpeg.cpp) read as a straight line over it
// and never see the library's headers.
//
// Every operation that calls into the library returns false when the library reported an error:
// the engine has then set the progress record's abort flag with a reason, and the object is still
// safe to destroy (destruction never fails). After a failure only the clean-up operations and the
// getters are meaningful.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "io/progress.h"

namespace zelvaro {

// Colour spaces, with the library's values.
enum ZVJ_COLOR_SPACE : int32_t {
  ZVJCS_UNKNOWN = 0,
  ZVJCS_GRAYSCALE = 1,
  ZVJCS_RGB = 2,
  ZVJCS_YCbCr = 3,
  ZVJCS_CMYK = 4,
  ZVJCS_YCCK = 5,
  // Three bytes blue, green, red: the layout of a zv24RGB row, decoded into and encoded from
  // directly (no per-pixel swap anywhere).
  ZVJCS_EXT_BGR = 8,
};

enum ZVJ_DCT_METHOD : int32_t { ZVJDCT_ISLOW, ZVJDCT_IFAST, ZVJDCT_FLOAT };

// Bounds on the work one hostile file can cause.
struct TZVJpegLimits {
  // Most scans a progressive or multi-scan file may have; one more fails the read.
  int32_t MaxScans = 500;
  // Most memory the library may use for its own working storage (the coefficient buffers of
  // progressive files live there); 0 leaves the library's default.
  int64_t MaxMemory = 0;
};

// Options of the lossless transformation.
enum TZVJpegTransformOp : int32_t {
  zvjtNone,
  zvjtFlipHorizontal,
  zvjtFlipVertical,
  zvjtTranspose,
  zvjtTransverse,
  zvjtRotate90,
  zvjtRotate180,
  zvjtRotate270,
};

class TZVGenericJPEG {
 public:
  virtual ~TZVGenericJPEG() = default;

  // ---- 1. Objects and the error manager ----
  virtual bool Decomp_AllocDecompStruct() = 0;
  virtual void Decomp_FreeDecompStruct() = 0;
  // The error manager reports failures through `progress` (its abort flag and reason).
  virtual void CreateErrorManager(const TProgressRec* progress) = 0;
  virtual void FreeErrorManager() = 0;
  virtual void Decomp_SetErrorManager() = 0;
  // From now on errors neither set the abort flag nor record a reason (finishing a complete
  // decompression can no longer abort the read).
  virtual void DisableAbortings() = 0;
  virtual int32_t GetNumWarnings() = 0;
  virtual int32_t GetErrMsgCode() = 0;
  // True once the source supplied the end-of-image marker in place of missing data.
  virtual bool SourceHitEnd() = 0;
  // The text of the last warning, for reports.
  virtual std::string LastWarningText() = 0;

  // ---- 2. Decompression ----
  virtual bool Decomp_CreateDecompress() = 0;
  virtual void Decomp_DestroyDecompress() = 0;
  // Reads from the stream's position in blocks of 64 KiB.
  virtual bool Decomp_SetupReadStream(TZVStream& stream) = 0;
  // Puts the stream right after the bytes the library consumed.
  virtual void Decomp_CleanupReadStream() = 0;
  virtual bool Decomp_ReadHeader(bool requireImage) = 0;
  virtual bool Decomp_SaveMarkers(int32_t markerCode, uint32_t lengthLimit) = 0;
  virtual bool Decomp_SetLimits(const TZVJpegLimits& limits) = 0;
  virtual bool Decomp_StartDecompress() = 0;
  virtual int32_t Decomp_GetOutputWidth() = 0;
  virtual int32_t Decomp_GetOutputHeight() = 0;
  virtual int32_t Decomp_GetOutputComponents() = 0;
  virtual int32_t Decomp_GetOutputScanline() = 0;
  // Reads up to maxLines rows into the row pointers; `linesRead` receives how many.
  virtual bool Decomp_ReadScanlines(uint8_t** scanlines, uint32_t maxLines, uint32_t& linesRead) = 0;
  virtual bool Decomp_FinishDecompress() = 0;
  // Abandons the image but keeps the tables (the object can read another image).
  virtual bool Decomp_AbortDecompress() = 0;
  virtual void Decomp_SetOutColorSpace(ZVJ_COLOR_SPACE cs) = 0;
  virtual ZVJ_COLOR_SPACE Decomp_GetOutColorSpace() = 0;
  virtual ZVJ_COLOR_SPACE Decomp_GetJpegColorSpace() = 0;
  virtual void Decomp_SetDCTMethod(ZVJ_DCT_METHOD method) = 0;
  virtual uint8_t Decomp_GetDensityUnit() = 0;
  virtual uint16_t Decomp_GetXDensity() = 0;
  virtual uint16_t Decomp_GetYDensity() = 0;
  virtual bool Decomp_GetProgressiveMode() = 0;
  // A progressive file whose scans did not bring every coefficient to full precision (it ends
  // early, with a proper end marker, after fewer scans) gives false; true otherwise.
  virtual bool Decomp_AllCoefficientsSent() = 0;
  // The first output row the data did not reach: the output row being produced when the stream
  // ended, for a single-scan file (whose rows come in the order of the data); -1 when the data
  // was complete or the file has several scans (every row then has some of its data).
  virtual int32_t Decomp_FirstRowNotReached() = 0;
  virtual int32_t Decomp_GetImageWidth() = 0;
  virtual int32_t Decomp_GetImageHeight() = 0;
  virtual int32_t Decomp_GetNumComponents() = 0;
  virtual void Decomp_SetScale(uint32_t num, uint32_t den) = 0;
  // Size of the output at the scale set (the library's own computation); false on an error.
  virtual bool Decomp_CalcOutputDimensions(int32_t& width, int32_t& height) = 0;

  // ---- 3. Saved markers (opaque cursor, nullptr at the end) ----
  virtual void* Decomp_GetMarkerList() = 0;
  virtual uint8_t GetMarkerID(void* marker) = 0;
  virtual const uint8_t* GetMarkerData(void* marker) = 0;
  virtual uint32_t GetMarkerLength(void* marker) = 0;
  virtual void* GetMarkerNext(void* marker) = 0;
  virtual bool HasMarkers() = 0;

  // ---- 4. Compression ----
  virtual bool Comp_AllocCompStruct() = 0;
  virtual void Comp_FreeCompStruct() = 0;
  virtual void Comp_SetErrorManager() = 0;
  virtual bool Comp_CreateCompress() = 0;
  virtual void Comp_DestroyCompress() = 0;
  virtual bool Comp_SetupWriteStream(TZVStream& stream) = 0;
  virtual void Comp_CleanupWriteStream() = 0;
  virtual void Comp_SetImageWidth(int32_t width) = 0;
  virtual void Comp_SetImageHeight(int32_t height) = 0;
  virtual void Comp_SetInputComponents(int32_t components) = 0;
  virtual void Comp_SetInColorSpace(ZVJ_COLOR_SPACE cs) = 0;
  virtual bool Comp_SetColorSpace(ZVJ_COLOR_SPACE cs) = 0;
  virtual bool Comp_SetDefaults() = 0;
  virtual void Comp_SetDensityUnit(uint8_t unit) = 0;
  virtual void Comp_SetXDensity(uint16_t density) = 0;
  virtual void Comp_SetYDensity(uint16_t density) = 0;
  virtual void Comp_SetDCTMethod(ZVJ_DCT_METHOD method) = 0;
  virtual void Comp_SetOptimizeCoding(bool optimize) = 0;
  virtual void Comp_SetSmoothingFactor(int32_t factor) = 0;
  virtual bool Comp_SetQuality(int32_t quality, bool baseline) = 0;
  virtual void Comp_SetSampleFactor(int32_t componentIndex, int32_t h, int32_t v) = 0;
  virtual void Comp_SetWriteJFIFHeader(bool write) = 0;
  virtual bool Comp_SimpleProgression() = 0;
  virtual bool Comp_StartCompress(bool writeAllTables) = 0;
  virtual bool Comp_WriteMarker(int32_t markerID, const uint8_t* data, uint32_t length) = 0;
  virtual int32_t Comp_GetNextScanlineIndex() = 0;
  virtual bool Comp_WriteScanlines(uint8_t** scanlines, uint32_t maxLines, uint32_t& linesWritten) = 0;
  virtual bool Comp_FinishCompress() = 0;

  // ---- 5. Lossless transformation of a whole JPEG file in memory (never re-encoded) ----
  // Crop is applied after the geometric operation, in the coordinates of its result (see
  // TZVJpegTransformOptions in jpeg_transform.h). False with `error` set on failure.
  virtual bool Transform(const uint8_t* data, int64_t size, TZVJpegTransformOp op, bool trim, bool perfect,
                         bool forceGrayscale, bool progressive, bool copyMarkers, bool crop, int32_t xOffset,
                         int32_t yOffset, int32_t newWidth, int32_t newHeight, std::vector<uint8_t>& out,
                         std::string& error) = 0;
};

// The native engine: the system's JPEG library, linked into the codec library.
std::unique_ptr<TZVGenericJPEG> CreateNativeJPEG();

}  // namespace zelvaro
