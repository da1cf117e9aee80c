// The resamplers against references written here from their formulas, threads, formats and the
// bitmap's Resample through the installed hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/render.h"
#include "image/resample.h"
#include "support/image_patterns.h"

using namespace zelvaro;
using zelvaro::test::CountDifferences;
using zelvaro::test::FillPhotoLike;
using zelvaro::test::FillRandom;
using zelvaro::test::PixelRGB;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The zero test avoids 0 / 0, whose NaN would spread through the sum of weights. At other whole
// numbers sin leaves about 1e-16 instead of 0, so Contributors keeps those samples with a
// negligible weight.
double Sinc(double x) { return x == 0 ? 1 : std::sin(kPi * x) / (kPi * x); }

// The kernels of the two-pass filters, with their supports.
double Kernel(TResampleFilter f, double x) {
  // The kernels are even, so most cases need only the distance. rfNearest uses the signed x
  // instead, because its two ends are treated differently.
  double a = std::fabs(x);
  switch (f) {
    case rfTriangle:
    case rfLinear: return a < 1 ? 1 - a : 0;
    case rfHermite: return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
    case rfBell: return a < 0.5 ? 0.75 - x * x : a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0;
    case rfBSpline: return a < 1 ? a * a * a / 2 - x * x + 2.0 / 3 : a < 2 ? (2 - a) * (2 - a) * (2 - a) / 6 : 0;
    case rfLanczos3: return a < 3 ? Sinc(x) * Sinc(x / 3) : 0;
    case rfMitchell:
      return a < 1 ? (7 * a * a * a - 12 * x * x + 16.0 / 3) / 6
             : a < 2 ? (-(7.0 / 3) * a * a * a + 12 * x * x - 20 * a + 32.0 / 3) / 6
                     : 0;
    // The interval is half open, so a centre exactly between two samples picks one of them. For c
    // = 2.5, j = 2 gives x = 0.5 and counts, while j = 3 gives -0.5 and does not.
    case rfNearest: return (x > -0.5 && x <= 0.5) ? 1 : 0;
    default: return 0;
  }
}
double Support(TResampleFilter f) {
  // A support may be wider than the kernel, as for rfNearest with 1 against a half width of 0.5,
  // since Contributors drops zero weights. One that is too small would cut off real contributors.
  return f == rfBell ? 1.5 : (f == rfBSpline || f == rfMitchell) ? 2 : f == rfLanczos3 ? 3 : 1;
}

// The two ends reflect differently: -1 becomes 1, so the first sample is not repeated, while n
// becomes n - 1, so the last one is. The clamp catches reflections that overshoot a short axis:
// with n = 1, j = -2 goes to 2, then -1, then 0.
int Mirror(int j, int n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * n - j - 1;
  return std::clamp(j, 0, n - 1);
}

// Contributors of destination pixel i: s = (dst - 1) / (src - 1), centre i / s, the kernel
// widened by 1 / s when shrinking, edges mirrored, weights normalised.
std::vector<std::pair<int, double>> Contributors(TResampleFilter f, int i, int src, int dst) {
  // With this scale the first and last pixels of both pictures coincide: 40 to 13 gives s = 12 /
  // 39, and pixel 12 is centred at 12 / s = 39. A length of 1 would make s zero or divide by zero,
  // so the plain size ratio takes over.
  double s = (src > 1 && dst > 1) ? (dst - 1.0) / (src - 1.0) : double(dst) / src;
  double c = i / s, r = Support(f);
  std::vector<std::pair<int, double>> out;
  double sum = 0;
  if (s < 1) {
    // Shrinking stretches the kernel over more source pixels. For rfLanczos3 from 40 to 13 the
    // half width is 3 * 3.25 = 9.75, so pixel 12 scans j = 29 to 49, and 49 is mirrored to 30.
    double width = r / s;
    for (int j = int(std::floor(c - width)); j <= int(std::ceil(c + width)); ++j) {
      double w = Kernel(f, (c - j) * s) * s;
      // Mirroring can list the same source index twice. The entries stay separate and their
      // weights add up when they are applied.
      if (w != 0) out.push_back({Mirror(j, src), w}), sum += w;
    }
  } else {
    for (int j = int(std::floor(c - r)); j <= int(std::ceil(c + r)); ++j) {
      double w = Kernel(f, c - j);
      if (w != 0) out.push_back({Mirror(j, src), w}), sum += w;
    }
  }
  // After this the weights add up to 1, so a flat colour keeps its value even where the sampled
  // kernel does not sum to 1 by itself. An empty list skips the division.
  for (auto& p : out) p.second /= sum;
  return out;
}

