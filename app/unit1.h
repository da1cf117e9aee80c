// Unit1: the viewer's main window. One image view fills the client area; two scroll-bar
// controls of the window (below and to the right of the view) replace the view's own bars and
// work on a fixed logical range of 0..65536, converted to and from the view's pixel origin in
// both directions. fOwnChange keeps the two directions from chasing each other.
#pragma once

#include <string>
#include <vector>

#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"
#include "view/zelvaroview.h"

namespace zelvaro {

class TOpenZelvaroDialog;  // dialogs/: the open-image dialog (File > Open)

class TForm1 : public TForm {
 public:
  // Builds the designed layout (client area 838 x 458).
  explicit TForm1(TComponent* owner);

  TScrollBar* hScroll = nullptr;
  TScrollBar* vScroll = nullptr;
  TZelvaroView* ZelvaroView1 = nullptr;
  TMainMenu* MainMenu1 = nullptr;
  TMenuItem* File1 = nullptr;
  TMenuItem* OpenFile1 = nullptr;
  TMenuItem* Zoom1 = nullptr;
  TMenuItem* ZoomIn1 = nullptr;
  TMenuItem* ZoomOut1 = nullptr;
  TMenuItem* ZoomFit1 = nullptr;
  TMenuItem* Zoom1001 = nullptr;
  TOpenZelvaroDialog* OpenZelvaroDialog1 = nullptr;
  TMenuItem* HScrollValue1 = nullptr;
  TMenuItem* VScrollValue1 = nullptr;

  void FormCreate(TObject* Sender);
  void hScrollChange(TObject* Sender);
  void vScrollChange(TObject* Sender);
  void ZelvaroView1ViewChange(TObject* Sender, Integer Change);
  void ZelvaroView1ImageChange(TObject* Sender);
  void OpenFile1Click(TObject* Sender);
  // Files dropped on the view: the first one is opened like a file chosen in the dialog.
  void ZelvaroView1DropFiles(TObject* Sender, const std::vector<std::string>& Files);
  void ZoomIn1Click(TObject* Sender);
  void ZoomOut1Click(TObject* Sender);
  void ZoomFit1Click(TObject* Sender);
  void Zoom1001Click(TObject* Sender);

  // Loads a file into the view (format from the content) and fits it, as the Open command does
  // after its dialog: used for a file named on the command line and for dropped files.
  void OpenImageFile(const std::string& FileName);

  // Zoom Fit (also after a load): both bars hidden first, so that the fit always has the whole
  // client area.
  void FitWithoutBars();

  // True while a bar handler moves the view.
  bool OwnChange() const { return fOwnChange; }

 private:
  // View to bars.
  void UpdateScrollBars();

  bool fOwnChange = false;
};

// The logical range of the two bars.
constexpr Integer kBarRange = 65536;

// The checked arithmetic of the bar handlers (integer overflow and range errors raise
// EIntOverflow / ERangeError instead of wrapping).
namespace unit1 {
// (clientSize + maxView) / 65536, the sum overflow-checked.
double ScaleFactor(Integer clientSize, Integer maxView);
// trunc(v / r) and trunc(v * r), each checked to fit a signed 32-bit integer.
Integer ToBar(double v, double r);
Integer ToView(Integer position, double r);
// A line of the view: a twentieth of its client size, at least 16 pixels.
Integer LinePixels(Integer clientSize);
// The bar's arrow step (a line of the view in bar units) and trough step (its page size).
void SetBarSteps(TScrollBar& bar, Integer clientSize, double r);
}  // namespace unit1

// The program's main form (set by the program's main routine).
extern TForm1* Form1;

}  // namespace zelvaro
