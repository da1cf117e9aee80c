// TZVQuantizer: picks a palette of at most NCol colours for an image and maps colours to it.
//
// Strategies, in the order they are tried: a palette image keeps its palette; a grey image gets a
// grey ramp; an image with at most NCol distinct colours keeps them exactly (in order of first
// appearance); otherwise NeuQuant (NCol >= 128 by default) or the box quantiser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/types.h"

namespace zelvaro {

class TZVNeuQuant;
class TZVBoxQuantizer;
class TZVBitmap;

// The pixels a quantiser reads: BGR rows, or index rows with a palette.
struct TZVQuantizerInput {
  int32_t width = 0;
  int32_t height = 0;
  // Row y (0 = top) as `width` BGR pixels; valid until the next call. Unused for palette input.
  std::function<const TRGB*(int32_t y)> row;
  // True when the rows row() gives stay valid for the whole quantisation (memory-backed
  // images): the quantiser may then keep them.
  bool rowsStay = false;
  // Palette input (a zv8p image): the palette. The map is the palette itself.
  const TRGB* palette = nullptr;
  int32_t paletteLength = 0;
};

enum TZVQuantizerMethod : int32_t { zvqmPalette, zvqmGray, zvqmExact, zvqmNeuQuant, zvqmBox };

// Colour counts outside 1..256 are clamped to that range.
int32_t ClampColorCount(int32_t nCol);
// NeuQuant's sampling factor for `pixels` pixels at `quality` (-1 = automatic), in 1..30.
int32_t NeuQuantSamplingFactor(int32_t quality, int64_t pixels);

class TZVQuantizer {
 public:
  // Algorithm: -1 automatic (box below 128 colours, NeuQuant otherwise), 0 NeuQuant, 1 box.
  // Quality: -1 automatic, else 0..100 (higher samples more pixels).
  struct Options {
    int32_t algorithm = -1;
    int32_t quality = -1;
  };

  // Fills colorMap (resized to 256 entries; entries beyond the colours used are black).
  TZVQuantizer(const TZVQuantizerInput& src, TZVArrayOfTRGB& colorMap, int32_t nCol, bool alwaysSubSample,
               Options options);
  TZVQuantizer(const TZVQuantizerInput& src, TZVArrayOfTRGB& colorMap, int32_t nCol, bool alwaysSubSample)
      : TZVQuantizer(src, colorMap, nCol, alwaysSubSample, Options{}) {}
  // Quantises a bitmap with the global colour-reduction settings. A source that is neither zv24RGB
  // nor zv8p is read through a zv24RGB copy; the source is never changed.
  TZVQuantizer(TZVBitmap& srcBitmap, TZVArrayOfTRGB& colorMap, int32_t nCol, bool alwaysSubSample);
  ~TZVQuantizer();
  TZVQuantizer(const TZVQuantizer&) = delete;
  TZVQuantizer& operator=(const TZVQuantizer&) = delete;

  // Index of the map entry for colour cl.
  int32_t GetRGBIndex(TRGB cl) const;
  int32_t RGBIndex(TRGB cl) const { return GetRGBIndex(cl); }
  // Maps n BGR pixels to indices (what GetRGBIndex gives, faster).
  void MapRow(const TRGB* src, Byte* dst, int32_t n) const;
  // Maps a whole input image; dstRow(y) returns row y of the index image. With threads > 1 the
  // rows are split into bands mapped at the same time: src.row and dstRow must then be safe to
  // call from several threads (memory-backed images).
  void MapImage(const TZVQuantizerInput& src, const std::function<Byte*(int32_t y)>& dstRow,
                int32_t threads = 1) const;

  // Number of distinct colours when the exact list was used, else NCol.
  int32_t FoundColors() const { return fFoundColors; }
  bool GrayScale() const { return fGrayScale; }
  TZVQuantizerMethod Method() const { return fMethod; }
  int32_t NCol() const { return fNCol; }

 private:
  void Build(const TZVQuantizerInput& src, TZVArrayOfTRGB& colorMap, bool alwaysSubSample, Options options);
  bool CollectExact(const TZVQuantizerInput& src);
  int32_t ExactIndex(uint32_t key) const;
  int32_t NearestInMap(TRGB cl) const;

  TZVQuantizerMethod fMethod = zvqmExact;
  bool fGrayScale = false;
  int32_t fNCol = 256;
  int32_t fFoundColors = 0;
  // The exact colour list (first-appearance order) and its open-addressing hash table.
  std::vector<TRGB> fSQ;
  std::vector<uint32_t> fHashKeys;
  std::vector<uint16_t> fHashVals;
  TZVArrayOfTRGB fMap;  // the colours handed out
  std::unique_ptr<TZVNeuQuant> fNeuQuant;
  std::unique_ptr<TZVBoxQuantizer> fBox;
};

}  // namespace zelvaro