// The range check comes before the cast because converting an out-of-range double to uint8_t is
// undefined, and filters with negative lobes do leave 0..255. In the default rounding mode ties go
// to the even number, so 2.5 gives 2.
uint8_t Clamp8(double v) {
  v = std::nearbyint(v);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Two passes through an 8-bit work image, for a zv24RGB source.
void KernelReference(TZVBitmap& src, TZVBitmap& dst, TResampleFilter f) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  // The work image already has the destination width but still the source height, because rows are
  // resampled first and columns second.
  std::vector<uint8_t> work(size_t(sh) * dw * 3);
  for (int y = 0; y < sh; ++y)
    for (int i = 0; i < dw; ++i) {
      auto cs = Contributors(f, i, sw, dw);
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (auto& [j, w] : cs) v += w * src.Scanline(y)[3 * j + c];
        // Rounding and clipping between the passes is part of the expected result: an overshoot
        // along x is cut here and never reaches the column pass. Keeping doubles, or swapping the
        // passes, would give other values.
        work[(size_t(y) * dw + i) * 3 + c] = Clamp8(v);
      }
    }
  for (int j = 0; j < dh; ++j) {
    auto cs = Contributors(f, j, sh, dh);
    for (int i = 0; i < dw; ++i)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (auto& [r, w] : cs) v += w * work[(size_t(r) * dw + i) * 3 + c];
        dst.Scanline(j)[3 * i + c] = Clamp8(v);
      }
  }
}

// Largest channel difference and share of equal channels.
void Compare(TZVBitmap& a, TZVBitmap& b, int& maxDiff, double& equalShare) {
  maxDiff = 0;
  int64_t eq = 0, n = 0;
  // Both pictures must have the same size and 8-bit channels, with one channel for zv8g and three
  // otherwise. Sizes and formats are not checked here.
  const int ch = a.PixelFormat() == zv8g ? 1 : 3;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width() * ch; ++x) {
      int d = std::abs(int(a.Scanline(y)[x]) - int(b.Scanline(y)[x]));
      maxDiff = std::max(maxDiff, d);
      eq += d == 0;
      ++n;
    }
  equalShare = double(eq) / double(n);
}

// rfFastLinear from its formulas.
void FastLinearReference(TZVBitmap& src, TZVBitmap& dst) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  // These are destination over source, the inverse of the ratios in AreaReference. Above 1 an axis
  // is interpolated; at 1 or below it is averaged, which for equal sizes comes down to a copy.
  const double rx = double(dw) / sw, ry = double(dh) / sh;
  std::vector<int> q(size_t(sh) * dw * 3);
  for (int y = 0; y < sh; ++y) {
    const uint8_t* p = src.Scanline(y);
    for (int i = 0; i < dw; ++i) {
      auto x0 = [&](int k) { return std::min(int(k / rx), sw - 1); };
      for (int c = 0; c < 3; ++c) {
        int v;
        if (rx > 1) {
          // The shift moves the picture by about half an enlarged pixel. Ties round to even, so rx
          // = 2 gives nearbyint(0.5) = 0 and no shift, while rx = 3 gives 1. Positions left of the
          // shift are held at 0 on the next line.
          int shift = int(std::nearbyint(rx * 0.5 - 0.5));
          int k = std::max(0, i - shift);
          double frac = k / rx - x0(k);
          int a = p[3 * x0(k) + c], b = p[3 * std::min(x0(k) + 1, sw - 1) + c];
          v = int(std::nearbyint(a + frac * (b - a)));
        } else {
          // The average runs up to the pixel before the next destination's start. From 40 to 13,
          // pixel 0 averages 0..2; pixel 12 has no successor, so its end falls before its start
          // and max leaves the single pixel 36. The 1e-10 stops a quotient just under a whole
          // number from truncating one too low; the row pass below has no such term.
          int xe = std::max(x0(i), int(std::min(i + 1, dw - 1) / rx + 1e-10) - 1);
          int s = 0;
          for (int x = x0(i); x <= xe; ++x) s += p[3 * x + c];
          // Integer division truncates here, whereas the enlarging branch rounds. An exact match
          // depends on keeping the two apart.
          v = s / (xe - x0(i) + 1);
        }
        q[(size_t(y) * dw + i) * 3 + c] = v;
      }
    }
  }
  for (int j = 0; j < dh; ++j)
    for (int e = 0; e < dw * 3; ++e) {
      int v;
      if (ry > 1) {
        int shift = int(std::nearbyint(ry * 0.5 - 0.5));
        // Unlike the column position, t is not held at 0, so the first rows can have a negative t
        // with y0 = 0 and are extrapolated from rows 0 and 1.
        double t = (j - shift) / ry;
        int y0 = std::max(0, int(t));
        int y1 = y0 + 1 < sh ? y0 + 1 : y0;
        double a = q[size_t(y0) * dw * 3 + e], b = q[size_t(y1) * dw * 3 + e];
        double r = std::nearbyint(a + (t - y0) * (b - a));
        // The extrapolation can leave the byte range. From 13 to 41 rows, row 0 has t = -0.317;
        // with a = 10 and b = 100 that gives about -18.5, which becomes 0.
        v = int(std::clamp(r, 0.0, 255.0));
      } else {
        int r0 = int(j / ry), r1 = std::max(r0, int(std::min(j + 1, dh - 1) / ry) - 1);
        int s = 0;
        for (int r = r0; r <= r1; ++r) s += q[size_t(r) * dw * 3 + e];
        v = s / (r1 - r0 + 1);
      }
      dst.Scanline(j)[e] = static_cast<uint8_t>(v);
    }
}

