// The saved-parameters stream.
//
// Layout (integers little-endian):
//   magic    32-bit length 15, then "ZVIOPARAMSMAGIC"
//   version  32-bit 13200
//   header   the HEAD fields of the table (the dictionary as a JSON text)
//   metadata 32-bit length, then the META fields of the table (EXIF, IPTC, markers, XMP,
//            profiles, annotations, DICOM tags, Photoshop resources)
//   body     the MAIN fields of the table, Filename first, in declaration order
// Fields take their natural width: Integers 4 bytes, Booleans and enumerations 1 byte, Doubles
// 8 bytes, texts a 32-bit length and the bytes, lists a 32-bit count and the items, the colour map
// a 32-bit count and count x 3 bytes.
//
// Loading parses into a temporary object through a reader that knows how many bytes are left:
// every length and count is checked against that before anything is allocated, so a short or
// hostile stream fails cleanly and the parameters stay as they were.

#include <cmath>
#include <cstring>

#include "io/params.h"

namespace zelvaro {

namespace {

// ---- Writer ---------------------------------------------------------------------------------

class TWriter {
 public:
  explicit TWriter(TZVStream& s) : s_(s) {}
  bool Ok() const { return ok_; }
  void Bytes(const void* p, size_t n) {
    if (ok_ && n) ok_ = s_.WriteBuffer(p, static_cast<int64_t>(n));
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16LE(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreU32LE(b, v);
    Bytes(b, 4);
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    U64(bits);
  }
  // A 32-bit length; data longer than 4 GiB cannot be stored.
  void Len(size_t n) {
    if (n > 0xFFFFFFFFu) ok_ = false;
    U32(static_cast<uint32_t>(n));
  }
  void Str(const std::string& v) {
    Len(v.size());
    Bytes(v.data(), v.size());
  }

 private:
  TZVStream& s_;
  bool ok_ = true;
};

// ---- Reader ---------------------------------------------------------------------------------

class TReader {
 public:
  TReader(TZVStream& s, int64_t available) : s_(s), left_(available < 0 ? 0 : available) {}
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  int64_t Left() const { return left_; }

