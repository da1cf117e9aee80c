/*
 * Runs the lossless JPEG command from parsed arguments to a finished output. RunJpegtranCommand
 * first turns the options into one TZVJpegTransformOptions, so a usage error is returned before
 * any input is read. It then reads the whole input into memory, lets ZVJpegTransform build the
 * whole result in a second buffer, and opens the output only after that has succeeded. A failed
 * read or transform therefore leaves an existing target as it was. Usage errors go back to the
 * caller as text, while read, transform and write failures are printed here.
 */
#include "tools/zvimage/jpegtran.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "io/codecs/jpeg/jpeg_transform.h"
#include "tools/zvimage/zvimage.h"

namespace zelvaro {

const char* const kJpegtranHelp =
    "Usage: zvimage jpegtran [OPTIONS] IN OUT\n"
    "\n"
    "Transforms the JPEG file IN losslessly into OUT: the operation works on the compressed\n"
    "coefficients, so the picture is never decoded and encoded again and loses nothing. An\n"
    "existing OUT is replaced only by a complete new file.\n"
    "\n"
    "Options (one geometric operation at most):\n"
    "      --rotate DEG       rotate clockwise by 90, 180 or 270 degrees\n"
    "      --flip DIR         mirror: horizontal (left-right) or vertical (top-bottom)\n"
    "      --transpose        mirror about the top-left to bottom-right diagonal\n"
    "      --transverse       mirror about the top-right to bottom-left diagonal\n"
    "      --crop WxH+X+Y     keep that region of the result (the corner moves to the\n"
    "                         block grid above and left)\n"
    "      --trim             drop edge blocks that cannot be transformed\n"
    "      --perfect          fail instead of leaving such blocks in place\n"
    "      --grayscale        keep only the luminance\n"
    "      --progressive      write a progressive file\n"
    "      --copy WHAT        markers to keep: all (default) or none\n"
    "      --no-progress      accepted for symmetry (the command shows no progress bar)\n"
    "  -h, --help             show this help\n"
    "\n"
    "Examples:\n"
    "  zvimage jpegtran --rotate 90 in.jpg out.jpg\n"
    "  zvimage jpegtran --crop 640x480+16+16 --copy none in.jpg out.jpg\n";

// The long names must match the strings RunJpegtranCommand passes to args.Has and args.Value. The
// last field is true for the options whose value is read there.
const std::vector<TZVOptionSpec>& JpegtranOptions() {
  static const std::vector<TZVOptionSpec> options = {
      {"rotate", 0, true},     {"flip", 0, true},         {"transpose", 0, false}, {"transverse", 0, false},
      {"crop", 0, true},       {"trim", 0, false},        {"perfect", 0, false},   {"grayscale", 0, false},
      {"progressive", 0, false}, {"copy", 0, true},       {"no-progress", 0, false}, {"help", 'h', false},
  };
  return options;
}

namespace {

// Reads decimal digits from s[i] and leaves i on the first character not used, so ParseCrop can go
// on from there. The loop stops as soon as n passes INT32_MAX, which keeps the 64-bit n from
// overflowing however many digits follow: "2147483648" is refused after its tenth digit. Without a
// digit it fails, so signs and blanks are refused too.
bool ParseNumber(const std::string& s, size_t& i, int32_t& v) {
  const size_t start = i;
  int64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n <= INT32_MAX) n = n * 10 + (s[i++] - '0');
  if (i == start || n > INT32_MAX) return false;
  v = static_cast<int32_t>(n);
  return true;
}

// "WxH+X+Y" (the offsets may be left out: +0+0).
bool ParseCrop(const std::string& s, TZVJpegTransformOptions& o) {
  size_t i = 0;
  if (!ParseNumber(s, i, o.CropWidth) || i >= s.size() || (s[i] != 'x' && s[i] != 'X')) return false;
  ++i;
  if (!ParseNumber(s, i, o.CropHeight)) return false;
  // "640x480+16+32" gives width 640, height 480, X 16 and Y 32, while "640x480" ends here with
  // both offsets 0. Once something follows the height, both offsets are required, so "640x480+16"
  // fails.
  o.CropX = o.CropY = 0;
  if (i < s.size()) {
    if (s[i++] != '+' || !ParseNumber(s, i, o.CropX) || i >= s.size() || s[i++] != '+' || !ParseNumber(s, i, o.CropY))
      return false;
  }
  // Left-over text and a zero width or height are refused. The fields of o may already be changed
  // by then, so the caller must not use o after a failure.
  return i == s.size() && o.CropWidth > 0 && o.CropHeight > 0;
}

bool ReadInput(const std::string& name, TZVImageConsole& console, std::vector<uint8_t>& data, std::string& reason) {
  if (name == "-") {
    if (!console.In || !ReadWholeStream(*console.In, data)) {
      reason = "read error";
      return false;
    }
    return true;
  }
  std::error_code ec;
  // The error_code overloads report through ec instead of throwing. A folder, device or FIFO given
  // by name is turned away before it is opened; a link to a regular file passes, since the check
  // follows links.
  if (!std::filesystem::is_regular_file(name, ec)) {
    reason = std::filesystem::exists(name, ec) ? "not a regular file" : "no such file";
    return false;
  }
  auto file = TZVFileStream::Open(name, fmOpenRead);
  if (!file || !ReadWholeStream(*file, data)) {
    reason = "read error";
    return false;
  }
  return true;
}

// Writes the bytes to a temporary file beside the target and renames it over the target only
// when it is complete; never replaces what is not a regular file.
bool WriteOutput(const std::string& name, const std::vector<uint8_t>& data, TZVImageConsole& console,
                 std::string& reason) {
  if (name == "-") {
    if (!console.Out || !console.Out->WriteBuffer(data.data(), static_cast<int64_t>(data.size()))) {
      reason = "write error";
      return false;
    }
    return true;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status looks at the name itself, so a symbolic link counts as existing but not regular
  // and is refused, even when it leads to a regular file or nowhere.
  const fs::file_status st = fs::symlink_status(name, ec);
  const bool exists = !ec && fs::exists(st);
  if (exists && !fs::is_regular_file(st)) {
    reason = "not a regular file; not replaced";
    return false;
  }
  static std::atomic<uint32_t> counter{0};
  // The temporary name starts with the full target name and so lies in the same folder, which lets
  // the rename replace the target in one step. The process id separates concurrent runs, the
  // counter separates calls within one process.
  const std::string temp = name + ".zvjpegtran-" + std::to_string(static_cast<long>(getpid())) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  // The "x" makes fopen fail when the name is already there, so a file this call did not create is
  // never overwritten or, further down, removed.
  std::FILE* f = std::fopen(temp.c_str(), "wbx");
  if (!f) {
    reason = "cannot create a file beside it";
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Each call stands before "&& ok", so it runs even after an earlier failure: the file is always
  // closed, and one failure keeps ok false. The data is synced before the rename so that the
  // target's name does not come to stand for contents not yet on disk.
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  // The new file takes over the old one's permission bits, which the rename would otherwise
  // replace with those of a freshly created file. A failure here is ignored, as the rename sets ec
  // afresh.
  if (ok && exists) fs::permissions(temp, fs::status(name, ec).permissions(), ec);
  if (ok) {
    fs::rename(temp, name, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(temp, ec);
    reason = "write error";
  }
  return ok;
}

}  // namespace

int RunJpegtranCommand(const TZVParsedArgs& args, TZVImageConsole& console, std::string& usage) {
  if (args.Positional.size() != 2) {
    usage = "expected IN and OUT";
    return kZVImageExitUsage;
  }
  TZVJpegTransformOptions o;
  // Counts the kinds of geometric option given. Each block below overwrites o.Op, so with --rotate
  // 90 --transpose the last one would silently win; the count of 2 turns that into a usage error.
  int ops = 0;
  if (args.Has("rotate")) {
    const std::string r = args.Value("rotate");
    if (r == "90") o.Op = zvjtRotate90;
    else if (r == "180") o.Op = zvjtRotate180;
    else if (r == "270") o.Op = zvjtRotate270;
    else {
      usage = "invalid rotation '" + r + "' (90, 180 or 270)";
      return kZVImageExitUsage;
    }
    ++ops;
  }
  if (args.Has("flip")) {
    const std::string d = args.Value("flip");
    if (d == "horizontal") o.Op = zvjtFlipHorizontal;
    else if (d == "vertical") o.Op = zvjtFlipVertical;
    else {
      usage = "invalid flip '" + d + "' (horizontal or vertical)";
      return kZVImageExitUsage;
    }
    ++ops;
  }
  if (args.Has("transpose")) {
    o.Op = zvjtTranspose;
    ++ops;
  }
  if (args.Has("transverse")) {
    o.Op = zvjtTransverse;
    ++ops;
  }
  if (ops > 1) {
    usage = "give one geometric operation at most";
    return kZVImageExitUsage;
  }
  if (args.Has("crop")) {
    o.Crop = true;
    if (!ParseCrop(args.Value("crop"), o)) {
      usage = "invalid crop '" + args.Value("crop") + "' (WxH+X+Y)";
      return kZVImageExitUsage;
    }
  }
  o.Trim = args.Has("trim");
  o.Perfect = args.Has("perfect");
  o.Grayscale = args.Has("grayscale");
  o.Progressive = args.Has("progressive");
  if (args.Has("copy")) {
    const std::string c = args.Value("copy");
    // "all" changes nothing and keeps the default of the options structure; other words are usage
    // errors.
    if (c == "none") o.CopyMarkers = false;
    else if (c != "all") {
      usage = "invalid --copy '" + c + "' (all or none)";
      return kZVImageExitUsage;
    }
  }
  const std::string& in = args.Positional[0];
  const std::string& out = args.Positional[1];
  // Checked before reading, so the user is not asked for input whose result would then be refused.
  if (out == "-" && console.OutIsTerminal) {
    usage = "refusing to write binary data to a terminal; redirect standard output";
    return kZVImageExitUsage;
  }
  const std::string inLabel = in == "-" ? std::string("standard input") : in;
  const std::string outLabel = out == "-" ? std::string("standard output") : out;
  std::vector<uint8_t> data;
  std::string reason;
  if (!ReadInput(in, console, data, reason)) {
    console.PrintError("zvimage: cannot read " + inLabel + ": " + reason + "\n");
    return kZVImageExitFailed;
  }
  std::vector<uint8_t> result;
  TZVCodecIssue issue;
  if (!ZVJpegTransform(data, o, result, issue)) {
    console.PrintError("zvimage: cannot read " + inLabel + ": " + CodecIssueText(issue) + "\n");
    return kZVImageExitFailed;
  }
  if (!WriteOutput(out, result, console, reason)) {
    console.PrintError("zvimage: cannot write " + outLabel + ": " + reason + "\n");
    return kZVImageExitFailed;
  }
  return kZVImageExitOK;
}

}  // namespace zelvaro
