/*
 * Brings the library up in one guarded step: the image hooks, then the content tests of the
 * detection order, then the codec rows.
 */
#include "io/codecs/codecs.h"

#include <mutex>

#include "image/convert.h"
#include "image/resample.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/content_tests.h"
#include "io/codecs/webp/webp.h"
#include "io/codecs/tiff/tiff.h"
#include "io/codecs/gif/gif.h"
#include "io/codecs/ico/ico.h"
#include "io/codecs/png/png_codec.h"
#include "io/codecs/pcx/pcx.h"
#include "io/codecs/tga/tga.h"
#include "io/codecs/pnm/pnm.h"
#include "io/codecs/jpeg/jpeg.h"
#include "io/params.h"
#include "io/zelvaroio.h"

namespace zelvaro {

namespace {

// One line per codec folder.
void InstallEveryCodec() {
  InstallBMPCodec();
  InstallWebPCodec();
  InstallTIFFCodec();
  InstallGIFCodec();
  InstallPNGCodec();
  InstallDCXCodec();
  InstallPCXCodec();
  InstallTGACodec();
  InstallWBMPCodec();
  InstallPXMCodec();
  InstallJPEGCodec();
  InstallICOCodec();
}

}  // namespace

void ZVInstallCodecs() {
  static std::once_flag once;
  // Threads that arrive while the first call is running wait here until it has finished. If the
  // lambda throws, the flag stays unset and the next call runs the whole sequence again.
  std::call_once(once, [] {
    ZVInstallParamsBitmapHooks();
    ZVInstallControllerBitmapHooks();
    ZVInstallConversion();
    ZVInstallResampling();
    ZVInstallContentTests();
    InstallEveryCodec();
  });
}

}  // namespace zelvaro
