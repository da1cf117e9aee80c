// NeuQuant: the neural-network colour quantiser (a self-organising map of NCol neurons trained
// on a sample of the image's pixels). Used by TZVQuantizer for palettes of 128 colours and more.
#pragma once

#include <algorithm>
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
  // The same over rows[0 .. height - 1] of `width` pixels each (row-major pixel order), which
  // must stay valid during the call.
  void Learn(int32_t width, int32_t height, const TRGB* const* rows);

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
    const uint32_t info = cellInfo_[CellOf(c)];
    if (info & kPureCell) return static_cast<int32_t>(info & 0xFF);
    return NearestInList(info, c);
  }
  // Nearest for n pixels.
  void MapPixels(const TRGB* src, Byte* dst, int32_t n) const;

 private:
  static constexpr int kNetBiasShift = 4;
  // The grid has 2^cellBits_ cells a channel: 64 (cells of 4 levels) for large images, fewer for
  // small ones, whose few lookups do not pay for building a fine grid.
  int32_t cellBits_ = 6;
  static constexpr uint32_t kPureCell = 0x80000000u;
  size_t CellOf(TRGB c) const {
    const int32_t shift = 8 - cellBits_;
    return (static_cast<size_t>(c.r >> shift) << (2 * cellBits_)) | (static_cast<size_t>(c.g >> shift) << cellBits_) |
           static_cast<size_t>(c.b >> shift);
  }
  // The nearest of the candidates of an impure cell: list `info` of gridLists_ is a count (2 or
  // more) followed by the entries b | g << 8 | r << 16 | index << 24.
  static uint32_t Key(uint32_t e, TRGB c) {
    // distance * 256 + index: the smallest key is the nearest entry, the lowest index on ties.
    const int32_t d = std::abs(static_cast<int32_t>(e & 0xFF) - c.b) +
                      std::abs(static_cast<int32_t>((e >> 8) & 0xFF) - c.g) +
                      std::abs(static_cast<int32_t>((e >> 16) & 0xFF) - c.r);
    return (static_cast<uint32_t>(d) << 8) | (e >> 24);
  }
  int32_t NearestInList(uint32_t info, TRGB c) const {
    const uint32_t* list = gridLists_.data() + info;
    // Most lists have two entries: no loop for those.
    uint32_t best = std::min(Key(list[1], c), Key(list[2], c));
    for (uint32_t k = 3; k <= list[0]; ++k) best = std::min(best, Key(list[k], c));
    return static_cast<int32_t>(best & 0xFF);
  }
  template <typename Fetch, typename Prefetch>
  void LearnImpl(int64_t pixelCount, Fetch fetch, Prefetch prefetch);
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
  std::vector<int32_t> radWeights_;  // radPower_ mirrored: index radPower_.size() + (j - i)
  // After BuildIndex: neurons sorted by green (sb_, sg_, sr_, sIdx_ = original index) and, for each
  // green value, the first sorted neuron to look at.
  std::vector<int32_t> sb_, sg_, sr_, sIdx_;
  int32_t netIndex_[256] = {};
  std::vector<TRGB> map_;
  // Per grid cell, the entry nearest to every colour of the cell (kPureCell | index), or where
  // the list of the entries that can be nearest to some colour of the cell starts in gridLists_.
  std::vector<uint32_t> cellInfo_;
  std::vector<uint32_t> gridLists_;
};

}  // namespace zelvaro
