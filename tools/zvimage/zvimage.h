// zvimage: the command-line tool over the library.
//
//   zvimage info FILE...                 type, size, pixel format, parameters (--json)
//   zvimage decode FILE -o OUT           the decoded pixels as an exact PAM file
//   zvimage convert IN OUT               read with the library, write with its writer
//   zvimage render FILE -o OUT --size WxH  paint the image at a display size
//   zvimage formats                      the formats this build reads and writes
//   zvimage jpegtran IN OUT              lossless JPEG rotation, flips and crops (jpegtran.cpp)
//
// "-" reads standard input or writes standard output. Exit status: 0 success, 1 when any file
// failed, 2 on a usage error. Errors go to standard error as "zvimage: cannot read FILE: reason".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zvimage/console.h"

namespace zelvaro {

inline constexpr int kZVImageExitOK = 0;
inline constexpr int kZVImageExitFailed = 1;
inline constexpr int kZVImageExitUsage = 2;

// Runs zvimage with `args` (the words after the program name) on `console`; returns the exit
// status. Never throws.
int ZVImageMain(const std::vector<std::string>& args, TZVImageConsole& console);

// The version text printed by --version.
std::string ZVImageVersion();

}  // namespace zelvaro
