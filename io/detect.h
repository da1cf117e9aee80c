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

// ---- The individual tests ---------------------------------------------------------------------
// Each answers whether the stream at its position holds the format; none throws.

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

// Every test with the most bytes it may read, for the fuzz target and the tests.
struct TZVContentTest {
  const char* Name;
  bool (*Test)(TZVStream& s);
  int64_t ByteBudget;
};
const std::vector<TZVContentTest>& ContentTests();

}  // namespace zelvaro
