// The PNG metadata pre-scan. It walks the chunk list itself (libpng keeps only part of what it
// reads, and nothing of it before the image header is decoded), one chunk at a time: the header
// gives the length, the walk jumps to the next boundary whatever the chunk held.
#include "io/codecs/png/png_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "io/codecs/png/png_exif.h"
#include "io/params.h"

namespace zelvaro {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kMaxKeyword = 79;

bool IsType(const uint8_t* t, const char* name) { return std::memcmp(t, name, 4) == 0; }

bool IsTextChunk(const uint8_t* t) { return IsType(t, "tEXt") || IsType(t, "zTXt") || IsType(t, "iTXt"); }

bool IsKept(const uint8_t* t) { return IsTextChunk(t) || IsType(t, "eXIf") || IsType(t, "iCCP"); }

// A NUL-terminated field starting at `pos`, at most `maxLen` bytes before its NUL. False when
// there is no NUL in reach; `pos` moves past the NUL.
bool ReadField(const std::vector<uint8_t>& d, size_t& pos, size_t maxLen, std::string& out) {
  if (pos > d.size()) return false;
  const size_t reach = std::min(d.size() - pos, maxLen + 1);
  const auto* begin = d.data() + pos;
  const void* nul = std::memchr(begin, 0, reach);
  if (!nul) return false;
  const size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - begin);
  out.assign(reinterpret_cast<const char*>(begin), n);
  pos += n + 1;
  return true;
}

// A text chunk's keyword and text. `utf8` tells whether the text is UTF-8 already (iTXt) or
// Latin-1 (tEXt, zTXt). False when the chunk is malformed or its text inflates too far.
bool ParseText(const uint8_t* type, const std::vector<uint8_t>& d, std::string& key, std::string& text, bool& utf8) {
  size_t pos = 0;
  if (!ReadField(d, pos, kMaxKeyword, key) || key.empty()) return false;
  utf8 = false;
  bool compressed = false;
  if (IsType(type, "zTXt")) {
    if (pos >= d.size() || d[pos] != 0) return false;  // compression method 0 (deflate)
    ++pos;
    compressed = true;
  } else if (IsType(type, "iTXt")) {
    if (d.size() - pos < 2) return false;
    const uint8_t flag = d[pos];
    const uint8_t method = d[pos + 1];
    pos += 2;
    if (flag > 1 || (flag == 1 && method != 0)) return false;
    compressed = flag == 1;
    std::string language, translated;
    if (!ReadField(d, pos, d.size(), language)) return false;
    if (!ReadField(d, pos, d.size(), translated)) return false;
    utf8 = true;
  }
  const uint8_t* body = d.data() + pos;
  const size_t bodyLen = d.size() - pos;
  if (!compressed) {
    text.assign(reinterpret_cast<const char*>(body), bodyLen);
    return true;
  }
  std::vector<uint8_t> out;
  if (!PNGInflate(body, bodyLen, kPNGMaxInflated, out)) return false;
  text.assign(reinterpret_cast<const char*>(out.data()), out.size());
  return true;
}

void HandleText(const uint8_t* type, const std::vector<uint8_t>& d, TIOParams& params, bool& exif) {
  std::string key, text;
  bool utf8 = false;
  if (!ParseText(type, d, key, text, utf8)) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (key == "Raw profile type exif" || key == "Raw profile type xmp") {
    std::string profileType;
    std::vector<uint8_t> decoded = DecodePNGRawProfile(bytes, text.size(), profileType);
    if (profileType != "exif" && profileType != "xmp") return;
    if (key == "Raw profile type exif") exif = ReadPNGExifBlock(decoded.data(), decoded.size(), params) || exif;
    else params.SetXMP_Info(std::string(decoded.begin(), decoded.end()));
    return;
  }
  if (key == "XML:com.adobe.xmp") {
    // XMP packets are UTF-8 whatever chunk holds them.
    params.SetXMP_Info(text);
    return;
  }
  if (text.empty()) return;
  const std::string k = PNGLatin1ToUtf8(key);
  params.PNG_Chunks().push_back(k + "=" + (utf8 ? text : PNGLatin1ToUtf8(text)));
}

void HandleICCP(const std::vector<uint8_t>& d, TIOParams& params) {
  size_t pos = 0;
  std::string name;
  if (!ReadField(d, pos, kMaxKeyword, name)) return;
  if (pos >= d.size() || d[pos] != 0) return;  // compression method 0
  ++pos;
  std::vector<uint8_t> profile;
  if (!PNGInflate(d.data() + pos, d.size() - pos, kPNGMaxInflated, profile) || profile.empty()) return;
  params.InputICCProfile().LoadFromBuffer(profile.data(), static_cast<Integer>(profile.size()));
}

