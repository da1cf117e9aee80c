// Temporary stand-in for the process-wide settings the bitmap reads, with the same property
// names and defaults. Replaced by core/settings.h when that lands.
#pragma once

#include <cstdint>
#include <string>

namespace zelvaro::bitmap_standin {

class TZVGlobalSettings {
 public:
  int64_t DefMinFileSize() const { return fDefMinFileSize; }
  void SetDefMinFileSize(int64_t v) { fDefMinFileSize = v; }
  bool AutoFragmentBitmap() const { return fAutoFragmentBitmap; }
  void SetAutoFragmentBitmap(bool v) { fAutoFragmentBitmap = v; }
  bool AutoLocateOnDisk() const { return fAutoLocateOnDisk; }
  void SetAutoLocateOnDisk(bool v) { fAutoLocateOnDisk = v; }
  const std::string& TempPath() const { return fTempPath; }
  void SetTempPath(const std::string& v) { fTempPath = v; }
  int32_t RedToGrayCoef() const { return fRedToGrayCoef; }
  void SetRedToGrayCoef(int32_t v) { fRedToGrayCoef = v; }
  int32_t GreenToGrayCoef() const { return fGreenToGrayCoef; }
  void SetGreenToGrayCoef(int32_t v) { fGreenToGrayCoef = v; }
  int32_t BlueToGrayCoef() const { return fBlueToGrayCoef; }
  void SetBlueToGrayCoef(int32_t v) { fBlueToGrayCoef = v; }

 private:
  int64_t fDefMinFileSize = -1;
  bool fAutoFragmentBitmap = true;
  bool fAutoLocateOnDisk = true;
  std::string fTempPath;
  int32_t fRedToGrayCoef = 21;
  int32_t fGreenToGrayCoef = 71;
  int32_t fBlueToGrayCoef = 8;
};

inline TZVGlobalSettings& ProcessSettings() {
  static TZVGlobalSettings settings;
  return settings;
}

}  // namespace zelvaro::bitmap_standin

namespace zelvaro {
// The settings accessor the bitmap code uses.
using bitmap_standin::ProcessSettings;
}  // namespace zelvaro
