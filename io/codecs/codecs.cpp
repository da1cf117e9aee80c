#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/pcx/pcx.h"
#include "io/codecs/pnm/pnm.h"
#include "io/codecs/tga/tga.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallPXMCodec();
  InstallWBMPCodec();
  InstallTGACodec();
  InstallPCXCodec();
  InstallDCXCodec();
}

}  // namespace zelvaro
