// The TIFF reader: selects the page, reads its tags into a checked image structure, fills the
// parameters, chooses the pixel format and the sample conversion, allocates the bitmap and lets
// the block decoder (tiff_blocks.cpp) fill it. See docs/tiff.md.
#include "io/codecs/tiff/tiff.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/convert.h"
#include "image/convert_color_row.h"
#include "io/codec.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/tiff/tiff_internal.h"
#include "io/detect.h"
#include "io/params.h"
#include "io/registry.h"
#include "io/tiff_structure.h"

namespace zelvaro {

using namespace tiff_detail;

namespace {

// The read-ahead buffer of the controller's TIFF loads.
constexpr int32_t kReadAheadBytes = 8192;
// Photoshop source data from this size on goes to a temporary file.
constexpr int64_t kSourceDataInMemory = 1 << 20;
// EXIF thumbnails must be smaller than this in both directions.
constexpr int64_t kMaxExifThumbSide = 1025;
// Palette pages: colour maps of more entries than this are refused.
constexpr int32_t kMaxPaletteBits = 16;

TIOTIFFCompression CompressionOf(int64_t tag, int64_t t4Options) {
  switch (tag) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return (t4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 8: return ioTIFF_DEFLATE;
    case 32773: return ioTIFF_PACKBITS;
    case 32946: return ioTIFF_ZIP;
    default: return ioTIFF_UNKNOWN;
  }
}

TIOTIFFPhotometInterpret PhotometricOf(int64_t tag) {
  if (tag >= 1 && tag <= 6) return static_cast<TIOTIFFPhotometInterpret>(tag);
  if (tag == 8) return ioTIFF_CIELAB;
  return ioTIFF_WHITEISZERO;
}

bool Decodable(int32_t compression) {
  switch (compression) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946: return true;
    default: return false;
  }
}

std::string CompressionName(int32_t c) {
  switch (c) {
    case 2: return "CCITT modified Huffman compression";
    case 3: return "CCITT Group 3 compression";
    case 4: return "CCITT Group 4 compression";
    case 6: return "old-style JPEG compression";
    default: return "compression " + std::to_string(c);
  }
}

int32_t ClampInt(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, lo, hi));
}

// Colour channels of a photometric interpretation (before extra samples).
int32_t ColorChannels(TZVTIFFColorKind kind) {
  switch (kind) {
    case tckRGB: case tckLab: case tckYCbCr: case tckYCbCrSub: return 3;
    case tckCMYK: return 4;
    default: return 1;
  }
}

class TReader {
 public:
  TReader(TZVStream& s, TZVBitmap* b, TIOParams& p, TProgressRec& r, bool paramsOnly, const TZVTIFFReadOptions& o)
      : fStream(s), fBitmap(b), fParams(p), fProgress(r), fParamsOnly(paramsOnly), fOptions(o) {}

  int32_t Run();

 private:
  bool SelectPage(int32_t& pages);
  void ReadSubDirectories();
  bool ReadStructure();
  void ReadColorMap();
  void FillParams();
  void ReadMetadata();
  bool BuildPlan();
  bool Decode();
  bool OldJPEGAsStream();
  void Finish(TZVBitmap& image);

  TZVStream& fStream;
  TZVBitmap* fBitmap;
  TIOParams& fParams;
  TProgressRec& fProgress;
  bool fParamsOnly;
  TZVTIFFReadOptions fOptions;

  int64_t fBase = 0;
  int64_t fSize = 0;
  TZVTIFFIFDReader fIFD;
  std::unique_ptr<TZVTIFFIFDReader> fExif, fGps, fInterop;
  TPage fPage;
  std::vector<TRGB> fColorMap;  // palette pages: 2^bits entries
  bool fIgnoreAlpha = false;
  bool fHasMask = false;
  TZVTIFFRowPlan fPlan;
  TZVTIFFJPEGColor fJPEGColor = tjcOther;
  int64_t fCanvasWidth = 0, fCanvasHeight = 0;
};

int32_t TReader::Run() {
  fIgnoreAlpha = fOptions.IgnoreAlpha || fParamsOnly;
  int32_t pages = 0;
  if (!SelectPage(pages)) return pages;
  ReadSubDirectories();
  if (!ReadStructure()) return pages;
  ReadColorMap();
  FillParams();
  ReadMetadata();
  if (fProgress.Aborted()) return pages;
  // A page without size: only an EXIF thumbnail may have one (it then stays empty).
  if (fPage.Width == 0 || fPage.Height == 0) {
    if (fOptions.IsExifThumb) {
      if (!fParamsOnly && fBitmap) fBitmap->Clear();
      return pages;
    }
    fProgress.Fail(zveCorrupt, "the page has no size");
    return pages;
  }
  if (fParamsOnly) return pages;
  if (fOptions.IsExifThumb && (fPage.Width >= kMaxExifThumbSide || fPage.Height >= kMaxExifThumbSide)) {
    fProgress.Fail(zveTooLarge, "EXIF thumbnail too large");
    return pages;
  }
  if (!fBitmap) {
    fProgress.Fail(zveAborted, "no image to read into");
    return pages;
  }
  Decode();
  return pages;
}

