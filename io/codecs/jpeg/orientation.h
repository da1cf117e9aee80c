// EXIF orientation applied to the pixels: the image is turned and mirrored so that it shows the
// way the camera meant it. Works on every byte-aligned pixel format (zv8g, zv24RGB, zvCMYK, ...)
// and keeps the format, the palette and the colour profile.
#pragma once

#include <cstdint>

namespace zelvaro {

class TZVBitmap;

// EXIF orientation values: 2 mirror left-right; 3 rotate 180 degrees; 4 mirror top-bottom;
// 5 transpose (mirror about the top-left to bottom-right diagonal); 6 rotate 90 degrees
// clockwise; 7 transverse (mirror about the other diagonal); 8 rotate 90 degrees anticlockwise. Any other value changes nothing. False (image unchanged) when the
// format is not byte-aligned or memory for the turned image is missing.
bool ApplyEXIFOrientation(TZVBitmap& bitmap, int32_t orientation);

}  // namespace zelvaro
