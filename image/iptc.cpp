/*
 * Holds IPTC records in two parallel vectors, value bytes in fBuffer and numbers with length in
 * fInfo, and converts them between a tagged byte form and a private stream form. Whatever adds,
 * removes or replaces a record must treat both vectors alike at the same index, since the save
 * routines walk them together. Both loaders empty the list first and add records through Append,
 * which leaves the change flag to its caller. The byte form drops some records on saving, while
 * the stream form keeps them all.
 */
#include "image/iptc.h"

#include <algorithm>
#include <cstring>

#include "core/exception.h"

namespace zelvaro {

namespace {

constexpr Byte kTagMarker = 0x1C;
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";  // 13 characters
constexpr Byte kIPTCResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
// 13 signature bytes and a zero, 6 bytes of resource signature and type, 2 for the empty padded
// name and 4 for the size make 26; the size therefore starts at 22.
constexpr size_t kResourceHeaderSize = 26;
constexpr size_t kResourceSizeOffset = 22;
// A complete record in the form written below: marker, record 2, dataset 0, length 2, value 00 02.
constexpr Byte kVersionRecord[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};

// Where the data of the IPTC image resource that starts at `pos` (just after "8BIM" 0x04 0x04)
// begins: behind its padded Pascal name and its 4-byte size. Returns `pos` unchanged when the
// resource header does not fit in the buffer.
size_t ResourceDataStart(const Byte* p, size_t len, size_t pos) {
  if (pos >= len) return pos;
  // The field counts its own length byte. An empty name gives 1, padded to 2, so the data starts
  // at pos + 6; a 5-character name gives 6 and needs no padding.
  size_t nameField = 1 + size_t{p[pos]};
  if (nameField & 1) ++nameField;  // the name field is padded to an even length
  if (nameField + 4 > len - pos) return pos;
  return pos + nameField + 4;
}

// The setters and the stream form accept any Integer, so the one-byte range is checked only when
// the byte form is written.
bool Writable(const TZVIPTCInfo& info) {
  return info.RecordNumber >= 0 && info.RecordNumber <= 255 && info.DataSet >= 0 && info.DataSet <= 255;
}

}  // namespace

void TZVIPTCInfoList::CheckIndex(Integer idx) const {
  if (!ValidIndex(idx)) throw EZVException(zveIndexOutOfBounds, idx);
}

// With length 0 the data pointer is not touched and may be null. Callers keep length within
// kMaxValueLength, so the cast to Integer keeps its value.
void TZVIPTCInfoList::Append(Integer recordNumber, Integer dataSet, const Byte* data, size_t length) {
  std::vector<Byte> value;
  if (length > 0) value.assign(data, data + length);
  fBuffer.push_back(std::move(value));
  fInfo.push_back(TZVIPTCInfo{recordNumber, dataSet, static_cast<Integer>(length)});
}

std::string TZVIPTCInfoList::StringItem(Integer idx) const {
  if (!ValidIndex(idx)) return {};
  const auto& b = fBuffer[static_cast<size_t>(idx)];
  return std::string(b.begin(), b.end());
}

void TZVIPTCInfoList::SetStringItem(Integer idx, const std::string& value) {
  CheckIndex(idx);
  // Both checks come before the first change, so a refused call leaves the record and the change
  // flag as they were.
  if (value.size() > static_cast<size_t>(kMaxValueLength)) throw EZVException(zveInvalidSource);
  auto i = static_cast<size_t>(idx);
  fBuffer[i].assign(value.begin(), value.end());
  // Must follow the buffer's size: SaveToStream writes this number and a reader takes that many
  // bytes after it.
  fInfo[i].Length = static_cast<Integer>(value.size());
  fUserChanged = true;
}

Integer TZVIPTCInfoList::RecordNumber(Integer idx) const {
  CheckIndex(idx);
  return fInfo[static_cast<size_t>(idx)].RecordNumber;
}

void TZVIPTCInfoList::SetRecordNumber(Integer idx, Integer value) {
  CheckIndex(idx);
  fInfo[static_cast<size_t>(idx)].RecordNumber = value;
  fUserChanged = true;
}

Integer TZVIPTCInfoList::DataSet(Integer idx) const {
  CheckIndex(idx);
  return fInfo[static_cast<size_t>(idx)].DataSet;
}

void TZVIPTCInfoList::SetDataSet(Integer idx, Integer value) {
  CheckIndex(idx);
  fInfo[static_cast<size_t>(idx)].DataSet = value;
  fUserChanged = true;
}

const Byte* TZVIPTCInfoList::GetItemData(Integer idx) const {
  if (!ValidIndex(idx)) return nullptr;
  const auto& b = fBuffer[static_cast<size_t>(idx)];
  // The pointer refers to the list's own storage and goes stale once this value is replaced or
  // removed.
  return b.empty() ? nullptr : b.data();
}

Integer TZVIPTCInfoList::GetItemLength(Integer idx) const {
  if (!ValidIndex(idx)) return 0;
  return fInfo[static_cast<size_t>(idx)].Length;
}

Integer TZVIPTCInfoList::AddStringItem(Integer recordNumber, Integer dataSet, const std::string& value) {
  // Shares the limits of AddBufferItem, so a value that is too long gives -1 here, whereas
  // SetStringItem and InsertStringItem throw.
  return AddBufferItem(recordNumber, dataSet, value.data(), static_cast<int64_t>(value.size()));
}

Integer TZVIPTCInfoList::AddBufferItem(Integer recordNumber, Integer dataSet, const void* buffer,
                                       int64_t bufferLength) {
  if (bufferLength < 0 || bufferLength > kMaxValueLength) return -1;
  if (buffer == nullptr && bufferLength != 0) return -1;
  Append(recordNumber, dataSet, static_cast<const Byte*>(buffer), static_cast<size_t>(bufferLength));
  fUserChanged = true;
  return Count() - 1;
}

void TZVIPTCInfoList::InsertStringItem(Integer idx, Integer recordNumber, Integer dataSet,
                                       const std::string& value) {
  // CheckIndex would not do here, because idx equal to Count() is allowed and appends.
  if (idx < 0 || idx > Count()) throw EZVException(zveIndexOutOfBounds, idx);
  if (value.size() > static_cast<size_t>(kMaxValueLength)) throw EZVException(zveInvalidSource);
  fBuffer.insert(fBuffer.begin() + idx, std::vector<Byte>(value.begin(), value.end()));
  fInfo.insert(fInfo.begin() + idx, TZVIPTCInfo{recordNumber, dataSet, static_cast<Integer>(value.size())});
  fUserChanged = true;
}

Integer TZVIPTCInfoList::IndexOf(Integer recordNumber, Integer dataSet) const {
  for (size_t i = 0; i < fInfo.size(); ++i)
    if (fInfo[i].RecordNumber == recordNumber && fInfo[i].DataSet == dataSet) return static_cast<Integer>(i);
  return -1;
}

void TZVIPTCInfoList::DeleteItem(Integer idx) {
  CheckIndex(idx);
  fBuffer.erase(fBuffer.begin() + idx);
  fInfo.erase(fInfo.begin() + idx);
  fUserChanged = true;
}

void TZVIPTCInfoList::Clear() {
  fBuffer.clear();
  fInfo.clear();
  fUserChanged = true;
}

void TZVIPTCInfoList::Assign(const TZVIPTCInfoList* source) {
  if (source == nullptr) return;
  if (source != this) {
    fBuffer = source->fBuffer;
    fInfo = source->fInfo;
  }
  fUserChanged = true;
}

bool TZVIPTCInfoList::LoadFromStandardBuffer(const void* buffer, int64_t bufferLength) {
  Clear();
  if (buffer == nullptr || bufferLength <= 0) return false;
  const auto* p = static_cast<const Byte*>(buffer);
  const auto len = static_cast<size_t>(bufferLength);
  size_t pos = 0;

  if (len >= 13 && std::memcmp(p, kPhotoshopSignature, 13) == 0) {
    // Takes the first place where the six bytes occur instead of stepping from resource to
    // resource.
    const Byte* hit = std::search(p, p + len, kIPTCResource, kIPTCResource + sizeof(kIPTCResource));
    if (hit == p + len) {
      // Clear has set the flag, and this return bypasses the reset at the end.
      fUserChanged = false;
      return false;
    }
    pos = ResourceDataStart(p, len, static_cast<size_t>(hit - p) + sizeof(kIPTCResource));
  }

  // The first record starts at the first 0x1C; of several 0x1C bytes in a row, the last.
  while (pos < len && p[pos] != kTagMarker) ++pos;
  while (pos + 1 < len && p[pos + 1] == kTagMarker) ++pos;

  // Records must follow each other directly; the first other byte, such as the padding zero or the
  // start of the next resource, ends the list.
  while (pos < len && p[pos] == kTagMarker) {
    // The shortest record header is 5 bytes: marker, record, dataset and a two-byte length. A
    // record that is cut off ends the loop but keeps those already read.
    if (len - pos < 5) break;
    Integer record = p[pos + 1];
    Integer dataSet = p[pos + 2];
    int64_t valueLen;
    size_t start;
    if (p[pos + 3] & 0x80) {
      // Extended dataset: the length is the 32-bit value behind the two length bytes. A
      // negative value counts as its magnitude, computed in 64 bits.
      if (len - pos < 9) break;
      // Length bytes 80 04 00 00 9C 40 give 40000 with the value 9 bytes after the marker. The
      // smallest int32 becomes 2147483648, one above kMaxValueLength, and is refused below.
      auto v = static_cast<int32_t>(LoadU32BE(p + pos + 5));
      valueLen = v < 0 ? -static_cast<int64_t>(v) : v;
      start = pos + 9;
    } else {
      valueLen = LoadU16BE(p + pos + 3);
      start = pos + 5;
    }
    // The header checks above guarantee start <= len, so the unsigned subtraction cannot wrap.
    if (valueLen > kMaxValueLength || static_cast<uint64_t>(valueLen) > len - start) break;
    Append(record, dataSet, p + start, static_cast<size_t>(valueLen));
    pos = start + static_cast<size_t>(valueLen);
  }

  fUserChanged = false;
  return Count() > 0;
}

// A list that is not empty but has all its records skipped still yields the header or the version
// record alone.
std::vector<Byte> TZVIPTCInfoList::SaveToStandardBuffer(bool writeHeader) const {
  std::vector<Byte> out;
  if (fInfo.empty()) return out;
  if (writeHeader) {
    out.assign(kResourceHeaderSize, 0);
    std::memcpy(out.data(), kPhotoshopSignature, 13);  // byte 13 stays 0
    std::memcpy(out.data() + 14, kIPTCResource, sizeof(kIPTCResource));
    // bytes 20, 21: empty name; bytes 22..25: resource size, filled in below
  } else {
    out.assign(kVersionRecord, kVersionRecord + sizeof(kVersionRecord));
  }
  const size_t recordsStart = out.size();
  for (size_t i = 0; i < fInfo.size(); ++i) {
    const TZVIPTCInfo& info = fInfo[i];
    const auto& value = fBuffer[i];
    // In the bare form the version record written above already stands for (2, 0), so a stored one
    // would repeat it.
    if ((info.RecordNumber == 2 && info.DataSet == 0) || value.empty()) continue;
    // Numbers that do not fit the byte the form has for them cannot be written; writing their
    // low byte would turn them into a different record.
    if (!Writable(info)) continue;
    out.push_back(kTagMarker);
    out.push_back(static_cast<Byte>(info.RecordNumber));
    out.push_back(static_cast<Byte>(info.DataSet));
    const auto n = static_cast<uint32_t>(value.size());
    Byte len[6];
    // 32767 is 7F FF and still fits the short form. 32768 would set the top bit, which the loader
    // reads as the mark of an extended length.
    if (n < 32768) {
      StoreU16BE(len, static_cast<uint16_t>(n));
      out.insert(out.end(), len, len + 2);
    } else {
      // The top bit marks the extended form and the low part says that 4 length bytes follow.
      len[0] = 0x80;
      len[1] = 0x04;
      StoreU32BE(len + 2, n);
      out.insert(out.end(), len, len + 6);
    }
    out.insert(out.end(), value.begin(), value.end());
  }
  // Taken before the padding, so the size field leaves the pad byte out. One 4-byte value gives 9
  // record bytes and a block of 35, padded to 36, with 9 stored as the size.
  const size_t recordBytes = out.size() - recordsStart;
  if (out.size() & 1) out.push_back(0);
  if (writeHeader) StoreU32BE(out.data() + kResourceSizeOffset, static_cast<uint32_t>(recordBytes));
  return out;
}

void TZVIPTCInfoList::SaveToStandardBuffer(std::vector<Byte>& buffer, int64_t& bufferLength,
                                           bool writeHeader) const {
  buffer = SaveToStandardBuffer(writeHeader);
  bufferLength = static_cast<int64_t>(buffer.size());
}

// Nothing is filtered here, so empty values and numbers above 255 survive a round trip that the
// byte form would not give them.
void TZVIPTCInfoList::SaveToStream(TZVStream& stream) const {
  stream.WriteI32LE(0);
  stream.WriteI32LE(Count());
  for (size_t i = 0; i < fInfo.size(); ++i) {
    stream.WriteI32LE(fInfo[i].RecordNumber);
    stream.WriteI32LE(fInfo[i].DataSet);
    stream.WriteI32LE(fInfo[i].Length);
    if (!fBuffer[i].empty()) stream.WriteBuffer(fBuffer[i].data(), static_cast<int64_t>(fBuffer[i].size()));
  }
}

bool TZVIPTCInfoList::LoadFromStream(TZVStream& stream) {
  Clear();
  TZVReader r(stream);
  r.I32LE();  // form version, ignored
  int32_t count = r.I32LE();
  // Dividing the remaining bytes avoids an overflow in count * 12; 30 bytes left allow a count of
  // at most 2.
  bool ok = r.Ok() && count >= 0 && count <= r.Remaining() / 12;  // 12 bytes per record at least
  std::vector<Byte> value;
  for (int32_t i = 0; ok && i < count; ++i) {
    Integer record = r.I32LE();
    Integer dataSet = r.I32LE();
    int32_t len = r.I32LE();
    // Checked before the resize, so a corrupt length cannot ask for more memory than the stream
    // has bytes left.
    if (!r.Ok() || len < 0 || len > r.Remaining()) {
      ok = false;
      break;
    }
    value.resize(static_cast<size_t>(len));
    if (len > 0 && !r.Bytes(value.data(), len)) {
      ok = false;
      break;
    }
    Append(record, dataSet, value.data(), value.size());
  }
  // One bad record discards the whole list, unlike the byte form, which keeps the records before
  // the damage.
  if (!ok) Clear();
  // Set on failure too, because the previous records are gone either way.
  fUserChanged = true;
  return ok;
}

}  // namespace zelvaro
