// The native PNG engine: TZVGenericPngR and TZVGenericPngW over the system libpng 1.6.
//
// libpng reports errors by calling the error callback, which must not return: it longjmps back
// to the setjmp of the call in progress. The boundary is the function template Guarded() below:
// it sets the jump target, makes exactly one libpng call through a lambda that captures only
// pointers and values, and returns false when the call ended in an error. Between that setjmp
// and the longjmp run only libpng's C frames and the callbacks of this file, which create no C++
// objects with destructors (they work on plain records and fixed character buffers), so the
// jump skips nothing that needs cleaning up.
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "io/codecs/png/png_engine.h"

namespace zelvaro {

namespace {

// ---- The boundary ---------------------------------------------------------------------------

template <class F>
bool Guarded(png_structp png, const F& call) {
  // A longjmp runs no destructors, so a lambda that captured a std::string or a vector by value is
  // rejected at compile time.
  static_assert(std::is_trivially_destructible_v<F>, "the libpng call must not own C++ objects");
  // setjmp returns 0 when the target is set and 1 when ErrorCallback jumps back. The target is
  // valid only while this frame is live, so each call that may raise needs its own Guarded().
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

void CopyMessage(char* dst, size_t size, const char* msg) {
  // A null message becomes an empty string. strncpy leaves a long message unterminated, hence the
  // explicit NUL: with a 64-byte buffer, at most 63 characters are kept.
  if (!msg) msg = "";
  std::strncpy(dst, msg, size - 1);
  dst[size - 1] = 0;
}

// Only the first error's text is kept until the record is reset, since what follows is often a
// consequence of it.
void NoteError(TZVPNGErrorInfo* info, const char* msg) {
  if (!info) return;
  if (!info->Failed) CopyMessage(info->Message, sizeof info->Message, msg);
  info->Failed = true;
  // An error about data after the last row does not spoil the image (libpng 1.6 reports it as
  // a warning; older versions raised it).
  if (msg && std::strcmp(msg, "Extra compressed data") == 0) info->Severity = pngesWarning;
}

void ErrorCallback(png_structp png, png_const_charp msg) {
  NoteError(static_cast<TZVPNGErrorInfo*>(png_get_error_ptr(png)), msg);
  // Does not return, so the message has to be recorded before this line.
  png_longjmp(png, 1);
}

// Unlike an error, a warning returns to libpng and the work goes on. The first text is kept and
// all warnings are counted.
void WarningCallback(png_structp png, png_const_charp msg) {
  auto* info = static_cast<TZVPNGErrorInfo*>(png_get_error_ptr(png));
  if (!info) return;
  if (info->Warnings == 0) CopyMessage(info->Warning, sizeof info->Warning, msg);
  ++info->Warnings;
}

// libpng sizes some buffers by the lengths a file declares before it has read the bytes (a text
// chunk claiming 2 GB gets a 2 GB buffer). Its own blocks are small for any image it accepts
// (rows of at most 10^6 pixels of 8 bytes), so larger requests are refused: libpng then drops the
// chunk, or fails the read, cleanly.
constexpr png_alloc_size_t kMaxLibpngBlock = png_alloc_size_t{32} << 20;

// The largest block granted to any reader in the process. It is atomic because readers on
// different threads share it.
std::atomic<size_t> gLargestBlock{0};

png_voidp MallocCallback(png_structp, png_alloc_size_t size) {
  // A null return is libpng's normal sign of failed allocation. Refused sizes are not recorded in
  // gLargestBlock.
  if (size > kMaxLibpngBlock) return nullptr;
  size_t cur = gLargestBlock.load(std::memory_order_relaxed);
  // A failed exchange reloads `cur`, so the loop ends once this size is stored or a larger one is
  // seen. With `cur` 1000 and `size` 4000, another thread storing 5000 ends it without a write.
  while (size > cur && !gLargestBlock.compare_exchange_weak(cur, size, std::memory_order_relaxed)) {
  }
  return std::malloc(size);
}

// Must stay the counterpart of the malloc in MallocCallback.
void FreeCallback(png_structp, png_voidp p) { std::free(p); }

// The io pointer of both directions.
struct TIOContext {
  // Neither pointer is owned; both objects must outlive the libpng calls that use them.
  TZVStream* stream = nullptr;
  TZVPNGErrorInfo* info = nullptr;
};

// Reads exactly `length` bytes; false on a short read or when the stream raises.
bool ReadExact(TIOContext* io, uint8_t* data, size_t length) noexcept {
  // An exception must not travel through libpng's C frames, so it is turned into a flag and a
  // false result here.
  try {
    int64_t done = 0;
    const auto want = static_cast<int64_t>(length);
    // Read may deliver less than asked, so it is repeated until the count is met or nothing more
    // comes.
    while (done < want) {
      const int64_t n = io->stream->Read(data + done, want - done);
      if (n <= 0) break;
      done += n;
    }
    if (done == want) return true;
    // The missing tail is zeroed so that the buffer holds no stale bytes: 6 of 10 bytes read
    // leaves bytes 6 to 9 as zero.
    std::memset(data + done, 0, static_cast<size_t>(want - done));
    if (io->info) io->info->Truncated = true;
  } catch (...) {
    // Kept apart from Truncated so that the caller can tell a stream that raised from one that
    // simply ended.
    if (io->info) io->info->StreamFault = true;
  }
  return false;
}

void ReadCallback(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<TIOContext*>(png_get_io_ptr(png));
  // png_error does not return, so the code below can rely on a stream being present.
  if (!io || !io->stream) png_error(png, "no input stream");
  // The jump starts here, after ReadExact has returned, so no try block or C++ frame of the read
  // is skipped.
  if (!ReadExact(io, data, length)) png_error(png, io->info && io->info->Truncated ? "unexpected end of data" : "read error");
}

bool WriteExact(TIOContext* io, const uint8_t* data, size_t length) noexcept {
  try {
    return io->stream->WriteBuffer(data, static_cast<int64_t>(length));
  } catch (...) {
    return false;
  }
}

// A short write does not stop libpng (it would only longjmp into the writer); the writer sees the
// abort flag after the row and stops.
void WriteCallback(png_structp png, png_bytep data, size_t length) {
  auto* io = static_cast<TIOContext*>(png_get_io_ptr(png));
  if (!io || !io->stream) return;
  // After the first failed write all later output is dropped, so nothing is written behind the
  // gap.
  if (io->info && io->info->StreamFault) return;
  if (!WriteExact(io, data, length) && io->info) {
    io->info->StreamFault = true;
    if (io->info->Aborting) io->info->Aborting->store(true);
  }
}

// libpng's default flush treats the io pointer as a C FILE, which it is not here, so an empty
// function takes its place.
void FlushCallback(png_structp) {}

// ---- Reading --------------------------------------------------------------------------------

class TZVNativePngR final : public TZVGenericPngR {
 public:
  ~TZVNativePngR() override { Decomp_destroy(); }

  void Decomp_destroy() override {
    // Destroying the info structure also frees the text, palette, transparency and EXIF data that
    // the getters point to.
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    png_ = nullptr;
    info_ = nullptr;
  }

  bool Decomp_create(TZVPNGErrorInfo* errorInfo) override {
    Decomp_destroy();
    io_.info = errorInfo;
    // `errorInfo` becomes libpng's error pointer and must live as long as `png_`. The version
    // string lets libpng refuse a library that does not match the header.
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, errorInfo, ErrorCallback, WarningCallback, nullptr,
                                    MallocCallback, FreeCallback);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) {
      Decomp_destroy();
      return false;
    }
    return true;
  }

