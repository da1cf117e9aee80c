// The native JPEG engine over the system's JPEG library (libjpeg API) and, for the lossless
// transformation, TurboJPEG's tjTransform.
//
// The library reports errors by calling the error manager's exit routine, which must not return.
// Ours records the reason and longjmps back to the operation that called the library. To make
// that jump well defined, every operation below is a thin C-style boundary: it calls setjmp, then
// the library, and holds no C++ object with a destructor in its frame; the library's callbacks
// (error exit, source, destination, progress) are plain functions whose own frames hold none
// either. Anything that needs C++ objects (the reason text, the stream calls) happens in helper
// functions that return normally before a jump. The boundaries are never nested, so one jump
// buffer per object serves them all.
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "io/codecs/jpeg/jpeg_generic.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace zelvaro {

namespace {

// Both directions share this size: the fill and empty callbacks pass it straight to the stream
// calls, so the vectors behind the buffers must hold at least this many bytes.
constexpr size_t kBufferSize = 65536;

// ---- Error manager ------------------------------------------------------------------------

struct TErrorMgr {
  jpeg_error_mgr pub;  // first: the library sees only this part
  // Filled by setjmp at the start of each operation that calls into libjpeg, and valid only until
  // that operation returns. A library call made without a fresh setjmp would jump into a dead
  // frame on an error.
  jmp_buf jump;
  // Borrowed from the caller of CreateErrorManager. A null pointer mutes reporting but not the
  // jump, so a failing operation still returns false.
  const TProgressRec* progress = nullptr;
  bool abortings = true;  // false after DisableAbortings
  int32_t warnings = 0;
  int32_t lastCode = 0;
  int32_t errorCode = 0;
  TZVJpegLimits limits;
  // Holds the text of the latest warning, each one overwriting the last. It has the library's
  // maximum message length because format_message takes no buffer size.
  char lastWarning[JMSG_LENGTH_MAX] = {};
};

// The cast holds because pub is the first member and cinfo->err points at fErr.pub. Every callback
// reaches the engine's error state this way.
TErrorMgr* ErrOf(j_common_ptr cinfo) { return reinterpret_cast<TErrorMgr*>(cinfo->err); }

// Sorts libjpeg's codes into the categories callers act on: unsupported features, resource limits,
// an empty source, a missing start marker and stream failures. A code not listed here counts as
// corrupt data, so a new special case needs its own label.
TZVCodecError ErrorCategory(int code) {
  switch (code) {
    case JERR_BAD_PRECISION:
    case JERR_NOT_COMPILED:
    case JERR_ARITH_NOTIMPL:
    case JERR_EMPTY_IMAGE:
    case JERR_SOF_UNSUPPORTED:
    case JERR_CCIR601_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_WIDTH_OVERFLOW:
      return zveUnsupported;
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
      return zveTooLarge;
    case JERR_INPUT_EMPTY:
      return zveTruncated;
    case JERR_NO_SOI:
      return zveBadSignature;
    case JERR_FILE_WRITE:
    case JERR_FILE_READ:
      return zveIO;
    default:
      return zveCorrupt;
  }
}

// Records why the library stopped (C++ work: strings). Returns normally; the caller jumps.
void RecordLibraryError(j_common_ptr cinfo) noexcept {
  TErrorMgr* e = ErrOf(cinfo);
  const int code = cinfo->err->msg_code;
  // Stored before the early return, so the code is kept even when aborts are disabled or there is
  // no progress record.
  e->errorCode = code;
  if (!e->abortings || !e->progress) return;
  try {
    const int n = code + 1;  // the message numbers reported count from 1
    if (code == JERR_TOO_LITTLE_DATA) {
      // Quiet: the writer stopped early on purpose; the abort flag is all that is needed.
      e->progress->Abort();
      return;
    }
    // format_message builds the text from msg_code and the parameters the library stored with it,
    // so it must run before another message replaces them.
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    char head[64];
    if (code == JERR_SOF_UNSUPPORTED)
      std::snprintf(head, sizeof head, "JPEG Corrupted (#%d)", n);
    else
      std::snprintf(head, sizeof head, "%s (#%d)", "Unsupported JPEG process", n);
    e->progress->Fail(ErrorCategory(code), std::string(head) + ": " + text);
  } catch (...) {
    // If building the text throws, the abort flag is still set and the caller sees a failure, just
    // without a reason.
    e->progress->Abort();
  }
}

// Counterpart of RecordLibraryError for limits the engine imposes itself. There is no library
// message code here, so errorCode is left alone and the caller gives both category and text.
void RecordLimitError(j_common_ptr cinfo, TZVCodecError code, const char* text) noexcept {
  TErrorMgr* e = ErrOf(cinfo);
  if (!e->abortings || !e->progress) return;
  try {
    e->progress->Fail(code, text);
  } catch (...) {
    e->progress->Abort();
  }
}

// The library requires this routine not to return. Recording comes first and completes normally,
// so its strings are already destroyed when longjmp discards the library's frames; the setjmp in
// the running operation then yields 1 and that operation returns false.
extern "C" void ZVJpegErrorExit(j_common_ptr cinfo) {
  RecordLibraryError(cinfo);
  longjmp(ErrOf(cinfo)->jump, 1);
}

extern "C" void ZVJpegEmitMessage(j_common_ptr cinfo, int msgLevel) {
  // The library passes -1 for a warning about damaged data and 0 or more for trace output.
  // Warnings do not stop decoding; they are counted and the latest one is kept.
  if (msgLevel >= 0) return;  // trace messages
  TErrorMgr* e = ErrOf(cinfo);
  ++e->warnings;
  // This routine replaces the standard one, which would have kept the library's own counter, so
  // that counter is advanced here beside ours.
  ++cinfo->err->num_warnings;
  e->lastCode = cinfo->err->msg_code;
  (*cinfo->err->format_message)(cinfo, e->lastWarning);
}

// Empty on purpose of effect: the standard routine prints to stderr, whereas here messages reach
// the caller through the progress record and LastWarningText.
extern "C" void ZVJpegOutputMessage(j_common_ptr) {}

// The library calls this when it starts on a new datastream, so the counts belong to one image.
// lastWarning keeps its old text, which therefore has meaning only while warnings is above zero.
extern "C" void ZVJpegResetErrorMgr(j_common_ptr cinfo) {
  TErrorMgr* e = ErrOf(cinfo);
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
  e->warnings = 0;
  e->lastCode = 0;
}

// Called by the library while it works: honours the caller's abort and the scan limit.
extern "C" void ZVJpegProgressMonitor(j_common_ptr cinfo) {
  TErrorMgr* e = ErrOf(cinfo);
  if (cinfo->is_decompressor) {
    j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Scans count from 1, so with MaxScans at 500 the jump happens once scan 501 is being read. A
    // limit of 0 or less turns the check off. It matters for files with very many tiny scans, each
    // of which can cost a pass over the whole image.
    if (e->limits.MaxScans > 0 && d->input_scan_number > e->limits.MaxScans) {
      RecordLimitError(cinfo, zveTooLarge, "more scans than a JPEG file may have here");
      longjmp(e->jump, 1);
    }
  }
  // No reason is recorded here because the flag is already set by whoever aborted. After
  // DisableAbortings this test is skipped, so a late abort cannot interrupt the finishing step,
  // while the scan limit above still applies.
  if (e->abortings && e->progress && e->progress->Aborted()) longjmp(e->jump, 1);
}

// ---- Source manager -----------------------------------------------------------------------

struct TSourceMgr {
  jpeg_source_mgr pub;  // first
  TZVStream* stream = nullptr;
  JOCTET* buffer = nullptr;  // kBufferSize bytes, owned by the engine object
  // Tells an empty stream, which is an error, from one that ends after some data, which is only a
  // warning.
  bool startOfFile = true;
  bool fake = false;    // the buffer holds the end-of-image marker we supplied
  bool hitEnd = false;  // the stream ended before the image did
  // Makes RepositionSource act once per setup, since both the library's term_source and
  // Decomp_CleanupReadStream call it.
  bool repositioned = false;
  int32_t endScanline = -1;  // the output row being produced when the stream ended
};

// Static storage is needed because next_input_byte keeps pointing here after the fill callback has
// returned.
const JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

// Turns an exception into -1, because an exception must not travel through the C library's frames.
// The fill callback treats -1 like the end of the stream.
int64_t StreamRead(TZVStream* s, void* buf, int64_t n) noexcept {
  try {
    return s->Read(buf, n);
  } catch (...) {
    return -1;
  }
}

// Moves the stream forward by n bytes, stopping at its end.
void StreamSkip(TZVStream* s, int64_t n) noexcept {
  try {
    const int64_t pos = s->Position();
    const int64_t size = s->Size();
    if (pos < 0) return;
    // Saturates instead of overflowing. A negative size skips the clamp below; otherwise a skip of
    // 500 from position 900 in a 1000-byte stream lands on 1000, not 1400.
    int64_t target = n > INT64_MAX - pos ? INT64_MAX : pos + n;
    if (size >= 0 && target > size) target = size;
    s->SetPosition(target);
  } catch (...) {
  }
}

void StreamBack(TZVStream* s, int64_t n) noexcept {
  try {
    const int64_t pos = s->Position();
    // If the stream reports a position smaller than n, it stays where it is rather than being sent
    // to a negative offset.
    if (pos >= n) s->SetPosition(pos - n);
  } catch (...) {
  }
}

extern "C" void ZVJpegInitSource(j_decompress_ptr cinfo) {
  TSourceMgr* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
  src->startOfFile = true;
}

// Gives the library its next block. A short read is fine, since bytes_in_buffer takes the real
// count. At the end of the data it supplies an end-of-image marker, so the decoder completes the
// picture from what it has instead of failing. It returns TRUE on each normal path, so the library
// never suspends for lack of input.
extern "C" boolean ZVJpegFillInputBuffer(j_decompress_ptr cinfo) {
  TSourceMgr* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
  const int64_t n = StreamRead(src->stream, src->buffer, static_cast<int64_t>(kBufferSize));
  if (n <= 0) {
    // ERREXIT ends in ZVJpegErrorExit and does not come back, so the lines below run only when an
    // earlier read delivered data.
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // The library may ask again after the supplied marker is used up. Only the first time counts,
    // otherwise the row would drift down as later rows are produced without data.
    if (!src->hitEnd) src->endScanline = static_cast<int32_t>(cinfo->output_scanline);
    src->hitEnd = true;
    src->fake = true;
    src->pub.next_input_byte = kFakeEOI;
    src->pub.bytes_in_buffer = 2;
    return TRUE;
  }
  src->fake = false;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(n);
  src->startOfFile = false;
  return TRUE;
}

extern "C" void ZVJpegSkipInputData(j_decompress_ptr cinfo, long numBytes) {
  TSourceMgr* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
  if (numBytes <= 0) return;
  const size_t n = static_cast<size_t>(numBytes);
  // A skip inside the buffer just moves the pointer. With 40 bytes buffered and a skip of 100, the
  // code below drops those 40 and moves the stream on by the other 60.
  if (n <= src->pub.bytes_in_buffer) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
    return;
  }
  const int64_t rest = static_cast<int64_t>(n - src->pub.bytes_in_buffer);
  src->pub.bytes_in_buffer = 0;
  if (src->fake) return;  // already at the end
  StreamSkip(src->stream, rest);
  // The next read refills (and supplies the end marker when the skip reached the end).
}

