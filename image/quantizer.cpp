/*
 * Chooses a palette for an image and then turns colours into palette indices. Construction does
 * all the analysis: it tries a supplied palette, a grey ramp, an exact colour list and finally a
 * lossy quantiser, and records the winner in fMethod along with the data that route needs. The
 * mapping calls afterwards only read this state and switch on fMethod, so lookup and palette must
 * come from the same route. The box quantiser is filled with every row first, built once, and then
 * answers lookups from a finished cell table.
 */
#include "image/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/neuquant.h"

namespace zelvaro {

namespace {

// Colour keys use only the low 24 bits, so this value can never equal a real key, not even white
// (0x00FFFFFF).
constexpr uint32_t kEmptyKey = 0xFFFFFFFFu;
constexpr int kHashBits = 10;  // 1024 slots for at most 257 colours

inline uint32_t ColorKey(TRGB c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }
// The unsigned product wraps modulo 2^32 and its top kHashBits bits become the slot, so the result
// is within 0..1023.
inline uint32_t HashSlot(uint32_t key) { return (key * 2654435761u) >> (32 - kHashBits); }
// Packs the top five bits of each channel as r, g, b from high to low, so one cell covers 8 x 8 x
// 8 colours. For r=255, g=0, b=8 the cell is (31 << 10) | 0 | 1 = 31745.
inline int32_t Cell(TRGB c) { return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3); }
inline int32_t SquaredDistance(TRGB a, TRGB b) {
  const int32_t dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}
inline Byte RoundToByte(double v) {
  // Written as a negated comparison so that NaN also ends up as 0 instead of reaching the cast.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<Byte>(std::nearbyint(v));
}

}  // namespace

// The upper limit lets every palette index fit in a Byte, and the lower one guarantees at least
// one requested colour.
int32_t ClampColorCount(int32_t nCol) { return std::clamp(nCol, 1, 256); }

int32_t NeuQuantSamplingFactor(int32_t quality, int64_t pixels) {
  if (quality == -1) {
    if (pixels < 2000) return 1;
    // The factor grows linearly with the image size: 150000 pixels give 1924000 / 148000 + 2 = 15,
    // and large images stop at 30.
    const double f = std::nearbyint((13.0 * static_cast<double>(pixels) - 26000.0) / 148000.0 + 2.0);
    return static_cast<int32_t>(std::clamp(f, 1.0, 30.0));
  }
  const double q = std::clamp(static_cast<double>(quality), 0.0, 100.0);
  // Higher quality means a smaller factor: 100 gives 1, 50 gives trunc(14.5) + 1 = 15, and 0 gives
  // 30. Negative values other than -1 count as 0.
  return std::clamp(static_cast<int32_t>((100.0 - q) / 100.0 * 29.0) + 1, 1, 30);
}

// ---------------------------------------------------------------------------------------------
// Box quantiser: recursive variance-reducing cuts of a 32 x 32 x 32 histogram.

class TZVBoxQuantizer {
 public:
  TZVBoxQuantizer() : hist_(kCells, 0), sum_(kCells * 3, 0) {}

