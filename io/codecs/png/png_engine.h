// The two PNG engine interfaces: TZVGenericPngR reads, TZVGenericPngW writes. Their operations map
// one to one onto libpng calls, so that the reader and the writer (png_read.cpp, png_write.cpp)
// drive any engine the same way. The native engine (png_native.cpp) is the system libpng 1.6.
//
// Errors: libpng reports an error through a callback that never returns. Every operation that
// can meet one returns false instead; what went wrong is in the TZVPNGErrorInfo handed to
// Decomp_create / Comp_create. After an operation has returned false the engine is unusable:
// only destroying it is allowed.
//
// Nothing here exposes libpng's types, so that the codec's callers never see its headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/stream.h"
#include "core/types.h"
#include "io/progress.h"

namespace zelvaro {

enum TZVPNGErrorSeverity : uint8_t { pngesError, pngesWarning };

// What the engine's callbacks leave behind for the reader and writer. Plain data without
// constructors or destructors of its own members: the callbacks that fill it run inside libpng's
// frames, which a longjmp leaves.
struct TZVPNGErrorInfo {
  // The abort flag of the progress record; the write callback sets it on a short write.
  TZVAbortFlag* Aborting = nullptr;
  // The reader sets pngesWarning once every row has arrived: an error after that point does not
  // spoil the image.
  TZVPNGErrorSeverity Severity = pngesError;
  bool Failed = false;      // an error was reported
  bool Truncated = false;   // the stream ended before libpng had the bytes it asked for
  bool StreamFault = false; // the stream failed (raised, or wrote short)
  int32_t Warnings = 0;     // warnings libpng reported
  char Message[160] = {};   // the first error's text
  char Warning[160] = {};   // the first warning's text
};

// A bKGD or tRNS colour as the file stores it (samples at the image's bit depth).
struct TZVPNGColor16 {
  uint8_t index = 0;
  uint16_t red = 0, green = 0, blue = 0, gray = 0;
};

// Text entry compression as libpng numbers it: -1 tEXt, 0 zTXt, 1 iTXt, 2 compressed iTXt.
enum TZVPNGTextKind : int32_t { pngtkText = -1, pngtkZText = 0, pngtkIText = 1, pngtkITextZ = 2 };

class TZVGenericPngR {
 public:
  virtual ~TZVGenericPngR() = default;

  // Frees the library state (nothing when none was created).
  virtual void Decomp_destroy() = 0;
  // Creates the read state with the error record (which must outlive the engine). False when the
  // library cannot create it; the half-made state is destroyed.
  virtual bool Decomp_create(TZVPNGErrorInfo* errorInfo) = 0;
  // The stream the rows come from (read from its position on; it must outlive the engine).
  virtual void Decomp_setReadFunction(TZVStream* stream) = 0;
  virtual bool Decomp_readInfo() = 0;
  virtual void Decomp_getIHDR(uint32_t& width, uint32_t& height, int32_t& bitDepth, int32_t& colorType,
                              int32_t& interlaceType, int32_t& compressionType, int32_t& filterType) = 0;
  // Number of text entries found so far; the entry cursor goes to the first.
  virtual uint32_t Decomp_getText() = 0;
  virtual std::string getTextKey() = 0;   // bytes as stored (Latin-1; UTF-8 for iTXt)
  virtual std::string getTextText() = 0;
  virtual TZVPNGTextKind getTextKind() = 0;
  virtual void getTextNext() = 0;
  // The bKGD chunk as stored; false without one.
  virtual bool Decomp_getBackground(TZVPNGColor16& color) = 0;

  // Transformations (before Decomp_readUpdateInfo).
  virtual bool Decomp_setExpand() = 0;
  virtual bool Decomp_setStrip16() = 0;
  virtual bool Decomp_setPacking() = 0;
  virtual bool Decomp_setGrayToRGB() = 0;
  virtual bool Decomp_setBGR() = 0;
  virtual bool Decomp_setSwap() = 0;
  virtual bool Decomp_setTRNStoAlpha() = 0;
  // Number of passes (7 for an interlaced file, else 1); libpng then combines the passes.
  virtual int32_t Decomp_setInterlaceHandling() = 0;
  virtual bool Decomp_readUpdateInfo() = 0;

