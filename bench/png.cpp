// The PNG codec against Pillow and against a plain libpng loop, in one run.
//
//   bench_png compare REPEATS PILLOW_DRIVER FILE...   reading: ours, the libpng floor and Pillow, in
//                                                    turn for each repeat; then writing each image
//                                                    at level 6, ours and Pillow in turn
//   bench_png peak FILE                              decodes FILE once, prints the peak RSS
//   bench_png interlace IN OUT                       rewrites IN interlaced (level 6)
//   bench_png loop ours|floor FILE N                 reads FILE N times with one reader (for profiling)
//
// The Pillow driver is a Python program reading commands on stdin ("read PATH", "write PATH",
// "md5") and answering each with one line (seconds, or the digest of the pixels it holds).
// Every timing loads from a file opened anew into new memory; the pixels of the three readers are
// checked to be the same (MD5 of the RGB or RGBA bytes).
#include <png.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/md5.h"
#include "io/codecs/png/png_codec.h"
#include "io/params.h"
#include "io/params_types.h"
#include "io/progress.h"

using namespace zelvaro;

namespace {

// The steady clock has no fixed starting point, so only the difference of two calls means
// anything.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// CPU time of this thread (user and system): on a busy machine it varies far less than the wall
// clock, and both sides are single-threaded.
double Cpu() {
  // Seconds and nanoseconds are joined into one number: 2 s and 500000000 ns give 2.5.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// One timing: wall clock and CPU seconds.
struct TTime {
  double wall = 0, cpu = 0;
};

// The times are returned even when f fails, so the caller must look at ok before using them.
template <class F>
TTime Time(F f, bool& ok) {
  const double w0 = Now(), c0 = Cpu();
  ok = f();
  return {Now() - w0, Cpu() - c0};
}

// Expects the wall time first and the CPU time second, as in "0.120 0.115". An empty reply leaves
// both at 0.
TTime ParseTime(const std::string& s) {
  TTime t;
  std::sscanf(s.c_str(), "%lf %lf", &t.wall, &t.cpu);
  return t;
}

bool ReadOurs(const std::string& path, TZVBitmap& image) {
  // Dropping the previous picture first makes each repeat decode into new memory instead of
  // reusing the old rows.
  image.FreeImage();
  auto file = TZVFileStream::Open(path, fmOpenRead);
  if (!file) return false;
  TIOParams params;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  ReadPNGStream(*file, &image, params, rec, false);
  return !abort.load();
}

bool WriteOurs(const std::string& path, TZVBitmap& image, TIOFileType) {
  auto file = TZVFileStream::Open(path, fmCreate);
  if (!file) return false;
  TIOParams params;
  params.SetBitsPerSample(8);
  params.SetSamplesPerPixel(3);
  params.SetPNG_Compression(6);
  params.SetPNG_Filter(ioPNG_FILTER_ALL);  // adaptive filtering, as Pillow does
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  WritePNGStream(*file, &image, params, rec);
  // The flush belongs to the timed work, and a failed flush counts as a failed write.
  return !abort.load() && file->Flush();
}

// The floor: libpng straight into one buffer, with the same byte order as our image rows.
struct TFloorImage {
  // Channels is the number of samples per pixel after libpng's transformations; the rows lie in
  // pixels from top to bottom without padding.
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

// libpng does not allow an error handler to return. The jump lands in the setjmp of ReadFloor,
// which then sees 1 and takes its cleanup branch.
void FloorError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool ReadFloor(const std::string& path, TFloorImage& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FloorError, nullptr);
  png_infop info = png_create_info_struct(png);
  // Held by pointer because a longjmp runs no destructors: the pointer is set before setjmp and
  // not changed afterwards, so both the error branch and the normal end can delete the vector.
  std::vector<png_bytep>* rows = new std::vector<png_bytep>();
  // Zero on the direct call, which goes on with the decode; any later libpng error comes back here
  // with 1 and releases the structs, the row table and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    delete rows;
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // Transformations have to be requested after png_read_info and before png_read_update_info, so
  // that the channel count and row size read below already include them.
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  out.pixels = std::vector<uint8_t>();  // new memory each time, as the others get
  out.pixels.resize(rowBytes * out.height);
  rows->resize(out.height);
  // The row pointers point into out.pixels, so they can be set only after its resize; a later one
  // could move the buffer and leave them dangling.
  for (uint32_t y = 0; y < out.height; ++y) (*rows)[y] = out.pixels.data() + rowBytes * y;
  png_read_image(png, rows->data());
  // Reads the rest of the file up to its end chunk, so damage after the pixel data can still fail
  // the read; the null argument discards any trailing metadata.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  delete rows;
  std::fclose(f);
  return true;
}

// MD5 of the pixels as R, G, B (, A) bytes.
std::string OursDigest(TZVBitmap& image) {
  TZVMD5 md5;
  TZVBitmap* a = image.AlphaChannelOpt();
  // Sized for the larger case of four bytes per pixel; n tracks how many are filled. For a width
  // of 2 that is 6 bytes without alpha and 8 with it, and only those n bytes may enter the digest.
  std::vector<uint8_t> row(static_cast<size_t>(image.Width()) * 4);
  for (int32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* s = image.Scanline(y);
    // Alpha lives in a bitmap of its own with one byte per pixel, so it is woven in here to match
    // the interleaved RGBA of the other readers.
    const uint8_t* ar = a ? a->Scanline(y) : nullptr;
    size_t n = 0;
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[n++] = s[3 * x + 2];
      row[n++] = s[3 * x + 1];
      row[n++] = s[3 * x];
      if (ar) row[n++] = ar[x];
    }
    md5.Update(row.data(), n);
  }
  return md5.FinalHex();
}

// Expects 8-bit samples and 3 or 4 channels: the row step is taken as width * channels, and three
// colour bytes are read from each pixel.
std::string FloorDigest(const TFloorImage& im) {
  TZVMD5 md5;
  std::vector<uint8_t> row(static_cast<size_t>(im.width) * im.channels);
  for (uint32_t y = 0; y < im.height; ++y) {
    const uint8_t* s = im.pixels.data() + static_cast<size_t>(y) * im.width * im.channels;
    for (uint32_t x = 0; x < im.width; ++x) {
      const uint8_t* p = s + x * im.channels;
      uint8_t* d = row.data() + x * im.channels;
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
      if (im.channels == 4) d[3] = p[3];
    }
    md5.Update(row.data(), row.size());
  }
  return md5.FinalHex();
}

// The Pillow driver on two pipes.
class TPillow {
 public:
  // One pipe carries commands to the driver and the other its replies; index 0 is the reading end
  // and index 1 the writing end of each.
  explicit TPillow(const std::string& driver) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      // If the child kept its own copy of the command pipe's writing end, it would never see end
      // of file on stdin.
      close(toChild[1]);
      close(fromChild[0]);
      execl("/usr/bin/python3", "python3", driver.c_str(), nullptr);
      // Reached only if execl fails. _exit leaves without flushing the stdio buffers inherited
      // from the parent, which would otherwise print their contents twice.
      _exit(127);
    }
    close(toChild[0]);
    // With this copy still open, a read would block forever after the driver has exited instead of
    // reporting end of file.
    close(fromChild[1]);
    in_ = fdopen(toChild[1], "w");
    out_ = fdopen(fromChild[0], "r");
  }
  ~TPillow() {
    // Closing the command pipe gives the driver end of file on its stdin.
    std::fclose(in_);
    std::fclose(out_);
  }
  // Strictly one command, one reply line. The flush is needed because stdio buffers a pipe in
  // full: without it the command would stay here while both sides wait. Returns an empty string
  // when the driver has closed its output.
  std::string Ask(const std::string& cmd) {
    std::fprintf(in_, "%s\n", cmd.c_str());
    std::fflush(in_);
    char line[256] = {};
    if (!std::fgets(line, sizeof line, out_)) return "";
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
};

