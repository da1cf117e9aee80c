// Metadata holders owned by the I/O parameters.
//
// - TZVZelvaroAnnot: the library's own vector annotations kept in TIFF and JPEG files (an opaque
//   buffer behind a magic text).
// - TZVImagingAnnot: document-imaging annotations of TIFF tag 32932, as a list of objects.
// - TZVDicomTags: every DICOM data element read.
// - TZVTagsHandler: the EXIF maker note.
// These start as containers with the interface their codecs and converters need; the parsing,
// writing and view conversions are added by the modules that own those formats.
//
// Until the image model's marker list, IPTC list and colour profile land, small stand-ins with the
// same interface (namespace params_standin) take their place; TIOParams names them through the
// aliases TIOMarkerList, TIOIPTCList and TIOICCProfile.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"

namespace zelvaro {

class TIOParams;

// ---- The library's own vector annotations ------------------------------------------------

class TZVZelvaroAnnot {
 public:
  explicit TZVZelvaroAnnot(TIOParams* parent = nullptr) : fParent(parent) {}

  TIOParams* Parent() const { return fParent; }
  void SetParent(TIOParams* p) { fParent = p; }

  bool IsEmpty() const { return fData.empty(); }
  void Clear() { fData.clear(); }
  // Copies the data and the kind (not the parent).
  void Assign(const TZVZelvaroAnnot& source);

  // True when the buffer starts with one of the two magic texts; `isZVVectObjects` tells which
  // (True for the legacy vector-object form). Shorter buffers never match.
  static bool BufferContainsZelvaroAnnot(const void* buffer, int64_t buflen, bool& isZVVectObjects);
  // Clear, then take the bytes after the magic when the buffer passes the test.
  void LoadFromBuffer(const void* buffer, int64_t buflen);
  // Magic followed by the data; empty when the holder is empty.
  std::vector<uint8_t> SaveToBuffer() const;

  // The data without the magic, and its kind.
  const std::vector<uint8_t>& Data() const { return fData; }
  // Replaces the data; the kind is taken from the data (a layer stream begins with its header).
  void SetData(std::vector<uint8_t> data);
  bool ZVVectObjects() const { return fZVVectObjects; }
  void SetZVVectObjects(bool v) { fZVVectObjects = v; }

  // Layer data: the layer count in the header of the layer stream; 0 otherwise.
  int32_t ObjectsCount() const;

  static constexpr const char* kLegacyMagic = "ZELVAROANNOT";
  static constexpr const char* kLayersMagic = "ZVNVIEWANNOT";
  static constexpr const char* kLayerStreamHeader = "ZELVAROLAYERS";

 private:
  TIOParams* fParent;
  std::vector<uint8_t> fData;
  bool fZVVectObjects = true;
};

// ---- Document-imaging annotations ------------------------------------------------------

// One annotation: the 164 attribute bytes as stored, plus the kind's extra data.
struct TZVImagingObject {
  std::array<uint8_t, 164> attrib{};
  std::vector<TPoint> points;
  std::string text;
  bool hasText = false;
  // Annotation kind (uType, the first attribute field).
  uint32_t Kind() const;
  friend bool operator==(const TZVImagingObject&, const TZVImagingObject&) = default;
};

class TZVImagingAnnot {
 public:
  explicit TZVImagingAnnot(TIOParams* parent = nullptr) : fParent(parent) {}

  TIOParams* Parent() const { return fParent; }
  void SetParent(TIOParams* p) { fParent = p; }

  int32_t ObjectsCount() const { return static_cast<int32_t>(fObjects.size()); }
  // nullptr for an index out of range.
  const TZVImagingObject* Objects(int32_t idx) const;
  TZVImagingObject* Objects(int32_t idx);
  int32_t AddObject(TZVImagingObject obj);
  void Clear() { fObjects.clear(); }
  // Clear, then a deep copy of each object (the parent stays).
  void Assign(const TZVImagingAnnot& source) { fObjects = source.fObjects; }

  friend bool operator==(const TZVImagingAnnot& a, const TZVImagingAnnot& b) { return a.fObjects == b.fObjects; }

 private:
  TIOParams* fParent;
  std::vector<TZVImagingObject> fObjects;
};

// ---- DICOM data elements ------------------------------------------------------------------

enum TZVDicomTagType : int32_t {
  dvAE, dvAS, dvAT, dvCS, dvDA, dvDS, dvDT, dvFD, dvFL, dvIS, dvLO, dvLT, dvOB, dvOF, dvOW,
  dvPN, dvSH, dvSL, dvSQ, dvSS, dvST, dvTM, dvUI, dvUL, dvUN, dvUR, dvUS, dvUT, dvUSorSS, dvUnknown,
};
constexpr int32_t ZVEnumLast(TZVDicomTagType) { return dvUnknown; }

class TZVDicomTags;

struct TZVDicomTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  TZVDicomTagType DataType = dvUnknown;
  // The value bytes (without the terminating zero the reader appends); empty when not read.
  std::vector<uint8_t> Data;
  bool HasData = false;
  // Items of a sequence: one container per item; empty for other elements.
  std::vector<TZVDicomTags> Children;

  int32_t DataLen() const { return static_cast<int32_t>(Data.size()); }
  friend bool operator==(const TZVDicomTag&, const TZVDicomTag&);
};

