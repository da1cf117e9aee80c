// The colour quantiser: exact colour lists, grey ramps, palettes, NeuQuant and the box quantiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <random>
#include <set>
#include <vector>

#include "image/neuquant.h"
#include "image/quantizer.h"

namespace zelvaro {
namespace {

// Builds small images in memory, feeds them to TZVQuantizer through a row callback, and checks the
// method chosen, the colour map filled in and the indices returned. The constructor does the
// analysis and fills the caller's map; GetRGBIndex and MapRow then give positions in that map, so
// the two are read together. Later tests drive TZVNeuQuant directly, calling Learn before any
// lookup and comparing the results with a plain scan over the network's colours. The row callback
// holds the address of its Image, which must stay alive and in place while it is used. Random data
// comes from fixed seeds, so a failure can be repeated.
struct Image {
  int32_t w = 0, h = 0;
  std::vector<TRGB> px;
  TZVQuantizerInput Input() const {
    TZVQuantizerInput in;
    in.width = w;
    in.height = h;
    in.row = [this](int32_t y) { return px.data() + static_cast<size_t>(y) * static_cast<size_t>(w); };
    return in;
  }
};

// A smooth, noisy, photo-like picture.
Image PhotoLike(int32_t w, int32_t h, uint32_t seed = 7) {
  Image im{w, h, std::vector<TRGB>(static_cast<size_t>(w) * static_cast<size_t>(h))};
  // Each pixel draws its noise in the order r, g, b from this one generator, so reordering those
  // lines changes the picture that the PSNR limits are checked on.
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 6);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double r = 128 + 100 * std::sin(x / 17.0) * std::cos(y / 11.0) + noise(rng);
      const double g = 128 + 100 * std::sin((x + y) / 23.0) + noise(rng);
      const double b = x * 255.0 / w + noise(rng);
      // Noise can push a value outside 0..255, for instance blue at x = 0, and converting such a
      // double to Byte is undefined, so the clamp comes first. The cast then drops the fraction:
      // 63.9 becomes 63.
      auto c = [](double v) { return static_cast<Byte>(std::clamp(v, 0.0, 255.0)); };
      im.px[static_cast<size_t>(y) * w + x] = CreateRGB(c(r), c(g), c(b));
    }
  return im;
}

