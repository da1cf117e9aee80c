// Helpers the PNM, TGA and PCX codec tests share: running a reader or writer on bytes, pixels as
// plain RGB, and the peer decoders (Pillow, netpbm) as oracles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "io/params.h"
#include "io/progress.h"
#include "support/paths.h"

namespace zelvaro::test {

using TBytes = std::vector<uint8_t>;

inline TBytes ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteBytes(const std::filesystem::path& p, const TBytes& b) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
inline TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }
inline void Append(TBytes& b, const TBytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Append(TBytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }

// The outcome of one read.
struct TDecoded {
  bool ok = false;       // the reader's result
  bool aborted = false;  // the abort flag
  std::unique_ptr<TZVBitmap> image = std::make_unique<TZVBitmap>();
  TIOParams params;
  TZVCodecStatus status;
  std::vector<int32_t> progress;
};

using TReadFn = std::function<bool(TZVStream&, TZVBitmap*, TIOParams&, bool paramsOnly, TProgressRec&)>;
using TWriteFn = std::function<bool(TZVStream&, TZVBitmap&, TIOParams&, TProgressRec&)>;

inline void SetUpConversion() {
  static bool done = false;
  if (!done) ZVInstallConversion();
  done = true;
}

inline std::unique_ptr<TDecoded> Decode(const TReadFn& read, const TBytes& bytes, bool paramsOnly = false,
                                        const std::function<void(TIOParams&)>& setup = nullptr) {
  SetUpConversion();
  auto d = std::make_unique<TDecoded>();
  if (setup) setup(d->params);
  TZVMemoryStream s(bytes);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &d->status;
  TDecoded* dp = d.get();
  rec.OnProgress = [dp](void*, int32_t per) { dp->progress.push_back(per); };
  d->ok = read(s, d->image.get(), d->params, paramsOnly, rec);
  d->aborted = abort.load();
  return d;
}

// Writes and returns the bytes; `ok` receives the writer's result and the abort flag's absence.
inline TBytes Encode(const TWriteFn& write, TZVBitmap& image, TIOParams& params, bool* ok = nullptr) {
  SetUpConversion();
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool r = write(s, image, params, rec);
  if (ok) *ok = r && !abort.load();
  return s.Data();
}

// The image's pixels as RGB bytes, top row first (any pixel format, through a zv24RGB copy).
inline TBytes RGBOf(TZVBitmap& b) {
  SetUpConversion();
  TZVBitmap copy;
  TZVBitmap* src = &b;
  if (b.PixelFormat() != zv24RGB) {
    copy.Allocate(b.Width(), b.Height(), zv24RGB);
    copy.CopyAndConvertFormat(b);
    src = &copy;
  }
  TBytes out;
  out.reserve(static_cast<size_t>(b.Width()) * b.Height() * 3);
  for (int32_t y = 0; y < src->Height(); ++y) {
    const uint8_t* r = src->Scanline(y);
    for (int32_t x = 0; x < src->Width(); ++x) {
      out.push_back(r[3 * x + 2]);
      out.push_back(r[3 * x + 1]);
      out.push_back(r[3 * x]);
    }
  }
  return out;
}

// The alpha channel as bytes (255 everywhere when the image has none).
inline TBytes AlphaOf(TZVBitmap& b) {
  TBytes out;
  TZVBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) out.push_back(a ? a->Scanline(y)[x] : 255);
  return out;
}

// An RGB image as a plain pixel array.
struct TRGBImage {
  int32_t width = 0, height = 0;
  TBytes rgb;    // 3 bytes a pixel
  TBytes alpha;  // empty, or 1 byte a pixel
  bool ok = false;
};

