#include "image/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdio>

// The neuron loops are compiled for AVX-512, AVX2 and the baseline, picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ZV_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ZV_VECTOR_CLONES
#endif

namespace zelvaro {

namespace {

constexpr int32_t kCycles = 100;           // learning cycles
constexpr int32_t kIntBiasShift = 16;      // frequencies and biases are fixed point
constexpr int32_t kIntBias = 1 << kIntBiasShift;
constexpr int32_t kGammaShift = 10;
constexpr int32_t kBetaShift = 10;
constexpr int32_t kBeta = kIntBias >> kBetaShift;
constexpr int32_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int32_t kRadiusBiasShift = 6;
constexpr int32_t kRadiusBias = 1 << kRadiusBiasShift;
constexpr int32_t kRadiusDec = 30;
constexpr int32_t kAlphaBiasShift = 10;
constexpr int32_t kInitAlpha = 1 << kAlphaBiasShift;
constexpr int32_t kRadBiasShift = 8;
constexpr int32_t kRadBias = 1 << kRadBiasShift;
constexpr int32_t kAlphaRadBiasShift = kAlphaBiasShift + kRadBiasShift;
constexpr int32_t kAlphaRadBias = 1 << kAlphaRadBiasShift;
constexpr int32_t kPrimes[4] = {499, 491, 487, 503};

// Scans all neurons for (b, g, r) with the old biases, then decays frequencies and biases.
// Returns the first neuron of smallest distance and the first of smallest biased distance; each
// minimum is taken over keys distance * 256 + index, so the lowest index wins a tie.
ZV_VECTOR_CLONES void ScanNeurons(int32_t n, const int32_t* __restrict pb, const int32_t* __restrict pg,
                                  const int32_t* __restrict pr, int32_t* __restrict freq, int32_t* __restrict bias,
                                  int32_t b, int32_t g, int32_t r, int32_t& bestPos, int32_t& bestBiasPos) {
  constexpr int32_t kLimit = 1 << 22;  // keeps the keys inside 32 bits
  int32_t md = INT_MAX, mb = INT_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = std::abs(pb[i] - b) + std::abs(pg[i] - g) + std::abs(pr[i] - r);
    const int32_t bd = std::clamp(d - (bias[i] >> (kIntBiasShift - 4)), -kLimit, kLimit);
    md = std::min(md, d * 256 + i);
    mb = std::min(mb, bd * 256 + i);
    const int32_t betaFreq = freq[i] >> kBetaShift;
    freq[i] -= betaFreq;
    bias[i] += betaFreq << kGammaShift;
  }
  bestPos = md & 255;
  bestBiasPos = mb & 255;
}

// Moves neurons lo .. hi - 1 toward (b, g, r) by weight w[j - lo] / kAlphaRadBias each. A
// weight is at most 1024 * 256 = 2^18 and a neuron channel and a biased colour both lie in
// 0 .. 4095 (moves toward a colour never overshoot it), so the products stay below 2^30 and
// 32-bit lanes give the results of 64-bit arithmetic.
ZV_VECTOR_CLONES void MoveNeighbours(int32_t lo, int32_t hi, const int32_t* __restrict w, int32_t* __restrict nb,
                                     int32_t* __restrict ng, int32_t* __restrict nr, int32_t b, int32_t g, int32_t r) {
  const int32_t n = hi - lo;
  nb += lo;
  ng += lo;
  nr += lo;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t a = w[t];
    nb[t] -= a * (nb[t] - b) / kAlphaRadBias;
    ng[t] -= a * (ng[t] - g) / kAlphaRadBias;
    nr[t] -= a * (nr[t] - r) / kAlphaRadBias;
  }
}

}  // namespace

TZVNeuQuant::TZVNeuQuant(int32_t netSize, int32_t samplingFactor)
    : netSize_(std::clamp(netSize, 1, 256)), sampling_(std::clamp(samplingFactor, 1, 30)) {
  const size_t n = static_cast<size_t>(netSize_);
  nb_.resize(n);
  ng_.resize(n);
  nr_.resize(n);
  freq_.resize(n);
  bias_.resize(n);
  radPower_.resize(static_cast<size_t>(netSize_ >> 3) + 1);
  radWeights_.assign(2 * radPower_.size() + 1, 0);
  for (int32_t i = 0; i < netSize_; ++i) {
    const int32_t v = (i << (kNetBiasShift + 8)) / netSize_;
    nb_[i] = ng_[i] = nr_[i] = v;
    freq_[i] = kIntBias / netSize_;
    bias_[i] = 0;
  }
}

