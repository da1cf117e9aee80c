// Gathered writes (TZVStream::WriteSpans): the file stream's positional path against the plain
// one-span-at-a-time default.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/stream.h"
#include "support/paths.h"

using namespace zelvaro;

namespace {

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(StreamSpans, FileStreamWritesAllSpansInOrderFromItsPosition) {
  // More spans than one system call takes, empty spans among them, after buffered bytes; the
  // stream goes on at the end of the spans.
  std::vector<std::vector<uint8_t>> pieces;
  for (int i = 0; i < 2600; ++i) pieces.emplace_back(static_cast<size_t>(i % 7 == 0 ? 0 : 1 + (i * 37) % 300), static_cast<uint8_t>(i));
  std::vector<TZVWriteSpan> spans;
  for (const auto& p : pieces) spans.push_back({p.data(), static_cast<int64_t>(p.size())});

  TZVMemoryStream expected;
  ASSERT_TRUE(expected.WriteString("head"));
  ASSERT_TRUE(expected.WriteSpans(spans.data(), static_cast<int64_t>(spans.size())));
  ASSERT_TRUE(expected.WriteString("tail"));

  const std::string name = (test::ScratchDir() / "spans.bin").string();
  {
    TZVFileStream f(name, fmCreate);
    ASSERT_TRUE(f.WriteString("head"));
    ASSERT_TRUE(f.WriteSpans(spans.data(), static_cast<int64_t>(spans.size())));
    EXPECT_EQ(f.Position(), expected.Size() - 4);
    ASSERT_TRUE(f.WriteString("tail"));
    EXPECT_EQ(f.Size(), expected.Size());
    // Overwriting in the middle goes through the same position bookkeeping.
    ASSERT_TRUE(f.SetPosition(2));
    const uint8_t x[2] = {'X', 'Y'};
    const TZVWriteSpan one[2] = {{x, 1}, {x + 1, 1}};
    ASSERT_TRUE(f.WriteSpans(one, 2));
    EXPECT_EQ(f.Position(), 4);
  }
  std::vector<uint8_t> want(static_cast<const uint8_t*>(expected.Memory()),
                            static_cast<const uint8_t*>(expected.Memory()) + expected.Size());
  want[2] = 'X';
  want[3] = 'Y';
  EXPECT_EQ(ReadFile(name), want);
}

TEST(StreamSpans, FailuresAreReported) {
  const std::string name = (test::ScratchDir() / "ro.bin").string();
  { TZVFileStream f(name, fmCreate); }
  const uint8_t b[3] = {1, 2, 3};
  const TZVWriteSpan span{b, 3};
  TZVFileStream ro(name, fmOpenRead);
  EXPECT_FALSE(ro.WriteSpans(&span, 1));
  const TZVWriteSpan negative{b, -1};
  TZVFileStream rw(name, fmOpenReadWrite);
  EXPECT_FALSE(rw.WriteSpans(&negative, 1));
  EXPECT_TRUE(rw.WriteSpans(nullptr, 0));
  EXPECT_EQ(rw.Size(), 0);
}
