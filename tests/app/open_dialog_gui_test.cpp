// End to end under a virtual X server with the Qt backend: the viewer is started, Ctrl+O opens
// the open-image dialog, a BMP of the conformance corpus is typed into the file-name field, the
// preview shows it, Return accepts, and the window shows the image fitted. Both screenshots are
// compared with Pillow's rendering of the file (tests/app/open_dialog_check.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/paths.h"

namespace zelvaro {
namespace {

TEST(OpenDialogXvfbTest, PickABitmapSeeThePreviewAcceptAndSeeItFitted) {
#ifndef ZV_APP_BINARY
  GTEST_SKIP() << "the viewer is not built";
#else
  ZV_REQUIRE_PROGRAM("xvfb-run");
  ZV_REQUIRE_PROGRAM("xdotool");
  ZV_REQUIRE_PROGRAM("import");
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  ZV_REQUIRE_PYTHON("PIL numpy");
  ZV_REQUIRE_CORPUS("bmpsuite/g");
  const std::string image = (test::CorpusDir() / "bmpsuite/g/rgb24.bmp").string();
  const std::string out = (test::ScratchDir() / "e2e").string();
  const std::string dir = (test::SourceDir() / "tests/app").string();
  std::string log;
  ASSERT_EQ(test::RunCommand("timeout 120 sh '" + dir + "/open_dialog_xvfb.sh' '" + ZV_APP_BINARY + "' '" + image +
                                 "' '" + out + "' 2>&1",
                             &log),
            0)
      << log;
  std::string report;
  const int rc = test::RunCommand("/usr/bin/python3 '" + dir + "/open_dialog_check.py' '" + out + "' '" + image +
                                      "' 838 458 2>&1",
                                  &report);
  EXPECT_EQ(rc, 0) << report;
  std::printf("%s", report.c_str());
#endif
}

}  // namespace
}  // namespace zelvaro
