// Navigation of the image view: the parameter types of the own scroll bars and the mouse wheel,
// the mouse and key interaction sets, and the pure step arithmetic the view's handlers use.
#pragma once

#include <cstdint>
#include <functional>

#include "core/types.h"
#include "toolkit/types.h"

namespace zelvaro {

// What a scroll-bar action asks DoHorizScroll / DoVertScroll to do.
enum TZVScrollCommand : int32_t {
  zvscPosition,
  zvscBottom,
  zvscTop,
  zvscLineDown,
  zvscLineUp,
  zvscPageDown,
  zvscPageUp,
  zvscEndScroll,
};

// The command of a window scroll code (SB_*). Thumb codes map to zvscPosition; false for codes
// without a command.
bool ScrollCommandOf(Word code, TZVScrollCommand& command);

// Steps of one own scroll bar.
class TZVScrollBarParams {
 public:
  // Arrow-button step in bitmap pixels; -1 = one bitmap pixel.
  Integer LineStep() const { return fLineStep; }
  void SetLineStep(Integer v) { fLineStep = v; }
  // Page step in bitmap pixels; -1 = one viewport.
  Integer PageStep() const { return fPageStep; }
  void SetPageStep(Integer v) { fPageStep = v; }
  // Follow the thumb while it is dragged.
  bool Tracking() const { return fTracking; }
  void SetTracking(bool v) { fTracking = v; }

 private:
  Integer fLineStep = -1;
  Integer fPageStep = -1;
  bool fTracking = true;
};

// The screen-pixel step of a line and a page for the zoom factor zoomD100 (zoom / 100).
Int64 ScrollLineStep(const TZVScrollBarParams& p, double zoomD100);
Int64 ScrollPageStep(const TZVScrollBarParams& p, double zoomD100, Integer viewport);

enum TZVMouseWheelParamsAction : int32_t { zvmwNone, zvmwVScroll, zvmwZoom, zvmwNavigate, zvmwZoomView };
enum TZVMouseWheelParamsVariation : int32_t { zvmwAbsolute, zvmwPercentage };
enum TZVMouseWheelParamsZoomPosition : int32_t { zvmwCenter, zvmwMouse };

class TZVMouseWheelParams {
 public:
  TZVMouseWheelParams() = default;
  explicit TZVMouseWheelParams(TZVMouseWheelParamsAction action) : fAction(action), fActionDefault(action) {}
  void Assign(const TZVMouseWheelParams& source) { *this = source; }

  bool InvertDirection() const { return fInvertDirection; }
  void SetInvertDirection(bool v) { fInvertDirection = v; }
  TZVMouseWheelParamsAction Action() const { return fAction; }
  void SetAction(TZVMouseWheelParamsAction v) { fAction = v; }
  TZVMouseWheelParamsAction ActionDefault() const { return fActionDefault; }
  void SetActionDefault(TZVMouseWheelParamsAction v) { fActionDefault = v; }
  TZVMouseWheelParamsVariation Variation() const { return fVariation; }
  void SetVariation(TZVMouseWheelParamsVariation v) { fVariation = v; }
  Integer Value() const { return fValue; }
  void SetValue(Integer v) { fValue = v; }
  TZVMouseWheelParamsZoomPosition ZoomPosition() const { return fZoomPosition; }
  void SetZoomPosition(TZVMouseWheelParamsZoomPosition v) { fZoomPosition = v; }

 private:
  bool fInvertDirection = false;
  TZVMouseWheelParamsAction fAction = zvmwZoom;
  TZVMouseWheelParamsAction fActionDefault = zvmwZoom;
  TZVMouseWheelParamsVariation fVariation = zvmwPercentage;
  Integer fValue = 8;
  TZVMouseWheelParamsZoomPosition fZoomPosition = zvmwCenter;
};

// The zoom one wheel notch in direction d (+1 toward the user, -1 away) asks for, before the
// MaxZoom limit.
double WheelZoomTarget(const TZVMouseWheelParams& p, double zoom, Integer d);
// The screen-pixel scroll of one notch: absolute steps are Value zoomed bitmap pixels,
// percentage steps Value per cent of the viewport (at least 1).
Int64 WheelScrollStep(const TZVMouseWheelParams& p, double zoomD100, Integer viewport);

enum TZVMouseInteractItems : int32_t {
  miZoom, miScroll, miMovingScroll, miSelect, miSelectPolygon, miSelectCircle, miSelectZoom,
  miSelectMagicWand, miSelectLasso, miSelectChromaKey, miCropTool, miBrushTool, miCloneTool,
  miRotateTool, miColorFill, miAlphaFill, miMeasureLength, miMeasureRect, miMeasureEllipse,
  miMeasurePath, miMeasureAngle, miColorPicker, miRetouchTool, miSmoothZoom, miAdjustBlackWhite,
  miPdfSelectText, miPdfSelectRgn, miDblClickZoom, miTransformTool, miPdfSelectObject,
  miPdfSelectAnnotation, miSpaceBarToScroll,
};
using TZVMouseInteract = TZVSet<TZVMouseInteractItems>;

enum TZVVKeyInteractItems : int32_t {
  vkiScrollView, vkiMoveSelection, vkiInteractiveTools, vkiLayerEditing, vkiPdfViewer, vkiMiscellaneous,
};
using TZVVKeyInteract = TZVSet<TZVVKeyInteractItems>;

enum TZVShiftLockItems : int32_t {
  zvssShift_FastMove, zvssCtrl_KeySizing, zvssAlt_InvertWheel, zvssShift_AddToSel, zvssCtrl_SubFromSel,
};
using TZVShiftLock = TZVSet<TZVShiftLockItems>;

// One step of a smooth zoom toward `dest`: the amount a = (zoom - dest) / value removed from
// the zoom. `done` is set when |a| <= 1 / value (the zoom is then exactly dest) or value <= 0.
double SmoothZoomStep(double zoom, double dest, double value, bool& done);
// One step of a smooth scroll: round(v - (v - dest) / value); dest when value <= 0.
Integer SmoothScrollStep(Integer v, Integer dest, double value);
// The origin the view moves toward when the mouse is at client coordinate p of an axis of
// `client` pixels with a maximum origin of maxV; false when client is 0 or less.
bool MovingScrollTarget(Integer p, Integer client, Integer maxV, Integer& target);

// Touch gesture configuration (off by default).
struct TZVGesturePan {
  bool Enabled = false;
  bool Inertia = true;
  double Multiplier = 1;
  bool SingleFingerVertical = true;
  bool SingleFingerHorizontal = true;
};
struct TZVGestureZoom {
  bool Enabled = false;
  bool Inertia = true;
  double Multiplier = 1;
  double Min = 1;
  double Max = 8000;
  bool Snap = true;
  double SnapDelta = 5;
  bool AtPinchPoint = true;
};
struct TZVGestureToggle {
  bool Enabled = false;
};
struct TZVViewerGestures {
  TZVGesturePan Pan;
  TZVGestureZoom Zoom;
  TZVGestureToggle LayerRotate;
  TZVGestureToggle LayerMove;
};
// What the window asks the system for on a gesture-configuration query.
struct TZVGestureRequest {
  bool Pan = false;
  bool PanSingleFingerVertical = false;
  bool PanSingleFingerHorizontal = false;
  bool Zoom = false;
  bool Rotate = false;
};
TZVGestureRequest GestureConfiguration(const TZVViewerGestures& g, bool supported);
// A gesture zoom after clamping to Min..Max and snapping to 100.
double GestureZoomValue(const TZVGestureZoom& z, double zoom);

}  // namespace zelvaro
