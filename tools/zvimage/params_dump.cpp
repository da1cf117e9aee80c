/*
 * Lists parameter fields as name, JSON and display text by including the field table twice, each
 * time with other macro definitions. The first pass emits the fields whose names begin with a
 * prefix of the file type; the second emits EXIF fields that differ from their "not set" value.
 * Both append to one vector, so the entries keep table order within each pass.
 */
#include "tools/zvimage/params_dump.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

#include "io/params.h"
#include "tools/zvimage/json.h"

namespace zelvaro {

namespace {

std::string ColourText(TRGB c) {
  // Exactly enough for "#", six hex digits and the terminating zero: 255, 128, 0 gives "#ff8000".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

// The branch is chosen at compile time from the field's type. Bool must come before the integral
// test, which it would also pass, and then print as 1 or 0. A type without a branch still compiles
// but adds no entry, so a new kind of field stays out of the list until it gets one.
template <class V>
void Emit(std::vector<TZVParamEntry>& out, const char* name, const V& v) {
  TZVParamEntry e;
  e.Name = name;
  if constexpr (std::is_same_v<V, bool>) {
    e.Json = v ? "true" : "false";
    e.Text = e.Json;
  } else if constexpr (std::is_enum_v<V> || std::is_integral_v<V>) {
    e.Json = std::to_string(static_cast<int64_t>(v));
    e.Text = e.Json;
  } else if constexpr (std::is_floating_point_v<V>) {
    e.Json = JSONNumber(static_cast<double>(v));
    e.Text = e.Json;
  } else if constexpr (std::is_same_v<V, std::string>) {
    e.Json = JSONQuote(v);
    e.Text = e.Json;
  } else if constexpr (std::is_same_v<V, TRGB>) {
    // Text is set first because the JSON form is this text in quotes.
    e.Text = ColourText(v);
    e.Json = JSONQuote(e.Text);
  } else if constexpr (std::is_same_v<V, TZVStringList>) {
    TZVJSONWriter w;
    w.BeginArray();
    for (const auto& s : v) w.String(s);
    w.EndArray();
    e.Json = w.Text();
    e.Text = e.Json;
  } else {
    return;  // no plain value
  }
  out.push_back(std::move(e));
}

template <class A>
void EmitArray(std::vector<TZVParamEntry>& out, const char* name, const A& values) {
  TZVJSONWriter w;
  w.BeginArray();
  for (auto v : values) w.Number(static_cast<double>(v));
  w.EndArray();
  out.push_back(TZVParamEntry{name, w.Text(), w.Text()});
}

// A name shorter than the prefix simply compares unequal, since substr stops at its end. The
// underscore that ends each prefix matters: "BMP_" does not match names that start with "BMPRAW_".
bool HasPrefix(std::string_view name, const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes)
    if (name.substr(0, p.size()) == p) return true;
  return false;
}

}  // namespace

std::vector<std::string> FormatParamPrefixes(TIOFileType type) {
  switch (type) {
    case ftTIFF: return {"TIFF_"};
    case ftGIF: return {"GIF_"};
    case ftJPEG: return {"JPEG_"};
    case ftPCX:
    case ftDCX: return {"PCX_"};
    case ftBMP: return {"BMP_"};
    case ftICO: return {"ICO_"};
    case ftCUR: return {"CUR_"};
    case ftPNG: return {"PNG_"};
    case ftDICOM: return {"DICOM_"};
    case ftTGA: return {"TGA_"};
    case ftPXM: return {"PXM_"};
    case ftJP2:
    case ftJ2K: return {"J2000_"};
    case ftRAW: return {"RAW_"};
    case ftBMPRAW: return {"BMPRAW_"};
    case ftPSD: return {"PSD_"};
    case ftZVN: return {"ZVN_"};
    case ftSVG: return {"SVG_"};
    default: return {};
  }
}

std::vector<TZVParamEntry> FormatParamEntries(const TIOParams& params, TIOFileType type) {
  std::vector<TZVParamEntry> out;
  const std::vector<std::string> prefixes = FormatParamPrefixes(type);
  if (!prefixes.empty()) {
#define ZV_DUMP_RW(T, N) \
  if (HasPrefix(#N, prefixes)) Emit(out, #N, params.N());
#define ZV_DUMP_RO(T, N) ZV_DUMP_RW(T, N)
#define ZV_DUMP_OBJ(T, N) ZV_DUMP_RW(T, N)
// These two kinds expand to nothing, so their getters are not called from here.
#define ZV_DUMP_HELD(T, N)
#define ZV_DUMP_HAND(T, N)
// The table's first argument selects the macro by token pasting, so a new kind in the table needs
// its own ZV_DUMP_ macro here or the build fails.
#define ZV_PARAM(A, S, O, T, N, D) ZV_DUMP_##A(T, N)
#define ZV_EXIF(T, N, NS, TAG)
#define ZV_EXIFA(T, C, N, NS, TAG)
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
#undef ZV_DUMP_RW
#undef ZV_DUMP_RO
#undef ZV_DUMP_OBJ
#undef ZV_DUMP_HELD
#undef ZV_DUMP_HAND
  }
  // EXIF: only when the file has EXIF data (the resolution fields mirror DpiX and DpiY
  // otherwise), and then only the fields that hold a value.
  if (!params.EXIF_HasEXIFData()) return out;
// Now the ordinary parameters expand to nothing, and the EXIF rows, empty in the first pass,
// produce code.
#define ZV_PARAM(A, S, O, T, N, D)
#define ZV_EXIF(T, N, NS, TAG) \
  if (params.N() != T(NS)) Emit(out, #N, params.N());
// One element that differs from "not set" is enough to emit the whole array, unset elements
// included, so positions keep their meaning.
#define ZV_EXIFA(T, C, N, NS, TAG)                           \
  {                                                          \
    bool set = false;                                        \
    std::vector<T> values;                                   \
    for (int32_t i = 0; i < (C); ++i) {                      \
      values.push_back(params.N(i));                         \
      if (params.N(i) != T(NS)) set = true;                  \
    }                                                        \
    if (set) EmitArray(out, #N, values);                     \
  }
#include "io/params_fields.def"
#undef ZV_PARAM
#undef ZV_EXIF
#undef ZV_EXIFA
  return out;
}

}  // namespace zelvaro