// The area/interpolation resampler from its formulas (one pass over all segment pairs).
struct Seg {
  int i, d;
  double len, f;
};
// Walks source and destination borders together, each step finishing one source or one destination
// pixel. From 17 to 50 a destination pixel is 0.34 wide: pixels 0 and 1 lie in source 0 with f =
// 0.34 and 0.68, and pixel 2 is split into 0.32 of source 0 and 0.02 of source 1. The lengths for
// one destination add up to r.
std::vector<Seg> WalkAxis(int src, int dst) {
  std::vector<Seg> out;
  const double r = double(src) / dst;
  int i = 0, d = 0;
  double pos = 0;
  while (d < dst) {
    double db = (d + 1) * r;
    // A border up to 0.0001 past the source pixel still counts as inside it, so rounding noise
    // makes no sliver segments. That is why f is capped at 1 below. The test on src - 1 keeps i
    // inside the source.
    if (db > i + 1.0001 && i < src - 1) {
      if (i + 1 > pos) out.push_back({i, d, i + 1 - pos, 1.0});  // no empty segments
      // The previous segment may already have ended slightly past i + 1 because of the tolerance,
      // and pos must not move back, or that stretch would be counted twice.
      pos = std::max(pos, double(i + 1));
      ++i;
    } else {
      out.push_back({i, d, db - pos, std::min(1.0, db - i)});
      pos = db;
      ++d;
    }
  }
  return out;
}
// A cubic convolution kernel: 1 at distance 0 and 0 at distances 1 and 2, so whole positions
// return the sample itself. Halfway between samples the weights are -0.125, 0.625, 0.625 and
// -0.125, which add up to 1.
double K(double d) {
  d = std::fabs(d);
  return d < 1 ? d * d * d - 2 * d * d + 1 : d < 2 ? -d * d * d + 5 * d * d - 8 * d + 4 : 0;
}
// The position t runs from p1 at 0 to p2 at 1. Each interpolation is clamped by itself, before any
// averaging: 0, 255, 255, 0 at t = 0.5 gives 318.75, cut to 255.
double Cubic(double p0, double p1, double p2, double p3, double t) {
  double v = p0 * K(t + 1) + p1 * K(t) + p2 * K(1 - t) + p3 * K(2 - t);
  return std::clamp(v, 0.0, 255.0);
}
void AreaReference(TZVBitmap& src, TZVBitmap& dst, bool cubic) {
  const int sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  const double rx = double(sw) / dw, ry = double(sh) / dh;
  // Only an enlarged axis is interpolated. On a shrunk or unchanged axis the sample is taken as it
  // is, f is ignored, and the segment lengths do the averaging.
  const bool ix = rx < 1, iy = ry < 1;
  auto xs = WalkAxis(sw, dw), ys = WalkAxis(sh, dh);
  auto S = [&](int x, int y, int c) { return double(src.Scanline(y)[3 * x + c]); };
  // In effect the index is clamped to 0..last: with last = 7 and i = 6, neighbours 1 and 2 are
  // both 7.
  auto nb = [](int i, int n, int k) {  // neighbour k (-1, 0, 1, 2) with the edge rule
    int last = n - 1;
    int ip1 = i >= last ? last : i + 1;
    if (k == -1) return i == 0 ? 0 : i - 1;
    if (k == 0) return i;
    if (k == 1) return ip1;
    return i + 1 >= last ? ip1 : i + 2;
  };
  auto rowAt = [&](int i, double fx, int y, int c) {  // row y interpolated along x
    if (!ix) return S(i, y, c);
    if (cubic) return Cubic(S(nb(i, sw, -1), y, c), S(i, y, c), S(nb(i, sw, 1), y, c), S(nb(i, sw, 2), y, c), fx);
    return (1 - fx) * S(i, y, c) + fx * S(nb(i, sw, 1), y, c);
  };
  std::vector<double> sum(size_t(dw) * 3);
  for (size_t t = 0; t < ys.size(); ++t) {
    const Seg& y = ys[t];
    for (const Seg& x : xs)
      for (int c = 0; c < 3; ++c) {
        double v;
        if (!iy) v = rowAt(x.i, x.f, y.i, c);
        else if (cubic) {
          auto h = [&](int k) {
            double r = rowAt(x.i, x.f, nb(y.i, sh, k), c);
            // When both axes are enlarged, the bicubic rows are rounded to whole levels before the
            // column step; bilinear keeps the fractions. Of kSizes only 17 x 13 to 50 x 41 gets
            // here.
            return ix ? std::nearbyint(r) : r;
          };
          v = Cubic(h(-1), h(0), h(1), h(2), y.f);
        } else {
          v = (1 - y.f) * rowAt(x.i, x.f, y.i, c) + y.f * rowAt(x.i, x.f, nb(y.i, sh, 1), c);
        }
        // Each value counts by the area of its overlap, and the overlaps of one destination pixel
        // cover rx * ry source pixels in total. Dividing by that product below turns the sum into
        // a mean.
        sum[size_t(x.d) * 3 + c] += x.len * y.len * v;
      }
    // Segments come in order of d, so a destination row is complete when the next segment belongs
    // to another row or none is left. The sums are cleared after writing so that the next row
    // starts from zero.
    if (t + 1 == ys.size() || ys[t + 1].d != y.d) {
      for (int e = 0; e < dw * 3; ++e) dst.Scanline(y.d)[e] = Clamp8(sum[size_t(e)] * (1 / (rx * ry)));
      std::fill(sum.begin(), sum.end(), 0.0);
    }
  }
}