  bool Bytes(void* p, int64_t n) {
    if (!ok_ || n < 0 || n > left_) return Fail(), false;
    if (n && !s_.ReadBuffer(p, n)) return Fail(), false;
    left_ -= n;
    return true;
  }
  uint8_t U8() {
    uint8_t v = 0;
    Bytes(&v, 1);
    return v;
  }
  uint16_t U16() {
    uint8_t b[2] = {};
    return Bytes(b, 2) ? LoadU16LE(b) : 0;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    return Bytes(b, 4) ? LoadU32LE(b) : 0;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  uint64_t U64() {
    uint64_t lo = U32();
    uint64_t hi = U32();
    return lo | (hi << 32);
  }
  double F64() {
    uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  bool Bool() {
    uint8_t v = U8();
    if (v > 1) Fail();
    return v == 1;
  }
  // A count of items that each take at least `minItemSize` bytes: never more than is left.
  uint32_t Count(int64_t minItemSize) {
    uint32_t n = U32();
    if (ok_ && minItemSize > 0 && static_cast<int64_t>(n) > left_ / minItemSize) Fail();
    return ok_ ? n : 0;
  }
  std::string Str() {
    uint32_t n = Count(1);
    std::string v;
    if (!ok_ || n == 0) return v;
    v.resize(n);
    Bytes(v.data(), n);
    return ok_ ? v : std::string();
  }
  std::vector<uint8_t> Blob() {
    uint32_t n = Count(1);
    std::vector<uint8_t> v;
    if (!ok_ || n == 0) return v;
    v.resize(n);
    Bytes(v.data(), n);
    return v;
  }

 private:
  TZVStream& s_;
  int64_t left_;
  bool ok_ = true;
};

// ---- Field encodings ------------------------------------------------------------------------

void Put(TWriter& w, int32_t v) { w.I32(v); }
void Get(TReader& r, int32_t& v) { v = r.I32(); }

void Put(TWriter& w, bool v) { w.U8(v ? 1 : 0); }
void Get(TReader& r, bool& v) { v = r.Bool(); }

void Put(TWriter& w, double v) { w.F64(v); }
void Get(TReader& r, double& v) { v = r.F64(); }

template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void Put(TWriter& w, E v) {
  const int32_t o = static_cast<int32_t>(v);
  // Out-of-range ordinals cannot be stored in one byte; write 0xFF so that loading refuses it.
  w.U8(o >= 0 && o <= ZVEnumLast(E{}) ? static_cast<uint8_t>(o) : 0xFF);
}
template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
void Get(TReader& r, E& v) {
  const uint8_t o = r.U8();
  if (o > ZVEnumLast(E{})) r.Fail();
  v = static_cast<E>(r.Ok() ? o : 0);
}

void Put(TWriter& w, const std::string& v) { w.Str(v); }
void Get(TReader& r, std::string& v) { v = r.Str(); }

void Put(TWriter& w, const TRGB& v) {
  w.U8(v.b);
  w.U8(v.g);
  w.U8(v.r);
}
void Get(TReader& r, TRGB& v) {
  v.b = r.U8();
  v.g = r.U8();
  v.r = r.U8();
}

void Put(TWriter& w, const TZVStringList& v) {
  w.Len(v.size());
  for (const std::string& s : v) w.Str(s);
}
void Get(TReader& r, TZVStringList& v) {
  v.clear();
  const uint32_t n = r.Count(4);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) v.push_back(r.Str());
}

void Put(TWriter& w, const TZVByteArray& v) {
  w.Len(v.size());
  w.Bytes(v.data(), v.size());
}
void Get(TReader& r, TZVByteArray& v) { v = r.Blob(); }

constexpr uint32_t kMaxColorMap = 65536;

void Put(TWriter& w, const TZVColorMap& v) {
  w.Len(v.size());
  for (const TRGB& c : v) Put(w, c);
}
void Get(TReader& r, TZVColorMap& v) {
  v.clear();
  const uint32_t n = r.Count(3);
  if (n > kMaxColorMap) return r.Fail();
  v.resize(n);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) Get(r, v[i]);
}

void Put(TWriter& w, const std::vector<int32_t>& v) {
  w.Len(v.size());
  for (int32_t x : v) w.I32(x);
}
void Get(TReader& r, std::vector<int32_t>& v) {
  v.clear();
  const uint32_t n = r.Count(4);
  v.resize(n);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) v[i] = r.I32();
}

void Put(TWriter& w, const TZVICOSize& v) {
  w.I32(v.cx);
  w.I32(v.cy);
}
void Get(TReader& r, TZVICOSize& v) {
  v.cx = r.I32();
  v.cy = r.I32();
}

template <class T, size_t N>
void Put(TWriter& w, const std::array<T, N>& v) {
  for (const T& x : v) Put(w, x);
}
template <class T, size_t N>
void Get(TReader& r, std::array<T, N>& v) {
  for (T& x : v) Get(r, x);
}

void Put(TWriter& w, const TZVWicCodecInfo& v) {
  w.Str(v.Name);
  w.Str(v.Author);
  w.Str(v.Version);
}
void Get(TReader& r, TZVWicCodecInfo& v) {
  v.Name = r.Str();
  v.Author = r.Str();
  v.Version = r.Str();
}

void Put(TWriter& w, const TZVDictionary& v) { w.Str(v.Empty() ? std::string() : v.DumpJSON()); }
void Get(TReader& r, TZVDictionary& v) {
  const std::string json = r.Str();
  if (r.Ok() && !v.ParseJSON(json)) r.Fail();
}

// IPTC records: count, then record number, dataset number and the value.
void Put(TWriter& w, const TZVHeld<TIOIPTCList>& h) {
  const TIOIPTCList& l = h.get();
  w.Len(static_cast<size_t>(l.Count()));
  for (int32_t i = 0; i < l.Count(); ++i) {
    w.I32(l.RecordNumber(i));
    w.I32(l.DataSet(i));
    const int32_t len = l.GetItemLength(i);
    w.Len(static_cast<size_t>(len));
    w.Bytes(l.GetItemData(i), static_cast<size_t>(len));
  }
}
void Get(TReader& r, TZVHeld<TIOIPTCList>& h) {
  TIOIPTCList& l = h.get();
  l.Clear();
  const uint32_t n = r.Count(12);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    const int32_t rec = r.I32();
    const int32_t ds = r.I32();
    const std::vector<uint8_t> data = r.Blob();
    if (!r.Ok()) break;
    l.AddBufferItem(rec, ds, data.data(), static_cast<int32_t>(data.size()));
  }
}

// JPEG markers: count, then the type byte and the data (at most 65535 bytes).
void Put(TWriter& w, const TZVHeld<TIOMarkerList>& h) {
  const TIOMarkerList& l = h.get();
  w.Len(static_cast<size_t>(l.Count()));
  for (int32_t i = 0; i < l.Count(); ++i) {
    w.U8(l.MarkerType(i));
    const uint16_t len = l.MarkerLength(i);
    w.U32(len);
    w.Bytes(l.MarkerData(i), len);
  }
}
void Get(TReader& r, TZVHeld<TIOMarkerList>& h) {
  TIOMarkerList& l = h.get();
  l.Clear();
  const uint32_t n = r.Count(5);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    const uint8_t type = r.U8();
    const std::vector<uint8_t> data = r.Blob();
    if (!r.Ok()) break;
    // The list refuses data longer than a JPEG segment holds.
    if (l.AddMarker(type, data.data(), static_cast<int64_t>(data.size())) < 0) r.Fail();
  }
}

