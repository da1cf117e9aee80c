#include "io/codec.h"

#include <mutex>

#include "io/registry.h"

namespace zelvaro {

namespace {

std::vector<TZVCodec>& Codecs() {
  static std::vector<TZVCodec> codecs;
  return codecs;
}

std::mutex gCodecLock;

}  // namespace

bool ZVRegisterCodec(const TZVCodec& codec) {
  std::lock_guard<std::mutex> g(gCodecLock);
  if (!FormatInfoByType(codec.FileType)) return false;
  SetFileFormatReader(codec.FileType, codec.Read);
  SetFileFormatWriter(codec.FileType, codec.Write);
  if (codec.Count) SetFileFormatCounter(codec.FileType, codec.Count);
  for (TZVCodec& c : Codecs()) {
    if (c.FileType == codec.FileType) {
      c = codec;
      return true;
    }
  }
  Codecs().push_back(codec);
  return true;
}

const TZVCodec* ZVFindCodec(TIOFileType fileType) {
  for (const TZVCodec& c : Codecs())
    if (c.FileType == fileType) return &c;
  return nullptr;
}

const std::vector<TZVCodec>& ZVRegisteredCodecs() { return Codecs(); }

}  // namespace zelvaro
