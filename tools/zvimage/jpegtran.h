// zvimage jpegtran: lossless JPEG rotation, flips, transposition, cropping and conversion to
// grey on the coefficients (the image is never decoded and encoded again).
#pragma once

#include <string>

#include "tools/zvimage/args.h"
#include "tools/zvimage/console.h"

namespace zelvaro {

extern const char* const kJpegtranHelp;
// The command's options, for the command table.
const std::vector<TZVOptionSpec>& JpegtranOptions();
// Runs the command on parsed arguments. A usage error returns kZVImageExitUsage with `usage` set
// (the caller prints it with the command's hint); other failures are printed here.
int RunJpegtranCommand(const TZVParsedArgs& args, TZVImageConsole& console, std::string& usage);

}  // namespace zelvaro
