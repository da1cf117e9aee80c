// TZVMarkerList: the application and comment markers of a JPEG file (type byte and data),
// kept so that the JPEG writer can put them back.
//
// A marker's data excludes the 0xFF code byte and the marker's own 16-bit length field, so a
// JPEG segment can hold at most 65533 data bytes (kMaxMarkerDataLength). Longer data is refused,
// never truncated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/stream.h"
#include "core/types.h"

namespace zelvaro {

class TZVMarkerList {
 public:
  // The most data bytes one JPEG segment can carry (65535 minus the two length bytes).
  static constexpr int32_t kMaxMarkerDataLength = 65533;

  TZVMarkerList() = default;
  TZVMarkerList(const TZVMarkerList& other);
  TZVMarkerList& operator=(const TZVMarkerList& other);
  TZVMarkerList(TZVMarkerList&&) noexcept = default;
  TZVMarkerList& operator=(TZVMarkerList&&) noexcept = default;
  ~TZVMarkerList() = default;

  Integer Count() const { return static_cast<Integer>(fType.size()); }

  // Read access. An index outside 0..Count-1 raises EZVException (code 4).
  Byte MarkerType(Integer idx) const;
  Word MarkerLength(Integer idx) const;
  // The data bytes (nullptr for a marker without data).
  const Byte* MarkerData(Integer idx) const;
  Byte* MarkerData(Integer idx);
  // The memory stream holding the data, positioned at 0.
  TZVMemoryStream& MarkerStream(Integer idx);

  // Appends a copy of `dataLen` bytes; returns the new index, or -1 when dataLen is negative,
  // above kMaxMarkerDataLength, or data is null with a non-zero length.
  Integer AddMarker(Byte marker, const void* data, int64_t dataLen);
  // Inserts a copy at idx (0..Count); false for a refused length (as AddMarker).
  // An index outside 0..Count raises EZVException (code 4).
  bool InsertMarker(Integer idx, const void* data, Byte marker, int64_t dataLen);
  // Replaces the data and the type at idx; false (and the marker unchanged) for a refused length.
  bool SetMarker(Integer idx, Byte marker, const void* data, int64_t dataLen);

  // First marker of that type, -1 when none.
  Integer IndexOf(Byte marker) const;
  void DeleteMarker(Integer idx);
  void DeleteMarkerInstances(Byte markerType);
  void Clear();
  // Removes every marker whose type is not in `types`.
  void ClearExcept(const std::vector<Byte>& types);
  // nullptr does nothing; otherwise this list becomes a copy of *source.
  void Assign(const TZVMarkerList* source);

  // Orders the markers for writing: by type ascending; ICC_PROFILE chunks of APP2 by their
  // sequence number; then an Exif APP1 marker leads the APP1 markers. Equal keys keep their
  // order (stable), so the result is fully defined.
  void Sort();

  // Private stream form: byte 0, a 32-bit count, then per marker its type (1 byte), its data
  // length (32 bits) and its data; little-endian.
  void SaveToStream(TZVStream& stream) const;
  // Clears the list and reads the form above. False (and an empty list) when the data is
  // truncated or a count or length is out of range.
  bool LoadFromStream(TZVStream& stream);

 private:
  void CheckIndex(Integer idx) const;
  static bool LengthAcceptable(const void* data, int64_t dataLen);
  static std::unique_ptr<TZVMemoryStream> MakeData(const void* data, int64_t dataLen);

  std::vector<std::unique_ptr<TZVMemoryStream>> fData;  // one stream per marker
  std::vector<Integer> fType;                           // the type byte of each marker
};

}  // namespace zelvaro
