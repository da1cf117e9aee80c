// NeuQuant: the neural-network colour quantiser (a self-organising map of NCol neurons trained
// on a sample of the image's pixels). Used by TZVQuantizer for palettes of 128 colours and more.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/types.h"

namespace zelvaro {

class TZVNeuQuant {
 public:
  // Gives pixel `index` (0 .. pixelCount-1, row-major) of the image being learned.
  using PixelFn = std::function<TRGB(int64_t index)>;

  // netSize is clamped to 1..256 and samplingFactor to 1..30.
  TZVNeuQuant(int32_t netSize, int32_t samplingFactor);

  // Trains the network on `pixelCount` pixels, then unbiases it and builds the search index.
  // A count of 0 leaves the network at its initial grey ramp.
  void Learn(int64_t pixelCount, const PixelFn& pixel);
  // The same over a contiguous BGR buffer (faster: no call per sample).
  void Learn(const TRGB* pixels, int64_t pixelCount);

  int32_t NetSize() const { return netSize_; }
  int32_t SamplingFactor() const { return sampling_; }
  // Entry i of the learned colour map (valid after Learn).
  TRGB Color(int32_t i) const;
  // Index of the map entry nearest to (b, g, r) in L1 distance, by the network's index search
  // (neurons sorted by green, searched outwards from the colour's green).
  int32_t Search(int32_t b, int32_t g, int32_t r) const;
  int32_t Search(TRGB c) const { return Search(c.b, c.g, c.r); }
  // The same distance through a grid of candidate lists (fast; for whole images). Among entries
  // at the same distance the lowest index wins, where Search may pick another.
  int32_t Nearest(TRGB c) const {
    const size_t cell = (static_cast<size_t>(c.r >> kCellShift) << (2 * kCellBits)) |
                        (static_cast<size_t>(c.g >> kCellShift) << kCellBits) | (c.b >> kCellShift);
    // Candidates come by increasing distance bound: stop once the bound exceeds the best.
    const uint32_t begin = gridStart_[cell], end = gridStart_[cell + 1];
    int32_t bestD = INT32_MAX;
    uint32_t best = 0;
    for (uint32_t k = begin; k < end; ++k) {
      if (gridMinD_[k] > bestD) break;
      const uint32_t e = gridEntries_[k];  // b | g << 8 | r << 16 | index << 24
      const int32_t d = std::abs(static_cast<int32_t>(e & 0xFF) - c.b) +
                        std::abs(static_cast<int32_t>((e >> 8) & 0xFF) - c.g) +
                        std::abs(static_cast<int32_t>((e >> 16) & 0xFF) - c.r);
      if (d < bestD || (d == bestD && (e >> 24) < best)) {
        bestD = d;
        best = e >> 24;
      }
    }
    return static_cast<int32_t>(best);
  }

 private:
  static constexpr int kNetBiasShift = 4;
  static constexpr int kCellBits = 5;  // 32 x 32 x 32 cells of 8 levels
  static constexpr int kCellShift = 8 - kCellBits;
  template <typename Fetch>
  void LearnImpl(int64_t pixelCount, Fetch fetch);
  int32_t Contest(int32_t b, int32_t g, int32_t r);
  void AlterSingle(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r);
  void AlterNeigh(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r);
  void Unbias();
  void BuildIndex();
  void BuildGrid();

  int32_t netSize_;
  int32_t sampling_;
  // Structure of arrays: neuron colour (biased by kNetBiasShift while learning), frequency, bias.
  std::vector<int32_t> nb_, ng_, nr_, freq_, bias_;
  std::vector<int32_t> radPower_;
  // After BuildIndex: neurons sorted by green (sb_, sg_, sr_, sIdx_ = original index) and, for each
  // green value, the first sorted neuron to look at.
  std::vector<int32_t> sb_, sg_, sr_, sIdx_;
  int32_t netIndex_[256] = {};
  std::vector<TRGB> map_;
  // Per grid cell, the entries that can be nearest to some colour of the cell.
  std::vector<uint32_t> gridStart_;
  std::vector<uint32_t> gridEntries_;
  std::vector<uint16_t> gridMinD_;  // each entry's smallest possible distance to the cell
};

}  // namespace zelvaro