bool TReader::SelectPage(int32_t& pages) {
  fBase = fOptions.TranslateBase ? std::max<int64_t>(fStream.Position(), 0) : 0;
  fSize = fStream.Size();
  uint64_t first = 0;
  if (!fIFD.ReadHeader(fStream, fBase, first, fOptions.ProvidedHeader)) {
    fProgress.Fail(zveBadSignature, "not a TIFF header");
    return false;
  }
  int32_t count = 0;
  const int32_t index = fParams.TIFF_ImageIndex();
  const bool found = index >= 0 && fIFD.ReadIFD(index, count, first);
  if (index < 0) fIFD.ReadIFD(0, count, first);
  pages = count;
  fParams.SetImageCount(count);
  if (!found) return false;  // a page that does not exist: nothing more is done
  const int32_t sub = fParams.TIFF_SubIndex();
  if (sub >= 0) {
    const std::vector<int64_t> subs = fIFD.ReadArrayIntegers(tagSubIFDs);
    if (sub < static_cast<int32_t>(subs.size()) && subs[static_cast<size_t>(sub)] > 0) {
      TZVTIFFIFDReader child;
      child.Assign(fIFD);
      if (!child.ReadIFD(static_cast<uint64_t>(subs[static_cast<size_t>(sub)]))) return false;
      fIFD = child;
    }
  }
  return true;
}

// EXIF, GPS and interoperability directories: offsets count from the TIFF's base, in the file's
// own layout.
void TReader::ReadSubDirectories() {
  auto open = [&](TZVTIFFIFDReader& parent, int32_t tag) -> std::unique_ptr<TZVTIFFIFDReader> {
    if (parent.FindTAG(tag) < 0) return nullptr;
    const int64_t offset = parent.ReadInteger(tag, 0);
    if (offset <= 0) return nullptr;
    auto r = std::make_unique<TZVTIFFIFDReader>();
    r->Assign(fIFD);
    if (!r->ReadIFD(static_cast<uint64_t>(offset))) return nullptr;
    return r;
  };
  fExif = open(fIFD, tagExifIFD);
  if (fExif || fIFD.FindTAG(tagExifIFD) >= 0) fParams.SetEXIF_HasEXIFData(true);
  if (!fExif && fOptions.IsEXIFData) {
    fExif = std::make_unique<TZVTIFFIFDReader>();
    fExif->Assign(fIFD);
    fParams.SetEXIF_HasEXIFData(true);
  }
  fGps = open(fIFD, tagGPSIFD);
  if (fExif) fInterop = open(*fExif, tagInteropIFD);
}