// Finds the neuron closest to (b, g, r) (biased) and the one with the best biased distance,
// updating frequencies and biases; returns the latter.
int32_t TZVNeuQuant::Contest(int32_t b, int32_t g, int32_t r) {
  int32_t bestPos, bestBiasPos;
  ScanNeurons(netSize_, nb_.data(), ng_.data(), nr_.data(), freq_.data(), bias_.data(), b, g, r, bestPos, bestBiasPos);
  freq_[static_cast<size_t>(bestPos)] += kBeta;
  bias_[static_cast<size_t>(bestPos)] -= kBetaGamma;
  return bestBiasPos;
}

void TZVNeuQuant::AlterSingle(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
  nb_[i] -= (alpha * (nb_[i] - b)) / kInitAlpha;
  ng_[i] -= (alpha * (ng_[i] - g)) / kInitAlpha;
  nr_[i] -= (alpha * (nr_[i] - r)) / kInitAlpha;
}

// Neurons i - rad + 1 .. i + rad - 1 except i itself move toward the colour by
// radPower_[|j - i|]; radWeights_ holds those weights mirrored around its middle, with 0 for i.
void TZVNeuQuant::AlterNeigh(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
  const int32_t lo = std::max(i - rad + 1, 0);
  const int32_t hi = std::min(i + rad, netSize_);
  const int32_t mid = static_cast<int32_t>(radPower_.size());
  MoveNeighbours(lo, hi, radWeights_.data() + (mid + lo - i), nb_.data(), ng_.data(), nr_.data(), b, g, r);
}

// fetch(pix) gives pixel pix; prefetch(pix) may ask the memory for it ahead of time: the
// samples are far apart, each would otherwise wait for memory, and the network's updates take
// long enough to hide that when the pixel of the sample kPrefetchAhead places on is requested.
template <typename Fetch, typename Prefetch>
void TZVNeuQuant::LearnImpl(int64_t pixelCount, Fetch fetch, Prefetch prefetch) {
  if (pixelCount > 0) {
    const int32_t alphaDec = 30 + (sampling_ - 1) / 3;
    // At least one sample, so that a tiny image with a coarse sampling still trains.
    const int64_t samplePixels = std::max<int64_t>(1, pixelCount / sampling_);
    const int64_t delta = std::max<int64_t>(1, samplePixels / kCycles);
    int32_t alpha = kInitAlpha;
    int32_t radius = (netSize_ >> 3) * kRadiusBias;
    const size_t mid = radPower_.size();
    auto setRadPower = [&](int32_t rad) {
      for (int32_t j = 0; j < rad; ++j) {
        const int32_t a = alpha * (((rad * rad - j * j) * kRadBias) / (rad * rad));
        radPower_[static_cast<size_t>(j)] = a;
        radWeights_[mid + static_cast<size_t>(j)] = radWeights_[mid - static_cast<size_t>(j)] = j ? a : 0;
      }
    };
    int32_t rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    setRadPower(rad);
    int64_t step = kPrimes[3];
    for (int32_t p : kPrimes) {
      if (pixelCount % p != 0) {
        step = p;
        break;
      }
    }
    step %= pixelCount;
    int64_t pix = 0;
    int64_t untilDecay = delta;  // samples left before alpha and radius shrink
    constexpr int32_t kPrefetchAhead = 4;
    int64_t ahead = 0;
    for (int32_t k = 0; k < kPrefetchAhead; ++k) {
      prefetch(ahead);
      ahead += step;
      if (ahead >= pixelCount) ahead -= pixelCount;
    }
    for (int64_t i = 1; i <= samplePixels; ++i) {
      prefetch(ahead);
      ahead += step;
      if (ahead >= pixelCount) ahead -= pixelCount;
      const TRGB c = fetch(pix);
      const int32_t b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
      const int32_t j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad) AlterNeigh(rad, j, b, g, r);
      pix += step;
      if (pix >= pixelCount) pix -= pixelCount;
      if (--untilDecay == 0) {
        untilDecay = delta;
        alpha -= alpha / alphaDec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        setRadPower(rad);
      }
    }
  }
  Unbias();
  BuildIndex();
  cellBits_ = pixelCount >= (int64_t{1} << 20) ? 6 : pixelCount >= (int64_t{1} << 14) ? 5 : 4;
  BuildGrid();
}

