#include "tools/zvimage/render.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "image/bitmap.h"
#include "image/render.h"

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
  if (g.DrawnWidth > INT32_MAX || g.DrawnHeight > INT32_MAX) {
    reason = "the zoom is too large for this image";
    return false;
  }
  // The renderer skips an alpha channel marked full; a reader may have written transparency
  // without clearing the mark.
  if (TZVBitmap* alpha = image.AlphaChannelOpt()) alpha->SyncFull();
  try {
    // The view's image layer: the whole image into its drawn rectangle, clipped to the picture,
    // alpha blended onto the solid background.
    RenderToTZVBitmap(image, picture, nullptr, nullptr, nullptr, g.OffsetX, g.OffsetY,
                      static_cast<int32_t>(g.DrawnWidth), static_cast<int32_t>(g.DrawnHeight), 0, 0, image.Width(),
                      image.Height(), true, true, 255, options.Filter, true, zvlNormal, 1.0);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return true;
}

}  // namespace zelvaro
