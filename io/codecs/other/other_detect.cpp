// Content detection of the formats this build has no codec for (JPEG 2000, video, metafiles,
// Photoshop, PDF, SVG, WebP, archives and the vector and layer files): a file of such a format is
// recognised, and its load then fails with zveNoCodec instead of "unknown format".
#include <algorithm>

#include "core/settings.h"
#include "io/codecs/content_tests.h"
#include "io/detect.h"

namespace zelvaro {

namespace {

// Positions in the detection order, handed to ZVAddDetectStep by InstallOtherContentTests.
// Changing one can change which format wins when the first bytes satisfy two tests.
constexpr int32_t kJP2DetectPriority = 1500;
constexpr int32_t kJ2KDetectPriority = 1600;
constexpr int32_t kAVIDetectPriority = 1700;
constexpr int32_t kWMFDetectPriority = 1900;
constexpr int32_t kEMFDetectPriority = 2000;
constexpr int32_t kPSDDetectPriority = 2100;
constexpr int32_t kZVVDetectPriority = 2200;
constexpr int32_t kZVNDetectPriority = 2300;
constexpr int32_t kALLDetectPriority = 2400;
// After the registry's content tests.
constexpr int32_t kCameraRawEnginePriority = 13000;
constexpr int32_t kPDFDetectPriority = 13100;
constexpr int32_t kSVGDetectPriority = 13200;
constexpr int32_t kWebPDetectPriority = 13300;
constexpr int32_t kArchiveDetectPriority = 13400;

// An optional 22-byte placeable header and the 18-byte metafile header after it, 40 bytes in all.
constexpr int64_t kWMFBudget = 22 + 18;
constexpr int64_t kEMFBudget = 44;
constexpr int64_t kPSDBudget = 26;
constexpr int64_t kSVGBytes = 500;

// The JPEG 2000 signature box: its own length of 12, the box type, and fixed content bytes that
// are damaged when a transfer converts line ends. All three are compared as big-endian words.
bool JP2Body(TZVStream& v) {
  uint8_t b[12];
  return ZVReadHead(v, b, 12) == 12 && LoadU32BE(b) == 12 && LoadU32BE(b + 4) == 0x6A502020 &&
         LoadU32BE(b + 8) == 0x0D0A870A;
}

// A bare code stream has no box around it, so the test looks for its first two markers, start of
// code stream and image size.
bool J2KBody(TZVStream& v) {
  uint8_t b[4];
  return ZVReadHead(v, b, 4) == 4 && LoadU16BE(b) == 0xFF4F && LoadU16BE(b + 2) == 0xFF51;
}

// AVI and WebP share the RIFF container, so the form name at byte 8 tells them apart. The RIFF
// size in bytes 4 to 7 is not compared.
bool AVIBody(TZVStream& v) {
  uint8_t b[12];
  return ZVReadHead(v, b, 12) == 12 && ZVBytesAre(b, "RIFF") && ZVBytesAre(b + 8, "AVI ");
}

bool WMFBody(TZVStream& v) {
  uint8_t b[kWMFBudget];
  const int64_t n = ZVReadHead(v, b, kWMFBudget);
  // The first four bytes must be present before the placeable key can be compared. With the key
  // the test needs 40 bytes, without it 18, so a small plain metafile is still recognised.
  if (n < 4) return false;
  const int64_t at = LoadU32LE(b) == 0x9AC6CDD7 ? 22 : 0;
  if (n < at + 18) return false;
  const uint8_t* h = b + at;
  // Type 1, a header length of 9 words (18 bytes) and a parameter count of 0 must all match, since
  // a plain metafile has no signature to go by.
  return LoadU16LE(h) == 1 && LoadU16LE(h + 2) == 9 && LoadU16LE(h + 16) == 0;
}

// The first record must have type 1, the header record, and carry the " EMF" signature at byte 40;
// the type alone would match too many files.
bool EMFBody(TZVStream& v) {
  uint8_t b[kEMFBudget];
  return ZVReadHead(v, b, kEMFBudget) == kEMFBudget && LoadU32LE(b) == 1 && LoadU32LE(b + 40) == 0x464D4520;
}

bool PSDBody(TZVStream& v) {
  uint8_t b[kPSDBudget];
  if (ZVReadHead(v, b, kPSDBudget) != kPSDBudget || !ZVBytesAre(b, "8BPS")) return false;
  const uint16_t version = LoadU16BE(b + 4), channels = LoadU16BE(b + 12);
  const uint16_t depth = LoadU16BE(b + 22), mode = LoadU16BE(b + 24);
  // The four letters are backed up by range checks on the header fields. Version 2 is the
  // large-document variant, and a depth of 32 is allowed beside 1 to 16.
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
         ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10;
}

bool PDFBody(TZVStream& v) {
  uint8_t b[10];
  // Ten bytes are requested but five are enough, so a very short file can still match.
  return ZVReadHead(v, b, 10) >= 5 && ZVBytesAre(b, "%PDF-");
}

bool SVGBody(TZVStream& v) {
  uint8_t b[kSVGBytes];
  const int64_t n = ZVReadHead(v, b, kSVGBytes);
  static constexpr char kSvg[] = "<svg";
  // The tag may stand anywhere in the first 500 bytes, since an XML declaration or a comment can
  // come before it. The comparison is case-sensitive, and a tag starting after byte 496 is not
  // found.
  return std::search(b, b + n, kSvg, kSvg + 4) != b + n;
}

bool WebPBody(TZVStream& v) {
  uint8_t b[12];
  return ZVReadHead(v, b, 12) == 12 && ZVBytesAre(b, "RIFF") && ZVBytesAre(b + 8, "WEBP");
}

bool ArchiveBody(TZVStream& v) {
  uint8_t b[2];
  // Two letters are a weak test that other ZIP-based formats pass as well, which is why this step
  // has the highest position number of the group.
  return ZVReadHead(v, b, 2) == 2 && ZVBytesAre(b, "PK");
}

// These predicates go into the detect steps as their last field and tie a format to its engine or
// plug-in being available.
bool WebPDetectionActive() { return ProcessSettings().ActiveWebPEngine(true) != zvenNone; }
bool PDFDetectionActive() { return ProcessSettings().PlugInAvailable(TZVPlugIns{zvpiPDFium}); }
bool ArchiveDetectionActive() { return ProcessSettings().PlugInAvailable(TZVPlugIns{zvpiSevenZip}); }
// None of the camera-raw engines has a content test here: the external library and the system
// codecs do not exist on this platform and there is no legacy raw reader.
bool CameraRawEngineActive() { return false; }
bool CameraRawEngineRecognises(TZVStream&) { return false; }

}  // namespace

// Every wrapper passes the same byte budget here as its step registers below, so the two must be
// changed together. A budget smaller than what the body reads would make the test fail.
bool IsJP2Stream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, JP2Body); }
bool IsJ2KStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, J2KBody); }
bool IsAVIStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, AVIBody); }
bool IsWMFStream(TZVStream& s) { return ZVRunContentTest(s, kWMFBudget, WMFBody); }
bool IsEMFStream(TZVStream& s) { return ZVRunContentTest(s, kEMFBudget, EMFBody); }
bool IsPSDStream(TZVStream& s) { return ZVRunContentTest(s, kPSDBudget, PSDBody); }
bool IsPDFStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, PDFBody); }
bool IsSVGStream(TZVStream& s) { return ZVRunContentTest(s, kSVGBytes, SVGBody); }
bool IsWebPStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, WebPBody); }
bool IsArchiveStream(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, ArchiveBody); }
// These three types have no content test: they are registered with a budget of 0 and do not match
// a stream.
bool IsZVVStream(TZVStream&) { return false; }
bool IsZVNStream(TZVStream&) { return false; }
bool IsALLStream(TZVStream&) { return false; }