  void Decomp_setReadFunction(TZVStream* stream) override {
    io_.stream = stream;
    // libpng keeps the address of `io_`, so this object must not be moved or copied while `png_`
    // exists.
    png_set_read_fn(png_, &io_, ReadCallback);
  }

  bool Decomp_readInfo() override {
    png_structp p = png_;
    png_infop i = info_;
    // Reads up to the first image data; the header, text, palette and other getters have their
    // values only after this.
    return Guarded(p, [p, i] { png_read_info(p, i); });
  }

  void Decomp_getIHDR(uint32_t& width, uint32_t& height, int32_t& bitDepth, int32_t& colorType,
                      int32_t& interlaceType, int32_t& compressionType, int32_t& filterType) override {
    // Read back from the info structure (png_get_IHDR itself may raise on values it dislikes;
    // png_read_info has already validated them).
    width = png_get_image_width(png_, info_);
    height = png_get_image_height(png_, info_);
    bitDepth = png_get_bit_depth(png_, info_);
    colorType = png_get_color_type(png_, info_);
    interlaceType = png_get_interlace_type(png_, info_);
    compressionType = png_get_compression_type(png_, info_);
    filterType = png_get_filter_type(png_, info_);
  }

  // Fetches the list and puts the cursor on its first entry. Call it before the getText methods,
  // which read the current entry, and step with getTextNext.
  uint32_t Decomp_getText() override {
    text_ = nullptr;
    textCount_ = 0;
    textIndex_ = 0;
    png_textp t = nullptr;
    int n = 0;
    if (png_get_text(png_, info_, &t, &n) > 0 && t && n > 0) {
      text_ = t;
      textCount_ = n;
    }
    return static_cast<uint32_t>(textCount_);
  }
  std::string getTextKey() override {
    const png_text* t = CurrentText();
    return t && t->key ? std::string(t->key) : std::string();
  }
  std::string getTextText() override {
    const png_text* t = CurrentText();
    if (!t || !t->text) return std::string();
    // libpng keeps the length of iTXt text in a separate field. Its compression constants are -1
    // for tEXt, 0 for zTXt, and 1 and 2 for iTXt, so the comparison selects the iTXt kinds.
    const size_t n = t->compression >= PNG_ITXT_COMPRESSION_NONE ? t->itxt_length : t->text_length;
    return std::string(t->text, n);
  }
  TZVPNGTextKind getTextKind() override {
    const png_text* t = CurrentText();
    if (!t) return pngtkText;
    switch (t->compression) {
      case PNG_TEXT_COMPRESSION_zTXt: return pngtkZText;
      case PNG_ITXT_COMPRESSION_NONE: return pngtkIText;
      case PNG_ITXT_COMPRESSION_zTXt: return pngtkITextZ;
      default: return pngtkText;
    }
  }
  void getTextNext() override {
    // The cursor stops one past the last entry, where CurrentText gives nullptr and the getters
    // return empty strings.
    if (textIndex_ < textCount_) ++textIndex_;
  }

