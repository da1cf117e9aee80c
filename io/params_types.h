// Enumerations and small value types of the I/O parameters (TIOParams) and its per-format groups.
//
// Every enumeration carries, next to it, a ZVEnumLast overload giving its highest ordinal: the
// saved-parameters stream stores enumerations in one byte and refuses ordinals beyond it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/types.h"

namespace zelvaro {

// Date and time as days since 1899-12-30 (fraction = time of day), the library's date-time value.
using TDateTime = double;

// ---- Metadata kinds and resolution action ------------------------------------------------

enum TZVMetaInfoItem : int32_t {
  zvrAnnotations,
  zvrDicomTags,
  zvrEXIF,
  zvrICC,
  zvrIPTC,
  zvrJPEGMarkers,
  zvrXMP,
  zvrOtherTextMeta,
  zvrOtherResources,
};
using TZVMetaInfoItems = TZVSet<TZVMetaInfoItem>;
// The empty set stands for all nine kinds wherever an operation takes a set.
constexpr uint64_t kZVAllMetaInfoBits = 0x1FF;
inline TZVMetaInfoItems ZVAllMetaInfo() { return TZVMetaInfoItems::FromBits(kZVAllMetaInfoBits); }

enum TZVDpiAction : int32_t { dpiResetToDefault, dpiCheckValidity };

// ---- TIFF --------------------------------------------------------------------------------

enum TIOTIFFCompression : int32_t {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN,
};
constexpr int32_t ZVEnumLast(TIOTIFFCompression) { return ioTIFF_UNKNOWN; }

enum TIOTIFFPhotometInterpret : int32_t {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB,
};
constexpr int32_t ZVEnumLast(TIOTIFFPhotometInterpret) { return ioTIFF_CIELAB; }

enum TIOByteOrder : int32_t { ioLittleEndian, ioBigEndian };
constexpr int32_t ZVEnumLast(TIOByteOrder) { return ioBigEndian; }

// ---- GIF ---------------------------------------------------------------------------------

// The disposal field of a graphic control extension. The reader keeps bits 2 to 4 unchanged, so
// the values 4 to 7 occur as well (they compose like ioGIF_None).
enum TZVGIFAction : int32_t { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };
constexpr int32_t ZVEnumLast(TZVGIFAction) { return 7; }

// ---- JPEG --------------------------------------------------------------------------------

enum TIOJPEGColorspace : int32_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
constexpr int32_t ZVEnumLast(TIOJPEGColorspace) { return ioJPEG_YCbCrK; }

enum TIOJPEGDctMethod : int32_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
constexpr int32_t ZVEnumLast(TIOJPEGDctMethod) { return ioJPEG_FLOAT; }

enum TIOJPEGCromaSubsampling : int32_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
constexpr int32_t ZVEnumLast(TIOJPEGCromaSubsampling) { return ioJPEG_NONE; }

enum TIOJPEGScale : int32_t { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
constexpr int32_t ZVEnumLast(TIOJPEGScale) { return ioJPEG_EIGHTH; }

// ---- JPEG 2000 ---------------------------------------------------------------------------

enum TIOJ2000ColorSpace : int32_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
constexpr int32_t ZVEnumLast(TIOJ2000ColorSpace) { return ioJ2000_YCbCr; }

enum TIOJ2000ScalableBy : int32_t { ioJ2000_Rate, ioJ2000_Resolution, ioJ2000_Layer, ioJ2000_Position };
constexpr int32_t ZVEnumLast(TIOJ2000ScalableBy) { return ioJ2000_Position; }

// ---- PCX, BMP, ICO/CUR, PNG --------------------------------------------------------------

enum TIOPCXCompression : int32_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };
constexpr int32_t ZVEnumLast(TIOPCXCompression) { return ioPCX_RLE; }

enum TIOBMPVersion : int32_t { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2, ioBMP_V3, ioBMP_V4, ioBMP_V5 };
constexpr int32_t ZVEnumLast(TIOBMPVersion) { return ioBMP_V5; }

enum TIOBMPCompression : int32_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };
constexpr int32_t ZVEnumLast(TIOBMPCompression) { return ioBMP_RLE; }

