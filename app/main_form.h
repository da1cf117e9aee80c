// The viewer's main window: a menu bar with File and Zoom, two read-outs, two external scroll
// bars (bottom and right) and the image area aligned to the client.
#pragma once

#include "toolkit/forms.h"
#include "toolkit/menus.h"
#include "toolkit/stdctrls.h"

namespace zelvaro {

class TForm1 : public TForm {
 public:
  explicit TForm1(TComponent* owner);

  TScrollBar* hScroll;
  TScrollBar* vScroll;
  // The image area; the image view takes its place.
  TCustomControl* ZelvaroView1;
  TMainMenu* MainMenu1;
  TMenuItem* File1;
  TMenuItem* OpenFile1;
  TMenuItem* Zoom1;
  TMenuItem* ZoomIn1;
  TMenuItem* ZoomOut1;
  TMenuItem* ZoomFit1;
  TMenuItem* Zoom1001;
  TMenuItem* HScrollValue1;
  TMenuItem* VScrollValue1;

  void FormCreate(TObject* Sender);
  void hScrollChange(TObject* Sender);
  void vScrollChange(TObject* Sender);
  void OpenFile1Click(TObject* Sender);
  void ZoomIn1Click(TObject* Sender);
  void ZoomOut1Click(TObject* Sender);
  void ZoomFit1Click(TObject* Sender);
  void Zoom1001Click(TObject* Sender);

 private:
  bool fOwnChange = false;
};

// The program's main form (set by the program's main routine).
extern TForm1* Form1;

}  // namespace zelvaro
