// Built with the fuzz build's flags: a signed overflow must end the program (UndefinedBehavior-
// Sanitizer with -fno-sanitize-recover=undefined), or undefined behaviour found while fuzzing
// would only be printed and never count as a crash. The test expects this program to fail.
#include <climits>
#include <cstdio>

int main(int argc, char**) {
  int x = INT_MAX - 1;
  x += argc;  // INT_MAX with no arguments
  x += argc;  // overflows
  std::printf("%d: undefined behaviour did not stop the program\n", x);
  return 0;
}