bool TReader::ReadStructure() {
  TZVTIFFIFDReader& d = fIFD;
  TPage& p = fPage;
  p.LittleEndian = d.LittleEndian();
  p.BigTIFF = d.IsBigTIFF();
  p.Tiled = d.FindTAG(tagTileWidth) >= 0 && d.FindTAG(tagTileLength) >= 0;
  if (p.Tiled) {
    p.TileWidth = d.ReadInteger(tagTileWidth, -1);
    p.TileLength = d.ReadInteger(tagTileLength, -1);
    if (p.TileWidth <= 0 || p.TileLength <= 0 || p.TileWidth > INT32_MAX || p.TileLength > INT32_MAX)
      return fProgress.Fail(zveCorrupt, "bad tile size");
  }
  p.Width = d.ReadInteger(tagImageWidth, 0);
  p.Height = d.ReadInteger(tagImageLength, 0);
  if (p.Width < 0 || p.Height < 0 || p.Width > INT32_MAX || p.Height > INT32_MAX)
    return fProgress.Fail(zveTooLarge, "image size out of range");
  const int64_t spp = d.ReadInteger(tagSamplesPerPixel, 1);
  if (spp < 1 || spp > 65535) return fProgress.Fail(zveCorrupt, "no samples per pixel");
  p.Samples = static_cast<int32_t>(spp);
  // Bits per sample: every value given (up to the samples per pixel) must be the same.
  const int64_t bitsCount = std::min<int64_t>(d.GetDataNum(tagBitsPerSample), p.Samples);
  const int64_t bits = d.ReadInteger(tagBitsPerSample, 1, 0);
  for (int64_t i = 1; i < bitsCount; ++i)
    if (d.ReadInteger(tagBitsPerSample, 1, i) != bits) return fProgress.Fail(zveUnsupported, "unequal bits per sample");
  if (bits < 1 || bits > 32) return fProgress.Fail(zveUnsupported, std::to_string(bits) + " bits per sample");
  p.Bits = static_cast<int32_t>(bits);
  const int64_t rps = d.ReadInteger(tagRowsPerStrip, p.Height);
  p.RowsPerStrip = rps <= 0 || rps > p.Height ? p.Height : rps;
  p.SampleFormat = ClampInt(d.ReadInteger(tagSampleFormat, 1), 0, 65535);
  p.Photometric = ClampInt(d.ReadInteger(tagPhotometric, 2), 0, 65535);
  p.Planar = d.ReadInteger(tagPlanarConfiguration, 1) == 2 ? 2 : 1;
  const int64_t orientation = d.ReadInteger(tagOrientation, 1);
  p.Orientation = orientation >= 1 && orientation <= 8 ? static_cast<int32_t>(orientation) : 1;
  p.Compression = ClampInt(d.ReadInteger(tagCompression, 1), 0, 65535);
  p.Predictor = ClampInt(d.ReadInteger(tagPredictor, 1), 0, 65535);
  p.T4Options = d.ReadInteger(tagT4Options, 0);
  p.T6Options = d.ReadInteger(tagT6Options, 0);
  p.FillOrder = d.ReadInteger(tagFillOrder, 1) == 2 ? 2 : 1;
  p.Software = d.ReadString(tagSoftware);
  p.JPEGProc = d.ReadInteger(tagJPEGProc, 0);
  p.JPEGInterchangeFormat = d.ReadInteger(tagJPEGInterchangeFormat, 0);
  p.JPEGInterchangeFormatLength = d.ReadInteger(tagJPEGInterchangeFormatLength, 0);
  p.ExtraSamples = ClampInt(d.ReadInteger(tagExtraSamples, 0), 0, 65535);
  p.ExtraSamplesCount = ClampInt(d.GetDataNum(tagExtraSamples), 0, 65535);
  const int64_t subH = d.ReadInteger(tagYCbCrSubSampling, 2, 0);
  const int64_t subV = d.ReadInteger(tagYCbCrSubSampling, 2, 1);
  p.SubH = subH <= 0 ? 2 : ClampInt(subH, 1, 65535);
  p.SubV = subV <= 0 ? 2 : ClampInt(subV, 1, 65535);
  if (d.FindTAG(tagJPEGTables) >= 0) p.JPEGTables = d.ReadRawDataAsArrayOfByte(tagJPEGTables);
  // A page of one 1-bit sample claiming RGB is bilevel: white is zero for the fax codings.
  if (p.Samples == 1 && p.Bits == 1 && p.Photometric == 2 && p.Compression >= 1 && p.Compression <= 4) p.Photometric = 0;
  // Block offsets and sizes: tiles from their own tags or, for a tiled page without them,
  // from the strip tags.
  const bool tileTags = d.FindTAG(tagTileOffsets) >= 0;
  const int32_t offTag = p.Tiled && tileTags ? tagTileOffsets : tagStripOffsets;
  const int32_t countTag = p.Tiled && tileTags ? tagTileByteCounts : tagStripByteCounts;
  p.Offsets = d.ReadArrayIntegers(offTag);
  p.ByteCounts = d.ReadArrayIntegers(countTag);
  return true;
}

// The colour map: 2^bits entries per channel (all red values, then green, then blue) into a
// zeroed table; values are 8-bit when every value is below 256, else their high bytes are used.
void TReader::ReadColorMap() {
  if (fPage.Photometric != 3 || fPage.Bits > kMaxPaletteBits) return;
  const int64_t n = int64_t{1} << fPage.Bits;
  const std::vector<int64_t> values = fIFD.ReadArrayIntegers(tagColorMap);
  bool eightBit = true;
  for (int64_t v : values) eightBit = eightBit && v >= 0 && v < 256;
  auto at = [&](int64_t i) -> uint8_t {
    if (i >= static_cast<int64_t>(values.size())) return 0;
    const int64_t v = std::clamp<int64_t>(values[static_cast<size_t>(i)], 0, 65535);
    return static_cast<uint8_t>(eightBit ? v : v >> 8);
  };
  fColorMap.assign(static_cast<size_t>(std::max<int64_t>(n, 256)), TRGB{0, 0, 0});
  for (int64_t i = 0; i < n; ++i) {
    TRGB& c = fColorMap[static_cast<size_t>(i)];
    c.r = at(i);
    c.g = at(n + i);
    c.b = at(2 * n + i);
  }
}

