// Parses IPTC blocks (bare or in a Photoshop resource) and the private stream forms of the IPTC
// and JPEG marker lists; what is read must write and read back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "image/iptc.h"
#include "image/marker_list.h"

namespace {

using namespace zelvaro;

bool SameRecord(const TZVIPTCInfoList& a, Integer i, const TZVIPTCInfoList& b, Integer j) {
  if (a.RecordNumber(i) != b.RecordNumber(j) || a.DataSet(i) != b.DataSet(j)) return false;
  return a.StringItem(i) == b.StringItem(j);
}

void CheckIptcRoundTrip(const TZVIPTCInfoList& l) {
  {
    TZVMemoryStream s;
    l.SaveToStream(s);
    s.SetPosition(0);
    TZVIPTCInfoList back;
    if (!back.LoadFromStream(s) || back.Count() != l.Count()) std::abort();
    for (Integer i = 0; i < l.Count(); ++i)
      if (!SameRecord(l, i, back, i)) std::abort();
  }
  // Records that the writer keeps: every non-empty value except the record version (2, 0),
  // with numbers that fit in a byte.
  std::vector<Integer> kept;
  for (Integer i = 0; i < l.Count(); ++i)
    if (!(l.RecordNumber(i) == 2 && l.DataSet(i) == 0) && l.GetItemLength(i) > 0 && l.RecordNumber(i) >= 0 &&
        l.RecordNumber(i) <= 255 && l.DataSet(i) >= 0 && l.DataSet(i) <= 255)
      kept.push_back(i);
  // A first record numbered 0x1C reads as a run of tag markers; IIM record numbers are 1..9, so
  // such blocks are not expected to round-trip.
  for (Integer i : kept)
    if (l.RecordNumber(i) == 0x1C) return;
  for (bool header : {false, true}) {
    std::vector<Byte> b = l.SaveToStandardBuffer(header);
    if ((b.size() & 1) != 0) std::abort();
    TZVIPTCInfoList back;
    bool ok = back.LoadFromStandardBuffer(b.data(), static_cast<int64_t>(b.size()));
    Integer offset = header ? 0 : 1;  // the bare form starts with its own version record
    if (l.Count() == 0) {
      if (ok || !b.empty()) std::abort();
      continue;
    }
    if (back.Count() != static_cast<Integer>(kept.size()) + offset) std::abort();
    for (size_t k = 0; k < kept.size(); ++k)
      if (!SameRecord(l, kept[k], back, static_cast<Integer>(k) + offset)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const auto n = static_cast<int64_t>(size - 1);
  switch (data[0] % 3) {
    case 0: {
      TZVIPTCInfoList l;
      bool ok = l.LoadFromStandardBuffer(body, n);
      if (ok != (l.Count() > 0) || (n > 0 && l.UserChanged())) std::abort();
      CheckIptcRoundTrip(l);
      break;
    }
    case 1: {
      TZVMemStream s(body, n);
      TZVIPTCInfoList l;
      if (!l.LoadFromStream(s) && l.Count() != 0) std::abort();
      CheckIptcRoundTrip(l);
      break;
    }
    default: {
      TZVMemStream s(body, n);
      TZVMarkerList l;
      if (!l.LoadFromStream(s) && l.Count() != 0) std::abort();
      TZVMarkerList copy(l);
      copy.Sort();
      if (copy.Count() != l.Count()) std::abort();
      TZVMemoryStream out;
      l.SaveToStream(out);
      out.SetPosition(0);
      TZVMarkerList back;
      if (!back.LoadFromStream(out) || back.Count() != l.Count()) std::abort();
      break;
    }
  }
  return 0;
}
