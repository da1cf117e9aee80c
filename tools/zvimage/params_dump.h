// The per-format parameters zvimage's info command prints: every field of the file type's
// group (BMP_..., TIFF_..., in declaration order) and every EXIF field that holds a value,
// each as JSON and as display text. Driven by the parameters' own field table, so new fields
// appear without changes here.
#pragma once

#include <string>
#include <vector>

#include "core/file_types.h"

namespace zelvaro {

class TIOParams;

struct TZVParamEntry {
  std::string Name;  // the field's name ("BMP_Version")
  std::string Json;  // its value as JSON
  std::string Text;  // its value for people
};

// The field-name prefixes of a file type's group ({"BMP_"} for ftBMP; empty when the type has
// no group of its own).
std::vector<std::string> FormatParamPrefixes(TIOFileType type);

// The group's fields, then, when the file has EXIF data, the EXIF fields that are set (a value
// other than "not set").
// Fields of kinds that have no plain value (byte arrays, holders, sub-objects) are left out.
std::vector<TZVParamEntry> FormatParamEntries(const TIOParams& params, TIOFileType type);

}  // namespace zelvaro
