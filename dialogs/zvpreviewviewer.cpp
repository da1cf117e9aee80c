/*
 * Supplies the preview's default viewer and frame loader, and a panel that paints a single bitmap.
 * The services object is built from the defaults on first use; its CreateViewer returns a viewer
 * that loads through the view's own controller, while its LoadFrame reads one image with a
 * temporary controller. The panel is independent of both: ImageRect decides where the image goes
 * from the client size and zoom settings, and Paint draws into that rectangle.
 */
#include "dialogs/zvpreviewviewer.h"

#include <algorithm>
#include <cmath>

#include "image/render.h"
#include "io/detect.h"
#include "io/zelvaroio.h"
#include "view/zelvaroview.h"
#include "toolkit/graphics.h"

namespace zelvaro {

// ---------------------------------------------------------------------------------------------
// TZVImagePanel

TZVImagePanel::TZVImagePanel(TComponent* owner) : TCustomControl(owner) {
  SetColor(clBtnFace);
  SetBounds(0, 0, 200, 200);
}

void TZVImagePanel::SetShrinkToFit(bool v) {
  if (v == shrink_) return;
  shrink_ = v;
  Invalidate();
}

void TZVImagePanel::SetZoom(double v) {
  // Tested before the clamp because NaN passes through std::clamp unchanged. NaN, infinities, zero
  // and negative values all become 100.
  if (!std::isfinite(v) || v <= 0) v = 100;
  zoom_ = std::clamp(v, 0.01, 100000.0);
  Invalidate();
}

TRect TZVImagePanel::ImageRect() const {
  const int64_t iw = image_.Width(), ih = image_.Height();
  const int64_t cw = ClientWidth(), ch = ClientHeight();
  if (iw <= 0 || ih <= 0 || cw <= 0 || ch <= 0) return Rect(0, 0, 0, 0);
  double z = zoom_ / 100.0;
  if (shrink_) {
    z = 1.0;
    // The smaller ratio makes both sides fit: 800 x 600 in a 400 x 400 client area gives min(0.5,
    // 0.67) = 0.5, so 400 x 300 at (0, 50). Smaller images stay at 100 %, and zoom_ plays no part
    // in this mode.
    if (iw > cw || ih > ch) z = std::min(static_cast<double>(cw) / iw, static_cast<double>(ch) / ih);
  }
  // Sizes stay inside a range where the later int conversions are safe.
  const double w = std::clamp(std::nearbyint(iw * z), 1.0, 1e6);
  const double h = std::clamp(std::nearbyint(ih * z), 1.0, 1e6);
  const auto dw = static_cast<Integer>(w), dh = static_cast<Integer>(h);
  // Negative when the image is larger than the client area: 400 pixels in 200 start at -100, so
  // equal parts are cut off on both sides.
  const Integer x = static_cast<Integer>((cw - dw) / 2), y = static_cast<Integer>((ch - dh) / 2);
  return Rect(x, y, x + dw, y + dh);
}

void TZVImagePanel::Paint() {
  Canvas().Brush().SetColor(Color());
  Canvas().FillRect(ClientRect());
  if (image_.Width() <= 0 || image_.Height() <= 0) return;
  TRect r = ImageRect();
  // Only the visible part of the target rectangle is rendered.
  TRect vis = r;
  TRect clip = Canvas().ClipRect();
  vis.Left = std::max(vis.Left, clip.Left);
  vis.Top = std::max(vis.Top, clip.Top);
  vis.Right = std::min(vis.Right, clip.Right);
  vis.Bottom = std::min(vis.Bottom, clip.Bottom);
  // Nothing of the image needs painting; going on would ask for a bitmap of zero or negative size.
  if (vis.Right <= vis.Left || vis.Bottom <= vis.Top) return;
  if (r.Width() == image_.Width() && r.Height() == image_.Height()) {
    TBitmap tmp(vis.Width(), vis.Height(), pf24bit);
    // At 1:1 a target pixel is an image pixel, so subtracting the rectangle's origin gives the
    // source position. With r.Left at -100 and vis.Left at 0, copying starts at image column 100.
    TZVRectangle src{vis.Left - r.Left, vis.Top - r.Top, vis.Width(), vis.Height()};
    TZVBitmap part(image_, Rect(src.x, src.y, src.x + src.width, src.y + src.height));
    RenderToCanvas(part, tmp, 0, 0, vis.Width(), vis.Height(), rfNone, 0, Color());
    Canvas().Draw(vis.Left, vis.Top, tmp);
    return;
  }
  TBitmap tmp(r.Width(), r.Height(), pf24bit);
  RenderToCanvas(image_, tmp, 0, 0, r.Width(), r.Height(), filter_, 0, Color());
  Canvas().Draw(r.Left, r.Top, tmp);
}

// ---------------------------------------------------------------------------------------------
// Defaults

namespace {

// The preview view; it loads through its own I/O controller (created by the view on first use,
// owned by the view), which refreshes the view after every load.
class TZVViewPreviewViewer : public TZVPreviewViewer {
 public:
  // The view belongs to owner and is not deleted here. Its progress callback captures this object,
  // so no load may run on the view once the viewer is gone.
  explicit TZVViewPreviewViewer(TComponent* owner) : view_(new TZelvaroView(owner)) {
    view_->SetCenter(true);
    view_->SetBorderStyle(bsSingle);
    view_->IO()->OnProgress = [this](void*, int32_t per) {
      if (OnProgress) OnProgress(per);
    };
  }
  TWinControl* Control() override { return view_; }
  TIOParams& Params() override { return view_->IO()->Params(); }
  void SetAdjustDPI(bool autoAdjust, bool filtered) override {
    view_->IO()->SetAutoAdjustDPI(autoAdjust);
    view_->IO()->SetFilteredAdjustDPI(filtered);
  }
  bool LoadParams(const std::string& fileName) override {
    const TIOFileType detect = ftUnknown;
    return view_->IO()->ParamsFromFile(fileName, detect);
  }
  // A load that reports success but leaves no pixels counts as a failure.
  bool Load(const std::string& fileName) override { return view_->IO()->LoadFromFileAuto(fileName) && !IsEmpty(); }
  void Blank() override {
    // The image is freed inside the view's existing bitmap object, so a reference obtained from
    // Image() still refers to the same object.
    if (TZVBitmap* b = view_->ZVBitmap()) b->FreeImage();
    view_->SetZoom(100);
    view_->SetUpdateReason(zvurIO);
    view_->Update();
    view_->ImageChange(2);
  }
  bool IsEmpty() override {
    const TZVBitmap* b = view_->ZVBitmap();
    return b == nullptr || b->Width() <= 0 || b->Height() <= 0;
  }
  TZVBitmap& Image() override { return *view_->ZVBitmap(); }
  void SetFit(bool fit) override {
    view_->SetAutoShrink(fit);
    view_->Update();
  }
  bool Fit() override { return view_->AutoShrink(); }
  void SetZoom(double zoom) override { view_->SetZoom(zoom); }
  double Zoom() override { return view_->Zoom(); }
  // Kept until the view draws with a zoom filter of its own.
  void SetZoomFilter(TResampleFilter filter) override { filter_ = filter; }

