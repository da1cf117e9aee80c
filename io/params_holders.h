// Metadata holders owned by the I/O parameters.
//
// - TZVZelvaroAnnot: the library's own vector annotations kept in TIFF and JPEG files (an opaque
//   buffer behind a magic text).
// - TZVImagingAnnot: document-imaging annotations of TIFF tag 32932, as a list of objects.
// - TZVDicomTags: every DICOM data element read.
// - TZVTagsHandler: the EXIF maker note.
// These start as containers with the interface their codecs and converters need; the parsing,
// writing and view conversions are added by the modules that own those formats.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/types.h"
#include "image/color_profile.h"
#include "image/iptc.h"
#include "image/marker_list.h"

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

// The image model's containers, under the names the parameters use for them.
using TIOMarkerList = TZVMarkerList;
using TIOIPTCList = TZVIPTCInfoList;
using TIOICCProfile = TZVICC;

}  // namespace zelvaro