namespace {

// A candidate of a grid box: its colour, its index and its distance bounds to the box.
struct TCandidate {
  int32_t c[3];  // r, g, b
  int32_t index;
  int32_t minD, maxD;
};

inline uint32_t PackEntry(const TCandidate& c) {
  return static_cast<uint32_t>(c.c[2]) | (static_cast<uint32_t>(c.c[1]) << 8) | (static_cast<uint32_t>(c.c[0]) << 16) |
         (static_cast<uint32_t>(c.index) << 24);
}

// True when `a` wins over `b` at every colour of the box (closer, or as close with the lower
// index). The distance difference is a sum of one term per channel, each monotonic in its
// channel value, so its largest value over the box is the sum of the largest end values.
inline bool Dominates(const TCandidate& a, const TCandidate& b, const int32_t lo[3], const int32_t hi[3]) {
  int32_t worst = 0;
  for (int k = 0; k < 3; ++k)
    worst += std::max(std::abs(lo[k] - a.c[k]) - std::abs(lo[k] - b.c[k]), std::abs(hi[k] - a.c[k]) - std::abs(hi[k] - b.c[k]));
  return worst < 0 || (worst == 0 && a.index < b.index);
}

// Keeps the entries of `in` (packed) that can be nearest to some colour of the box lo .. hi;
// `out` gets them, those with the smallest largest distance first. Both tests are exact: an
// entry whose smallest distance to the box exceeds the smallest largest distance of any entry
// never wins there, and neither does an entry that another one beats at every colour of the box
// (tried against the `dominators` entries with the smallest largest distances).
void PruneCandidates(const uint32_t* in, size_t count, const int32_t lo[3], const int32_t hi[3], size_t dominators,
                     std::vector<TCandidate>& out) {
  out.clear();
  int32_t bound = INT32_MAX;
  for (size_t k = 0; k < count; ++k) {
    const uint32_t e = in[k];
    TCandidate c{{static_cast<int32_t>((e >> 16) & 0xFF), static_cast<int32_t>((e >> 8) & 0xFF), static_cast<int32_t>(e & 0xFF)},
                 static_cast<int32_t>(e >> 24), 0, 0};
    for (int a = 0; a < 3; ++a) {
      const int32_t v = c.c[a];
      c.minD += v < lo[a] ? lo[a] - v : v > hi[a] ? v - hi[a] : 0;
      c.maxD += std::max(std::abs(v - lo[a]), std::abs(v - hi[a]));
    }
    bound = std::min(bound, c.maxD);
    out.push_back(c);
  }
  size_t kept = 0;
  for (size_t k = 0; k < out.size(); ++k)
    if (out[k].minD <= bound) out[kept++] = out[k];
  out.resize(kept);
  if (dominators == 0 || out.size() < 2) return;
  // Insertion sort by largest distance, then index (the lists are short).
  for (size_t k = 1; k < out.size(); ++k) {
    const TCandidate c = out[k];
    size_t j = k;
    for (; j > 0 && (out[j - 1].maxD > c.maxD || (out[j - 1].maxD == c.maxD && out[j - 1].index > c.index)); --j)
      out[j] = out[j - 1];
    out[j] = c;
  }
  // An entry beaten by a dropped one is beaten by whatever beat that one too (the relation is
  // transitive), so testing only against entries still kept loses nothing but speed.
  uint64_t droppedBits[4] = {0, 0, 0, 0};  // at most 256 candidates
  const size_t tries = std::min(out.size(), dominators);
  for (size_t j = 0; j < out.size(); ++j)
    for (size_t d = 0; d < tries; ++d)
      if (d != j && !((droppedBits[d >> 6] >> (d & 63)) & 1) && Dominates(out[d], out[j], lo, hi)) {
        droppedBits[j >> 6] |= uint64_t{1} << (j & 63);
        break;
      }
  kept = 0;
  for (size_t j = 0; j < out.size(); ++j)
    if (!((droppedBits[j >> 6] >> (j & 63)) & 1)) out[kept++] = out[j];
  out.resize(kept);
}

}  // namespace