// Colour profiles: presence byte, then the profile bytes.
void Put(TWriter& w, const TZVOwned<TIOICCProfile>& o) {
  w.U8(o.assigned() ? 1 : 0);
  if (!o.assigned()) return;
  const TIOICCProfile& p = *o.get();
  w.Len(static_cast<size_t>(p.RawLength()));
  w.Bytes(p.Raw(), static_cast<size_t>(p.RawLength()));
}
void Get(TReader& r, TZVOwned<TIOICCProfile>& o) {
  o.reset();
  if (!r.Bool()) return;
  const std::vector<uint8_t> raw = r.Blob();
  if (!r.Ok() || raw.size() > 0x7FFFFFFF) return r.Fail();
  auto p = std::make_unique<TIOICCProfile>();
  if (!raw.empty()) p->LoadFromBuffer(raw.data(), static_cast<int32_t>(raw.size()));
  o.reset(std::move(p));
}

// Imaging annotations: presence byte, count, then per object the 164 attribute bytes, the
// points and the text.
void Put(TWriter& w, const TZVOwned<TZVImagingAnnot>& o) {
  w.U8(o.assigned() ? 1 : 0);
  if (!o.assigned()) return;
  const TZVImagingAnnot& a = *o.get();
  w.Len(static_cast<size_t>(a.ObjectsCount()));
  for (int32_t i = 0; i < a.ObjectsCount(); ++i) {
    const TZVImagingObject& obj = *a.Objects(i);
    w.Bytes(obj.attrib.data(), obj.attrib.size());
    w.Len(obj.points.size());
    for (const TPoint& p : obj.points) {
      w.I32(p.X);
      w.I32(p.Y);
    }
    w.U8(obj.hasText ? 1 : 0);
    w.Str(obj.text);
  }
}
void Get(TReader& r, TZVOwned<TZVImagingAnnot>& o) {
  o.reset();
  if (!r.Bool()) return;
  auto a = std::make_unique<TZVImagingAnnot>();
  const uint32_t n = r.Count(164 + 4 + 1 + 4);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    TZVImagingObject obj;
    r.Bytes(obj.attrib.data(), static_cast<int64_t>(obj.attrib.size()));
    const uint32_t np = r.Count(8);
    obj.points.resize(np);
    for (uint32_t k = 0; k < np && r.Ok(); ++k) {
      obj.points[k].X = r.I32();
      obj.points[k].Y = r.I32();
    }
    obj.hasText = r.Bool();
    obj.text = r.Str();
    if (r.Ok()) a->AddObject(std::move(obj));
  }
  if (r.Ok()) o.reset(std::move(a));
}

// The library's own annotations: data length and data (the kind follows from the data).
void Put(TWriter& w, const TZVHeld<TZVZelvaroAnnot>& h) {
  const std::vector<uint8_t>& d = h.get().Data();
  w.Len(d.size());
  w.Bytes(d.data(), d.size());
}
void Get(TReader& r, TZVHeld<TZVZelvaroAnnot>& h) {
  std::vector<uint8_t> d = r.Blob();
  h.get().Clear();
  if (r.Ok()) h.get().SetData(std::move(d));
}

// DICOM elements: count, then per element group, element, type, the value and the items of a
// sequence (each a nested container). Nesting is limited.
constexpr int kMaxDicomDepth = 32;

