// The machine's display facts and system colours, in one injectable table.
//
// The toolkit backends fill it at start-up (the Qt backend from the screen and palette);
// tests overwrite fields to make the code under test deterministic. Code below the toolkit
// (settings, image model) reads it through SystemInfo().
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

namespace zelvaro {

// System colour indexes: a TColor with the top byte 0xFF names one of these.
enum TZVSysColorIndex : int32_t {
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26, COLOR_GRADIENTACTIVECAPTION = 27, COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29, COLOR_MENUBAR = 30,
};

constexpr int32_t kSysColorCount = 31;

struct TZVSystemInfo {
  int32_t ScreenWidth = 1920;
  int32_t ScreenHeight = 1080;
  int32_t ScreenBitsPerPixel = 32;   // colour depth of the display
  int32_t DpiX = 96;
  int32_t DpiY = 96;
  int32_t VScrollBarWidth = 17;      // width of a vertical scroll bar
  int32_t HScrollBarHeight = 17;     // height of a horizontal scroll bar
  int32_t DoubleClickTimeMs = 500;
  int32_t WheelScrollLines = 3;
  int32_t DragThreshold = 4;
  int32_t EdgeX = 2;                 // width and height of a 3-D window edge
  int32_t EdgeY = 2;
  int32_t BorderX = 1;               // width and height of a flat window border
  int32_t BorderY = 1;
  bool RemoteSession = false;
  // Colours of the system colour indexes, as 0x00BBGGRR.
  std::array<TColor, kSysColorCount> SysColors = DefaultSysColors();

  static constexpr std::array<TColor, kSysColorCount> DefaultSysColors() {
    std::array<TColor, kSysColorCount> c{};
    for (auto& v : c) v = RGBColor(240, 240, 240);
    c[COLOR_SCROLLBAR] = RGBColor(200, 200, 200);
    c[COLOR_BACKGROUND] = RGBColor(0, 0, 0);
    c[COLOR_ACTIVECAPTION] = RGBColor(153, 180, 209);
    c[COLOR_INACTIVECAPTION] = RGBColor(191, 205, 219);
    c[COLOR_MENU] = RGBColor(240, 240, 240);
    c[COLOR_WINDOW] = RGBColor(255, 255, 255);
    c[COLOR_WINDOWFRAME] = RGBColor(100, 100, 100);
    c[COLOR_MENUTEXT] = RGBColor(0, 0, 0);
    c[COLOR_WINDOWTEXT] = RGBColor(0, 0, 0);
    c[COLOR_CAPTIONTEXT] = RGBColor(0, 0, 0);
    c[COLOR_APPWORKSPACE] = RGBColor(171, 171, 171);
    c[COLOR_HIGHLIGHT] = RGBColor(0, 120, 215);
    c[COLOR_HIGHLIGHTTEXT] = RGBColor(255, 255, 255);
    c[COLOR_BTNFACE] = RGBColor(240, 240, 240);
    c[COLOR_BTNSHADOW] = RGBColor(160, 160, 160);
    c[COLOR_GRAYTEXT] = RGBColor(109, 109, 109);
    c[COLOR_BTNTEXT] = RGBColor(0, 0, 0);
    c[COLOR_BTNHIGHLIGHT] = RGBColor(255, 255, 255);
    c[COLOR_3DDKSHADOW] = RGBColor(105, 105, 105);
    c[COLOR_3DLIGHT] = RGBColor(227, 227, 227);
    c[COLOR_INFOTEXT] = RGBColor(0, 0, 0);
    c[COLOR_INFOBK] = RGBColor(255, 255, 225);
    c[COLOR_HOTLIGHT] = RGBColor(0, 102, 204);
    return c;
  }
};

// The process-wide table (GUI thread writes it at start-up; others read).
TZVSystemInfo& SystemInfo();

// True when `c` names a system colour (top byte 0xFF).
constexpr bool IsSystemColor(TColor c) { return (static_cast<uint32_t>(c) >> 24) == 0xFF; }

// Resolves system colours through the table; other colours are returned unchanged
// (clNone included).
TColor ColorToRGB(TColor c);

}  // namespace zelvaro
