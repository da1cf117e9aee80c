// TZVIPTCInfoList: IPTC records (record number, dataset number, value bytes) with their
// conversion from and to the IPTC Information Interchange Model byte form, bare (as a TIFF tag
// holds it) or wrapped in a Photoshop image resource block (as a JPEG APP13 marker holds it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stream.h"
#include "core/types.h"

namespace zelvaro {

struct TZVIPTCInfo {
  Integer RecordNumber = 0;
  Integer DataSet = 0;
  Integer Length = 0;
  friend bool operator==(const TZVIPTCInfo&, const TZVIPTCInfo&) = default;
};

class TZVIPTCInfoList {
 public:
  // The largest value one record can hold (its length is a 32-bit signed field).
  static constexpr int64_t kMaxValueLength = INT32_MAX;

  Integer Count() const { return static_cast<Integer>(fInfo.size()); }

  // True after any change through the list's operations; False after LoadFromStandardBuffer.
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool value) { fUserChanged = value; }

  // The value bytes as text (empty for an invalid index). Text is UTF-8, which is also the
  // 8-bit code page of the system, so the bytes pass through unchanged.
  std::string StringItem(Integer idx) const;
  // Replaces the value; an invalid index raises EZVException (code 4).
  void SetStringItem(Integer idx, const std::string& value);

  // An invalid index raises EZVException (code 4).
  Integer RecordNumber(Integer idx) const;
  void SetRecordNumber(Integer idx, Integer value);
  Integer DataSet(Integer idx) const;
  void SetDataSet(Integer idx, Integer value);

  // nullptr and 0 for an invalid index (and nullptr for an empty value).
  const Byte* GetItemData(Integer idx) const;
  Integer GetItemLength(Integer idx) const;

  Integer AddStringItem(Integer recordNumber, Integer dataSet, const std::string& value);
  // Appends a copy of `bufferLength` bytes; -1 when the length is negative, above
  // kMaxValueLength, or the buffer is null with a non-zero length.
  Integer AddBufferItem(Integer recordNumber, Integer dataSet, const void* buffer, int64_t bufferLength);
  // Inserts at idx (0..Count); an index outside raises EZVException (code 4).
  void InsertStringItem(Integer idx, Integer recordNumber, Integer dataSet, const std::string& value);

  // First record with both numbers, -1 when none.
  Integer IndexOf(Integer recordNumber, Integer dataSet) const;
  void DeleteItem(Integer idx);
  void Clear();
  // nullptr does nothing; otherwise this list becomes a copy of *source.
  void Assign(const TZVIPTCInfoList* source);

  // Reads the IIM byte form, bare or inside a "Photoshop 3.0" resource block. True when at
  // least one record was read.
  bool LoadFromStandardBuffer(const void* buffer, int64_t bufferLength);
  // Writes the IIM byte form; an empty list gives an empty buffer. With writeHeader the records
  // are wrapped in a "Photoshop 3.0" resource block of type 0x0404. Record (2, 0), empty values
  // and records whose numbers do not fit in a byte are not written.
  std::vector<Byte> SaveToStandardBuffer(bool writeHeader) const;
  void SaveToStandardBuffer(std::vector<Byte>& buffer, int64_t& bufferLength, bool writeHeader) const;

  // Private stream form: a 32-bit 0, a 32-bit count, then per record RecordNumber, DataSet and
  // Length (32 bits each) and the value bytes; little-endian.
  void SaveToStream(TZVStream& stream) const;
  // Clears the list and reads the form above. False (and an empty list) when the data is
  // truncated or a count or length is out of range.
  bool LoadFromStream(TZVStream& stream);

 private:
  void CheckIndex(Integer idx) const;
  bool ValidIndex(Integer idx) const { return idx >= 0 && idx < Count(); }
  void Append(Integer recordNumber, Integer dataSet, const Byte* data, size_t length);

  std::vector<std::vector<Byte>> fBuffer;  // value bytes, one per record
  std::vector<TZVIPTCInfo> fInfo;          // numbers and length, parallel to fBuffer
  bool fUserChanged = false;
};

// The name the parameters use for the IPTC list.
using TZVIPTCList = TZVIPTCInfoList;

}  // namespace zelvaro