  // Positions are reduced to cells, but the sums keep the full 8-bit channel values, so the
  // palette means computed later are finer than the cell grid. May be called repeatedly, once per
  // row, before Build.
  void Add(const TRGB* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      const size_t c = static_cast<size_t>(Cell(p[i]));
      ++hist_[c];
      sum_[3 * c] += p[i].r;
      sum_[3 * c + 1] += p[i].g;
      sum_[3 * c + 2] += p[i].b;
    }
    total_ += static_cast<uint64_t>(n);
  }

  // Starts from one box around all occupied cells and keeps cutting the box with the highest score
  // until nCol boxes exist or none can be cut. Expects nCol of at most 256, because cellMap_
  // stores box numbers as Bytes.
  void Build(int32_t nCol) {
    boxes_.clear();
    Box all;
    for (int a = 0; a < 3; ++a) {
      all.lo[a] = 0;
      all.hi[a] = 31;
    }
    if (total_ > 0 && Shrink(all)) {
      all.score = Score(all);
      boxes_.push_back(all);
    }
    while (static_cast<int32_t>(boxes_.size()) < nCol) {
      int32_t pick = -1;
      double best = 0;
      for (size_t i = 0; i < boxes_.size(); ++i) {
        // The strict comparison with a starting best of 0 skips boxes of a single cell, whose
        // score is 0, and lets the earliest box win a tie.
        if (boxes_[i].splittable && boxes_[i].score > best) {
          best = boxes_[i].score;
          pick = static_cast<int32_t>(i);
        }
      }
      if (pick < 0) break;  // no box can be split
      Box a, b;
      if (!Split(boxes_[static_cast<size_t>(pick)], a, b)) {
        // Without this mark the same box would be picked again on the next pass and the loop would
        // never end.
        boxes_[static_cast<size_t>(pick)].splittable = false;
        continue;
      }
      // One half takes the parent's place and the other goes to the end, so box numbers stay dense
      // and can serve directly as palette indices.
      boxes_[static_cast<size_t>(pick)] = a;
      boxes_.push_back(b);
    }
    // Palette: the mean colour of the pixels in each box; cell map: occupied cells to their box,
    // empty cells to the nearest palette colour.
    colors_.assign(boxes_.size(), TRGB{0, 0, 0});
    cellMap_.assign(kCells, 0);
    std::vector<bool> assigned(kCells, false);
    for (size_t k = 0; k < boxes_.size(); ++k) {
      const Box& bx = boxes_[k];
      uint64_t n = 0, sr = 0, sg = 0, sb = 0;
      ForCells(bx, [&](size_t c) {
        if (!hist_[c]) return;
        n += hist_[c];
        sr += sum_[3 * c];
        sg += sum_[3 * c + 1];
        sb += sum_[3 * c + 2];
        cellMap_[c] = static_cast<Byte>(k);
        assigned[c] = true;
      });
      if (n) {
        const double dn = static_cast<double>(n);
        // TRGB is initialised in the order b, g, r, which is why the blue sum comes first.
        colors_[k] = TRGB{RoundToByte(static_cast<double>(sb) / dn), RoundToByte(static_cast<double>(sg) / dn),
                          RoundToByte(static_cast<double>(sr) / dn)};
      }
    }
    // With no pixels added there are no boxes. One black entry keeps the palette non-empty, and
    // the loop below then maps every cell to it.
    if (colors_.empty()) colors_.push_back(TRGB{0, 0, 0});
    for (size_t c = 0; c < kCells; ++c) {
      if (assigned[c]) continue;
      // Undoes the packing of Cell and adds 4 to land mid-cell: coordinate 0 becomes 4 and 31
      // becomes 252. Filling the empty cells lets Index answer for colours that did not occur in
      // the image.
      const TRGB centre{static_cast<Byte>(((c & 31) << 3) + 4), static_cast<Byte>((((c >> 5) & 31) << 3) + 4),
                        static_cast<Byte>((((c >> 10) & 31) << 3) + 4)};
      int32_t bestD = INT32_MAX;
      for (size_t k = 0; k < colors_.size(); ++k) {
        const int32_t d = SquaredDistance(centre, colors_[k]);
        if (d < bestD) {
          bestD = d;
          cellMap_[c] = static_cast<Byte>(k);
        }
      }
    }
  }

  int32_t ColorCount() const { return static_cast<int32_t>(colors_.size()); }
  TRGB Color(int32_t i) const { return colors_[static_cast<size_t>(i)]; }
  int32_t Index(TRGB c) const { return cellMap_[static_cast<size_t>(Cell(c))]; }

 private:
  static constexpr size_t kCells = 32 * 32 * 32;
  static constexpr double kFailedAxis = 17523.6;
  struct Box {
    // Shrink keeps both ends of each axis on occupied slices, and Split relies on that.
    int32_t lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};  // axes r, g, b in cell units, inclusive
    uint64_t count = 0;
    double score = 0;
    bool splittable = true;
  };
  using Marginals = std::array<std::array<uint64_t, 32>, 3>;

  template <typename F>
  static void ForCells(const Box& b, F f) {
    for (int32_t r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int32_t g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int32_t bl = b.lo[2]; bl <= b.hi[2]; ++bl) f(static_cast<size_t>((r << 10) | (g << 5) | bl));
  }

  // Projects the box's pixel counts onto each axis. Entries outside the box stay 0, and each axis
  // adds up to the same pixel total.
  void Marginal(const Box& b, Marginals& m) const {
    for (auto& axis : m) axis.fill(0);
    for (int32_t r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int32_t g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int32_t bl = b.lo[2]; bl <= b.hi[2]; ++bl) {
          const uint64_t n = hist_[static_cast<size_t>((r << 10) | (g << 5) | bl)];
          m[0][static_cast<size_t>(r)] += n;
          m[1][static_cast<size_t>(g)] += n;
          m[2][static_cast<size_t>(bl)] += n;
        }
  }

  // Shrinks the box to its occupied cells and sets its count; false when it holds no pixel.
  bool Shrink(Box& b) const {
    Marginals m;
    Marginal(b, m);
    uint64_t count = 0;
    // Any one axis yields the full count, so red alone is enough. The check for zero must come
    // before the trimming loops, which stop only at an occupied slice.
    for (int32_t j = b.lo[0]; j <= b.hi[0]; ++j) count += m[0][static_cast<size_t>(j)];
    b.count = count;
    if (!count) return false;
    for (int a = 0; a < 3; ++a) {
      while (!m[a][static_cast<size_t>(b.lo[a])]) ++b.lo[a];
      while (!m[a][static_cast<size_t>(b.hi[a])]) --b.hi[a];
    }
    return true;
  }

  // Sum over the axes of the squared deviations, divided by the image's pixel count.
  double Score(const Box& b) const {
    Marginals m;
    Marginal(b, m);
    double s = 0;
    for (int a = 0; a < 3; ++a) {
      double s1 = 0, s2 = 0, n = 0;
      for (int32_t j = b.lo[a]; j <= b.hi[a]; ++j) {
        const double c = static_cast<double>(m[a][static_cast<size_t>(j)]);
        n += c;
        s1 += j * c;
        s2 += static_cast<double>(j) * j * c;
      }
      if (n > 0) {
        const double mean = s1 / n;
        s += s2 - mean * mean * n;
      }
    }
    return s / static_cast<double>(total_);
  }

  // Finds the best cut position on each axis, then keeps the axis whose two shrunk halves have the
  // lowest combined score. outA and outB are written only when a cut is found.
  bool Split(const Box& box, Box& outA, Box& outB) const {
    Marginals m;
    Marginal(box, m);
    // An upper bound to beat. Coordinates span 0..31, so the halves' scores together cannot exceed
    // 3 * 15.5 * 15.5 = 720.75, and any axis with a valid cut gets below it.
    double bestSum = kFailedAxis;
    bool found = false;
    for (int a = 0; a < 3; ++a) {
      if (box.hi[a] <= box.lo[a]) continue;
      const auto& n = m[a];
      double count = 0, moment = 0;
      for (int32_t j = box.lo[a]; j <= box.hi[a]; ++j) {
        count += static_cast<double>(n[static_cast<size_t>(j)]);
        moment += j * static_cast<double>(n[static_cast<size_t>(j)]);
      }
      const double mean = moment / count;
      // Cuts are tried only between the midpoints from the mean to either end: for lo=0, hi=30 and
      // mean=10 that is 5 to 20. Stopping at hi - 1 leaves at least one slice for the upper half.
      const int32_t cutLo = std::max(box.lo[a], static_cast<int32_t>(std::nearbyint((box.lo[a] + mean) / 2)));
      const int32_t cutHi = std::min(box.hi[a] - 1, static_cast<int32_t>(std::nearbyint((box.hi[a] + mean) / 2)));
      double below = 0, belowMoment = 0, bestVal = -1;
      int32_t cut = -1;
      for (int32_t j = box.lo[a]; j <= cutHi; ++j) {
        below += static_cast<double>(n[static_cast<size_t>(j)]);
        belowMoment += j * static_cast<double>(n[static_cast<size_t>(j)]);
        // Slices before the window are still added to the running totals, but are not tested as
        // cuts.
        if (j < cutLo) continue;
        const double above = count - below;
        if (below <= 0 || above <= 0) continue;
        const double d = mean - belowMoment / below;
        // Up to the constant factor count, this is the drop in squared deviation the cut brings on
        // this axis, so the largest value marks the best cut.
        const double val = below / above * d * d;
        if (val > bestVal) {
          bestVal = val;
          cut = j;
        }
      }
      if (cut < 0) continue;  // a failed axis
      Box lowHalf = box, highHalf = box;
      // The cut slice belongs to the lower half, so the halves neither overlap nor leave a gap.
      lowHalf.hi[a] = cut;
      highHalf.lo[a] = cut + 1;
      if (!Shrink(lowHalf) || !Shrink(highHalf)) continue;
      lowHalf.score = Score(lowHalf);
      highHalf.score = Score(highHalf);
      const double sum = lowHalf.score + highHalf.score;
      if (sum < bestSum) {
        bestSum = sum;
        outA = lowHalf;
        outB = highHalf;
        found = true;
      }
    }
    return found;
  }

  std::vector<uint64_t> hist_;
  std::vector<uint64_t> sum_;
  // Pixels added so far; the common divisor of all scores.
  uint64_t total_ = 0;
  std::vector<Box> boxes_;
  std::vector<TRGB> colors_;
  std::vector<Byte> cellMap_;
};