// The grid is built from the whole cube down, halving the boxes at each level: a box's
// candidates are those of its parent that can still be nearest somewhere in the box
// (PruneCandidates; the pairwise test only on the finer levels, where the lists are short). A box
// whose parent has a single candidate keeps it without any test. The last level stores a pure
// cell as its index and any other cell as a list.
void TZVNeuQuant::BuildGrid() {
  const int32_t n = static_cast<int32_t>(map_.size());
  std::vector<uint32_t> start{0, static_cast<uint32_t>(n)}, next;
  std::vector<uint32_t> entries, nextEntries;  // b | g << 8 | r << 16 | index << 24
  for (int32_t i = 0; i < n; ++i) {
    const TRGB m = map_[static_cast<size_t>(i)];
    entries.push_back(uint32_t{m.b} | (uint32_t{m.g} << 8) | (uint32_t{m.r} << 16) | (static_cast<uint32_t>(i) << 24));
  }
  constexpr size_t kDominators = 8;
  constexpr int32_t kDominanceLevel = 4;  // boxes of 16 levels and smaller
  std::vector<TCandidate> cand;
  for (int32_t level = 1; level <= cellBits_; ++level) {
    const bool last = level == cellBits_;
    const int32_t cells = 1 << level, side = 256 >> level;
    const size_t cellCount = static_cast<size_t>(cells) * cells * cells;
    if (last) {
      cellInfo_.assign(cellCount, 0);
      gridLists_.clear();
    } else {
      next.assign(cellCount + 1, 0);
      nextEntries.clear();
    }
    size_t cell = 0;
    for (int32_t cr = 0; cr < cells; ++cr)
      for (int32_t cg = 0; cg < cells; ++cg)
        for (int32_t cb = 0; cb < cells; ++cb, ++cell) {
          const size_t parent = (static_cast<size_t>(cr >> 1) << (2 * (level - 1))) |
                                (static_cast<size_t>(cg >> 1) << (level - 1)) | static_cast<size_t>(cb >> 1);
          const uint32_t* in = entries.data() + start[parent];
          const size_t count = start[parent + 1] - start[parent];
          if (count == 1) {
            if (last) {
              cellInfo_[cell] = kPureCell | (in[0] >> 24);
            } else {
              next[cell] = static_cast<uint32_t>(nextEntries.size());
              nextEntries.push_back(in[0]);
            }
            continue;
          }
          const int32_t lo[3] = {cr * side, cg * side, cb * side};
          const int32_t hi[3] = {lo[0] + side - 1, lo[1] + side - 1, lo[2] + side - 1};
          PruneCandidates(in, count, lo, hi, level >= kDominanceLevel ? kDominators : 0, cand);
          if (last) {
            if (cand.size() == 1) {
              cellInfo_[cell] = kPureCell | static_cast<uint32_t>(cand[0].index);
            } else {
              cellInfo_[cell] = static_cast<uint32_t>(gridLists_.size());
              gridLists_.push_back(static_cast<uint32_t>(cand.size()));
              for (const TCandidate& c : cand) gridLists_.push_back(PackEntry(c));
            }
          } else {
            next[cell] = static_cast<uint32_t>(nextEntries.size());
            for (const TCandidate& c : cand) nextEntries.push_back(PackEntry(c));
          }
        }
    if (!last) {
      next[cell] = static_cast<uint32_t>(nextEntries.size());
      start.swap(next);
      entries.swap(nextEntries);
    }
  }
}

// Two passes over chunks of pixels: every pixel takes its cell's value (the index of a pure
// cell), and the pixels of the other cells, gathered on the way, are looked up in their lists.
void TZVNeuQuant::MapPixels(const TRGB* src, Byte* dst, int32_t n) const {
  constexpr int32_t kChunk = 256;
  uint32_t info[kChunk];
  int32_t pending[kChunk];
  for (int32_t x0 = 0; x0 < n; x0 += kChunk) {
    const int32_t m = std::min(kChunk, n - x0);
    int32_t np = 0;
    for (int32_t i = 0; i < m; ++i) {
      const uint32_t v = cellInfo_[CellOf(src[x0 + i])];
      info[i] = v;
      dst[x0 + i] = static_cast<Byte>(v);
      pending[np] = i;
      np += static_cast<int32_t>((v >> 31) ^ 1);
    }
    for (int32_t k = 0; k < np; ++k) {
      const int32_t i = pending[k];
      dst[x0 + i] = static_cast<Byte>(NearestInList(info[i], src[x0 + i]));
    }
  }
}

void TZVNeuQuant::Learn(int64_t pixelCount, const PixelFn& pixel) {
  LearnImpl(pixelCount, [&](int64_t i) { return pixel(i); }, [](int64_t) {});
}

void TZVNeuQuant::Learn(const TRGB* pixels, int64_t pixelCount) {
  LearnImpl(
      pixelCount, [pixels](int64_t i) { return pixels[i]; },
      [pixels](int64_t i) { __builtin_prefetch(pixels + i); });
}

