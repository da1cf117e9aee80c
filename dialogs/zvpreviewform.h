// The full-size preview window: a separate window that shows one image (a view's image or the
// selected image of a thumbnail strip) titled with its file name.
#pragma once

#include <string>

#include "dialogs/zvpreviewviewer.h"
#include "image/bitmap.h"
#include "toolkit/forms.h"

namespace zelvaro {

// Closes with Esc, Enter or Space, and with a click on the image.
class TZVPreviewForm : public TForm {
 public:
  explicit TZVPreviewForm(TComponent* owner);
  TZVImagePanel* ImagePanel;

 protected:
  void KeyDown(Word& key, TShiftState shift) override;
};

// Shows a copy of `image` modally in a full-size preview window whose caption is `title`. The
// window takes the image's size, limited to 90 % of the screen (the image is then shrunk to
// fit). Returns the window's modal result.
TModalResult ZVShowPreviewWindow(const TZVBitmap& image, const std::string& title);
// The preview window shown now (null when none).
TZVPreviewForm* ZVOpenPreviewWindow();
// Closes the preview window shown now, if any (the open dialog does when it closes).
void ZVClosePreviewWindow();

}  // namespace zelvaro
