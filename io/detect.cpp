#include "io/detect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/platform.h"
#include "core/settings.h"
#include "io/registry.h"
#include "io/tiff_structure.h"

namespace zelvaro {

namespace {

// ---- Settings detection reads ------------------------------------------------------------------

// The PNG signature test runs whenever a PNG engine exists. (With the system-codec engine the
// system codecs would be asked instead; they do not exist here, and they recognise a PNG by
// the same signature.)
bool PNGDetectionActive() { return ProcessSettings().ActivePNGEngine() != zvenNone; }
bool WebPDetectionActive() { return ProcessSettings().ActiveWebPEngine(true) != zvenNone; }
bool PDFDetectionActive() { return ProcessSettings().PlugInAvailable(TZVPlugIns{zvpiPDFium}); }
bool ArchiveDetectionActive() { return ProcessSettings().PlugInAvailable(TZVPlugIns{zvpiSevenZip}); }
// None of the camera-raw engines has a content test here: the external library and the system
// codecs do not exist on this platform and there is no legacy raw reader.
bool CameraRawEngineRecognises(TZVStream&) { return false; }
bool UseDefaultFileExistsSetting() { return ProcessSettings().UseDefaultFileExists(); }

// ---- Bounded view ------------------------------------------------------------------------------

// A read-only view of a stream from position `base`, with its own positions counted from there,
// that delivers at most `budget` bytes in total. A test reads through it, so it can neither see
// more than its budget nor move the stream it views anywhere the caller does not restore.
class TBoundedView : public TZVStream {
 public:
  TBoundedView(TZVStream& source, int64_t base, int64_t budget)
      : source_(source), base_(base), budget_(budget) {
    const int64_t total = source_.Size();
    size_ = total > base_ ? total - base_ : 0;
  }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= size_ || used_ >= budget_) return 0;
    const int64_t n = std::min({count, size_ - pos_, budget_ - used_});
    if (!source_.SetPosition(base_ + pos_)) return 0;
    int64_t got = 0;
    while (got < n) {
      const int64_t r = source_.Read(static_cast<uint8_t*>(buffer) + got, n - got);
      if (r <= 0) break;
      got += r;
    }
    pos_ += got;
    used_ += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    if ((offset > 0 && from > INT64_MAX - offset) || from + offset < 0) return -1;
    pos_ = from + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }

 private:
  TZVStream& source_;
  int64_t base_;
  int64_t budget_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  int64_t used_ = 0;
};

// Puts a stream back where it was.
class TPositionGuard {
 public:
  explicit TPositionGuard(TZVStream& s) : s_(s), pos_(s.Position()) {}
  ~TPositionGuard() {
    if (pos_ >= 0) s_.SetPosition(pos_);
  }
  int64_t Start() const { return pos_; }

 private:
  TZVStream& s_;
  int64_t pos_;
};

using TTestBody = bool (*)(TZVStream& view);

// Runs one test on a bounded view from the current position and restores the position.
// Exceptions pass through (detection ends on them).
bool RunTest(TZVStream& s, int64_t budget, TTestBody body) {
  TPositionGuard guard(s);
  if (guard.Start() < 0) return false;
  TBoundedView view(s, guard.Start(), budget);
  return body(view);
}

// The same for the public single tests, which never throw.
bool RunTestQuietly(TZVStream& s, int64_t budget, TTestBody body) {
  try {
    return RunTest(s, budget, body);
  } catch (...) {
    return false;
  }
}