  bool Decomp_getBackground(TZVPNGColor16& color) override {
    png_color_16p b = nullptr;
    // Without a bKGD chunk `color` keeps what the caller put there.
    if (!png_get_bKGD(png_, info_, &b) || !b) return false;
    color.index = b->index;
    color.red = b->red;
    color.green = b->green;
    color.blue = b->blue;
    color.gray = b->gray;
    return true;
  }

  // These requests only take effect on the rows, and must be made after Decomp_readInfo and before
  // Decomp_readUpdateInfo.
  bool Decomp_setExpand() override { return Call([](png_structp p) { png_set_expand(p); }); }
  bool Decomp_setStrip16() override { return Call([](png_structp p) { png_set_strip_16(p); }); }
  bool Decomp_setPacking() override { return Call([](png_structp p) { png_set_packing(p); }); }
  bool Decomp_setGrayToRGB() override { return Call([](png_structp p) { png_set_gray_to_rgb(p); }); }
  bool Decomp_setBGR() override { return Call([](png_structp p) { png_set_bgr(p); }); }
  bool Decomp_setSwap() override { return Call([](png_structp p) { png_set_swap(p); }); }
  bool Decomp_setTRNStoAlpha() override { return Call([](png_structp p) { png_set_tRNS_to_alpha(p); }); }

  int32_t Decomp_setInterlaceHandling() override {
    int passes = 1;
    // Guarded() returns only success or failure, so the pass count leaves the lambda through a
    // pointer. It is 7 for an interlaced image and 1 otherwise; a failed call also counts as 1.
    int* out = &passes;
    png_structp p = png_;
    if (!Guarded(p, [p, out] { *out = png_set_interlace_handling(p); })) return 1;
    return passes;
  }

  bool Decomp_readUpdateInfo() override {
    png_structp p = png_;
    png_infop i = info_;
    // Applies the requested transformations to the info structure, so row size and channel count
    // then describe the output rows. An 8-bit RGB image 100 pixels wide goes from 300 to 400 bytes
    // a row when tRNS becomes alpha.
    return Guarded(p, [p, i] { png_read_update_info(p, i); });
  }

