#include "image/neuquant.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

// The neuron scan is compiled for AVX2 and the baseline, picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ZV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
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

void TZVNeuQuant::AlterNeigh(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
  const int32_t lo = std::max(i - rad, -1);
  const int32_t hi = std::min(i + rad, netSize_);
  int32_t j = i + 1, k = i - 1, m = 1;
  while (j < hi || k > lo) {
    const int64_t a = radPower_[static_cast<size_t>(m++)];
    if (j < hi) {
      nb_[j] -= static_cast<int32_t>(a * (nb_[j] - b) / kAlphaRadBias);
      ng_[j] -= static_cast<int32_t>(a * (ng_[j] - g) / kAlphaRadBias);
      nr_[j] -= static_cast<int32_t>(a * (nr_[j] - r) / kAlphaRadBias);
      ++j;
    }
    if (k > lo) {
      nb_[k] -= static_cast<int32_t>(a * (nb_[k] - b) / kAlphaRadBias);
      ng_[k] -= static_cast<int32_t>(a * (ng_[k] - g) / kAlphaRadBias);
      nr_[k] -= static_cast<int32_t>(a * (nr_[k] - r) / kAlphaRadBias);
      --k;
    }
  }
}

template <typename Fetch>
void TZVNeuQuant::LearnImpl(int64_t pixelCount, Fetch fetch) {
  if (pixelCount > 0) {
    const int32_t alphaDec = 30 + (sampling_ - 1) / 3;
    // At least one sample, so that a tiny image with a coarse sampling still trains.
    const int64_t samplePixels = std::max<int64_t>(1, pixelCount / sampling_);
    const int64_t delta = std::max<int64_t>(1, samplePixels / kCycles);
    int32_t alpha = kInitAlpha;
    int32_t radius = (netSize_ >> 3) * kRadiusBias;
    auto setRadPower = [&](int32_t rad) {
      for (int32_t j = 0; j < rad; ++j)
        radPower_[static_cast<size_t>(j)] =
            alpha * (((rad * rad - j * j) * kRadBias) / (rad * rad));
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
    for (int64_t i = 1; i <= samplePixels; ++i) {
      const TRGB c = fetch(pix);
      const int32_t b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
      const int32_t j = Contest(b, g, r);
      AlterSingle(alpha, j, b, g, r);
      if (rad) AlterNeigh(rad, j, b, g, r);
      pix += step;
      if (pix >= pixelCount) pix -= pixelCount;
      if (i % delta == 0) {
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
  BuildGrid();
}

void TZVNeuQuant::BuildGrid() {
  constexpr int32_t kCells = 1 << kCellBits, kSize = 1 << kCellShift;
  gridStart_.assign(static_cast<size_t>(kCells) * kCells * kCells + 1, 0);
  gridEntries_.clear();
  gridMinD_.clear();
  const int32_t n = static_cast<int32_t>(map_.size());
  std::vector<int32_t> minD(static_cast<size_t>(n));
  std::vector<int32_t> order;
  // L1 distance from a value to the interval [lo, lo + size - 1], and the largest distance.
  auto lowDist = [](int32_t v, int32_t lo) { return v < lo ? lo - v : v > lo + kSize - 1 ? v - (lo + kSize - 1) : 0; };
  auto highDist = [](int32_t v, int32_t lo) { return std::max(std::abs(v - lo), std::abs(v - (lo + kSize - 1))); };
  size_t cell = 0;
  for (int32_t cr = 0; cr < kCells; ++cr)
    for (int32_t cg = 0; cg < kCells; ++cg)
      for (int32_t cb = 0; cb < kCells; ++cb, ++cell) {
        const int32_t r0 = cr * kSize, g0 = cg * kSize, b0 = cb * kSize;
        int32_t bound = INT32_MAX;
        for (int32_t i = 0; i < n; ++i) {
          const TRGB m = map_[static_cast<size_t>(i)];
          minD[static_cast<size_t>(i)] = lowDist(m.r, r0) + lowDist(m.g, g0) + lowDist(m.b, b0);
          bound = std::min(bound, highDist(m.r, r0) + highDist(m.g, g0) + highDist(m.b, b0));
        }
        gridStart_[cell] = static_cast<uint32_t>(gridEntries_.size());
        order.clear();
        for (int32_t i = 0; i < n; ++i)
          if (minD[static_cast<size_t>(i)] <= bound) order.push_back(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t c) { return minD[static_cast<size_t>(a)] < minD[static_cast<size_t>(c)]; });
        for (int32_t i : order) {
          const TRGB m = map_[static_cast<size_t>(i)];
          gridEntries_.push_back(uint32_t{m.b} | (uint32_t{m.g} << 8) | (uint32_t{m.r} << 16) |
                                 (static_cast<uint32_t>(i) << 24));
          gridMinD_.push_back(static_cast<uint16_t>(minD[static_cast<size_t>(i)]));
        }
      }
  gridStart_[cell] = static_cast<uint32_t>(gridEntries_.size());
}

void TZVNeuQuant::Learn(int64_t pixelCount, const PixelFn& pixel) {
  LearnImpl(pixelCount, [&](int64_t i) { return pixel(i); });
}

void TZVNeuQuant::Learn(const TRGB* pixels, int64_t pixelCount) {
  LearnImpl(pixelCount, [pixels](int64_t i) { return pixels[i]; });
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
