/*
 * Keeps JPEG markers in two parallel vectors, a memory stream of data in fData and the type in
 * fType, and changes both at the same index. Data coming in is length-checked and then copied, so
 * the list owns its bytes and the caller's buffer is free afterwards. Sort puts the markers in
 * writing order in two passes, a stable sort by key and then an exchange among the APP1 markers.
 * SaveToStream and LoadFromStream mirror each other field by field and must be changed together.
 */
#include "image/marker_list.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/exception.h"

namespace zelvaro {

namespace {

int64_t Len(const TZVMemoryStream& s) { return static_cast<int64_t>(s.Data().size()); }

constexpr Byte kAPP1 = 0xE1;
constexpr Byte kAPP2 = 0xE2;
// sizeof counts the zero, giving 12, so the chunk number follows at byte 12. For the Exif
// signature it gives 5.
constexpr char kICCSignature[] = "ICC_PROFILE";  // 11 characters and the terminating zero
constexpr char kExifSignature[] = "Exif";       // 4 characters and the terminating zero

// True when the data starts with `sig` including its terminating zero. Only bytes that exist
// are compared.
bool StartsWithZeroTerminated(const TZVMemoryStream& s, const char* sig, size_t sigLenWithNul) {
  return Len(s) >= static_cast<int64_t>(sigLenWithNul) &&
         std::memcmp(s.Memory(), sig, sigLenWithNul) == 0;
}

}  // namespace

// The streams are held by unique_ptr and cannot be copied by default; Assign duplicates each one.
TZVMarkerList::TZVMarkerList(const TZVMarkerList& other) { Assign(&other); }

TZVMarkerList& TZVMarkerList::operator=(const TZVMarkerList& other) {
  if (this != &other) Assign(&other);
  return *this;
}

void TZVMarkerList::CheckIndex(Integer idx) const {
  if (idx < 0 || idx >= Count()) throw EZVException(zveIndexOutOfBounds, idx);
}

// Callers test this before they change anything, so a refusal leaves the list untouched. Null data
// is accepted only with length 0.
bool TZVMarkerList::LengthAcceptable(const void* data, int64_t dataLen) {
  if (dataLen < 0 || dataLen > kMaxMarkerDataLength) return false;
  return data != nullptr || dataLen == 0;
}

std::unique_ptr<TZVMemoryStream> TZVMarkerList::MakeData(const void* data, int64_t dataLen) {
  const auto* p = static_cast<const Byte*>(data);
  std::vector<Byte> bytes;
  if (dataLen > 0) bytes.assign(p, p + dataLen);
  return std::make_unique<TZVMemoryStream>(std::move(bytes));
}

Byte TZVMarkerList::MarkerType(Integer idx) const {
  CheckIndex(idx);
  return static_cast<Byte>(fType[static_cast<size_t>(idx)]);
}

Word TZVMarkerList::MarkerLength(Integer idx) const {
  CheckIndex(idx);
  return static_cast<Word>(fData[static_cast<size_t>(idx)]->Size());
}

const Byte* TZVMarkerList::MarkerData(Integer idx) const {
  CheckIndex(idx);
  const auto& s = *fData[static_cast<size_t>(idx)];
  return Len(s) > 0 ? s.Memory() : nullptr;
}

Byte* TZVMarkerList::MarkerData(Integer idx) {
  CheckIndex(idx);
  auto& s = *fData[static_cast<size_t>(idx)];
  return s.Size() > 0 ? s.Memory() : nullptr;
}

// Hands out the list's own stream, so edits through it change the marker. The reference ends when
// the marker is deleted or replaced.
TZVMemoryStream& TZVMarkerList::MarkerStream(Integer idx) {
  CheckIndex(idx);
  auto& s = *fData[static_cast<size_t>(idx)];
  s.SetPosition(0);
  return s;
}

Integer TZVMarkerList::AddMarker(Byte marker, const void* data, int64_t dataLen) {
  if (!LengthAcceptable(data, dataLen)) return -1;
  fData.push_back(MakeData(data, dataLen));
  fType.push_back(marker);
  return Count() - 1;
}

bool TZVMarkerList::InsertMarker(Integer idx, const void* data, Byte marker, int64_t dataLen) {
  // An idx equal to Count() appends. A bad index throws even when the length would be refused as
  // well.
  if (idx < 0 || idx > Count()) throw EZVException(zveIndexOutOfBounds, idx);
  if (!LengthAcceptable(data, dataLen)) return false;
  fData.insert(fData.begin() + idx, MakeData(data, dataLen));
  fType.insert(fType.begin() + idx, marker);
  return true;
}

bool TZVMarkerList::SetMarker(Integer idx, Byte marker, const void* data, int64_t dataLen) {
  CheckIndex(idx);
  if (!LengthAcceptable(data, dataLen)) return false;
  // The copy is complete before the old stream is released, so data may point into the marker
  // being replaced.
  fData[static_cast<size_t>(idx)] = MakeData(data, dataLen);
  fType[static_cast<size_t>(idx)] = marker;
  return true;
}

Integer TZVMarkerList::IndexOf(Byte marker) const {
  for (size_t i = 0; i < fType.size(); ++i)
    if (fType[i] == marker) return static_cast<Integer>(i);
  return -1;
}

void TZVMarkerList::DeleteMarker(Integer idx) {
  CheckIndex(idx);
  fData.erase(fData.begin() + idx);
  fType.erase(fType.begin() + idx);
}

void TZVMarkerList::DeleteMarkerInstances(Byte markerType) {
  // Going backwards, a deletion shifts only entries that have already been examined; going
  // forwards would skip the one after each hit.
  for (Integer i = Count() - 1; i >= 0; --i)
    if (fType[static_cast<size_t>(i)] == markerType) DeleteMarker(i);
}

void TZVMarkerList::Clear() {
  fData.clear();
  fType.clear();
}

// An empty `types` removes every marker.
void TZVMarkerList::ClearExcept(const std::vector<Byte>& types) {
  for (Integer i = Count() - 1; i >= 0; --i) {
    Integer t = fType[static_cast<size_t>(i)];
    if (std::find(types.begin(), types.end(), static_cast<Byte>(t)) == types.end()) DeleteMarker(i);
  }
}

void TZVMarkerList::Assign(const TZVMarkerList* source) {
  if (source == nullptr || source == this) return;
  // Built aside first, so an exception while the data is being copied leaves this list as it was.
  std::vector<std::unique_ptr<TZVMemoryStream>> data;
  data.reserve(source->fData.size());
  for (const auto& s : source->fData) data.push_back(std::make_unique<TZVMemoryStream>(s->Data()));
  fData = std::move(data);
  fType = source->fType;
}

void TZVMarkerList::Sort() {
  const size_t n = fType.size();
  if (n < 2) return;

  // Sort key: (type, group, sequence). Within APP2, ICC_PROFILE chunks (data longer than 13
  // bytes) come first ordered by their chunk number (byte 12); other APP2 markers follow. The
  // stable sort keeps the original order of equal keys, so the order is total and defined.
  struct Key {
    Integer type;
    int group;
    int sequence;
  };
  // APP2 markers in the order chunk 2, other, chunk 1 get (group, sequence) keys (0, 2), (1, 0)
  // and (0, 1), and so end up as chunk 1, chunk 2, other.
  std::vector<Key> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const TZVMemoryStream& d = *fData[i];
    Key k{fType[i], 0, 0};
    if (fType[i] == kAPP2) {
      if (Len(d) > 13 && StartsWithZeroTerminated(d, kICCSignature, sizeof(kICCSignature)))
        k.sequence = d.Memory()[12];
      else
        k.group = 1;
    }
    keys[i] = k;
  }
  // Indexes are sorted rather than the streams, because the keys are looked up by original
  // position and must stay in place while comparing.
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) {
    const Key& x = keys[a];
    const Key& y = keys[b];
    if (x.type != y.type) return x.type < y.type;
    if (x.group != y.group) return x.group < y.group;
    return x.sequence < y.sequence;
  });
  std::vector<std::unique_ptr<TZVMemoryStream>> data(n);
  std::vector<Integer> types(n);
  for (size_t i = 0; i < n; ++i) {
    // order holds each index once, so each stream is moved exactly once. With order {2, 0, 1}, the
    // new entry 0 takes the old entry 2.
    data[i] = std::move(fData[order[i]]);
    types[i] = fType[order[i]];
  }
  fData = std::move(data);
  fType = std::move(types);

  // An Exif marker leads the APP1 markers: every later APP1 marker that starts with "Exif" and
  // its terminating zero is exchanged, in turn, with the first APP1 marker's place.
  Integer first = IndexOf(kAPP1);
  if (first < 0) return;
  // APP1 markers X, Y, Exif become Exif, Y, X: the former leader takes the Exif marker's old
  // place. With several Exif markers each one displaces the one before, so the last of them leads.
  for (Integer j = first + 1; j < Count(); ++j) {
    auto uj = static_cast<size_t>(j);
    if (fType[uj] != kAPP1) continue;
    if (!StartsWithZeroTerminated(*fData[uj], kExifSignature, sizeof(kExifSignature))) continue;
    std::swap(fData[uj], fData[static_cast<size_t>(first)]);
    std::swap(fType[uj], fType[static_cast<size_t>(first)]);
  }
}

