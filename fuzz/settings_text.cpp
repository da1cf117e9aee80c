// Text the settings take from outside: translated words in a language's ANSI code page
// (SetLanguageWordA) and locale names from the environment.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zelvaro;
  if (size == 0) return 0;
  const auto lang = static_cast<TMsgLanguage>(data[0] % kMsgLanguageCount);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string utf8 = AnsiToUtf8(text, lang);
  // Every output is valid UTF-8 of bounded size (at most 3 bytes per input byte).
  if (utf8.size() > 3 * text.size() + 3) __builtin_trap();
  LocaleToLanguageId(text);
  return 0;
}