// Looks up each pixel on its own and averages the squared error over all three channels. Being off
// by one level everywhere gives mse 1 and 48.13 dB; no error at all gives 99. The image needs at
// least one pixel, or the mean is 0 / 0.
double Psnr(const Image& im, const TZVQuantizer& q, const TZVArrayOfTRGB& map) {
  double se = 0;
  for (const TRGB& c : im.px) {
    const TRGB m = map[static_cast<size_t>(q.GetRGBIndex(c))];
    se += (c.r - m.r) * (c.r - m.r) + (c.g - m.g) * (c.g - m.g) + (c.b - m.b) * (c.b - m.b);
  }
  const double mse = se / (3.0 * static_cast<double>(im.px.size()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(Quantizer, ColorCountsAndSamplingAreClamped) {
  EXPECT_EQ(ClampColorCount(0), 1);
  EXPECT_EQ(ClampColorCount(-5), 1);
  EXPECT_EQ(ClampColorCount(300), 256);
  EXPECT_EQ(ClampColorCount(17), 17);
  // With -1 the pixel count decides the factor, and 1999 against 2000 pixels is the edge where
  // skipping starts.
  EXPECT_EQ(NeuQuantSamplingFactor(-1, 1999), 1);
  EXPECT_EQ(NeuQuantSamplingFactor(-1, 2000), 2);            // (26000 - 26000) / 148000 + 2
  EXPECT_EQ(NeuQuantSamplingFactor(-1, 640 * 480), 29);      // 26.79... + 2 -> 29
  EXPECT_EQ(NeuQuantSamplingFactor(-1, 6000 * 4000), 30);
  // From here the first argument is a quality: the factor falls from 30 at quality 0 to 1 at
  // quality 100, whatever the small pixel count.
  EXPECT_EQ(NeuQuantSamplingFactor(100, 10), 1);
  EXPECT_EQ(NeuQuantSamplingFactor(0, 10), 30);
  EXPECT_EQ(NeuQuantSamplingFactor(50, 10), 15);  // Trunc(14.5) + 1
  EXPECT_EQ(NeuQuantSamplingFactor(250, 10), 1);  // out-of-range quality: never below 1
  // Only 10 pixels, yet the answer is 30 and not 1: -20 is treated as a quality below the range,
  // unlike -1.
  EXPECT_EQ(NeuQuantSamplingFactor(-20, 10), 30);
}

TEST(Quantizer, TwoHundredColoursStayExactInFirstAppearanceOrder) {
  Image im{40, 30, {}};
  im.px.resize(1200);
  // Blue equals i, so the 200 colours are distinct even where red or green repeat. Because 7 and
  // 200 share no factor, the first 200 pixels show each colour once: pixel 0 has colour 0, pixel 1
  // colour 7, pixel 29 colour 203 % 200 = 3.
  std::vector<TRGB> colours;
  for (int i = 0; i < 200; ++i)
    colours.push_back(CreateRGB(static_cast<Byte>(i * 37 % 256), static_cast<Byte>(i * 91 % 256), static_cast<Byte>(i)));
  // Pixel k shows colour (k * 7) % 200, so the first appearances come in that order.
  for (int k = 0; k < 1200; ++k) im.px[k] = colours[static_cast<size_t>(k * 7 % 200)];
  TZVArrayOfTRGB map;
  TZVQuantizer q(im.Input(), map, 256, false);
  EXPECT_EQ(q.Method(), zvqmExact);
  EXPECT_EQ(q.FoundColors(), 200);
  // The map has 256 entries whatever number is found; the unused tail is black, so its size says
  // nothing about the colour count.
  ASSERT_EQ(map.size(), 256u);
  for (int k = 0; k < 200; ++k) EXPECT_EQ(map[static_cast<size_t>(k)], colours[static_cast<size_t>(k * 7 % 200)]);
  for (int k = 200; k < 256; ++k) EXPECT_EQ(map[static_cast<size_t>(k)], CreateRGB(0, 0, 0));
  std::vector<Byte> idx(1200);
  q.MapRow(im.px.data(), idx.data(), 1200);
  for (int k = 0; k < 1200; ++k) {
    EXPECT_EQ(map[idx[k]], im.px[k]);
    // The row mapper and the single lookup must agree on the index, not just on the colour.
    EXPECT_EQ(idx[k], q.GetRGBIndex(im.px[k]));
  }
  EXPECT_DOUBLE_EQ(Psnr(im, q, map), 99);
}

TEST(Quantizer, MoreColoursThanAskedGiveUpTheExactList) {
  Image im{300, 1, {}};
  // Red wraps after 255 and green then becomes 1, so all 300 colours differ: pixel 0 is (0, 0, 5)
  // and pixel 256 is (0, 1, 5).
  for (int i = 0; i < 300; ++i) im.px.push_back(CreateRGB(static_cast<Byte>(i % 256), static_cast<Byte>(i / 256), 5));
  TZVArrayOfTRGB map;
  TZVQuantizer exact(im.Input(), map, 256, false);
  EXPECT_NE(exact.Method(), zvqmExact);
  EXPECT_EQ(exact.Method(), zvqmNeuQuant);
  // Once the exact list is given up, the count reported is the number asked for, not the 300
  // present.
  EXPECT_EQ(exact.FoundColors(), 256);
  TZVQuantizer box(im.Input(), map, 100, false);
  EXPECT_EQ(box.Method(), zvqmBox);
  // The first option picks the algorithm, 0 for NeuQuant and 1 for boxes. At 200 colours NeuQuant
  // is also the automatic choice, so the box case below is the one that shows the option
  // overriding it.
  TZVQuantizer forced(im.Input(), map, 200, false, {0, -1});
  EXPECT_EQ(forced.Method(), zvqmNeuQuant);
  TZVQuantizer forcedBox(im.Input(), map, 200, false, {1, -1});
  EXPECT_EQ(forcedBox.Method(), zvqmBox);
}

TEST(Quantizer, GreyImagesGetARamp) {
  Image im{256, 1, {}};
  for (int i = 0; i < 256; ++i) im.px.push_back(CreateRGB(static_cast<Byte>(i), static_cast<Byte>(i), static_cast<Byte>(i)));
  TZVArrayOfTRGB map;
  TZVQuantizer q(im.Input(), map, 4, false);
  EXPECT_TRUE(q.GrayScale());
  EXPECT_EQ(q.Method(), zvqmGray);
  // Entry i = Trunc(i * 255 / 3 + 0.5): 0, 85, 170, 255.
  EXPECT_EQ(map[0], CreateRGB(0, 0, 0));
  EXPECT_EQ(map[1], CreateRGB(85, 85, 85));
  EXPECT_EQ(map[2], CreateRGB(170, 170, 170));
  EXPECT_EQ(map[3], CreateRGB(255, 255, 255));
  // The 256 levels are cut into four equal cells of 64, so the lookup is by cell and not by
  // distance: 63 gets entry 0 although 85 is the closer value.
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(63, 63, 63)), 0);  // Trunc(63 * 4 / 256)
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(64, 64, 64)), 1);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(255, 255, 255)), 3);
  // AlwaysSubSample skips the grey test; 256 greys then fit the exact list.
  TZVQuantizer sub(im.Input(), map, 256, true);
  EXPECT_FALSE(sub.GrayScale());
  EXPECT_EQ(sub.Method(), zvqmExact);
  // A single entry is the edge case of the ramp, as its step of 255 / (n - 1) would have a zero
  // divisor.
  TZVQuantizer one(im.Input(), map, 1, false);
  EXPECT_EQ(one.GetRGBIndex(CreateRGB(255, 255, 255)), 0);
}