struct TStats {
  std::vector<double> wall, cpu;
  void Add(TTime t) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  // Takes a copy so that sorting leaves the recorded order alone. With 5 samples it returns the
  // third smallest; with 4 it returns the upper of the middle two, without averaging.
  static double Median(std::vector<double> s) {
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[s.size() / 2];
  }
  static double Min(const std::vector<double>& s) { return s.empty() ? 0 : *std::min_element(s.begin(), s.end()); }
  static double Max(const std::vector<double>& s) { return s.empty() ? 0 : *std::max_element(s.begin(), s.end()); }
  double Wall() const { return Median(wall); }
  double CpuMedian() const { return Median(cpu); }
  std::string Spread() const {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f-%.3f", Min(cpu), Max(cpu));
    return b;
  }
};

// Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is kept.
std::string Base(const std::string& p) { return p.substr(p.find_last_of('/') + 1); }

int Compare(int repeats, const std::string& driver, const std::vector<std::string>& files) {
  // A single driver process serves the whole comparison, so Python's start-up is in none of the
  // timings.
  TPillow pillow(driver);
  std::printf("CPU seconds, median of %d (wall-clock medians in brackets); spread = CPU min-max\n\n", repeats);
  std::printf("%-20s %16s %16s %16s %7s %7s   %s\n", "read", "ours", "floor", "pillow", "/floor", "/pillow",
              "spread ours | floor | pillow");
  std::vector<std::unique_ptr<TZVBitmap>> images;
  for (const std::string& f : files) {
    TStats ours, floor, pil;
    auto image = std::make_unique<TZVBitmap>();
    image->SetMinFileSize(int64_t{1} << 40);
    TFloorImage fl;
    bool ok = true;
    // The readers take turns within a repeat, so a slow spell of the machine tends to hit all
    // three and not just one.
    for (int i = 0; i < repeats; ++i) {
      ours.Add(Time([&] { return ReadOurs(f, *image); }, ok));
      // The comma expression prints the message and then yields 1 as the exit code.
      if (!ok) return std::fprintf(stderr, "our read failed: %s\n", f.c_str()), 1;
      floor.Add(Time([&] { return ReadFloor(f, fl); }, ok));
      if (!ok) return std::fprintf(stderr, "libpng read failed: %s\n", f.c_str()), 1;
      pil.Add(ParseTime(pillow.Ask("read " + f)));
    }
    // Digests are taken once, after the last repeat and outside the timings. The driver answers
    // for the picture it holds, so this must come before it reads the next file.
    const std::string d1 = OursDigest(*image), d2 = FloorDigest(fl), d3 = pillow.Ask("md5");
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, "%.4f (%.4f)", ours.CpuMedian(), ours.Wall());
    std::snprintf(b, sizeof b, "%.4f (%.4f)", floor.CpuMedian(), floor.Wall());
    std::snprintf(c, sizeof c, "%.4f (%.4f)", pil.CpuMedian(), pil.Wall());
    // Ratios use CPU medians, ours on top: 0.05 s against 0.10 s prints 0.500, and a value below 1
    // means ours was faster.
    std::printf("%-20s %16s %16s %16s %7.3f %7.3f   %s | %s | %s%s\n", Base(f).c_str(), a, b, c,
                ours.CpuMedian() / floor.CpuMedian(), ours.CpuMedian() / pil.CpuMedian(), ours.Spread().c_str(),
                floor.Spread().c_str(), pil.Spread().c_str(), d1 == d2 && d2 == d3 ? "" : "   PIXELS DIFFER");
    // One entry per file in the same order, since the writing part below pairs images[k] with
    // files[k].
    images.push_back(std::move(image));
  }
  std::printf("\n%-20s %16s %16s %7s %8s %8s   %s\n", "write level 6", "ours", "pillow", "/pillow", "ours_MB",
              "pil_MB", "spread ours | pillow");
  for (size_t k = 0; k < files.size(); ++k) {
    if (files[k].find("interlaced") != std::string::npos) continue;  // Pillow writes no interlaced files
    TStats ours, pil;
    // Results land beside the input and stay there: a.png gives a.png.ours.png and
    // a.png.pillow.png.
    const std::string outOurs = files[k] + ".ours.png", outPil = files[k] + ".pillow.png";
    // The driver still holds the picture of an earlier read, so it has to load this one before it
    // can write it; that load is not timed.
    pillow.Ask("read " + files[k]);
    bool ok = true;
    for (int i = 0; i < repeats; ++i) {
      ours.Add(Time([&] { return WriteOurs(outOurs, *images[k], ftPNG); }, ok));
      if (!ok) return std::fprintf(stderr, "our write failed\n"), 1;
      pil.Add(ParseTime(pillow.Ask("write " + outPil)));
    }
    // Size in units of 1e6 bytes, so 3500000 bytes give 3.5; a file that cannot be opened counts
    // as 0.
    auto size = [](const std::string& p) {
      FILE* f = std::fopen(p.c_str(), "rb");
      if (!f) return 0.0;
      std::fseek(f, 0, SEEK_END);
      const double n = static_cast<double>(std::ftell(f));
      std::fclose(f);
      return n / 1e6;
    };
    // The file written reads back to the same pixels.
    TZVBitmap back;
    back.SetMinFileSize(int64_t{1} << 40);
    const bool same = ReadOurs(outOurs, back) && OursDigest(back) == OursDigest(*images[k]);
    char a[32], c[32];
    std::snprintf(a, sizeof a, "%.4f (%.4f)", ours.CpuMedian(), ours.Wall());
    std::snprintf(c, sizeof c, "%.4f (%.4f)", pil.CpuMedian(), pil.Wall());
    std::printf("%-20s %16s %16s %7.3f %8.2f %8.2f   %s | %s%s\n", Base(files[k]).c_str(), a, c,
                ours.CpuMedian() / pil.CpuMedian(), size(outOurs), size(outPil), ours.Spread().c_str(),
                pil.Spread().c_str(), same ? "" : "   ROUND TRIP DIFFERS");
  }
  return 0;
}

