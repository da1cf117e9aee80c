// zv_fuzz_seedgen OUTDIR: writes the seeds of the fuzz targets whose inputs are the library's
// own formats, made by the library's own writers: raw bitmap streams, saved parameters, stream
// headers, IPTC and marker lists, colour profiles, BMP files (with the BMP target's option byte
// in front), settings text and stream-reader programs. fuzz/make_seeds.sh runs it and adds the
// seeds made by other tools.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/color_profile.h"
#include "image/iptc.h"
#include "image/marker_list.h"
#include "io/codecs/codecs.h"
#include "io/params.h"
#include "io/stream_header.h"
#include "io/zelvaroio.h"

namespace fs = std::filesystem;
using namespace zelvaro;

namespace {

fs::path gOut;
int gFiles = 0;

void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = gOut / target;
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++gFiles;
}

std::vector<uint8_t> Bytes(TZVMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

std::vector<uint8_t> Prefixed(uint8_t first, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> v{first};
  v.insert(v.end(), rest.begin(), rest.end());
  return v;
}

// A small image with distinct pixels in every format.
TZVBitmap Pattern(int32_t w, int32_t h, TZVPixelFormat format) {
  TZVBitmap b(w, h, zv24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 40);
      p[1] = static_cast<uint8_t>(y * 50);
      p[2] = static_cast<uint8_t>((x + y) * 20);
    }
  if (format != zv24RGB) b.SetPixelFormat(format);
  return b;
}

void BitmapRaw() {
  const TZVPixelFormat formats[] = {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB};
  int i = 0;
  for (TZVPixelFormat f : formats) {
    TZVBitmap b = Pattern(5, 3, f);
    if (i % 3 == 0) b.AlphaChannel()->Fill(128);
    TZVMemoryStream s;
    b.SaveRawToStream(s);
    Put("bitmap_raw", "raw_" + std::to_string(i++) + ".bin", Bytes(s));
  }
}

void BMP() {
  struct Variant {
    const char* name;
    TZVPixelFormat format;
    int32_t bits;  // bits per pixel written
    TIOBMPVersion version;
    TIOBMPCompression compression;
    bool alpha;
  };
  const Variant variants[] = {
      {"1bit", zv1g, 1, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"4bit", zv8p, 4, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"4bit_rle", zv8p, 4, ioBMP_BM3, ioBMP_RLE, false},
      {"8bit", zv8p, 8, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"8bit_rle", zv8p, 8, ioBMP_BM3, ioBMP_RLE, false},
      {"24bit", zv24RGB, 24, ioBMP_BM3, ioBMP_UNCOMPRESSED, false},
      {"32bit_alpha", zv24RGB, 32, ioBMP_V5, ioBMP_UNCOMPRESSED, true},
      {"os2v1_8bit", zv8p, 8, ioBMP_BMOS2V1, ioBMP_UNCOMPRESSED, false},
      {"os2v2_24bit", zv24RGB, 24, ioBMP_BMOS2V2, ioBMP_UNCOMPRESSED, false},
      {"v4_24bit", zv24RGB, 24, ioBMP_V4, ioBMP_UNCOMPRESSED, false},
  };
  // The target's first byte chooses its options; each file goes in with a few of them.
  const uint8_t options[] = {0x00, 0x01, 0x05, 0x08, 0x11, 0x21, 0x41, 0x80};
  int k = 0;
  for (const Variant& v : variants) {
    TZVBitmap image = Pattern(7, 5, v.format);
    if (v.alpha) image.AlphaChannel()->Fill(100);
    TZelvaroIO io(&image);
    io.Params().SetBitsPerSample(v.bits >= 24 ? 8 : v.bits);
    io.Params().SetSamplesPerPixel(v.bits == 32 ? 4 : v.bits >= 24 ? 3 : 1);
    io.Params().SetBMP_Version(v.version);
    io.Params().SetBMP_Compression(v.compression);
    io.Params().SetBMP_HandleTransparency(v.alpha);
    TZVMemoryStream s;
    if (!io.SaveToStream(s, ftBMP)) {
      std::fprintf(stderr, "zv_fuzz_seedgen: the BMP writer refused %s\n", v.name);
      continue;
    }
    const std::vector<uint8_t> file = Bytes(s);
    for (int j = 0; j < 2; ++j) {
      const uint8_t opt = options[(k++) % (sizeof options)];
      char name[64];
      std::snprintf(name, sizeof name, "%s_opt%02x.bin", v.name, opt);
      Put("bmp", name, Prefixed(opt, file));
    }
    // Without its file header (option 2): the info header first.
    if (file.size() > 14) Put("bmp", std::string(v.name) + "_noheader_opt02.bin",
                              Prefixed(0x02, std::vector<uint8_t>(file.begin() + 14, file.end())));
  }
}

void ParamsStream() {
  TIOParams defaults;
  TZVMemoryStream a;
  defaults.SaveToStream(a);
  Put("params_stream", "defaults.bin", Bytes(a));
  TIOParams p;
  p.SetDpi(300);
  p.SetTIFF_ImageDescription("a description");
  p.SetJPEG_Quality(42);
  p.SetEXIF_Make("Maker");
  p.SetBMP_Version(ioBMP_V5);
  TZVMemoryStream b;
  p.SaveToStream(b);
  Put("params_stream", "changed.bin", Bytes(b));
  // A cut-off stream (loads must fail cleanly).
  std::vector<uint8_t> cut = Bytes(b);
  cut.resize(cut.size() / 2);
  Put("params_stream", "cut.bin", cut);
}

