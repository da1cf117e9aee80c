// Opens colour profiles from memory: header facts, the engine's acceptance, and a short row
// translated into sRGB and L*a*b* in every input space the profile accepts. Also the
// length-prefixed stream form.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/stream.h"
#include "image/color_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvaro;
  if (size > (1u << 22)) return 0;
  TZVICC p;
  p.LoadFromBuffer(data, static_cast<Integer>(size));
  volatile size_t facts = p.Description().size() + p.Copyright().size() + p.InputColorSpace().size();
  (void)facts;
  if (p.IsValid()) {
    static TZVICC srgb, lab;
    if (!srgb.IsValid()) srgb.Assign_sRGBProfile();
    if (!lab.IsValid()) lab.Assign_LabProfileD50();
    uint8_t in[16 * 6], out[16 * 6];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 37 + (size ? data[i % size] : 0));
    for (int s = zvcmsRGB; s <= zvcmsYCBCR; ++s) {
      const auto space = static_cast<TZVCMSColorSpace>(s);
      if (!p.CheckTransform(space)) continue;
      p.Transform(srgb, space, zvcmsBGR, 0, 0, in, out, 16);
      p.Transform(lab, space, zvcmsCIELab, 0, 0, in, out, 16);
    }
    p.FreeTransform();
  }
  TZVMemStream mem(data, static_cast<int64_t>(size));
  TZVICC q;
  q.LoadFromStream(mem, false);
  return 0;
}