enum TIOICOFormat : int32_t { zvifICO, zvifPNG };
constexpr int32_t ZVEnumLast(TIOICOFormat) { return zvifPNG; }

// One entry of ICO_Sizes.
struct TZVICOSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend bool operator==(const TZVICOSize&, const TZVICOSize&) = default;
};
constexpr int32_t kZVICOMaxImages = 32;
using TIOICOSizes = std::array<TZVICOSize, kZVICOMaxImages>;
using TIOICOBitCount = std::array<int32_t, kZVICOMaxImages>;

enum TIOPNGFilter : int32_t {
  ioPNG_FILTER_NONE,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH,
  ioPNG_FILTER_UP,
  ioPNG_FILTER_AVG,
  ioPNG_FILTER_ALL,
};
constexpr int32_t ZVEnumLast(TIOPNGFilter) { return ioPNG_FILTER_ALL; }

// ---- DICOM -------------------------------------------------------------------------------

enum TZVDicomRange : int32_t { zvdrAdjust, zvdrSetBlackWhite };
constexpr int32_t ZVEnumLast(TZVDicomRange) { return zvdrSetBlackWhite; }

enum TIODicomCompression : int32_t {
  ioDICOM_UNCOMPRESSED,
  ioDICOM_RLE,
  ioDICOM_JPEG,
  ioDICOM_JPEG2000,
};
constexpr int32_t ZVEnumLast(TIODicomCompression) { return ioDICOM_JPEG2000; }

// ---- PostScript and PDF output -----------------------------------------------------------

enum TIOPSCompression : int32_t { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
constexpr int32_t ZVEnumLast(TIOPSCompression) { return ioPS_JPEG; }

enum TIOPDFCompression : int32_t {
  ioPDF_UNCOMPRESSED,
  ioPDF_RLE,
  ioPDF_G4FAX,
  ioPDF_G3FAX2D,
  ioPDF_JPEG,
  ioPDF_LZW,
};
constexpr int32_t ZVEnumLast(TIOPDFCompression) { return ioPDF_LZW; }

// ---- Camera raw --------------------------------------------------------------------------

enum TZVRAWInterpolation : int32_t {
  zvRAWInterpolationLinear,
  zvRAWInterpolationVNG,
  zvRAWInterpolationPPG,
  zvRAWInterpolationAHD,
  zvRAWInterpolationDCB,
};
constexpr int32_t ZVEnumLast(TZVRAWInterpolation) { return zvRAWInterpolationDCB; }

enum TZVRAWEmbeddedJpegLoading : int32_t { zvrlDefault, zvrlScaled, zvrlWIC };
constexpr int32_t ZVEnumLast(TZVRAWEmbeddedJpegLoading) { return zvrlWIC; }

// ---- Raw bitmaps -------------------------------------------------------------------------

enum TIOBMPRAWChannelOrder : int32_t { zvcoRGB, zvcoBGR };
constexpr int32_t ZVEnumLast(TIOBMPRAWChannelOrder) { return zvcoBGR; }

enum TIOBMPRAWPlanes : int32_t { zvplInterleaved, zvplPlanar };
constexpr int32_t ZVEnumLast(TIOBMPRAWPlanes) { return zvplPlanar; }

enum TIOBMPRAWDataFormat : int32_t { zvdfBinary, zvdfTextDecimal, zvdfTextHex };
constexpr int32_t ZVEnumLast(TIOBMPRAWDataFormat) { return zvdfTextHex; }

// ---- System codec information ------------------------------------------------------------

// Name, author and version of the system codec that read the image.
struct TZVWicCodecInfo {
  std::string Name;
  std::string Author;
  std::string Version;
  void Clear() { *this = TZVWicCodecInfo{}; }
  bool Empty() const { return Name.empty() && Author.empty() && Version.empty(); }
  friend bool operator==(const TZVWicCodecInfo&, const TZVWicCodecInfo&) = default;
};

// Free-form lists of text lines (comments, text chunks).
using TZVStringList = std::vector<std::string>;
// A palette as read: entries of blue, green, red.
using TZVColorMap = std::vector<TRGB>;
// A block of raw bytes.
using TZVByteArray = std::vector<uint8_t>;

}  // namespace zelvaro
