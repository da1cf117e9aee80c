/*
 * Implements the metadata containers that need more than inline accessors. Vector annotation data
 * is recognised by a 12-byte magic that is removed on loading and put back on saving, with a flag
 * remembering which of the two forms it was. Imaging objects and DICOM tags are kept in plain
 * vectors and addressed by index.
 */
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
  // Both magics are 12 characters long and are compared without a terminator. A buffer of exactly
  // 12 bytes matches but carries no data.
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
  // A rejected buffer leaves the holder empty, while the kind flag keeps its earlier value because
  // Clear resets only the data.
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
  // The data is moved in first, and the test below then reads the member. Since the kind is
  // recomputed here, a SetZVVectObjects call meant to override it must come afterwards.
  fData = std::move(data);
  const size_t n = std::strlen(kLayerStreamHeader);
  fZVVectObjects = !(fData.size() >= n && std::memcmp(fData.data(), kLayerStreamHeader, n) == 0);
}

int32_t TZVZelvaroAnnot::ObjectsCount() const {
  // The layer stream starts with its header text followed by a 32-bit layer count.
  const size_t n = std::strlen(kLayerStreamHeader);
  // The header is compared again because the flag can be set independently of the data. The header
  // has 13 characters, so at least 17 bytes are needed to read the count.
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
  // May reallocate the list, which invalidates pointers returned earlier by Objects.
  fObjects.push_back(std::move(obj));
  return ObjectsCount() - 1;
}

// ---- TZVDicomTags -------------------------------------------------------------------------

bool operator==(const TZVDicomTag& a, const TZVDicomTag& b) {
  return a.Group == b.Group && a.Element == b.Element && a.DataType == b.DataType && a.Data == b.Data &&
         a.HasData == b.HasData && a.Children == b.Children;
}

int32_t TZVDicomTags::AddTag(TZVDicomTag tag) {
  // Puts the group in the upper half, so (0x0010, 0x0020) becomes 0x00100020 and one integer
  // comparison orders by group, then element.
  auto key = [](const TZVDicomTag& t) { return (uint32_t{t.Group} << 16) | t.Element; };
  const uint32_t k = key(tag);
  // The binary search relies on the list being sorted already, so a list filled out of order
  // through AppendTag should not be mixed with AddTag.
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
  // Scans linearly because lists built with AppendTag need not be sorted.
  for (size_t i = 0; i < fTags.size(); ++i)
    if (fTags[i].Group == group && fTags[i].Element == element) return static_cast<int32_t>(i);
  return -1;
}


}  // namespace zelvaro
