/*
 * Runs the per-format installers in one fixed sequence; the priority of a test, such as DICOM's
 * 1000, travels with its step.
 */
#include "io/codecs/content_tests.h"

namespace zelvaro {

void ZVInstallContentTests() {
  InstallJPEGContentTests();
  InstallGIFContentTests();
  InstallPCXContentTests();
  InstallTIFFContentTests();
  InstallPNGContentTests();
  InstallDICOMContentTests();
  InstallICOContentTests();
  InstallTGAContentTests();
  InstallPNMContentTests();
  InstallBMPContentTests();
  InstallOtherContentTests();
}

}  // namespace zelvaro
