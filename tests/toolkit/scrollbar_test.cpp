/*
 * Pins down how a scroll bar treats values written by code and values produced by the user. Code
 * may set any position from Min to Max, while user scrolling stops earlier by the page size; both
 * paths raise OnChange when the position changes. The backend's DragScrollBar and ScrollBarAction
 * stand for the user, and most bars here need neither a form nor an owner.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

class ScrollBarTest : public HeadlessTest {};

TEST_F(ScrollBarTest, PageSizeAboveMaxIsIgnored) {
  TScrollBar sb(nullptr);
  sb.SetMax(65536);
  sb.SetPageSize(1000);
  EXPECT_EQ(sb.PageSize(), 1000);
  sb.SetPageSize(65537);  // above Max: the previous value stays
  EXPECT_EQ(sb.PageSize(), 1000);
  sb.SetPageSize(65536);  // equal to Max is accepted
  EXPECT_EQ(sb.PageSize(), 65536);
  sb.SetPageSize(-1);
  EXPECT_EQ(sb.PageSize(), 65536);
}

TEST_F(ScrollBarTest, PositionIsClampedAndChangeRaisedBeforeReturn) {
  TScrollBar sb(nullptr);
  sb.SetMax(100);
  std::vector<Integer> seen;
  sb.OnChange = [&](TObject* s) { seen.push_back(static_cast<TScrollBar*>(s)->Position()); };
  struct Case {
    Integer write, expect;
    size_t events;
  };
  // The events column is a running total: repeating 50 adds nothing, 500 is clamped to 100 and
  // counts, -7 is clamped to 0 and counts, and the final 0 changes nothing.
  const Case cases[] = {{50, 50, 1}, {50, 50, 1}, {500, 100, 2}, {-7, 0, 3}, {0, 0, 3}};
  for (const Case& c : cases) {
    sb.SetPosition(c.write);
    EXPECT_EQ(sb.Position(), c.expect) << "write " << c.write;
    EXPECT_EQ(seen.size(), c.events) << "write " << c.write;  // raised before SetPosition returned
  }
  EXPECT_EQ(seen, (std::vector<Integer>{50, 100, 0}));
}

TEST_F(ScrollBarTest, MaxBelowMinRaisesAndShrinkingMaxReclampsPosition) {
  TScrollBar sb(nullptr);
  sb.SetMax(100);
  sb.SetPosition(80);
  int changes = 0;
  sb.OnChange = [&](TObject*) { ++changes; };
  // Shrinking Max below the current 80 pulls the position to 60 and counts as one change.
  sb.SetMax(60);
  EXPECT_EQ(sb.Position(), 60);
  EXPECT_EQ(changes, 1);
  // Min is still 0, so -1 would put Max below it; the throw must leave the old Max in place.
  EXPECT_THROW(sb.SetMax(-1), EInvalidOperation);
  EXPECT_EQ(sb.Max(), 60);
}

TEST_F(ScrollBarTest, ReentrantWritesFromOnChangeWork) {
  TScrollBar sb(nullptr);
  sb.SetMax(1000);
  std::vector<Integer> seen;
  sb.OnChange = [&](TObject*) {
    seen.push_back(sb.Position());
    // Snap to multiples of 10; the nested write raises its own OnChange.
    if (sb.Position() % 10 != 0) sb.SetPosition(sb.Position() / 10 * 10);
  };
  sb.SetPosition(57);
  EXPECT_EQ(sb.Position(), 50);
  EXPECT_EQ(seen, (std::vector<Integer>{57, 50}));
}

TEST_F(ScrollBarTest, UserScrollingReachesMaxMinusPageSizePlusOne) {
  TScrollBar sb(nullptr);
  sb.SetMax(65536);
  sb.SetPageSize(16384);
  sb.SetSmallChange(100);
  sb.SetLargeChange(5000);
  // This is 49153, the highest position at which a page of 16384 still ends at Max, counting both
  // ends.
  const Integer userMax = 65536 - 16384 + 1;
  EXPECT_EQ(sb.UserMax(), userMax);
  hb->DragScrollBar(&sb, 70000);
  EXPECT_EQ(sb.Position(), userMax);
  hb->ScrollBarAction(&sb, scTop);
  EXPECT_EQ(sb.Position(), 0);
  hb->ScrollBarAction(&sb, scBottom);
  EXPECT_EQ(sb.Position(), userMax);
  hb->ScrollBarAction(&sb, scPageUp);
  EXPECT_EQ(sb.Position(), userMax - 5000);
  hb->ScrollBarAction(&sb, scLineDown);
  // One page up gave 44153 and one line down adds 100, giving 44253; the next page down would
  // reach 49253 and is held at 49153.
  EXPECT_EQ(sb.Position(), userMax - 4900);
  hb->ScrollBarAction(&sb, scPageDown);
  EXPECT_EQ(sb.Position(), userMax);  // clamped
  // Page size 0: the user reaches Max itself.
  sb.SetPageSize(0);
  hb->ScrollBarAction(&sb, scBottom);
  EXPECT_EQ(sb.Position(), 65536);
  // Code may still write Max.
  sb.SetPageSize(16384);
  sb.SetPosition(65536);
  EXPECT_EQ(sb.Position(), 65536);
}

TEST_F(ScrollBarTest, OnScrollSeesCodeAndMayChangeThePosition) {
  TScrollBar sb(nullptr);
  sb.SetMax(100);
  std::vector<TScrollCode> codes;
  sb.OnScroll = [&](TObject*, TScrollCode code, Integer& pos) {
    codes.push_back(code);
    // pos is a reference, so the handler's value replaces the dragged one before it is stored.
    if (code == scTrack) pos = 42;
  };
  int changes = 0;
  sb.OnChange = [&](TObject*) { ++changes; };
  hb->DragScrollBar(&sb, 90);
  EXPECT_EQ(codes, (std::vector<TScrollCode>{scTrack, scPosition, scEndScroll}));
  EXPECT_EQ(sb.Position(), 90);  // scTrack was turned into 42, scPosition then 90
  // The two changes are 0 to 42 and 42 to 90; scEndScroll brings no third.
  EXPECT_EQ(changes, 2);
}

TEST_F(ScrollBarTest, KindSwapsTheSizeOutsideLoading) {
  TScrollBar sb(nullptr);
  sb.SetBounds(0, 0, 200, 17);
  sb.SetKind(sbVertical);
  EXPECT_EQ(sb.Width(), 17);
  EXPECT_EQ(sb.Height(), 200);
  // Setting the same kind again must not swap width and height back.
  sb.SetKind(sbVertical);
  EXPECT_EQ(sb.Width(), 17);
}

TEST_F(ScrollBarTest, AnExceptionInOnChangeFromUserScrollIsReported) {
  auto* form = TForm::Create<TForm>(nullptr);
  auto* sb = new TScrollBar(form);
  sb->SetParent(form);
  sb->OnChange = [](TObject*) { throw std::runtime_error("boom"); };
  hb->ScrollBarAction(sb, scLineDown);
  // The position was stored before OnChange threw, and the exception stays inside the scroll
  // action and is counted by the application.
  EXPECT_EQ(sb->Position(), 1);
  EXPECT_EQ(Application().ExceptionCount(), 1);
  EXPECT_EQ(Application().LastExceptionMessage(), "boom");
  delete form;
}

}  // namespace
}  // namespace zelvaro
