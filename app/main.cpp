// The viewer: the application object with the Qt backend and the main window.
#include "app/unit1.h"
#include "io/codecs/codecs.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

int main(int argc, char** argv) {
  using namespace zelvaro;
  ZVInstallCodecs();
  InstallQtBackend(argc, argv);
  TApplication& app = Application();
  app.Initialize();
  app.SetMainFormOnTaskbar(true);
  app.SetTitle("Zelvaro");
  Form1 = app.CreateForm<TForm1>();
  app.Run();
  Form1 = nullptr;
  ShutdownQtBackend();
  return 0;
}
