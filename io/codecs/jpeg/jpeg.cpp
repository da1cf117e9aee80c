// The JPEG reader and writer: a straight line over TZVGenericJPEG (jpeg_generic.h) from the
// header to the rows, translating between the library and the image and parameter model.
#include "io/codecs/jpeg/jpeg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "image/marker_list.h"
#include "io/codec.h"
#include "io/codecs/jpeg/exif.h"
#include "io/codecs/jpeg/orientation.h"
#include "io/codecs/kit/image_limits.h"
#include "io/detect.h"
#include "io/params.h"

namespace zelvaro {

namespace {

// Turns JPEG data into a bitmap and parameters, and back again. ReadJPEGStream finds the start of
// the data, gathers the ICC profile, reads the header and markers, fills in the metadata, chooses
// a pixel path with PlanPixels and decodes row by row. WriteJPEGStream picks an input layout,
// configures the encoder, then writes markers and rows. TDecoder and TEncoder release the engine
// on each return path. The marker list in the parameters links the two sides: reading fills it,
// PrepareMetadata updates it from edited fields, and writing copies it out.
constexpr int32_t kMarkerCOM = 0xFE;
constexpr int32_t kMarkerAPP0 = 0xE0;
constexpr uint8_t kMarkerAPP1 = 0xE1;
constexpr uint8_t kMarkerAPP2 = 0xE2;
constexpr uint8_t kMarkerAPP13 = 0xED;
constexpr uint8_t kMarkerAPP14 = 0xEE;
// Kept well below the 65533 bytes a segment can carry; with its 14-byte header a full chunk makes
// 32014 bytes of marker data.
constexpr int32_t kICCChunkBytes = 32000;
constexpr int32_t kICCHeaderBytes = 14;  // "ICC_PROFILE\0", sequence number, chunk count
constexpr char kICCSignature[] = "ICC_PROFILE";  // with its zero byte: 12 bytes
constexpr char kXMPSignature[] = "http://ns.adobe.com/xap/1.0/";  // zero-terminated in the file
// Compares the signature up to its version part, so a block with another version number in that
// place is accepted too.
constexpr int32_t kXMPMatchBytes = 24;
// A progressive file can hold a great many tiny scans that each cost a pass over the image; this
// bounds the decoding time.
constexpr int32_t kMaxScans = 500;
// The library's working memory (the coefficient buffers of progressive files): this much plus
// 64 bytes per byte of JPEG data, which covers every real file and bounds what a small one can
// make the library allocate.
constexpr int64_t kBaseWorkingMemory = int64_t{256} << 20;
constexpr int64_t kWorkingMemoryPerByte = 64;
constexpr int32_t kThumbnailAutoSize = 300;

// ---- The engine's lifetime ----------------------------------------------------------------

// Owns the engine for one read (or borrows the caller's kept one) and cleans up on every path.
class TDecoder {
 public:
  // Without keep the engine is private to this object. With an empty keep a new engine is made and
  // the destructor hands it over; with a filled one it is borrowed, and Reused tells the caller to
  // skip the creation steps.
  TDecoder(std::unique_ptr<TZVGenericJPEG>* keep) : fKeep(keep) {
    if (keep && *keep) {
      fCodec = keep->get();
      fReused = true;
    } else {
      fOwned = CreateNativeJPEG();
      fCodec = fOwned.get();
    }
  }
  ~TDecoder() {
    if (!fCodec) return;
    // The stream belongs to this one read, so it is detached first, even when the engine lives on.
    fCodec->Decomp_CleanupReadStream();
    if (fKeep) {
      // A kept engine is aborted rather than destroyed. In libjpeg that drops the current image
      // but leaves the object, with the tables it has loaded, ready for another header.
      fCodec->DisableAbortings();
      fCodec->Decomp_AbortDecompress();
      if (fOwned) *fKeep = std::move(fOwned);
      return;
    }
    // The decompressor is destroyed while its error manager and structure still exist; the
    // structure goes last.
    fCodec->Decomp_DestroyDecompress();
    fCodec->FreeErrorManager();
    fCodec->Decomp_FreeDecompStruct();
  }
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
  TZVGenericJPEG& operator*() { return *fCodec; }
  TZVGenericJPEG* operator->() { return fCodec; }
  bool Reused() const { return fReused; }

 private:
  std::unique_ptr<TZVGenericJPEG>* fKeep;
  std::unique_ptr<TZVGenericJPEG> fOwned;
  TZVGenericJPEG* fCodec = nullptr;
  bool fReused = false;
};

// Owns the encoder for one write. The destructor undoes the setup and runs on early returns too,
// so WriteJPEGStream can return false at any step without cleaning up itself.
class TEncoder {
 public:
  TEncoder() : fCodec(CreateNativeJPEG()) {}
  ~TEncoder() {
    fCodec->Comp_DestroyCompress();
    fCodec->Comp_CleanupWriteStream();
    fCodec->FreeErrorManager();
    fCodec->Comp_FreeCompStruct();
  }
  TEncoder(const TEncoder&) = delete;
  TEncoder& operator=(const TEncoder&) = delete;
  TZVGenericJPEG* operator->() { return fCodec.get(); }

