// zv_info FILE: loads any image the library reads and prints its parameters.
#include <cstdio>

#include <zelvaro/image/bitmap.h>
#include <zelvaro/image/pixel_format.h>
#include <zelvaro/io/codecs/codecs.h>
#include <zelvaro/io/zelvaroio.h>

// Loads the file once, then reports from two sources: the size and pixel format come from the
// bitmap in memory, the other values from the loader's parameters. The exit code is 2 for wrong
// usage, 1 for a failed load and 0 otherwise.
int main(int argc, char** argv) {
  using namespace zelvaro;
  if (argc != 2) {
    std::fprintf(stderr, "usage: zv_info FILE\n");
    return 2;
  }
  ZVInstallCodecs();  // once, before the first load
  TZVBitmap image;
  TZelvaroIO io(&image);
  // Aborting() is tested besides the result, so a load that returns true but was aborted prints no
  // report.
  if (!io.LoadFromFile(argv[1]) || io.Aborting()) {
    std::fprintf(stderr, "zv_info: %s: %s\n", argv[1], io.LastStatus().ErrorText().c_str());
    return 1;
  }
  TIOParams& p = io.Params();
  std::printf("file:            %s\n", argv[1]);
  std::printf("format:          %s\n", p.FileTypeStr().c_str());
  std::printf("size:            %d x %d\n", image.Width(), image.Height());
  std::printf("pixel format:    %s\n", PixelFormatName(image.PixelFormat()));
  std::printf("bits per sample: %d\n", p.BitsPerSample());
  std::printf("samples/pixel:   %d\n", p.SamplesPerPixel());
  std::printf("resolution:      %d x %d dpi\n", p.DpiX(), p.DpiY());
  std::printf("images in file:  %d\n", p.ImageCount());
  // Warnings do not change the exit code.
  if (std::string w = io.LastStatus().WarningText(); !w.empty()) std::printf("warnings:        %s\n", w.c_str());
  return 0;
}
