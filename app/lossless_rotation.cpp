/*
 * Collects turns and flips as 2 × 2 matrices and writes the result into a JPEG file without
 * decoding its pixels. TZVTurn::Then multiplies each step into one matrix, and JpegOp translates
 * the total into a single JPEG operation. ZVSaveJpegTurned converts the turn to the file's own
 * orientation, transforms the bytes in memory, and replaces the file only after a complete copy
 * has been written beside it.
 */
#include "app/lossless_rotation.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "io/codecs/jpeg/jpeg_transform.h"

namespace zelvaro {
namespace {

TZVTurn Mat(int a, int b, int c, int d) { return TZVTurn{a, b, c, d}; }

// The later step is the left factor. Rotate90 (0, -1, 1, 0) multiplied by itself gives (-1, 0, 0,
// -1), which is the matrix for Rotate180.
TZVTurn Mul(const TZVTurn& b, const TZVTurn& a) {  // a, then b
  return Mat(b.M00 * a.M00 + b.M01 * a.M10, b.M00 * a.M01 + b.M01 * a.M11, b.M10 * a.M00 + b.M11 * a.M10,
             b.M10 * a.M01 + b.M11 * a.M11);
}

// Swapping M01 and M10 inverts a matrix only because these are pure turns and flips: Rotate90 (0,
// -1, 1, 0) becomes (0, 1, -1, 0), which is Rotate270.
TZVTurn Inverse(const TZVTurn& t) { return Mat(t.M00, t.M10, t.M01, t.M11); }  // orthogonal

bool Same(const TZVTurn& a, const TZVTurn& b) {
  return a.M00 == b.M00 && a.M01 == b.M01 && a.M10 == b.M10 && a.M11 == b.M11;
}

TZVTurn OfOp(TZVOrientationOp op) {
  switch (op) {
    // With y downwards, (1, 0) goes to (0, 1), so the right side moves to the bottom: a clockwise
    // turn.
    case zvoRotate90: return Mat(0, -1, 1, 0);
    case zvoRotate180: return Mat(-1, 0, 0, -1);
    case zvoRotate270: return Mat(0, 1, -1, 0);
    case zvoFlipHorizontal: return Mat(-1, 0, 0, 1);
    case zvoFlipVertical: return Mat(1, 0, 0, -1);
    default: return TZVTurn{};
  }
}

}  // namespace

void TZVTurn::Then(TZVOrientationOp op) { *this = Mul(OfOp(op), *this); }

TZVJpegTransformOp TZVTurn::JpegOp() const {
  struct TRow {
    TZVTurn T;
    TZVJpegTransformOp Op;
  };
  static const TRow kRows[] = {
      {Mat(1, 0, 0, 1), zvjtNone},           {Mat(-1, 0, 0, 1), zvjtFlipHorizontal},
      {Mat(1, 0, 0, -1), zvjtFlipVertical},  {Mat(0, 1, 1, 0), zvjtTranspose},
      {Mat(0, -1, -1, 0), zvjtTransverse},   {Mat(0, -1, 1, 0), zvjtRotate90},
      {Mat(-1, 0, 0, -1), zvjtRotate180},    {Mat(0, 1, -1, 0), zvjtRotate270},
  };
  // The eight rows are all the turns and flips of a square, and products of them stay among them,
  // so a turn built up with Then finds its row.
  for (const TRow& r : kRows)
    if (Same(r.T, *this)) return r.Op;
  return zvjtNone;
}

TZVTurn TZVTurn::OfExifOrientation(int32_t orientation) {
  switch (orientation) {
    case 2: return Mat(-1, 0, 0, 1);
    case 3: return Mat(-1, 0, 0, -1);
    case 4: return Mat(1, 0, 0, -1);
    case 5: return Mat(0, 1, 1, 0);
    case 6: return Mat(0, -1, 1, 0);
    case 7: return Mat(0, -1, -1, 0);
    case 8: return Mat(0, 1, -1, 0);
    // Orientation 1 and values outside 1..8 leave the picture as it is stored.
    default: return TZVTurn{};
  }
}

bool ZVSaveJpegTurned(const std::string& path, const TZVTurn& turn, int32_t exifOrientation, std::string& reason) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Does not follow links. A symbolic link is refused because the rename below would replace the
  // link itself and leave its target unturned.
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) {
    reason = "not a regular file; not replaced";
    return false;
  }
  // The tag stays in the file: shown = E · file, so the file turns by E⁻¹ · turn · E.
  const TZVTurn e = TZVTurn::OfExifOrientation(exifOrientation);
  // For orientation 6 and a horizontal flip of the shown picture, Mul(turn, e) is (0, 1, 1, 0),
  // and the inverse of e, (0, 1, -1, 0), turns that into (1, 0, 0, -1): a vertical flip in the
  // file.
  const TZVTurn inFile = Mul(Inverse(e), Mul(turn, e));
  std::vector<uint8_t> in;
  {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      reason = "cannot read the file";
      return false;
    }
    in.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
      reason = "read error";
      return false;
    }
  }
  TZVJpegTransformOptions o;
  o.Op = inFile.JpegOp();
  o.Perfect = true;  // never drop the partial edge blocks
  o.CopyMarkers = true;
  std::vector<uint8_t> out;
  TZVCodecIssue issue;
  if (!ZVJpegTransform(in, o, out, issue)) {
    reason = "no lossless transform (" + CodecIssueText(issue) + "); use Save As";
    return false;
  }
  static std::atomic<uint32_t> counter{0};
  // The process id and the counter keep simultaneous saves apart. The file lies in the same folder
  // because a rename cannot cross file systems.
  const std::string temp = path + ".zvrotate-" + std::to_string(static_cast<long>(getpid())) + "-" +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  // The "x" makes the call fail if the name already exists, so no other file is overwritten.
  std::FILE* f = std::fopen(temp.c_str(), "wbx");
  if (f == nullptr) {
    reason = "cannot create a file beside it";
    return false;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Each call stands left of `&& ok` so that it runs even after a failure; the file must be closed
  // in any case. fflush comes before fsync, which cannot see data still in the stdio buffer.
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok) fs::permissions(temp, fs::status(path, ec).permissions(), ec);
  if (ok) {
    // The old file stays complete under its name up to this step, and a failure before it or in it
    // leaves that file in place.
    fs::rename(temp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    fs::remove(temp, ec);
    reason = "write error";
  }
  return ok;
}

}  // namespace zelvaro