// A raw P6/P5 file (maxval 255 or 65535, scaled to 8 bits by v * 255 / maxval) as RGB: parsed
// here, independently of the codec under test.
inline TRGBImage ParseNetpbm(const TBytes& f) {
  TRGBImage img;
  size_t i = 0;
  auto skip = [&] {
    while (i < f.size()) {
      if (f[i] == '#') {
        while (i < f.size() && f[i] != '\n') ++i;
      } else if (f[i] == ' ' || f[i] == '\n' || f[i] == '\r' || f[i] == '\t') {
        ++i;
      } else {
        break;
      }
    }
  };
  auto num = [&] {
    skip();
    int64_t v = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
    return v;
  };
  if (f.size() < 3 || f[0] != 'P' || (f[1] != '6' && f[1] != '5')) return img;
  const bool colour = f[1] == '6';
  i = 2;
  img.width = static_cast<int32_t>(num());
  img.height = static_cast<int32_t>(num());
  const int64_t maxval = num();
  ++i;
  const size_t bps = maxval > 255 ? 2 : 1;
  const size_t n = static_cast<size_t>(img.width) * img.height * (colour ? 3 : 1);
  if (maxval <= 0 || f.size() < i + n * bps) return img;
  for (size_t k = 0; k < n; ++k) {
    const int64_t v = bps == 2 ? (f[i + 2 * k] << 8 | f[i + 2 * k + 1]) : f[i + k];
    const auto b = static_cast<uint8_t>(v * 255 / maxval);
    if (colour) {
      img.rgb.push_back(b);
    } else {
      img.rgb.insert(img.rgb.end(), 3, b);
    }
  }
  img.ok = true;
  return img;
}

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// A folder of the helpers' own (ScratchDir() empties the test's folder on every call).
inline std::filesystem::path HelperDir() {
  struct TDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zv-codec-helpers-" + std::to_string(::getpid()));
    TDir() { std::filesystem::create_directories(path); }
    ~TDir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const TDir dir;
  return dir.path;
}

// Runs a shell command whose standard output is a PNM file, and parses it.
inline TRGBImage NetpbmOutput(const std::string& cmd) {
  const auto out = HelperDir() / "netpbm_out.pnm";
  if (RunCommand(cmd + " > " + Quote(out) + " 2>/dev/null") != 0) return {};
  return ParseNetpbm(ReadBytes(out));
}

// Pillow's decoding of a file as RGB (and its alpha, when the mode has one).
inline TRGBImage PillowRGB(const std::filesystem::path& file) {
  const auto out = HelperDir() / "pillow_out.bin";
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]); im.load()\n"
      "a = im.mode in ('RGBA', 'LA', 'PA') or (im.mode == 'P' and 'transparency' in im.info)\n"
      "rgba = im.convert('RGBA')\n"
      "o = open(sys.argv[2], 'wb')\n"
      "o.write(im.size[0].to_bytes(4, 'little') + im.size[1].to_bytes(4, 'little') + bytes([1 if a else 0]))\n"
      "o.write(rgba.tobytes())\n";
  const auto py = HelperDir() / "pillow_rgb.py";
  std::ofstream(py) << script;
  TRGBImage img;
  if (RunCommand("/usr/bin/python3 " + Quote(py) + " " + Quote(file) + " " + Quote(out) + " 2>/dev/null") != 0) return img;
  const TBytes b = ReadBytes(out);
  if (b.size() < 9) return img;
  img.width = static_cast<int32_t>(LoadU32LE(b.data()));
  img.height = static_cast<int32_t>(LoadU32LE(b.data() + 4));
  const bool alpha = b[8] != 0;
  const size_t n = static_cast<size_t>(img.width) * img.height;
  if (b.size() < 9 + 4 * n) return img;
  for (size_t k = 0; k < n; ++k) {
    img.rgb.insert(img.rgb.end(), b.begin() + 9 + 4 * k, b.begin() + 12 + 4 * k);
    if (alpha) img.alpha.push_back(b[12 + 4 * k]);
  }
  img.ok = true;
  return img;
}

// Index of the first differing pixel, or -1.
inline int64_t FirstDifference(const TBytes& a, const TBytes& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i / 3);
  return -1;
}

// A zv24RGB image from RGB bytes.
inline std::unique_ptr<TZVBitmap> ImageFromRGB(int32_t w, int32_t h, const TBytes& rgb) {
  auto b = std::make_unique<TZVBitmap>();
  b->Allocate(w, h, zv24RGB);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (static_cast<size_t>(y) * w + x) * 3;
      r[3 * x] = rgb[i + 2];
      r[3 * x + 1] = rgb[i + 1];
      r[3 * x + 2] = rgb[i];
    }
  }
  return b;
}

// A reproducible colourful zv24RGB test image.
inline std::unique_ptr<TZVBitmap> TestImage(int32_t w, int32_t h, uint32_t seed = 1, int32_t colours = 0) {
  auto b = std::make_unique<TZVBitmap>();
  b->Allocate(w, h, zv24RGB);
  uint32_t s = seed * 2654435761u + 1;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b->Scanline(y);
    for (int32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      uint32_t v = s >> 8;
      if (colours > 0) {
        const uint32_t k = (s >> 24) % static_cast<uint32_t>(colours);
        v = k * 0x3F1E7Du + 0x102030u;
      }
      r[3 * x] = static_cast<uint8_t>(v);
      r[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      r[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    }
  }
  return b;
}

}  // namespace zelvaro::test
