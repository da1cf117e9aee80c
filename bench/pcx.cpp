// Times reads of a PCX file: bench_pcx FILE [ROUNDS] (see bench/small_bench_util.h).
#include "bench/small_bench_util.h"
#include "io/codecs/pcx/pcx.h"

using namespace zelvaro;

int main(int argc, char** argv) {
  return bench::RunReadBench(argc, argv, "bench_pcx", [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
    return ReadPCXStream(s, &b, p, false, r, 0);
  });
}
