// Registration of the PNG codec: the native engine and the ftPNG row.
#include "io/codecs/png/png_codec.h"

#include "core/settings.h"
#include "io/codec.h"
#include "io/detect.h"

namespace zelvaro {

void InstallPNGCodec() {
  RegisterNativeCodec(zvefPNG);
  // An engine resolved before the native one existed is resolved again.
  ProcessSettings().ActivePNGEngine(true);
  TZVCodec codec;
  codec.FileType = ftPNG;
  codec.FullName = "Portable Network Graphics";
  codec.Extensions = "PNG";
  codec.Test = IsPNGStream;
  codec.TestBudget = 16;
  codec.Read = ReadPNGStream;
  codec.Write = WritePNGStream;
  codec.UsesBackground = true;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro
