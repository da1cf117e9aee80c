#include "tools/zvimage/console.h"

#include <cerrno>
#include <unistd.h>

namespace zelvaro {

int64_t TZVFdStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TZVFdStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void TZVImageConsole::Print(const std::string& text) const {
  if (Out) Out->WriteString(text);
}

void TZVImageConsole::PrintError(const std::string& text) const {
  if (Err) Err->WriteString(text);
}

bool ReadWholeStream(TZVStream& in, std::vector<uint8_t>& data) {
  data.clear();
  constexpr int64_t kBlock = 1 << 16;
  for (;;) {
    const size_t old = data.size();
    data.resize(old + kBlock);
    const int64_t n = in.Read(data.data() + old, kBlock);
    data.resize(old + static_cast<size_t>(n > 0 ? n : 0));
    if (n < kBlock) break;
  }
  return true;
}

}  // namespace zelvaro