 private:
  std::unique_ptr<TZVGenericJPEG> fCodec;
};

// ---- Small helpers ------------------------------------------------------------------------

bool StartsWith(const uint8_t* data, int64_t length, const char* text, int64_t n) {
  return data && length >= n && std::memcmp(data, text, static_cast<size_t>(n)) == 0;
}

// The fifth byte compared is the zero after the name, so longer names that begin with the same
// four letters do not match.
bool IsExifMarker(const uint8_t* data, int64_t length) { return StartsWith(data, length, "Exif\0", 5); }
bool IsXMPMarker(const uint8_t* data, int64_t length) {
  // The minimum of 30 is the 28-character signature, its zero byte and at least one byte of
  // content.
  return length >= 30 && StartsWith(data, length, kXMPSignature, kXMPMatchBytes);
}
bool IsJFIFMarker(const uint8_t* data, int64_t length) { return StartsWith(data, length, "JFIF\0", 5); }
bool IsICCChunk(const uint8_t* data, int64_t length) {
  return length >= kICCHeaderBytes && StartsWith(data, length, kICCSignature, 12);
}

// A total of zero gives 0 instead of a division by zero, and 64-bit arithmetic keeps done * 100
// from overflowing.
int32_t Percent(int64_t done, int64_t total) {
  if (total <= 0) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(done * 100 / total, 0, 100));
}

// Maps the scale setting to the divisor n passed to the engine as 1/n. The automatic case compares
// the image with the load box, so w and h must be the full size from the header.
int32_t DenominatorOf(TIOJPEGScale scale, int32_t w, int32_t h, const TIOParams& params) {
  switch (scale) {
    case ioJPEG_AUTOCALC: return JPEGAutoScale(w, h, params.LoadToWidth(), params.LoadToHeight());
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    default: return 1;
  }
}

ZVJ_DCT_METHOD DctOf(TIOJPEGDctMethod m) {
  switch (m) {
    case ioJPEG_IFAST: return ZVJDCT_IFAST;
    case ioJPEG_FLOAT: return ZVJDCT_FLOAT;
    default: return ZVJDCT_ISLOW;
  }
}

// A scan codes every 8 x 8 block with at least one bit, so an image of more blocks than eight
// per data byte cannot be backed by the data. A file that holds less than a sixteenth of that
// minimum while its pixels would need more than the truncation slack is refused before anything
// is allocated; truncated real files keep far more than that.
bool PlausibleForData(int64_t width, int64_t height, int64_t dataBytes, const TProgressRec& progress) {
  // ZVCheckedMul signals overflow with a negative result, so a size too large to multiply does not
  // slip through as a small one.
  const int64_t pixelBytes = ZVCheckedMul(width, height, 3);
  if (pixelBytes >= 0 && pixelBytes <= kZVTruncationSlackBytes) return true;
  const int64_t blocks = ZVCheckedMul((width + 7) / 8, (height + 7) / 8);
  if (blocks < 0) return progress.Fail(zveTooLarge, "image size out of range");
  // For 20000 x 20000 pixels there are 6250000 blocks, which is 781250 bytes by the one-bit rule.
  // A sixteenth of that is about 48829 bytes, and a file with less is refused.
  if (dataBytes >= 0 && dataBytes * 16 >= blocks / 8) return true;
  return progress.Fail(zveTooLarge, "declared image size far beyond the data");
}

// ---- EXIF thumbnail -----------------------------------------------------------------------

std::unique_ptr<TZVBitmap> DecodeThumbnail(const TZVExifThumbnail& t, bool applyOrientation) {
  auto bmp = std::make_unique<TZVBitmap>();
  if (t.Kind == TZVExifThumbnail::tkJPEG) {
    TZVMemStream s(t.Data.data(), static_cast<int64_t>(t.Data.size()));
    TIOParams p;
    // A private progress record and abort flag keep errors in the thumbnail from failing the read
    // of the main image.
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    TZVJpegReadOptions o;
    o.ReadMetadata = false;  // a thumbnail's own metadata is never read: no recursion
    o.ReadICC = false;
    // Peek at the size first: thumbnails of 1025 pixels or more are refused.
    TZVBitmap none;
    o.ParamsOnly = true;
    if (!ReadJPEGStream(s, &none, p, rec, o)) return nullptr;
    if (p.Width() > 1024 || p.Height() > 1024 || p.Width() <= 0 || p.Height() <= 0) return nullptr;
    // The size check moved the stream, so it is rewound before the real decode.
    s.SetPosition(0);
    o.ParamsOnly = false;
    if (!ReadJPEGStream(s, bmp.get(), p, rec, o)) return nullptr;
  } else if (t.Kind == TZVExifThumbnail::tkUncompressed) {
    if (!bmp->Allocate(t.Width, t.Height, zv24RGB)) return nullptr;
    const size_t spp = static_cast<size_t>(t.SamplesPerPixel);
    for (int32_t y = 0; y < t.Height; ++y) {
      uint8_t* d = bmp->Scanline(y);
      // Rows are packed without padding, so row y starts at y * width * spp. The loop relies on
      // ReadThumbnail having delivered the full byte count.
      const uint8_t* s = t.Data.data() + static_cast<size_t>(y) * static_cast<size_t>(t.Width) * spp;
      for (int32_t x = 0; x < t.Width; ++x, s += spp, d += 3) {
        if (spp == 1) {
          d[0] = d[1] = d[2] = s[0];
        } else {
          // The file stores red, green, blue, while bitmap rows are blue, green, red.
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
      }
    }
  } else {
    return nullptr;
  }
  // The JPEG branch decodes with ReadMetadata off and so has not turned the picture; this is the
  // one place where the thumbnail's orientation is applied.
  if (applyOrientation) ApplyEXIFOrientation(*bmp, t.Orientation);
  return bmp;
}

// ---- Reading: metadata --------------------------------------------------------------------

struct TSavedMarker {
  uint8_t id;
  const uint8_t* data;
  uint32_t length;
};

std::vector<TSavedMarker> SavedMarkers(TZVGenericJPEG& codec) {
  std::vector<TSavedMarker> list;
  for (void* m = codec.Decomp_GetMarkerList(); m; m = codec.GetMarkerNext(m))
    list.push_back({codec.GetMarkerID(m), codec.GetMarkerData(m), codec.GetMarkerLength(m)});
  return list;
}

// Rebuilds the list from scratch, so markers from an earlier read do not linger. Only the first
// APP0 can be dropped, and only when it is a JFIF header; other APP0 data is kept.
void FillMarkerList(const std::vector<TSavedMarker>& markers, TIOParams& params) {
  TZVMarkerList& list = params.JPEG_MarkerList();
  list.Clear();
  bool firstAPP0 = true;
  for (const TSavedMarker& m : markers) {
    if (m.id == kMarkerAPP0 && firstAPP0) {
      firstAPP0 = false;
      if (IsJFIFMarker(m.data, m.length)) continue;  // the writer makes its own
    }
    list.AddMarker(m.id, m.data, m.length);
  }
}

// Reads IPTC, EXIF, XMP and annotations; returns whether an EXIF block was read.
bool ReadMetadata(const std::vector<TSavedMarker>& markers, TIOParams& params, bool paramsOnly) {
  // Each kind is taken once. For IPTC and EXIF the flag is the loader's own result, so a block
  // that fails to parse leaves the way open for a later one.
  bool iptc = false, exif = false, xmp = false, annot = false;
  for (const TSavedMarker& m : markers) {
    if (m.id == kMarkerAPP13 && !iptc) {
      iptc = params.IPTC_Info().LoadFromStandardBuffer(m.data, m.length);
    } else if (m.id == kMarkerAPP1) {
      if (!exif && IsExifMarker(m.data, m.length)) {
        exif = ParseEXIFSegment(m.data, m.length, params, true,
                                params.JPEG_EnableAdjustOrientation() && !paramsOnly);
      } else if (!xmp && IsXMPMarker(m.data, m.length)) {
        // The text starts after the zero that ends the signature: with the 28-character signature
        // the zero is at byte 28 and the XML begins at 29. A block without a zero byte is ignored.
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(m.data, 0, m.length));
        if (end) {
          const int64_t skip = end - m.data + 1;
          params.SetXMP_Info(std::string(reinterpret_cast<const char*>(m.data + skip), m.length - skip));
          xmp = true;
        }
      } else if (!annot) {
        bool legacy = false;
        if (TZVZelvaroAnnot::BufferContainsZelvaroAnnot(m.data, m.length, legacy)) {
          params.ZelvaroAnnot().LoadFromBuffer(m.data, m.length);
          annot = true;
        }
      }
    }
  }
  return exif;
}

// Density, then (with EXIF) the EXIF resolution when the density is the 1 x 1 of "no density".
void ApplyResolution(TZVGenericJPEG& codec, TIOParams& params, bool exif) {
  const uint8_t unit = codec.Decomp_GetDensityUnit();
  double dx = codec.Decomp_GetXDensity(), dy = codec.Decomp_GetYDensity();
  // Unit 2 is dots per centimetre: 118 becomes 299.72 and is cut to 299. Values in other units are
  // passed on as they stand.
  if (unit == 2) {
    dx = std::trunc(dx * 2.54);
    dy = std::trunc(dy * 2.54);
  }
  if (exif && dx == 1 && dy == 1) {
    const double f = params.EXIF_ResolutionUnit() == 3 ? 2.54 : 1.0;
    const double ex = params.EXIF_XResolution(), ey = params.EXIF_YResolution();
    // Values from the file can be zero, negative, not finite or huge. These are replaced by 0
    // before they reach UpdateDpi.
    auto safe = [](double v) { return std::isfinite(v) && v > 0 && v < TIOParams::kMaxDpi ? std::trunc(v) : 0.0; };
    params.UpdateDpi(safe(ex * f), safe(ey * f));
    return;
  }
  params.UpdateDpi(dx, dy);
}

// ---- Reading: pixels ----------------------------------------------------------------------

enum TRowPath : int32_t {
  rpDirect,     // the library writes the image row itself
  rpGreyToRGB,  // grey through a buffer, colour managed, into a zv24RGB row
  rpCMYKToRGB,  // CMYK through a buffer into a zv24RGB row
  rpProfile,    // BGR into the row, then converted in place through the profile
};

// The decisions PlanPixels makes once and the row loop then follows. The defaults describe 24-bit
// output written straight into the bitmap, with no buffer.
struct TPixelPlan {
  TZVPixelFormat format = zv24RGB;
  ZVJ_COLOR_SPACE out = ZVJCS_EXT_BGR;
  TRowPath path = rpDirect;
  int32_t bufferBytesPerPixel = 0;
  TZVCMSColorSpace cmsInput = zvcmsBGR;
};

}  // namespace