// Puts the stream right after the bytes the library consumed.
void RepositionSource(TSourceMgr* src) noexcept {
  // Blocks are read ahead, so the stream usually stands past the image. If 5000 bytes of the last
  // block are unused, it goes back by 5000, and data following the JPEG can be read from there.
  if (src->repositioned || !src->stream) return;
  src->repositioned = true;
  // The two bytes of the supplied end marker did not come from the stream, so stepping back for
  // them would land inside the real data.
  if (!src->fake && src->pub.bytes_in_buffer > 0)
    StreamBack(src->stream, static_cast<int64_t>(src->pub.bytes_in_buffer));
  src->pub.bytes_in_buffer = 0;
}

extern "C" void ZVJpegTermSource(j_decompress_ptr cinfo) {
  RepositionSource(reinterpret_cast<TSourceMgr*>(cinfo->src));
}

// ---- Destination manager ------------------------------------------------------------------

struct TDestMgr {
  jpeg_destination_mgr pub;  // first
  TZVStream* stream = nullptr;
  JOCTET* buffer = nullptr;
};

bool StreamWrite(TZVStream* s, const void* buf, int64_t n) noexcept {
  try {
    return s->WriteBuffer(buf, n);
  } catch (...) {
    return false;
  }
}

extern "C" void ZVJpegInitDestination(j_compress_ptr cinfo) {
  TDestMgr* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
}

// Writes the full buffer without looking at free_in_buffer: the libjpeg contract says the whole
// buffer is due here and that the two pub fields may not be current during this call.
extern "C" boolean ZVJpegEmptyOutputBuffer(j_compress_ptr cinfo) {
  TDestMgr* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
  if (!StreamWrite(d->stream, d->buffer, static_cast<int64_t>(kBufferSize))) ERREXIT(cinfo, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

extern "C" void ZVJpegTermDestination(j_compress_ptr cinfo) {
  TDestMgr* d = reinterpret_cast<TDestMgr*>(cinfo->dest);
  // Unlike in the callback above, free_in_buffer is current when the library ends the stream. With
  // 60000 bytes free, the last 5536 are written; a count of 0 writes nothing.
  const size_t n = kBufferSize - d->pub.free_in_buffer;
  if (n > 0 && !StreamWrite(d->stream, d->buffer, static_cast<int64_t>(n))) ERREXIT(cinfo, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
}

// A plain cast works because ZVJ_COLOR_SPACE carries the library's own numbers. Changing a value
// in that enum would silently select another space here.
J_COLOR_SPACE ToLib(ZVJ_COLOR_SPACE cs) { return static_cast<J_COLOR_SPACE>(cs); }
ZVJ_COLOR_SPACE FromLib(J_COLOR_SPACE cs) {
  switch (cs) {
    case JCS_GRAYSCALE: return ZVJCS_GRAYSCALE;
    case JCS_RGB: return ZVJCS_RGB;
    case JCS_YCbCr: return ZVJCS_YCbCr;
    case JCS_CMYK: return ZVJCS_CMYK;
    case JCS_YCCK: return ZVJCS_YCCK;
    case JCS_EXT_BGR: return ZVJCS_EXT_BGR;
    // Library spaces without a counterpart in our enum come back as unknown, so callers need not
    // handle foreign values.
    default: return ZVJCS_UNKNOWN;
  }
}
J_DCT_METHOD ToLib(ZVJ_DCT_METHOD m) {
  switch (m) {
    case ZVJDCT_IFAST: return JDCT_IFAST;
    case ZVJDCT_FLOAT: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

// ---- The engine ---------------------------------------------------------------------------

class TZVNativeJPEG final : public TZVGenericJPEG {
 public:
  TZVNativeJPEG() {
    // Zeroed C structs let the getters return 0 and the marker and component pointers read as null
    // before the library objects exist. Of fErr only pub is cleared, since its other members have
    // initializers or are filled later.
    std::memset(&fDecomp, 0, sizeof fDecomp);
    std::memset(&fComp, 0, sizeof fComp);
    std::memset(&fErr.pub, 0, sizeof fErr.pub);
    std::memset(&fProgressMgr, 0, sizeof fProgressMgr);
  }
  ~TZVNativeJPEG() override {
    // Both calls do nothing when the object was not created. They run in the destructor body,
    // while fErr and the buffers the library structs point to are still alive.
    Decomp_DestroyDecompress();
    Comp_DestroyCompress();
  }

  // ---- 1 ----
  bool Decomp_AllocDecompStruct() override {
    std::memset(&fDecomp, 0, sizeof fDecomp);
    fDecompAllocated = true;
    return true;
  }
  void Decomp_FreeDecompStruct() override {
    // Destruction comes before the flag is cleared, so freeing the struct also releases a
    // decompressor the caller left open. A new Decomp_AllocDecompStruct is then needed before
    // creating again.
    Decomp_DestroyDecompress();
    fDecompAllocated = false;
  }
  void CreateErrorManager(const TProgressRec* progress) override {
    // This fills in the whole table of routines, so it must come before the four overrides below,
    // which it would otherwise replace with the library's defaults, including an exit routine that
    // ends the process.
    jpeg_std_error(&fErr.pub);
    fErr.pub.error_exit = ZVJpegErrorExit;
    fErr.pub.emit_message = ZVJpegEmitMessage;
    fErr.pub.output_message = ZVJpegOutputMessage;
    fErr.pub.reset_error_mgr = ZVJpegResetErrorMgr;
    fErr.progress = progress;
    fErr.abortings = true;
    fErr.warnings = 0;
    fErr.lastCode = 0;
    fErr.errorCode = 0;
    fErr.lastWarning[0] = 0;
    fErrCreated = true;
  }
  void FreeErrorManager() override {
    // Drops just the borrowed pointer. The record itself is a member and stays in place, so a
    // library object destroyed after this call still has a valid err pointer.
    fErr.progress = nullptr;
    fErrCreated = false;
  }
  void Decomp_SetErrorManager() override { fDecomp.err = &fErr.pub; }
  void DisableAbortings() override { fErr.abortings = false; }
  int32_t GetNumWarnings() override { return fErr.warnings; }
  int32_t GetErrMsgCode() override { return fErr.lastCode; }
  bool SourceHitEnd() override { return fSrc.hitEnd; }
  std::string LastWarningText() override { return fErr.lastWarning; }

  // ---- 2 ----
  bool Decomp_CreateDecompress() override {
    if (!fDecompAllocated || !fErrCreated) return false;
    if (fDecompCreated) return true;
    // The library needs a working error manager even while creating the object, because it can
    // already fail there; it keeps this pointer when it clears the rest of the struct.
    fDecomp.err = &fErr.pub;
    if (setjmp(fErr.jump)) return false;
    jpeg_create_decompress(&fDecomp);
    fDecompCreated = true;
    // Attached after creation because jpeg_create_decompress zeroes the struct and would lose the
    // pointer.
    fProgressMgr.progress_monitor = ZVJpegProgressMonitor;
    fDecomp.progress = &fProgressMgr;
    return true;
  }
  void Decomp_DestroyDecompress() override {
    if (!fDecompCreated) return;
    // Cleared before the library call, so a jump out of it cannot lead to a second destruction of
    // the same object.
    fDecompCreated = false;
    if (setjmp(fErr.jump)) return;  // the library does not fail here; guarded all the same
    jpeg_destroy_decompress(&fDecomp);
  }
  bool Decomp_SetupReadStream(TZVStream& stream) override {
    if (!fDecompCreated) return false;
    if (fInBuffer.empty()) fInBuffer.resize(kBufferSize);
    fSrc.pub.init_source = ZVJpegInitSource;
    fSrc.pub.fill_input_buffer = ZVJpegFillInputBuffer;
    fSrc.pub.skip_input_data = ZVJpegSkipInputData;
    fSrc.pub.resync_to_restart = jpeg_resync_to_restart;
    fSrc.pub.term_source = ZVJpegTermSource;
    // Zero bytes make the library call the fill routine before it touches next_input_byte, so
    // nothing is read from the stream until the header is requested.
    fSrc.pub.bytes_in_buffer = 0;
    fSrc.pub.next_input_byte = nullptr;
    fSrc.stream = &stream;
    fSrc.buffer = fInBuffer.data();
    fSrc.startOfFile = true;
    fSrc.fake = false;
    fSrc.hitEnd = false;
    fSrc.repositioned = false;
    fSrc.endScanline = -1;
    fDecomp.src = &fSrc.pub;
    return true;
  }
  void Decomp_CleanupReadStream() override {
    // Needed after a failed or abandoned read too, where the library does not reach term_source.
    // After a normal finish the repositioned flag makes it a no-op.
    RepositionSource(&fSrc);
    fSrc.stream = nullptr;
  }
  // Saved markers must be requested before this call. The output settings, such as colour space,
  // scale and DCT method, must be set after it, because reading the header resets them to
  // defaults, and before Decomp_StartDecompress.
  bool Decomp_ReadHeader(bool requireImage) override {
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    // Stays true for a stream with tables but no image, which is accepted when requireImage is
    // false. Decomp_FirstRowNotReached then gives -1 instead of trusting a row number.
    fMultiScan = true;
    if (jpeg_read_header(&fDecomp, requireImage ? TRUE : FALSE) == JPEG_HEADER_OK)
      fMultiScan = jpeg_has_multiple_scans(&fDecomp) != 0;
    return true;
  }
  bool Decomp_SaveMarkers(int32_t markerCode, uint32_t lengthLimit) override {
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_save_markers(&fDecomp, markerCode, lengthLimit);
    return true;
  }
  bool Decomp_SetLimits(const TZVJpegLimits& limits) override {
    if (!fDecompCreated) return false;
    fErr.limits = limits;
    if (limits.MaxMemory > 0) fDecomp.mem->max_memory_to_use = static_cast<long>(limits.MaxMemory);
    return true;
  }
  bool Decomp_StartDecompress() override {
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_start_decompress(&fDecomp);
    return true;
  }
  int32_t Decomp_GetOutputWidth() override { return static_cast<int32_t>(fDecomp.output_width); }
  int32_t Decomp_GetOutputHeight() override { return static_cast<int32_t>(fDecomp.output_height); }
  int32_t Decomp_GetOutputComponents() override { return fDecomp.output_components; }
  int32_t Decomp_GetOutputScanline() override { return static_cast<int32_t>(fDecomp.output_scanline); }
  bool Decomp_ReadScanlines(uint8_t** scanlines, uint32_t maxLines, uint32_t& linesRead) override {
    // Cleared before setjmp, so a jump out of the library leaves the count at 0 and the caller
    // does not take rows from a failed call.
    linesRead = 0;
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    linesRead = jpeg_read_scanlines(&fDecomp, scanlines, maxLines);
    return true;
  }
  bool Decomp_FinishDecompress() override {
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    // Reads on to the end marker and then calls term_source, which repositions the stream. It also
    // releases the image's memory, saved markers included, so marker data must be copied before
    // this. Finishing with rows still unread is the quiet JERR_TOO_LITTLE_DATA case.
    jpeg_finish_decompress(&fDecomp);
    return true;
  }
  bool Decomp_AbortDecompress() override {
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_abort_decompress(&fDecomp);
    return true;
  }
  void Decomp_SetOutColorSpace(ZVJ_COLOR_SPACE cs) override { fDecomp.out_color_space = ToLib(cs); }
  ZVJ_COLOR_SPACE Decomp_GetOutColorSpace() override { return FromLib(fDecomp.out_color_space); }
  ZVJ_COLOR_SPACE Decomp_GetJpegColorSpace() override { return FromLib(fDecomp.jpeg_color_space); }
  void Decomp_SetDCTMethod(ZVJ_DCT_METHOD method) override { fDecomp.dct_method = ToLib(method); }
  uint8_t Decomp_GetDensityUnit() override { return fDecomp.density_unit; }
  uint16_t Decomp_GetXDensity() override { return fDecomp.X_density; }
  uint16_t Decomp_GetYDensity() override { return fDecomp.Y_density; }
  bool Decomp_GetProgressiveMode() override { return fDecomp.progressive_mode != 0; }
  int32_t Decomp_FirstRowNotReached() override {
    // Only in a single-scan file does the row order match the data order. With several scans a
    // break can leave every row present but coarse, so no row number would be right.
    if (!fDecompCreated || !fSrc.hitEnd || fDecomp.progressive_mode || fMultiScan) return -1;
    return fSrc.endScanline;
  }
  bool Decomp_AllCoefficientsSent() override {
    // Files that are not progressive have no per-coefficient precision table, and for them the
    // answer is true.
    if (!fDecompCreated || !fDecomp.progressive_mode || !fDecomp.coef_bits) return true;
    // coef_bits holds -1 for a coefficient no scan has sent, 0 for full precision, and otherwise
    // the number of low bits still missing. A single entry of 1, one refinement scan short, is
    // enough to return false.
    for (int c = 0; c < fDecomp.num_components; ++c)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (fDecomp.coef_bits[c][k] != 0) return false;
    return true;
  }
  int32_t Decomp_GetImageWidth() override { return static_cast<int32_t>(fDecomp.image_width); }
  int32_t Decomp_GetImageHeight() override { return static_cast<int32_t>(fDecomp.image_height); }
  int32_t Decomp_GetNumComponents() override { return fDecomp.num_components; }
  void Decomp_SetScale(uint32_t num, uint32_t den) override {
    fDecomp.scale_num = num;
    fDecomp.scale_denom = den;
  }
  bool Decomp_CalcOutputDimensions(int32_t& width, int32_t& height) override {
    // The outputs are zeroed first, so a failure leaves no stale size behind. The library works
    // from the header and the scale, so call Decomp_ReadHeader and Decomp_SetScale before this.
    width = height = 0;
    if (!fDecompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_calc_output_dimensions(&fDecomp);
    width = static_cast<int32_t>(fDecomp.output_width);
    height = static_cast<int32_t>(fDecomp.output_height);
    return true;
  }

  // ---- 3 ----
  void* Decomp_GetMarkerList() override { return fDecompCreated ? fDecomp.marker_list : nullptr; }
  // These accessors cast without checking, so the caller must stop at nullptr. The records belong
  // to the library and stay valid until the decompression is finished, aborted or destroyed.
  uint8_t GetMarkerID(void* m) override { return static_cast<uint8_t>(static_cast<jpeg_saved_marker_ptr>(m)->marker); }
  const uint8_t* GetMarkerData(void* m) override { return static_cast<jpeg_saved_marker_ptr>(m)->data; }
  // This is the number of bytes kept, which is smaller than the marker's length in the file when
  // the limit given to Decomp_SaveMarkers cut it short.
  uint32_t GetMarkerLength(void* m) override { return static_cast<jpeg_saved_marker_ptr>(m)->data_length; }
  void* GetMarkerNext(void* m) override { return static_cast<jpeg_saved_marker_ptr>(m)->next; }
  bool HasMarkers() override { return Decomp_GetMarkerList() != nullptr; }

  // ---- 4 ----
  bool Comp_AllocCompStruct() override {
    std::memset(&fComp, 0, sizeof fComp);
    fCompAllocated = true;
    return true;
  }
  void Comp_FreeCompStruct() override {
    Comp_DestroyCompress();
    fCompAllocated = false;
  }
  void Comp_SetErrorManager() override { fComp.err = &fErr.pub; }
  bool Comp_CreateCompress() override {
    if (!fCompAllocated || !fErrCreated) return false;
    if (fCompCreated) return true;
    fComp.err = &fErr.pub;
    if (setjmp(fErr.jump)) return false;
    jpeg_create_compress(&fComp);
    fCompCreated = true;
    fProgressMgr.progress_monitor = ZVJpegProgressMonitor;
    fComp.progress = &fProgressMgr;
    return true;
  }
  void Comp_DestroyCompress() override {
    if (!fCompCreated) return;
    fCompCreated = false;
    if (setjmp(fErr.jump)) return;
    jpeg_destroy_compress(&fComp);
  }
  bool Comp_SetupWriteStream(TZVStream& stream) override {
    if (!fCompCreated) return false;
    if (fOutBuffer.empty()) fOutBuffer.resize(kBufferSize);
    fDest.pub.init_destination = ZVJpegInitDestination;
    fDest.pub.empty_output_buffer = ZVJpegEmptyOutputBuffer;
    fDest.pub.term_destination = ZVJpegTermDestination;
    fDest.stream = &stream;
    fDest.buffer = fOutBuffer.data();
    fComp.dest = &fDest.pub;
    return true;
  }
  void Comp_CleanupWriteStream() override { fDest.stream = nullptr; }
  void Comp_SetImageWidth(int32_t w) override { fComp.image_width = static_cast<JDIMENSION>(w); }
  void Comp_SetImageHeight(int32_t h) override { fComp.image_height = static_cast<JDIMENSION>(h); }
  void Comp_SetInputComponents(int32_t c) override { fComp.input_components = c; }
  void Comp_SetInColorSpace(ZVJ_COLOR_SPACE cs) override { fComp.in_color_space = ToLib(cs); }
  bool Comp_SetColorSpace(ZVJ_COLOR_SPACE cs) override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_set_colorspace(&fComp, ToLib(cs));
    return true;
  }
  // Needs the input components and colour space first. It resets density, DCT method, coding
  // optimization and smoothing, so those setters belong after it. Comp_SetColorSpace in turn
  // resets the sampling factors and the JFIF flag, so it comes before Comp_SetSampleFactor and
  // Comp_SetWriteJFIFHeader.
  bool Comp_SetDefaults() override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_set_defaults(&fComp);
    return true;
  }
  void Comp_SetDensityUnit(uint8_t unit) override { fComp.density_unit = unit; }
  void Comp_SetXDensity(uint16_t d) override { fComp.X_density = d; }
  void Comp_SetYDensity(uint16_t d) override { fComp.Y_density = d; }
  void Comp_SetDCTMethod(ZVJ_DCT_METHOD method) override { fComp.dct_method = ToLib(method); }
  void Comp_SetOptimizeCoding(bool optimize) override { fComp.optimize_coding = optimize ? TRUE : FALSE; }
  void Comp_SetSmoothingFactor(int32_t factor) override { fComp.smoothing_factor = factor; }
  bool Comp_SetQuality(int32_t quality, bool baseline) override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_set_quality(&fComp, quality, baseline ? TRUE : FALSE);
    return true;
  }
  void Comp_SetSampleFactor(int32_t index, int32_t h, int32_t v) override {
    // comp_info is null until Comp_SetDefaults has allocated it, and an early call or a bad index
    // is ignored silently.
    if (!fComp.comp_info || index < 0 || index >= fComp.num_components) return;
    fComp.comp_info[index].h_samp_factor = h;
    fComp.comp_info[index].v_samp_factor = v;
  }
  void Comp_SetWriteJFIFHeader(bool write) override { fComp.write_JFIF_header = write ? TRUE : FALSE; }
  bool Comp_SimpleProgression() override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    // Builds the scan script from the component count and colour space in force, so it has to
    // follow the calls that set them.
    jpeg_simple_progression(&fComp);
    return true;
  }
  bool Comp_StartCompress(bool writeAllTables) override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_start_compress(&fComp, writeAllTables ? TRUE : FALSE);
    return true;
  }
  // The library accepts markers only after Comp_StartCompress and before the first scanline is
  // written.
  bool Comp_WriteMarker(int32_t markerID, const uint8_t* data, uint32_t length) override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    jpeg_write_marker(&fComp, markerID, data, length);
    return true;
  }
  int32_t Comp_GetNextScanlineIndex() override { return static_cast<int32_t>(fComp.next_scanline); }
  bool Comp_WriteScanlines(uint8_t** scanlines, uint32_t maxLines, uint32_t& linesWritten) override {
    linesWritten = 0;
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    linesWritten = jpeg_write_scanlines(&fComp, scanlines, maxLines);
    return true;
  }
  bool Comp_FinishCompress() override {
    if (!fCompCreated) return false;
    if (setjmp(fErr.jump)) return false;
    // Flushes the rest of the output through term_destination, so the file is incomplete until
    // this succeeds. The write stream must stay attached until then.
    jpeg_finish_compress(&fComp);
    return true;
  }

  // ---- 5 ----
  bool Transform(const uint8_t* data, int64_t size, TZVJpegTransformOp op, bool trim, bool perfect,
                 bool forceGrayscale, bool progressive, bool copyMarkers, bool crop, int32_t xOffset,
                 int32_t yOffset, int32_t newWidth, int32_t newHeight, std::vector<uint8_t>& out,
                 std::string& error) override;

 private:
  jpeg_decompress_struct fDecomp;
  jpeg_compress_struct fComp;
  // Shared by the decompressor and the compressor, including the jump buffer, warning counts and
  // progress pointer.
  TErrorMgr fErr;
  TSourceMgr fSrc;
  TDestMgr fDest;
  jpeg_progress_mgr fProgressMgr;
  // Sized on first use and kept for later images, so the raw pointer held in fSrc stays valid.
  std::vector<JOCTET> fInBuffer;
  std::vector<JOCTET> fOutBuffer;
  bool fDecompAllocated = false;
  bool fDecompCreated = false;
  bool fCompAllocated = false;
  bool fCompCreated = false;
  bool fErrCreated = false;
  bool fMultiScan = true;
};