  // 0 without a pHYs chunk whose unit is the metre.
  virtual uint32_t Decomp_getXPixelsPerMeter() = 0;
  virtual uint32_t Decomp_getYPixelsPerMeter() = 0;
  // Number of palette entries; the entry cursor goes to the first.
  virtual uint32_t Decomp_getPalette(int32_t& numPalette) = 0;
  virtual TRGB getPalette() = 0;  // the cursor's entry (black past the end)
  virtual void getPaletteNext() = 0;
  virtual uint8_t Decomp_getInterlaceType() = 0;
  // After the transformations.
  virtual uint8_t Decomp_getChannels() = 0;
  virtual size_t Decomp_getRowBytes() = 0;

  // numRows rows; with the libpng interlace handling each row pointer gets the pixels of the
  // current pass combined into what it holds. False on an error (see the file comment).
  virtual bool Decomp_readRows(uint8_t* row, uint8_t* displayRow, uint32_t numRows) = 0;
  virtual bool Decomp_readEnd() = 0;
  // tRNS: palette alpha bytes (trans, numTrans) or the transparent colour of grey and RGB images.
  // False without a tRNS chunk.
  virtual bool Decomp_getTRNS(const uint8_t*& trans, int32_t& numTrans, TZVPNGColor16& color) = 0;
  // 0 when the bytes match the PNG signature.
  virtual int32_t sigCmp(const void* sig, uint32_t start, uint32_t numToCheck) = 0;
  // The eXIf chunk libpng kept; false without one.
  virtual bool Decomp_getExif(uint32_t& size, const uint8_t*& buffer) = 0;
};

class TZVGenericPngW {
 public:
  virtual ~TZVGenericPngW() = default;

  virtual void Comp_destroy() = 0;
  virtual bool Comp_create(TZVPNGErrorInfo* errorInfo) = 0;
  // The stream the file goes to; a short write sets errorInfo->Aborting and StreamFault.
  virtual void Comp_setWriteFunction(TZVStream* stream) = 0;
  // numPalette entries of three bytes: red, green, blue.
  virtual bool setPalette(const uint8_t* inPalette, int32_t numPalette) = 0;
  // Palette transparency: numTrans alpha bytes.
  virtual bool setTRNS(const uint8_t* trans, int32_t numTrans) = 0;
  virtual bool setIHDR(uint32_t width, uint32_t height, int32_t bitDepth, int32_t colorType, int32_t interlaceType,
                       int32_t compressionType, int32_t filterType) = 0;
  virtual bool setPHYS(uint32_t resX, uint32_t resY, int32_t unitType) = 0;
  virtual bool setFilter(int32_t method, int32_t filters) = 0;
  // The bKGD chunk, samples at the output's bit depth.
  virtual bool setBackground(const TZVPNGColor16& color) = 0;
  virtual bool setCompressionLevel(int32_t level) = 0;
  virtual bool setBGR() = 0;
  virtual bool setSwap() = 0;
  virtual bool Comp_writeInfo() = 0;
  virtual int32_t Comp_setInterlaceHandling() = 0;
  virtual bool Comp_writeRows(const uint8_t* row, uint32_t numRows) = 0;
  virtual bool Comp_writeEnd() = 0;
  // The text list: created, filled entry by entry (bytes as they go into the file: Latin-1 for
  // tEXt and zTXt, UTF-8 for iTXt), handed to the library, freed.
  virtual void createTextList(int32_t size) = 0;
  virtual void textListSet(int32_t index, TZVPNGTextKind kind, const std::string& key, const std::string& text) = 0;
  virtual bool Comp_setText() = 0;
  virtual void destroyTextList() = 0;
  virtual void setExif(uint32_t size, const uint8_t* buffer) = 0;
};

// The compiled-in engine's entry points. The native codec registers itself at start-up
// (InstallPNGCodec), after which ActivePNGEngine offers zvenNative.
struct TZVNativePngAccess {
  std::unique_ptr<TZVGenericPngR> (*CreateObjR)() = nullptr;
  std::unique_ptr<TZVGenericPngW> (*CreateObjW)() = nullptr;
};
const TZVNativePngAccess& NativePngAccess();

// The largest block the native engine has let libpng allocate (with `reset`, then starts over).
// libpng's own requests above 32 MiB are refused; the tests check that hostile lengths stay below.
size_t NativePngLargestBlock(bool reset = false);

}  // namespace zelvaro
