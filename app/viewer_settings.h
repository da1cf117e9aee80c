// What the viewer keeps between runs, in the XDG config folder:
// $XDG_CONFIG_HOME/zelvaro/viewer.conf (~/.config when XDG_CONFIG_HOME is unset or relative).
// One "key=value" per line; unknown keys and bad values are ignored (the default stays).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelvaro {

// The background around the image.
enum TZVViewerBackground : int32_t { zvbgDark, zvbgGrey, zvbgLight, zvbgBlack };

struct TZVViewerSettings {
  static constexpr int32_t kMaxRecent = 10;

  // Window geometry (client area); width/height 0 = the default size.
  int32_t Left = -1, Top = -1, Width = 0, Height = 0;
  // Fit mode: images larger than the window are shrunk to fit; with EnlargeSmall smaller ones
  // are enlarged too.
  bool EnlargeSmall = false;
  TZVViewerBackground Background = zvbgDark;
  bool InfoPanel = false;
  bool StatusBar = true;
  // Seconds between slideshow images (1..3600).
  int32_t SlideshowInterval = 4;
  // Most recent first.
  std::vector<std::string> RecentFiles;

  // Puts `path` first, removing an earlier entry of it; keeps at most kMaxRecent.
  void AddRecent(const std::string& path);

  std::string ToText() const;
  // Reads what it understands of `text` over the current values.
  void FromText(const std::string& text);
  // False when the file cannot be read (the values stay).
  bool Load(const std::string& path);
  // Writes the whole file under a temporary name beside it and renames it over the old one;
  // creates the folder. False on failure.
  bool Save(const std::string& path) const;
};

// The settings file's path from the environment ("" when neither XDG_CONFIG_HOME nor HOME is
// usable).
std::string ZVViewerSettingsPath();

}  // namespace zelvaro