// ---- ICC profile --------------------------------------------------------------------------

std::vector<uint8_t> ReadJPEGICCProfile(TZVStream& stream) {
  TZVBufferedReadStream in(stream, 65536, true);
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<bool> present;
  int32_t count = 0, seen = 0;
  uint8_t b = 0;
  while (in.Read(&b, 1) == 1) {
    if (b != 0xFF) continue;
    uint8_t code = 0;
    // Extra 0xFF bytes before a marker code are legal padding and are skipped. At the end of the
    // data the code is set to 0xD9, the end-of-image marker, which makes the segment test below
    // leave the outer loop.
    do {
      if (in.Read(&code, 1) != 1) code = 0xD9;
    } while (code == 0xFF);
    if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) continue;  // no segment
    // Among the codes 0xC0 to 0xCF, only 0xC4, 0xC8 and 0xCC are passed over as ordinary segments;
    // the others there announce a frame and stop the scan.
    const bool segment = code == 0xC4 || code == 0xC8 || code == 0xCC || (code >= 0xDA && code <= 0xFE);
    if (!segment) break;  // a frame marker or the end: the profile comes before the frame
    uint8_t lb[2];
    if (in.Read(lb, 2) != 2) break;
    const int32_t length = (lb[0] << 8) | lb[1];
    if (length < 2) break;
    // The stored length includes its own two bytes. From here rest holds the unread part of the
    // segment, so the seek at the end of the loop lands on the next marker.
    int64_t rest = length - 2;
    if (code == kMarkerAPP2) {
      if (length < 16) break;
      uint8_t head[kICCHeaderBytes];
      if (in.Read(head, kICCHeaderBytes) != kICCHeaderBytes) break;
      rest -= kICCHeaderBytes;
      if (IsICCChunk(head, kICCHeaderBytes)) {
        const int32_t seq = head[12], cnt = head[13];
        // The first chunk with a nonzero count fixes the total. Chunks that announce another
        // total, a number outside 1..count or a number already seen are skipped, so a duplicate
        // cannot raise seen.
        if (count == 0 && cnt > 0) {
          count = cnt;
          chunks.assign(static_cast<size_t>(cnt), {});
          present.assign(static_cast<size_t>(cnt), false);
        }
        if (cnt == count && seq >= 1 && seq <= count && !present[static_cast<size_t>(seq - 1)]) {
          std::vector<uint8_t>& c = chunks[static_cast<size_t>(seq - 1)];
          c.resize(static_cast<size_t>(rest));
          if (in.Read(c.data(), rest) != rest) break;
          rest = 0;
          present[static_cast<size_t>(seq - 1)] = true;
          if (++seen == count) break;
        }
      }
    }
    if (rest > 0 && !in.SetPosition(in.Position() + rest)) break;
  }
  std::vector<uint8_t> profile;
  if (count == 0 || seen != count) return profile;
  // Joining by chunk number makes the order of the markers in the file irrelevant.
  for (const auto& c : chunks) profile.insert(profile.end(), c.begin(), c.end());
  return profile;
}

bool WriteJPEGICCProfile(TZVMarkerList& markers, const uint8_t* profile, int64_t length) {
  if (!profile || length <= 0) return false;
  // Rounds up: 70000 bytes give chunks of 32000, 32000 and 6000. The count is stored in one byte,
  // so a profile above 255 x 32000 = 8160000 bytes is refused, and that before the existing
  // markers are deleted.
  const int64_t n = (length + kICCChunkBytes - 1) / kICCChunkBytes;
  if (n > 255) return false;
  // Clears the APP2 type whatever its markers hold, so chunks of an earlier profile cannot mix
  // with the new ones.
  markers.DeleteMarkerInstances(kMarkerAPP2);
  std::vector<uint8_t> data;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t off = i * kICCChunkBytes;
    const int64_t len = std::min<int64_t>(kICCChunkBytes, length - off);
    data.assign(kICCSignature, kICCSignature + 12);
    data.push_back(static_cast<uint8_t>(i + 1));
    data.push_back(static_cast<uint8_t>(n));
    data.insert(data.end(), profile + off, profile + off + len);
    markers.AddMarker(kMarkerAPP2, data.data(), static_cast<int64_t>(data.size()));
  }
  return true;
}

// Picks the strongest reduction that still leaves at least the size wanted, so a later resize only
// has to shrink. For 4000 x 3000 into 300 x 300 the target is 300 x 225; an eighth is 500 x 375,
// so the result is 8. For 1000 x 800 the target is 300 x 240; a quarter, 250 x 200, is too small,
// so the result is 2. A box side of zero or less means no reduction.
int32_t JPEGAutoScale(int32_t width, int32_t height, int32_t loadToWidth, int32_t loadToHeight) {
  if (loadToWidth <= 0 || loadToHeight <= 0 || width <= 0 || height <= 0) return 1;
  const double x = std::min(static_cast<double>(loadToHeight) / height, static_cast<double>(loadToWidth) / width);
  const int64_t tw = std::max<int64_t>(1, std::min<int64_t>(loadToWidth, std::llrint(width * x)));
  const int64_t th = std::max<int64_t>(1, std::min<int64_t>(loadToHeight, std::llrint(height * x)));
  for (int32_t d : {8, 4, 2})
    if (width / d >= tw && height / d >= th) return d;
  return 1;
}