struct Size2 {
  int sw, sh, dw, dh;
};
// The sizes shrink both axes, enlarge both, mix the two, and leave the width alone while the
// height grows or loses a single row, so each axis meets both branches.
const Size2 kSizes[] = {{40, 30, 13, 11}, {17, 13, 50, 41}, {33, 21, 70, 9}, {9, 7, 9, 30}, {64, 48, 64, 47}};

}  // namespace

TEST(Resample, KernelFiltersMatchTheirFormulas) {
  const TResampleFilter filters[] = {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest,
                                     rfLinear};
  for (TResampleFilter f : filters)
    for (const Size2& z : kSizes) {
      TZVBitmap src(z.sw, z.sh, zv24RGB);
      FillPhotoLike(src, 3);
      TZVBitmap got(z.dw, z.dh, zv24RGB), ref(z.dw, z.dh, zv24RGB);
      ASSERT_TRUE(ZVResample(src, got, f));
      KernelReference(src, ref, f);
      int maxDiff;
      double equal;
      Compare(got, ref, maxDiff, equal);
      // Fixed-point weights may move a rounding by one level per pass (near-ties of weights like
      // 1/6 fall either way).
      EXPECT_LE(maxDiff, 2) << "filter " << f << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
      // The limit on the largest difference would let a uniform shift of one level through;
      // requiring 90 percent equal channels does not.
      EXPECT_GE(equal, 0.9) << "filter " << f << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
    }
}

TEST(Resample, FastLinearMatchesItsFormulasExactly) {
  // Besides mixed ratios there are whole ones, where positions fall on exact borders: 2 to 4 hits
  // the rounding tie of the shift, 90 to 30 the truncation of quotients near whole numbers, and 8
  // rows to 1 the case where dh - 1 is zero.
  const Size2 sizes[] = {{40, 30, 13, 11}, {17, 13, 50, 41}, {33, 21, 70, 9}, {2, 1, 4, 1}, {2, 1, 6, 1}, {64, 48, 16, 12}, {90, 60, 30, 20}, {100, 10, 50, 5}, {80, 8, 10, 1}};
  for (const Size2& z : sizes) {
    TZVBitmap src(z.sw, z.sh, zv24RGB);
    FillRandom(src, 17);
    TZVBitmap got(z.dw, z.dh, zv24RGB), ref(z.dw, z.dh, zv24RGB);
    ASSERT_TRUE(ZVResample(src, got, rfFastLinear));
    FastLinearReference(src, ref);
    EXPECT_EQ(CountDifferences(got, ref, "fast linear"), 0) << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
  }
  // 2 x 1 -> 6 x 1 gives p0, p0, Round(p0 + (p1 - p0) / 3), Round(p0 + 2 (p1 - p0) / 3), p1, p1.
  TZVBitmap two(2, 1, zv8g);
  two.Scanline(0)[0] = 10;
  two.Scanline(0)[1] = 100;
  TZVBitmap six(6, 1, zv8g);
  ASSERT_TRUE(ZVResample(two, six, rfFastLinear));
  // With rx = 3 the shift is 1, so the six pixels read positions 0, 0, 1, 2, 3 and 4. Position 2
  // lies two thirds of the way from 10 to 100, giving 70; positions 3 and 4 fall in the last
  // source pixel, whose right neighbour is itself.
  const uint8_t expect[6] = {10, 10, 40, 70, 100, 100};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(six.Scanline(0)[i], expect[i]) << i;
}

