#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/gif/gif.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallGIFCodec();
}

}  // namespace zelvaro