int TransformOpToTJ(TZVJpegTransformOp op) {
  switch (op) {
    case zvjtFlipHorizontal: return TJXOP_HFLIP;
    case zvjtFlipVertical: return TJXOP_VFLIP;
    case zvjtTranspose: return TJXOP_TRANSPOSE;
    case zvjtTransverse: return TJXOP_TRANSVERSE;
    case zvjtRotate90: return TJXOP_ROT90;
    case zvjtRotate180: return TJXOP_ROT180;
    case zvjtRotate270: return TJXOP_ROT270;
    default: return TJXOP_NONE;
  }
}

// TurboJPEG keeps its own error handling inside its calls; nothing jumps out of them.
bool TZVNativeJPEG::Transform(const uint8_t* data, int64_t size, TZVJpegTransformOp op, bool trim, bool perfect,
                              bool forceGrayscale, bool progressive, bool copyMarkers, bool crop, int32_t xOffset,
                              int32_t yOffset, int32_t newWidth, int32_t newHeight, std::vector<uint8_t>& out,
                              std::string& error) {
  out.clear();
  // TurboJPEG takes the size as unsigned long, which has 32 bits on some platforms, so a larger
  // size is refused rather than cut by the casts below.
  if (!data || size <= 0 || static_cast<uint64_t>(size) > ULONG_MAX) {
    error = "no JPEG data";
    return false;
  }
  tjhandle h = tjInitTransform();
  if (!h) {
    error = "cannot start the transformation";
    return false;
  }
  tjtransform xf;
  std::memset(&xf, 0, sizeof xf);
  xf.op = TransformOpToTJ(op);
  xf.options = (trim ? TJXOPT_TRIM : 0) | (perfect ? TJXOPT_PERFECT : 0) | (forceGrayscale ? TJXOPT_GRAY : 0) |
               (progressive ? TJXOPT_PROGRESSIVE : 0) | (copyMarkers ? 0 : TJXOPT_COPYNONE) | (crop ? TJXOPT_CROP : 0);
  if (crop) {
    // The corner moves to the block grid above and left of it, the region growing by as much
    // (the grid of the transformed image: its blocks are turned with it).
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    // The header supplies the size for clipping and the subsampling for the grid. The range check
    // on subsamp guards the two table lookups that follow.
    if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &width, &height, &subsamp, &colorspace) != 0 ||
        subsamp < 0 || subsamp >= TJ_NUMSAMP) {
      const char* msg = tjGetErrorStr2(h);
      error = msg && *msg ? msg : "unreadable JPEG header";
      tjDestroy(h);
      return false;
    }
    // TurboJPEG aligns to the source's MCU grid, also for a grey result.
    int mcuW = tjMCUWidth[subsamp], mcuH = tjMCUHeight[subsamp];
    // These four operations swap width and height, and the block grid swaps too: 16x8 blocks in a
    // 4:2:2 source become 8x16 in the result.
    const bool transposed = op == zvjtTranspose || op == zvjtTransverse || op == zvjtRotate90 || op == zvjtRotate270;
    if (transposed) std::swap(mcuW, mcuH);
    // With 16-pixel blocks, an xOffset of 21 and a newWidth of 100, ax is 16 and the region
    // becomes 105 wide. The right edge stays at 121, and the result holds 5 extra columns on the
    // left.
    const int ax = xOffset - xOffset % mcuW, ay = yOffset - yOffset % mcuH;
    xf.r.x = ax;
    xf.r.y = ay;
    xf.r.w = newWidth + (xOffset - ax);
    xf.r.h = newHeight + (yOffset - ay);
    const int outW = transposed ? height : width, outH = transposed ? width : height;
    if (xf.r.x >= outW || xf.r.y >= outH) {
      error = "the crop region lies outside the image";
      tjDestroy(h);
      return false;
    }
    // Clips the region to the transformed image. For x = 16 and a width of 105 in an image 110
    // wide, 94 columns remain.
    xf.r.w = std::min(xf.r.w, outW - xf.r.x);
    xf.r.h = std::min(xf.r.h, outH - xf.r.y);
  }
  // A null pointer with size 0 has TurboJPEG allocate the result itself, which is why it must be
  // released with tjFree.
  unsigned char* dst = nullptr;
  unsigned long dstSize = 0;
  const int rc = tjTransform(h, data, static_cast<unsigned long>(size), 1, &dst, &dstSize, &xf, 0);
  bool ok = rc == 0 && dst && dstSize > 0;
  if (ok) {
    // Catches a failed allocation here so that dst and the handle are still released below.
    try {
      out.assign(dst, dst + dstSize);
    } catch (...) {
      ok = false;
      error = "out of memory";
    }
  } else {
    // The text belongs to the handle, so it is copied into error before tjDestroy.
    const char* msg = tjGetErrorStr2(h);
    error = msg && *msg ? msg : "the transformation failed";
  }
  if (dst) tjFree(dst);
  tjDestroy(h);
  return ok;
}

}  // namespace

std::unique_ptr<TZVGenericJPEG> CreateNativeJPEG() { return std::make_unique<TZVNativeJPEG>(); }

}  // namespace zelvaro