void InstallOtherContentTests() {
  ZVAddDetectStep({kJP2DetectPriority, ftJP2, "JPEG 2000 file", IsJP2Stream, kZVSmallHeaderBudget});
  ZVAddDetectStep({kJ2KDetectPriority, ftJ2K, "JPEG 2000 code stream", IsJ2KStream, kZVSmallHeaderBudget});
  ZVAddDetectStep({kAVIDetectPriority, ftAVI, "AVI", IsAVIStream, kZVSmallHeaderBudget});
  ZVAddDetectStep({kWMFDetectPriority, ftWMF, "Windows metafile", IsWMFStream, kWMFBudget});
  ZVAddDetectStep({kEMFDetectPriority, ftEMF, "enhanced metafile", IsEMFStream, kEMFBudget});
  ZVAddDetectStep({kPSDDetectPriority, ftPSD, "Photoshop", IsPSDStream, kPSDBudget});
  ZVAddDetectStep({kZVVDetectPriority, ftZVV, "vector objects", IsZVVStream, 0});
  ZVAddDetectStep({kZVNDetectPriority, ftZVN, "layer file", IsZVNStream, 0});
  ZVAddDetectStep({kALLDetectPriority, ftALL, "vector advanced", IsALLStream, 0});
  // The step keeps its place in the order, but its predicate returns false, and so does its test.
  ZVAddDetectStep({kCameraRawEnginePriority, ftRAW, "camera raw engine", CameraRawEngineRecognises, 0,
                   CameraRawEngineActive});
  ZVAddDetectStep({kPDFDetectPriority, ftPDF, "PDF", IsPDFStream, kZVSmallHeaderBudget, PDFDetectionActive});
  ZVAddDetectStep({kSVGDetectPriority, ftSVG, "SVG", IsSVGStream, kSVGBytes});
  ZVAddDetectStep({kWebPDetectPriority, ftWebP, "WebP", IsWebPStream, kZVSmallHeaderBudget, WebPDetectionActive});
  // (The system codecs would be asked here; they do not exist on this platform.)
  ZVAddDetectStep({kArchiveDetectPriority, ftArchive, "archive", IsArchiveStream, kZVSmallHeaderBudget,
                   ArchiveDetectionActive});
}

}  // namespace zelvaro
