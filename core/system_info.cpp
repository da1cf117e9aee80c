/*
 * Keeps one shared table, built on first use, and resolves 0xFF-tagged colours through it by their
 * low byte.
 */
#include "core/system_info.h"

namespace zelvaro {

TZVSystemInfo& SystemInfo() {
  static TZVSystemInfo info;
  return info;
}

TColor ColorToRGB(TColor c) {
  if (!IsSystemColor(c)) return c;
  uint32_t idx = static_cast<uint32_t>(c) & 0xFF;
  if (idx >= static_cast<uint32_t>(kSysColorCount)) return clBlack;
  return SystemInfo().SysColors[idx];
}

}  // namespace zelvaro