TEST(Resample, AreaBilinearAndBicubicMatchTheirFormulas) {
  for (bool cubic : {false, true})
    for (const Size2& z : kSizes) {
      TZVBitmap src(z.sw, z.sh, zv24RGB);
      FillPhotoLike(src, 8);
      TZVBitmap got(z.dw, z.dh, zv24RGB), ref(z.dw, z.dh, zv24RGB);
      ASSERT_TRUE(ZVResample(src, got, cubic ? rfBicubic : rfBilinear));
      AreaReference(src, ref, cubic);
      int maxDiff;
      double equal;
      Compare(got, ref, maxDiff, equal);
      // Only the order of floating-point sums differs: ties may round apart.
      EXPECT_LE(maxDiff, 1) << cubic << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
      // Tighter than for the kernel filters, since only ties may differ: for 9 x 7 to 9 x 30, with
      // 810 channels, at most 4 may.
      EXPECT_GE(equal, 0.995) << cubic << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh;
    }
}

TEST(Resample, ProjectionsReachTheLastRowAndColumn) {
  // 24-bit source with one dark pixel in the last row and column: the last destination pixel of
  // rfProjectBW turns black.
  for (bool bw : {true, false}) {
    TZVBitmap src(10, 10, zv24RGB);
    test::FillColour(src, bw ? TRGB{255, 255, 255} : TRGB{0, 0, 0});
    // Byte 27 is the start of pixel 9, the last of the row. At a ratio of 10 / 3, destination
    // pixel 1 reaches source index 6 and pixel 2 covers 6..9, so only the corner (2, 2) can see
    // it.
    uint8_t* p = src.Scanline(9) + 27;
    p[0] = p[1] = p[2] = bw ? 20 : 240;
    TZVBitmap dst(3, 3, zv1g);
    ASSERT_TRUE(ZVResample(src, dst, bw ? rfProjectBW : rfProjectWB));
    ASSERT_EQ(dst.PixelFormat(), zv1g);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        // The leftmost pixel sits in the highest bit, so three pixels fit in the first byte of a
        // row.
        const bool white = (dst.Scanline(y)[0] >> (7 - x)) & 1;
        const bool hit = x == 2 && y == 2;
        EXPECT_EQ(white, bw ? !hit : hit) << bw << " " << x << "," << y;
      }
  }
}

TEST(Resample, ProjectionMatchesItsFootprint) {
  // Destination pixel (j, k) covers rows Trunc(ry * j) .. Trunc(ry * (j + 1)) and the same for
  // columns, clamped to the source; BW is black when any covered pixel is dark in all channels.
  TZVBitmap src(37, 29, zv24RGB);
  test::TestRandom rnd(4);
  for (int y = 0; y < 29; ++y)
    for (int x = 0; x < 37; ++x) {
      uint8_t v = (rnd.Next() % 9 == 0) ? 30 : 220;
      uint8_t* p = src.Scanline(y) + 3 * x;
      p[0] = v;
      p[1] = v;
      // Some dark pixels get a bright red channel, such as 30, 30, 200, and must not count as
      // dark. This tells a test on all channels from a test on any one of them.
      p[2] = (rnd.Next() % 5 == 0) ? 200 : v;
    }
  for (const Size2& z : {Size2{37, 29, 10, 8}, Size2{37, 29, 50, 40}, Size2{37, 29, 3, 29}}) {
    TZVBitmap dst(z.dw, z.dh, zv1g);
    ASSERT_TRUE(ZVResample(src, dst, rfProjectBW));
    const double rx = 37.0 / z.dw, ry = 29.0 / z.dh;
    for (int j = 0; j < z.dh; ++j)
      for (int k = 0; k < z.dw; ++k) {
        bool dark = false;
        // The upper bound is inclusive, so neighbouring footprints share pixels: from 37 to 10
        // columns, pixel 0 covers 0..3 and pixel 1 covers 3..7. Even at an unchanged height, row j
        // looks at source rows j and j + 1.
        for (int y = int(ry * j); y <= std::min(28, int(ry * (j + 1))); ++y)
          for (int x = int(rx * k); x <= std::min(36, int(rx * (k + 1))); ++x) {
            const uint8_t* p = src.Scanline(y) + 3 * x;
            dark |= p[0] < 128 && p[1] < 128 && p[2] < 128;
          }
        const bool white = (dst.Scanline(j)[k / 8] >> (7 - k % 8)) & 1;
        ASSERT_EQ(white, !dark) << j << "," << k;
      }
  }
}

