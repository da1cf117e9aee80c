// The PNG metadata pre-scan: a walk over the chunks of a PNG file, independent of libpng, that
// collects EXIF (eXIf, "Raw profile type exif"), XMP ("XML:com.adobe.xmp", "Raw profile type
// xmp"), the ICC profile (iCCP) and every other text chunk (into PNG_Chunks as "key=text").
//
// Bounds: a chunk length is clamped to the bytes left; only the chunks it keeps are read, each
// at most kPNGMaxMetadataChunk bytes, and compressed text or profiles inflate to at most
// kPNGMaxInflated bytes (a chunk that would exceed either is dropped). Image data (IDAT) is
// skipped without being read. Every chunk starts at the boundary the previous one declared, so
// a damaged chunk costs only itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream.h"

namespace zelvaro {

class TIOParams;

inline constexpr int64_t kPNGMaxMetadataChunk = int64_t{8} << 20;
inline constexpr int64_t kPNGMaxInflated = int64_t{8} << 20;

// Scans the PNG that starts at the stream's position and fills the parameters' EXIF fields,
// XMP_Info, InputICCProfile and PNG_Chunks. Leaves the stream where it was. Never fails: a file
// without the PNG signature is left alone. Returns true when an EXIF block was read.
bool ReadPNGMetadata(TZVStream& stream, TIOParams& params);

// zlib-inflates `size` bytes into `out`; false when the data is not a complete zlib stream or
// would inflate to more than `limit` bytes.
bool PNGInflate(const uint8_t* data, size_t size, int64_t limit, std::vector<uint8_t>& out);

// Decodes the hexadecimal "raw profile" text form ("\n<type>\n<count>\n<hex lines>"): `type`
// receives the trimmed second line, the result the bytes of the hex lines up to the first empty
// line (each line up to its first non-hex character; a lone last digit is dropped).
std::vector<uint8_t> DecodePNGRawProfile(const uint8_t* text, size_t size, std::string& type);

// Latin-1 bytes as UTF-8.
std::string PNGLatin1ToUtf8(const std::string& s);
// UTF-8 as Latin-1; false when a character lies outside Latin-1 or the UTF-8 is malformed.
bool PNGUtf8ToLatin1(const std::string& s, std::string& out);

}  // namespace zelvaro
