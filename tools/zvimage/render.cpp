#include "tools/zvimage/render.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "image/bitmap.h"
#include "image/render.h"
#include "view/back_buffer.h"
#include "view/paint_compose.h"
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

bool RenderSizeWithinBudget(int32_t width, int32_t height, std::string& reason) {
  const int64_t bytes = int64_t{std::max(width, 0)} * std::max(height, 0) * kZVRenderBytesPerPixel;
  if (bytes <= kZVRenderBudgetBytes) return true;
  reason = "a " + std::to_string(width) + " x " + std::to_string(height) + " view needs about " +
           std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB of picture buffers, more than the render budget of " +
           std::to_string(kZVRenderBudgetBytes >> 20) + " MiB; choose a smaller --size";
  return false;
}

bool RenderImage(TZVBitmap& image, const TZVRenderOptions& options, TZVBitmap& picture, std::string& reason) {
  if (!RenderSizeWithinBudget(options.Width, options.Height, reason)) return false;
  if (image.IsEmpty()) {
    reason = "the image is empty";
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
    // The view's back buffer composed by the painting pipeline: the solid background, then
    // layer 0 drawn by the scaled renderer through the view's coordinate windows.
    TZVComposeInput in;
    TZVRenderGeometry& g = in.Geometry;
    view->GetRenderRectangles(g.OffX, g.OffY, g.RW, g.RH, g.ScX, g.ScY, g.ScW, g.ScH);
    g.ZoomX = view->ZoomX();
    g.ZoomY = view->ZoomY();
    g.XScr2Bmp = view->XScr2BmpWindow();
    g.XScr2BmpSize = view->XScr2BmpSize();
    g.YScr2Bmp = view->YScr2BmpWindow();
    g.YScr2BmpSize = view->YScr2BmpSize();
    TZVBackBuffer buffer;
    buffer.SetSize(options.Width, options.Height, static_cast<TColor>(options.Background));
    in.Sender = view;
    in.Dest = &buffer.Image();
    in.Canvas = &buffer.Canvas();
    in.Layer0 = view->ZVBitmap();
    in.Background.Style = zvbsSolid;
    in.Background.Color = static_cast<TColor>(options.Background);
    in.Draw.EnableAlpha = true;
    in.Draw.SolidBackground = true;
    // The final paint of a settled view (no zoom countdown running).
    in.Draw.Filter = ZVLayerFilter(options.Filter, false, 0, true, g.ZoomX, g.ZoomY);
    ZVComposeImageView(in);
    picture.Assign(&buffer.Image());
    if (!picture.IsSize(options.Width, options.Height, zv24RGB)) {
      reason = "not enough memory for a " + std::to_string(options.Width) + " x " + std::to_string(options.Height) +
               " picture";
      return false;
    }
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return true;
}

}  // namespace zelvaro