TEST(Resample, OneBitShrinkCountsWhitePixels) {
  TZVBitmap src(40, 30, zv1g);
  FillRandom(src, 21);
  TZVResampleAxis ax{0, 40, 7, 0, 7}, ay{0, 30, 6, 0, 6};
  TZVBitmap dst;
  ASSERT_TRUE(ZVShrink1Bit(src, ax, ay, dst));
  ASSERT_EQ(dst.PixelFormat(), zv24RGB);
  const double gx = 40.0 / 7, gy = 30.0 / 6;
  for (int j = 0; j < 6; ++j)
    for (int l = 0; l < 7; ++l) {
      // The window is centred on gy * j, so at the border the clamp cuts away about half of it:
      // with gy = 5, row 0 counts source rows 0..2 and row 1 counts 2..7.
      int r0 = std::clamp(int(gy * j - gy / 2), 0, 29), r1 = std::clamp(int(std::trunc(gy) / 2 + gy * j), 0, 29);
      int c0 = std::clamp(int(gx * l - gx / 2), 0, 39), c1 = std::clamp(int(gx / 2 + gx * l), 0, 39);
      int white = 0, n = 0;
      for (int y = r0; y <= r1; ++y)
        for (int x = c0; x <= c1; ++x, ++n) white += (src.Scanline(y)[x / 8] >> (7 - x % 8)) & 1;
      // The share of white is taken from the pixels actually counted, as border windows are
      // smaller, and it truncates: 4 white of 9 give 1020 / 9 = 113.
      EXPECT_EQ(PixelRGB(dst, l, j).g, 255 * white / n) << j << "," << l;
    }
}

TEST(Resample, SameResultWithOneTwoAndFourThreads) {
  TZVBitmap src(300, 260, zv24RGB);
  FillPhotoLike(src, 2);
  for (TResampleFilter f : {rfLanczos3, rfTriangle, rfMitchell, rfWICCubicHQ}) {
    // The width shrinks and the height grows, so both ways of building weights run under each
    // thread count. The results must be identical, with no tolerance.
    TZVBitmap one(123, 401, zv24RGB), two(123, 401, zv24RGB), four(123, 401, zv24RGB);
    TZVResampleOptions o;
    o.Threads = 1;
    ASSERT_TRUE(ZVResample(src, one, f, nullptr, o));
    o.Threads = 2;
    ASSERT_TRUE(ZVResample(src, two, f, nullptr, o));
    o.Threads = 4;
    ASSERT_TRUE(ZVResample(src, four, f, nullptr, o));
    EXPECT_EQ(CountDifferences(one, two, "2 threads"), 0) << f;
    EXPECT_EQ(CountDifferences(one, four, "4 threads"), 0) << f;
  }
}

// Spread over 5000 columns, a single weight is near 1 / 5000, and weights quantised one by one
// could all round to 0. The flat colour must come back exactly, and its three different channels
// would also reveal a swap.
TEST(Resample, TinyScaleFactorsNeverGiveBlack) {
  TZVBitmap src(5000, 3, zv24RGB);
  test::FillColour(src, TRGB{200, 150, 100});
  for (TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear,
                            rfWICFant, rfWICCubicHQ, rfWICLinear, rfWICCubic}) {
    TZVBitmap dst(1, 1, zv24RGB);
    ASSERT_TRUE(ZVResample(src, dst, f));
    EXPECT_EQ(PixelRGB(dst, 0, 0), (TRGB{200, 150, 100})) << f;
  }
}

