#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"
#include "io/codecs/tiff/tiff.h"

namespace zelvaro {

void ZVInstallCodecs() {
  InstallBMPCodec();
  InstallTIFFCodec();
}

}  // namespace zelvaro