void TReader::FillParams() {
  TIOParams& P = fParams;
  TPage& p = fPage;
  TZVTIFFIFDReader& d = fIFD;
  const bool oneTile = P.TIFF_GetTile() >= 0 && p.Tiled;
  fCanvasWidth = oneTile ? p.TileWidth : p.Width;
  fCanvasHeight = oneTile ? p.TileLength : p.Height;
  P.SetBitsPerSample(p.Bits);
  P.SetSamplesPerPixel(p.Samples);
  P.SetWidth(static_cast<int32_t>(fCanvasWidth));
  P.SetHeight(static_cast<int32_t>(fCanvasHeight));
  P.SetOriginalWidth(static_cast<int32_t>(p.Width));
  P.SetOriginalHeight(static_cast<int32_t>(p.Height));
  P.SetTIFF_Compression(CompressionOf(p.Compression, p.T4Options));
  P.SetTIFF_PhotometInterpret(PhotometricOf(p.Photometric));
  P.SetTIFF_PlanarConf(p.Planar);
  P.SetTIFF_NewSubfileType(ClampInt(d.ReadInteger(tagNewSubfileType, 0), INT32_MIN, INT32_MAX));
  P.SetTIFF_Orientation(p.Orientation);
  P.SetTIFF_FillOrder(p.FillOrder);
  P.SetTIFF_ByteOrder(p.LittleEndian ? ioLittleEndian : ioBigEndian);
  P.SetTIFF_BigTIFF(p.BigTIFF);
  P.SetTIFF_DocumentName(d.ReadString(tagDocumentName));
  P.SetTIFF_ImageDescription(d.ReadString(tagImageDescription));
  P.SetTIFF_PageName(d.ReadString(tagPageName));
  P.SetTIFF_PageNumber(ClampInt(d.ReadInteger(tagPageNumber, 0, 0), INT32_MIN, INT32_MAX));
  P.SetTIFF_PageCount(ClampInt(d.ReadInteger(tagPageNumber, 0, 1), INT32_MIN, INT32_MAX));
  if (d.FindTAG(tagImageDescription) >= 0) P.SetEXIF_ImageDescription(P.TIFF_ImageDescription());

  // Resolution: centimetres count 2.54 to the inch.
  const int64_t unit = d.ReadInteger(tagResolutionUnit, 2);
  const double factor = unit == 3 ? 2.54 : 1.0;
  const bool hasX = d.FindTAG(tagXResolution) >= 0, hasY = d.FindTAG(tagYResolution) >= 0;
  const double xRes = hasX ? d.ReadURational(tagXResolution, 0) * factor : 0.0;
  const double yRes = hasY ? d.ReadURational(tagYResolution, 0) * factor : 0.0;
  P.UpdateDpi(xRes, yRes);
  if (hasX && std::isfinite(xRes)) P.SetEXIF_XResolution(xRes);
  if (hasY && std::isfinite(yRes)) P.SetEXIF_YResolution(yRes);
  auto position = [&](int32_t tag) {
    const double v = d.ReadURational(tag, 0) * factor;
    return std::isfinite(v) ? ClampInt(static_cast<int64_t>(std::nearbyint(std::clamp(v, -2e9, 2e9))), INT32_MIN, INT32_MAX) : 0;
  };
  P.SetTIFF_XPos(position(tagXPosition));
  P.SetTIFF_YPos(position(tagYPosition));
  if (p.Photometric == 3 && p.Bits <= 8 && !fColorMap.empty())
    P.InitColorMap(1 << p.Bits, fColorMap.data());
}

