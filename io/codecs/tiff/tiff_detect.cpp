// Content detection of TIFF files and of the formats built on the TIFF structure: the
// controller's "TIFF" stream header, HD Photo, plain TIFF (a file holding raw camera data in a
// TIFF structure, or a DICOM file with a TIFF preamble, is not one) and TIFF-structured camera
// raw files.
#include "io/codecs/content_tests.h"
#include "io/detect.h"
#include "io/tiff_structure.h"

namespace zelvaro {

namespace {

constexpr int32_t kTIFFStreamHeaderPriority = 600;
constexpr int32_t kHDPhotoDetectPriority = 700;
constexpr int32_t kTIFFDetectPriority = 800;

bool ByteOrderMark(const uint8_t* p) { return ZVBytesAre(p, "II") || ZVBytesAre(p, "MM"); }

// Detection reads at most this many entries of a directory (the classic TIFF maximum), so a
// hostile BigTIFF count cannot make it allocate in proportion to the file.
constexpr uint64_t kMaxDetectionEntries = 65535;

// True when page 0 of the directory chain has no more entries than detection reads. Empty
// directories before it are followed, a few at most.
bool FirstPageIsSmall(TZVStream& s) {
  uint8_t h[16];
  if (!s.SetPosition(0) || !s.ReadBuffer(h, 4) || !ByteOrderMark(h)) return false;
  const bool le = h[0] == 'I';
  auto load = [le](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[le ? i : n - 1 - i]} << (8 * i);
    return v;
  };
  const bool big = load(h + 2, 2) == 43;
  uint64_t offset = 0;
  if (big) {
    if (!s.ReadBuffer(h + 4, 12)) return false;
    offset = load(h + 8, 8);
  } else {
    if (!s.ReadBuffer(h + 4, 4)) return false;
    offset = load(h + 4, 4);
  }
  const int countSize = big ? 8 : 2, linkSize = big ? 8 : 4;
  for (int hop = 0; hop < 64; ++hop) {
    if (offset == 0 || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    if (!s.SetPosition(static_cast<int64_t>(offset)) || !s.ReadBuffer(h, countSize)) return false;
    const uint64_t count = load(h, countSize);
    if (count != 0) return count <= kMaxDetectionEntries;
    if (!s.ReadBuffer(h, linkSize)) return false;
    offset = load(h, linkSize);
  }
  return false;
}

// Reads the header and the first directory (page 0 of the chain) through a 1 KiB read-ahead
// buffer. False when the header is rejected or the directory cannot be read.
bool ReadFirstIFD(TZVStream& view, TZVTIFFIFDReader& ifd) {
  TZVBufferedReadStream buffered(view, 1024, false);
  if (!FirstPageIsSmall(buffered)) return false;
  uint64_t first = 0;
  Integer pages = 0;
  return ifd.ReadHeader(buffered, 0, first) && ifd.ReadIFD(0, pages, first);
}

bool Has(const TZVTIFFIFDReader& ifd, Integer tag) { return ifd.FindTAG(tag) >= 0; }

bool TIFFBody(TZVStream& v) {
  TZVTIFFIFDReader ifd;
  return v.Size() > 20 && ReadFirstIFD(v, ifd) && Has(ifd, 256) && Has(ifd, 257);
}

bool RawInTIFFBody(TZVStream& v) {
  TZVTIFFIFDReader ifd;
  uint8_t b[2];
  if (ZVReadHead(v, b, 2) != 2 || !ByteOrderMark(b) || !ReadFirstIFD(v, ifd)) return false;
  if (ifd.GetDataType(50706) == ttBYTE && ifd.GetDataNum(50706) == 4) return true;  // DNGVersion
  if (ifd.GetDataType(262) == ttSHORT && ifd.GetDataNum(262) == 1) {
    const int64_t photometric = ifd.ReadInteger(262, 0);
    if (photometric == 32803 || photometric == 34892) return true;  // colour filter array, linear raw
  }
  // SubIFDs and a TIFF/EP standard ID with a small preview as the main image.
  return Has(ifd, 330) && Has(ifd, 37398) && ifd.ReadInteger(256, 0) < 200 && ifd.ReadInteger(257, 0) < 200;
}

bool RawSignatureBody(TZVStream& v) {
  uint8_t b[16];
  if (v.Size() <= 16 || ZVReadHead(v, b, 16) != 16) return false;
  const bool order = ByteOrderMark(b);
  if (order && (ZVBytesAre(b + 2, "RO") || ZVBytesAre(b + 2, "OR") || ZVBytesAre(b + 2, "RS"))) return true;
  if (ZVBytesAre(b, "FUJIFILM")) return true;
  if (ZVBytesAre(b + 1, "MRM")) return true;
  if (order && b[8] == 'C' && b[9] == 'R') return true;
  return order && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R';
}

bool HDPhotoBody(TZVStream& v) {
  uint8_t b[2];
  if (v.Size() <= 8 || ZVReadHead(v, b, 2) != 2 || !ZVBytesAre(b, "II")) return false;
  TZVTIFFIFDReader ifd;
  if (!ReadFirstIFD(v, ifd) || !ifd.LittleEndian()) return false;
  for (Integer tag : {48256, 48257, 48129, 48320, 48321})
    if (!Has(ifd, tag)) return false;
  return true;
}

bool IsTIFFStreamHeader(TZVStream& s) { return IsStreamHeader(s, "TIFF"); }

// A TIFF that is neither raw camera data nor a DICOM file's preamble.
bool IsTIFFStructure(TZVStream& s) { return IsTIFFStream(s) && !IsRawInTIFFStream(s) && !IsDICOMStream(s); }
bool PlainTIFFStep(TZVStream& s) { return IsTIFFStructure(s) && !HasRawSignature(s); }
bool RawTIFFStep(TZVStream& s) { return IsTIFFStructure(s) && HasRawSignature(s); }

constexpr int64_t kTIFFStepBudget = 2 * kTIFFTestBudget + 132 + 2 * kZVSmallHeaderBudget;

}  // namespace

bool IsTIFFStream(TZVStream& s) { return ZVRunContentTest(s, kTIFFTestBudget, TIFFBody); }
bool IsRawInTIFFStream(TZVStream& s) { return ZVRunContentTest(s, kTIFFTestBudget, RawInTIFFBody); }
bool HasRawSignature(TZVStream& s) { return ZVRunContentTest(s, kZVSmallHeaderBudget, RawSignatureBody); }
bool IsHDPhotoStream(TZVStream& s) { return ZVRunContentTest(s, kTIFFTestBudget, HDPhotoBody); }

void InstallTIFFContentTests() {
  ZVAddDetectStep({kTIFFStreamHeaderPriority, ftTIFF, "TIFF stream header", IsTIFFStreamHeader, kZVSmallHeaderBudget});
  ZVAddDetectStep({kHDPhotoDetectPriority, ftHDP, "HD Photo", IsHDPhotoStream, kTIFFTestBudget});
  ZVAddDetectStep({kTIFFDetectPriority, ftTIFF, "TIFF", PlainTIFFStep, kTIFFStepBudget});
  ZVAddDetectStep({kTIFFDetectPriority, ftRAW, "raw in TIFF", RawTIFFStep, kTIFFStepBudget});
}

}  // namespace zelvaro