namespace {

// Pixel positions to row and column without a division per step: positions mostly move
// forward by less than a row.
class TRowCursor {
 public:
  TRowCursor(int32_t width, const TRGB* const* rows) : rows_(rows), width_(width) {}
  const TRGB* At(int64_t pix) {
    if (pix >= last_) {
      x_ += pix - last_;
      if (x_ >= width_) {
        y_ += x_ / width_;
        x_ %= width_;
      }
    } else {
      y_ = pix / width_;
      x_ = pix % width_;
    }
    last_ = pix;
    return rows_[y_] + x_;
  }

 private:
  const TRGB* const* rows_;
  int64_t width_;
  int64_t last_ = 0, y_ = 0, x_ = 0;
};

}  // namespace

void TZVNeuQuant::Learn(int32_t width, int32_t height, const TRGB* const* rows) {
  const int64_t pixelCount = width > 0 && height > 0 ? int64_t{width} * height : 0;
  TRowCursor current(width, rows), ahead(width, rows);
  LearnImpl(
      pixelCount, [&current](int64_t i) { return *current.At(i); },
      [&ahead](int64_t i) { __builtin_prefetch(ahead.At(i)); });
}

void TZVNeuQuant::Unbias() {
  map_.resize(static_cast<size_t>(netSize_));
  auto unbias = [](int32_t v) {
    return static_cast<Byte>(std::clamp((v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255));
  };
  for (int32_t i = 0; i < netSize_; ++i)
    map_[static_cast<size_t>(i)] = TRGB{unbias(nb_[i]), unbias(ng_[i]), unbias(nr_[i])};
}

TRGB TZVNeuQuant::Color(int32_t i) const {
  if (i < 0 || i >= static_cast<int32_t>(map_.size())) return TRGB{0, 0, 0};
  return map_[static_cast<size_t>(i)];
}

// Sorts the neurons by green and records, for every green value, where the search starts.
void TZVNeuQuant::BuildIndex() {
  const int32_t n = netSize_;
  sb_.resize(static_cast<size_t>(n));
  sg_.resize(static_cast<size_t>(n));
  sr_.resize(static_cast<size_t>(n));
  sIdx_.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    sb_[i] = map_[i].b;
    sg_[i] = map_[i].g;
    sr_[i] = map_[i].r;
    sIdx_[i] = i;
  }
  int32_t previousCol = 0, startPos = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t smallPos = i, smallVal = sg_[i];
    for (int32_t j = i + 1; j < n; ++j) {
      if (sg_[j] < smallVal) {
        smallPos = j;
        smallVal = sg_[j];
      }
    }
    if (i != smallPos) {
      std::swap(sb_[i], sb_[smallPos]);
      std::swap(sg_[i], sg_[smallPos]);
      std::swap(sr_[i], sr_[smallPos]);
      std::swap(sIdx_[i], sIdx_[smallPos]);
    }
    if (smallVal != previousCol) {
      netIndex_[previousCol] = (startPos + i) >> 1;
      for (int32_t j = previousCol + 1; j < smallVal; ++j) netIndex_[j] = i;
      previousCol = smallVal;
      startPos = i;
    }
  }
  netIndex_[previousCol] = (startPos + n - 1) >> 1;
  for (int32_t j = previousCol + 1; j < 256; ++j) netIndex_[j] = n - 1;
}

int32_t TZVNeuQuant::Search(int32_t b, int32_t g, int32_t r) const {
  const int32_t n = netSize_;
  if (sg_.empty()) return 0;
  int32_t bestD = 1000, best = 0;
  int32_t i = netIndex_[std::clamp(g, 0, 255)];
  int32_t j = i - 1;
  while (i < n || j >= 0) {
    if (i < n) {
      int32_t dist = sg_[i] - g;
      if (dist >= bestD) {
        i = n;
      } else {
        if (dist < 0) dist = -dist;
        dist += std::abs(sb_[i] - b);
        if (dist < bestD) {
          dist += std::abs(sr_[i] - r);
          if (dist < bestD) {
            bestD = dist;
            best = sIdx_[i];
          }
        }
        ++i;
      }
    }
    if (j >= 0) {
      int32_t dist = g - sg_[j];
      if (dist >= bestD) {
        j = -1;
      } else {
        if (dist < 0) dist = -dist;
        dist += std::abs(sb_[j] - b);
        if (dist < bestD) {
          dist += std::abs(sr_[j] - r);
          if (dist < bestD) {
            bestD = dist;
            best = sIdx_[j];
          }
        }
        --j;
      }
    }
  }
  return best;
}

}  // namespace zelvaro