// ---------------------------------------------------------------------------------------------

TZVQuantizer::TZVQuantizer(const TZVQuantizerInput& src, TZVArrayOfTRGB& colorMap, int32_t nCol,
                           bool alwaysSubSample, Options options)
    : fNCol(ClampColorCount(nCol)) {
  Build(src, colorMap, alwaysSubSample, options);
}

// Wraps the bitmap as a quantiser input, choosing palette, direct rows or a converted copy by
// pixel format. The source is switched to read access meanwhile and gets its previous access back
// at the end.
TZVQuantizer::TZVQuantizer(TZVBitmap& srcBitmap, TZVArrayOfTRGB& colorMap, int32_t nCol, bool alwaysSubSample)
    : fNCol(ClampColorCount(nCol)) {
  const Options options{ProcessSettings().ColorReductionAlgorithm(), ProcessSettings().ColorReductionQuality()};
  TZVQuantizerInput in;
  in.width = srcBitmap.Width();
  in.height = srcBitmap.Height();
  if (srcBitmap.IsEmpty()) {
    // A zero size keeps Build from ever calling row, and the result is an exact list with no
    // colours.
    in.width = in.height = 0;
    in.row = [](int32_t) { return static_cast<const TRGB*>(nullptr); };
    Build(in, colorMap, alwaysSubSample, options);
    return;
  }
  const TZVDataAccess savedAccess = srcBitmap.Access();
  srcBitmap.SetAccess(TZVDataAccess{zvdRead});
  if (srcBitmap.PixelFormat() == zv8p) {
    in.palette = srcBitmap.PaletteBuffer();
    in.paletteLength = srcBitmap.PaletteLength();
    // Build recognises palette input by a non-null pointer, so a missing palette is replaced by a
    // single black entry.
    if (!in.palette) {
      static const TRGB kBlack{0, 0, 0};
      in.palette = &kBlack;
      in.paletteLength = 1;
    }
    Build(in, colorMap, alwaysSubSample, options);
  } else if (srcBitmap.PixelFormat() == zv24RGB) {
    in.row = [&srcBitmap](int32_t y) { return reinterpret_cast<const TRGB*>(srcBitmap.Scanline(y)); };
    // Rows of file-based or virtual bitmaps are not treated as lasting, so Build then fetches them
    // on demand instead of collecting pointers.
    in.rowsStay = srcBitmap.Location() != zvFile && !srcBitmap.IsVirtual();
    Build(in, colorMap, alwaysSubSample, options);
  } else {
    // Other formats are read through a zv24RGB copy.
    TZVBitmap tmp;
    tmp.SetMinFileSize(srcBitmap.MinFileSize());
    if (tmp.Allocate(in.width, in.height, zv24RGB)) ZVCopyAndConvertFormat(tmp, srcBitmap);
    // If the copy could not be made, the image is treated as empty.
    if (tmp.IsEmpty()) in.width = in.height = 0;
    in.row = [&tmp](int32_t y) { return reinterpret_cast<const TRGB*>(tmp.Scanline(y)); };
    in.rowsStay = tmp.Location() != zvFile && !tmp.IsVirtual();
    Build(in, colorMap, alwaysSubSample, options);
  }
  srcBitmap.SetAccess(savedAccess);
}

