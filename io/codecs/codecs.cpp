#include "io/codecs/codecs.h"

#include <mutex>

#include "image/convert.h"
#include "image/resample.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/content_tests.h"
#include "io/params.h"
#include "io/zelvaroio.h"

namespace zelvaro {

namespace {

// One line per codec folder.
void InstallEveryCodec() {
  InstallBMPCodec();
}

}  // namespace

void ZVInstallCodecs() {
  static std::once_flag once;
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