TEST(Resample, PartOfAMappingEqualsThePartOfTheWhole) {
  TZVBitmap src(60, 45, zv24RGB);
  FillPhotoLike(src, 12);
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfBilinear, rfWICFant, rfProjectBW}) {
    TZVResampleOptions o;
    o.Geometry = zvkgCentres;
    TZVBitmap whole, part;
    TZVResampleAxis ax{2.5, 50, 133, 0, 133}, ay{1, 40, 97, 0, 97};
    ASSERT_TRUE(ZVResampleMapped(src, ax, ay, whole, f, o));
    TZVResampleAxis px = ax, py = ay;
    // The window starts inside the mapping, so positions must come from the absolute destination
    // index, here 41 and 13. Counting from the start of the window would shift the picture.
    px.First = 41;
    px.Count = 60;
    py.First = 13;
    py.Count = 50;
    ASSERT_TRUE(ZVResampleMapped(src, px, py, part, f, o));
    int diffs = 0;
    const int bpp = whole.PixelFormat() == zv1g ? 0 : 3;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) {
        if (bpp == 0) {
          // Column 41 is bit 6 of byte 5 in the whole picture but bit 7 of byte 0 in the part, so
          // the rows are not byte aligned with each other and must be compared bit by bit.
          bool a = (whole.Scanline(13 + y)[(41 + x) / 8] >> (7 - (41 + x) % 8)) & 1;
          bool b = (part.Scanline(y)[x / 8] >> (7 - x % 8)) & 1;
          diffs += a != b;
        } else {
          diffs += std::memcmp(whole.Scanline(13 + y) + 3 * (41 + x), part.Scanline(y) + 3 * x, 3) != 0;
        }
      }
    EXPECT_EQ(diffs, 0) << "filter " << f;
  }
}

TEST(Resample, FormatsKeepTheirPrecision) {
  // A 16-bit grey ramp and the same ramp in 8 bits: results agree to within the 8-bit step.
  TZVBitmap g8(97, 5, zv8g), g16(97, 5, zv16g), f32(97, 5, zv32f), rgb48(97, 5, zv48RGB);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 97; ++x) {
      uint8_t v = static_cast<uint8_t>((x * 255) / 96);
      g8.Scanline(y)[x] = v;
      // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and dividing by
      // 257 restores the 8-bit value exactly.
      uint16_t w = static_cast<uint16_t>(v * 257);
      std::memcpy(g16.Scanline(y) + 2 * x, &w, 2);
      float fv = v / 255.0f;
      std::memcpy(f32.Scanline(y) + 4 * x, &fv, 4);
      uint16_t t[3] = {w, w, w};
      std::memcpy(rgb48.Scanline(y) + 6 * x, t, 6);
    }
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBicubic, rfTriangle}) {
    TZVBitmap a(31, 9, zv8g), b(31, 9, zv16g), c(31, 9, zv32f), d(31, 9, zv48RGB);
    ASSERT_TRUE(ZVResample(g8, a, f));
    ASSERT_TRUE(ZVResample(g16, b, f));
    ASSERT_TRUE(ZVResample(f32, c, f));
    ASSERT_TRUE(ZVResample(rgb48, d, f));
    EXPECT_EQ(b.PixelFormat(), zv16g);
    EXPECT_EQ(c.PixelFormat(), zv32f);
    EXPECT_EQ(d.PixelFormat(), zv48RGB);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 31; ++x) {
        uint16_t w;
        std::memcpy(&w, b.Scanline(y) + 2 * x, 2);
        EXPECT_NEAR(w / 257.0, a.Scanline(y)[x], 1.01) << f << " " << x;
        uint16_t r48;
        std::memcpy(&r48, d.Scanline(y) + 6 * x, 2);
        // The three channels of the 48-bit picture hold the same ramp as the 16-bit grey one, so
        // the first channel is enough, and it must match exactly rather than within a step.
        EXPECT_EQ(r48, w) << f << " " << x;
        if (f != rfBicubic) {  // bicubic falls back to DefaultResampleFilter for zv32f
          float fv;
          std::memcpy(&fv, c.Scanline(y) + 4 * x, 4);
          EXPECT_NEAR(fv * 255.0, a.Scanline(y)[x], 1.01) << f << " " << x;
        }
      }
  }
}

TEST(Resample, BitmapResampleGoesThroughTheHook) {
  ZVInstallResampling();
  TZVBitmap img(64, 48, zv24RGB);
  FillPhotoLike(img, 6);
  // Resample changes the picture in place, so the source for the direct call has to be copied
  // first.
  TZVBitmap copy(img);
  img.Resample(20, 15, rfLanczos3);
  ASSERT_EQ(img.Width(), 20);
  ASSERT_EQ(img.Height(), 15);
  TZVBitmap ref(20, 15, zv24RGB);
  ASSERT_TRUE(ZVResample(copy, ref, rfLanczos3));
  EXPECT_EQ(CountDifferences(img, ref, "hook"), 0);
  // A palette image leaves the palette for 24-bit colour under a filter.
  TZVBitmap pal(16, 16, zv8p);
  FillRandom(pal, 3);
  pal.Resample(8, 8, rfTriangle);
  EXPECT_EQ(pal.PixelFormat(), zv24RGB);
  TZVBitmap pal2(16, 16, zv8p);
  FillRandom(pal2, 3);
  // With rfNone no colours are mixed, so the result can keep its palette format.
  pal2.Resample(8, 8, rfNone);
  EXPECT_EQ(pal2.PixelFormat(), zv8p);
}

