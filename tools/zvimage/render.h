// zvimage render: an image painted into a view of a given size, as the viewer shows it.
//
// A headless image view (toolkit headless backend) of exactly that size, without scroll bars,
// receives the image the way a load leaves it (origin at the top-left corner, zoom 100), then
// the zoom: Fit(True, 0) for "fit" (small images enlarged; images narrower or shorter than 2
// pixels are left alone, as the view's fit leaves them), or the view's zoom setter for a
// percentage (which keeps the point at the centre of the view in place). Then the painting
// pipeline composes the view's back buffer (view/paint_compose.h): the solid background and
// layer 0 drawn by the scaled renderer through the view's screen-to-bitmap windows, alpha
// blended, with the layer filter the view chooses for its settled paint (the given filter; none
// at exactly 100%).
#pragma once

#include <cstdint>
#include <string>

#include "core/image_enums.h"
#include "core/types.h"

namespace zelvaro {

class TZVBitmap;

struct TZVRenderOptions {
  int32_t Width = 0, Height = 0;  // the view
  bool Fit = true;                // fit the whole image; else Zoom
  double Zoom = 100;              // percent, when not Fit
  TResampleFilter Filter = rfNone;
  TColor Background = clWhite;
};

// The memory budget of a render's pixel buffers. A render holds about kZVRenderBytesPerPixel
// bytes for each pixel of the view (the view's own back buffer and window surface, the composed
// picture and the copy handed to the writer, 24 bits each), so views above the budget are
// refused before anything is loaded: 1 GiB allows about 89 million pixels (9459 x 9459, or
// 16384 x 5461).
inline constexpr int64_t kZVRenderBudgetBytes = int64_t{1} << 30;
inline constexpr int64_t kZVRenderBytesPerPixel = 12;

// False, with `reason` set, when a view of width x height needs more than the budget.
bool RenderSizeWithinBudget(int32_t width, int32_t height, std::string& reason);

// Paints `image` into `picture` (zv24RGB, Width x Height). The image may be converted and its
// alpha channel merged. False with `reason` set when it cannot.
bool RenderImage(TZVBitmap& image, const TZVRenderOptions& options, TZVBitmap& picture, std::string& reason);

}  // namespace zelvaro
