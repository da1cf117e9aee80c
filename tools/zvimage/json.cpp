/*
 * Builds JSON text by appending to one string, with two flags deciding where commas go. Nesting is
 * not tracked, so callers must pair the Begin and End calls themselves.
 */
#include "tools/zvimage/json.h"

#include <charconv>
#include <cmath>

#include "core/json.h"

namespace zelvaro {

size_t Utf8SequenceLength(std::string_view s, size_t i) { return ZVUtf8SequenceLength(s, i); }

std::string JSONQuote(std::string_view s) { return ZVJSONQuote(s); }

std::string JSONNumber(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest form of a double needs at most 24 characters, so the conversion always fits.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void TZVJSONWriter::Separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (needComma_) text_ += ',';
}

void TZVJSONWriter::Open(char c) {
  Separate();
  text_ += c;
  needComma_ = false;
}

void TZVJSONWriter::Close(char c) {
  text_ += c;
  // A closed container is itself a value, so whatever follows it needs a comma.
  needComma_ = true;
  afterKey_ = false;
}

void TZVJSONWriter::Key(std::string_view k) {
  Separate();
  text_ += JSONQuote(k);
  text_ += ':';
  afterKey_ = true;
}

void TZVJSONWriter::Value(std::string_view v) {
  Separate();
  text_.append(v);
  needComma_ = true;
}

}  // namespace zelvaro
