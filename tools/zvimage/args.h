// Command-line parsing for zvimage's subcommands: long options ("--frame 2", "--frame=2"),
// one-letter options ("-o out.pam", "-oout.pam"), "--" ending the options, and "-" as an
// ordinary argument (standard input or output).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelvaro {

struct TZVOptionSpec {
  std::string Long;        // without the dashes ("frame")
  char Short = 0;          // 0 when there is none
  bool TakesValue = false;
};

struct TZVParsedArgs {
  std::vector<std::string> Positional;
  // Options by long name; a repeated option keeps its last value. Flags have an empty value.
  std::map<std::string, std::string> Options;

  bool Has(const std::string& name) const { return Options.count(name) != 0; }
  // The option's value, or `fallback` when it was not given.
  std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
};

// Parses `args` (the words after the subcommand). False with `error` set ("unknown option
// '--x'", "option '--frame' needs a value", ...) on a usage error.
bool ParseArgs(const std::vector<std::string>& args, const std::vector<TZVOptionSpec>& specs, TZVParsedArgs& out,
               std::string& error);

}  // namespace zelvaro