// ---- EXIF ---------------------------------------------------------------------------------

bool ParseEXIFSegment(const uint8_t* data, int64_t length, TIOParams& params, bool readThumbnail,
                      bool applyOrientation) {
  // The name and its padding take 6 bytes. TIFF offsets count from the byte after them, which is
  // why the memory stream starts there.
  if (!IsExifMarker(data, length) || length <= 6) return false;
  TZVMemStream tiff(data + 6, length - 6);
  TZVExifThumbnail thumb;
  if (!ZVReadEXIFBlock(tiff, params, readThumbnail ? &thumb : nullptr)) return false;
  if (readThumbnail) {
    // A thumbnail that cannot be decoded does not fail the segment, since the fields read before
    // it are still good.
    std::unique_ptr<TZVBitmap> bmp = DecodeThumbnail(thumb, applyOrientation);
    if (bmp) params.SetEXIF_Bitmap(std::move(bmp));
  }
  return true;
}

// Rewrites the orientation value in place, so neither the segment's length nor its offsets change.
// When the first directory has no usable orientation entry it returns false and leaves the data
// untouched; it does not add one.
bool PatchEXIFOrientation(uint8_t* data, int64_t length, int32_t orientation) {
  if (!IsExifMarker(data, length) || length < 6 + 8 || orientation < 1 || orientation > 8) return false;
  uint8_t* t = data + 6;
  const int64_t n = length - 6;
  const bool le = t[0] == 'I' && t[1] == 'I';
  if (!le && !(t[0] == 'M' && t[1] == 'M')) return false;
  auto u16 = [&](int64_t o) -> uint32_t { return le ? LoadU16LE(t + o) : LoadU16BE(t + o); };
  auto u32 = [&](int64_t o) -> uint32_t { return le ? LoadU32LE(t + o) : LoadU32BE(t + o); };
  const int64_t ifd = u32(4);
  // This test and the one on e below make sure that the two-byte count and each 12-byte entry lie
  // inside the segment before they are read.
  if (ifd < 8 || ifd > n - 2) return false;
  const int64_t entries = u16(ifd);
  for (int64_t i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 0 is at 10 and
    // its value at 18.
    const int64_t e = ifd + 2 + 12 * i;
    if (e > n - 12) return false;
    if (u16(e) != 274) continue;
    if (u16(e + 2) != 3 || u32(e + 4) != 1) return false;  // one SHORT, stored inline
    if (le) StoreU16LE(t + e + 8, static_cast<uint16_t>(orientation));
    else StoreU16BE(t + e + 8, static_cast<uint16_t>(orientation));
    return true;
  }
  return false;
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

// Tries the EXIF thumbnail first, then a reduced decode of the image if full size was asked for.
// Otherwise it sets done to false, with the stream back at its position and the flag restored, and
// the caller goes on with the normal decode.
bool ReadThumbnailMode(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                       const TZVJpegReadOptions& options, bool& done) {
  done = true;
  params.SetEXIF_Bitmap(nullptr);
  const int64_t pos = stream.Position();
  params.SetJPEG_GetExifThumbnail(false);
  TZVJpegReadOptions o = options;
  o.ParamsOnly = true;
  // The caller's kept engine stays out of this first pass, which makes one of its own.
  o.KeepCodec = nullptr;
  TZVBitmap scratch;
  const bool ok = ReadJPEGStream(stream, &scratch, params, progress, o);
  params.SetJPEG_GetExifThumbnail(true);
  stream.SetPosition(pos);
  if (!ok) return false;
  TZVBitmap* thumb = params.EXIF_Bitmap();
  if (thumb && !thumb->IsEmpty()) {
    bitmap->AssignImage(thumb);
    params.SetWidth(thumb->Width());
    params.SetHeight(thumb->Height());
    return !bitmap->IsEmpty() || progress.Fail(zveTooLarge, "out of memory");
  }
  if (params.JPEG_Scale() == ioJPEG_FULLSIZE) {
    // The load box and scale are borrowed to get a decode reduced toward 300 pixels. They are put
    // back whether or not the read succeeds.
    const int32_t keepW = params.LoadToWidth(), keepH = params.LoadToHeight();
    params.SetLoadToWidth(kThumbnailAutoSize);
    params.SetLoadToHeight(kThumbnailAutoSize);
    params.SetJPEG_Scale(ioJPEG_AUTOCALC);
    // Must be off here: this nested read is not a parameters-only one and would otherwise enter
    // the thumbnail mode again without end.
    params.SetJPEG_GetExifThumbnail(false);
    o = options;
    const bool r = ReadJPEGStream(stream, bitmap, params, progress, o);
    params.SetJPEG_GetExifThumbnail(true);
    params.SetJPEG_Scale(ioJPEG_FULLSIZE);
    params.SetLoadToWidth(keepW);
    params.SetLoadToHeight(keepH);
    return r;
  }
  done = false;  // decode the image at the scale asked for
  return true;
}

// Chooses the output colour space, bitmap format and row path from the stored colour space, and
// records colour space and sample count in params. The caller runs it again with cms false when
// the profile proves unusable, so each call must give a complete plan.
TPixelPlan PlanPixels(ZVJ_COLOR_SPACE jcs, const TZVJpegReadOptions& o, bool cms, TIOParams& params) {
  TPixelPlan p;
  switch (jcs) {
    case ZVJCS_GRAYSCALE:
      params.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
      params.SetSamplesPerPixel(1);
      if (o.NativePixelFormat) {
        p.format = zv8g;
        p.out = ZVJCS_GRAYSCALE;
      } else if (cms) {
        // With colour management the profile needs the grey values themselves, so they go through
        // a buffer. Without it the default plan lets the library expand grey to 24 bits.
        p.out = ZVJCS_GRAYSCALE;
        p.path = rpGreyToRGB;
        p.bufferBytesPerPixel = 1;
        p.cmsInput = zvcmsGray8;
      }
      break;
    case ZVJCS_CMYK:
    case ZVJCS_YCCK:
      params.SetJPEG_ColorSpace(jcs == ZVJCS_CMYK ? ioJPEG_CMYK : ioJPEG_YCbCrK);
      params.SetSamplesPerPixel(4);
      p.out = ZVJCS_CMYK;
      // CMYK rows can go straight into the bitmap only when the stored data is plain CMYK and
      // needs no inversion. For YCCK the library first converts to CMYK, and the row loop makes
      // BGR from that.
      if (o.NativePixelFormat && jcs == ZVJCS_CMYK && !o.InvertCMYK) {
        p.format = zvCMYK;
      } else {
        p.path = rpCMYKToRGB;
        p.bufferBytesPerPixel = 4;
        p.cmsInput = zvcmsCMYK;
      }
      break;
    case ZVJCS_RGB:
    case ZVJCS_YCbCr:
    default:
      params.SetJPEG_ColorSpace(jcs == ZVJCS_RGB ? ioJPEG_RGB : ioJPEG_YCbCr);
      params.SetSamplesPerPixel(3);
      if (jcs == ZVJCS_YCbCr && o.RawYCbCr) {
        // The stored components go unconverted into the 24-bit rows. This test comes before the
        // one for cms because the profile path expects BGR.
        p.out = ZVJCS_YCbCr;
      } else if (cms) {
        p.path = rpProfile;
      }
      break;
  }
  return p;
}

}  // namespace

