#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/pnm/pnm.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallPXMCodec();
  InstallWBMPCodec();
}

}  // namespace zelvaro
