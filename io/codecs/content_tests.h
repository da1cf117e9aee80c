// The content tests of io/codecs/*/*_detect.cpp join the detection order (io/detect.h) through
// these calls, made once by ZVInstallCodecs before any codec registers. Each file keeps the
// priorities of its tests; docs/codecs.md lists the whole order.
#pragma once

namespace zelvaro {

void InstallJPEGContentTests();
void InstallGIFContentTests();
void InstallPCXContentTests();
void InstallTIFFContentTests();
void InstallPNGContentTests();
void InstallDICOMContentTests();
void InstallICOContentTests();
void InstallTGAContentTests();
void InstallPNMContentTests();
void InstallBMPContentTests();
void InstallOtherContentTests();

// All of the above, in that order.
void ZVInstallContentTests();

}  // namespace zelvaro
