// zelvaro: the image viewer. Opens the files or folder named on the command line (a folder's
// readable images become the list to browse), on the Qt backend.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/viewer_form.h"
#include "app/viewer_settings.h"
#include "io/codecs/codecs.h"
#include "toolkit/application.h"
#include "toolkit/qt/qt_backend.h"

int main(int argc, char** argv) {
  using namespace zelvaro;
  // --version and --help answer before any window system is touched.
  if (argc >= 2 && argv[1] != nullptr) {
    if (std::strcmp(argv[1], "--version") == 0) {
      std::printf("zelvaro (Zelvaro) %s\n", ZV_VERSION);
      return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::printf("Usage: zelvaro [FILE|FOLDER]...\n"
                  "Opens the images named (a folder's readable images become the list to browse).\n"
                  "  --help     show this help\n"
                  "  --version  show the version\n");
      return 0;
    }
  }
  ZVInstallCodecs();
  ZVConfigureViewerProcess();
  InstallQtBackend(argc, argv);  // takes the Qt options out of argv
  TApplication& app = Application();
  app.Initialize();
  app.SetMainFormOnTaskbar(true);
  app.SetTitle("Zelvaro");
  TZVViewerOptions options;
  options.SettingsPath = ZVViewerSettingsPath();
  auto* form = app.CreateForm<TZVViewerForm>(options);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    const std::string a = argv[i];
    if (a == "--") continue;
    args.push_back(a);
  }
  if (!args.empty()) form->OpenArguments(args);
  app.Run();
  ShutdownQtBackend();
  return 0;
}
