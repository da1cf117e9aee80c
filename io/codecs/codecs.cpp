#include "io/codecs/codecs.h"

#include "io/codecs/bmp.h"

namespace zelvaro {

void ZVInstallCodecs() { InstallBMPCodec(); }

}  // namespace zelvaro
