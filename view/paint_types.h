// Value types of the view's painting pipeline: background gradient direction, wallpaper
// placement, the diagnostic overlay switch, soft crop and layer fast drawing.
#pragma once

#include <cstdint>
#include <functional>

#include "core/types.h"

namespace zelvaro {

class TObject;
class TCanvas;
class TZVBitmap;

// Direction of the zvbsGradient background.
enum TZVGDIPlusGradient : int32_t { gpgHorizontal, gpgVertical, gpgForwardDiagonal, gpgBackwardDiagonal };

// When the diagnostic overlay is drawn.
enum TZVDrawDebugInfo : int32_t { diNever, diDesignTime, diUnderDebugger, diAlways };

// Placement of the wallpaper picture drawn over the background.
enum TZVWallpaperStyle : int32_t { zvwoNormal, zvwoStretch, zvwoTile };

// Shading of the area outside layer 0.
enum TZVSoftCropMode : int32_t { zvsfNone, zvsfAlphaBlend, zvsfGrid, zvsfAdd };

// Quality of layer drawing while the view moves.
enum TZVFastDrawing : int32_t { zvfFast, zvfDelayed, zvfNormal };

// OnDrawBackground(Sender, Canvas, var Handled, Rect).
using TZVDrawBackgroundEvent = std::function<void(TObject* Sender, TCanvas& Canvas, bool& Handled, const TRect& Rect)>;
// OnDrawCanvas(Sender, Canvas, Rect).
using TZVDrawCanvasEvent = std::function<void(TObject* Sender, TCanvas& Canvas, const TRect& Rect)>;
// OnBeforeDrawLayer(Sender, Dest, LayerIndex, var Handled): runs before a layer is drawn; a
// handler that sets Handled has drawn the layer itself.
using TZVBeforeDrawLayerEvent = std::function<void(TObject* Sender, TZVBitmap& Dest, Integer LayerIndex, bool& Handled)>;
// OnDrawLayer(Sender, Dest, LayerIndex): after a layer was drawn into Dest.
using TZVDrawLayerEvent = std::function<void(TObject* Sender, TZVBitmap& Dest, Integer LayerIndex)>;

}  // namespace zelvaro