  // Zero when the file gives no resolution or gives it without a unit.
  uint32_t Decomp_getXPixelsPerMeter() override { return png_get_x_pixels_per_meter(png_, info_); }
  uint32_t Decomp_getYPixelsPerMeter() override { return png_get_y_pixels_per_meter(png_, info_); }

  // Restarts the palette cursor, which getPalette reads and getPaletteNext advances. Without a
  // palette the count is 0.
  uint32_t Decomp_getPalette(int32_t& numPalette) override {
    palette_ = nullptr;
    paletteCount_ = 0;
    paletteIndex_ = 0;
    png_colorp pal = nullptr;
    int n = 0;
    if (png_get_PLTE(png_, info_, &pal, &n) && pal && n > 0) {
      palette_ = pal;
      paletteCount_ = n;
    }
    numPalette = paletteCount_;
    return static_cast<uint32_t>(paletteCount_);
  }
  TRGB getPalette() override {
    // Past the last entry the answer is black, not an error.
    if (!palette_ || paletteIndex_ >= paletteCount_) return TRGB{0, 0, 0};
    const png_color& c = palette_[paletteIndex_];
    // TRGB is filled blue first, the reverse of png_color.
    return TRGB{c.blue, c.green, c.red};
  }
  void getPaletteNext() override {
    if (paletteIndex_ < paletteCount_) ++paletteIndex_;
  }

  uint8_t Decomp_getInterlaceType() override { return png_get_interlace_type(png_, info_); }
  uint8_t Decomp_getChannels() override { return png_get_channels(png_, info_); }
  size_t Decomp_getRowBytes() override { return png_get_rowbytes(png_, info_); }

  bool Decomp_readRows(uint8_t* row, uint8_t* displayRow, uint32_t numRows) override {
    png_structp p = png_;
    // One row a call: the row pointer arrays png_read_rows wants would be C++ objects otherwise.
    for (uint32_t k = 0; k < numRows; ++k) {
      // libpng puts only the current pass's pixels into `row`, while `displayRow` also gets the
      // gaps filled for progressive display. The first failing row ends the loop.
      if (!Guarded(p, [p, row, displayRow] { png_read_row(p, row, displayRow); })) return false;
    }
    return true;
  }

  bool Decomp_readEnd() override {
    png_structp p = png_;
    // With a null info structure libpng reads the chunks after the image but stores none of them,
    // so text placed there does not reach Decomp_getText.
    return Guarded(p, [p] { png_read_end(p, nullptr); });
  }

  bool Decomp_getTRNS(const uint8_t*& trans, int32_t& numTrans, TZVPNGColor16& color) override {
    png_bytep t = nullptr;
    int n = 0;
    png_color_16p c = nullptr;
    if (!png_get_tRNS(png_, info_, &t, &n, &c)) return false;
    trans = t;
    // For gray and RGB images libpng can report a count without an alpha table; the transparency
    // is then in `color`, so the count is set to 0.
    numTrans = t ? n : 0;
    if (c) {
      color.index = c->index;
      color.red = c->red;
      color.green = c->green;
      color.blue = c->blue;
      color.gray = c->gray;
    }
    return true;
  }

  // Zero means that the bytes match the PNG signature.
  int32_t sigCmp(const void* sig, uint32_t start, uint32_t numToCheck) override {
    return png_sig_cmp(static_cast<png_const_bytep>(sig), start, numToCheck);
  }

  bool Decomp_getExif(uint32_t& size, const uint8_t*& buffer) override {
    png_uint_32 n = 0;
    png_bytep b = nullptr;
    if (!png_get_eXIf_1(png_, info_, &n, &b) || !b || n == 0) return false;
    size = n;
    // The bytes stay libpng's and last only until Decomp_destroy; copy them to keep them longer.
    buffer = b;
    return true;
  }

 private:
  // Runs a transformation request that needs only `png_`. The small lambda is copied by value, so
  // the guarded call still captures nothing with a destructor.
  template <class F>
  bool Call(F f) {
    png_structp p = png_;
    return Guarded(p, [p, f] { f(p); });
  }
  const png_text* CurrentText() const {
    return text_ && textIndex_ < textCount_ ? &text_[textIndex_] : nullptr;
  }

  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  TIOContext io_;
  png_textp text_ = nullptr;
  int textCount_ = 0;
  int textIndex_ = 0;
  png_colorp palette_ = nullptr;
  int paletteCount_ = 0;
  int paletteIndex_ = 0;
};

// ---- Writing --------------------------------------------------------------------------------

class TZVNativePngW final : public TZVGenericPngW {
 public:
  ~TZVNativePngW() override {
    Comp_destroy();
    destroyTextList();
  }

