#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/png/png_codec.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallPNGCodec();
}

}  // namespace zelvaro
