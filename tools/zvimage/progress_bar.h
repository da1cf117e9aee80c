// The progress bar zvimage draws on standard error while long work runs, only when standard
// error is a terminal. It appears once the work has taken longer than a moment (short work
// stays silent) and is erased when the work ends, so messages and output are never mixed
// with it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/zvimage/console.h"

namespace zelvaro {

class TZVProgressBar {
 public:
  // Work taking longer than this (seconds) shows the bar.
  static constexpr double kDelay = 0.3;

  // `label` names the work ("decoding photo.bmp"). Disabled unless the console's standard
  // error is a terminal and `enabled`.
  TZVProgressBar(const TZVImageConsole& console, std::string label, bool enabled);
  ~TZVProgressBar() { Finish(); }
  TZVProgressBar(const TZVProgressBar&) = delete;
  TZVProgressBar& operator=(const TZVProgressBar&) = delete;

  // Reports a percentage (clamped to 0..100). Redraws only when the text changes.
  void Update(int32_t percent);
  // Erases the bar when it was drawn.
  void Finish();
  bool Shown() const { return shown_; }

  // The bar's text for a percentage within `columns` terminal columns (without the leading
  // carriage return), e.g. "decoding a.bmp [##########          ]  50%".
  static std::string Render(const std::string& label, int32_t percent, int32_t columns);

 private:
  const TZVImageConsole& console_;
  std::string label_;
  bool enabled_;
  double start_ = 0;
  bool shown_ = false;
  std::string last_;
};

}  // namespace zelvaro