  void Comp_destroy() override {
    if (png_) png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
    png_ = nullptr;
    info_ = nullptr;
  }

  bool Comp_create(TZVPNGErrorInfo* errorInfo) override {
    Comp_destroy();
    io_.info = errorInfo;
    // The writer uses libpng's own allocator, so the kMaxLibpngBlock limit and gLargestBlock
    // concern reading only.
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, errorInfo, ErrorCallback, WarningCallback);
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) {
      Comp_destroy();
      return false;
    }
    return true;
  }

  void Comp_setWriteFunction(TZVStream* stream) override {
    io_.stream = stream;
    png_set_write_fn(png_, &io_, WriteCallback, FlushCallback);
  }

  bool setPalette(const uint8_t* inPalette, int32_t numPalette) override {
    // A PNG palette has 1 to 256 entries; the check also protects the fixed `palette_` array from
    // overrun.
    if (numPalette < 1 || numPalette > 256) return false;
    for (int32_t i = 0; i < numPalette; ++i) {
      // The input is packed red, green, blue: entry 2 comes from bytes 6, 7 and 8.
      palette_[i].red = inPalette[3 * i];
      palette_[i].green = inPalette[3 * i + 1];
      palette_[i].blue = inPalette[3 * i + 2];
    }
    png_structp p = png_;
    png_infop in = info_;
    png_colorp pal = palette_;
    return Guarded(p, [p, in, pal, numPalette] { png_set_PLTE(p, in, pal, numPalette); });
  }

  bool setTRNS(const uint8_t* trans, int32_t numTrans) override {
    // The bound matches the size of `trans_`. Fewer alphas than palette entries are allowed, and
    // the remaining entries are opaque.
    if (numTrans < 1 || numTrans > 256) return false;
    std::memcpy(trans_, trans, static_cast<size_t>(numTrans));
    png_structp p = png_;
    png_infop in = info_;
    png_bytep t = trans_;
    return Guarded(p, [p, in, t, numTrans] { png_set_tRNS(p, in, t, numTrans, nullptr); });
  }

  // Comes before setPalette and setTRNS, because libpng checks those against the colour type and
  // bit depth set here.
  bool setIHDR(uint32_t width, uint32_t height, int32_t bitDepth, int32_t colorType, int32_t interlaceType,
               int32_t compressionType, int32_t filterType) override {
    png_structp p = png_;
    png_infop in = info_;
    return Guarded(p, [=] {
      png_set_IHDR(p, in, width, height, bitDepth, colorType, interlaceType, compressionType, filterType);
    });
  }

  bool setPHYS(uint32_t resX, uint32_t resY, int32_t unitType) override {
    png_structp p = png_;
    png_infop in = info_;
    return Guarded(p, [=] { png_set_pHYs(p, in, resX, resY, unitType); });
  }

  bool setFilter(int32_t method, int32_t filters) override {
    png_structp p = png_;
    return Guarded(p, [=] { png_set_filter(p, method, filters); });
  }

  bool setBackground(const TZVPNGColor16& color) override {
    background_.index = color.index;
    background_.red = color.red;
    background_.green = color.green;
    background_.blue = color.blue;
    background_.gray = color.gray;
    png_structp p = png_;
    png_infop in = info_;
    png_color_16p b = &background_;
    return Guarded(p, [p, in, b] { png_set_bKGD(p, in, b); });
  }

  bool setCompressionLevel(int32_t level) override {
    png_structp p = png_;
    return Guarded(p, [p, level] {
      png_set_compression_level(p, level);
      // Larger IDAT chunks: fewer chunk headers and stream calls, the same compressed bytes.
      png_set_compression_buffer_size(p, 256 * 1024);
    });
  }

  bool setBGR() override {
    png_structp p = png_;
    return Guarded(p, [p] { png_set_bgr(p); });
  }
  bool setSwap() override {
    png_structp p = png_;
    return Guarded(p, [p] { png_set_swap(p); });
  }

  bool Comp_writeInfo() override {
    png_structp p = png_;
    png_infop in = info_;
    // Writes the signature and the chunks set so far, so header, palette, transparency, resolution
    // and background must be in place before it.
    return Guarded(p, [p, in] { png_write_info(p, in); });
  }

  int32_t Comp_setInterlaceHandling() override {
    int passes = 1;
    int* out = &passes;
    png_structp p = png_;
    // As in reading, an interlaced image takes 7 passes, and the caller then hands over all rows
    // once per pass.
    if (!Guarded(p, [p, out] { *out = png_set_interlace_handling(p); })) return 1;
    return passes;
  }

  bool Comp_writeRows(const uint8_t* row, uint32_t numRows) override {
    png_structp p = png_;
    for (uint32_t k = 0; k < numRows; ++k) {
      // True means only that libpng raised no error. A failed stream write shows up in StreamFault
      // and the abort flag instead.
      if (!Guarded(p, [p, row] { png_write_row(p, row); })) return false;
    }
    return true;
  }

  bool Comp_writeEnd() override {
    png_structp p = png_;
    png_infop in = info_;
    return Guarded(p, [p, in] { png_write_end(p, in); });
  }

  void createTextList(int32_t size) override {
    destroyTextList();
    if (size <= 0) return;
    // All three vectors get their full size at once, so later textListSet calls never reallocate
    // them and the pointers in `list_` stay valid. Entries never set keep a null key, which libpng
    // skips.
    keys_.resize(static_cast<size_t>(size));
    texts_.resize(static_cast<size_t>(size));
    list_.assign(static_cast<size_t>(size), png_text{});
  }

  void textListSet(int32_t index, TZVPNGTextKind kind, const std::string& key, const std::string& text) override {
    if (index < 0 || static_cast<size_t>(index) >= list_.size()) return;
    const auto i = static_cast<size_t>(index);
    keys_[i] = key;
    texts_[i] = text;
    png_text& t = list_[i];
    // The kind is stored as libpng's compression value without translation, so the two sets of
    // numbers must agree.
    t.compression = kind;
    // These point into the strings held by `keys_` and `texts_`, which must not change until
    // Comp_setText has run.
    t.key = keys_[i].data();
    t.text = texts_[i].data();
    if (kind == pngtkIText || kind == pngtkITextZ) {
      t.text_length = 0;
      t.itxt_length = texts_[i].size();
    } else {
      t.text_length = texts_[i].size();
    }
    t.lang = nullptr;
    t.lang_key = nullptr;
  }

  bool Comp_setText() override {
    // Having no text is a success and needs no libpng call.
    if (list_.empty()) return true;
    png_structp p = png_;
    png_infop in = info_;
    png_textp t = list_.data();
    const int n = static_cast<int>(list_.size());
    // libpng copies the strings into its info structure, so the list may be destroyed once this
    // returns.
    return Guarded(p, [p, in, t, n] { png_set_text(p, in, t, n); });
  }

  void destroyTextList() override {
    list_.clear();
    keys_.clear();
    texts_.clear();
  }

  void setExif(uint32_t, const uint8_t*) override {}

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  TIOContext io_;
  png_color palette_[256] = {};
  png_byte trans_[256] = {};
  png_color_16 background_ = {};
  std::vector<png_text> list_;
  std::vector<std::string> keys_;
  std::vector<std::string> texts_;
};

std::unique_ptr<TZVGenericPngR> CreateNativeR() { return std::make_unique<TZVNativePngR>(); }
std::unique_ptr<TZVGenericPngW> CreateNativeW() { return std::make_unique<TZVNativePngW>(); }

}  // namespace

size_t NativePngLargestBlock(bool reset) {
  // The exchange reads and clears in one step, so a size recorded by another thread in between is
  // not lost.
  return reset ? gLargestBlock.exchange(0) : gLargestBlock.load();
}

const TZVNativePngAccess& NativePngAccess() {
  // Built once, on the first call, even with several threads; the returned reference stays valid
  // until the program ends.
  static const TZVNativePngAccess access{CreateNativeR, CreateNativeW};
  return access;
}

}  // namespace zelvaro
