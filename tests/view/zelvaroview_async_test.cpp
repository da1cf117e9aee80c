// The view while an asynchronous load into it runs: the GUI thread zooms, scrolls, resizes and
// paints (pumping the load's messages as it goes) while the worker allocates and fills the
// image. The load is slowed by a stream that sleeps in every read. Run under ThreadSanitizer
// (the tsan preset) these tests show the GUI never reads what the worker writes.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "io/zelvaroio.h"
#include "support/bmp_writer.h"
#include "support/paths.h"
#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

// A memory stream whose every read first sleeps for a moment.
class TSlowStream : public TZVStream {
 public:
  explicit TSlowStream(std::vector<uint8_t> data) : mem_(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return mem_.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override { return mem_.Write(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return mem_.Seek(offset, origin); }
  int64_t Size() override { return mem_.Size(); }

 private:
  TZVMemoryStream mem_;
};

std::vector<uint8_t> BmpBytes(Integer w, Integer h) {
  const std::string path = (ScratchDir() / "async_view.bmp").string();
  WriteBmp24(path, w, h, [](int32_t x, int32_t y) {
    TRGBPixel p{};
    p.r = static_cast<uint8_t>(x);
    p.g = static_cast<uint8_t>(y);
    p.b = 9;
    return p;
  });
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class ViewAsyncTest : public ViewTest {
 protected:
  // Pumps the GUI thread's messages until `done` holds; false after 20 s.
  template <typename F>
  bool PumpUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      hb->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Each action runs while a slowed load is under way, after a few rounds of painting and
// scrolling. Zooming and resizing end in the view's Update, which waits for the load; what
// they check before that must not read the image being loaded.
TEST_F(ViewAsyncTest, ZoomScrollResizeAndPaintWhileALoadRuns) {
  Host(400, 300, ssBoth);
  SetImage(50, 40);
  TZelvaroIO* io = view->IO();
  io->SetAsyncMode(true);
  Integer finished = 0;
  io->OnFinishWork = [&](TZelvaroIO*) { ++finished; };
  const std::vector<std::function<void()>> actions = {
      [&] { view->SetZoom(150); },
      [&] { view->SetZoomX(75); },
      [&] { view->SetZoomY(300); },
      [&] { hb->MouseWheelOn(view, -120, 100, 100); },
      [&] { hb->MouseWheelOn(view, 120, 100, 100); },
      [&] { view->SetBounds(0, 0, 380, 290); },
      [&] { view->SetZoom(40); },
  };
  Integer published = 50, publishedH = 40;
  for (size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    const Integer w = 300 + static_cast<Integer>(i) * 10, h = 200 + static_cast<Integer>(i) * 5;
    TSlowStream stream(BmpBytes(w, h));
    ASSERT_TRUE(io->LoadFromStreamBMP(stream));
    for (Integer round = 0; round < 5 && ZVIOViewBusy(view); ++round) {
      // While the worker writes the image the view goes on with the size it last published.
      EXPECT_EQ(view->MaxLayerWidth(), published);
      EXPECT_EQ(view->MaxLayerHeight(), publishedH);
      view->SetViewXY(round * 7, round * 3);
      view->Invalidate();
      hb->Pump();  // paints, and delivers the load's messages
    }
    actions[i]();
    ASSERT_TRUE(PumpUntil([&] { return finished == static_cast<Integer>(i) + 1; }));
    EXPECT_FALSE(io->Aborting());
    EXPECT_EQ(view->MaxLayerWidth(), w);
    EXPECT_EQ(view->MaxLayerHeight(), h);
    EXPECT_EQ(view->ZVBitmap()->Pixels_zv24RGB(7, 5).r, 7);
    EXPECT_EQ(view->ZVBitmap()->Pixels_zv24RGB(7, 5).g, 5);
    published = w;
    publishedH = h;
  }
  view->SetZoom(100);
  hb->Pump();
  EXPECT_EQ(view->Zoom(), 100);
}

// Handlers that run during the job read the parameters from before it; when the load's end
// arrives they read the new ones.
TEST_F(ViewAsyncTest, HandlersReadTheParametersDuringTheLoad) {
  Host(400, 300);
  SetImage(50, 40);
  TSlowStream stream(BmpBytes(320, 240));
  TZelvaroIO* io = view->IO();
  io->SetAsyncMode(true);
  io->Params().SetFilename("before.bmp");
  io->Params().SetWidth(50);
  std::vector<std::string> during;
  Integer finished = 0, progressCalls = 0;
  std::string atEnd;
  auto describe = [&] { return io->Params().Filename() + " " + std::to_string(io->Params().Width()); };
  view->OnIONotify = [&](TZelvaroIO*, TZVIOWorkType t) {
    if (t == zvftBeforeLoad) during.push_back(describe());
    if (t == zvftAfterLoad) atEnd = describe();
  };
  io->OnProgress = [&](void*, int32_t per) {
    ++progressCalls;
    if (per < 100) during.push_back(describe());
  };
  io->OnFinishWork = [&](TZelvaroIO*) { ++finished; };
  ASSERT_TRUE(io->LoadFromStreamBMP(stream));
  ASSERT_TRUE(PumpUntil([&] { return finished == 1; }));
  EXPECT_GT(progressCalls, 1);
  ASSERT_FALSE(during.empty());
  for (const std::string& s : during) EXPECT_EQ(s, "before.bmp 50");
  EXPECT_EQ(atEnd, " 320");  // a stream has no file name
  EXPECT_EQ(io->Params().Width(), 320);
  EXPECT_EQ(io->Params().Height(), 240);
}

}  // namespace
}  // namespace zelvaro::test