TEST(Quantizer, PaletteInputKeepsThePalette) {
  // Entries 0 and 2 are equal on purpose. Both must stay in the map so that later positions do not
  // move, while a lookup answers with the first.
  std::vector<TRGB> pal = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6), CreateRGB(1, 2, 3), CreateRGB(200, 0, 0)};
  TZVQuantizerInput in;
  in.width = 2;
  in.height = 2;
  // No row callback is set here, so the result has to come from the palette alone.
  in.palette = pal.data();
  in.paletteLength = 4;
  TZVArrayOfTRGB map;
  TZVQuantizer q(in, map, 256, false);
  EXPECT_EQ(q.Method(), zvqmPalette);
  EXPECT_FALSE(q.GrayScale());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(map[static_cast<size_t>(i)], pal[static_cast<size_t>(i)]);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 2, 3)), 0);  // the first position
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(200, 0, 0)), 3);
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(190, 5, 0)), 3);  // unknown colours go to the nearest entry
}

TEST(Quantizer, BoxQuantizerSeparatesClusters) {
  // Four tight clusters; four boxes give one per cluster, at the cluster's mean colour.
  Image im{64, 64, {}};
  const TRGB centres[4] = {CreateRGB(20, 20, 20), CreateRGB(230, 30, 40), CreateRGB(30, 200, 60), CreateRGB(90, 80, 240)};
  std::mt19937 rng(3);
  for (int k = 0; k < 64 * 64; ++k) {
    const TRGB c = centres[k % 4];
    // The cast to int comes before the subtraction, so d runs from -2 to 2 instead of wrapping as
    // unsigned. Green moves against red and blue, giving five colours per cluster and 20 in all,
    // too many for an exact list of four.
    const int d = static_cast<int>(rng() % 5) - 2;
    im.px.push_back(CreateRGB(static_cast<Byte>(c.r + d), static_cast<Byte>(c.g - d), static_cast<Byte>(c.b + d)));
  }
  TZVArrayOfTRGB map;
  TZVQuantizer q(im.Input(), map, 4, false);
  ASSERT_EQ(q.Method(), zvqmBox);
  std::set<int> used;
  for (int k = 0; k < 4; ++k) {
    const int i = q.GetRGBIndex(centres[k]);
    used.insert(i);
    const TRGB m = map[static_cast<size_t>(i)];
    // The tolerance equals the largest offset d, so a mean taken within one cluster fits, while
    // one mixed from two clusters would miss by far.
    EXPECT_NEAR(m.r, centres[k].r, 2);
    EXPECT_NEAR(m.g, centres[k].g, 2);
    EXPECT_NEAR(m.b, centres[k].b, 2);
  }
  // Four distinct indices prove that no two clusters share an entry.
  EXPECT_EQ(used.size(), 4u);
}

