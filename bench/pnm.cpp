// Times reads of a PNM file: bench_pnm FILE [ROUNDS] (see bench/small_bench_util.h).
#include "bench/small_bench_util.h"
#include "io/codecs/pnm/pnm.h"

using namespace zelvaro;

int main(int argc, char** argv) {
  return bench::RunReadBench(argc, argv, "bench_pnm", [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
    return ReadPXMStream(s, &b, p, false, r);
  });
}
