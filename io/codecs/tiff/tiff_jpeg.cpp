// The libjpeg boundary of JPEG-in-TIFF. Every function that calls libjpeg sets its own jump
// target and holds only plain C data, so a longjmp out of libjpeg skips no destructor.
#include "io/codecs/tiff/tiff_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace zelvaro {

// The zero bytes left by calloc are the valid idle state: nothing created, nothing started, empty
// message.
struct TZVTIFFJPEG {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  bool created;
  bool started;  // a stream is being decoded
  int32_t components;
  // Any abort of the stream frees this buffer, so it is usable only while started is true.
  JSAMPARRAY line;  // one output line (image pool)
  uint32_t lineBytes;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

namespace {

// libjpeg may use this much working memory for one strip or tile (a progressive frame keeps
// all its coefficients); more is an error rather than an allocation the data cannot justify.
constexpr long kMaxJPEGMemory = 512L << 20;

// libjpeg requires that error_exit does not return. The jump lands in the entry point that last
// called setjmp, and that frame must still be active.
void OnError(j_common_ptr c) {
  auto* d = reinterpret_cast<TZVTIFFJPEG*>(c->client_data);
  (*c->err->format_message)(c, d->message);
  std::longjmp(d->jump, 1);
}

// Negative levels are data warnings. The first one's text is kept, because later ones are often
// only consequences of it; a fatal error still overwrites it.
void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;  // trace messages
  auto* d = reinterpret_cast<TZVTIFFJPEG*>(c->client_data);
  if (!d->warned) (*c->err->format_message)(c, d->message);
  d->warned = true;
}

}  // namespace

namespace {

// Nothing changes d after setjmp, so its value is still defined when a longjmp comes back here.
bool CreateIn(TZVTIFFJPEG* const d) {
  if (setjmp(d->jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  // The memory manager exists only after jpeg_create_decompress, so the limit cannot be set
  // earlier.
  d->cinfo.mem->max_memory_to_use = kMaxJPEGMemory;
  return true;
}

}  // namespace

TZVTIFFJPEG* ZVTIFFJPEGCreate() {
  auto* d = static_cast<TZVTIFFJPEG*>(std::calloc(1, sizeof(TZVTIFFJPEG)));
  if (!d) return nullptr;
  // Handlers and client_data must be in place before CreateIn: creation itself can fail, and
  // libjpeg keeps these two fields while it clears the rest of cinfo.
  d->cinfo.err = jpeg_std_error(&d->err);
  d->err.error_exit = OnError;
  d->err.emit_message = OnMessage;
  d->cinfo.client_data = d;
  if (!CreateIn(d)) {
    if (d->created) jpeg_destroy_decompress(&d->cinfo);
    std::free(d);
    return nullptr;
  }
  return d;
}

void ZVTIFFJPEGDestroy(TZVTIFFJPEG* d) {
  if (!d) return;
  if (d->created) {
    // An error during destruction jumps back here with a nonzero value, and the struct is still
    // freed below.
    if (setjmp(d->jump) == 0) jpeg_destroy_decompress(&d->cinfo);
  }
  std::free(d);
}

bool ZVTIFFJPEGStart(TZVTIFFJPEG* d, const uint8_t* tables, size_t tablesLength, const uint8_t* data,
                     size_t length, TZVTIFFJPEGColor color, int32_t components, int32_t maxWidth, int32_t maxHeight) {
  if (!d || !d->created) return false;
  d->message[0] = 0;
  d->warned = false;
  // Errors from all libjpeg calls below arrive here. The abort returns the decoder to idle, so a
  // bad strip does not prevent the next Start.
  if (setjmp(d->jump)) {
    jpeg_abort_decompress(&d->cinfo);
    d->started = false;
    return false;
  }
  // A caller may start a new block without finishing the last one. Aborting drops the image memory
  // but keeps the decoder object.
  if (d->started) jpeg_abort_decompress(&d->cinfo);
  d->started = false;
  if (!data || length == 0) {
    std::snprintf(d->message, sizeof d->message, "empty JPEG data");
    return false;
  }
  if (tables && tablesLength > 0) {
    // The tables are read first because they stay in the decoder across the change of source, and
    // the abbreviated stream that follows relies on them.
    jpeg_mem_src(&d->cinfo, tables, static_cast<unsigned long>(tablesLength));
    jpeg_read_header(&d->cinfo, FALSE);  // a tables-only stream
  }
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(d->message, sizeof d->message, "no JPEG image in the data");
    jpeg_abort_decompress(&d->cinfo);
    return false;
  }
  jpeg_decompress_struct& c = d->cinfo;
  // Component count and frame size are checked before jpeg_start_decompress, so a mismatched frame
  // is refused before its working buffers are allocated.
  if (c.num_components != components) {
    std::snprintf(d->message, sizeof d->message, "JPEG data has %d components, expected %d", c.num_components,
                  components);
    jpeg_abort_decompress(&c);
    return false;
  }
  // Widening to int64_t avoids a signed/unsigned comparison, in which a negative limit would
  // become a huge one.
  if (static_cast<int64_t>(c.image_width) > maxWidth || static_cast<int64_t>(c.image_height) > maxHeight) {
    std::snprintf(d->message, sizeof d->message, "JPEG frame %ux%u exceeds the block", c.image_width, c.image_height);
    jpeg_abort_decompress(&c);
    return false;
  }
  // jpeg_read_header has only guessed the colour space from markers and component ids. The page's
  // photometric value overrides that guess for grey, RGB and YCbCr.
  switch (color) {
    case tjcGrey: c.jpeg_color_space = JCS_GRAYSCALE; c.out_color_space = JCS_GRAYSCALE; break;
    case tjcRGB: c.jpeg_color_space = JCS_RGB; c.out_color_space = JCS_RGB; break;
    case tjcYCbCr: c.jpeg_color_space = JCS_YCbCr; c.out_color_space = JCS_RGB; break;
    case tjcCMYK: c.out_color_space = JCS_CMYK; break;  // CMYK or YCCK, as the stream says
    case tjcOther:
    default: c.out_color_space = c.jpeg_color_space; break;
  }
  if (color == tjcCMYK && c.jpeg_color_space != JCS_CMYK && c.jpeg_color_space != JCS_YCCK) c.jpeg_color_space = JCS_CMYK;
  c.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&c);
  d->components = c.output_components;
  d->lineBytes = c.output_width * static_cast<uint32_t>(c.output_components);
  // output_width is known only after jpeg_start_decompress. The line comes from the image pool, so
  // it is allocated again for each stream.
  d->line = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, d->lineBytes, 1);
  d->started = true;
  return true;
}