// Defined here because the unique_ptr members need the complete quantiser types, which the header
// only declares.
TZVQuantizer::~TZVQuantizer() = default;

void TZVQuantizer::Build(const TZVQuantizerInput& src, TZVArrayOfTRGB& colorMap, bool alwaysSubSample,
                         Options options) {
  colorMap.assign(256, TRGB{0, 0, 0});
  fFoundColors = fNCol;
  const int32_t w = std::max(src.width, 0), h = std::max(src.height, 0);

  if (src.palette) {
    fMethod = zvqmPalette;
    const int32_t len = std::clamp(src.paletteLength, 0, 256);
    // The grey flag is judged on the whole palette, not just the entries kept below, and is never
    // set under alwaysSubSample. Pixels are not read on this route.
    fGrayScale = !alwaysSubSample;
    for (int32_t i = 0; i < len && fGrayScale; ++i) {
      const TRGB c = src.palette[i];
      fGrayScale = c.r == c.b && c.b == c.g;
    }
    const int32_t used = std::min(fNCol, len);
    fMap.assign(src.palette, src.palette + used);
    if (fMap.empty()) fMap.push_back(TRGB{0, 0, 0});
    // Hash of the first position of each palette colour.
    fHashKeys.assign(size_t{1} << kHashBits, kEmptyKey);
    fHashVals.assign(size_t{1} << kHashBits, 0);
    for (int32_t i = 0; i < used; ++i) {
      const uint32_t key = ColorKey(fMap[static_cast<size_t>(i)]);
      uint32_t s = HashSlot(key);
      while (fHashKeys[s] != kEmptyKey && fHashKeys[s] != key) s = (s + 1) & ((1u << kHashBits) - 1);
      // A repeated colour keeps its first position: if entries 0 and 3 are both red, red maps to
      // 0.
      if (fHashKeys[s] == kEmptyKey) {
        fHashKeys[s] = key;
        fHashVals[s] = static_cast<uint16_t>(i);
      }
    }
    std::copy(fMap.begin(), fMap.end(), colorMap.begin());
    return;
  }

  fGrayScale = false;
  // Tested before the exact list, so even a grey image with very few shades receives the evenly
  // spaced ramp. alwaysSubSample skips this test only; the exact list is still tried.
  if (!alwaysSubSample && w > 0 && h > 0) {
    fGrayScale = true;
    for (int32_t y = 0; y < h && fGrayScale; ++y) {
      const TRGB* p = src.row(y);
      for (int32_t x = 0; x < w; ++x) {
        if (p[x].r != p[x].b || p[x].b != p[x].g) {
          fGrayScale = false;
          break;
        }
      }
    }
  }
  if (fGrayScale) {
    fMethod = zvqmGray;
    fMap.resize(static_cast<size_t>(fNCol));
    for (int32_t i = 0; i < fNCol; ++i) {
      // A single colour is mid grey (the ramp formula has no second end point then).
      const double v = fNCol > 1 ? std::trunc(i * 255.0 / (fNCol - 1) + 0.5) : 128.0;
      // The formula rounds halves up: three colours give 0, 128 and 255.
      const Byte b = static_cast<Byte>(v);
      fMap[static_cast<size_t>(i)] = TRGB{b, b, b};
    }
    std::copy(fMap.begin(), fMap.end(), colorMap.begin());
    return;
  }

  if (CollectExact(src)) {
    fMethod = zvqmExact;
    // The only route that replaces the default of NCol, set at the start, with a real count.
    fFoundColors = static_cast<int32_t>(fSQ.size());
    fMap = fSQ;
    std::copy(fMap.begin(), fMap.end(), colorMap.begin());
    return;
  }
  // A failed collection leaves the first NCol colours behind, so they are dropped before a lossy
  // method takes over.
  fSQ.clear();
  fHashKeys.clear();
  fHashVals.clear();

  int32_t algorithm = options.algorithm;
  // Any value other than 0 or 1 means automatic.
  if (algorithm != 0 && algorithm != 1) algorithm = fNCol < 128 ? 1 : 0;
  // Widened before multiplying, so large dimensions do not overflow 32 bits.
  const int64_t pixels = int64_t{w} * h;
  if (algorithm == 0) {
    fMethod = zvqmNeuQuant;
    fNeuQuant = std::make_unique<TZVNeuQuant>(fNCol, NeuQuantSamplingFactor(options.quality, pixels));
    if (src.rowsStay) {
      std::vector<const TRGB*> rows(static_cast<size_t>(h));
      for (int32_t y = 0; y < h; ++y) rows[static_cast<size_t>(y)] = src.row(y);
      fNeuQuant->Learn(w, h, rows.data());
    } else {
      // Only the latest row pointer is kept, since each call to row may invalidate the one before.
      // Consecutive samples from the same row reuse it.
      int32_t cachedY = -1;
      const TRGB* cachedRow = nullptr;
      fNeuQuant->Learn(pixels, [&](int64_t i) {
        const int32_t y = static_cast<int32_t>(i / w);
        if (y != cachedY) {
          cachedRow = src.row(y);
          cachedY = y;
        }
        return cachedRow[i % w];
      });
    }
    fMap.resize(static_cast<size_t>(fNCol));
    for (int32_t i = 0; i < fNCol; ++i) fMap[static_cast<size_t>(i)] = fNeuQuant->Color(i);
  } else {
    fMethod = zvqmBox;
    fBox = std::make_unique<TZVBoxQuantizer>();
    for (int32_t y = 0; y < h; ++y) fBox->Add(src.row(y), w);
    fBox->Build(fNCol);
    // May be fewer than fNCol entries when the boxes run out of cuts; the rest of colorMap stays
    // black.
    fMap.resize(static_cast<size_t>(fBox->ColorCount()));
    for (int32_t i = 0; i < fBox->ColorCount(); ++i) fMap[static_cast<size_t>(i)] = fBox->Color(i);
  }
  std::copy(fMap.begin(), fMap.end(), colorMap.begin());
}

