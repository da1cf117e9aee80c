// zvimage render: an image painted into a view of a given size, as the viewer shows it.
//
// Geometry: with Fit the zoom is the largest one that shows the whole image (small images are
// enlarged); images narrower or shorter than 2 pixels stay at 100%, as the view's fit leaves
// them. The drawn image is centred where it is smaller than the view and starts at the view's
// top-left corner where it is larger (the view's origin after a load). The rest of the view is
// the background colour; an alpha channel is blended onto it.
//
// The image is drawn by the bitmap's scaled renderer (image/render.h) with the given filter, as
// the view draws its image layer; the renderer only computes the visible part.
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

// Where the image lands in the view.
struct TZVRenderGeometry {
  double Scale = 1;               // zoom / 100
  int64_t DrawnWidth = 0;         // the whole image at that zoom (may exceed the view)
  int64_t DrawnHeight = 0;
  int32_t OffsetX = 0, OffsetY = 0;    // top-left corner of the drawn image in the view
  int32_t VisibleWidth = 0, VisibleHeight = 0;  // the part inside the view
};

TZVRenderGeometry RenderGeometry(int32_t imageWidth, int32_t imageHeight, const TZVRenderOptions& options);

// Paints `image` into `picture` (zv24RGB, Width x Height). The image may be converted and its
// alpha channel merged. False with `reason` set when it cannot.
bool RenderImage(TZVBitmap& image, const TZVRenderOptions& options, TZVBitmap& picture, std::string& reason);

}  // namespace zelvaro
