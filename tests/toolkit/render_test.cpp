/*
 * Checks painting on a headless backend in two ways: by reading pixels from a rendered bitmap, and
 * by recording the clip rectangle of each paint. Children are parented to a form and placed before
 * Show; RenderForm then returns a picture of the form, while Pump delivers repaints that are still
 * pending. Painter serves both ways, since it draws known colours and logs its clips.
 */
#include <gtest/gtest.h>

#include "core/system_info.h"
#include "toolkit/forms.h"
#include "toolkit/stdctrls.h"
#include "toolkit_fixture.h"

namespace zelvaro {
namespace {

using test::HeadlessTest;

// A custom control that paints a known picture and records its clip rectangles.
class Painter : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  std::vector<TRect> clips;

 protected:
  void Paint() override {
    // One entry is added per paint, so the vector's size counts paints and its last entry is the
    // area the latest paint was limited to.
    clips.push_back(Canvas().ClipRect());
    Canvas().Brush().SetColor(clBlue);
    Canvas().FillRect(ClientRect());
    Canvas().Brush().SetColor(clYellow);
    Canvas().FillRect(Rect(0, 0, 1, 1));
  }
};

class RenderTest : public HeadlessTest {};

TEST_F(RenderTest, FormsRenderTheirControlsInTheirPlaces) {
  auto* f = Application().CreateForm<TForm>();
  f->SetClientSize(100, 60);
  f->SetColor(clGreen);
  auto* p = new Painter(f);
  p->SetParent(f);
  p->SetBounds(10, 5, 30, 20);
  p->SetBorderStyle(bsSingle);
  f->Show();
  TBitmap shot = hb->RenderForm(f);
  ASSERT_EQ(shot.Width(), 100);
  ASSERT_EQ(shot.Height(), 60);
  EXPECT_EQ(shot.Pixel(0, 0), clGreen);
  // Painter sits at (10, 5) and the border takes one pixel, so 10 + 1 and 5 + 1 give the yellow
  // client origin.
  EXPECT_EQ(shot.Pixel(11, 6), clYellow);  // client (0,0) inside the one-pixel border
  EXPECT_EQ(shot.Pixel(20, 15), clBlue);
  EXPECT_NE(shot.Pixel(10, 5), clBlue);  // the border
  EXPECT_EQ(shot.Pixel(45, 15), clGreen);
}

TEST_F(RenderTest, InvalidateRepaintsOnlyTheInvalidRectangle) {
  auto* f = Application().CreateForm<TForm>();
  auto* p = new Painter(f);
  p->SetParent(f);
  p->SetBounds(0, 0, 50, 50);
  f->Show();
  hb->Pump();
  // The pump above takes the paint caused by Show, and clearing here leaves just the paint this
  // test asks for.
  p->clips.clear();
  p->InvalidateRect(Rect(5, 6, 10, 12));
  EXPECT_TRUE(p->clips.empty());  // not before the pump
  hb->Pump();
  ASSERT_EQ(p->clips.size(), 1u);
  EXPECT_EQ(p->clips[0], Rect(5, 6, 10, 12));
  p->clips.clear();
  p->Repaint();  // Invalidate + Update: painted at once
  ASSERT_EQ(p->clips.size(), 1u);
  EXPECT_EQ(p->clips[0], Rect(0, 0, 50, 50));
  // A hidden control is not painted.
  p->Hide();
  p->clips.clear();
  p->Invalidate();
  hb->Pump();
  EXPECT_TRUE(p->clips.empty());
}

TEST_F(RenderTest, StandardControlsDrawSomething) {
  auto* f = Application().CreateForm<TForm>();
  f->SetClientSize(300, 200);
  f->SetColor(clWhite);
  auto* sb = new TScrollBar(f);
  sb->SetParent(f);
  sb->SetBounds(0, 0, 200, 17);
  auto* label = new TLabel(f);
  label->SetParent(f);
  label->SetTop(40);
  label->SetCaption("Zoom 100%");
  auto* check = new TCheckBox(f);
  check->SetParent(f);
  check->SetTop(60);
  check->SetCaption("Preview");
  check->SetChecked(true);
  auto* progress = new TProgressBar(f);
  progress->SetParent(f);
  progress->SetTop(90);
  progress->SetPosition(50);
  f->Show();
  TBitmap shot = hb->RenderForm(f);
  EXPECT_EQ(label->Width(), 9 * 6);  // auto-sized to the built-in font
  EXPECT_NE(shot.Pixel(5, 8), clWhite);
  // Position 50 out of the default 100 fills the left half of the bar, so x = 5 is highlighted and
  // x = 140 lies beyond the fill.
  EXPECT_EQ(shot.Pixel(5, 95), ColorToRGB(clHighlight));
  EXPECT_NE(shot.Pixel(140, 95), ColorToRGB(clHighlight));
  // No glyph shape is assumed: one black pixel in the label's ten rows is enough, and ink ends
  // both loops.
  bool ink = false;
  for (Integer x = 0; x < label->Width() && !ink; ++x)
    for (Integer y = 40; y < 50 && !ink; ++y) ink = shot.Pixel(x, y) == clBlack;
  EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace zelvaro