void TReader::ReadMetadata() {
  TIOParams& P = fParams;
  TZVTIFFIFDReader& d = fIFD;
  if (P.GetMetaData()) {
    if (d.FindTAG(tagIPTC) >= 0) {
      const std::vector<Byte> iptc = d.ReadRawDataAsArrayOfByte(tagIPTC);
      if (!iptc.empty()) P.IPTC_Info().LoadFromStandardBuffer(iptc.data(), static_cast<int64_t>(iptc.size()));
    }
    const int32_t xmpType = d.GetDataType(tagXMP);
    if (xmpType == ttBYTE || xmpType == ttUNDEFINED) {
      const std::vector<Byte> xmp = d.ReadRawDataAsArrayOfByte(tagXMP);
      std::string text(xmp.begin(), xmp.end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      P.SetXMP_Info(text);
    }
  }
  if (d.FindTAG(tagPhotoshopResources) >= 0) P.TIFF_PhotoshopImageResources() = d.ReadRawDataAsArrayOfByte(tagPhotoshopResources);
  if (d.FindTAG(tagPhotoshopSourceData) >= 0) {
    std::vector<Byte> raw = d.ReadRawDataAsArrayOfByte(tagPhotoshopSourceData);
    if (static_cast<int64_t>(raw.size()) < kSourceDataInMemory) {
      P.SetTIFF_PhotoshopImageSourceData(std::make_unique<TZVMemoryStream>(std::move(raw)));
    } else if (auto f = TZVTempFile::Create(ProcessSettings().TempPath(), "TIF")) {
      if (f->WriteBuffer(raw.data(), static_cast<int64_t>(raw.size())) && f->SetPosition(0))
        P.SetTIFF_PhotoshopImageSourceData(std::move(f));
    }
  }
  const int32_t objectsTag = ProcessSettings().ObjectsTIFFTag();
  if (objectsTag > 0 && objectsTag <= 65535 && d.FindTAG(objectsTag) >= 0) {
    const std::vector<Byte> raw = d.ReadRawDataAsArrayOfByte(objectsTag);
    if (!raw.empty()) P.ZelvaroAnnot().LoadFromBuffer(raw.data(), static_cast<int64_t>(raw.size()));
  }
  if (d.FindTAG(tagICCProfile) >= 0) {
    const std::vector<Byte> icc = d.ReadRawDataAsArrayOfByte(tagICCProfile);
    if (!icc.empty() && icc.size() <= INT32_MAX)
      P.InputICCProfile().LoadFromBuffer(icc.data(), static_cast<Integer>(icc.size()));
  }
  ReadExifFields(d, fExif.get(), fGps.get(), fInterop.get(), P);
}

bool TReader::BuildPlan() {
  TPage& p = fPage;
  TZVTIFFRowPlan& plan = fPlan;
  const bool native = fParams.NativePixelFormat();
  const bool jpeg = p.Compression == 7;
  const bool planar = p.Planar == 2 && p.Samples > 1;
  plan.Samples = p.Samples;
  plan.Bits = p.Bits;
  plan.BigEndian = !p.LittleEndian;
  plan.Type = p.SampleFormat == 2 ? tstSInt : p.SampleFormat == 3 ? tstFloat : tstUInt;
  if (plan.Type == tstFloat && p.Bits != 16 && p.Bits != 32)
    return fProgress.Fail(zveUnsupported, std::to_string(p.Bits) + "-bit floating-point samples");
  if (jpeg && p.Bits != 8) return fProgress.Fail(zveUnsupported, "JPEG data of " + std::to_string(p.Bits) + " bits");
  if (p.Compression >= 2 && p.Compression <= 4 && (p.Bits != 1 || p.Samples != 1))
    return fProgress.Fail(zveUnsupported, "fax data of more than one bit per pixel");
  const bool predicted = p.Compression == 5 || p.Compression == 8 || p.Compression == 32946;
  plan.Predictor = 1;
  if (predicted && p.Predictor == 2) plan.Predictor = 2;
  if (predicted && p.Predictor == 3 && plan.Type == tstFloat) plan.Predictor = 3;

  // 1-bit RGB pages that are not fax-coded are bilevel with black as zero.
  if (p.Samples == 1 && p.Bits == 1 && p.Photometric == 2) {
    p.Photometric = 1;
    fParams.SetTIFF_PhotometInterpret(ioTIFF_BLACKISZERO);
  }
  const int32_t ph = p.Photometric;
  switch (ph) {
    case 0:
    case 1:
      plan.Kind = p.Samples == 1 && p.Bits == 1 ? tckBits1 : tckGrey;
      plan.Invert = ph == 0;
      break;
    case 2:
      if (p.Samples >= 3) plan.Kind = tckRGB;
      else if (p.Samples == 1 && p.Bits == 16 && plan.Type != tstFloat) plan.Kind = tckRGB555;
      else return fProgress.Fail(zveUnsupported, "RGB with fewer than three samples");
      break;
    case 3:
      if (p.Bits > kMaxPaletteBits || plan.Type == tstFloat) return fProgress.Fail(zveUnsupported, "palette depth");
      plan.Kind = tckPalette;
      break;
    case 5:
      if (p.Samples < 4) return fProgress.Fail(zveUnsupported, "separated data with fewer than four inks");
      plan.Kind = tckCMYK;
      break;
    case 6:
      if (p.Samples < 3) return fProgress.Fail(zveUnsupported, "YCbCr with fewer than three samples");
      if (jpeg) {
        // Planar YCbCr JPEG keeps its chroma planes subsampled apart: not read.
        if (planar && (p.SubH != 1 || p.SubV != 1)) return fProgress.Fail(zveUnsupported, "planar subsampled YCbCr JPEG");
        plan.Kind = planar ? tckYCbCr : tckRGB;  // the JPEG decoder turns YCbCr into RGB
      } else if (p.SubH == 1 && p.SubV == 1) {
        plan.Kind = tckYCbCr;
      } else {
        if (p.Bits != 8 || p.Samples != 3 || planar) return fProgress.Fail(zveUnsupported, "subsampled YCbCr layout");
        plan.Kind = tckYCbCrSub;
        plan.SubH = p.SubH;
        plan.SubV = p.SubV;
      }
      break;
    case 8:
      if (p.Samples < 3) return fProgress.Fail(zveUnsupported, "CIE L*a*b* with fewer than three samples");
      plan.Kind = tckLab;
      break;
    default:
      return fProgress.Fail(zveUnsupported, "photometric interpretation " + std::to_string(ph));
  }
  if (jpeg) {
    switch (ph) {
      case 0: case 1: fJPEGColor = tjcGrey; break;
      case 2: fJPEGColor = tjcRGB; break;
      case 5: fJPEGColor = tjcCMYK; break;
      case 6: fJPEGColor = tjcYCbCr; break;
      default: fJPEGColor = tjcOther; break;
    }
    if (plan.Kind == tckBits1) return fProgress.Fail(zveUnsupported, "JPEG bilevel data");
  }
  if (plan.Kind == tckBits1 || plan.Kind == tckYCbCrSub) plan.Predictor = 1;

  // Alpha: the mask exists in these layouts; the first extra sample fills it when it is alpha
  // (associated alpha is un-premultiplied), or when a grey or palette pixel has two 8-bit samples.
  const int32_t colour = ColorChannels(plan.Kind);
  const int32_t extra = p.ExtraSamples;
  const bool hasExtra = p.ExtraSamplesCount >= 1;
  bool mask = (p.Samples == 4 && extra == 2) || (p.Samples >= 4 && hasExtra) || (p.Samples == 2 && p.Bits == 8) ||
              (p.Samples >= 2 && hasExtra && extra == 1) || (p.Samples == 4 && ph == 2) ||
              (p.Samples > colour && hasExtra && (extra == 1 || extra == 2));
  if (plan.Kind == tckYCbCrSub || plan.Kind == tckBits1 || plan.Kind == tckRGB555) mask = false;
  fHasMask = mask && !fIgnoreAlpha;
  if (!fHasMask) fIgnoreAlpha = true;
  plan.AlphaSample = -1;
  if (fHasMask && p.Samples > colour && ((hasExtra && (extra == 1 || extra == 2)) || (colour == 1 && p.Samples == 2)))
    plan.AlphaSample = colour;
  plan.Premultiplied = plan.AlphaSample >= 0 && hasExtra && extra == 1;

  // Target pixel format.
  const bool floatGrey = plan.Kind == tckGrey && plan.Type == tstFloat;
  TZVPixelFormat f = zv24RGB;
  if (plan.Kind == tckBits1) {
    f = zv1g;
  } else if (floatGrey) {
    f = zv32f;  // without the native format: a temporary zv32f image made zv24RGB afterwards
  } else if (native) {
    switch (plan.Kind) {
      case tckPalette:
        if (p.Samples == 1 && p.Bits <= 8) f = zv8p;
        break;
      case tckGrey:
        if (p.Bits > 8) f = zv16g;
        else if (p.Samples == 1) f = zv8g;
        break;
      case tckCMYK: f = zvCMYK; break;
      case tckRGB:
        if (p.Samples == 3 && !jpeg && (p.Bits > 8 || plan.Type == tstFloat)) f = zv48RGB;
        break;
      default: break;
    }
  }
  plan.Format = f;
  switch (f) {
    case zv8p: plan.Canon = tcnIndex; break;
    case zv16g: case zv48RGB: plan.Canon = tcnU16; break;
    case zv32f: plan.Canon = tcnF32; break;
    default: plan.Canon = plan.Kind == tckPalette ? tcnIndex : tcnU8; break;
  }
  // Associated alpha of deep RGB is divided out at full depth, before the bytes are taken.
  if (f == zv24RGB && plan.Kind == tckRGB && plan.Premultiplied && p.Bits > 8 && plan.Type != tstFloat) plan.Canon = tcnU16;
  plan.GreyShift = p.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
  if (plan.Kind == tckPalette) plan.ColorMap = fColorMap;
  // The image layer installs its row conversion when its conversion hooks are first used.
  plan.ColorFunction = ProcessSettings().ConvertColorFunction();
  if (!plan.ColorFunction) {
    ZVInstallConversion();
    plan.ColorFunction = ProcessSettings().ConvertColorFunction();
  }
  if (!plan.ColorFunction) plan.ColorFunction = &ZVConvertColorRow;
  plan.Params = &fParams;
  if (!plan.Prepare()) return fProgress.Fail(zveUnsupported, "sample layout");
  return true;
}

// Old-style JPEG with a JPEGInterchangeFormat stream: the stream is a complete JPEG (tables,
// frame and scan), decoded as one block of the JPEG path. Its length is the tag's, bounded by
// the file (a missing length reads to the end of the file; libjpeg stops at the end of image).
// Pages that keep their tables in the JPEGQTables/DCTables/ACTables tags are not decoded yet.
bool TReader::OldJPEGAsStream() {
  TPage& p = fPage;
  const int64_t jif = p.JPEGInterchangeFormat;
  if (jif <= 0 || jif > INT64_MAX - fBase || fBase + jif >= fSize - 2)
    return fProgress.Fail(zveUnsupported, CompressionName(6) + " without an interchange stream");
  uint8_t soi[2] = {0, 0};
  if (!fStream.SetPosition(fBase + jif) || fStream.Read(soi, 2) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
    return fProgress.Fail(zveUnsupported, CompressionName(6) + " without an interchange stream");
  if (p.Bits != 8 || (p.Samples != 1 && p.Samples != 3))
    return fProgress.Fail(zveUnsupported, CompressionName(6) + " of this layout");
  const int64_t inFile = fSize - (fBase + jif);
  const int64_t len = p.JPEGInterchangeFormatLength;
  p.Compression = 7;
  p.Offsets = {jif};
  p.ByteCounts = {len > 0 ? std::min(len, inFile) : inFile};
  p.Tiled = false;
  p.TileWidth = p.TileLength = -1;
  p.RowsPerStrip = p.Height;
  p.Planar = 1;
  p.Predictor = 1;
  p.JPEGTables.clear();
  return true;
}

bool TReader::Decode() {
  TPage& p = fPage;
  // Compressions this reader does not decode (CCITT and old-style JPEG are the fax and legacy
  // codecs' work) fail with their name.
  const bool oldJPEG = p.Compression == 6 ||
                       (p.JPEGInterchangeFormat > 0 && p.JPEGProc < 2 && !Decodable(p.Compression));
  if (oldJPEG && !OldJPEGAsStream()) return false;
  if (!Decodable(p.Compression)) return fProgress.Fail(zveUnsupported, CompressionName(p.Compression));
  if (!BuildPlan()) return false;
  if (p.Offsets.empty()) return fProgress.Fail(zveCorrupt, "no strips or tiles");
  if (!ZVCheckImageSize(fCanvasWidth, fCanvasHeight, fProgress)) return false;

  TLayout layout;
  if (!ComputeLayout(p, fPlan, layout, fProgress)) return false;
  const int32_t onlyTile = fParams.TIFF_GetTile() >= 0 && p.Tiled ? fParams.TIFF_GetTile() : -1;
  if (onlyTile >= layout.PerPlane) return fProgress.Fail(zveCorrupt, "no tile " + std::to_string(onlyTile) + " on the page");

  TDecodeJob job;
  job.Stream = &fStream;
  job.Base = fBase;
  job.StreamSize = fSize;
  job.Page = &p;
  job.Plan = &fPlan;
  job.JPEGColor = fJPEGColor;
  job.OnlyTile = onlyTile;
  job.Progress = &fProgress;
  int64_t needed = 0, available = 0;
  MeasureData(job, layout, needed, available);
  if (available <= 0) return fProgress.Fail(zveTruncated, "no pixel data in the file");
  if (!ZVCheckDeclaredBytes(needed, available, fProgress)) return false;

  // A float grey page without the native format is decoded into a zv32f image of its own.
  const bool viaFloat = fPlan.Format == zv32f && !fParams.NativePixelFormat();
  std::unique_ptr<TZVBitmap> temp;
  TZVBitmap* target = fBitmap;
  if (viaFloat) {
    temp = std::make_unique<TZVBitmap>();
    temp->SetMinFileSize(fBitmap->MinFileSize());
    target = temp.get();
  }
  const auto w = static_cast<int32_t>(fCanvasWidth), h = static_cast<int32_t>(fCanvasHeight);
  // New pixel memory is zero (black); an image of the same size and format is reused as it is,
  // so it is cleared.
  target->RemoveAlphaChannel();
  const bool reused = target->IsSize(w, h, fPlan.Format);
  if (!target->Allocate(w, h, fPlan.Format)) return fProgress.Fail(zveTooLarge, "cannot allocate the image");
  if (reused) target->Fill(0);
  if (fPlan.Format == zv8p) {
    for (int32_t i = 0; i < 256; ++i) target->SetPalette(i, fColorMap.size() > static_cast<size_t>(i) ? fColorMap[static_cast<size_t>(i)] : TRGB{0, 0, 0});
    target->SetPaletteUsed(1 << std::min(p.Bits, 8));
  }
  TZVBitmap* alpha = fHasMask ? target->AlphaChannel() : nullptr;
  if (fHasMask && !alpha) return fProgress.Fail(zveTooLarge, "cannot allocate the alpha channel");
  job.Bitmap = target;
  job.Alpha = alpha;
  // Several threads only on images in memory whose rows they can address at once, and without
  // an input profile whose transform serves one thread at a time.
  const bool inMemory = target->Location() == zvMemory && (!alpha || alpha->Location() == zvMemory);
  const bool profile = fParams.InputICCProfile_Assigned() && fParams.InputICCProfile().IsValid();
  const bool sharedBytes = fPlan.Format == zv1g && layout.BlockWidth % 8 != 0;
  job.Threads = inMemory && !profile && !sharedBytes ? ProcessSettings().ImageProcThreadCount(int64_t{w} * h) : 1;
  // File-backed rows that are written whole need not be read first.
  const bool wholeRows = !p.Tiled || onlyTile >= 0;
  const TZVDataAccess access = target->Access();
  if (target->Location() == zvFile && wholeRows) target->SetAccess(TZVDataAccess{zvdWrite});
  const bool ok = DecodePixels(job, layout);
  if (target->Location() == zvFile) {
    target->ReleaseRows();
    target->SetAccess(access);
  }
  if (alpha) alpha->SetFull(false);
  if (!ok) {
    if (viaFloat) Finish(*target);
    return false;
  }
  Finish(*target);
  return true;
}

// After the pixels: normalising floats, the zv24RGB copy of a temporary float image, the
// orientation and the colour profile.
void TReader::Finish(TZVBitmap& image) {
  if (image.PixelFormat() == zv32f && fParams.TIFF_Normalize32fImages()) image.Normalize();
  if (&image != fBitmap) {
    if (!fBitmap->Allocate(image.Width(), image.Height(), zv24RGB, 0)) {
      fProgress.Fail(zveTooLarge, "cannot allocate the image");
      return;
    }
    fBitmap->CopyAndConvertFormat(image);
    if (TZVBitmap* a = image.AlphaChannelOpt()) {
      TZVBitmap* d = fBitmap->AlphaChannel();
      for (int32_t y = 0; d && y < a->Height(); ++y) {
        const uint8_t* s = a->Scanline(y);
        uint8_t* t = s ? d->Scanline(y) : nullptr;
        if (t) std::memcpy(t, s, static_cast<size_t>(a->Width()));
      }
      if (d) d->SetFull(false);
    }
  }
  if (fProgress.Aborted()) return;
  if (fParams.TIFF_EnableAdjustOrientation() && fPage.Orientation != 1) {
    if (ApplyOrientation(*fBitmap, fPage.Orientation)) {
      fParams.SetWidth(fBitmap->Width());
      fParams.SetHeight(fBitmap->Height());
    }
  }
  if (fParams.InputICCProfile_Assigned()) {
    TZVICC& icc = fParams.InputICCProfile();
    if (icc.IsTransforming() || icc.IsApplied()) icc.FreeTransform();
    else if (icc.RawLength() > 0) fBitmap->ColorProfile().Assign(&icc);
  }
}

}  // namespace

int32_t ReadTIFFStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                       bool paramsOnly, const TZVTIFFReadOptions& options) {
  try {
    TReader reader(stream, bitmap, params, progress, paramsOnly, options);
    return reader.Run();
  } catch (const std::bad_alloc&) {
    progress.Fail(zveTooLarge, "out of memory");
  }
  return 0;
}

void ReadTIFFImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  TZVBufferedReadStream ahead(stream, kReadAheadBytes, ProcessSettings().UseRelativeStreams());
  if (!paramsOnly && bitmap) bitmap->RemoveAlphaChannel();
  // Compressions the reader does not know fail inside it, with their number.
  ReadTIFFStream(ahead, bitmap, params, progress, paramsOnly);
}

int32_t CountTIFFImages(TZVStream& stream) {
  TZVBufferedReadStream ahead(stream, kReadAheadBytes, ProcessSettings().UseRelativeStreams());
  TZVTIFFIFDReader ifd;
  uint64_t first = 0;
  const int64_t base = std::max<int64_t>(ahead.Position(), 0);
  if (!ifd.ReadHeader(ahead, base, first)) return 0;
  int32_t count = 0;
  ifd.ReadIFD(-1, count, first);
  return count;
}

void InstallTIFFCodec() {
  TZVCodec codec;
  codec.FileType = ftTIFF;
  codec.FullName = "TIFF Image";
  codec.Extensions = "TIFF;TIF;FAX;G3F;G3N";
  codec.Test = IsTIFFStream;
  codec.TestBudget = kTIFFTestBudget;
  codec.Read = ReadTIFFImage;
  // No TIFF writer in this build: the row's writer fails with zveNoCodec.
  codec.Count = CountTIFFImages;
  codec.StreamTag = "TIFF";
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
