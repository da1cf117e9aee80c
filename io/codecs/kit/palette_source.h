// Index rows for writers of palette files (TGA, PCX): a palette of at most N colours for an image
// and each row's indices into it. A zv1g image gives black and white with its bits as indices;
// any other image is read through a zv24RGB copy and the colour quantiser (exact colours when
// there are at most N, a grey ramp for grey images, NeuQuant or the box quantiser otherwise).
// Also the two-colour reduction of 1-bit writers. The source image is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/types.h"

namespace zelvaro {

class TZVBitmap;
class TZVQuantizer;

class TZVPaletteSource {
 public:
  TZVPaletteSource();
  ~TZVPaletteSource();
  // False when a copy cannot be allocated.
  bool Init(TZVBitmap& image, int32_t colours);
  // The palette, `colours` entries (unused ones black).
  const std::vector<TRGB>& Palette() const { return palette_; }
  // Row y's indices, one a byte, `width` of them.
  void Row(int32_t y, uint8_t* indices);

 private:
  TZVBitmap* src_ = nullptr;
  std::unique_ptr<TZVBitmap> copy_;
  std::unique_ptr<TZVQuantizer> quantizer_;
  std::vector<TRGB> palette_;
  bool bits_ = false;
};

// A 1-bit form of an image: a zv1g image is used as it is (black 0, white 1); a zv24RGB image of
// exactly two distinct colours maps the darker one (by the grey coefficients) to 0 and the other
// to 1; any other image goes through the conversion to zv1g. `image` is what to write.
struct TZVBilevel {
  TZVBitmap* image = nullptr;
  std::unique_ptr<TZVBitmap> copy;
  TRGB colour0{0, 0, 0};
  TRGB colour1{255, 255, 255};
};
// False when a copy cannot be allocated.
bool ZVMakeBilevel(TZVBitmap& source, TZVBilevel& out);

}  // namespace zelvaro
