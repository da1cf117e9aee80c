// A small JSON writer for zvimage's machine-readable output: objects with keys in the order
// they are written (so the output is stable), UTF-8 strings with invalid bytes replaced by
// U+FFFD, and doubles written with the shortest text that reads back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvaro {

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// The JSON text of a string value, quotes included.
std::string JSONQuote(std::string_view s);
// The JSON text of a number; non-finite values become null (JSON has no NaN).
std::string JSONNumber(double v);

class TZVJSONWriter {
 public:
  // Objects and arrays; inside an object each value is preceded by Key().
  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view k);
  void String(std::string_view v) { Value(JSONQuote(v)); }
  void Int(int64_t v) { Value(std::to_string(v)); }
  void Number(double v) { Value(JSONNumber(v)); }
  void Bool(bool v) { Value(v ? "true" : "false"); }
  void Null() { Value("null"); }
  // A value that is JSON text already.
  void Raw(std::string_view json) { Value(json); }

  // Key and value in one call.
  void Field(std::string_view k, std::string_view v) { Key(k); String(v); }
  void Field(std::string_view k, const char* v) { Key(k); String(v); }
  void Field(std::string_view k, int32_t v) { Key(k); Int(v); }
  void Field(std::string_view k, int64_t v) { Key(k); Int(v); }
  void Field(std::string_view k, double v) { Key(k); Number(v); }
  void Field(std::string_view k, bool v) { Key(k); Bool(v); }

  const std::string& Text() const { return text_; }

 private:
  void Open(char c);
  void Close(char c);
  void Value(std::string_view v);
  void Separate();
  std::string text_;
  bool needComma_ = false;
  bool afterKey_ = false;
};

}  // namespace zelvaro
