#include "io/params_holders.h"

#include <algorithm>
#include <cstring>

#include "core/stream.h"

namespace zelvaro {

// ---- TZVZelvaroAnnot ----------------------------------------------------------------------

void TZVZelvaroAnnot::Assign(const TZVZelvaroAnnot& source) {
  if (&source == this) return;
  fData = source.fData;
  fZVVectObjects = source.fZVVectObjects;
}

bool TZVZelvaroAnnot::BufferContainsZelvaroAnnot(const void* buffer, int64_t buflen, bool& isZVVectObjects) {
  isZVVectObjects = false;
  if (!buffer || buflen < 12) return false;
  if (std::memcmp(buffer, kLegacyMagic, 12) == 0) {
    isZVVectObjects = true;
    return true;
  }
  return std::memcmp(buffer, kLayersMagic, 12) == 0;
}

void TZVZelvaroAnnot::LoadFromBuffer(const void* buffer, int64_t buflen) {
  Clear();
  bool legacy = false;
  if (!BufferContainsZelvaroAnnot(buffer, buflen, legacy)) return;
  fZVVectObjects = legacy;
  const auto* p = static_cast<const uint8_t*>(buffer);
  fData.assign(p + 12, p + buflen);
}

std::vector<uint8_t> TZVZelvaroAnnot::SaveToBuffer() const {
  std::vector<uint8_t> out;
  if (IsEmpty()) return out;
  const char* magic = fZVVectObjects ? kLegacyMagic : kLayersMagic;
  out.reserve(12 + fData.size());
  out.insert(out.end(), magic, magic + 12);
  out.insert(out.end(), fData.begin(), fData.end());
  return out;
}

void TZVZelvaroAnnot::SetData(std::vector<uint8_t> data) {
  fData = std::move(data);
  const size_t n = std::strlen(kLayerStreamHeader);
  fZVVectObjects = !(fData.size() >= n && std::memcmp(fData.data(), kLayerStreamHeader, n) == 0);
}

int32_t TZVZelvaroAnnot::ObjectsCount() const {
  // The layer stream starts with its header text followed by a 32-bit layer count.
  const size_t n = std::strlen(kLayerStreamHeader);
  if (fZVVectObjects || fData.size() < n + 4 || std::memcmp(fData.data(), kLayerStreamHeader, n) != 0) return 0;
  int32_t count = static_cast<int32_t>(LoadU32LE(fData.data() + n));
  return count < 0 ? 0 : count;
}

// ---- TZVImagingAnnot ----------------------------------------------------------------------

uint32_t TZVImagingObject::Kind() const { return LoadU32LE(attrib.data()); }

const TZVImagingObject* TZVImagingAnnot::Objects(int32_t idx) const {
  return idx >= 0 && idx < ObjectsCount() ? &fObjects[static_cast<size_t>(idx)] : nullptr;
}

TZVImagingObject* TZVImagingAnnot::Objects(int32_t idx) {
  return idx >= 0 && idx < ObjectsCount() ? &fObjects[static_cast<size_t>(idx)] : nullptr;
}

int32_t TZVImagingAnnot::AddObject(TZVImagingObject obj) {
  fObjects.push_back(std::move(obj));
  return ObjectsCount() - 1;
}

// ---- TZVDicomTags -------------------------------------------------------------------------

bool operator==(const TZVDicomTag& a, const TZVDicomTag& b) {
  return a.Group == b.Group && a.Element == b.Element && a.DataType == b.DataType && a.Data == b.Data &&
         a.HasData == b.HasData && a.Children == b.Children;
}

int32_t TZVDicomTags::AddTag(TZVDicomTag tag) {
  auto key = [](const TZVDicomTag& t) { return (uint32_t{t.Group} << 16) | t.Element; };
  const uint32_t k = key(tag);
  auto it = std::upper_bound(fTags.begin(), fTags.end(), k,
                             [&](uint32_t v, const TZVDicomTag& t) { return v < key(t); });
  auto pos = fTags.insert(it, std::move(tag));
  return static_cast<int32_t>(pos - fTags.begin());
}

int32_t TZVDicomTags::AppendTag(TZVDicomTag tag) {
  fTags.push_back(std::move(tag));
  return Count() - 1;
}

int32_t TZVDicomTags::IndexOf(uint16_t group, uint16_t element) const {
  for (size_t i = 0; i < fTags.size(); ++i)
    if (fTags[i].Group == group && fTags[i].Element == element) return static_cast<int32_t>(i);
  return -1;
}

// ---- Stand-ins ----------------------------------------------------------------------------

namespace params_standin {

int32_t TZVMarkerList::AddMarker(uint8_t marker, const void* data, uint16_t datalen) {
  const auto* p = static_cast<const uint8_t*>(data);
  fType.push_back(marker);
  fData.emplace_back(p && datalen ? std::vector<uint8_t>(p, p + datalen) : std::vector<uint8_t>());
  return Count() - 1;
}

int32_t TZVMarkerList::IndexOf(uint8_t marker) const {
  for (size_t i = 0; i < fType.size(); ++i)
    if (fType[i] == marker) return static_cast<int32_t>(i);
  return -1;
}

void TZVMarkerList::DeleteMarker(int32_t idx) {
  if (idx < 0 || idx >= Count()) return;
  fType.erase(fType.begin() + idx);
  fData.erase(fData.begin() + idx);
}

void TZVMarkerList::ClearExcept(const std::vector<uint8_t>& types) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (std::find(types.begin(), types.end(), fType[static_cast<size_t>(i)]) == types.end()) DeleteMarker(i);
}

int32_t TZVIPTCInfoList::RecordNumber(int32_t idx) const { return Valid(idx) ? fItems[static_cast<size_t>(idx)].rec : 0; }
int32_t TZVIPTCInfoList::DataSet(int32_t idx) const { return Valid(idx) ? fItems[static_cast<size_t>(idx)].ds : 0; }

const uint8_t* TZVIPTCInfoList::GetItemData(int32_t idx) const {
  return Valid(idx) && !fItems[static_cast<size_t>(idx)].data.empty() ? fItems[static_cast<size_t>(idx)].data.data()
                                                                      : nullptr;
}

int32_t TZVIPTCInfoList::GetItemLength(int32_t idx) const {
  return Valid(idx) ? static_cast<int32_t>(fItems[static_cast<size_t>(idx)].data.size()) : 0;
}

std::string TZVIPTCInfoList::StringItem(int32_t idx) const {
  if (!Valid(idx)) return std::string();
  const auto& d = fItems[static_cast<size_t>(idx)].data;
  return std::string(d.begin(), d.end());
}

void TZVIPTCInfoList::SetStringItem(int32_t idx, const std::string& value) {
  if (!Valid(idx)) return;
  fItems[static_cast<size_t>(idx)].data.assign(value.begin(), value.end());
  fUserChanged = true;
}

int32_t TZVIPTCInfoList::AddStringItem(int32_t recordNumber, int32_t dataSet, const std::string& value) {
  return AddBufferItem(recordNumber, dataSet, value.data(), static_cast<int32_t>(value.size()));
}

int32_t TZVIPTCInfoList::AddBufferItem(int32_t recordNumber, int32_t dataSet, const void* buffer, int32_t len) {
  TItem it;
  it.rec = recordNumber;
  it.ds = dataSet;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (p && len > 0) it.data.assign(p, p + len);
  fItems.push_back(std::move(it));
  fUserChanged = true;
  return Count() - 1;
}

int32_t TZVIPTCInfoList::IndexOf(int32_t recordNumber, int32_t dataSet) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].rec == recordNumber && fItems[i].ds == dataSet) return static_cast<int32_t>(i);
  return -1;
}

void TZVIPTCInfoList::DeleteItem(int32_t idx) {
  if (!Valid(idx)) return;
  fItems.erase(fItems.begin() + idx);
  fUserChanged = true;
}

}  // namespace params_standin

}  // namespace zelvaro
