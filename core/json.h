// JSON text of a string: one escaping for every JSON the library writes (the parameter
// dictionary's dump, zvimage's output).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvaro {

// The JSON text of a string value, quotes included: control characters and DEL escaped, valid
// UTF-8 kept, every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ZVJSONQuote(std::string_view s);
// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the bytes there
// are not one (overlong forms, surrogates and values beyond U+10FFFF included).
size_t ZVUtf8SequenceLength(std::string_view s, size_t i);

}  // namespace zelvaro