void HandleChunk(const uint8_t* type, const std::vector<uint8_t>& d, TIOParams& params, bool& exif) {
  if (IsType(type, "eXIf")) exif = ReadPNGExifBlock(d.data(), d.size(), params) || exif;
  else if (IsType(type, "iCCP")) HandleICCP(d, params);
  else if (IsTextChunk(type)) HandleText(type, d, params, exif);
}

void Scan(TZVStream& stream, TIOParams& params, int64_t start, bool& exif) {
  uint8_t sig[8];
  if (!stream.ReadBuffer(sig, 8) || std::memcmp(sig, kSignature, 8) != 0) return;
  const int64_t size = stream.Size();
  int64_t pos = start + 8;
  std::vector<uint8_t> data;
  while (pos + 8 <= size) {
    uint8_t h[8];
    if (!stream.SetPosition(pos) || !stream.ReadBuffer(h, 8)) return;
    const uint8_t* type = h + 4;
    if (IsType(type, "IEND")) return;
    // A length beyond the bytes left (up to 2^32 - 1 in the header) is cut to what is there;
    // such a chunk is incomplete and not taken.
    const int64_t declared = LoadU32BE(h);
    const int64_t length = std::min<int64_t>(declared, size - pos - 8);
    if (IsKept(type) && declared == length && length <= kPNGMaxMetadataChunk) {
      data.resize(static_cast<size_t>(length));
      if (stream.ReadBuffer(data.data(), length)) {
        try {
          HandleChunk(type, data, params, exif);
        } catch (const std::exception&) {
          // A chunk that cannot be taken is dropped; the walk goes on at the next boundary.
        }
      }
    }
    pos += 8 + length + 4;  // the CRC follows the data
  }
}

bool IsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

uint8_t HexValue(uint8_t c) {
  if (c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

bool IsLineBreak(uint8_t c) { return c == 0 || c == '\n' || c == '\r'; }

}  // namespace

bool ReadPNGMetadata(TZVStream& stream, TIOParams& params) {
  const int64_t start = stream.Position();
  if (start < 0) return false;
  bool exif = false;
  try {
    Scan(stream, params, start, exif);
  } catch (const std::exception&) {
    // The scan never fails the read.
  }
  stream.SetPosition(start);
  return exif;
}

bool PNGInflate(const uint8_t* data, size_t size, int64_t limit, std::vector<uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(std::min<size_t>(size, UINT32_MAX));
  int rc = Z_OK;
  // The output grows as the data arrives, never beyond the limit.
  size_t have = 0;
  while (rc == Z_OK) {
    if (have == out.size()) {
      if (static_cast<int64_t>(out.size()) >= limit) break;
      const size_t grow = std::max<size_t>(4096, out.size());
      out.resize(static_cast<size_t>(std::min<int64_t>(limit, static_cast<int64_t>(out.size() + grow))));
    }
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // the input ended inside the stream
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  out.resize(have);
  if (rc != Z_STREAM_END) {
    out.clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> DecodePNGRawProfile(const uint8_t* text, size_t size, std::string& type) {
  std::vector<uint8_t> out;
  type.clear();
  size_t pos = 0;
  // The next line: bytes up to a NUL, LF or CR; one more LF or CR right after it is part of the
  // break ("\r\n").
  auto nextLine = [&](const uint8_t*& begin, size_t& len) -> bool {
    if (pos >= size) return false;
    begin = text + pos;
    len = 0;
    while (pos + len < size && !IsLineBreak(text[pos + len])) ++len;
    pos += len;
    if (pos < size) {
      ++pos;
      if (pos < size && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
    }
    return true;
  };
  const uint8_t* line = nullptr;
  size_t len = 0;
  if (!nextLine(line, len)) return out;  // line 1: ignored
  if (!nextLine(line, len)) return out;  // line 2: the profile type
  size_t a = 0, b = len;
  while (a < b && line[a] <= ' ') ++a;
  while (b > a && line[b - 1] <= ' ') --b;
  type.assign(reinterpret_cast<const char*>(line + a), b - a);
  if (type != "exif" && type != "xmp") return out;
  if (!nextLine(line, len)) return out;  // line 3: the byte count (not trusted)
  out.reserve(size / 2);
  while (nextLine(line, len) && len > 0) {
    for (size_t i = 0; i + 1 < len; i += 2) {
      if (!IsHexDigit(line[i]) || !IsHexDigit(line[i + 1])) break;
      out.push_back(static_cast<uint8_t>(HexValue(line[i]) << 4 | HexValue(line[i + 1])));
    }
  }
  return out;
}

std::string PNGLatin1ToUtf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) AppendUtf8(out, c);
  return out;
}

bool PNGUtf8ToLatin1(const std::string& s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
      const uint32_t cp = (uint32_t{c & 0x1Fu} << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
      if (cp < 0x80 || cp > 0xFF) return false;
      out += static_cast<char>(cp);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace zelvaro
