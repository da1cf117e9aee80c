#include "tools/zvimage/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap.h"

namespace zelvaro {

TZVRenderGeometry RenderGeometry(int32_t imageWidth, int32_t imageHeight, const TZVRenderOptions& options) {
  TZVRenderGeometry g;
  if (imageWidth <= 0 || imageHeight <= 0 || options.Width <= 0 || options.Height <= 0) return g;
  double s = options.Fit ? 1.0 : options.Zoom / 100.0;
  if (options.Fit && imageWidth >= 2 && imageHeight >= 2)
    s = std::min(static_cast<double>(options.Width) / imageWidth, static_cast<double>(options.Height) / imageHeight);
  if (!(s > 0) || !std::isfinite(s)) s = 1;
  g.Scale = s;
  // At least one pixel; at most what 64 bits hold comfortably (the view side is tiny anyway).
  g.DrawnWidth = std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(imageWidth * s), 1, INT64_C(1) << 40));
  g.DrawnHeight = std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(imageHeight * s), 1, INT64_C(1) << 40));
  g.OffsetX = g.DrawnWidth < options.Width ? static_cast<int32_t>((options.Width - g.DrawnWidth) / 2) : 0;
  g.OffsetY = g.DrawnHeight < options.Height ? static_cast<int32_t>((options.Height - g.DrawnHeight) / 2) : 0;
  g.VisibleWidth = static_cast<int32_t>(std::min<int64_t>(g.DrawnWidth, options.Width - g.OffsetX));
  g.VisibleHeight = static_cast<int32_t>(std::min<int64_t>(g.DrawnHeight, options.Height - g.OffsetY));
  return g;
}

bool RenderImage(TZVBitmap& image, const TZVRenderOptions& options, TZVBitmap& picture, std::string& reason) {
  if (image.IsEmpty()) {
    reason = "the image is empty";
    return false;
  }
  if (!picture.Allocate(options.Width, options.Height, static_cast<TColor>(options.Background), 255)) {
    reason = "not enough memory for a " + std::to_string(options.Width) + " x " + std::to_string(options.Height) +
             " picture";
    return false;
  }
  const TZVRenderGeometry g = RenderGeometry(image.Width(), image.Height(), options);
  if (g.VisibleWidth <= 0 || g.VisibleHeight <= 0) return true;

  // Only the source pixels the visible part needs (plus one for the filters' reach).
  const int32_t srcW = static_cast<int32_t>(std::min<int64_t>(
      image.Width(), static_cast<int64_t>(std::ceil(g.VisibleWidth / g.Scale)) + 1));
  const int32_t srcH = static_cast<int32_t>(std::min<int64_t>(
      image.Height(), static_cast<int64_t>(std::ceil(g.VisibleHeight / g.Scale)) + 1));
  TZVBitmap part;
  if (srcW < image.Width() || srcH < image.Height())
    part = TZVBitmap(image, Rect(0, 0, srcW - 1, srcH - 1));
  else
    part.Assign(&image);
  if (part.PixelFormat() != zv24RGB) part.SetPixelFormat(zv24RGB);
  if (part.PixelFormat() != zv24RGB || part.IsEmpty()) {
    reason = "cannot convert the image for drawing";
    return false;
  }
  // The part at the zoom: its size follows the drawn size of the whole image.
  const int64_t partW = srcW == image.Width() ? g.DrawnWidth : std::max<int64_t>(g.VisibleWidth, std::llrint(srcW * g.Scale));
  const int64_t partH = srcH == image.Height() ? g.DrawnHeight : std::max<int64_t>(g.VisibleHeight, std::llrint(srcH * g.Scale));
  part.Resample(static_cast<int32_t>(partW), static_cast<int32_t>(partH), options.Filter);
  if (part.Width() != partW || part.Height() != partH) {
    reason = "cannot scale the image to " + std::to_string(partW) + " x " + std::to_string(partH);
    return false;
  }
  // Copy (or blend onto the background) the visible rows: c * a + bg * (255 - a), rounded.
  TZVBitmap* alpha = part.AlphaChannelOpt();
  const TRGB bg = TColor2TRGB(options.Background);
  const int32_t vw = g.VisibleWidth;
  std::vector<uint8_t> alphaRow(static_cast<size_t>(vw), 255);
  for (int32_t y = 0; y < g.VisibleHeight; ++y) {
    if (alpha) std::memcpy(alphaRow.data(), alpha->Scanline(y), alphaRow.size());
    const uint8_t* src = part.Scanline(y);
    uint8_t* dst = picture.Scanline(g.OffsetY + y) + 3 * static_cast<size_t>(g.OffsetX);
    if (!alpha) {
      std::memcpy(dst, src, 3 * static_cast<size_t>(vw));
      continue;
    }
    for (int32_t x = 0; x < vw; ++x) {
      const uint32_t a = alphaRow[static_cast<size_t>(x)];
      const uint8_t* c = src + 3 * static_cast<size_t>(x);
      uint8_t* d = dst + 3 * static_cast<size_t>(x);
      d[0] = static_cast<uint8_t>((c[0] * a + bg.b * (255 - a) + 127) / 255);
      d[1] = static_cast<uint8_t>((c[1] * a + bg.g * (255 - a) + 127) / 255);
      d[2] = static_cast<uint8_t>((c[2] * a + bg.r * (255 - a) + 127) / 255);
    }
  }
  return true;
}

}  // namespace zelvaro
