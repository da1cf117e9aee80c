#include "tools/zvimage/progress_bar.h"

#include <algorithm>

namespace zelvaro {

TZVProgressBar::TZVProgressBar(const TZVImageConsole& console, std::string label, bool enabled)
    : console_(console), label_(std::move(label)), enabled_(enabled && console.ErrIsTerminal && console.Err) {
  if (enabled_ && console_.Clock) start_ = console_.Clock();
}

std::string TZVProgressBar::Render(const std::string& label, int32_t percent, int32_t columns) {
  percent = std::clamp(percent, 0, 100);
  const std::string pct = (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%";
  // Room for " [" + bar + "] " + pct; the label is shortened (from the front, keeping the end
  // of a long file name) when the line would not fit.
  const int32_t usable = std::max(columns - 1, 20);
  int32_t barWidth = std::clamp(usable / 3, 10, 40);
  std::string text = label;
  const int32_t fixed = barWidth + 4 + static_cast<int32_t>(pct.size());
  const int32_t room = usable - fixed;
  if (room < 4) {
    text.clear();
  } else if (static_cast<int32_t>(text.size()) > room) {
    text = "..." + text.substr(text.size() - static_cast<size_t>(room - 3));
  }
  const int32_t filled = barWidth * percent / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(barWidth - filled), ' ');
  return (text.empty() ? "" : text + " ") + "[" + bar + "] " + pct;
}

void TZVProgressBar::Update(int32_t percent) {
  if (!enabled_) return;
  if (!shown_) {
    // Short work never shows the bar; a clock-less console shows it at once.
    if (console_.Clock && console_.Clock() - start_ < kDelay) return;
    if (percent >= 100) return;
  }
  const std::string text = Render(label_, percent, console_.TerminalColumns);
  if (text == last_) return;
  last_ = text;
  shown_ = true;
  console_.PrintError("\r" + text);
}

void TZVProgressBar::Finish() {
  if (!shown_) return;
  shown_ = false;
  last_.clear();
  // Carriage return and "erase to end of line".
  console_.PrintError("\r\x1b[K");
}

}  // namespace zelvaro
