#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/jpeg/jpeg.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallJPEGCodec();
}

}  // namespace zelvaro
