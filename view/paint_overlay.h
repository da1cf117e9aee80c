// Overlays drawn over the painted view: the library's version text (bottom-right) and the
// diagnostic overlay (top-left), in one font with a colour and an opacity.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"
#include "toolkit/graphics.h"
#include "view/paint_types.h"

namespace zelvaro {

class TZVBitmap;

// The font of the overlays (SetDrawTextProperties).
struct TZVOverlayFont {
  Integer Size = 16;  // points
  TColor Color = 0x00FFFF;  // clYellow
  double Opacity = 0.66;
};

// What the diagnostic overlay shows.
struct TZVDebugInfo {
  double Zoom = 100;
  bool Filtered = false;
  Integer Width = 0, Height = 0, BitCount = 0;
  std::string FormatName;  // "zv24RGB", ...
  bool HasAlpha = false;
  std::string FileName;
  Integer CurrentLayer = 0;
  std::string LayerKind;  // "Image", ...
  std::string LayerName;
  Integer LayerCount = 1;
  bool HasSelection = false;
  std::string Selection;  // the selection rectangle as text
};

// The overlay's lines, in order.
std::vector<std::string> ZVDebugInfoLines(const TZVDebugInfo& info);

// Fills a TZVDebugInfo's image fields from a bitmap.
void ZVDebugInfoFromBitmap(TZVDebugInfo& info, TZVBitmap& bitmap);

// Whether the overlay is drawn for `mode`.
bool ZVShouldDrawDebugInfo(TZVDrawDebugInfo mode, bool designTime, bool underDebugger);
// True when a debugger is attached to this process.
bool ZVUnderDebugger();

// Lines of text in "Arial" at the font's size and colour blended with its opacity, the first
// line's top-left at (x, y) (canvas coordinates, clipped to the canvas clip).
void ZVDrawOverlayText(TCanvas& canvas, Integer x, Integer y, const std::vector<std::string>& lines,
                       const TZVOverlayFont& font);
// The size the lines take.
TPoint ZVOverlayTextExtent(TCanvas& canvas, const std::vector<std::string>& lines, const TZVOverlayFont& font);

// The version text at the bottom-right corner of (0, 0, width, height), `inset` pixels in.
void ZVDrawVersionText(TCanvas& canvas, Integer width, Integer height, Integer inset, const TZVOverlayFont& font,
                       const std::string& text);
// The diagnostic overlay at the top-left corner, `inset` pixels in.
void ZVDrawDebugOverlay(TCanvas& canvas, Integer inset, const TZVOverlayFont& font, const TZVDebugInfo& info);

}  // namespace zelvaro