bool ReadJPEGStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress,
                    const TZVJpegReadOptions& options) {
  if (!options.ParamsOnly && !bitmap) return progress.Fail(zveIO, "no image to read into");
  // Only the native engine is built in; every other choice but "none" falls back to it.
  if (ProcessSettings().ActiveJPEGEngine() == zvenNone) return progress.Fail(zveNoCodec, "the JPEG engine is off");

  // Thumbnail mode: the EXIF thumbnail stands in for the image when there is one.
  if (params.JPEG_GetExifThumbnail() && !options.ParamsOnly) {
    bool done = false;
    const bool ok = ReadThumbnailMode(stream, bitmap, params, progress, options, done);
    if (done) return ok && !progress.Aborted();
  }

  // Cleared so that warnings from an earlier read are not taken for this one's.
  params.SetJPEG_WarningTot(0);
  params.SetJPEG_WarningCode(0);

  // Find the start of the data (garbage before it is passed over, within limits).
  const int64_t start = FindJPEGStart(stream, true);
  if (start < 0) return progress.Fail(zveBadSignature, "no JPEG start of image within the first 150 bytes");
  if (!stream.SetPosition(start)) return progress.Fail(zveIO, "cannot seek");
  const int64_t dataBytes = std::max<int64_t>(0, stream.Size() - start);

  // The colour profile is collected by its own chunk scan before libjpeg sees the data.
  std::vector<uint8_t> icc;
  if (options.ReadICC) {
    icc = ReadJPEGICCProfile(stream);
    if (!stream.SetPosition(start)) return progress.Fail(zveIO, "cannot seek");
  }

  // Set up the decompressor behind its error boundary.
  TDecoder codec(options.KeepCodec);
  codec->CreateErrorManager(&progress);
  // A reused engine already has its structure and decompressor and may hold tables from before.
  // The error manager is still attached anew, because it reports to this call's progress record.
  if (!codec.Reused()) {
    if (!codec->Decomp_AllocDecompStruct()) return progress.Fail(zveTooLarge, "out of memory");
    codec->Decomp_SetErrorManager();
    if (!codec->Decomp_CreateDecompress()) return false;
    // Abbreviated files keep their tables in a separate stream. Passing false accepts data without
    // an image, and the tables stay in the decompressor for the real header read below.
    if (options.Tables && options.Tables != &stream && !options.ParamsOnly) {
      if (!codec->Decomp_SetupReadStream(*options.Tables) || !codec->Decomp_ReadHeader(false)) return false;
      codec->Decomp_CleanupReadStream();
    }
  } else {
    codec->Decomp_SetErrorManager();
  }
  TZVJpegLimits limits;
  limits.MaxScans = kMaxScans;
  // With 1 MiB of data the limit is 256 + 64 = 320 MiB. The byte count is capped before the
  // multiplication, so a huge stream cannot overflow the sum.
  limits.MaxMemory = kBaseWorkingMemory + std::min<int64_t>(dataBytes, (INT64_MAX - kBaseWorkingMemory) / 2 /
                                                                           kWorkingMemoryPerByte) *
                                              kWorkingMemoryPerByte;
  if (!codec->Decomp_SetLimits(limits)) return false;

  // Read the header, with the markers saved.
  if (!codec->Decomp_SetupReadStream(stream)) return false;
  // Markers must be requested before the header is read, because the library discards those it was
  // not told to save. A limit of 0xFFFF covers the largest segment.
  if (!codec->Decomp_SaveMarkers(kMarkerCOM, 0xFFFF)) return false;
  for (int32_t m = 0; m < 16; ++m)
    if (!codec->Decomp_SaveMarkers(kMarkerAPP0 + m, 0xFFFF)) return false;
  if (!codec->Decomp_ReadHeader(true)) return false;

  // Markers and metadata into the parameters.
  const std::vector<TSavedMarker> markers = SavedMarkers(*codec);
  FillMarkerList(markers, params);
  bool exif = false;
  if (options.ReadMetadata && params.GetMetaData()) exif = ReadMetadata(markers, params, options.ParamsOnly);
  ApplyResolution(*codec, params, exif);
  // Pixels are turned only when this file's own EXIF block was read; an orientation left in params
  // from before does not count.
  const bool adjustOrientation = exif && params.JPEG_EnableAdjustOrientation() && !options.ParamsOnly;
  if (!icc.empty()) params.InputICCProfile().LoadFromBuffer(icc.data(), static_cast<Integer>(icc.size()));
  const TZVEXIFInteroperabilityIndexUsage interop = ProcessSettings().EXIFInteroperabilityIndexUsage();
  // R03 marks Adobe RGB images in the EXIF interoperability scheme. Such a file may carry no
  // profile, so one is assigned, but a profile already present wins.
  if (params.EXIF_InteropIndex() == "R03" && !params.InputICCProfile_Assigned() &&
      (interop == zviiApplyOnly || interop == zviiApplyAndReset))
    params.InputICCProfile().Assign_AdobeRGB1998();
  const bool hasProfile = params.InputICCProfile_Assigned() && params.InputICCProfile().IsValid();
  bool cms = hasProfile && ProcessSettings().EnableCMS() && options.ApplyCMS;
  if (progress.Aborted()) return false;

  // Output colour space, DCT scale and the decoded size.
  params.SetImageCount(1);
  params.SetBitsPerSample(8);
  const ZVJ_COLOR_SPACE jcs = codec->Decomp_GetJpegColorSpace();
  TPixelPlan plan = PlanPixels(jcs, options, cms, params);
  // A direct path has no conversion step in the row loop, so cms is dropped and the profile is
  // attached to the bitmap at the end instead.
  if (cms && plan.path == rpDirect) cms = false;  // native layouts keep the stored values
  // The transform is tested before decoding. If it fails, the plan is made again, because a plan
  // for cms can ask for grey output that only makes sense with a profile behind it.
  if (cms && !params.InputICCProfile().CheckTransform(plan.cmsInput)) {
    cms = false;
    plan = PlanPixels(jcs, options, false, params);
  }
  codec->Decomp_SetOutColorSpace(plan.out);
  codec->Decomp_SetDCTMethod(DctOf(params.JPEG_DCTMethod()));
  params.FreeColorMap();
  params.SetJPEG_Progressive(codec->Decomp_GetProgressiveMode());
  const int32_t fullW = codec->Decomp_GetImageWidth(), fullH = codec->Decomp_GetImageHeight();
  params.SetOriginalWidth(fullW);
  params.SetOriginalHeight(fullH);
  const int32_t den = DenominatorOf(params.JPEG_Scale(), fullW, fullH, params);
  // The scale has to be set before the output dimensions are calculated, since they depend on it.
  codec->Decomp_SetScale(1, static_cast<uint32_t>(den));
  params.SetJPEG_Scale_Used(den);
  if (options.ParamsOnly) {
    // A parameters-only read reports the full size, not the scaled one, and stops before pixel
    // memory is needed.
    params.SetWidth(fullW);
    params.SetHeight(fullH);
    return !progress.Aborted();
  }
  int32_t outW = 0, outH = 0;
  if (!codec->Decomp_CalcOutputDimensions(outW, outH)) return false;
  // This check and the next come before Decomp_StartDecompress, where the library allocates its
  // large buffers.
  if (!ZVCheckImageSize(outW, outH, progress)) return false;
  if (!PlausibleForData(fullW, fullH, dataBytes, progress)) return false;

  // Decode the rows straight into the image.
  if (!codec->Decomp_StartDecompress()) return false;
  if (progress.Aborted()) return false;
  // Taken again from the started decompressor, because the row loop must match its sizes exactly;
  // hence the second size check.
  outW = codec->Decomp_GetOutputWidth();
  outH = codec->Decomp_GetOutputHeight();
  params.SetWidth(outW);
  params.SetHeight(outH);
  if (!ZVCheckImageSize(outW, outH, progress)) return false;
  if (!bitmap->Allocate(outW, outH, plan.format)) return progress.Fail(zveTooLarge, "cannot allocate the image");
  std::vector<uint8_t> buffer(static_cast<size_t>(plan.bufferBytesPerPixel) * static_cast<size_t>(outW));
  // A negative MaxRows means the whole image, and a value above the height is cut to it.
  const int32_t limit = options.MaxRows < 0 ? outH : std::min(options.MaxRows, outH);
  TZVICC* profile = cms ? &params.InputICCProfile() : nullptr;
  TZVICC& srgb = params.OutputICCProfile();
  progress.per1 = outH > 0 ? 100.0 / outH : 0;
  progress.val = 0;
  int32_t rows = 0;
  bool failed = false;
  while (rows < limit) {
    const int32_t y = codec->Decomp_GetOutputScanline();
    if (y >= outH) break;
    uint8_t* row = bitmap->Scanline(y);
    if (!row) {
      // Fail returns false, so the || true is what sets failed.
      failed = progress.Fail(zveIO, "image row unavailable") || true;
      break;
    }
    // The direct and profile paths decode into the bitmap row itself. The other two need the
    // buffer, since their source pixels have 1 or 4 bytes and the result has 3.
    uint8_t* target = plan.path == rpDirect || plan.path == rpProfile ? row : buffer.data();
    uint32_t got = 0;
    if (!codec->Decomp_ReadScanlines(&target, 1, got)) {
      failed = true;
      break;
    }
    if (got == 0) break;  // cannot happen with a stream source; never loop forever
    switch (plan.path) {
      case rpDirect: break;
      case rpProfile:
        if (!profile->Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, row, row, outW)) profile = nullptr;
        break;
      case rpGreyToRGB:
        // Without a working transform each grey value is copied to the three channels, which gives
        // a neutral grey.
        if (!profile || !profile->Transform(srgb, zvcmsGray8, zvcmsBGR, 0, 0, target, row, outW)) {
          for (int32_t x = 0; x < outW; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = target[x];
        }
        break;
      case rpCMYKToRGB:
        // Some CMYK files store their ink amounts inverted. The flip is made in the buffer, so
        // both conversions below see the corrected values.
        if (options.InvertCMYK)
          for (uint8_t& v : buffer) v = static_cast<uint8_t>(255 - v);
        if (!profile || !profile->Transform(srgb, zvcmsCMYK, zvcmsBGR, 0, 0, target, row, outW))
          CMYKRowToBGR(reinterpret_cast<const TCMYK*>(target), reinterpret_cast<TRGB*>(row), outW);
        break;
    }
    // Rows the data did not reach are black, not the library's fill.
    const int32_t cut = codec->Decomp_FirstRowNotReached();
    // Clearing comes after the conversion above, which would otherwise write over it.
    if (cut >= 0 && y >= cut) std::memset(row, 0, static_cast<size_t>(bitmap->RowLen64()));
    rows += static_cast<int32_t>(got);
    progress.val += static_cast<int32_t>(got);
    if (!DoProgress(progress, static_cast<int32_t>(std::min(100.0, progress.val * progress.per1)))) {
      failed = true;
      break;
    }
  }
  // Reached when the loop ended without an error but too early, for example after a read that
  // returned no row.
  if (!failed && rows < limit) {
    progress.Fail(zveTruncated, "fewer rows than the image has");
    failed = true;
  }

  // Colour management, then the end of the image.
  if (cms) {
    params.InputICCProfile().FreeTransform();
    // The pixels no longer match the source profile, so its APP2 markers are removed; a file saved
    // with them would describe its colours wrongly.
    params.JPEG_MarkerList().DeleteMarkerInstances(kMarkerAPP2);
    if (interop == zviiApplyAndReset) {
      params.SetEXIF_InteropIndex(std::string());
      params.SetEXIF_InteropVersion(std::string());
    }
  }
  const bool incomplete = !codec->Decomp_AllCoefficientsSent();
  // Finishing is left out after a partial read, because libjpeg treats finishing with unread rows
  // as an error.
  if (!failed && !progress.Aborted() && options.MaxRows < 0) {
    codec->DisableAbortings();
    codec->Decomp_FinishDecompress();
  }

  // Warnings libjpeg collected become the status warnings.
  if (codec->GetNumWarnings() > 0) {
    params.SetJPEG_WarningTot(codec->GetNumWarnings());
    params.SetJPEG_WarningCode(codec->GetErrMsgCode());
    // Data that ran out is reported as truncation, and other warnings as corruption with the
    // library's last text.
    if (codec->SourceHitEnd()) progress.Warn(zveTruncated, "the JPEG data ends before the image does");
    else progress.Warn(zveCorrupt, codec->LastWarningText());
  }
  if (incomplete && !codec->SourceHitEnd())
    progress.Warn(zveTruncated, "the progressive scans end before the image is complete");

  // Apply the EXIF orientation, then the profile travels with the image.
  if (adjustOrientation && !failed) {
    // The orientation becomes 1 once the pixels are turned, so a later save or viewer does not
    // turn them again. Width and height are read back because a quarter turn swaps them: 4000 x
    // 3000 becomes 3000 x 4000.
    if (ApplyEXIFOrientation(*bitmap, params.EXIF_Orientation())) params.SetEXIF_Orientation(1);
    params.SetWidth(bitmap->Width());
    params.SetHeight(bitmap->Height());
  }
  // Pixels that were not converted still need their profile to be shown correctly, so it goes with
  // the bitmap.
  if (!cms && hasProfile) bitmap->ColorProfile().Assign(params.InputICCProfile());
  return !failed && !progress.Aborted();
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

// JPEG has no alpha, so transparent areas are blended onto white in a copy and the caller's bitmap
// is left alone. Null means the copy could not be allocated.
std::unique_ptr<TZVBitmap> FlatCopy24(TZVBitmap& src) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), zv24RGB)) return nullptr;
  copy->CopyAndConvertFormat(src);
  copy->RemoveAlphaChannel(true, clWhite);
  return copy;
}

