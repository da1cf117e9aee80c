/*
 * Sorts a list of words into positional arguments and options in one left-to-right pass, guided by
 * the caller's option specs. ParseArgs clears the result, then stores every option under its long
 * name, so "-o" and "--output" share one entry. It stops at the first usage error, which leaves
 * the result partly filled.
 */
#include "tools/zvimage/args.h"

namespace zelvaro {

std::string TZVParsedArgs::Value(const std::string& name, const std::string& fallback) const {
  auto it = Options.find(name);
  return it == Options.end() ? fallback : it->second;
}

bool ParseArgs(const std::vector<std::string>& args, const std::vector<TZVOptionSpec>& specs, TZVParsedArgs& out,
               std::string& error) {
  out = TZVParsedArgs();
  auto byLong = [&](const std::string& name) -> const TZVOptionSpec* {
    for (const auto& s : specs)
      if (s.Long == name) return &s;
    return nullptr;
  };
  auto byShort = [&](char c) -> const TZVOptionSpec* {
    for (const auto& s : specs)
      if (s.Short != 0 && s.Short == c) return &s;
    return nullptr;
  };
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty word are arguments, not options, and so is every word once "--" has
    // been seen.
    if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
      out.Positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const TZVOptionSpec* spec = nullptr;
    std::string shown;
    std::string inlineValue;
    bool hasInline = false;
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      // Only the first '=' splits, so "--name=a=b" gives the value "a=b".
      if (auto eq = name.find('='); eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        hasInline = true;
        name.resize(eq);
      }
      shown = "--" + name;
      spec = byLong(name);
    } else {
      shown = a.substr(0, 2);
      spec = byShort(a[1]);
      // "-oout.pam" gives 'o' and "out.pam". Flags cannot be bundled: the rest of the word counts
      // as a value, which a flag refuses.
      if (a.size() > 2) {
        inlineValue = a.substr(2);
        hasInline = true;
      }
    }
    if (!spec) {
      error = "unknown option '" + shown + "'";
      return false;
    }
    if (!spec->TakesValue) {
      if (hasInline) {
        error = "option '" + shown + "' takes no value";
        return false;
      }
      out.Options[spec->Long] = std::string();
      continue;
    }
    if (hasInline) {
      out.Options[spec->Long] = inlineValue;
    } else if (i + 1 < args.size()) {
      // The next word is taken whatever it looks like, so "-o -" works.
      out.Options[spec->Long] = args[++i];
    } else {
      error = "option '" + shown + "' needs a value";
      return false;
    }
  }
  return true;
}

}  // namespace zelvaro
