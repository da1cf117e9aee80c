/*
 * Holds ICC profiles as raw bytes, opens them with Little CMS on demand and converts rows or whole
 * images into the space of a second profile. Loading copies the bytes, gives them a new id and
 * reads the header. A transform is then built from two opened profiles and cached under the
 * destination's id, the row spaces, intent and flags. Each row passes through Pack into 16-bit
 * records, through the engine, and through Unpack into the output layout. Separately, a shared
 * pair of built-in CMYK and sRGB transforms serves the pixel-format conversion through hooks.
 */
#include "image/color_profile.h"
#include "core/utf8.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/builtin_profiles.h"
#include "image/color_spaces.h"

namespace zelvaro {

namespace {

// ---- Engine context ----

void SilentLog(cmsContext, cmsUInt32Number, const char*) {}

// One context for the whole library, with the engine's error messages silenced (bad profiles
// are reported through return values).
cmsContext Engine() {
  // Creation may fail and leave a null context for good, so callers test Engine() before opening
  // or making a profile.
  static cmsContext ctx = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    if (c) cmsSetLogErrorHandlerTHR(c, SilentLog);
    return c;
  }();
  return ctx;
}

// Ids start at 1 because 0 marks an empty profile. Only uniqueness matters, not ordering with
// other memory, so a relaxed increment is enough.
uint64_t NextProfileId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// ---- Header facts ----


// Big-endian UTF-16 to UTF-8; unpaired surrogates become U+FFFD, trailing zeros are dropped.
std::string Utf16BEToUtf8(const Byte* p, size_t bytes) {
  std::string out;
  // An odd last byte is ignored.
  const size_t n = bytes / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = LoadU16BE(p + 2 * i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const uint32_t lo = LoadU16BE(p + 2 * (i + 1));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i skips the low half.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

// 8-bit text (read as Latin-1) to UTF-8.
std::string Latin1ToUtf8(const Byte* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) AppendUtf8(out, p[i]);
  return out;
}

// The text of a "desc" or "cprt" tag at [off, off + size) of the profile, or false.
bool ReadTagText(const std::vector<Byte>& raw, uint32_t off, uint32_t size, bool isDesc, std::string& out) {
  const uint64_t len = raw.size();
  // The sum is taken in 64 bits so that a large offset plus size cannot wrap, and the end is cut
  // to the bytes held.
  const uint64_t end = std::min<uint64_t>(uint64_t{off} + size, len);
  const Byte* p = raw.data();
  if (uint64_t{off} + 4 <= end && std::memcmp(p + off, "mluc", 4) == 0) {
    // A "mluc" tag has a 16-byte head followed by its records; only the first record is read. Its
    // text length is at 20 and its text offset at 24, the offset counted from the start of the
    // tag, so 28 bytes must be present.
    if (uint64_t{off} + 28 > len) return false;
    const uint32_t textLen = LoadU32BE(p + off + 20);
    const uint32_t textOff = LoadU32BE(p + off + 24);
    const uint64_t start = uint64_t{off} + textOff;
    if (textLen % 2 != 0 || start + textLen > len) return false;
    out = Utf16BEToUtf8(p + start, textLen);
    return true;
  }
  // The older text forms start with a 4-byte type and 4 reserved bytes; "desc" adds a 4-byte
  // character count, hence 12 instead of 8. The count is not used: the text runs to its first zero
  // byte.
  const uint64_t start = uint64_t{off} + (isDesc ? 12 : 8);
  if (start >= end) return false;
  const uint64_t limit = std::min<uint64_t>(end, start + 1000);
  for (uint64_t i = start; i < limit; ++i) {
    if (p[i] == 0) {
      out = Latin1ToUtf8(p + start, static_cast<size_t>(i - start));
      return true;
    }
  }
  return false;  // no terminator inside the tag, or 1000 characters or more
}

// ---- Row packing ----

constexpr Integer kBytesPerPixel[10] = {3, 3, 4, 6, 3, 1, 2, 6, 6, 3};

// Guards the use of a space as an index into kBytesPerPixel, whose entries must stay in the order
// of the enumeration.
bool ValidSpace(TZVCMSColorSpace s) { return s >= zvcmsRGB && s <= zvcmsYCBCR; }

// Output spaces the unpacker can write.
bool SupportedOutput(TZVCMSColorSpace s) { return ValidSpace(s) && s != zvcmsCMYK6; }

// The engine's 16-bit record type for a row space.
cmsUInt32Number EngineType(TZVCMSColorSpace s) {
  // These types describe the records made by Pack, not the caller's rows. RGB and BGR therefore
  // share one type, as Pack has already put the channels in R, G, B order.
  switch (s) {
    case zvcmsCMYK:
    case zvcmsCMYK6:
      return TYPE_CMYK_16;
    case zvcmsCIELab:
      return TYPE_Lab_16;
    case zvcmsGray8:
    case zvcmsGray16:
      return TYPE_GRAY_16;
    case zvcmsYCBCR:
      // PT_ANY keeps the engine from comparing the row space with the profile's colour space; only
      // three 16-bit channels are declared.
      return COLORSPACE_SH(PT_ANY) | CHANNELS_SH(3) | BYTES_SH(2);
    default:
      return TYPE_RGB_16;
  }
}

// Multiplying by 257 repeats the byte in both halves, so 0 maps to 0, 0xAB to 0xABAB and 255 to
// 65535. Taking the high byte in Hi gives the same value back.
inline Word W8(Byte v) { return static_cast<Word>(v * 257); }

// Packs n pixels of `in` into 16-bit records.
void Pack(TZVCMSColorSpace s, const Byte* in, Word* out, Integer n) {
  switch (s) {
    case zvcmsRGB:
    case zvcmsYCBCR:
      for (Integer i = 0; i < 3 * n; ++i) out[i] = W8(in[i]);
      break;
    case zvcmsBGR:
      for (Integer i = 0; i < n; ++i, in += 3, out += 3) {
        out[0] = W8(in[2]);
        out[1] = W8(in[1]);
        out[2] = W8(in[0]);
      }
      break;
    // The engine expects ink amounts, so the bytes are turned round: a stored 255 becomes 0 (no
    // ink) and a stored 0 becomes 65535 (full ink).
    case zvcmsCMYK:  // stored inverted: 255 = no ink
      for (Integer i = 0; i < 4 * n; ++i) out[i] = W8(static_cast<Byte>(255 - in[i]));
      break;
    case zvcmsCMYK6:
      // Steps 6 bytes per pixel but reads four; the last two are skipped. These are ink amounts
      // already, so nothing is inverted.
      for (Integer i = 0; i < n; ++i, in += 6, out += 4)
        for (int c = 0; c < 4; ++c) out[c] = W8(in[c]);
      break;
    case zvcmsCIELab:  // a and b are signed; the engine centres them at 128 * 257
      for (Integer i = 0; i < n; ++i, in += 3, out += 3) {
        out[0] = W8(in[0]);
        // The cast to int8_t must come before the offset: byte 0x80 is -128 and gives 0, 0 gives
        // 32896, and 127 gives 65535.
        out[1] = static_cast<Word>((static_cast<int8_t>(in[1]) + 128) * 257);
        out[2] = static_cast<Word>((static_cast<int8_t>(in[2]) + 128) * 257);
      }
      break;
    case zvcmsGray8:
      for (Integer i = 0; i < n; ++i) out[i] = W8(in[i]);
      break;
    case zvcmsGray16:
      for (Integer i = 0; i < n; ++i) out[i] = LoadU16LE(in + 2 * i);
      break;
    case zvcmsRGB48:
      for (Integer i = 0; i < 3 * n; ++i) out[i] = LoadU16LE(in + 2 * i);
      break;
    case zvcmsRGB48_SE:
      for (Integer i = 0; i < 3 * n; ++i) out[i] = LoadU16BE(in + 2 * i);
      break;
  }
}

// Keeps the high byte without rounding: 0x12FF becomes 0x12.
inline Byte Hi(Word w) { return static_cast<Byte>(w >> 8); }

// Unpacks n 16-bit records into `out` (the space must be a supported output).
void Unpack(TZVCMSColorSpace s, const Word* in, Byte* out, Integer n) {
  switch (s) {
    case zvcmsRGB:
    case zvcmsYCBCR:
      for (Integer i = 0; i < 3 * n; ++i) out[i] = Hi(in[i]);
      break;
    case zvcmsBGR:
      for (Integer i = 0; i < n; ++i, in += 3, out += 3) {
        out[0] = Hi(in[2]);
        out[1] = Hi(in[1]);
        out[2] = Hi(in[0]);
      }
      break;
    case zvcmsCMYK:
      // Flipping all bits equals 255 minus the value, which restores the inverted storage that
      // Pack undoes on input.
      for (Integer i = 0; i < 4 * n; ++i) out[i] = static_cast<Byte>(Hi(in[i]) ^ 255);
      break;
    case zvcmsCIELab:  // (w shr 8) - 128 lies in -128..127: a and b never wrap
      for (Integer i = 0; i < n; ++i, in += 3, out += 3) {
        out[0] = Hi(in[0]);
        out[1] = static_cast<Byte>(static_cast<int8_t>(Hi(in[1]) - 128));
        out[2] = static_cast<Byte>(static_cast<int8_t>(Hi(in[2]) - 128));
      }
      break;
    case zvcmsGray8:
      for (Integer i = 0; i < n; ++i) out[i] = Hi(in[i]);
      break;
    case zvcmsGray16:
      for (Integer i = 0; i < n; ++i) StoreU16LE(out + 2 * i, in[i]);
      break;
    case zvcmsRGB48:
      for (Integer i = 0; i < 3 * n; ++i) StoreU16LE(out + 2 * i, in[i]);
      break;
    case zvcmsRGB48_SE:
      for (Integer i = 0; i < 3 * n; ++i) StoreU16BE(out + 2 * i, in[i]);
      break;
    // Writes nothing; InitTransform refuses this output space through SupportedOutput before a row
    // gets here.
    case zvcmsCMYK6:
      break;
  }
}

// Runs `xf` over a row in chunks with bounded scratch memory. The input and output may be the
// same buffer: when an output pixel is larger than an input pixel the chunks run from the end
// of the row to its start, so no chunk overwrites input that is still to be read.
void RunRow(cmsHTRANSFORM xf, TZVCMSColorSpace in, TZVCMSColorSpace out, const Byte* src, Byte* dst,
            Integer width) {
  constexpr Integer kChunk = 2048;
  const Integer inBpp = kBytesPerPixel[in];
  const Integer outBpp = kBytesPerPixel[out];
  // Four words per pixel cover the widest record, CMYK. Each buffer takes 2048 * 4 * 2 = 16384
  // bytes of stack, whatever the row width.
  Word inRec[kChunk * 4];
  Word outRec[kChunk * 4];
  // Rounds up: 5000 pixels give 3 chunks, the last with 5000 - 4096 = 904 pixels.
  const Integer chunks = (width + kChunk - 1) / kChunk;
  const bool backwards = outBpp > inBpp;
  for (Integer k = 0; k < chunks; ++k) {
    // For BGR to CMYK in place with 5000 pixels, chunk 2 goes first and writes from byte 4096 * 4
    // = 16384 on, while the input still to be read ends at 4096 * 3 = 12288. With equal or smaller
    // output pixels, running forwards keeps the writes behind the unread input in the same way.
    const Integer c = backwards ? chunks - 1 - k : k;
    const Integer first = c * kChunk;
    const Integer n = std::min(kChunk, width - first);
    Pack(in, src + static_cast<size_t>(first) * inBpp, inRec, n);
    cmsDoTransform(xf, inRec, outRec, static_cast<cmsUInt32Number>(n));
    Unpack(out, outRec, dst + static_cast<size_t>(first) * outBpp, n);
  }
}

cmsHTRANSFORM CreateTransform(cmsHPROFILE src, TZVCMSColorSpace in, cmsHPROFILE dst, TZVCMSColorSpace out,
                              cmsUInt32Number extraFlags) {
  // A profile that could not be opened arrives here as null, and the result is then null too. The
  // engine also returns null when a profile's colour space does not suit the declared record type.
  if (!src || !dst) return nullptr;
  return cmsCreateTransformTHR(Engine(), src, EngineType(in), dst, EngineType(out), INTENT_PERCEPTUAL,
                               cmsFLAGS_HIGHRESPRECALC | extraFlags);
}

// A profile's bytes fit for the engine: a full header, the signature "acsp", and a declared
// size no larger than the bytes given (a larger one means the profile was cut short).
bool PlausibleProfile(const std::vector<Byte>& raw, uint32_t& declared) {
  // 132 is the 128-byte header plus the 4-byte tag count that follows it. The signature lies at
  // offset 36.
  if (raw.size() < 132) return false;
  declared = LoadU32BE(raw.data());
  if (declared < 132 || declared > raw.size()) return false;
  return std::memcmp(raw.data() + 36, "acsp", 4) == 0;
}

}  // namespace

Integer ZVCMSBytesPerPixel(TZVCMSColorSpace space) { return ValidSpace(space) ? kBytesPerPixel[space] : 0; }

// ---- TZVICC ----

TZVICC::TZVICC(bool /*useLCMS*/) {}

// Copying is deleted, so the object is the sole owner of its engine handles and releases them
// here.
TZVICC::~TZVICC() { Clear(); }

void* TZVICC::Handle() const {
  // The attempt is recorded before it is made, so bytes the engine rejects are not parsed again on
  // each call. Clear resets the flag for the next profile.
  if (!fOpenTried) {
    fOpenTried = true;
    uint32_t declared = 0;
    if (Engine() && PlausibleProfile(fRaw, declared))
      fMSProfile = cmsOpenProfileFromMemTHR(Engine(), fRaw.data(), declared);
  }
  return fMSProfile;
}

bool TZVICC::IsValid() const { return Handle() != nullptr; }

void TZVICC::Clear() {
  // FreeTransform sets fApplied when a transform existed, so it has to run before fApplied is
  // reset below; the other order would leave an empty profile marked as applied.
  FreeTransform();
  if (fMSProfile) cmsCloseProfile(static_cast<cmsHPROFILE>(fMSProfile));
  fMSProfile = nullptr;
  fOpenTried = false;
  fRaw.clear();
  fRaw.shrink_to_fit();
  // Id 0 cannot match a cached transform, because one is made only with a destination that has
  // been loaded and so has a non-zero id.
  fProfileId = 0;
  fApplied = false;
  fDescription.clear();
  fCopyright.clear();
  fInputColorSpace.clear();
  fOutputColorSpace.clear();
}

bool TZVICC::LoadFromBuffer(const void* buffer, Integer bufferLen) {
  // The old bytes are released before the new ones are copied, so `buffer` must not point into
  // this object's own Raw() data.
  Clear();
  if (!buffer || bufferLen <= 0) return false;
  const Byte* p = static_cast<const Byte*>(buffer);
  fRaw.assign(p, p + bufferLen);
  // A new id is taken even for identical bytes. Transforms that other profiles have cached towards
  // this one then no longer match and are rebuilt on their next use.
  fProfileId = NextProfileId();
  ReadHeaderFacts();
  return IsValid();
}

void TZVICC::Assign(const TZVICC* source) {
  // Self-assignment has to stop here, since LoadFromBuffer would clear the bytes it is about to
  // copy.
  if (source == this) return;
  if (!source || source->fRaw.empty()) {
    Clear();
    return;
  }
  LoadFromBuffer(source->fRaw.data(), source->RawLength());
}

// Works on the raw bytes without the engine, so the facts can be filled in even for a profile that
// IsValid() rejects. Each early exit keeps what was read so far.
void TZVICC::ReadHeaderFacts() {
  const size_t len = fRaw.size();
  if (len <= 128) return;
  const Byte* p = fRaw.data();
  fInputColorSpace.assign(reinterpret_cast<const char*>(p + 16), 4);
  fOutputColorSpace.assign(reinterpret_cast<const char*>(p + 20), 4);
  if (len < 132) return;
  // The tag count follows the header. Reading it as signed turns huge values negative, and those
  // are refused along with counts above 1000.
  const int32_t count = static_cast<int32_t>(LoadU32BE(p + 128));
  if (count < 0 || count > 1000) return;
  for (int32_t i = 0; i < count; ++i) {
    // Each table entry is 12 bytes: signature, offset, size. Entry 2, for example, starts at 132 +
    // 24 = 156.
    const size_t entry = 132 + static_cast<size_t>(i) * 12;
    if (entry + 12 > len) break;
    const int32_t off = static_cast<int32_t>(LoadU32BE(p + entry + 4));
    const int32_t size = static_cast<int32_t>(LoadU32BE(p + entry + 8));
    // An offset or size beyond the profile ends the walk, whereas an overlong tag is merely
    // skipped. The two are checked separately; ReadTagText checks their sum.
    if (off < 0 || size < 0 || static_cast<size_t>(off) > len || static_cast<size_t>(size) > len) break;
    if (size >= 1000) continue;
    const bool isDesc = std::memcmp(p + entry, "desc", 4) == 0;
    const bool isCprt = std::memcmp(p + entry, "cprt", 4) == 0;
    if (!isDesc && !isCprt) continue;
    std::string text;
    // When a signature occurs more than once, the last readable text wins.
    if (ReadTagText(fRaw, static_cast<uint32_t>(off), static_cast<uint32_t>(size), isDesc, text))
      (isDesc ? fDescription : fCopyright) = std::move(text);
  }
}

void TZVICC::LoadFromStream(TZVStream& stream, bool standardICC) {
  // The cap keeps the length within what an Integer can hold, even when a bare profile is read to
  // the end of the stream.
  int64_t want = INT32_MAX;
  if (!standardICC) {
    int32_t n = 0;
    // A missing or negative length counts as 0, which leads to an empty profile below.
    if (!stream.ReadI32LE(n)) n = 0;
    want = std::max<int32_t>(n, 0);
  }
  // Read as the data arrives, so a false length never makes a large allocation.
  std::vector<Byte> data;
  Byte chunk[65536];
  while (static_cast<int64_t>(data.size()) < want) {
    const int64_t ask = std::min<int64_t>(sizeof chunk, want - static_cast<int64_t>(data.size()));
    const int64_t got = stream.Read(chunk, ask);
    // The end of the stream and a read error are treated alike: what has arrived so far is loaded,
    // and IsValid() tells whether it is usable.
    if (got <= 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  if (data.empty()) {
    Clear();
    return;
  }
  LoadFromBuffer(data.data(), static_cast<Integer>(data.size()));
}

bool TZVICC::SaveToStream(TZVStream& stream, bool standardICC) const {
  // An empty profile is written as a zero length, which LoadFromStream reads back as an empty
  // profile. In the bare form it writes nothing and still succeeds.
  if (!standardICC && !stream.WriteI32LE(RawLength())) return false;
  return fRaw.empty() || stream.WriteBuffer(fRaw.data(), static_cast<int64_t>(fRaw.size()));
}

bool TZVICC::LoadFromFile(const std::string& fileName) {
  auto f = TZVFileStream::Open(fileName, fmOpenRead);
  if (!f) {
    Clear();
    return false;
  }
  LoadFromStream(*f, true);
  return IsValid();
}

bool TZVICC::SaveToFile(const std::string& fileName) const {
  auto f = TZVFileStream::Open(fileName, fmCreate);
  if (!f) return false;
  // The flush is part of the result, so a write error that shows up only then is reported too.
  return SaveToStream(*f, true) && f->Flush();
}

// ---- Built-in profiles ----

void TZVICC::Assign_sRGBProfile() {
  const auto b = ZVBuiltinSRGBProfile();
  LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
}

void TZVICC::Assign_AdobeRGB1998() {
  const auto b = ZVBuiltinWideRGBProfile();
  LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
}

void TZVICC::Assign_CMYKProfile() {
  const auto& b = ZVBuiltinCMYKProfile();
  if (b.empty()) {
    Clear();
    return;
  }
  LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
}

namespace {
// Saves a profile made by the engine into `icc` (which is cleared when that fails).
void AssignEngineProfile(TZVICC& icc, cmsHPROFILE h) {
  std::vector<Byte> bytes;
  cmsUInt32Number n = 0;
  if (h && cmsSaveProfileToMem(h, nullptr, &n) && n > 0 && n < INT32_MAX) {
    bytes.resize(n);
    if (!cmsSaveProfileToMem(h, bytes.data(), &n)) bytes.clear();
  }
  if (h) cmsCloseProfile(h);
  if (bytes.empty())
    icc.Clear();
  else
    icc.LoadFromBuffer(bytes.data(), static_cast<Integer>(bytes.size()));
}
}  // namespace

void TZVICC::Assign_LabProfile(double whitePoint_x, double whitePoint_y, double whitePoint_Y) {
  // Written as a negated conjunction so that NaN is refused as well: each comparison with NaN is
  // false.
  if (!(whitePoint_x > 0 && whitePoint_x < 1 && whitePoint_y > 0 && whitePoint_y < 1 && whitePoint_Y > 0)) {
    Clear();
    return;
  }
  const cmsCIExyY wp{whitePoint_x, whitePoint_y, whitePoint_Y};
  AssignEngineProfile(*this, Engine() ? cmsCreateLab4ProfileTHR(Engine(), &wp) : nullptr);
}

void TZVICC::Assign_LabProfileFromTemp(Integer tempK) {
  cmsCIExyY wp;
  // The engine supplies a white point only for about 4000 to 25000 K; for other temperatures the
  // profile ends up empty.
  if (!cmsWhitePointFromTemp(&wp, static_cast<double>(tempK))) {
    Clear();
    return;
  }
  Assign_LabProfile(wp.x, wp.y, 1.0);
}

void TZVICC::Assign_LabProfileD50() {
  // With a null white point the engine uses D50.
  AssignEngineProfile(*this, Engine() ? cmsCreateLab4ProfileTHR(Engine(), nullptr) : nullptr);
}

void TZVICC::Assign_XYZProfile() {
  AssignEngineProfile(*this, Engine() ? cmsCreateXYZProfileTHR(Engine()) : nullptr);
}

// ---- Transforms ----

bool TZVICC::InitTransform(TZVICC& destination, TZVCMSColorSpace inputFormat, TZVCMSColorSpace outputFormat,
                           Integer intent, Integer flags) {
  if (!ValidSpace(inputFormat) || !SupportedOutput(outputFormat)) return false;
  // Row loops call this for every row, so the usual case is this comparison alone. The source
  // profile is not in the key because any change to its bytes goes through Clear, which drops the
  // transform.
  if (fMSTransform && fDestination == destination.fProfileId && fInputFormat == inputFormat &&
      fOutputFormat == outputFormat && fIntent == intent && fFlags == flags)
    return true;
  // The old transform goes first, so a failure below leaves none cached. The key fields may then
  // be stale, but they count only while fMSTransform is set.
  FreeTransform();
  fMSTransform = CreateTransform(static_cast<cmsHPROFILE>(Handle()), inputFormat,
                                 static_cast<cmsHPROFILE>(destination.Handle()), outputFormat, 0);
  if (!fMSTransform) return false;
  fDestination = destination.fProfileId;
  fInputFormat = inputFormat;
  fOutputFormat = outputFormat;
  fIntent = intent;
  fFlags = flags;
  return true;
}

void TZVICC::FreeTransform() {
  if (!fMSTransform) return;
  cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fMSTransform));
  fMSTransform = nullptr;
  fApplied = true;
}

bool TZVICC::CheckTransform(TZVCMSColorSpace inputFormat) const {
  // The field is empty only when no profile is loaded or the bytes stop at or before the end of
  // the header.
  if (fInputColorSpace.empty()) return true;
  if (!ValidSpace(inputFormat)) return false;
  // Signatures are four characters padded with spaces, and the padding matters in the comparison.
  // The remaining spaces, RGB, BGR and both 48-bit ones, share this default.
  const char* want = "RGB ";
  switch (inputFormat) {
    case zvcmsCMYK:
    case zvcmsCMYK6:
      want = "CMYK";
      break;
    case zvcmsCIELab:
      want = "Lab ";
      break;
    case zvcmsGray8:
    case zvcmsGray16:
      want = "GRAY";
      break;
    case zvcmsYCBCR:
      want = "YCbr";
      break;
    default:
      break;
  }
  return fInputColorSpace == want;
}

bool TZVICC::Transform(TZVICC& destination, TZVCMSColorSpace inputFormat, TZVCMSColorSpace outputFormat,
                       Integer intent, Integer flags, const void* inputBuffer, void* outputBuffer,
                       Integer imageWidth) {
  // The transform is checked before the width, so an empty row still reports whether the
  // conversion is possible. After that a width of 0 succeeds even with null buffers.
  if (!InitTransform(destination, inputFormat, outputFormat, intent, flags)) return false;
  if (imageWidth <= 0) return true;
  if (!inputBuffer || !outputBuffer) return false;
  RunRow(static_cast<cmsHTRANSFORM>(fMSTransform), inputFormat, outputFormat, static_cast<const Byte*>(inputBuffer),
         static_cast<Byte*>(outputBuffer), imageWidth);
  return true;
}

// ---- Images ----

namespace {

// The pixel format whose pixels have the bytes of a row colour space.
TZVPixelFormat FormatHolding(TZVCMSColorSpace s) {
  switch (s) {
    case zvcmsCMYK:
      return zvCMYK;
    case zvcmsCIELab:
      return zvCIELab;
    case zvcmsGray8:
      return zv8g;
    case zvcmsGray16:
      return zv16g;
    case zvcmsRGB48:
    case zvcmsRGB48_SE:
    case zvcmsCMYK6:
      return zv48RGB;
    default:
      return zv24RGB;
  }
}

// The row colour space of an image format (ConvertBitmap's table); false for other formats.
bool SpaceOf(TZVPixelFormat f, TZVCMSColorSpace& s) {
  switch (f) {
    case zv8g: s = zvcmsGray8; return true;
    case zv16g: s = zvcmsGray16; return true;
    // zv24RGB stores its pixels as b, g, r, so it maps to zvcmsBGR; zvcmsRGB would swap red and
    // blue.
    case zv24RGB: s = zvcmsBGR; return true;
    case zvCMYK: s = zvcmsCMYK; return true;
    case zv48RGB: s = zvcmsRGB48; return true;
    case zvCIELab: s = zvcmsCIELab; return true;
    default: return false;
  }
}

bool RowHolds(const TZVBitmap& b, TZVCMSColorSpace s) {
  // The product is taken in 64 bits so that a very wide image cannot overflow it.
  return int64_t{b.Width()} * ZVCMSBytesPerPixel(s) <= b.RowLen64();
}

}  // namespace

bool TZVICC::Apply(TZVBitmap& sourceBitmap, TZVCMSColorSpace sourceFormat, TZVBitmap& destinationBitmap,
                   TZVCMSColorSpace destinationFormat, TZVICC& destinationProfile, Integer intent, Integer flags) {
  // With one bitmap on both sides, allocating the destination would disturb the pixels still to be
  // read, so the in-place version takes over.
  if (&sourceBitmap == &destinationBitmap)
    return Apply2(sourceBitmap, sourceFormat, destinationFormat, destinationProfile, intent, flags);
  if (!ValidSpace(sourceFormat) || !SupportedOutput(destinationFormat)) return false;
  if (sourceBitmap.IsEmpty() || !RowHolds(sourceBitmap, sourceFormat)) return false;
  const Integer w = sourceBitmap.Width(), h = sourceBitmap.Height();
  // This happens before the first transform is attempted, so a later failure leaves the
  // destination already resized. Rows written before the failing one also stay.
  if (!destinationBitmap.Allocate(w, h, FormatHolding(destinationFormat))) return false;
  bool ok = false;
  for (Integer y = 0; y < h; ++y) {
    const Byte* src = sourceBitmap.Scanline(y);
    Byte* dst = destinationBitmap.Scanline(y);
    ok = src && dst &&
         Transform(destinationProfile, sourceFormat, destinationFormat, intent, flags, src, dst, w);
    if (!ok) break;
  }
  return ok;
}

bool TZVICC::Apply2(TZVBitmap& bitmap, TZVCMSColorSpace sourceFormat, TZVCMSColorSpace destinationFormat,
                    TZVICC& destinationProfile, Integer intent, Integer flags) {
  if (!ValidSpace(sourceFormat) || !SupportedOutput(destinationFormat)) return false;
  // Both the input and the output of a row must fit in the image's row.
  if (bitmap.IsEmpty() || !RowHolds(bitmap, sourceFormat) || !RowHolds(bitmap, destinationFormat)) return false;
  // Building the transform before the first row is touched means an impossible conversion leaves
  // the pixels as they were. The Transform calls below then find it in the cache.
  if (!InitTransform(destinationProfile, sourceFormat, destinationFormat, intent, flags)) return false;
  bool ok = false;
  for (Integer y = 0; y < bitmap.Height(); ++y) {
    Byte* row = bitmap.Scanline(y);
    // Source and destination are the same row, which RunRow allows through its chunk order. The
    // bitmap's pixel format is not changed here, so the caller has to know that the bytes now
    // follow destinationFormat.
    ok = row && Transform(destinationProfile, sourceFormat, destinationFormat, intent, flags, row, row,
                          bitmap.Width());
    if (!ok) break;
  }
  return ok;
}

bool TZVICC::ConvertBitmap(TZVBitmap& bitmap, TZVPixelFormat destPixelFormat, TZVICC& destProfile) {
  TZVCMSColorSpace in, out;
  if (!SpaceOf(bitmap.PixelFormat(), in) || !SpaceOf(destPixelFormat, out) || bitmap.IsEmpty()) {
    FreeTransform();
    return false;
  }
  const Integer w = bitmap.Width(), h = bitmap.Height();
  // Rows go into a separate bitmap because the two formats can differ in pixel size, and because a
  // failure halfway must not alter the original.
  TZVBitmap converted;
  bool ok = converted.Allocate(w, h, destPixelFormat);
  for (Integer y = 0; ok && y < h; ++y) {
    const Byte* src = bitmap.Scanline(y);
    Byte* dst = converted.Scanline(y);
    ok = src && dst && Transform(destProfile, in, out, 0, 0, src, dst, w);
  }
  // Runs before the result is tested, so failed conversions free the transform as well. If one was
  // made, this also marks the profile as applied.
  FreeTransform();
  if (!ok) return false;
  // The copy of the profile is taken first: `destProfile` may be the image's own profile.
  converted.ColorProfile().Assign(destProfile);
  bitmap.AssignImage(&converted);
  return true;
}

// ---- Built-in CMYK <-> sRGB ----

namespace {
// Either handle may be null on its own, so each conversion tests the one it uses.
struct BuiltinTransforms {
  cmsHTRANSFORM toRGB = nullptr;
  cmsHTRANSFORM toCMYK = nullptr;
};

const BuiltinTransforms& Builtins() {
  static BuiltinTransforms t = [] {
    BuiltinTransforms r;
    const auto srgbBytes = ZVBuiltinSRGBProfile();
    const auto& cmykBytes = ZVBuiltinCMYKProfile();
    // The null pair returned here is kept for good: later calls do not try again and report false.
    if (!Engine() || cmykBytes.empty()) return r;
    cmsHPROFILE srgb =
        cmsOpenProfileFromMemTHR(Engine(), srgbBytes.data(), static_cast<cmsUInt32Number>(srgbBytes.size()));
    cmsHPROFILE cmyk =
        cmsOpenProfileFromMemTHR(Engine(), cmykBytes.data(), static_cast<cmsUInt32Number>(cmykBytes.size()));
    // No per-transform cache, so one transform can serve several threads at once.
    r.toRGB = CreateTransform(cmyk, zvcmsCMYK, srgb, zvcmsBGR, cmsFLAGS_NOCACHE);
    r.toCMYK = CreateTransform(srgb, zvcmsBGR, cmyk, zvcmsCMYK, cmsFLAGS_NOCACHE);
    // A finished transform does not need the profiles it was made from, so both can be closed at
    // once.
    if (srgb) cmsCloseProfile(srgb);
    if (cmyk) cmsCloseProfile(cmyk);
    return r;
  }();
  return t;
}
}  // namespace

bool ZVBuiltinCMYKToBGR(const Byte* cmykRow, Byte* bgrRow, Integer width) {
  const auto& b = Builtins();
  if (!b.toRGB || !cmykRow || !bgrRow) return false;
  // A width of 0 or less writes nothing but still returns true, so the caller does not fall back
  // to the formulas.
  if (width > 0) RunRow(b.toRGB, zvcmsCMYK, zvcmsBGR, cmykRow, bgrRow, width);
  return true;
}

bool ZVBuiltinBGRToCMYK(const Byte* bgrRow, Byte* cmykRow, Integer width) {
  const auto& b = Builtins();
  if (!b.toCMYK || !bgrRow || !cmykRow) return false;
  if (width > 0) RunRow(b.toCMYK, zvcmsBGR, zvcmsCMYK, bgrRow, cmykRow, width);
  return true;
}

namespace {
bool HookCMYKToRGB(const TCMYK* src, TRGB* dst, int32_t n) {
  // The setting is read on each call, so a change takes effect with the next row and the hooks
  // need not be installed again.
  if (!ProcessSettings().UseCMYKProfile()) return false;
  // The casts rely on TCMYK being 4 packed bytes in C, M, Y, K order and TRGB 3 bytes in b, g, r
  // order.
  return ZVBuiltinCMYKToBGR(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), n);
}
bool HookRGBToCMYK(const TRGB* src, TCMYK* dst, int32_t n) {
  if (!ProcessSettings().UseCMYKProfile()) return false;
  return ZVBuiltinBGRToCMYK(reinterpret_cast<const Byte*>(src), reinterpret_cast<Byte*>(dst), n);
}
}  // namespace

void ZVInstallCMYKProfileHooks() { SetCMYKProfileHooks(HookCMYKToRGB, HookRGBToCMYK); }

void ZVRemoveCMYKProfileHooks() { SetCMYKProfileHooks(nullptr, nullptr); }

}  // namespace zelvaro