int32_t ZVTIFFJPEGWidth(const TZVTIFFJPEG* d) { return d && d->started ? static_cast<int32_t>(d->cinfo.output_width) : 0; }
int32_t ZVTIFFJPEGHeight(const TZVTIFFJPEG* d) { return d && d->started ? static_cast<int32_t>(d->cinfo.output_height) : 0; }

// libjpeg keeps the position in output_scanline, so successive calls continue down the frame, and
// a call at its end returns 0.
int32_t ZVTIFFJPEGReadRows(TZVTIFFJPEG* d, uint8_t* out, size_t rowBytes, int32_t width, int32_t rows) {
  if (!d || !d->started || !out) return -1;
  // Rows already written by this call are not reported after an error, and later calls return -1
  // until a new Start succeeds.
  if (setjmp(d->jump)) {
    jpeg_abort_decompress(&d->cinfo);
    d->started = false;
    return -1;
  }
  jpeg_decompress_struct& c = d->cinfo;
  const uint32_t w = width < 0 ? 0 : static_cast<uint32_t>(width);
  // With a 100 pixel RGB frame and width 90, each line is decoded whole (300 bytes) into d->line
  // and 270 bytes are copied. With width 100 or more, libjpeg writes straight into the caller's
  // row.
  const size_t copy = static_cast<size_t>(w < c.output_width ? w : c.output_width) * static_cast<size_t>(d->components);
  const bool direct = w >= c.output_width;  // the output row holds the whole line
  int32_t done = 0;
  while (done < rows && c.output_scanline < c.output_height) {
    uint8_t* dst = out + static_cast<size_t>(done) * rowBytes;
    if (direct) {
      JSAMPROW row = dst;
      if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    } else {
      if (jpeg_read_scanlines(&c, d->line, 1) != 1) break;
      std::memcpy(dst, d->line[0], copy);
    }
    ++done;
  }
  return done;
}

void ZVTIFFJPEGFinish(TZVTIFFJPEG* d) {
  if (!d || !d->started) return;
  // Abort rather than jpeg_finish_decompress, which raises an error when rows are still unread.
  if (setjmp(d->jump) == 0) jpeg_abort_decompress(&d->cinfo);
  d->started = false;
}

// The text lives in the decoder: the next Start clears it and Destroy frees it.
const char* ZVTIFFJPEGMessage(const TZVTIFFJPEG* d) { return d ? d->message : ""; }
bool ZVTIFFJPEGWarned(const TZVTIFFJPEG* d) { return d && d->warned; }

}  // namespace zelvaro
