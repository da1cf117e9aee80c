// The view's paint pipeline on an 8000 x 6000 photo-like picture in a 1920 x 1080 view at fit
// zoom (headless toolkit):
//   frame     the unfiltered frame: background + image (nearest, through the view's tables) +
//             copy of the back buffer to the window;
//   box       the filtered repaint with the box mean (rfFastLinear);
//   bilinear  the filtered repaint with rfBilinear;
//   quality   the filtered repaint with the default quality filter (the settings'
//             DefaultResampleFilter) once the view is stable;
//   scroll    one line of scrolling (2 screen pixels) at 200 %, recomposed and copied.
// Usage: bench_paint <raw.rgb path>. The picture is written there (RGB bytes) for the peer; then
// the cases are served to bench/zvbench.py (see bench_serve.h).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "toolkit/application.h"
#include "toolkit/forms.h"
#include "toolkit/headless/headless_backend.h"
#include "view/zelvaroview.h"
#include "bench_serve.h"

using namespace zelvaro;

namespace {

constexpr Integer kW = 8000, kH = 6000, kViewW = 1920, kViewH = 1080;

// Smooth gradients, soft discs and mild noise, built from per-row and per-column tables.
void FillPhoto(TZVBitmap& b) {
  std::vector<double> cx(3 * kW), cy(3 * kH);
  for (Integer x = 0; x < kW; ++x) {
    const double u = static_cast<double>(x) / kW;
    cx[3 * x] = 100 * std::sin(6.0 * u);
    cx[3 * x + 1] = 90 * std::cos(3.0 * u);
    cx[3 * x + 2] = 60 * std::exp(-(u - 0.6) * (u - 0.6) * 20);
  }
  for (Integer y = 0; y < kH; ++y) {
    const double v = static_cast<double>(y) / kH;
    cy[3 * y] = 60 * std::cos(2.0 * v);
    cy[3 * y + 1] = 80 * std::sin(5.0 * v);
    cy[3 * y + 2] = 60 * std::exp(-(v - 0.4) * (v - 0.4) * 20);
  }
  uint32_t seed = 12345;
  for (Integer y = 0; y < kH; ++y) {
    uint8_t* p = b.Scanline(y);
    for (Integer x = 0; x < kW; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>((seed >> 24) % 9) - 4;
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + cx[3 * x + c] * (c == 2 ? cy[3 * y + c] / 30 : 1) + (c == 2 ? 0 : cy[3 * y + c]) + n;
        p[3 * x + (2 - c)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));  // r, g, b -> b, g, r
      }
    }
  }
}

void WriteRgb(TZVBitmap& b, const char* path) {
  std::ofstream f(path, std::ios::binary);
  std::vector<char> row(static_cast<size_t>(kW) * 3);
  for (Integer y = 0; y < kH; ++y) {
    const uint8_t* p = b.Scanline(y);
    for (Integer x = 0; x < kW; ++x) {
      row[3 * x] = static_cast<char>(p[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(p[3 * x]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

class THost : public TForm {
 public:
  explicit THost(TComponent* owner) : TForm(owner) {
    SetClientSize(kViewW, kViewH);
    View = new TZelvaroView(this);
    View->SetParent(this);
    View->SetBounds(0, 0, kViewW, kViewH);
    View->SetScrollBars(ssNone);
  }
  TZelvaroView* View;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_paint <raw.rgb>\n");
    return 2;
  }
  THeadlessBackend& hb = THeadlessBackend::Install();
  auto* form = Application().CreateForm<THost>();
  form->Show();
  hb.Pump();
  TZelvaroView* view = form->View;
  TZVBitmap* img = view->ZVBitmap();
  if (!img->Allocate(kW, kH, zv24RGB, 0.0)) return 1;
  FillPhoto(*img);
  WriteRgb(*img, argv[1]);
  view->SetUpdateReason(zvurIO);
  view->Update();
  view->ImageChange(0);
  view->Fit(true);
  hb.Pump();
  const double fitZoom = view->Zoom();

  TBitmap window(kViewW, kViewH, pf24bit);
  const TRect all = Rect(0, 0, kViewW, kViewH);
  auto frame = [&] {
    view->UpdateRect(all, false);  // the buffer is stale: compose and copy
    view->PaintTo(window, {0, 0}, all);
  };
  auto atFit = [&](TResampleFilter filter) {
    return [&, filter] {
      if (view->ZoomFilter() != filter) view->SetZoomFilter(filter);
      if (view->Zoom() != fitZoom) view->SetZoom(fitZoom);
      hb.Pump();
    };
  };
  frame();
  std::printf("ready zoom %.4f drawn %dx%d at %d,%d\n", view->Zoom(), view->ExtentX(), view->ExtentY(),
              view->OffsetX() - view->ViewX(), view->OffsetY() - view->ViewY());
  std::fflush(stdout);
  // The window as raw RGB (red first).
  auto dump = [&](const std::string& path) {
    std::ofstream f(path, std::ios::binary);
    std::vector<char> row(static_cast<size_t>(kViewW) * 3);
    for (Integer y = 0; y < kViewH; ++y) {
      const uint8_t* p = window.ScanLine(y);
      for (Integer x = 0; x < kViewW; ++x) {
        row[3 * x] = static_cast<char>(p[3 * x + 2]);
        row[3 * x + 1] = static_cast<char>(p[3 * x + 1]);
        row[3 * x + 2] = static_cast<char>(p[3 * x]);
      }
      f.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(f);
  };
  Integer step = 0;
  std::vector<bench::TBenchCase> cases = {
      {"frame", frame, dump, atFit(rfNone)},
      {"box", frame, dump, atFit(rfFastLinear)},
      {"bilinear", frame, dump, atFit(rfBilinear)},
      {"quality", frame, dump, atFit(ProcessSettings().DefaultResampleFilter())},
      {"scroll",
       [&] {
         const Integer line = std::max(1, static_cast<Integer>(view->ZoomY() / 100));
         view->SetViewXY(view->ViewX(), view->ViewY() + ((step++ & 1) ? -line : line));
         view->PaintTo(window, {0, 0}, all);
       },
       {},
       [&] {
         if (view->ZoomFilter() != rfNone) view->SetZoomFilter(rfNone);
         if (view->Zoom() != 200) {
           view->SetZoom(200);
           hb.Pump();
           view->SetViewXY(4000, 4000);
           frame();
         }
       }},
  };
  const int rc = bench::Serve(cases);
  Application().DestroyForms();
  return rc;
}