// Collects the distinct colours in order of first appearance; false when more than NCol occur.
bool TZVQuantizer::CollectExact(const TZVQuantizerInput& src) {
  fSQ.clear();
  fHashKeys.assign(size_t{1} << kHashBits, kEmptyKey);
  fHashVals.assign(size_t{1} << kHashBits, 0);
  const uint32_t mask = (1u << kHashBits) - 1;
  uint32_t lastKey = kEmptyKey;
  for (int32_t y = 0; y < src.height; ++y) {
    const TRGB* p = src.row(y);
    for (int32_t x = 0; x < src.width; ++x) {
      const uint32_t key = ColorKey(p[x]);
      // Skips runs of equal pixels without touching the hash table.
      if (key == lastKey) continue;
      lastKey = key;
      uint32_t s = HashSlot(key);
      while (fHashKeys[s] != kEmptyKey && fHashKeys[s] != key) s = (s + 1) & mask;
      if (fHashKeys[s] == key) continue;
      // Checked only for a colour not yet in the table, so exactly fNCol colours succeed and the
      // next new one fails. This also caps the table at a quarter full, so probing always meets an
      // empty slot.
      if (static_cast<int32_t>(fSQ.size()) >= fNCol) return false;
      fHashKeys[s] = key;
      fHashVals[s] = static_cast<uint16_t>(fSQ.size());
      fSQ.push_back(p[x]);
    }
  }
  return true;
}