int Peak(const std::string& file) {
  TZVBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);
  if (!ReadOurs(file, image)) return 1;
  int64_t pixelBytes = image.ImageSize();
  // Alpha is stored separately, so its bytes are added to give the full pixel memory to hold
  // against the peak.
  if (TZVBitmap* a = image.AlphaChannelOpt()) pixelBytes += a->ImageSize();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB, so one division by 1024 gives MiB (204800 becomes 200.0),
  // while the byte count needs 1048576.
  std::printf("%s peak_rss_MB %.1f pixel_MB %.1f\n", Base(file).c_str(), ru.ru_maxrss / 1024.0, pixelBytes / 1048576.0);
  return 0;
}

int Interlace(const std::string& in, const std::string& out) {
  TZVBitmap image;
  image.SetMinFileSize(int64_t{1} << 40);
  if (!ReadOurs(in, image)) return 1;
  auto file = TZVFileStream::Open(out, fmCreate);
  TIOParams params;
  params.SetPNG_Interlaced(true);
  params.SetPNG_Compression(6);
  params.SetPNG_Filter(ioPNG_FILTER_ALL);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  WritePNGStream(*file, &image, params, rec);
  // Gives an exit code, so success is 0; after an abort the flush is skipped.
  return abort.load() || !file->Flush() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  InstallPNGCodec();
  const std::string mode = argc > 1 ? argv[1] : "";
  // Requires at least one file after the driver. The repeat count is raised to 1 or more, so the
  // medians and digests have something to work on.
  if (mode == "compare" && argc > 4)
    return Compare(std::max(1, std::atoi(argv[2])), argv[3], std::vector<std::string>(argv + 4, argv + argc));
  if (mode == "peak" && argc == 3) return Peak(argv[2]);
  if (mode == "interlace" && argc == 4) return Interlace(argv[2], argv[3]);
  if (mode == "loop" && argc == 5) {
    // Any word other than "ours" selects the libpng reader.
    const bool ours = std::string(argv[2]) == "ours";
    TZVBitmap image;
    image.SetMinFileSize(int64_t{1} << 40);
    TFloorImage fl;
    // A count of 0 or one that is not a number reads nothing and still ends with exit code 0.
    for (int i = 0; i < std::atoi(argv[4]); ++i) {
      const double t0 = Now();
      if (!(ours ? ReadOurs(argv[3], image) : ReadFloor(argv[3], fl))) return 1;
      std::printf("%.4f\n", Now() - t0);
    }
    return 0;
  }
  std::fprintf(stderr, "usage: %s compare REPEATS DRIVER FILE... | peak FILE | interlace IN OUT\n", argv[0]);
  return 2;
}
