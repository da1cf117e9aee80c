/*
 * Checks how a progress record, once bound by InitProgress or InitProgressNoEvent, passes
 * percentages to a callback and tells the worker through DoProgress whether to go on.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "io/progress.h"

using namespace zelvaro;

TEST(Progress, DeduplicatesPercentagesAndHonoursAbort) {
  TZVAbortFlag abort{true};
  TProgressRec rec;
  std::vector<int> seen;
  int sender = 0;
  InitProgress(&sender, &abort, rec, [&](void* s, int32_t per) {
    EXPECT_EQ(s, &sender);
    seen.push_back(per);
  });
  abort = false;
  EXPECT_TRUE(DoProgress(rec, 0));
  EXPECT_TRUE(DoProgress(rec, 0));
  EXPECT_TRUE(DoProgress(rec, 5));
  EXPECT_TRUE(DoProgress(rec, 5));
  // Reports of 0, 0, 5 and 5 arrive as 0 and 5: a repeated percentage skips the callback yet still
  // returns true.
  EXPECT_EQ(seen, (std::vector<int>{0, 5}));
  rec.Abort();
  EXPECT_FALSE(DoProgress(rec, 6));
  EXPECT_TRUE(rec.Aborted());
}

TEST(Progress, EventExceptionIsSwallowedAndNoFlagMeansContinue) {
  TProgressRec rec;
  InitProgress(nullptr, nullptr, rec, [](void*, int32_t) { throw std::runtime_error("boom"); });
  EXPECT_TRUE(DoProgress(rec, 1));
  TZVAbortFlag flag{true};
  InitProgressNoEvent(&flag, /*reset=*/true, rec);
  EXPECT_FALSE(flag.load());
  EXPECT_TRUE(DoProgress(rec, 50));
}