// Density fields are 16 bits wide and zero is not a valid density. A dpi of zero or less takes the
// fallback, and the result is held within 1..65535.
uint16_t ClampDensity(int32_t dpi, int32_t fallback) {
  const int32_t v = dpi > 0 ? dpi : fallback;
  return static_cast<uint16_t>(std::clamp(v, 1, 65535));
}

}  // namespace

bool WriteJPEGStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (w <= 0 || h <= 0 || bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "the image is empty");
  // 65500 is libjpeg's own limit, slightly under the 65535 that the format's 16-bit size fields
  // allow.
  if (w > 65500 || h > 65500) return progress.Fail(zveTooLarge, "JPEG images are at most 65500 pixels a side");
  if (ProcessSettings().ActiveJPEGEngine() == zvenNone) return progress.Fail(zveNoCodec, "the JPEG engine is off");

  // The layout the library is given: the image's own rows where they fit, else a copy.
  const TIOJPEGColorspace cs = params.JPEG_ColorSpace();
  const TZVPixelFormat fmt = bitmap.PixelFormat();
  // A 32-bit bitmap can carry alpha inside its pixels without a separate channel, so both cases
  // are tested.
  const bool alpha = bitmap.HasAlphaChannel() || (fmt == zv32RGB && bitmap.AlphaLocation() == iaRGBA);
  const bool cmykOut = cs == ioJPEG_CMYK || cs == ioJPEG_YCbCrK;
  TZVBitmap* src = &bitmap;
  std::unique_ptr<TZVBitmap> copy;
  ZVJ_COLOR_SPACE in = ZVJCS_EXT_BGR;
  int32_t components = 3;
  bool rgbToCmyk = false;
  // Grey and CMYK rows go to the library untouched when the output asks for the same kind. Other
  // images are brought to 24 bits first; a grey file from a colour bitmap is then computed by the
  // library.
  if (!alpha && fmt == zv8g && cs == ioJPEG_GRAYLEV) {
    in = ZVJCS_GRAYSCALE;
    components = 1;
  } else if (!alpha && fmt == zvCMYK && cmykOut) {
    in = ZVJCS_CMYK;
    components = 4;
  } else {
    if (alpha || fmt != zv24RGB) {
      copy = FlatCopy24(bitmap);
      if (!copy) return progress.Fail(zveTooLarge, "cannot allocate the work copy");
      src = copy.get();
    }
    if (cmykOut) {
      in = ZVJCS_CMYK;
      components = 4;
      // The row loop converts BGR to CMYK itself, which is why the encoder is told to expect four
      // components.
      rgbToCmyk = true;
    }
  }
  ZVJ_COLOR_SPACE jcs = ZVJCS_YCbCr;
  switch (cs) {
    case ioJPEG_GRAYLEV: jcs = ZVJCS_GRAYSCALE; break;
    case ioJPEG_CMYK: jcs = ZVJCS_CMYK; break;
    case ioJPEG_YCbCrK: jcs = ZVJCS_YCCK; break;
    case ioJPEG_RGB: jcs = ZVJCS_RGB; break;
    default: jcs = ZVJCS_YCbCr; break;
  }

  TEncoder codec;
  if (!codec->Comp_AllocCompStruct()) return progress.Fail(zveTooLarge, "out of memory");
  codec->CreateErrorManager(&progress);
  codec->Comp_SetErrorManager();
  if (!codec->Comp_CreateCompress()) return false;
  if (!codec->Comp_SetupWriteStream(stream)) return false;
  codec->Comp_SetImageWidth(w);
  codec->Comp_SetImageHeight(h);
  codec->Comp_SetInputComponents(components);
  codec->Comp_SetInColorSpace(in);
  // The defaults depend on the input colour space, so that is set before them. The output colour
  // space comes after, because the defaults choose one themselves.
  if (!codec->Comp_SetDefaults() || !codec->Comp_SetColorSpace(jcs)) return false;
  codec->Comp_SetDensityUnit(1);
  codec->Comp_SetXDensity(ClampDensity(params.DpiX(), ProcessSettings().DefaultDpiX()));
  codec->Comp_SetYDensity(ClampDensity(params.DpiY(), ProcessSettings().DefaultDpiY()));
  codec->Comp_SetDCTMethod(DctOf(params.JPEG_DCTMethod()));
  codec->Comp_SetOptimizeCoding(params.JPEG_OptimalHuffman());
  codec->Comp_SetSmoothingFactor(std::clamp(params.JPEG_Smooth(), 0, 100));
  // The true flag keeps the quantization values within the baseline limit, so files of low quality
  // stay readable by simple decoders.
  if (!codec->Comp_SetQuality(std::clamp(params.JPEG_Quality(), 1, 100), true)) return false;
  // Subsampling is set by the luma factors against 1 x 1 chroma: 2 x 2 halves chroma both ways
  // (4:2:0), 2 x 1 halves it across (4:2:2) and 1 x 1 keeps it full (4:4:4). These calls must
  // follow Comp_SetColorSpace, which sets factors of its own.
  if (jcs == ZVJCS_YCbCr) {
    switch (params.JPEG_CromaSubsampling()) {
      case ioJPEG_MEDIUM: codec->Comp_SetSampleFactor(0, 2, 1); break;
      case ioJPEG_NONE: codec->Comp_SetSampleFactor(0, 1, 1); break;
      default: codec->Comp_SetSampleFactor(0, 2, 2); break;
    }
    codec->Comp_SetSampleFactor(1, 1, 1);
    codec->Comp_SetSampleFactor(2, 1, 1);
  }
  // libjpeg writes no JFIF header for CMYK by itself, and the density set above is stored in that
  // header.
  if (jcs == ZVJCS_CMYK) codec->Comp_SetWriteJFIFHeader(true);
  const bool writesJFIF = jcs == ZVJCS_YCbCr || jcs == ZVJCS_GRAYSCALE || jcs == ZVJCS_CMYK;
  if (params.JPEG_Progressive() && !codec->Comp_SimpleProgression()) return false;
  // Extra markers can be written only between this call and the first row, which is why the marker
  // block sits here.
  if (!codec->Comp_StartCompress(true)) return false;

  // Markers: the list sorted, the profile in place of its APP2 markers, never APP14 (the library
  // writes its own) nor a second JFIF header.
  TZVMarkerList markers(params.JPEG_MarkerList());
  if (params.InputICCProfile_Assigned()) {
    TZVICC& p = params.InputICCProfile();
    // A profile already applied to the pixels no longer describes them and is not embedded.
    if (p.IsValid() && !p.IsApplied()) WriteJPEGICCProfile(markers, p.Raw(), p.RawLength());
  }
  markers.Sort();
  for (Integer i = 0; i < markers.Count(); ++i) {
    const Byte id = markers.MarkerType(i);
    const Byte* data = markers.MarkerData(i);
    const Word len = markers.MarkerLength(i);
    if (id == kMarkerAPP14) continue;
    // A JFIF marker is dropped only if the library writes one itself, so RGB and YCCK files can
    // keep theirs.
    if (id == kMarkerAPP0 && writesJFIF && IsJFIFMarker(data, len)) continue;
    if (!codec->Comp_WriteMarker(id, data, len)) return false;
  }

  // Rows, top to bottom.
  std::vector<uint8_t> buffer(rgbToCmyk ? static_cast<size_t>(w) * 4 : 0);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = src->Scanline(y);
    if (!row) return progress.Fail(zveIO, "image row unavailable");
    if (rgbToCmyk) {
      BGRRowToCMYK(reinterpret_cast<const TRGB*>(row), reinterpret_cast<TCMYK*>(buffer.data()), w);
      row = buffer.data();
    }
    uint32_t n = 0;
    if (!codec->Comp_WriteScanlines(&row, 1, n)) return false;
    if (n != 1) return progress.Fail(zveIO, "the encoder took no row");
    progress.val = y + 1;
    if (!DoProgress(progress, Percent(y + 1, h))) return false;
  }
  if (!codec->Comp_FinishCompress()) return false;
  return !progress.Aborted();
}