void StreamHeader() {
  // First byte: where the header starts among the bytes after it.
  for (const char* tag : {kZVStreamTagJPEG, kZVStreamTagPCX, kZVStreamTagTIFF}) {
    TZVMemoryStream s;
    ZVWriteStreamHeader(s, tag, 20);
    std::vector<uint8_t> body(20);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    s.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    Put("stream_header", std::string(tag) + ".bin", Prefixed(0, Bytes(s)));
  }
  // Junk in front of a header, and a header announcing more than there is.
  TZVMemoryStream s;
  const uint8_t junk[3] = {1, 2, 3};
  s.WriteBuffer(junk, 3);
  ZVWriteStreamHeader(s, kZVStreamTagPCX, 4);
  s.WriteBuffer(junk, 3);
  s.WriteBuffer(junk, 1);
  Put("stream_header", "after_junk.bin", Prefixed(3, Bytes(s)));
  TZVMemoryStream t;
  ZVWriteStreamHeader(t, kZVStreamTagTIFF, 1000);
  Put("stream_header", "too_long.bin", Prefixed(0, Bytes(t)));
}

void IPTC() {
  TZVIPTCInfoList l;
  l.AddStringItem(2, 5, "Object name");
  l.AddStringItem(2, 25, "keyword one");
  l.AddStringItem(2, 25, "keyword two");
  l.AddStringItem(2, 120, "A caption that is a little longer than the others.");
  l.AddStringItem(1, 90, "\x1b%G");
  Put("iptc", "standard.bin", Prefixed(0, l.SaveToStandardBuffer(false)));
  Put("iptc", "standard_header.bin", Prefixed(0, l.SaveToStandardBuffer(true)));
  TZVMemoryStream s;
  l.SaveToStream(s);
  Put("iptc", "list_stream.bin", Prefixed(1, Bytes(s)));
  TZVMarkerList m;
  const char app1[] = "Exif\0\0MM\0*\0\0\0\x08";
  m.AddMarker(0xE1, app1, sizeof app1 - 1);
  const char com[] = "a comment";
  m.AddMarker(0xFE, com, sizeof com - 1);
  m.AddMarker(0xED, "Photoshop 3.0\0", 14);
  TZVMemoryStream ms;
  m.SaveToStream(ms);
  Put("iptc", "marker_stream.bin", Prefixed(2, Bytes(ms)));
}

void ICC() {
  struct Profile {
    const char* name;
    void (*make)(TZVICC&);
  };
  const Profile profiles[] = {
      {"srgb", [](TZVICC& p) { p.Assign_sRGBProfile(); }},
      {"adobe_rgb", [](TZVICC& p) { p.Assign_AdobeRGB1998(); }},
      {"lab_d50", [](TZVICC& p) { p.Assign_LabProfileD50(); }},
      {"xyz", [](TZVICC& p) { p.Assign_XYZProfile(); }},
  };
  for (const Profile& pr : profiles) {
    TZVICC p;
    pr.make(p);
    TZVMemoryStream raw;
    if (!p.SaveToStream(raw, true)) continue;
    Put("icc_profile", std::string(pr.name) + ".icc", Bytes(raw));
  }
  // The length-prefixed stream form.
  TZVICC p;
  p.Assign_sRGBProfile();
  TZVMemoryStream s;
  if (p.SaveToStream(s, false)) Put("icc_profile", "srgb_stream.bin", Bytes(s));
}

void SettingsText() {
  // First byte: the language; the rest: text in its ANSI code page.
  const std::pair<uint8_t, std::string> texts[] = {
      {0, "Open"},
      {1, "\xd6\x66\x66nen"},               // a Latin-1 letter
      {4, "\xce\xf2\xea\xf0\xfb\xf2\xfc"},  // Cyrillic in windows-1251
      {7, "\x8a\x4a\x82\xad"},              // double-byte text
      {9, "de_DE.UTF-8"},
      {12, "\xff\xfe\x80\x81"},
  };
  int i = 0;
  for (const auto& [lang, text] : texts) {
    std::vector<uint8_t> v{lang};
    v.insert(v.end(), text.begin(), text.end());
    Put("settings_text", "text_" + std::to_string(i++) + ".bin", v);
  }
}

void StreamReader() {
  // First byte: the buffered reader's relative flag; then operations (byte % 6) and operands.
  const std::vector<std::vector<uint8_t>> programs = {
      {0, 0, 1, 2, 1, 1, 2, 3, 4, 2, 1, 2, 3, 4, 5, 6, 7, 8},
      {1, 4, 10, 5, 3, 1, 2, 3, 0, 9, 9},
      {0, 3, 40, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
       1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9},
      {0, 5, 200, 1, 2, 3},
  };
  int i = 0;
  for (const auto& p : programs) Put("stream_reader", "ops_" + std::to_string(i++) + ".bin", p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zv_fuzz_seedgen OUTDIR\n");
    return 2;
  }
  gOut = argv[1];
  ZVInstallCodecs();
  BitmapRaw();
  BMP();
  ParamsStream();
  StreamHeader();
  IPTC();
  ICC();
  SettingsText();
  StreamReader();
  std::printf("zv_fuzz_seedgen: %d seeds written to %s\n", gFiles, gOut.string().c_str());
  return 0;
}
