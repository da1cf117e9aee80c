// Files that fail (or warn) for four different reasons, for the tests that show the reasons
// reach the controller and zvimage: a truncated BMP, a BMP of a variant no reader handles
// (JPEG compression), a file of a format without a codec (Photoshop), and a missing file.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bmp_writer.h"

namespace zelvaro::test {

struct TReasonFiles {
  std::string truncated;    // 4 x 4, 24 bits: the last two stored rows (the top ones) are missing
  std::string unsupported;  // compression 4 (JPEG) in a plain BMP
  std::string noCodec;      // a Photoshop header
  std::string missing;      // does not exist
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& v) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

inline TReasonFiles MakeReasonFiles(const std::filesystem::path& dir) {
  TReasonFiles f;
  f.truncated = (dir / "cut.bmp").string();
  const size_t size = WriteBmp24(f.truncated, 4, 4, [](int32_t, int32_t) { return TRGBPixel{200, 100, 50}; });
  std::filesystem::resize_file(f.truncated, size - 2 * 12);

  f.unsupported = (dir / "jpeg-in.bmp").string();
  std::vector<uint8_t> v = BmpHeaders(2, 2, 24, 0, 100);
  v[30] = 4;  // compression: JPEG
  v.resize(v.size() + 100, 0);
  WriteBytes(f.unsupported, v);

  f.noCodec = (dir / "layers.psd").string();
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 8, 0, 3};
  psd.resize(200, 0);
  WriteBytes(f.noCodec, psd);

  f.missing = (dir / "not-there.bmp").string();
  return f;
}

}  // namespace zelvaro::test
