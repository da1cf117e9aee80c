// Loads a saved-parameters stream. Whatever loads must save and load again to the same bytes;
// whatever fails must leave the parameters unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/stream.h"
#include "io/params.h"

namespace {

std::vector<uint8_t> Saved(const zelvaro::TIOParams& p) {
  zelvaro::TZVMemoryStream m;
  if (!p.SaveToStream(m)) std::abort();
  return m.TakeData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvaro;
  static const std::vector<uint8_t> kDefaults = Saved(TIOParams());
  TZVMemStream in(data, static_cast<int64_t>(size));
  TIOParams p;
  const bool check = size > 0 && (data[size - 1] & 1);
  if (!p.LoadFromStream(in, check)) {
    if (in.Position() != 0 || Saved(p) != kDefaults) std::abort();
    return 0;
  }
  // Exercise the loaded values through the derived views.
  (void)p.ImageInfoStr();
  (void)p.FileTypeStr();
  (void)p.ImageDelayTime();
  (void)p.ContainsInfo();
  (void)p.Dict();
  (void)p.EXIF_GPSLatitude_Str();
  (void)p.EXIF_DateTime2();
  p.CheckHasEXIFData();
  const std::vector<uint8_t> once = Saved(p);
  TZVMemoryStream again(once);
  TIOParams q;
  if (!q.LoadFromStream(again, true)) std::abort();
  if (Saved(q) != once) std::abort();
  return 0;
}
