// The BMP codec: Windows and OS/2 bitmap files (ftBMP, "BMP;DIB;RLE").
//
// Reading: every header version (OS/2 v1 core header, the 40-byte header and its 56-, 64-,
// 108- and 124-byte extensions, any other size read as the 40-byte layout), 1, 2, 4, 8, 16, 24
// and 32 bits per pixel, RLE4 and RLE8, bit-field masks, bottom-up and top-down rows, alpha in
// 32-bit files. Also used without a file header for the images inside icons and cursors.
// Writing: 1, 4, 8, 24 and 32 bits with a 12-, 40- or 64-byte header, RLE4/RLE8 on request.
//
// Files: bmp_read.cpp (the reader), bmp_write.cpp (the writer), bmp_rle.cpp (RLE coding),
// bmp_codec.cpp (the codec row), bmp_detect.cpp (the content test).
//
// Hostile input: every size, count and offset is checked against the bytes left before it is
// used; a declared size far beyond the data fails before anything is allocated, a file that ends
// early gives the rows it holds. Failures set the abort flag with a reason (docs/bmp.md).
#pragma once

#include <cstdint>
#include <memory>

#include "core/stream.h"
#include "core/types.h"
#include "io/progress.h"

namespace zelvaro {

class TZVBitmap;
class TZVMask;
class TIOParams;

// How ReadBMPStream reads (the ICO/CUR codec reads the images of an icon with NoFileHeader).
struct TZVBMPReadOptions {
  // Bytes of the bitmap from the start position; sizes the RLE data (0: the file header's size).
  int64_t DataLength = 0;
  // The stream starts at the information header (icons, resources); the same happens when
  // params.IsResource() is set.
  bool NoFileHeader = false;
  // The alpha of 32-bit files is collected (into the image, or into `alphaMask` for zv24RGB).
  bool CollectAlpha = true;
  // Only the parameters are read; the bitmap is not touched.
  bool ParamsOnly = false;
};

// Reads one bitmap from the stream's position into `bitmap` and fills the BMP and common fields
// of `params`. For 32-bit files decoded to zv24RGB `alphaMask` receives the alpha values (8 bits
// per pixel, created when empty or of another size); it is reset to empty when every alpha value
// was 255 or every one was 0. Returns false (the abort flag set and the reason recorded) on
// failure; a file that is unsupported or malformed before its pixels leaves the bitmap
// untouched. A file that ends early gives the rows it holds, the others black, and a
// zveTruncated warning.
bool ReadBMPStream(TZVStream& stream, TZVBitmap* bitmap, const TZVBMPReadOptions& options,
                   std::unique_ptr<TZVMask>& alphaMask, TIOParams& params, TProgressRec& progress);

// Writes `bitmap` as a BMP file at the stream's position. Bit depth, header version and
// compression come from params (BitsPerSample, SamplesPerPixel, BMP_Version, BMP_Compression,
// DpiX, DpiY); with handleTransparency an image with alpha is written with 32 bits, otherwise
// it is flattened onto white. The bitmap itself is never changed. The stream is left at the end
// of the written data. Returns false (and sets the abort flag) on failure.
bool WriteBMPStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, bool handleTransparency,
                    TProgressRec& progress);

// ---- Run-length coding ----------------------------------------------------------------------

// Where RLE pixels go: a bitmap allocated width x height as zv24RGB (colours from the table) or
// as zv8p (the indices themselves, nativeIndices).
struct TZVBMPRLETarget {
  TZVBitmap* bitmap = nullptr;
  bool topDown = false;           // the first stored row is the top row
  bool nativeIndices = false;     // zv8p output
  const TRGB* colorTable = nullptr;  // 256 entries (short tables padded with black)
};

// Decode a block of RLE8 / RLE4 data into the target, starting with the first stored row. Runs
// and literals are clipped to the row; an end-of-line, delta or end-of-bitmap past the last row
// ends decoding, as does the end of the block. Progress is reported per row; false when the
// progress record asked to stop. `ranOut` (when given) tells whether the block ended before the
// end-of-bitmap escape and the last row.
bool DecodeBMPRLE8(const uint8_t* data, int64_t size, const TZVBMPRLETarget& target, TProgressRec& progress,
                   bool* ranOut = nullptr);
bool DecodeBMPRLE4(const uint8_t* data, int64_t size, const TZVBMPRLETarget& target, TProgressRec& progress,
                   bool* ranOut = nullptr);

// Encode one row of `width` pixel indices (one a byte; RLE4 uses the low 4 bits) into `out`,
// ending with the end-of-line escape; return the number of bytes written. `out` must hold
// BMPRLEMaxEncodedSize(width) bytes.
int32_t EncodeBMPRLE8(const uint8_t* indices, int32_t width, uint8_t* out);
int32_t EncodeBMPRLE4(const uint8_t* indices, int32_t width, uint8_t* out);
constexpr int64_t BMPRLEMaxEncodedSize(int32_t width) { return 2 * static_cast<int64_t>(width) + 8; }

// ---- Reader contract and registration -------------------------------------------------------

// The load and parameters-only reads of the I/O controller's BMP worker: a full read (data
// length from the file, alpha collected) copies the returned mask into the image's alpha
// channel and sets BMP_HandleTransparency; a parameters-only read passes the stream size, ignores
// alpha and leaves the image alone.
void ReadBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly);
// The save worker's call: WriteBMPStream with params.BMP_HandleTransparency().
void WriteBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress);
// Registers the BMP codec row (ZVInstallCodecs calls it).
void InstallBMPCodec();

}  // namespace zelvaro