// The head takes 5 bytes and each marker 5 plus its data, so a single marker with 3 data bytes
// makes 13 bytes.
void TZVMarkerList::SaveToStream(TZVStream& stream) const {
  stream.WriteU8(0);
  stream.WriteI32LE(Count());
  for (size_t i = 0; i < fType.size(); ++i) {
    const TZVMemoryStream& d = *fData[i];
    stream.WriteU8(static_cast<uint8_t>(fType[i]));
    stream.WriteI32LE(static_cast<int32_t>(Len(d)));
    if (Len(d) > 0) stream.WriteBuffer(d.Memory(), Len(d));
  }
}

bool TZVMarkerList::LoadFromStream(TZVStream& stream) {
  Clear();
  TZVReader r(stream);
  r.U8();  // form version, ignored
  int32_t count = r.I32LE();
  // The list is already empty here, so the early returns need no Clear of their own.
  if (!r.Ok() || count < 0) return false;
  // Each marker takes at least 5 bytes (type and length), which bounds the count.
  if (count > r.Remaining() / 5) return false;
  std::vector<Byte> buf;
  for (int32_t i = 0; i < count; ++i) {
    Byte type = r.U8();
    int32_t len = r.I32LE();
    // Tested before the resize, so a damaged length cannot cause a large allocation.
    if (!r.Ok() || len < 0 || len > kMaxMarkerDataLength || len > r.Remaining()) {
      // Drops the markers read so far, so the caller never gets part of a list.
      Clear();
      return false;
    }
    buf.resize(static_cast<size_t>(len));
    if (len > 0 && !r.Bytes(buf.data(), len)) {
      Clear();
      return false;
    }
    // The result needs no test: len has passed the same limit that AddMarker applies, and a null
    // buf.data() can occur only with length 0. AddMarker copies, so buf can be reused for the next
    // marker.
    AddMarker(type, buf.data(), len);
  }
  return true;
}

}  // namespace zelvaro
