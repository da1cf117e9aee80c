// Content detection: the type of a stream from its first bytes, by a fixed sequence of
// signature tests, and the type of a file from its content and its extension.
//
// Every test reads from the stream's position P, sees at most its byte budget (it cannot read
// further: its reads go through a bounded view), never looks at bytes it did not read, and the
// position is set back to P afterwards. Offsets and the size S count from P. Detection never
// throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/stream.h"

namespace zelvaro {

enum TDetectMethod : int32_t {
  dmContentOnly,          // the content alone decides
  dmVerifyExtension,      // the content must agree with the extension, else 0
  dmFallbackToExtension,  // the extension decides when the content is not recognised
};

// The type held by the stream at its position, or 0. The position is left unchanged.
TIOFileType DetectStreamType(TZVStream& stream);

// The type of the file: its content combined with its extension under `method`. Names that are
// empty, missing, or not regular files (folders, FIFOs, devices) give 0 without being opened.
TIOFileType DetectFileType(const std::string& fileName, TDetectMethod method);

// Position (absolute) of the first 0xFF 0xD8 0xFF starting within kJPEGSearchPositions bytes
// from the stream position, or -1. Without `search` only the stream position itself is tested.
// The position is left unchanged.
inline constexpr int64_t kJPEGSearchPositions = 150;
int64_t FindJPEGStart(TZVStream& stream, bool search);

// ---- The detection order ----------------------------------------------------------------------
// Detection runs the content tests of the detection order, lowest priority first; the first that
// passes gives its type. The tests live with their codecs (io/codecs/<format>/<format>_detect.cpp)
// and join the order at start-up (ZVInstallCodecs). Between the signature tests and the last
// group (camera raw engines, PDF, SVG, WebP, archives) the content tests of the registry rows
// (their TryFunction, plug-in formats) run, at kZVDetectRegistryTests.

struct TZVDetectStep {
  int32_t Priority = 0;
  TIOFileType FileType = ftUnknown;
  const char* Name = "";
  // A public test: bounded to Budget bytes, the position restored, never throws.
  bool (*Test)(TZVStream& s) = nullptr;
  int64_t Budget = 0;
  // Null: the test always runs; else only while this answers true (an engine setting).
  bool (*Active)() = nullptr;
};

// Budget of the tests that look at a few header bytes only.
inline constexpr int64_t kZVSmallHeaderBudget = 16;

inline constexpr int32_t kZVDetectAfterSignatures = 11500;  // default place of a codec row's test
inline constexpr int32_t kZVDetectRegistryTests = 12000;

// Adds a step to the order (steps of equal priority run in the order added).
void ZVAddDetectStep(const TZVDetectStep& step);
// The order as it runs.
std::vector<TZVDetectStep> ZVDetectSteps();
// True when some step gives `fileType`.
bool ZVHasDetectStep(TIOFileType fileType);

// ---- Writing a content test ---------------------------------------------------------------------

// A read-only view of a stream from position `base`, with its own positions counted from there,
// that delivers at most `budget` bytes in total. A test reads through it, so it can neither see
// more than its budget nor move the stream it views anywhere the caller does not restore.
class TZVBoundedView : public TZVStream {
 public:
  TZVBoundedView(TZVStream& source, int64_t base, int64_t budget);
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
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
class TZVPositionGuard {
 public:
  explicit TZVPositionGuard(TZVStream& s) : s_(s), pos_(s.Position()) {}
  ~TZVPositionGuard() {
    if (pos_ >= 0) s_.SetPosition(pos_);
  }
  TZVPositionGuard(const TZVPositionGuard&) = delete;
  TZVPositionGuard& operator=(const TZVPositionGuard&) = delete;
  int64_t Start() const { return pos_; }

 private:
  TZVStream& s_;
  int64_t pos_;
};

// Runs `body` on a read-only view of the stream from its position that delivers at most `budget`
// bytes (positions in the view count from the stream position), then restores the position.
// False when the body throws.
bool ZVRunContentTest(TZVStream& s, int64_t budget, bool (*body)(TZVStream& view));
// Reads up to n bytes from the view's start; returns how many arrived.
int64_t ZVReadHead(TZVStream& view, uint8_t* buf, int64_t n);
// True when the bytes at p equal the characters of `text` (without its terminating zero).
bool ZVBytesAre(const uint8_t* p, const char* text);

// ---- The individual tests ---------------------------------------------------------------------
// Each answers whether the stream at its position holds the format; none throws. They are
// defined with their codecs (io/codecs/<format>/<format>_detect.cpp), in the zv_codecs library.

// The 12-byte stream header the controller may write before an image: `tag` ("JFIF", "PCX2"
// or "TIFF") in bytes 0-3 followed by a zero byte.
bool IsStreamHeader(TZVStream& s, const char* tag);
bool IsGIFStream(TZVStream& s);
bool IsPCXTextHeader(TZVStream& s);    // "PCX" followed by a zero byte
bool IsPCXStream(TZVStream& s);        // manufacturer byte 10, version at most 5
bool IsTIFFStream(TZVStream& s);       // a TIFF whose first IFD has ImageWidth and ImageLength
bool IsRawInTIFFStream(TZVStream& s);  // DNG, colour-filter or linear-raw data, or a raw preview
bool HasRawSignature(TZVStream& s);    // raw camera headers, compared as raw bytes
bool IsHDPhotoStream(TZVStream& s);
bool IsDICOMStream(TZVStream& s);
bool IsPNGStream(TZVStream& s);        // the signature only (the engine check is detection's)
bool IsICOStream(TZVStream& s);
bool IsCURStream(TZVStream& s);
bool IsTGAStream(TZVStream& s);
bool IsPXMStream(TZVStream& s);
bool IsJP2Stream(TZVStream& s);
bool IsJ2KStream(TZVStream& s);
bool IsAVIStream(TZVStream& s);
bool IsDCXStream(TZVStream& s);
bool IsWMFStream(TZVStream& s);
bool IsEMFStream(TZVStream& s);
bool IsPSDStream(TZVStream& s);
bool IsBMPStream(TZVStream& s);
bool IsJPEGStream(TZVStream& s);       // a JPEG start within the first kJPEGSearchPositions bytes
bool IsPDFStream(TZVStream& s);        // the signature only (the plug-in check is detection's)
bool IsSVGStream(TZVStream& s);
bool IsWebPStream(TZVStream& s);
bool IsArchiveStream(TZVStream& s);    // the signature only
// The vector-object, layer and vector-advanced files have no signature defined yet: false.
bool IsZVVStream(TZVStream& s);
bool IsZVNStream(TZVStream& s);
bool IsALLStream(TZVStream& s);

// Limits of the PNM header scan.
inline constexpr int32_t kPNMMaxTokens = 501;
inline constexpr int32_t kPNMMaxTokenLength = 32;
inline constexpr int64_t kPNMHeaderBytes = 4096;

// Byte budget of the tests that read a TIFF directory: the header block, the directory with up
// to 65535 BigTIFF entries and a few read-ahead blocks of the 1 KiB buffered reader.
inline constexpr int64_t kTIFFTestBudget = 4 * 1024 + 16 + 8 + 20 * 65535 + 8;

// Every test of the detection order with the most bytes it may read, for the fuzz target and the
// tests (empty before ZVInstallCodecs).
struct TZVContentTest {
  const char* Name;
  bool (*Test)(TZVStream& s);
  int64_t ByteBudget;
};
std::vector<TZVContentTest> ContentTests();

}  // namespace zelvaro