 private:
  TZelvaroView* view_;
  TResampleFilter filter_ = rfFastLinear;
};

// Image `index` of a file through a temporary controller.
bool LoadFrame(const std::string& fileName, int32_t index, TZVBitmap& image, TIOParams& params,
               const TZVPreviewProgressEvent& progress) {
  TZelvaroIO io(&image);
  io.OnProgress = [&progress](void*, int32_t per) {
    if (progress) progress(per);
  };
  // Detection gets the plain name. With the "::index" suffix added, the extension used as fallback
  // would no longer be the file's own.
  const TIOFileType type = DetectFileType(fileName, dmFallbackToExtension);
  if (type == ftUnknown) return false;
  const bool ok = io.LoadFromFile(fileName + "::" + std::to_string(std::max<int32_t>(index, 0)), type);
  params.Assign(io.Params());
  return ok && image.Width() > 0 && image.Height() > 0;
}

TZVPreviewServices DefaultServices() {
  TZVPreviewServices s;
  s.CreateViewer = [](TComponent* owner) -> std::unique_ptr<TZVPreviewViewer> {
    return std::make_unique<TZVViewPreviewViewer>(owner);
  };
  s.LoadFrame = LoadFrame;
  return s;
}

}  // namespace

TZVPreviewServices& ZVPreviewServices() {
  static TZVPreviewServices services = DefaultServices();
  return services;
}

// Assigns into the same object, so references to the services stay valid. Viewers created earlier
// are not replaced.
void ZVResetPreviewServices() { ZVPreviewServices() = DefaultServices(); }

}  // namespace zelvaro
