/*
 * Turns scroll codes, wheel notches, smooth movement and touch settings into steps, targets and
 * flags. The functions hold no state and change nothing but their out parameters, so applying and
 * limiting a result is left to the caller. Line, page and absolute wheel steps share ZoomedPixel,
 * which keeps a step from vanishing at small zooms.
 */
#include "view/navigation.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "view/zelvaroview_math.h"

namespace zelvaro {
using namespace zvgeom;

namespace {
// SB_* code -> command; -1: no command.
constexpr std::array<int32_t, 9> kScrollCommands = {
    zvscLineUp,     // SB_LINEUP / SB_LINELEFT
    zvscLineDown,   // SB_LINEDOWN / SB_LINERIGHT
    zvscPageUp,     // SB_PAGEUP / SB_PAGELEFT
    zvscPageDown,   // SB_PAGEDOWN / SB_PAGERIGHT
    zvscPosition,   // SB_THUMBPOSITION
    zvscPosition,   // SB_THUMBTRACK
    zvscTop,        // SB_TOP / SB_LEFT
    zvscBottom,     // SB_BOTTOM / SB_RIGHT
    zvscEndScroll,  // SB_ENDSCROLL
};

// Whole screen pixels per bitmap pixel, at least 1: 0.25 gives 1 and 2.5 gives 2.
Int64 ZoomedPixel(double zoomD100) { return std::max<Int64>(1, SatTrunc(zoomD100)); }
}  // namespace

bool ScrollCommandOf(Word code, TZVScrollCommand& command) {
  if (code >= kScrollCommands.size()) return false;
  command = static_cast<TZVScrollCommand>(kScrollCommands[code]);
  return true;
}

Int64 ScrollLineStep(const TZVScrollBarParams& p, double zoomD100) {
  // Truncated before multiplying: at 2.5 a LineStep of 3 scrolls 6 pixels, not 7.
  const Int64 line = ZoomedPixel(zoomD100);
  return p.LineStep() == -1 ? line : line * p.LineStep();
}

Int64 ScrollPageStep(const TZVScrollBarParams& p, double zoomD100, Integer viewport) {
  return p.PageStep() == -1 ? Int64{viewport} : ZoomedPixel(zoomD100) * p.PageStep();
}

double WheelZoomTarget(const TZVMouseWheelParams& p, double zoom, Integer d) {
  if (p.Variation() == zvmwAbsolute) return zoom + static_cast<double>(d) * p.Value();
  // 8 per cent of zoom 50 is a step of 4; at zoom 5 it would round to 0, so 1 is used.
  const double step = std::max<double>(1, std::nearbyint(p.Value() * zoom / 100));
  return zoom + d * step;
}

Int64 WheelScrollStep(const TZVMouseWheelParams& p, double zoomD100, Integer viewport) {
  if (p.Variation() == zvmwAbsolute) return Int64{p.Value()} * ZoomedPixel(zoomD100);
  return std::max<Int64>(1, SatRound(static_cast<double>(viewport) * p.Value() / 100));
}

double SmoothZoomStep(double zoom, double dest, double value, bool& done) {
  if (!(value > 0)) {
    done = true;
    return zoom - dest;
  }
  const double a = (zoom - dest) / value;
  // This holds once zoom and dest are at most 1 apart, whatever `value` is.
  done = std::fabs(a) <= 1 / value;
  return done ? zoom - dest : a;
}

Integer SmoothScrollStep(Integer v, Integer dest, double value) {
  if (!(value > 0)) return dest;
  return SatRound(v - (static_cast<double>(v) - dest) / value);
}

bool MovingScrollTarget(Integer p, Integer client, Integer maxV, Integer& target) {
  if (client <= 0) return false;
  const Integer px = std::clamp(p, 0, client - 1);
  // The result overshoots both ends, so they are reached before the mouse is at the border: with
  // 1000 pixels and maxV 500, p = 0 gives -10 and p = 999 gives 513.
  target = SatTrunc((static_cast<double>(px) / client - 0.02) * 1.05 * maxV);
  return true;
}

TZVGestureRequest GestureConfiguration(const TZVViewerGestures& g, bool supported) {
  TZVGestureRequest r;
  if (!supported) return r;
  // Moving layers also needs pan, and its finger flags still come from g.Pan.
  if (g.Pan.Enabled || g.LayerMove.Enabled) {
    r.Pan = true;
    r.PanSingleFingerVertical = g.Pan.SingleFingerVertical;
    r.PanSingleFingerHorizontal = g.Pan.SingleFingerHorizontal;
  }
  r.Zoom = g.Zoom.Enabled;
  r.Rotate = g.LayerRotate.Enabled;
  return r;
}

double GestureZoomValue(const TZVGestureZoom& z, double zoom) {
  if (!std::isfinite(zoom)) return 100;
  double v = std::clamp(zoom, z.Min, z.Max);
  if (z.Snap && std::fabs(v - 100) <= z.SnapDelta) v = 100;
  return v;
}

}  // namespace zelvaro
