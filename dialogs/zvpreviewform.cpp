/*
 * Shows one image in a modal window and remembers which such window is open. ZVShowPreviewWindow
 * fills and sizes the form, points gOpenPreview at it and blocks in ShowModal. While it blocks,
 * ZVClosePreviewWindow can end it from elsewhere by setting a modal result.
 */
#include "dialogs/zvpreviewform.h"

#include <algorithm>
#include <memory>

#include "core/system_info.h"
#include "core/settings.h"

namespace zelvaro {

namespace {
TZVPreviewForm* gOpenPreview = nullptr;
}  // namespace

TZVPreviewForm::TZVPreviewForm(TComponent* owner) : TForm(owner) {
  SetPosition(poScreenCenter);
  SetClientSize(640, 480);
  ImagePanel = new TZVImagePanel(this);
  ImagePanel->SetParent(this);
  ImagePanel->SetAlign(alClient);
  ImagePanel->SetZoomFilter(ProcessSettings().DefaultPreviewsZoomFilter());
  ImagePanel->OnClick = [this](TObject*) { SetModalResult(mrOk); };
}

void TZVPreviewForm::KeyDown(Word& key, TShiftState shift) {
  TForm::KeyDown(key, shift);
  if (key == VK_ESCAPE || key == VK_RETURN || key == VK_SPACE) {
    SetModalResult(key == VK_ESCAPE ? mrCancel : mrOk);
    key = 0;
  }
}

TModalResult ZVShowPreviewWindow(const TZVBitmap& image, const std::string& title) {
  std::unique_ptr<TZVPreviewForm> form(TForm::Create<TZVPreviewForm>(nullptr));
  form->SetCaption(title);
  form->ImagePanel->Image().Assign(&image);
  const TZVSystemInfo& si = SystemInfo();
  // On a 1920-pixel wide screen the limit is 1728. The floor of 64 keeps the upper bound of the
  // clamps below from dropping under their lower bound.
  const int64_t maxW = std::max<int64_t>(64, si.ScreenWidth * 9 / 10);
  const int64_t maxH = std::max<int64_t>(64, si.ScreenHeight * 9 / 10);
  const auto w = static_cast<Integer>(std::clamp<int64_t>(image.Width(), 64, maxW));
  const auto h = static_cast<Integer>(std::clamp<int64_t>(image.Height(), 64, maxH));
  form->SetClientSize(w, h);
  TZVPreviewForm* previous = gOpenPreview;
  gOpenPreview = form.get();
  // Puts the outer window back when previews nest, also if ShowModal throws. Declared after form,
  // it is destroyed first, so gOpenPreview is never left pointing at the deleted form.
  struct TRestore {
    TZVPreviewForm* previous;
    ~TRestore() { gOpenPreview = previous; }
  } restore{previous};
  return form->ShowModal();
}

TZVPreviewForm* ZVOpenPreviewWindow() { return gOpenPreview; }

void ZVClosePreviewWindow() {
  if (gOpenPreview != nullptr && gOpenPreview->ModalResult() == mrNone) gOpenPreview->SetModalResult(mrCancel);
}

}  // namespace zelvaro
