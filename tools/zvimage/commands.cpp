/*
 * Runs the zvimage command line: it finds the subcommand in a static table, parses the remaining
 * words against that row's options and turns the outcome into an exit status. ZVImageMain wraps
 * Dispatch and catches its exceptions; Dispatch builds a TContext and calls the row's Run
 * function. decode, convert and render check their options before they load anything, then load
 * through LoadWithProgress and write through SaveWithProgress. info loads its files one after
 * another and uses the context's failure flag to carry on past a bad one. Usage errors and failed
 * files give different exit statuses.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <map>

#include "core/system_info.h"
#include "image/pixel_format.h"
#include "io/registry.h"
#include "tools/zvimage/args.h"
#include "tools/zvimage/image_io.h"
#include "tools/zvimage/json.h"
#include "tools/zvimage/jpegtran.h"
#include "tools/zvimage/names.h"
#include "tools/zvimage/output.h"
#include "tools/zvimage/pam.h"
#include "tools/zvimage/params_dump.h"
#include "core/settings.h"
#include "tools/zvimage/progress_bar.h"
#include "tools/zvimage/render.h"
#include "tools/zvimage/zvimage.h"

namespace zelvaro {

namespace {

// ---- Help texts ------------------------------------------------------------------------------

const char* const kMainHelp =
    "Usage: zvimage COMMAND [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "Reads, describes, converts and renders images with the Zelvaro imaging library.\n"
    "\n"
    "Commands:\n"
    "  info FILE...                   describe image files (type, size, pixel format, parameters)\n"
    "  decode FILE -o OUT             write the decoded pixels as an exact PAM file\n"
    "  convert IN OUT                 read an image and write it in the format of OUT\n"
    "  render FILE -o OUT --size WxH  paint an image into a view of that size\n"
    "  formats                        list the formats this build can read and write\n"
    "  jpegtran IN OUT                transform a JPEG file losslessly (rotate, flip, crop)\n"
    "  help [COMMAND]                 show this help or the help of a command\n"
    "\n"
    "A FILE, IN or OUT of \"-\" means standard input or standard output.\n"
    "Run 'zvimage COMMAND --help' for the options of a command.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help\n"
    "      --version  show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when any file failed, 2 on a usage error.\n";

// The help texts are plain strings that Dispatch prints whole. Nothing ties them to the option
// lists in Commands(), so an option added or renamed there has to be changed here by hand.
const char* const kInfoHelp =
    "Usage: zvimage info [OPTIONS] FILE...\n"
    "\n"
    "Describes each FILE: the detected file type, size, pixel format, bits per sample, samples\n"
    "per pixel, alpha, resolution, frame count, the metadata present and the parameters of the\n"
    "file's format (for example BMP_Version). The file is decoded to learn its pixel format.\n"
    "\n"
    "Options:\n"
    "      --json         one JSON object per file and line, with stable keys; a file that\n"
    "                     cannot be read gives {\"file\": ..., \"ok\": false, \"error\": ...}\n"
    "      --frame N      describe frame N of a multi-image file (default 0)\n"
    "      --allow-truncated  read a file that ends early (its missing rows black)\n"
    "      --no-progress  never show the progress bar\n"

    "      --threads N    use at most N threads for image processing (default 4)\n"
    "  -h, --help         show this help\n"
    "\n"
    "Examples:\n"
    "  zvimage info photo.bmp scan.tif\n"
    "  zvimage info --json *.png > list.jsonl\n"
    "  cat photo.bmp | zvimage info -\n";

// There is no --format option here because RunDecode passes the PAM type to the writer whatever
// OUT is called.
const char* const kDecodeHelp =
    "Usage: zvimage decode [OPTIONS] FILE -o OUT\n"
    "\n"
    "Writes the decoded pixels of FILE to OUT as a PAM (P7) file, exactly as the library holds\n"
    "them, so that any tool can compare them. The pixel format decides the tuple type:\n"
    "  zv1g BLACKANDWHITE (MAXVAL 1; RGB when its two colours are not black and white),\n"
    "  zv8g GRAYSCALE, zv16g and zv32f GRAYSCALE with MAXVAL 65535, zv8p RGB (palette\n"
    "  expanded), zv24RGB RGB, zv48RGB RGB with MAXVAL 65535, zv32RGB RGB_ALPHA, zvCMYK CMYK\n"
    "  (ink values, 0 = no ink), zvCIELab RGB (converted).\n"
    "An alpha channel adds an alpha sample (RGB_ALPHA, GRAYSCALE_ALPHA, CMYK_ALPHA).\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT   the PAM file to write (\"-\" = standard output)\n"
    "      --frame N      decode frame N of a multi-image file (default 0)\n"
    "      --allow-truncated  decode a file that ends early (its missing rows black);\n"
    "                     without it such a file fails with \"truncated data\"\n"
    "      --no-progress  never show the progress bar\n"

    "      --threads N    use at most N threads for image processing (default 4)\n"
    "  -h, --help         show this help\n"
    "\n"
    "Examples:\n"
    "  zvimage decode photo.bmp -o photo.pam\n"
    "  zvimage decode --frame 2 pages.tif -o - | pamfile\n";

// IN and OUT are both positional for this command, unlike decode and render, which take the output
// from -o.
const char* const kConvertHelp =
    "Usage: zvimage convert [OPTIONS] IN OUT\n"
    "\n"
    "Reads IN with the library and writes OUT with the library's writer for OUT's format,\n"
    "taken from OUT's extension or from --format. The format \"pam\" (or the extension .pam)\n"
    "uses the exact PAM writer of 'zvimage decode'.\n"
    "\n"
    "Options:\n"
    "      --format NAME        output format: an extension (bmp, png, jpg, tif, ...), a\n"
    "                           registry name (\"Windows Bitmap\") or pam; needed for OUT \"-\"\n"
    "      --pixel-format NAME  convert the pixels first (zv1g, zv8p, zv8g, zv16g, zv24RGB,\n"
    "                           zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB; \"zv\" optional)\n"
    "      --quality N          quality of lossy writers, 0 to 100\n"
    "      --frame N            read frame N of a multi-image file (default 0)\n"
    "      --allow-truncated    read a file that ends early (its missing rows black)\n"
    "      --no-progress        never show the progress bar\n"

    "      --threads N          use at most N threads for image processing (default 4)\n"
    "  -h, --help               show this help\n"
    "\n"
    "Examples:\n"
    "  zvimage convert photo.bmp photo.png\n"
    "  zvimage convert --pixel-format zv8g photo.bmp grey.bmp\n"
    "  zvimage convert --format pam - - < photo.bmp > photo.pam\n";

// The limit of 16384 is spelt out in this text, while RunRender's error message builds it from
// kMaxRenderSide. A change to the constant has to be repeated here.
const char* const kRenderHelp =
    "Usage: zvimage render [OPTIONS] FILE -o OUT --size WxH\n"
    "\n"
    "Paints FILE into an image view of WxH pixels, as the viewer shows it, and writes the\n"
    "picture to OUT (PAM unless OUT's extension or --format names another writable format).\n"
    "With the zoom \"fit\" the whole image is fitted into the view (small images are enlarged)\n"
    "and centred; with a percentage the view zooms the freshly loaded image as its zoom\n"
    "command does, keeping the point at the centre of the view in place.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT      the file to write (\"-\" = standard output)\n"
    "      --size WxH        the view's size, each side 1 to 16384\n"
    "      --zoom Z          fit (default) or a percentage such as 200 or 37.5%\n"
    "      --filter NAME     resampling filter: none (default), nearest, linear, fastlinear,\n"
    "                        bilinear, bicubic, triangle, hermite, bell, bspline, lanczos3,\n"
    "                        mitchell, projectbw, projectwb (\"rf\" prefix optional)\n"
    "      --background COL  the view's background: #RRGGBB, #RGB or a name (white, black,\n"
    "                        gray, ...); default the toolkit's button-face colour\n"
    "      --format NAME     output format, as for convert\n"
    "      --frame N         render frame N of a multi-image file (default 0)\n"
    "      --allow-truncated read a file that ends early (its missing rows black)\n"
    "      --no-progress     never show the progress bar\n"

    "      --threads N       use at most N threads for image processing (default 4)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Examples:\n"
    "  zvimage render photo.bmp -o thumb.pam --size 160x120\n"
    "  zvimage render photo.bmp -o zoom.pam --size 800x600 --zoom 400 --filter lanczos3\n";

// This command loads no image, so it offers none of the frame, thread or progress options.
const char* const kFormatsHelp =
    "Usage: zvimage formats [OPTIONS]\n"
    "\n"
    "Lists the file formats of the library's registry with their type numbers and extensions,\n"
    "and whether this build can read and write them.\n"
    "\n"
    "Options:\n"
    "      --json   one JSON object per format and line\n"
    "  -h, --help   show this help\n";

// ---- Shared command plumbing -------------------------------------------------------------------

struct TCommand;

// The state of one run of one subcommand. Console and Command are references, so both must outlive
// the context; Args starts empty and is filled by Dispatch before Run is called. The functions
// below pass the context along instead of separate console and option parameters.
struct TContext {
  TZVImageConsole& Console;
  const TCommand& Command;
  TZVParsedArgs Args;
  // Set by CannotRead and CannotWrite and not cleared again, so one bad file among several is
  // enough to make info return the failed status.
  bool AnyFailed = false;

  // "zvimage: <command>: <message>" and the hint; returns the usage exit status.
  int Usage(const std::string& message) const;
  // The name goes into the message unchanged, so callers pass the output of InputLabel and not the
  // raw argument. The call only records the failure; whether to go on with the next file or to
  // return is up to the caller.
  void CannotRead(const std::string& file, const std::string& reason) {
    Console.PrintError("zvimage: cannot read " + file + ": " + reason + "\n");
    AnyFailed = true;
  }
  void CannotWrite(const std::string& file, const std::string& reason) {
    Console.PrintError("zvimage: cannot write " + file + ": " + reason + "\n");
    AnyFailed = true;
  }
  bool ProgressWanted() const { return !Args.Has("no-progress"); }
};

// One row of the command table. Options drives ParseArgs, Help is what --help prints, and Run
// receives the parsed context and returns the exit status.
struct TCommand {
  const char* Name;
  const char* Help;
  std::vector<TZVOptionSpec> Options;
  std::function<int(TContext&)> Run;
};

// Defined after TCommand because it reads Command.Name, which needs the complete type. It returns
// the status as well as printing, so a caller can write "return ctx.Usage(...)". For decode with
// no argument the output is "zvimage: decode: missing FILE" and then the hint naming "zvimage
// decode --help".
int TContext::Usage(const std::string& message) const {
  Console.PrintError(std::string("zvimage: ") + Command.Name + ": " + message + "\nTry 'zvimage " + Command.Name +
                     " --help'.\n");
  return kZVImageExitUsage;
}

// The frame option (default 0). False after printing the usage error.
bool FrameOption(TContext& ctx, int32_t& frame, int& status) {
  // The default is set before the early return, so frame holds 0 when the option is absent. status
  // is written only on failure, and callers return it unchanged.
  frame = 0;
  if (!ctx.Args.Has("frame")) return true;
  int64_t v = 0;
  // The upper bound INT32_MAX is what makes the narrowing cast below lossless.
  if (!ParseInt(ctx.Args.Value("frame"), 0, INT32_MAX, v)) {
    status = ctx.Usage("invalid frame '" + ctx.Args.Value("frame") + "' (a number from 0)");
    return false;
  }
  frame = static_cast<int32_t>(v);
  return true;
}

// Binary output to standard output is refused when it is a terminal.
bool BinaryOutputAllowed(TContext& ctx, const std::string& out, int& status) {
  // Only "-" combined with a terminal is refused; a redirected or piped standard output passes.
  // Callers ask before they load the input, so a refusal costs no decoding.
  if (out == "-" && ctx.Console.OutIsTerminal) {
    status = ctx.Usage("refusing to write binary data to a terminal; redirect standard output");
    return false;
  }
  return true;
}

// Loads one input with a progress bar labelled "decoding NAME".
bool LoadWithProgress(TContext& ctx, const std::string& name, TZVLoadOptions options, TZVImageFile& file,
                      std::string& reason) {
  TZVProgressBar bar(ctx.Console, "decoding " + (name == "-" ? std::string("standard input") : DisplayFileName(name)),
                     ctx.ProgressWanted());
  // The callback holds a reference to the local bar, so it may be called only while this function
  // runs. options is a by-value parameter, which keeps the callback out of the caller's own copy.
  options.OnProgress = [&bar](void*, int32_t per) { bar.Update(per); };
  // The flag is read here for all commands that load through this function, so they set only the
  // frame and, in render, the pixel format choice.
  options.AllowTruncated = ctx.Args.Has("allow-truncated");
  const bool ok = file.Load(name, ctx.Console, options, reason);
  // The bar is finished on failure too, before the caller prints its error message. This function
  // leaves reporting to the caller, which gets the cause in reason.
  bar.Finish();
  return ok;
}

// File names in messages are spelt by DisplayFileName (invalid UTF-8 and control characters
// escaped).
std::string InputLabel(const std::string& name) {
  return name == "-" ? std::string("standard input") : DisplayFileName(name);
}
std::string OutputLabel(const std::string& name) {
  return name == "-" ? std::string("standard output") : DisplayFileName(name);
}

bool SaveWithProgress(TContext& ctx, TZVBitmap& image, TIOParams& params, const std::string& out, TIOFileType type) {
  // Unlike LoadWithProgress, this function reports a failure itself. Callers only have to return
  // the failed status; a second CannotWrite would print the error twice.
  TZVProgressBar bar(ctx.Console, "writing " + OutputLabel(out), ctx.ProgressWanted());
  std::string reason;
  const bool ok =
      SaveImage(image, params, out, type, ctx.Console, [&bar](void*, int32_t per) { bar.Update(per); }, reason);
  bar.Finish();
  if (!ok) ctx.CannotWrite(OutputLabel(out), reason);
  return ok;
}

// ---- info ------------------------------------------------------------------------------------

const char* MetaInfoName(TZVMetaInfoItem item) {
  // These strings appear both in the text listing and in the JSON "metadata" array, so renaming
  // one changes what scripts see. With no default label, a value outside the enumeration falls
  // through to the "?" below.
  switch (item) {
    case zvrAnnotations: return "annotations";
    case zvrDicomTags: return "dicom_tags";
    case zvrEXIF: return "exif";
    case zvrICC: return "icc";
    case zvrIPTC: return "iptc";
    case zvrJPEGMarkers: return "jpeg_markers";
    case zvrXMP: return "xmp";
    case zvrOtherTextMeta: return "other_text";
    case zvrOtherResources: return "other_resources";
  }
  return "?";
}

std::vector<std::string> MetadataPresent(const TIOParams& params) {
  std::vector<std::string> names;
  const TZVMetaInfoItems items = params.ContainsInfo();
  // Walks the enumeration by number, so zvrAnnotations and zvrOtherResources must stay its lowest
  // and highest items; an item added outside that range would not be listed. The names come out in
  // enumeration order.
  for (int32_t i = zvrAnnotations; i <= zvrOtherResources; ++i)
    if (items.Contains(static_cast<TZVMetaInfoItem>(i))) names.push_back(MetaInfoName(static_cast<TZVMetaInfoItem>(i)));
  return names;
}

// Everything info prints about one loaded file, in output order.
struct TInfo {
  // Already escaped by DisplayFileName, so text and JSON output spell the name alike.
  std::string File;
  TIOFileType Type = 0;
  std::string Format;       // registry full name
  std::string Description;  // the parameters' FileTypeStr (may be empty)
  int32_t Width = 0, Height = 0;
  std::string PixelFormat;
  int32_t BitsPerPixel = 0;
  int32_t BitsPerSample = 0, SamplesPerPixel = 0;
  bool HasAlpha = false;
  // 0 for every pixel format other than zv8p; InfoText then leaves the palette row out.
  int32_t PaletteSize = 0;
  int32_t DpiX = 0, DpiY = 0;
  // Frame is the requested index, counted from 0, while FrameCount comes from the loaded file.
  int32_t Frame = 0, FrameCount = 0;
  int32_t OriginalWidth = 0, OriginalHeight = 0;
  std::vector<std::string> Metadata;
  // Each entry carries its value twice: Text for the listing and Json for the JSON object.
  std::vector<TZVParamEntry> Params;
};

TInfo CollectInfo(const std::string& name, TZVImageFile& file, int32_t frame) {
  // Image and parameters are used by reference and stay inside file. The result holds its own
  // strings and numbers, so it doesn't depend on file afterwards.
  TZVBitmap& image = file.Image();
  TIOParams& p = file.Params();
  TInfo info;
  info.File = DisplayFileName(name);
  info.Type = file.FileType();
  info.Format = FileTypeDisplayName(info.Type);
  info.Description = p.FileTypeStr();
  info.Width = image.Width();
  info.Height = image.Height();
  info.PixelFormat = PixelFormatName(image.PixelFormat());
  info.BitsPerPixel = image.BitCount();
  info.BitsPerSample = p.BitsPerSample();
  info.SamplesPerPixel = p.SamplesPerPixel();
  // Alpha can sit in a separate channel or in the fourth sample of a zv32RGB pixel. The second
  // case counts only when the image's alpha location is iaRGBA, so a zv32RGB image without that
  // setting and without a channel reports no alpha.
  info.HasAlpha = image.AlphaChannelOpt() != nullptr || (image.PixelFormat() == zv32RGB && image.AlphaLocation() == iaRGBA);
  // The used count is limited to the palette's length: 300 used entries in a palette of 256 give
  // 256, and a negative count gives 0.
  info.PaletteSize = image.PixelFormat() == zv8p ? std::clamp(image.PaletteUsed(), 0, image.PaletteLength()) : 0;
  info.DpiX = p.DpiX();
  info.DpiY = p.DpiY();
  info.Frame = frame;
  info.FrameCount = file.FrameCount();
  info.OriginalWidth = p.OriginalWidth();
  info.OriginalHeight = p.OriginalHeight();
  info.Metadata = MetadataPresent(p);
  // Uses info.Type, so it has to come after the file type has been stored above.
  info.Params = FormatParamEntries(p, info.Type);
  return info;
}

// Writes all the keys for every file, with zero or empty values where there is nothing to tell,
// whereas InfoText drops such rows. The help promises stable keys, so renaming one breaks callers.
// The line break is added by RunInfo.
std::string InfoJSON(const TInfo& i) {
  TZVJSONWriter w;
  w.BeginObject();
  w.Field("file", i.File);
  w.Field("ok", true);
  w.Field("file_type", i.Type);
  w.Field("format", i.Format);
  w.Field("description", i.Description);
  w.Field("width", i.Width);
  w.Field("height", i.Height);
  w.Field("pixel_format", i.PixelFormat);
  w.Field("bits_per_pixel", i.BitsPerPixel);
  w.Field("bits_per_sample", i.BitsPerSample);
  w.Field("samples_per_pixel", i.SamplesPerPixel);
  w.Field("has_alpha", i.HasAlpha);
  w.Field("palette_size", i.PaletteSize);
  w.Field("dpi_x", i.DpiX);
  w.Field("dpi_y", i.DpiY);
  w.Field("frame", i.Frame);
  w.Field("frame_count", i.FrameCount);
  w.Field("original_width", i.OriginalWidth);
  w.Field("original_height", i.OriginalHeight);
  // A key must be followed directly by its value, here the whole array; the params object below
  // follows the same pattern.
  w.Key("metadata");
  w.BeginArray();
  for (const auto& m : i.Metadata) w.String(m);
  w.EndArray();
  w.Key("params");
  w.BeginObject();
  for (const auto& p : i.Params) {
    w.Key(p.Name);
    // The entry's ready-made JSON goes in through Raw, while the metadata names above are plain
    // text and go through String.
    w.Raw(p.Json);
  }
  w.EndObject();
  w.EndObject();
  return w.Text();
}

// Shares the "file" and "ok" keys with InfoJSON, so a reader can test "ok" on each line before
// looking for the others. The error holds the bare reason, without the "cannot read" wording
// printed by CannotRead.
std::string FailedJSON(const std::string& file, const std::string& reason) {
  TZVJSONWriter w;
  w.BeginObject();
  w.Field("file", file);
  w.Field("ok", false);
  w.Field("error", reason);
  w.EndObject();
  return w.Text();
}

std::string InfoText(const TInfo& i) {
  // The rows are collected before any text is built, because the column width depends on the
  // longest label and the parameter names are known only at run time.
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back("format", i.Format + " (type " + std::to_string(i.Type) + ")");
  // Shown only when it adds something to the format name in the row above.
  if (!i.Description.empty() && i.Description != i.Format) rows.emplace_back("description", i.Description);
  rows.emplace_back("size", std::to_string(i.Width) + " x " + std::to_string(i.Height));
  // A value of 0 or less counts as not reported. One differing side is enough: an image decoded to
  // 1000 x 750 from an original of 4000 x 3000 gets this row, while equal sizes do not.
  if ((i.OriginalWidth > 0 && i.OriginalWidth != i.Width) || (i.OriginalHeight > 0 && i.OriginalHeight != i.Height))
    rows.emplace_back("original size", std::to_string(i.OriginalWidth) + " x " + std::to_string(i.OriginalHeight));
  rows.emplace_back("pixel format", i.PixelFormat + " (" + std::to_string(i.BitsPerPixel) +
                                        (i.BitsPerPixel == 1 ? " bit per pixel)" : " bits per pixel)"));
  rows.emplace_back("bits per sample", std::to_string(i.BitsPerSample));
  rows.emplace_back("samples", std::to_string(i.SamplesPerPixel));
  rows.emplace_back("alpha", i.HasAlpha ? "yes" : "no");
  if (i.PaletteSize > 0) rows.emplace_back("palette", std::to_string(i.PaletteSize) + " colours");
  rows.emplace_back("resolution", std::to_string(i.DpiX) + " x " + std::to_string(i.DpiY) + " dpi");
  // Three frames with frame 1 selected print as "3 (showing 1)", which is the second one since
  // frames count from 0. A single frame prints as the bare count.
  rows.emplace_back("frames", i.FrameCount > 1 ? std::to_string(i.FrameCount) + " (showing " + std::to_string(i.Frame) + ")"
                                               : std::to_string(i.FrameCount));
  std::string meta;
  for (const auto& m : i.Metadata) meta += (meta.empty() ? "" : ", ") + m;
  rows.emplace_back("metadata", meta.empty() ? "none" : meta);
  for (const auto& p : i.Params) rows.emplace_back(p.Name, p.Text);
  size_t width = 0;
  // The width is the maximum over the same rows printed below, so the unsigned subtraction there
  // cannot wrap. If "bits per sample" (15 characters) is the longest label, "size" is followed by
  // 15 - 4 + 2 = 13 spaces.
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string text = i.File + "\n";
  for (const auto& r : rows) text += "  " + r.first + std::string(width - r.first.size() + 2, ' ') + r.second + "\n";
  return text;
}

int RunInfo(TContext& ctx) {
  // The frame number is checked once and then applies to every file named. A file that fails to
  // load does not stop the loop; it only changes the final status.
  int status = kZVImageExitOK;
  int32_t frame = 0;
  if (!FrameOption(ctx, frame, status)) return status;
  if (ctx.Args.Positional.empty()) return ctx.Usage("missing FILE");
  const bool json = ctx.Args.Has("json");
  // Cleared only after a text block has been printed, so blank lines stand between blocks and none
  // comes first, even when the first file fails.
  bool first = true;
  for (const std::string& name : ctx.Args.Positional) {
    // Declared inside the loop, so one file's image is destroyed before the next file is loaded.
    TZVImageFile file;
    TZVLoadOptions options;
    options.Frame = frame;
    std::string reason;
    if (!LoadWithProgress(ctx, name, options, file, reason)) {
      ctx.CannotRead(InputLabel(name), reason);
      // In JSON mode a failure goes to both outputs: the message to the error output and an object
      // to standard output. The JSON stream thus keeps one object for each input, in argument
      // order.
      if (json) ctx.Console.Print(FailedJSON(DisplayFileName(name), reason) + "\n");
      continue;
    }
    const TInfo info = CollectInfo(name, file, frame);
    if (json) {
      ctx.Console.Print(InfoJSON(info) + "\n");
    } else {
      ctx.Console.Print((first ? "" : "\n") + InfoText(info));
      first = false;
    }
  }
  return ctx.AnyFailed ? kZVImageExitFailed : kZVImageExitOK;
}

// ---- decode ----------------------------------------------------------------------------------

int RunDecode(TContext& ctx) {
  int status = kZVImageExitOK;
  int32_t frame = 0;
  if (!FrameOption(ctx, frame, status)) return status;
  if (ctx.Args.Positional.empty()) return ctx.Usage("missing FILE");
  if (ctx.Args.Positional.size() > 1) return ctx.Usage("one FILE only (got " + std::to_string(ctx.Args.Positional.size()) + ")");
  if (!ctx.Args.Has("output")) return ctx.Usage("missing -o OUT");
  const std::string in = ctx.Args.Positional[0];
  const std::string out = ctx.Args.Value("output");
  // Has("output") is also true for "--output=", which stores an empty value, so the empty name
  // needs its own test.
  if (out.empty()) return ctx.Usage("empty output name");
  if (!BinaryOutputAllowed(ctx, out, status)) return status;
  TZVImageFile file;
  TZVLoadOptions options;
  options.Frame = frame;
  std::string reason;
  if (!LoadWithProgress(ctx, in, options, file, reason)) {
    ctx.CannotRead(InputLabel(in), reason);
    return kZVImageExitFailed;
  }
  // The type is fixed, so an output name ending in .png still receives PAM data. SaveWithProgress
  // has already printed the reason when it returns false.
  if (!SaveWithProgress(ctx, file.Image(), file.Params(), out, kZVImagePAMType)) return kZVImageExitFailed;
  return kZVImageExitOK;
}

// ---- convert ---------------------------------------------------------------------------------

int RunConvert(TContext& ctx) {
  int status = kZVImageExitOK;
  int32_t frame = 0;
  if (!FrameOption(ctx, frame, status)) return status;
  if (ctx.Args.Positional.size() < 2) return ctx.Usage(ctx.Args.Positional.empty() ? "missing IN and OUT" : "missing OUT");
  if (ctx.Args.Positional.size() > 2) return ctx.Usage("too many arguments");
  const std::string in = ctx.Args.Positional[0];
  const std::string out = ctx.Args.Positional[1];
  // zvNull stands for "no conversion asked for" in the tests further down.
  TZVPixelFormat pixelFormat = zvNull;
  if (ctx.Args.Has("pixel-format") && !ParsePixelFormat(ctx.Args.Value("pixel-format"), pixelFormat))
    return ctx.Usage("unknown pixel format '" + ctx.Args.Value("pixel-format") + "'");
  // -1 marks an absent option, since 0 is a valid quality. It is 64 bits wide because ParseInt
  // writes its result into an int64_t.
  int64_t quality = -1;
  if (ctx.Args.Has("quality") && !ParseInt(ctx.Args.Value("quality"), 0, 100, quality))
    return ctx.Usage("invalid quality '" + ctx.Args.Value("quality") + "' (0 to 100)");
  TIOFileType outType = ftUnknown;
  std::string error;
  // The output type is settled before the input is loaded, so a format that cannot be used is a
  // usage error and costs no decoding. The later bit-depth update needs it as well.
  if (!OutputTypeFor(out, ctx.Args.Value("format"), outType, error)) return ctx.Usage(error);
  if (!BinaryOutputAllowed(ctx, out, status)) return status;

  TZVImageFile file;
  TZVLoadOptions options;
  options.Frame = frame;
  std::string reason;
  if (!LoadWithProgress(ctx, in, options, file, reason)) {
    ctx.CannotRead(InputLabel(in), reason);
    return kZVImageExitFailed;
  }
  TZVBitmap& image = file.Image();
  TIOParams& params = file.Params();
  // A 1-bit image in two colours other than black and white goes on as a palette image, so
  // that the writer and any conversion keep its colours.
  ExpandOneBitColours(image, params);
  // Compared after the two-colour expansion, which can change the image's own format. An image
  // already in the requested format is not converted.
  if (pixelFormat != zvNull && pixelFormat != image.PixelFormat()) {
    image.SetPixelFormat(pixelFormat);
    // Success is judged by reading the format back: if the image did not end up in the requested
    // one, nothing is written.
    if (image.PixelFormat() != pixelFormat) {
      ctx.CannotWrite(OutputLabel(out), std::string("cannot convert the pixels to ") + PixelFormatName(pixelFormat));
      return kZVImageExitFailed;
    }
  }
  // Keeps the parameters in step with the pixels the writer will get. It runs even when the image
  // already had the requested format, but is skipped when no format was asked for.
  if (pixelFormat != zvNull) params.UpdateBitDepth(image.PixelFormat(), outType);
  // The parameters take a fraction: 75 becomes 0.75. The cast comes before the division because
  // integer division would turn every quality below 100 into 0.
  if (quality >= 0) params.SetImageQuality(static_cast<double>(quality) / 100.0);
  if (!SaveWithProgress(ctx, image, params, out, outType)) return kZVImageExitFailed;
  return kZVImageExitOK;
}

// ---- render ----------------------------------------------------------------------------------

int RunRender(TContext& ctx) {
  int status = kZVImageExitOK;
  int32_t frame = 0;
  if (!FrameOption(ctx, frame, status)) return status;
  if (ctx.Args.Positional.empty()) return ctx.Usage("missing FILE");
  if (ctx.Args.Positional.size() > 1) return ctx.Usage("one FILE only");
  if (!ctx.Args.Has("output")) return ctx.Usage("missing -o OUT");
  if (!ctx.Args.Has("size")) return ctx.Usage("missing --size WxH");
  // Zoom mode, zoom and filter keep the struct's own defaults unless their options are given; the
  // size is required and has no such fallback.
  TZVRenderOptions r;
  if (!ParseSize(ctx.Args.Value("size"), r.Width, r.Height))
    return ctx.Usage("invalid size '" + ctx.Args.Value("size") + "' (WxH, each 1 to " + std::to_string(kMaxRenderSide) + ")");
  if (ctx.Args.Has("zoom") && !ParseZoom(ctx.Args.Value("zoom"), r.Fit, r.Zoom))
    return ctx.Usage("invalid zoom '" + ctx.Args.Value("zoom") + "' (fit or a percentage)");
  if (ctx.Args.Has("filter") && !ParseResampleFilter(ctx.Args.Value("filter"), r.Filter))
    return ctx.Usage("unknown filter '" + ctx.Args.Value("filter") + "'");
  // Set before the option is looked at, so a given --background replaces it and an absent one
  // leaves the button-face colour.
  r.Background = ColorToRGB(clBtnFace);
  if (ctx.Args.Has("background") && !ParseColour(ctx.Args.Value("background"), r.Background))
    return ctx.Usage("invalid colour '" + ctx.Args.Value("background") + "' (#RRGGBB or a name)");
  const std::string in = ctx.Args.Positional[0];
  const std::string out = ctx.Args.Value("output");
  if (out.empty()) return ctx.Usage("empty output name");
  // PAM is the fallback when neither a format nor an extension names another type. "-o thumb" and
  // "-o -" write PAM, "-o thumb.png" asks OutputTypeFor, and --format makes that call for any
  // name.
  TIOFileType outType = kZVImagePAMType;
  std::string error;
  if ((ctx.Args.Has("format") || (out != "-" && !ExtractFileExt(out).empty())) &&
      !OutputTypeFor(out, ctx.Args.Value("format"), outType, error))
    return ctx.Usage(error);
  if (!BinaryOutputAllowed(ctx, out, status)) return status;
  // Two sides that are each within the limit can still make too large a picture together. This is
  // checked before loading and gives the failed status, not the usage one, because the option
  // itself was well formed.
  if (std::string why; !RenderSizeWithinBudget(r.Width, r.Height, why)) {
    ctx.Console.PrintError("zvimage: cannot render " + InputLabel(in) + ": " + why + "\n");
    return kZVImageExitFailed;
  }

  TZVImageFile file;
  TZVLoadOptions options;
  options.Frame = frame;
  // The viewer loads with the default parameters: pixels converted as the codecs do by default.
  options.NativePixelFormat = false;
  std::string reason;
  if (!LoadWithProgress(ctx, in, options, file, reason)) {
    ctx.CannotRead(InputLabel(in), reason);
    return kZVImageExitFailed;
  }
  TZVBitmap picture;
  // The input was read successfully by now, so a rendering failure is reported against the output.
  if (!RenderImage(file.Image(), r, picture, reason)) {
    ctx.CannotWrite(OutputLabel(out), reason);
    return kZVImageExitFailed;
  }
  // The picture is a new image, so it is written with fresh parameters and not with those of the
  // source file. They are matched to the picture's pixel format and the output type before saving.
  TIOParams params;
  params.UpdateBitDepth(picture.PixelFormat(), outType);
  if (!SaveWithProgress(ctx, picture, params, out, outType)) return kZVImageExitFailed;
  return kZVImageExitOK;
}

// ---- formats ---------------------------------------------------------------------------------

int RunFormats(TContext& ctx) {
  if (!ctx.Args.Positional.empty()) return ctx.Usage("no arguments expected");
  const bool json = ctx.Args.Has("json");
  struct TRow {
    TIOFileType Type;
    std::string Name, Extensions;
    bool Read, Write;
  };
  std::vector<TRow> rows;
  // Start-up comes before the registry is counted, so that formats it registers are included in
  // the loop.
  ZVImageStartUp();
  for (int32_t i = 0; i < FileFormatCount(); ++i) {
    const TZVFileFormatInfo* f = GetFileFormat(i);
    // An index may yield no entry; such gaps are skipped.
    if (!f) continue;
    rows.push_back({f->FileType, f->FullName, AsciiLowerCase(f->Extensions), f->ReaderInstalled, f->WriterInstalled});
  }
  // PAM is added by hand after the registry's entries. It is marked as writable only, in line with
  // its use here as an output format.
  rows.push_back({kZVImagePAMType, "PAM", "pam", false, true});
  std::string text;
  if (json) {
    for (const auto& r : rows) {
      TZVJSONWriter w;
      w.BeginObject();
      w.Field("file_type", r.Type);
      w.Field("format", r.Name);
      w.Key("extensions");
      w.BeginArray();
      size_t start = 0;
      // Splits the list at semicolons: "bmp;dib" gives "bmp" from 0 and "dib" from 4. A trailing
      // semicolon makes start equal to the length, which substr accepts and returns as an empty
      // piece; empty pieces are dropped. A format without extensions gets an empty array.
      while (start <= r.Extensions.size() && !r.Extensions.empty()) {
        const size_t semi = r.Extensions.find(';', start);
        const std::string e = r.Extensions.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        if (!e.empty()) w.String(e);
        if (semi == std::string::npos) break;
        start = semi + 1;
      }
      w.EndArray();
      w.Field("read", r.Read);
      w.Field("write", r.Write);
      w.EndObject();
      text += w.Text() + "\n";
    }
  } else {
    size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.Name.size());
    text += "type  " + std::string("format") + std::string(width - 6 + 2, ' ') + "read   write  extensions\n";
    for (const auto& r : rows) {
      std::string t = std::to_string(r.Type);
      // Padded to six characters, the width of "type" and its two spaces in the header line.
      t.resize(6, ' ');
      text += t + r.Name + std::string(width - r.Name.size() + 2, ' ') + (r.Read ? "yes    " : "-      ") +
              (r.Write ? "yes    " : "-      ") + r.Extensions + "\n";
    }
  }
  ctx.Console.Print(text);
  return kZVImageExitOK;
}

// ---- Dispatch --------------------------------------------------------------------------------

const std::vector<TCommand>& Commands() {
  // Built on the first call and kept until the program ends. FindCommand returns pointers into it
  // and TContext holds a reference to a row, so the table must not be changed or returned by
  // value. Each option lists its long name, its letter (0 for none) and whether it takes a value.
  // The "help" entries matter for words such as "--help=1", which Dispatch's scan does not catch:
  // they get "takes no value" instead of "unknown option".
  static const std::vector<TCommand> commands = {
      {"info", kInfoHelp, {{"json", 0, false}, {"frame", 0, true}, {"allow-truncated", 0, false}, {"no-progress", 0, false}, {"threads", 0, true}, {"help", 'h', false}}, RunInfo},
      {"decode",
       kDecodeHelp,
       {{"output", 'o', true}, {"frame", 0, true}, {"allow-truncated", 0, false}, {"no-progress", 0, false},
        {"threads", 0, true}, {"help", 'h', false}},
       RunDecode},
      {"convert",
       kConvertHelp,
       {{"format", 0, true},
        {"pixel-format", 0, true},
        {"quality", 0, true},
        {"frame", 0, true},
        {"allow-truncated", 0, false},
        {"no-progress", 0, false},
        {"threads", 0, true},
        {"help", 'h', false}},
       RunConvert},
      {"render",
       kRenderHelp,
       {{"output", 'o', true},
        {"size", 0, true},
        {"zoom", 0, true},
        {"filter", 0, true},
        {"background", 0, true},
        {"format", 0, true},
        {"frame", 0, true},
        {"allow-truncated", 0, false},
        {"no-progress", 0, false},
        {"threads", 0, true},
        {"help", 'h', false}},
       RunRender},
      {"formats", kFormatsHelp, {{"json", 0, false}, {"help", 'h', false}}, RunFormats},
      {"jpegtran", kJpegtranHelp, JpegtranOptions(),
       [](TContext& ctx) {
         // RunJpegtranCommand gets no context, so it hands a usage message back as text. A
         // non-empty one is printed through ctx.Usage, which adds the command's name and hint and
         // replaces the returned status.
         std::string usage;
         const int status = RunJpegtranCommand(ctx.Args, ctx.Console, usage);
         return usage.empty() ? status : ctx.Usage(usage);
       }},
  };
  return commands;
}

const TCommand* FindCommand(const std::string& name) {
  // The match is exact and case-sensitive. The pointer stays valid because the table is static;
  // null means the name is unknown.
  for (const auto& c : Commands())
    if (name == c.Name) return &c;
  return nullptr;
}

// For errors that arise before a subcommand is known, so the hint leads to the general help
// instead of TContext::Usage's help for one command.
int MainUsage(TZVImageConsole& console, const std::string& message) {
  console.PrintError("zvimage: " + message + "\nTry 'zvimage --help'.\n");
  return kZVImageExitUsage;
}

int Dispatch(const std::vector<std::string>& args, TZVImageConsole& console) {
  // Running without arguments is a usage error: the help goes to the error output with the usage
  // status, whereas an explicit --help prints it on standard output and succeeds.
  if (args.empty()) {
    console.PrintError(kMainHelp);
    return kZVImageExitUsage;
  }
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    console.Print(kMainHelp);
    return kZVImageExitOK;
  }
  if (first == "--version") {
    console.Print(ZVImageVersion() + "\n");
    return kZVImageExitOK;
  }
  if (first == "help") {
    if (args.size() == 1) {
      console.Print(kMainHelp);
      return kZVImageExitOK;
    }
    // Only the word after "help" is looked up; further words are ignored.
    const TCommand* c = FindCommand(args[1]);
    if (!c) return MainUsage(console, "unknown command '" + args[1] + "'");
    console.Print(c->Help);
    return kZVImageExitOK;
  }
  // Reached only after the known global options have been tried, so a leading dash here gets the
  // message about an option instead of one about a command.
  if (!first.empty() && first[0] == '-') return MainUsage(console, "unknown option '" + first + "'");
  const TCommand* command = FindCommand(first);
  if (!command) return MainUsage(console, "unknown command '" + first + "'");

  // The context refers to the static table row and the caller's console, both of which outlive
  // this call. Args stays empty until ParseArgs fills it below.
  TContext ctx{console, *command, {}, false};
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // --help wins over every other word, even a malformed one.
  for (const auto& a : rest) {
    // Words after "--" are plain arguments, so a file called "--help" can still be named there.
    // Before it, "decode --bogus --help" prints the help and never reports the unknown option.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      console.Print(command->Help);
      return kZVImageExitOK;
    }
  }
  std::string error;
  if (!ParseArgs(rest, command->Options, ctx.Args, error)) return ctx.Usage(error);
  if (ctx.Args.Has("threads")) {
    const std::string v = ctx.Args.Value("threads");
    char* end = nullptr;
    // strtol stops at the first character it cannot use, so "8x" leaves end at 'x' and is refused.
    // A number too large for long comes back as the type's limit and fails the range test. v is a
    // named copy because end points into its buffer.
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < 1 || n > 256) return ctx.Usage("--threads needs a number from 1 to 256");
    // The limit is stored in the shared settings object, not in the context, so it must be set
    // before Run starts. It is not put back afterwards.
    ProcessSettings().SetImageProcMaxThreads(static_cast<int32_t>(n));
  }
  return command->Run(ctx);
}

}  // namespace

std::string ZVImageVersion() { return std::string("zvimage (Zelvaro) ") + ZV_VERSION; }

int ZVImageMain(const std::vector<std::string>& args, TZVImageConsole& console) {
  // Starts as failed, so when an exception leaves Dispatch before it returns, the handlers only
  // have to print and the status is already right.
  int status = kZVImageExitFailed;
  try {
    status = Dispatch(args, console);
  } catch (const std::exception& e) {
    console.PrintError(std::string("zvimage: ") + e.what() + "\n");
  } catch (...) {
    console.PrintError("zvimage: unexpected error\n");
  }
  // Text that did not reach standard output (a full disk, a closed pipe) is a failure. A reader
  // that went away needs no message.
  if (console.OutFailed) {
    // A null cast result means Out is some other kind of stream, whose error code cannot be asked
    // for, so the message is printed. EPIPE suppresses the message only, not the failed status set
    // below.
    const auto* fd = dynamic_cast<const TZVFdStream*>(console.Out);
    if (!(fd && fd->Error() == EPIPE))
      console.PrintError("zvimage: cannot write standard output: " + console.OutFailure() + "\n");
    // Only a success is changed; a usage error keeps its own status even when the output failed
    // too.
    if (status == kZVImageExitOK) status = kZVImageExitFailed;
  }
  return status;
}

}  // namespace zelvaro