// ---- Reader contract ----------------------------------------------------------------------

void ReadJPEGImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  TZVJpegReadOptions o;
  o.NativePixelFormat = params.NativePixelFormat();
  o.ParamsOnly = paramsOnly;
  ReadJPEGStream(stream, bitmap, params, progress, o);
}

namespace {

// Puts `data` in place of the first marker `match` accepts (or appends it), deleting the others;
// empty data only deletes. Data longer than a segment is not written.
void ReplaceMarker(TZVMarkerList& list, Byte id, const std::vector<uint8_t>& data,
                   bool (*match)(const uint8_t*, int64_t)) {
  // Runs from the end because deleting a marker shifts the ones after it. Deletion comes first, so
  // the old marker goes even when the new data is too long to store.
  for (Integer i = list.Count() - 1; i >= 0; --i)
    if (list.MarkerType(i) == id && match(list.MarkerData(i), list.MarkerLength(i))) list.DeleteMarker(i);
  if (!data.empty() && static_cast<int64_t>(data.size()) <= TZVMarkerList::kMaxMarkerDataLength)
    list.AddMarker(id, data.data(), static_cast<int64_t>(data.size()));
}

// Used for APP13, where rewritten IPTC data takes the place of whatever markers of that type there
// were.
bool AnyMarker(const uint8_t*, int64_t) { return true; }
bool IsAnnotMarker(const uint8_t* d, int64_t n) {
  bool legacy = false;
  return TZVZelvaroAnnot::BufferContainsZelvaroAnnot(d, n, legacy);
}

void PrepareMetadata(TIOParams& params) {
  TZVMarkerList& list = params.JPEG_MarkerList();
  TIOIPTCList& iptc = params.IPTC_Info();
  // The IPTC block is rebuilt when it was edited, or when the marker list is empty and so cannot
  // supply the original bytes. Otherwise the stored marker is written as it was read.
  if (iptc.UserChanged() || (iptc.Count() > 0 && list.Count() == 0))
    ReplaceMarker(list, kMarkerAPP13, iptc.SaveToStandardBuffer(true), AnyMarker);
  if (params.EXIF_HasEXIFData()) {
    // Reading may have turned the pixels and reset the field, so the stored orientation is brought
    // in line with it. The loop stops at the first EXIF block, and a value outside 1..8 leaves
    // that block as it is.
    for (Integer i = 0; i < list.Count(); ++i) {
      if (list.MarkerType(i) != kMarkerAPP1 || !IsExifMarker(list.MarkerData(i), list.MarkerLength(i))) continue;
      const int32_t o = params.EXIF_Orientation();
      if (o >= 1 && o <= 8) PatchEXIFOrientation(list.MarkerData(i), list.MarkerLength(i), o);
      break;
    }
  }
  std::vector<uint8_t> xmp;
  if (!params.XMP_Info().empty()) {
    // sizeof counts the zero byte, so 29 bytes are copied and the XML follows the terminator that
    // ReadMetadata looks for.
    xmp.assign(kXMPSignature, kXMPSignature + sizeof kXMPSignature);  // with the zero byte
    xmp.insert(xmp.end(), params.XMP_Info().begin(), params.XMP_Info().end());
  }
  // An empty XMP field passes empty data, which deletes the old block, so a cleared field
  // disappears from the file as well. Annotations below follow the same rule.
  ReplaceMarker(list, kMarkerAPP1, xmp, IsXMPMarker);
  ReplaceMarker(list, kMarkerAPP1, params.ZelvaroAnnot().IsEmpty() ? std::vector<uint8_t>()
                                                                   : params.ZelvaroAnnot().SaveToBuffer(),
                IsAnnotMarker);
}

}  // namespace

void WriteJPEGImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveIO, "no image to write");
    return;
  }
  // The metadata markers are prepared in the parameters' own list for the write and the list is
  // put back afterwards, so a save never changes what the parameters describe.
  TZVMarkerList saved(params.JPEG_MarkerList());
  PrepareMetadata(params);
  WriteJPEGStream(stream, *bitmap, params, progress);
  params.JPEG_MarkerList() = saved;
}

// Makes the format known to the codec registry. Detection uses the same FindJPEGStart search as
// the reader, so both accept the same garbage ahead of the image.
void InstallJPEGCodec() {
  TZVCodec codec;
  codec.FileType = ftJPEG;
  codec.FullName = "JPEG Image";
  codec.Extensions = "JPEG;JPG;JPE;JIF;JFIF";
  codec.Test = [](TZVStream& s) { return FindJPEGStart(s, true) >= 0; };
  codec.TestBudget = kJPEGSearchPositions + 2;  // what the JPEG search reads
  codec.Read = ReadJPEGImage;
  codec.Write = WriteJPEGImage;
  codec.StreamTag = "JFIF";
  codec.ReadAhead = 65536;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