void PutDicom(TWriter& w, const TZVDicomTags& tags) {
  w.Len(static_cast<size_t>(tags.Count()));
  for (int32_t i = 0; i < tags.Count(); ++i) {
    const TZVDicomTag& t = tags.GetTag(i);
    w.U16(t.Group);
    w.U16(t.Element);
    Put(w, t.DataType);
    w.U8(t.HasData ? 1 : 0);
    w.Len(t.Data.size());
    w.Bytes(t.Data.data(), t.Data.size());
    w.Len(t.Children.size());
    for (const TZVDicomTags& c : t.Children) PutDicom(w, c);
  }
}
void GetDicom(TReader& r, TZVDicomTags& tags, int depth) {
  if (depth > kMaxDicomDepth) return r.Fail();
  const uint32_t n = r.Count(2 + 2 + 1 + 1 + 4 + 4);
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    TZVDicomTag t;
    t.Group = r.U16();
    t.Element = r.U16();
    Get(r, t.DataType);
    t.HasData = r.Bool();
    t.Data = r.Blob();
    const uint32_t nc = r.Count(4);
    for (uint32_t k = 0; k < nc && r.Ok(); ++k) {
      t.Children.emplace_back();
      GetDicom(r, t.Children.back(), depth + 1);
    }
    if (r.Ok()) tags.AppendTag(std::move(t));  // stored order is kept
  }
}
void Put(TWriter& w, const TZVOwned<TZVDicomTags>& o) {
  w.U8(o.assigned() ? 1 : 0);
  if (o.assigned()) PutDicom(w, *o.get());
}
void Get(TReader& r, TZVOwned<TZVDicomTags>& o) {
  o.reset();
  if (!r.Bool()) return;
  auto t = std::make_unique<TZVDicomTags>();
  GetDicom(r, *t, 0);
  if (r.Ok()) o.reset(std::move(t));
}

// A stream's bytes: presence byte, 64-bit length, the bytes.
void Put(TWriter& w, const TZVOwned<TZVStream>& o) {
  w.U8(o.assigned() ? 1 : 0);
  if (!o.assigned()) return;
  std::unique_ptr<TZVStream> copy = ZVCloneHolder(*o.get());  // reads without moving the source
  auto* mem = static_cast<TZVMemoryStream*>(copy.get());
  w.U64(static_cast<uint64_t>(mem->Size()));
  w.Bytes(mem->Memory(), static_cast<size_t>(mem->Size()));
}
void Get(TReader& r, TZVOwned<TZVStream>& o) {
  o.reset();
  if (!r.Bool()) return;
  const uint64_t n = r.U64();
  if (!r.Ok() || n > static_cast<uint64_t>(r.Left())) return r.Fail();
  std::vector<uint8_t> data(static_cast<size_t>(n));
  if (!r.Bytes(data.data(), static_cast<int64_t>(n))) return;
  auto s = std::make_unique<TZVMemoryStream>(std::move(data));
  o.reset(std::move(s));
}

// The EXIF thumbnail: presence byte, 64-bit length, the image's raw stream.
void Put(TWriter& w, const TZVOwned<TZVBitmap>& o) {
  w.U8(o.assigned() ? 1 : 0);
  if (!o.assigned()) return;
  // An image without pixels is stored with length 0.
  TZVMemoryStream raw;
  if (!o.get()->IsEmpty() && o.get()->SaveRawToStream(raw) <= 0) raw.Clear();
  w.U64(static_cast<uint64_t>(raw.Size()));
  w.Bytes(raw.Memory(), static_cast<size_t>(raw.Size()));
}
void Get(TReader& r, TZVOwned<TZVBitmap>& o) {
  o.reset();
  if (!r.Bool()) return;
  const uint64_t n = r.U64();
  if (!r.Ok() || n > static_cast<uint64_t>(r.Left())) return r.Fail();
  std::vector<uint8_t> raw(static_cast<size_t>(n));
  if (!r.Bytes(raw.data(), static_cast<int64_t>(n))) return;
  auto b = std::make_unique<TZVBitmap>();
  if (n != 0 && !b->LoadRawFromBufferOrStream(raw.data(), static_cast<int64_t>(raw.size()), nullptr)) return r.Fail();
  o.reset(std::move(b));
}

// The maker note: byte-order flag and the raw bytes.
void Put(TWriter& w, const TZVHeld<TZVTagsHandler>& h) {
  w.U8(h.get().LittleEndian() ? 1 : 0);
  w.Len(h.get().RawData().size());
  w.Bytes(h.get().RawData().data(), h.get().RawData().size());
}
void Get(TReader& r, TZVHeld<TZVTagsHandler>& h) {
  const bool le = r.Bool();
  std::vector<uint8_t> raw = r.Blob();
  if (r.Ok()) h.get().SetRawData(std::move(raw), le);
}

}  // namespace