TEST(Quantizer, NColSweepGivesValidIndices) {
  const Image im = PhotoLike(48, 40);
  double psnr2 = 0, psnr256 = 0;
  // Every small count, then both sides of each method and table boundary and a spread between:
  // each NeuQuant run costs as much as all the small counts together.
  std::vector<int> counts;
  for (int n = 1; n <= 17; ++n) counts.push_back(n);
  for (int n : {31, 32, 33, 63, 64, 65, 100, 126, 127, 128, 129, 160, 200, 254, 255, 256}) counts.push_back(n);
  for (int n : counts) {
    TZVArrayOfTRGB map;
    TZVQuantizer q(im.Input(), map, n, false);
    ASSERT_EQ(map.size(), 256u);
    EXPECT_EQ(q.FoundColors(), n);
    // 128 is the first count that goes to NeuQuant; 127 still uses boxes.
    EXPECT_EQ(q.Method(), n < 128 ? zvqmBox : zvqmNeuQuant);
    std::vector<Byte> idx(im.px.size());
    q.MapRow(im.px.data(), idx.data(), static_cast<int32_t>(idx.size()));
    for (size_t k = 0; k < idx.size(); ++k) {
      // The map is longer than n, so an index could be inside the map and still point at unused
      // black padding; the limit is n.
      ASSERT_LT(idx[k], n);
      ASSERT_EQ(idx[k], q.GetRGBIndex(im.px[k]));
    }
    const double p = Psnr(im, q, map);
    if (n == 2) psnr2 = p;
    if (n == 256) psnr256 = p;
    // Very small counts have no quality floor. From 8 colours on, 18 dB allows a mean squared
    // error of about 1030.
    if (n >= 8) {
      EXPECT_GT(p, 18) << n;
    }
  }
  // 10 dB means at least ten times less squared error than with two colours. Both 2 and 256 must
  // stay in counts, or these lines compare the initial zeros.
  EXPECT_GT(psnr256, psnr2 + 10);
  EXPECT_GT(psnr256, 30);
}

TEST(Quantizer, TinyImages) {
  for (int w : {1, 2, 3}) {
    for (int h : {1, 2}) {
      Image im{w, h, {}};
      // Red wraps for k of 3 and more (5 * 90 = 450 becomes 194), but blue falls by one each time,
      // so all pixels differ and w * h is the number of colours.
      for (int k = 0; k < w * h; ++k) im.px.push_back(CreateRGB(static_cast<Byte>(k * 90), 10, static_cast<Byte>(250 - k)));
      for (int n : {1, 2, 3, 64, 128, 256}) {
        for (int alg : {-1, 0, 1}) {
          TZVArrayOfTRGB map;
          TZVQuantizer q(im.Input(), map, n, false, {alg, -1});
          for (const TRGB& c : im.px) {
            const int i = q.GetRGBIndex(c);
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
            // When every colour fits, the map must be exact even if an algorithm was forced. A 3 x
            // 2 image with n = 3 has six colours, so there only the index range is checked.
            if (w * h <= n) {
              EXPECT_EQ(map[static_cast<size_t>(i)], c);  // few colours: exact
            }
          }
        }
      }
    }
  }
  // An empty image and coarse sampling on a tiny image.
  Image empty{0, 0, {}};
  TZVArrayOfTRGB map;
  TZVQuantizer q(empty.Input(), map, 16, false);
  // With no pixels to learn from, a lookup must still return a usable index.
  EXPECT_EQ(q.GetRGBIndex(CreateRGB(1, 2, 3)), 0);
  // The sampling factor 30 is larger than the three pixels, so Learn has to cope with fewer pixels
  // than one step.
  TZVNeuQuant nq(256, 30);
  const TRGB one[3] = {CreateRGB(9, 8, 7), CreateRGB(200, 100, 0), CreateRGB(0, 0, 255)};
  nq.Learn(one, 3);
  EXPECT_LT(nq.Search(one[0]), 256);
}

