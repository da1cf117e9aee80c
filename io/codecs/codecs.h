// The library's start-up: the image model's hooks, the detection order and every codec of this
// build, installed once.
#pragma once

namespace zelvaro {

// Installs, once per process (later calls return at once):
//  - the image model's hooks into the I/O layer (parameters of images, TZVBitmap::Read/Write
//    through a controller) and the conversion and resampling hooks;
//  - the content tests of the detection order (io/codecs/*/*_detect.cpp);
//  - every codec of io/codecs (each folder's Install<Format>Codec, one line below).
// Registry rows of the known types without a codec in this build exist all the same: loading
// such a file fails with zveNoCodec. Programs call it at start-up, before they use the registry.
void ZVInstallCodecs();

}  // namespace zelvaro
