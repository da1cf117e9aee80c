// Reads the header, the directory chain and every tag value of a TIFF stream, in classic and
// BigTIFF layout, through the buffered reader the TIFF codec uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/stream.h"
#include "io/tiff_structure.h"

namespace {

using namespace zelvaro;

// Every read below goes through the first entry of a tag, and each may copy up to the whole
// input, so a directory is visited by distinct tags and at most kMaxVisitedTags of them: the
// work per input stays linear in its size however many entries a directory declares.
constexpr size_t kMaxVisitedTags = 256;

void ReadEveryValue(TZVTIFFIFDReader& r) {
  std::vector<bool> seen(65536, false);
  size_t visited = 0;
  for (const TZVTIFFTag& t : std::vector<TZVTIFFTag>(r.Tags())) {
    if (seen[t.Tag] || visited == kMaxVisitedTags) continue;
    seen[t.Tag] = true;
    ++visited;
    if (r.FindTAG(t.Tag) < 0 || r.Tags()[static_cast<size_t>(r.FindTAG(t.Tag))].Tag != t.Tag) std::abort();
    Integer tag = t.Tag;
    r.GetDataNum(tag);
    r.GetDataType(tag);
    r.GetDataPos(tag);
    int64_t bytes = r.GetDataLengthInBytes(tag);
    r.GetItem(tag, 0);
    r.GetItem(tag, r.GetDataNum(tag) - 1);
    r.GetItemAsDouble(tag, 1);
    r.ReadInteger(tag, -1, 0);
    r.ReadRational(tag, -1);
    r.ReadURational(tag, -1);
    std::vector<int64_t> ints = r.ReadArrayIntegers(tag);
    if (!ints.empty() && static_cast<int64_t>(ints.size()) != r.GetDataNum(tag)) std::abort();
    std::vector<Byte> raw = r.ReadRawDataAsArrayOfByte(tag);
    if (!raw.empty() && static_cast<int64_t>(raw.size()) != bytes) std::abort();
    Byte small[16];
    r.ReadRawData(tag, small, sizeof(small));
    r.ReadRawDataAsStream(tag);
    r.ReadString(tag, true);
    r.ReadString(tag, false);
    r.ReadWideString(tag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZVMemStream mem(data, static_cast<int64_t>(size));
  TZVBufferedReadStream buf(mem, 8192, false);
  TZVTIFFIFDReader r;
  uint64_t first = 0;
  if (r.ReadHeader(buf, 0, first)) {
    Integer pages = 0;
    r.ReadIFD(0, pages, first);
    if (pages < 0) std::abort();
    for (Integer page = 0; page < pages && page < 4; ++page) {
      Integer again = -1;
      if (!r.ReadIFD(page, again, first) || again != pages) std::abort();
      ReadEveryValue(r);
      // Sub-directories the TIFF reader follows: EXIF, GPS and sub-IFDs, in classic layout.
      TZVTIFFIFDReader sub(r);
      for (Integer tag : {34665, 34853, 330}) {
        uint64_t at = r.ReadInteger(tag, 0) > 0 ? static_cast<uint64_t>(r.ReadInteger(tag, 0)) : 0;
        if (at == 0) continue;
        sub.SetIsBigTIFF(false);
        if (sub.ReadIFD(at)) ReadEveryValue(sub);
      }
    }
  }
  // The same bytes as an EXIF block with a header the caller has read.
  if (size >= 8) {
    TZVTIFFIFDReader exif;
    if (exif.ReadHeader(mem, 0, first, data)) {
      Integer pages = 0;
      if (exif.ReadIFD(1, pages, first)) ReadEveryValue(exif);
    }
  }
  return 0;
}