TEST(NeuQuant, LearnsTheColoursOfAFewClusters) {
  // 256 neurons on an image of 3 colours: each colour has a neuron on or next to it.
  std::vector<TRGB> px;
  for (int k = 0; k < 3000; ++k) px.push_back(k % 3 == 0 ? CreateRGB(250, 0, 0) : k % 3 == 1 ? CreateRGB(0, 250, 0) : CreateRGB(0, 0, 250));
  TZVNeuQuant nq(256, 1);
  nq.Learn(px.data(), static_cast<int64_t>(px.size()));
  for (const TRGB& c : {px[0], px[1], px[2]}) {
    const TRGB m = nq.Color(nq.Search(c));
    // The limit is on the sum over the channels, for example 2 in each.
    EXPECT_LE(std::abs(m.r - c.r) + std::abs(m.g - c.g) + std::abs(m.b - c.b), 6);
  }
}

TEST(NeuQuant, SearchFindsTheL1Nearest) {
  const Image im = PhotoLike(64, 64, 11);
  TZVNeuQuant nq(200, 1);
  nq.Learn(im.px.data(), static_cast<int64_t>(im.px.size()));
  std::mt19937 rng(5);
  for (int k = 0; k < 2000; ++k) {
    const TRGB c = CreateRGB(static_cast<Byte>(rng()), static_cast<Byte>(rng()), static_cast<Byte>(rng()));
    // Any start above 765, the largest possible L1 distance of 3 * 255, would do.
    int best = 1 << 30;
    for (int i = 0; i < 200; ++i) {
      const TRGB m = nq.Color(i);
      best = std::min(best, std::abs(m.r - c.r) + std::abs(m.g - c.g) + std::abs(m.b - c.b));
    }
    const TRGB got = nq.Color(nq.Search(c));
    // Distances are compared instead of indices, because Search may pick any of several equally
    // near entries.
    EXPECT_EQ(std::abs(got.r - c.r) + std::abs(got.g - c.g) + std::abs(got.b - c.b), best);
    const TRGB grid = nq.Color(nq.Nearest(c));
    EXPECT_EQ(std::abs(grid.r - c.r) + std::abs(grid.g - c.g) + std::abs(grid.b - c.b), best);
  }
}

// The entry of smallest L1 distance, the lowest index among equally near ones.
int BruteNearest(const TZVNeuQuant& nq, TRGB c) {
  int best = 1 << 30, at = 0;
  for (int i = 0; i < nq.NetSize(); ++i) {
    const TRGB m = nq.Color(i);
    const int d = std::abs(m.r - c.r) + std::abs(m.g - c.g) + std::abs(m.b - c.b);
    // The strict comparison keeps the earlier entry on a tie: with entries 3 and 7 both at
    // distance 5, the result stays 3.
    if (d < best) {
      best = d;
      at = i;
    }
  }
  return at;
}

TEST(NeuQuant, EveryPixelSourceLearnsTheSameNetwork) {
  // A callback per pixel, a contiguous buffer and a table of rows (walked with prefetching) give
  // the same colours; widths below, near and above the sampling step.
  for (int w : {7, 499, 503, 640}) {
    // The height shrinks as the width grows but keeps at least 40 rows: width 7 gives 428 + 40 =
    // 468 rows, width 640 gives 4 + 40 = 44.
    const Image im = PhotoLike(w, 3000 / w + 40, static_cast<uint32_t>(w));
    const int64_t n = static_cast<int64_t>(im.px.size());
    std::vector<const TRGB*> rows;
    // These pointers lead into im.px, which must not be resized while the table is in use.
    for (int y = 0; y < im.h; ++y) rows.push_back(im.px.data() + static_cast<size_t>(y) * static_cast<size_t>(w));
    TZVNeuQuant a(256, 2), b(256, 2), c(256, 2);
    a.Learn(n, [&](int64_t i) { return im.px[static_cast<size_t>(i)]; });
    b.Learn(im.px.data(), n);
    c.Learn(w, im.h, rows.data());
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(a.Color(i), b.Color(i)) << w << " " << i;
      ASSERT_EQ(a.Color(i), c.Color(i)) << w << " " << i;
    }
    // The quantiser keeps rows that stay and reads the others one at a time: same map.
    TZVQuantizerInput kept = im.Input(), fetched = im.Input();
    // This promises that row pointers remain valid after the callback returns, which holds because
    // im is const and outlives both quantisers.
    kept.rowsStay = true;
    TZVArrayOfTRGB mapKept, mapFetched;
    TZVQuantizer qk(kept, mapKept, 256, false, {0, -1}), qf(fetched, mapFetched, 256, false, {0, -1});
    EXPECT_EQ(mapKept, mapFetched) << w;
  }
}

