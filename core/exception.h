// The library's exception, raised for misuse only (never for bad file data).
#pragma once

#include <stdexcept>
#include <string>

namespace zelvaro {

enum TZVExceptionCode : int32_t {
  zveReadError = 0,
  zveWriteError = 1,
  zveInvalidSource = 2,
  zveInvalidDestination = 3,
  zveIndexOutOfBounds = 4,
  zveBitmapUnavailable = 5,
  zveImageLayersOnly = 6,
  zveFileStreamCorrupt = 7,
  zveGdiObject = 8,
  zveRepositionTable = 9,
  zveUnsupportedPixelFormat = 10,
  zveVectUnavailable = 12,
};

class EZVException : public std::runtime_error {
 public:
  // `number` fills the "%d" of the messages that carry one (codes 4, 8, 9 and unknown codes).
  explicit EZVException(int32_t code, int32_t number = 0);
  // A free-text message (used where a Part names its own text).
  explicit EZVException(const std::string& message);

  int32_t Code() const { return code_; }
  int32_t Number() const { return number_; }

  // The fixed message of `code`, with `number` substituted.
  static std::string MessageFor(int32_t code, int32_t number);

 private:
  int32_t code_ = -1;
  int32_t number_ = 0;
};

// Raised by file and stream helpers for I/O failures the caller asked to be reported loudly.
class EInOutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelvaro
