// The EXIF block of a PNG (an eXIf chunk or a decoded "Raw profile type exif"): a TIFF structure
// whose main, EXIF, GPS and interoperability directories fill the parameters' EXIF fields.
//
// A small self-contained unit over TZVTIFFIFDReader: it reads the descriptive fields only (no
// thumbnail, no maker note). When the library's TIFF reader gains its EXIF entry point, this is
// the one call to replace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvaro {

class TIOParams;

// `data` is the TIFF stream, or an "Exif\0\0" header followed by it. Returns true (and sets
// EXIF_HasEXIFData) when the TIFF header and its first directory could be read.
bool ReadPNGExifBlock(const uint8_t* data, size_t size, TIOParams& params);

}  // namespace zelvaro
