/*
 * Turns the viewer's settings into key=value text and back, and moves that text to and from disk.
 * Load hands at most 1 MiB of the file to FromText, which lays the values it accepts over the
 * current ones; Save writes out what ToText returns. Both directions share one table of background
 * names. ZVViewerSettingsPath yields "" when the environment gives no usable folder, and Load and
 * Save answer an empty path with false.
 */
#include "app/viewer_settings.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelvaro {

namespace {

bool ParseInt(const std::string& s, int32_t lo, int32_t hi, int32_t& out) {
  // Eleven characters is the length of "-2147483648", so plainly written int32_t values fit. On
  // failure `out` keeps its value.
  if (s.empty() || s.size() > 11) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ParseBool(const std::string& s, bool& out) {
  if (s == "1" || s == "true") {
    out = true;
    return true;
  }
  if (s == "0" || s == "false") {
    out = false;
    return true;
  }
  return false;
}

// Indexed by the numeric value of TZVViewerBackground, so the order must follow that enum.
constexpr const char* kBackgroundNames[] = {"dark", "grey", "light", "black"};

}  // namespace

void TZVViewerSettings::AddRecent(const std::string& path) {
  if (path.empty()) return;
  RecentFiles.erase(std::remove(RecentFiles.begin(), RecentFiles.end(), path), RecentFiles.end());
  RecentFiles.insert(RecentFiles.begin(), path);
  if (RecentFiles.size() > kMaxRecent) RecentFiles.resize(kMaxRecent);
}

std::string TZVViewerSettings::ToText() const {
  std::ostringstream o;
  o << "# Zelvaro viewer settings\n";
  o << "left=" << Left << "\ntop=" << Top << "\nwidth=" << Width << "\nheight=" << Height << "\n";
  o << "enlarge-small=" << (EnlargeSmall ? 1 : 0) << "\n";
  o << "background=" << kBackgroundNames[std::clamp<int32_t>(Background, 0, 3)] << "\n";
  o << "info-panel=" << (InfoPanel ? 1 : 0) << "\n";
  o << "status-bar=" << (StatusBar ? 1 : 0) << "\n";
  o << "slideshow-interval=" << SlideshowInterval << "\n";
  // A path holding a line break would be read back as two lines, the second perhaps as another
  // setting, so it is left out.
  for (const std::string& r : RecentFiles)
    if (r.find('\n') == std::string::npos && r.find('\r') == std::string::npos) o << "recent=" << r << "\n";
  return o.str();
}

void TZVViewerSettings::FromText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // Collected apart from RecentFiles so that the file's list replaces the old one instead of
  // adding to it; text without a usable recent line leaves the old list in place.
  std::vector<std::string> recent;
  bool sawRecent = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splitting at the first '=' keeps later ones in the value: "recent=/a=b.png" gives
    // "/a=b.png".
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    int32_t i = 0;
    bool b = false;
    // Parsing is part of the condition, so a rejected value such as "width=-5" falls through the
    // chain, matches nothing and leaves the field alone.
    if (key == "left" && ParseInt(value, -100000, 100000, i)) Left = i;
    else if (key == "top" && ParseInt(value, -100000, 100000, i)) Top = i;
    else if (key == "width" && ParseInt(value, 0, 100000, i)) Width = i;
    else if (key == "height" && ParseInt(value, 0, 100000, i)) Height = i;
    else if (key == "enlarge-small" && ParseBool(value, b)) EnlargeSmall = b;
    else if (key == "info-panel" && ParseBool(value, b)) InfoPanel = b;
    else if (key == "status-bar" && ParseBool(value, b)) StatusBar = b;
    else if (key == "slideshow-interval" && ParseInt(value, 1, 3600, i)) SlideshowInterval = i;
    else if (key == "background") {
      for (int32_t k = 0; k < 4; ++k)
        if (value == kBackgroundNames[k]) Background = static_cast<TZVViewerBackground>(k);
    } else if (key == "recent" && !value.empty()) {
      sawRecent = true;
      if (recent.size() < kMaxRecent && std::find(recent.begin(), recent.end(), value) == recent.end())
        recent.push_back(value);
    }
  }
  if (sawRecent) RecentFiles = std::move(recent);
}

bool TZVViewerSettings::Load(const std::string& path) {
  if (path.empty()) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // A settings file is small; a huge one is not ours.
  constexpr std::streamsize kLimit = 1 << 20;
  std::string buf(static_cast<size_t>(kLimit), '\0');
  in.read(buf.data(), kLimit);
  buf.resize(static_cast<size_t>(in.gcount()));
  FromText(buf);
  return true;
}

bool TZVViewerSettings::Save(const std::string& path) const {
  if (path.empty()) return false;
  std::error_code ec;
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // The temporary file lies in the target's own folder because rename cannot cross file systems;
  // the process id keeps two running viewers from writing to the same one.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << ToText();
    // Flushing before the check brings out write errors such as a full disk while the old settings
    // file is still untouched.
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

std::string ZVViewerSettingsPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::filesystem::path(home) / ".config";
  }
  return (base / "zelvaro" / "viewer.conf").string();
}

}  // namespace zelvaro