// ---- Sections -------------------------------------------------------------------------------

class TIOParamsStream {
 public:
  static void WriteSection(TWriter& w, const TIOParams& p, int section) {
#define ZV_SEC_MAIN 0
#define ZV_SEC_META 1
#define ZV_SEC_HEAD 2
#define ZV_PARAM(A, S, O, T, N, D) \
  if (section == ZV_SEC_##S) Put(w, p.f##N);
#define ZV_EXIF(T, N, NS, TAG) \
  if (section == ZV_SEC_META) Put(w, p.f##N);
#define ZV_EXIFA(T, C, N, NS, TAG) \
  if (section == ZV_SEC_META) Put(w, p.f##N);
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  }

  static void ReadSection(TReader& r, TIOParams& p, int section) {
#define ZV_PARAM(A, S, O, T, N, D) \
  if (section == ZV_SEC_##S && r.Ok()) Get(r, p.f##N);
#define ZV_EXIF(T, N, NS, TAG) \
  if (section == ZV_SEC_META && r.Ok()) Get(r, p.f##N);
#define ZV_EXIFA(T, C, N, NS, TAG) \
  if (section == ZV_SEC_META && r.Ok()) Get(r, p.f##N);
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  }

  static bool Save(const TIOParams& p, TZVStream& stream) {
    TWriter w(stream);
    w.Str(TIOParams::kStreamMagic);
    w.I32(TIOParams::kStreamVersion);
    WriteSection(w, p, ZV_SEC_HEAD);
    TZVMemoryStream meta;
    TWriter mw(meta);
    WriteSection(mw, p, ZV_SEC_META);
    if (!mw.Ok()) return false;
    w.Len(static_cast<size_t>(meta.Size()));
    w.Bytes(meta.Memory(), static_cast<size_t>(meta.Size()));
    WriteSection(w, p, ZV_SEC_MAIN);
    return w.Ok();
  }

  static bool Load(TIOParams& p, TZVStream& stream, bool checkMagic) {
    TReader r(stream, stream.Remaining());
    const std::string magic = r.Str();
    if (!r.Ok() || (checkMagic && magic != TIOParams::kStreamMagic)) return false;
    if (r.I32() != TIOParams::kStreamVersion || !r.Ok()) return false;
    ReadSection(r, p, ZV_SEC_HEAD);
    const uint32_t metaLen = r.Count(1);
    if (!r.Ok()) return false;
    std::vector<uint8_t> block(metaLen);
    if (!r.Bytes(block.data(), metaLen)) return false;
    {
      TZVMemStream ms(block.data(), static_cast<int64_t>(block.size()));
      TReader mr(ms, static_cast<int64_t>(block.size()));
      ReadSection(mr, p, ZV_SEC_META);
      if (!mr.Ok() || mr.Left() != 0) return false;
    }
    ReadSection(r, p, ZV_SEC_MAIN);
    if (!r.Ok()) return false;
    // A stored resolution below 2 is invalid, as everywhere else: it becomes the default.
    if (p.fDpiX < 2) p.fDpiX = params_settings::DefaultDpiX();
    if (p.fDpiY < 2) p.fDpiY = params_settings::DefaultDpiY();
    return true;
  }
#undef ZV_SEC_MAIN
#undef ZV_SEC_META
#undef ZV_SEC_HEAD
};

bool TIOParams::SaveToStream(TZVStream& stream) const { return TIOParamsStream::Save(*this, stream); }

bool TIOParams::LoadFromStream(TZVStream& stream, bool checkMagicString) {
  const int64_t start = stream.Position();
  TIOParams loaded;
  if (!TIOParamsStream::Load(loaded, stream, checkMagicString)) {
    if (start >= 0) stream.SetPosition(start);
    return false;
  }
  Assign(loaded);
  return true;
}

bool TIOParams::SaveToFile(const std::string& fileName) const {
  auto f = TZVFileStream::Open(fileName, fmCreate);
  if (!f) return false;
  return SaveToStream(*f) && f->Flush();
}

bool TIOParams::LoadFromFile(const std::string& fileName, bool checkMagicString) {
  auto f = TZVFileStream::Open(fileName, fmOpenRead);
  if (!f) return false;
  return LoadFromStream(*f, checkMagicString);
}

}  // namespace zelvaro
