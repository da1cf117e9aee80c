#include "tools/zvimage/render.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "image/bitmap.h"
#include "image/render.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"
#include "toolkit/headless/headless_backend.h"
#include "view/zelvaroview.h"

namespace zelvaro {

namespace {

// A form whose whole client area is one image view without its own scroll bars.
class TRenderHost : public TForm {
 public:
  TRenderHost(TComponent* owner, Integer w, Integer h) : TForm(owner) {
    SetClientSize(w, h);
    View = new TZelvaroView(this);
    View->SetParent(this);
    View->SetBounds(0, 0, w, h);
    View->SetScrollBars(ssNone);
  }
  TZelvaroView* View;
};

// Frees the application's forms when the render ends, however it ends.
struct TFormsGuard {
  ~TFormsGuard() { Application().DestroyForms(); }
};

}  // namespace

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
  // The renderer skips an alpha channel marked full; a reader may have written transparency
  // without clearing the mark.
  if (TZVBitmap* alpha = image.AlphaChannelOpt()) alpha->SyncFull();
  try {
    // A headless view of the requested size holds the image the way a load leaves it, then
    // takes the zoom: its geometry decides what is drawn where.
    THeadlessBackend& backend = THeadlessBackend::Install();
    TFormsGuard guard;
    auto* host = Application().CreateForm<TRenderHost>(options.Width, options.Height);
    host->Show();
    backend.Pump();
    TZelvaroView* view = host->View;
    view->ZVBitmap()->Assign(&image);
    view->SetUpdateReason(zvurIO);
    view->Update();
    view->ImageChange(0);
    if (options.Fit)
      view->Fit(true, 0.0);
    else
      view->SetZoom(options.Zoom);
    backend.Pump();
    if (!options.Fit && view->Zoom() != options.Zoom) {
      reason = "the view refuses the zoom " + std::to_string(options.Zoom) + "% for this image";
      return false;
    }
    Integer xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc;
    view->GetRenderRectangles(xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc);
    if (dxDst <= 0 || dyDst <= 0 || !view->XScr2BmpWindow() || !view->YScr2BmpWindow()) return true;
    // The view's image layer: its visible rectangle through its screen-to-bitmap windows, alpha
    // blended onto the solid background.
    TZVCoordTable xTable(view->XScr2BmpWindow(), view->XScr2BmpSize(), xDst);
    TZVCoordTable yTable(view->YScr2BmpWindow(), view->YScr2BmpSize(), yDst);
    RenderToTZVBitmap(*view->ZVBitmap(), picture, &xTable, &yTable, nullptr, xDst, yDst, dxDst, dyDst, xSrc, ySrc,
                      dxSrc, dySrc, true, true, 255, options.Filter, true, zvlNormal, 1.0);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return true;
}

}  // namespace zelvaro