// Follows the same probe sequence as the insertion; an empty slot proves the colour is absent,
// giving -1.
int32_t TZVQuantizer::ExactIndex(uint32_t key) const {
  if (fHashKeys.empty()) return -1;
  const uint32_t mask = (1u << kHashBits) - 1;
  uint32_t s = HashSlot(key);
  while (fHashKeys[s] != kEmptyKey) {
    if (fHashKeys[s] == key) return fHashVals[s];
    s = (s + 1) & mask;
  }
  return -1;
}

// Linear search in which ties go to the lowest index; an empty map yields 0.
int32_t TZVQuantizer::NearestInMap(TRGB cl) const {
  int32_t best = 0, bestD = INT32_MAX;
  for (size_t i = 0; i < fMap.size(); ++i) {
    const int32_t d = SquaredDistance(cl, fMap[i]);
    if (d < bestD) {
      bestD = d;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

int32_t TZVQuantizer::GetRGBIndex(TRGB cl) const {
  switch (fMethod) {
    case zvqmGray:
      // Uses red alone, as the channels of a grey are equal. With 4 colours, 200 gives 800 >> 8 =
      // 3, and 255 never exceeds fNCol - 1.
      return (cl.r * fNCol) >> 8;
    case zvqmPalette:
    case zvqmExact: {
      const int32_t i = ExactIndex(ColorKey(cl));
      // Colours outside the list, such as palette entries beyond NCol, fall back to the closest
      // one kept.
      return i >= 0 ? i : NearestInMap(cl);
    }
    case zvqmNeuQuant:
      return fNeuQuant->Nearest(cl);
    case zvqmBox:
      return fBox->Index(cl);
  }
  return 0;
}

// Chooses the method once per row instead of once per pixel, and the grey and box loops do their
// lookup directly.
void TZVQuantizer::MapRow(const TRGB* src, Byte* dst, int32_t n) const {
  switch (fMethod) {
    case zvqmGray:
      for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Byte>((src[i].r * fNCol) >> 8);
      return;
    case zvqmBox:
      for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Byte>(fBox->Index(src[i]));
      return;
    case zvqmNeuQuant:
      fNeuQuant->MapPixels(src, dst, n);
      return;
    case zvqmPalette:
    case zvqmExact:
      for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Byte>(GetRGBIndex(src[i]));
      return;
  }
}

void TZVQuantizer::MapImage(const TZVQuantizerInput& src, const std::function<Byte*(int32_t y)>& dstRow,
                            int32_t threads) const {
  const int32_t h = std::max(src.height, 0);
  // No more threads than rows, so no band is empty; an image without rows uses one.
  threads = std::clamp(threads, 1, std::max(1, h));
  auto band = [&](int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) MapRow(src.row(y), dstRow(y), src.width);
  };
  if (threads == 1) {
    band(0, h);
    return;
  }
  std::vector<std::thread> pool;
  // Each band ends where the next begins, with the product taken in 64 bits. For 10 rows and 4
  // threads the workers get 2..4, 5..6 and 7..9, and the calling thread takes 0..1.
  for (int32_t t = 1; t < threads; ++t)
    pool.emplace_back(band, static_cast<int32_t>(int64_t{h} * t / threads), static_cast<int32_t>(int64_t{h} * (t + 1) / threads));
  band(0, h / threads);
  // The bands refer to src and dstRow by reference, so all workers must finish before this call
  // returns.
  for (auto& th : pool) th.join();
}

}  // namespace zelvaro