// Reads up to `n` bytes from the view's start; returns how many arrived.
int64_t Head(TZVStream& v, uint8_t* buf, int64_t n) {
  if (!v.SetPosition(0)) return 0;
  int64_t got = 0;
  while (got < n) {
    const int64_t r = v.Read(buf + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}

bool Bytes(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

bool ByteOrderMark(const uint8_t* p) { return Bytes(p, "II") || Bytes(p, "MM"); }

// ---- Byte budgets ------------------------------------------------------------------------------

constexpr int64_t kSmallHeader = 16;
constexpr int64_t kDICOMBytes = 132;
constexpr int64_t kIconBudget = 6 + 16 * int64_t{65535};
constexpr int64_t kDCXBudget = 4 + 4 * 1024;
constexpr int64_t kWMFBudget = 22 + 18;
constexpr int64_t kEMFBudget = 44;
constexpr int64_t kPSDBudget = 26;
constexpr int64_t kJPEGSearchBytes = kJPEGSearchPositions + 2;
constexpr int64_t kSVGBytes = 500;

// ---- The first TIFF directory ------------------------------------------------------------------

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

// ---- Test bodies (on a bounded view) -----------------------------------------------------------

template <const char* Tag>
bool StreamHeaderBody(TZVStream& v) {
  uint8_t b[5];
  return v.Size() > 12 && Head(v, b, 5) == 5 && std::memcmp(b, Tag, 4) == 0 && b[4] == 0;
}
constexpr char kTagJFIF[] = "JFIF";
constexpr char kTagPCX2[] = "PCX2";
constexpr char kTagTIFF[] = "TIFF";

bool GIFBody(TZVStream& v) {
  uint8_t b[3];
  return v.Size() > 13 && Head(v, b, 3) == 3 && Bytes(b, "GIF");
}

bool PCXTextBody(TZVStream& v) {
  uint8_t b[4];
  return v.Size() > 4 && Head(v, b, 4) == 4 && Bytes(b, "PCX") && b[3] == 0;
}

bool PCXBody(TZVStream& v) {
  uint8_t b[2];
  return v.Size() > 128 && Head(v, b, 2) == 2 && b[0] == 10 && b[1] <= 5;
}

bool Has(const TZVTIFFIFDReader& ifd, Integer tag) { return ifd.FindTAG(tag) >= 0; }

bool TIFFBody(TZVStream& v) {
  TZVTIFFIFDReader ifd;
  return v.Size() > 20 && ReadFirstIFD(v, ifd) && Has(ifd, 256) && Has(ifd, 257);
}

bool RawInTIFFBody(TZVStream& v) {
  TZVTIFFIFDReader ifd;
  uint8_t b[2];
  if (Head(v, b, 2) != 2 || !ByteOrderMark(b) || !ReadFirstIFD(v, ifd)) return false;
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
  if (v.Size() <= 16 || Head(v, b, 16) != 16) return false;
  const bool order = ByteOrderMark(b);
  if (order && (Bytes(b + 2, "RO") || Bytes(b + 2, "OR") || Bytes(b + 2, "RS"))) return true;
  if (Bytes(b, "FUJIFILM")) return true;
  if (Bytes(b + 1, "MRM")) return true;
  if (order && b[8] == 'C' && b[9] == 'R') return true;
  return order && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R';
}

bool HDPhotoBody(TZVStream& v) {
  uint8_t b[2];
  if (v.Size() <= 8 || Head(v, b, 2) != 2 || !Bytes(b, "II")) return false;
  TZVTIFFIFDReader ifd;
  if (!ReadFirstIFD(v, ifd) || !ifd.LittleEndian()) return false;
  for (Integer tag : {48256, 48257, 48129, 48320, 48321})
    if (!Has(ifd, tag)) return false;
  return true;
}

bool DICOMBody(TZVStream& v) {
  uint8_t b[kDICOMBytes];
  return Head(v, b, kDICOMBytes) == kDICOMBytes && Bytes(b + 128, "DICM");
}

bool PNGBody(TZVStream& v) {
  uint8_t b[8];
  return v.Size() > 8 && Head(v, b, 8) == 8 && b[0] == 137 && Bytes(b + 1, "PNG");
}

bool IconBody(TZVStream& v, uint16_t type) {
  uint8_t h[16];
  if (v.Size() < 23 || Head(v, h, 6) != 6) return false;
  const uint16_t count = LoadU16LE(h + 4);
  if (LoadU16LE(h) != 0 || LoadU16LE(h + 2) != type || count == 0) return false;
  // A directory longer than the stream cannot be valid.
  if (6 + 16 * int64_t{count} > v.Size()) return false;
  for (int64_t i = 0; i < count; ++i) {
    if (!v.ReadBuffer(h, 16)) return false;
    const int64_t after = 6 + 16 * (i + 1);
    if (h[3] != 0 || LoadU32LE(h + 8) == 0 || int64_t{LoadU32LE(h + 12)} < after) return false;
  }
  return true;
}
bool ICOBody(TZVStream& v) { return IconBody(v, 1); }
bool CURBody(TZVStream& v) { return IconBody(v, 2); }

bool TGABody(TZVStream& v) {
  uint8_t b[18];
  if (Head(v, b, 18) != 18) return false;
  const uint8_t imageType = b[2], depth = b[16], mapType = b[1];
  const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 ||
                      imageType == 10 || imageType == 11;
  const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && mapType <= 1 && LoadU16LE(b + 12) > 0 && LoadU16LE(b + 14) > 0;
}

bool IsAlnum(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A positive decimal number that fits in 32 bits.
bool PositiveDecimal(const std::string& t) {
  if (t.empty() || t.size() > 10) return false;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > 0 && v <= 0x7FFFFFFF;
}

bool PXMBody(TZVStream& v) {
  uint8_t buf[kPNMHeaderBytes];
  if (v.Size() <= 2) return false;
  const int64_t n = Head(v, buf, kPNMHeaderBytes);
  if (n < 2 || buf[0] != 'P' || buf[1] < '1' || buf[1] > '6') return false;
  std::string tokens[3];
  int found = 0;
  int64_t i = 0;
  for (int32_t t = 0; t < kPNMMaxTokens && found < 3; ++t) {
    // Separators and comments up to the next token.
    while (i < n && !IsAlnum(buf[i])) {
      if (buf[i] == '#') {
        while (i < n && buf[i] != '\n' && buf[i] != '\r') ++i;
      } else {
        ++i;
      }
    }
    if (i >= n) return false;
    std::string token;
    while (i < n && IsAlnum(buf[i])) {
      if (static_cast<int32_t>(token.size()) >= kPNMMaxTokenLength) return false;
      token += static_cast<char>(buf[i++]);
    }
    // A token cut off by the end of the data read is not a whole token.
    if (i >= n && n < v.Size()) return false;
    tokens[found++] = std::move(token);
  }
  if (found < 3) return false;
  const std::string& magic = tokens[0];
  if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
  return PositiveDecimal(tokens[1]) && PositiveDecimal(tokens[2]);
}

bool JP2Body(TZVStream& v) {
  uint8_t b[12];
  return Head(v, b, 12) == 12 && LoadU32BE(b) == 12 && LoadU32BE(b + 4) == 0x6A502020 &&
         LoadU32BE(b + 8) == 0x0D0A870A;
}

bool J2KBody(TZVStream& v) {
  uint8_t b[4];
  return Head(v, b, 4) == 4 && LoadU16BE(b) == 0xFF4F && LoadU16BE(b + 2) == 0xFF51;
}

bool AVIBody(TZVStream& v) {
  uint8_t b[12];
  return Head(v, b, 12) == 12 && Bytes(b, "RIFF") && Bytes(b + 8, "AVI ");
}

bool DCXBody(TZVStream& v) {
  uint8_t b[4];
  if (Head(v, b, 4) != 4 || LoadU32LE(b) != 987654321) return false;
  const int64_t size = v.Size();
  for (int i = 0; i < 1024; ++i) {
    // The page table must end (with 0 or the limit) inside the data.
    if (!v.ReadBuffer(b, 4)) return false;
    const uint32_t offset = LoadU32LE(b);
    if (offset == 0) return true;
    if (int64_t{offset} >= size) return false;
  }
  return true;
}

bool WMFBody(TZVStream& v) {
  uint8_t b[kWMFBudget];
  const int64_t n = Head(v, b, kWMFBudget);
  if (n < 4) return false;
  const int64_t at = LoadU32LE(b) == 0x9AC6CDD7 ? 22 : 0;
  if (n < at + 18) return false;
  const uint8_t* h = b + at;
  return LoadU16LE(h) == 1 && LoadU16LE(h + 2) == 9 && LoadU16LE(h + 16) == 0;
}

bool EMFBody(TZVStream& v) {
  uint8_t b[kEMFBudget];
  return Head(v, b, kEMFBudget) == kEMFBudget && LoadU32LE(b) == 1 && LoadU32LE(b + 40) == 0x464D4520;
}

bool PSDBody(TZVStream& v) {
  uint8_t b[kPSDBudget];
  if (Head(v, b, kPSDBudget) != kPSDBudget || !Bytes(b, "8BPS")) return false;
  const uint16_t version = LoadU16BE(b + 4), channels = LoadU16BE(b + 12);
  const uint16_t depth = LoadU16BE(b + 22), mode = LoadU16BE(b + 24);
  return (version == 1 || version == 2) && channels >= 1 && channels <= 24 &&
         ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10;
}

bool NoSignatureBody(TZVStream&) { return false; }

bool JPEGSearchBody(TZVStream& v) { return FindJPEGStart(v, true) >= 0; }

bool BMPBody(TZVStream& v) {
  uint8_t b[2];
  return v.Size() > 14 && Head(v, b, 2) == 2 && LoadU16LE(b) == 0x4D42;
}

bool PDFBody(TZVStream& v) {
  uint8_t b[10];
  return Head(v, b, 10) >= 5 && Bytes(b, "%PDF-");
}

bool SVGBody(TZVStream& v) {
  uint8_t b[kSVGBytes];
  const int64_t n = Head(v, b, kSVGBytes);
  static constexpr char kSvg[] = "<svg";
  return std::search(b, b + n, kSvg, kSvg + 4) != b + n;
}

bool WebPBody(TZVStream& v) {
  uint8_t b[12];
  return Head(v, b, 12) == 12 && Bytes(b, "RIFF") && Bytes(b + 8, "WEBP");
}

bool ArchiveBody(TZVStream& v) {
  uint8_t b[2];
  return Head(v, b, 2) == 2 && Bytes(b, "PK");
}

// ---- Files ---------------------------------------------------------------------------------------

// A read-only stream over a file descriptor with positional reads.
class TFileProbeStream : public TZVStream {
 public:
  // Opens `name` without blocking (a FIFO swapped in after the check cannot stall the open) and
  // accepts it only when it is a regular file.
  static std::unique_ptr<TFileProbeStream> Open(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::unique_ptr<TFileProbeStream>(new TFileProbeStream(fd, st.st_size));
  }
  ~TFileProbeStream() override { ::close(fd_); }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || pos_ >= size_) return 0;
    const ssize_t r = ::pread(fd_, buffer, static_cast<size_t>(std::min(count, size_ - pos_)), pos_);
    if (r <= 0) return 0;
    pos_ += r;
    return r;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : size_;
    if ((offset > 0 && from > INT64_MAX - offset) || from + offset < 0) return -1;
    pos_ = from + offset;
    return pos_;
  }
  int64_t Size() override { return size_; }

 private:
  TFileProbeStream(int fd, int64_t size) : fd_(fd), size_(size) {}
  int fd_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Only regular files count as existing: folders, FIFOs, sockets and devices do not.
bool FileExistsForDetection(const std::string& name) {
  if (UseDefaultFileExistsSetting()) {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec);
  }
  return IsRegularFile(name);
}

TIOFileType DetectSteps(TZVStream& s);

}  // namespace

// ---- Public tests -------------------------------------------------------------------------------

bool IsStreamHeader(TZVStream& s, const char* tag) {
  if (!tag) return false;
  if (std::strcmp(tag, "JFIF") == 0) return RunTestQuietly(s, kSmallHeader, StreamHeaderBody<kTagJFIF>);
  if (std::strcmp(tag, "PCX2") == 0) return RunTestQuietly(s, kSmallHeader, StreamHeaderBody<kTagPCX2>);
  if (std::strcmp(tag, "TIFF") == 0) return RunTestQuietly(s, kSmallHeader, StreamHeaderBody<kTagTIFF>);
  return false;
}
bool IsGIFStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, GIFBody); }
bool IsPCXTextHeader(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, PCXTextBody); }
bool IsPCXStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, PCXBody); }
bool IsTIFFStream(TZVStream& s) { return RunTestQuietly(s, kTIFFTestBudget, TIFFBody); }
bool IsRawInTIFFStream(TZVStream& s) { return RunTestQuietly(s, kTIFFTestBudget, RawInTIFFBody); }
bool HasRawSignature(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, RawSignatureBody); }
bool IsHDPhotoStream(TZVStream& s) { return RunTestQuietly(s, kTIFFTestBudget, HDPhotoBody); }
bool IsDICOMStream(TZVStream& s) { return RunTestQuietly(s, kDICOMBytes, DICOMBody); }
bool IsPNGStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, PNGBody); }
bool IsICOStream(TZVStream& s) { return RunTestQuietly(s, kIconBudget, ICOBody); }
bool IsCURStream(TZVStream& s) { return RunTestQuietly(s, kIconBudget, CURBody); }
bool IsTGAStream(TZVStream& s) { return RunTestQuietly(s, 18, TGABody); }
bool IsPXMStream(TZVStream& s) { return RunTestQuietly(s, kPNMHeaderBytes, PXMBody); }
bool IsJP2Stream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, JP2Body); }
bool IsJ2KStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, J2KBody); }
bool IsAVIStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, AVIBody); }
bool IsDCXStream(TZVStream& s) { return RunTestQuietly(s, kDCXBudget, DCXBody); }
bool IsWMFStream(TZVStream& s) { return RunTestQuietly(s, kWMFBudget, WMFBody); }
bool IsEMFStream(TZVStream& s) { return RunTestQuietly(s, kEMFBudget, EMFBody); }
bool IsPSDStream(TZVStream& s) { return RunTestQuietly(s, kPSDBudget, PSDBody); }
bool IsBMPStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, BMPBody); }
bool IsPDFStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, PDFBody); }
bool IsSVGStream(TZVStream& s) { return RunTestQuietly(s, kSVGBytes, SVGBody); }
bool IsWebPStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, WebPBody); }
bool IsArchiveStream(TZVStream& s) { return RunTestQuietly(s, kSmallHeader, ArchiveBody); }
bool IsZVVStream(TZVStream&) { return false; }
bool IsZVNStream(TZVStream&) { return false; }
bool IsALLStream(TZVStream&) { return false; }