TEST(Resample, SinglePixelFillsTheDestination) {
  // With one source pixel per axis, a scale based on src - 1 would divide by zero, so the filters
  // need their special case here.
  TZVBitmap one(1, 1, zv24RGB);
  test::FillColour(one, TRGB{7, 77, 177});
  for (TResampleFilter f : {rfLanczos3, rfBicubic, rfFastLinear, rfNone, rfWICFant}) {
    TZVBitmap dst(5, 4, zv24RGB);
    ASSERT_TRUE(ZVResample(one, dst, f));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelRGB(dst, x, y), (TRGB{7, 77, 177})) << f;
  }
}

TEST(Resample, OneBitSourcesReadAsGreyOrBits) {
  TZVBitmap bw(45, 31, zv1g), grey(45, 31, zv8g), colour(45, 31, zv24RGB);
  FillRandom(bw, 13);
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 45; ++x) {
      const uint8_t v = ((bw.Scanline(y)[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
      grey.Scanline(y)[x] = v;
      std::memset(colour.Scanline(y) + 3 * x, v, 3);
    }
  // Filters run on the grey reading of the bits and give zv24RGB.
  TZVBitmap a(20, 14, zv1g), b(20, 14, zv8g);
  ASSERT_TRUE(ZVResample(bw, a, rfLanczos3));
  ASSERT_TRUE(ZVResample(grey, b, rfLanczos3));
  ASSERT_EQ(a.PixelFormat(), zv24RGB);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(PixelRGB(a, x, y).g, b.Scanline(y)[x]) << x << "," << y;
  // Projections work on the bits directly, with the same result as through 8-bit colour.
  for (TResampleFilter f : {rfProjectBW, rfProjectWB}) {
    TZVBitmap p1(13, 9, zv1g), p2(13, 9, zv1g);
    ASSERT_TRUE(ZVResample(bw, p1, f));
    ASSERT_TRUE(ZVResample(colour, p2, f));
    // Thirteen pixels take two bytes, so this comparison also requires the three unused bits at
    // the end of each row to agree.
    for (int y = 0; y < 9; ++y) EXPECT_EQ(std::memcmp(p1.Scanline(y), p2.Scanline(y), 2), 0) << f << " row " << y;
  }
  // The renderer shrinks 1-bit sources by counting.
  TZVBitmap view(22, 15, zv24RGB), shrunk;
  // Although rfLanczos3 is passed, the view must equal ZVShrink1Bit over the same ranges, 45 to 22
  // columns and 31 to 15 rows.
  RenderToTZVBitmapEx(bw, view, 0, 0, 22, 15, 0, 0, 45, 31, false, 255, rfLanczos3);
  ASSERT_TRUE(ZVShrink1Bit(bw, TZVResampleAxis{0, 45, 22, 0, 22}, TZVResampleAxis{0, 31, 15, 0, 15}, shrunk));
  EXPECT_EQ(CountDifferences(view, shrunk, "1-bit shrink"), 0);
}

TEST(Resample, SettingsChooseTheThreads) {
  TZVBitmap src(400, 300, zv24RGB);
  FillPhotoLike(src, 5);
  TZVBitmap one(150, 100, zv24RGB), many(150, 100, zv24RGB);
  TZVResampleOptions o;
  o.Threads = 1;
  ASSERT_TRUE(ZVResample(src, one, rfLanczos3, nullptr, o));
  // These settings belong to the whole process, so the old values are kept and put back at the end
  // for the tests that follow.
  const int32_t savedMax = ProcessSettings().ImageProcMaxThreads();
  const int64_t savedMin = ProcessSettings().ImageProcThreadsMinSize();
  ProcessSettings().SetImageProcMaxThreads(3);
  ProcessSettings().SetImageProcThreadsMinSize(1000);
  // No options are passed, so the choice of threads is left to the settings. The check covers
  // equal pixels, not how many threads ran.
  ASSERT_TRUE(ZVResample(src, many, rfLanczos3));
  EXPECT_EQ(CountDifferences(one, many, "settings threads"), 0);
  ProcessSettings().SetImageProcMaxThreads(savedMax);
  ProcessSettings().SetImageProcThreadsMinSize(savedMin);
}
