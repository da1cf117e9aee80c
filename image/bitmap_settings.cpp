// The global settings the bitmap reads, kept in one place (the bitmap's other files do not
// include the settings header).
#include "core/settings.h"
#include "image/bitmap_internal.h"

namespace zelvaro::bitmap_internal {

int64_t SettingDefMinFileSize() { return ProcessSettings().DefMinFileSize(); }
bool SettingAutoFragmentBitmap() { return ProcessSettings().AutoFragmentBitmap(); }
bool SettingAutoLocateOnDisk() { return ProcessSettings().AutoLocateOnDisk(); }
std::string SettingTempPath() { return ProcessSettings().TempPath(); }

int32_t Gray(TRGB c) {
  const auto& s = ProcessSettings();
  return (c.r * s.RedToGrayCoef() + c.g * s.GreenToGrayCoef() + c.b * s.BlueToGrayCoef()) / 100;
}

}  // namespace zelvaro::bitmap_internal