const std::vector<TZVContentTest>& ContentTests() {
  static const std::vector<TZVContentTest> tests = {
      {"JFIF stream header", [](TZVStream& s) { return IsStreamHeader(s, "JFIF"); }, kSmallHeader},
      {"PCX2 stream header", [](TZVStream& s) { return IsStreamHeader(s, "PCX2"); }, kSmallHeader},
      {"TIFF stream header", [](TZVStream& s) { return IsStreamHeader(s, "TIFF"); }, kSmallHeader},
      {"GIF", IsGIFStream, kSmallHeader},
      {"PCX text header", IsPCXTextHeader, kSmallHeader},
      {"PCX", IsPCXStream, kSmallHeader},
      {"TIFF", IsTIFFStream, kTIFFTestBudget},
      {"raw in TIFF", IsRawInTIFFStream, kTIFFTestBudget},
      {"raw signature", HasRawSignature, kSmallHeader},
      {"HD Photo", IsHDPhotoStream, kTIFFTestBudget},
      {"DICOM", IsDICOMStream, kDICOMBytes},
      {"PNG", IsPNGStream, kSmallHeader},
      {"icon", IsICOStream, kIconBudget},
      {"cursor", IsCURStream, kIconBudget},
      {"Targa", IsTGAStream, 18},
      {"PNM", IsPXMStream, kPNMHeaderBytes},
      {"JPEG 2000 file", IsJP2Stream, kSmallHeader},
      {"JPEG 2000 code stream", IsJ2KStream, kSmallHeader},
      {"AVI", IsAVIStream, kSmallHeader},
      {"DCX", IsDCXStream, kDCXBudget},
      {"Windows metafile", IsWMFStream, kWMFBudget},
      {"enhanced metafile", IsEMFStream, kEMFBudget},
      {"Photoshop", IsPSDStream, kPSDBudget},
      {"vector objects", IsZVVStream, 0},
      {"layer file", IsZVNStream, 0},
      {"vector advanced", IsALLStream, 0},
      {"JPEG search", [](TZVStream& s) { return FindJPEGStart(s, true) >= 0; }, kJPEGSearchBytes},
      {"BMP", IsBMPStream, kSmallHeader},
      {"PDF", IsPDFStream, kSmallHeader},
      {"SVG", IsSVGStream, kSVGBytes},
      {"WebP", IsWebPStream, kSmallHeader},
      {"archive", IsArchiveStream, kSmallHeader},
  };
  return tests;
}

