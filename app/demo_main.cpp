// zelvaro-demo: the demonstration window (Unit1's TForm1 with its two external scroll bars) on
// the Qt backend.
#include "app/unit1.h"
#include "io/codecs/codecs.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

int main(int argc, char** argv) {
  using namespace zelvaro;
  ZVInstallCodecs();
  InstallQtBackend(argc, argv);  // takes the Qt options out of argv
  TApplication& app = Application();
  app.Initialize();
  app.SetMainFormOnTaskbar(true);
  app.SetTitle("Zelvaro");
  Form1 = app.CreateForm<TForm1>();
  // A file named on the command line is opened like one chosen with File > Open.
  if (argc > 1 && argv[1] != nullptr && argv[1][0] != '\0') Form1->OpenImageFile(argv[1]);
  app.Run();
  Form1 = nullptr;
  ShutdownQtBackend();
  return 0;
}
