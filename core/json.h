// JSON text of a string: one escaping for every JSON the library writes (the parameter
// dictionary's dump, zvimage's output).
#pragma once

#include <string>
#include <string_view>

namespace zelvaro {

// The JSON text of a string value, quotes included: control characters and DEL escaped, valid
// UTF-8 kept, every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string ZVJSONQuote(std::string_view s);

}  // namespace zelvaro