int64_t FindJPEGStart(TZVStream& stream, bool search) {
  try {
    TPositionGuard guard(stream);
    if (guard.Start() < 0) return -1;
    TBoundedView view(stream, guard.Start(), kJPEGSearchBytes);
    uint8_t b[kJPEGSearchBytes];
    const int64_t n = Head(view, b, search ? kJPEGSearchBytes : 3);
    const int64_t last = search ? kJPEGSearchPositions : 1;
    for (int64_t i = 0; i < last && i + 2 < n; ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return guard.Start() + i;
  } catch (...) {
  }
  return -1;
}

// ---- Detection ----------------------------------------------------------------------------------

namespace {

TIOFileType DetectSteps(TZVStream& s) {
  auto test = [&s](int64_t budget, TTestBody body) { return RunTest(s, budget, body); };

  // Stream headers and the short signatures.
  if (test(kSmallHeader, StreamHeaderBody<kTagJFIF>)) return ftJPEG;
  if (test(kSmallHeader, GIFBody)) return ftGIF;
  if (test(kSmallHeader, StreamHeaderBody<kTagPCX2>)) return ftPCX;
  if (test(kSmallHeader, PCXTextBody)) return ftPCX;
  if (test(kSmallHeader, PCXBody)) return ftPCX;
  if (test(kSmallHeader, StreamHeaderBody<kTagTIFF>)) return ftTIFF;
  if (test(kTIFFTestBudget, HDPhotoBody)) return ftHDP;

  // A plain TIFF (not raw data in a TIFF structure, not a DICOM file with a TIFF preamble).
  if (test(kTIFFTestBudget, TIFFBody) && !test(kTIFFTestBudget, RawInTIFFBody) && !test(kDICOMBytes, DICOMBody))
    return test(kSmallHeader, RawSignatureBody) ? ftRAW : ftTIFF;

  if (PNGDetectionActive() && test(kSmallHeader, PNGBody)) return ftPNG;
  struct TStep {
    int64_t budget;
    TTestBody body;
    TIOFileType type;
  };
  static constexpr TStep kSteps[] = {
      {kDICOMBytes, DICOMBody, ftDICOM},       {kIconBudget, ICOBody, ftICO},
      {kIconBudget, CURBody, ftCUR},           {18, TGABody, ftTGA},
      {kPNMHeaderBytes, PXMBody, ftPXM},       {kSmallHeader, JP2Body, ftJP2},
      {kSmallHeader, J2KBody, ftJ2K},          {kSmallHeader, AVIBody, ftAVI},
      {kDCXBudget, DCXBody, ftDCX},            {kWMFBudget, WMFBody, ftWMF},
      {kEMFBudget, EMFBody, ftEMF},            {kPSDBudget, PSDBody, ftPSD},
      {0, NoSignatureBody, ftZVV},             {0, NoSignatureBody, ftZVN},
      {0, NoSignatureBody, ftALL},
  };
  for (const TStep& step : kSteps)
    if (test(step.budget, step.body)) return step.type;

  if (!test(kSmallHeader, RawSignatureBody) && test(kJPEGSearchBytes, JPEGSearchBody)) return ftJPEG;
  if (test(kSmallHeader, BMPBody)) return ftBMP;

  // Content tests of the registered formats (the built-in rows always answer false).
  TZVFileFormatList& list = FileFormats();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TZVFileFormatInfo* e = list.Item(i);
    if (!e || !e->TryFunction) continue;
    TPositionGuard guard(s);
    if (e->TryFunction(s, e->FileType)) return e->FileType;
  }

  {
    TPositionGuard guard(s);
    if (CameraRawEngineRecognises(s)) return ftRAW;
  }
  if (PDFDetectionActive() && test(kSmallHeader, PDFBody)) return ftPDF;
  if (test(kSVGBytes, SVGBody)) return ftSVG;
  if (WebPDetectionActive() && test(kSmallHeader, WebPBody)) return ftWebP;
  // (The system codecs would be asked here; they do not exist on this platform.)
  if (ArchiveDetectionActive() && test(kSmallHeader, ArchiveBody)) return ftArchive;
  return ftUnknown;
}

}  // namespace