TEST(NeuQuant, GridLookupEqualsTheFullScanWithLowestIndexOnTies) {
  // Learned palettes of a photo and of a few flat colours (many equal neurons, so many ties),
  // and the untrained grey ramp; colours at random, on a lattice and on both sides of every
  // grid cell edge.
  std::vector<std::pair<std::string, std::unique_ptr<TZVNeuQuant>>> nets;
  const Image photo = PhotoLike(80, 60, 13);
  nets.emplace_back("photo 256", std::make_unique<TZVNeuQuant>(256, 1));
  nets.back().second->Learn(photo.px.data(), static_cast<int64_t>(photo.px.size()));
  nets.emplace_back("photo 130", std::make_unique<TZVNeuQuant>(130, 3));
  nets.back().second->Learn(photo.px.data(), static_cast<int64_t>(photo.px.size()));
  std::vector<TRGB> flat;
  // Each of the four colours fills 1000 pixels, so 256 neurons crowd around four points and many
  // end up equal.
  for (int k = 0; k < 4000; ++k) flat.push_back(k % 4 == 0 ? CreateRGB(250, 0, 0) : k % 4 == 1 ? CreateRGB(0, 250, 0) : k % 4 == 2 ? CreateRGB(0, 0, 250) : CreateRGB(128, 128, 128));
  nets.emplace_back("flat", std::make_unique<TZVNeuQuant>(256, 1));
  nets.back().second->Learn(flat.data(), static_cast<int64_t>(flat.size()));
  nets.emplace_back("ramp", std::make_unique<TZVNeuQuant>(200, 1));
  nets.back().second->Learn(nullptr, 0);

  std::vector<TRGB> colours;
  std::mt19937 rng(17);
  for (int k = 0; k < 60000; ++k) colours.push_back(CreateRGB(static_cast<Byte>(rng()), static_cast<Byte>(rng()), static_cast<Byte>(rng())));
  // The channels start at 0, 2 and 4, so no lattice point is grey; the steps give 29 * 29 * 28 =
  // 23548 colours.
  for (int r = 0; r < 256; r += 9)
    for (int g = 2; g < 256; g += 9)
      for (int b = 4; b < 256; b += 9) colours.push_back(CreateRGB(static_cast<Byte>(r), static_cast<Byte>(g), static_cast<Byte>(b)));
  for (int k = 0; k < 20000; ++k) {
    // Picks a multiple of 4 from 0 to 256 and takes off 0 or 1, so 16 * 4 yields 64 or 63, the two
    // sides of an edge. The clamp catches -1 and 256, which do not fit a Byte.
    auto edge = [&] { return static_cast<Byte>(std::clamp(static_cast<int>(rng() % 65) * 4 - static_cast<int>(rng() % 2), 0, 255)); };
    colours.push_back(CreateRGB(edge(), edge(), edge()));
  }
  for (const auto& [name, nq] : nets) {
    std::vector<Byte> mapped(colours.size());
    nq->MapPixels(colours.data(), mapped.data(), static_cast<int32_t>(colours.size()));
    for (size_t k = 0; k < colours.size(); ++k) {
      const int want = BruteNearest(*nq, colours[k]);
      // Here the index itself must match, which is stricter than equal distance: the grid has to
      // visit or order its candidates so that the lowest index wins a tie.
      ASSERT_EQ(nq->Nearest(colours[k]), want) << name << " colour " << int(colours[k].r) << "," << int(colours[k].g) << "," << int(colours[k].b);
      // The batch mapper is held to the same tie rule, so single and batch lookups stay
      // interchangeable.
      ASSERT_EQ(mapped[k], want) << name;
    }
  }
}

}  // namespace
}  // namespace zelvaro
