/*
 * Turns numeric error codes into the text that std::runtime_error carries. The code constructor
 * gets its text from MessageFor, while the free-text one leaves Code() at -1 and Number() at 0.
 */
#include "core/exception.h"

namespace zelvaro {

std::string EZVException::MessageFor(int32_t code, int32_t number) {
  const std::string n = std::to_string(number);
  switch (code) {
    case 0: return "Read Error";
    case 1: return "Write Error";
    case 2: return "Invalid Source";
    case 3: return "Invalid Destination";
    case 4: return "Index out of bounds (" + n + ")";
    case 5: return "Bitmap is unavailable";
    case 6: return "Method only supported for image layers";
    case 7: return "File stream is corrupt";
    case 8: return "Error creating GDI+ object (#" + n + ")";
    case 9: return "Unable to reposition table (" + n + ")";
    case 10: return "Unsupported pixel format";
    case 12: return "ZVVect is Unavailable";
    // Code 11 has no case and lands here. The text shows the number, not the code: (11, 5) gives
    // "Unexpected Error (#5)".
    default: return "Unexpected Error (#" + n + ")";
  }
}

EZVException::EZVException(int32_t code, int32_t number)
    : std::runtime_error(MessageFor(code, number)), code_(code), number_(number) {}

EZVException::EZVException(const std::string& message) : std::runtime_error(message) {}

}  // namespace zelvaro