TIOFileType DetectStreamType(TZVStream& stream) {
  TIOFileType result = ftUnknown;
  try {
    TPositionGuard guard(stream);
    if (guard.Start() >= 0) result = DetectSteps(stream);
  } catch (...) {
    result = ftUnknown;
  }
  return result;
}

TIOFileType DetectFileType(const std::string& fileName, TDetectMethod method) {
  if (fileName.empty() || !FileExistsForDetection(fileName)) return ftUnknown;

  TIOFileType content = ftUnknown;
  try {
    if (auto file = TFileProbeStream::Open(fileName)) {
      TZVBufferedReadStream buffered(*file, 4096, false);
      content = DetectStreamType(buffered);
    }
  } catch (...) {
    content = ftUnknown;
  }

  const std::string ext = AsciiLowerCase(ExtractFileExt(fileName));
  const TZVFileFormatInfo* byExt = FormatInfoByExtension(ext);
  const TIOFileType extType = byExt ? byExt->FileType : ftUnknown;

  if (extType == ftRAW && content == ftTIFF) return ftRAW;
  if (extType == ftRAW && content == ftWICOther && method != dmContentOnly) return ftRAW;
  if (byExt && !byExt->InternalFormat) return extType;

  if (method == dmVerifyExtension && content != ftUnknown) {
    if (byExt) {
      // An icon named as a cursor or the other way round is read by its extension; nothing
      // else changes type.
      const bool iconData = content == ftICO || content == ftCUR;
      const bool iconName = extType == ftICO || extType == ftCUR;
      if (iconData && iconName) content = extType;
      if (extType != content) content = ftUnknown;
    } else if (!(content == ftAVI && ext == ".avi")) {
      content = ftUnknown;
    }
    return content;
  }
  if (method == dmFallbackToExtension && content == ftUnknown && byExt) return extType;
  return content;
}

}  // namespace zelvaro
