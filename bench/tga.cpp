// Times reads of a TGA file: bench_tga FILE [ROUNDS] (see bench/small_bench_util.h).
#include "bench/small_bench_util.h"
#include "image/mask.h"
#include "io/codecs/tga/tga.h"

using namespace zelvaro;

int main(int argc, char** argv) {
  return bench::RunReadBench(argc, argv, "bench_tga", [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
    std::unique_ptr<TZVMask> mask;
    return ReadTGAStream(s, &b, p, false, mask, false, r);
  });
}
