/*
 * Both helpers first look at the pixel format: a 1-bit image is used in place, and a copy is made
 * only where another format is needed. For palettes, Init has to succeed before Row is called,
 * because it selects the image the rows come from, the palette, and either the direct bit path or
 * the quantiser. The results may point at the caller's image, so that image must outlive them.
 */
#include "io/codecs/kit/palette_source.h"

#include <cstring>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/quantizer.h"

namespace zelvaro {

// Defined here, where TZVBitmap and TZVQuantizer are complete types; the unique_ptr members cannot
// be destroyed with the forward declarations of the header.
TZVPaletteSource::TZVPaletteSource() = default;
TZVPaletteSource::~TZVPaletteSource() = default;

bool TZVPaletteSource::Init(TZVBitmap& image, int32_t colours) {
  palette_.assign(static_cast<size_t>(colours), TRGB{0, 0, 0});
  src_ = &image;
  if (image.PixelFormat() == zv1g) {
    bits_ = true;
    if (colours > 1) palette_[1] = TRGB{255, 255, 255};
    return true;
  }
  if (image.PixelFormat() != zv24RGB) {
    copy_ = std::make_unique<TZVBitmap>();
    if (!copy_->Allocate(image.Width(), image.Height(), zv24RGB)) return false;
    copy_->CopyAndConvertFormat(image);
    copy_->RemoveAlphaChannel(false);
    src_ = copy_.get();
  }
  TZVArrayOfTRGB map;
  quantizer_ = std::make_unique<TZVQuantizer>(*src_, map, colours, false);
  // The quantiser's map may be shorter or longer than the palette: missing entries stay black and
  // extra ones are ignored.
  for (int32_t i = 0; i < colours && i < static_cast<int32_t>(map.size()); ++i) palette_[static_cast<size_t>(i)] = map[static_cast<size_t>(i)];
  return true;
}

void TZVPaletteSource::Row(int32_t y, uint8_t* indices) {
  const int32_t w = src_->Width();
  const uint8_t* r = src_->Scanline(y);
  if (!r) {
    std::memset(indices, 0, static_cast<size_t>(w));
    return;
  }
  if (bits_) {
    // The high bit is the leftmost pixel: x = 10 reads byte 1 and shifts right by 5.
    for (int32_t x = 0; x < w; ++x) indices[x] = (r[x >> 3] >> (7 - (x & 7))) & 1;
    return;
  }
  quantizer_->MapRow(reinterpret_cast<const TRGB*>(r), indices, w);
}

bool ZVMakeBilevel(TZVBitmap& source, TZVBilevel& out) {
  out.image = &source;
  out.copy.reset();
  out.colour0 = TRGB{0, 0, 0};
  out.colour1 = TRGB{255, 255, 255};
  if (source.PixelFormat() == zv1g) return true;
  const int32_t w = source.Width(), h = source.Height();
  if (source.PixelFormat() == zv24RGB) {
    // Exactly two distinct colours?
    TRGB c[2];
    int32_t found = 0;
    bool more = false;
    // Both loops end at the third distinct colour, so an image with many colours is usually given
    // up after a few pixels.
    for (int32_t y = 0; y < h && !more; ++y) {
      const uint8_t* r = source.Scanline(y);
      if (!r) continue;
      for (int32_t x = 0; x < w && !more; ++x) {
        const TRGB p{r[3 * x], r[3 * x + 1], r[3 * x + 2]};
        bool known = false;
        for (int32_t k = 0; k < found; ++k) known = known || (c[k].r == p.r && c[k].g == p.g && c[k].b == p.b);
        if (known) continue;
        if (found == 2) more = true;
        else c[found++] = p;
      }
    }
    if (found == 2 && !more) {
      const TZVGlobalSettings& s = ProcessSettings();
      auto grey = [&](TRGB p) { return p.r * s.RedToGrayCoef() + p.g * s.GreenToGrayCoef() + p.b * s.BlueToGrayCoef(); };
      // Both lines use the same comparison, so dark and light are different entries even when the
      // greys are equal; the colour met first then counts as dark.
      const TRGB dark = grey(c[1]) < grey(c[0]) ? c[1] : c[0];
      const TRGB light = grey(c[1]) < grey(c[0]) ? c[0] : c[1];
      out.copy = std::make_unique<TZVBitmap>();
      // The copy starts with all bits 0, which stands for the dark colour, so the loop has to set
      // bits for the light pixels only: x = 3 sets 0x10.
      if (!out.copy->Allocate(w, h, zv1g, 0.0)) return false;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* r = source.Scanline(y);
        uint8_t* d = out.copy->Scanline(y);
        if (!r || !d) continue;
        for (int32_t x = 0; x < w; ++x)
          if (r[3 * x] == light.b && r[3 * x + 1] == light.g && r[3 * x + 2] == light.r)
            d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      out.colour0 = dark;
      out.colour1 = light;
      out.image = out.copy.get();
      return true;
    }
  }
  // Images of one colour, or of three and more, also arrive here when they are zv24RGB.
  out.copy = std::make_unique<TZVBitmap>();
  if (!out.copy->Allocate(w, h, zv1g)) return false;
  out.copy->CopyAndConvertFormat(source);
  out.image = out.copy.get();
  return true;
}

}  // namespace zelvaro
