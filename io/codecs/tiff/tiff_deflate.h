// Deflate decoding (TIFF compression 8 and 32946, zlib format) of one strip or tile, in pieces
// of any size. The caller asks for exactly the bytes the block must hold, so inflation stops at
// the expected size however much the data would expand to (no growing buffer, no bomb).
// zlib stays behind this unit: no zlib header appears here.
#pragma once

#include <cstdint>
#include <memory>

namespace zelvaro {

class TZVInflater {
 public:
  enum TState : int32_t {
    infRunning,  // more output may follow
    infEnded,    // the stream ended
    infNoData,   // the input ended before the stream did
    infFailed,   // zlib reported damaged data (or could not start)
  };

  TZVInflater();
  ~TZVInflater();
  TZVInflater(const TZVInflater&) = delete;
  TZVInflater& operator=(const TZVInflater&) = delete;

  // Starts inflating `size` bytes at `data` (kept by the caller until decoding is done).
  void Start(const uint8_t* data, int64_t size);
  // Writes up to `count` bytes to `out`; returns how many (fewer only when the state is no
  // longer infRunning).
  int64_t Read(uint8_t* out, int64_t count);
  TState State() const { return fState; }
  // zlib's message for a failure, or "".
  const char* Message() const { return fMessage; }

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
  TState fState = infNoData;
  const char* fMessage = "";
};

}  // namespace zelvaro