class TZVDicomTags {
 public:
  int32_t Count() const { return static_cast<int32_t>(fTags.size()); }
  const TZVDicomTag& GetTag(int32_t idx) const { return fTags.at(static_cast<size_t>(idx)); }
  TZVDicomTag& GetTag(int32_t idx) { return fTags.at(static_cast<size_t>(idx)); }
  // Sorted insertion: ascending (group, element); a repeated tag goes after the earlier ones.
  int32_t AddTag(TZVDicomTag tag);
  // Appends at the end (item containers keep file order).
  int32_t AppendTag(TZVDicomTag tag);
  // First element with this tag, or -1.
  int32_t IndexOf(uint16_t group, uint16_t element) const;
  void Clear() { fTags.clear(); }
  void Assign(const TZVDicomTags& source) { fTags = source.fTags; }

  friend bool operator==(const TZVDicomTags& a, const TZVDicomTags& b) { return a.fTags == b.fTags; }

 private:
  std::vector<TZVDicomTag> fTags;
};

// ---- EXIF maker note ----------------------------------------------------------------------

// Keeps the maker note's raw bytes and its byte order; decoding belongs to the maker-note module.
class TZVTagsHandler {
 public:
  bool IsEmpty() const { return fRaw.empty(); }
  void Clear() {
    fRaw.clear();
    fLittleEndian = true;
  }
  void Assign(const TZVTagsHandler& source) { *this = source; }
  const std::vector<uint8_t>& RawData() const { return fRaw; }
  void SetRawData(std::vector<uint8_t> raw, bool littleEndian) {
    fRaw = std::move(raw);
    fLittleEndian = littleEndian;
  }
  bool LittleEndian() const { return fLittleEndian; }

  friend bool operator==(const TZVTagsHandler&, const TZVTagsHandler&) = default;

 private:
  std::vector<uint8_t> fRaw;
  bool fLittleEndian = true;
};

// ---- Stand-ins for the image model's containers ------------------------------------------

namespace params_standin {

// JPEG APPn/COM markers: type byte and data (at most 65535 bytes each).
class TZVMarkerList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fType.size()); }
  uint8_t MarkerType(int32_t idx) const { return fType.at(static_cast<size_t>(idx)); }
  uint16_t MarkerLength(int32_t idx) const {
    return static_cast<uint16_t>(fData.at(static_cast<size_t>(idx)).size());
  }
  const uint8_t* MarkerData(int32_t idx) const { return fData.at(static_cast<size_t>(idx)).data(); }
  int32_t AddMarker(uint8_t marker, const void* data, uint16_t datalen);
  int32_t IndexOf(uint8_t marker) const;
  void DeleteMarker(int32_t idx);
  void Clear() {
    fType.clear();
    fData.clear();
  }
  void ClearExcept(const std::vector<uint8_t>& types);
  void Assign(const TZVMarkerList* source) {
    if (source) *this = *source;
  }

  friend bool operator==(const TZVMarkerList&, const TZVMarkerList&) = default;

 private:
  std::vector<uint8_t> fType;
  std::vector<std::vector<uint8_t>> fData;
};

// IPTC records: record number, dataset number and value bytes.
class TZVIPTCInfoList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  int32_t RecordNumber(int32_t idx) const;
  int32_t DataSet(int32_t idx) const;
  const uint8_t* GetItemData(int32_t idx) const;
  int32_t GetItemLength(int32_t idx) const;
  std::string StringItem(int32_t idx) const;
  void SetStringItem(int32_t idx, const std::string& value);
  int32_t AddStringItem(int32_t recordNumber, int32_t dataSet, const std::string& value);
  int32_t AddBufferItem(int32_t recordNumber, int32_t dataSet, const void* buffer, int32_t len);
  int32_t IndexOf(int32_t recordNumber, int32_t dataSet) const;
  void DeleteItem(int32_t idx);
  void Clear() {
    fItems.clear();
    fUserChanged = true;
  }
  void Assign(const TZVIPTCInfoList* source) {
    if (!source) return;
    fItems = source->fItems;
    fUserChanged = true;
  }
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool v) { fUserChanged = v; }

  friend bool operator==(const TZVIPTCInfoList& a, const TZVIPTCInfoList& b) { return a.fItems == b.fItems; }

 private:
  struct TItem {
    int32_t rec = 0, ds = 0;
    std::vector<uint8_t> data;
    friend bool operator==(const TItem&, const TItem&) = default;
  };
  bool Valid(int32_t idx) const { return idx >= 0 && idx < Count(); }
  std::vector<TItem> fItems;
  bool fUserChanged = false;
};

// An ICC profile as raw bytes.
class TZVICC {
 public:
  const uint8_t* Raw() const { return fRaw.data(); }
  int32_t RawLength() const { return static_cast<int32_t>(fRaw.size()); }
  void LoadFromBuffer(const void* buffer, int32_t len) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    fRaw.assign(p, p + (len > 0 && p ? len : 0));
  }
  void Clear() { fRaw.clear(); }
  void Assign(const TZVICC* source) {
    if (source) fRaw = source->fRaw;
    else fRaw.clear();
  }
  bool IsValid() const { return !fRaw.empty(); }
  // The real profile object loads the built-in sRGB profile; the stand-in stays empty.
  void Assign_sRGBProfile() {}

  friend bool operator==(const TZVICC&, const TZVICC&) = default;

 private:
  std::vector<uint8_t> fRaw;
};

}  // namespace params_standin

using TIOMarkerList = params_standin::TZVMarkerList;
using TIOIPTCList = params_standin::TZVIPTCInfoList;
using TIOICCProfile = params_standin::TZVICC;

}  // namespace zelvaro
