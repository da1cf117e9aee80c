// The view and its I/O controller: IO() on first use, loads through the controller (on this
// thread and on a worker, whose refresh and notifications arrive as posted messages), the
// private messages and the destruction order.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "io/codecs/bmp/bmp.h"
#include "io/zelvaroio.h"
#include "support/paths.h"
#include "support/view_fixture.h"

namespace zelvaro::test {
namespace {

// A 24-bit bottom-up BMP of w x h: pixel (x, y) = (r, g, b) = (x, y, 200).
std::string WriteBmp(const std::string& name, Integer w, Integer h) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets (15 + 3) /
  // 4 * 4 = 16. The widths used below, 1000 and 300, happen to need no padding.
  const Integer rowLen = (w * 3 + 3) / 4 * 4;
  const uint32_t size = 54 + static_cast<uint32_t>(rowLen * h);
  // Zero filling matters beyond the padding: header fields not written below stay 0, which for the
  // compression field means uncompressed pixels.
  std::vector<uint8_t> b(size, 0);
  // BMP numbers are little-endian, so the low byte goes first whatever the byte order of the
  // machine.
  auto put16 = [&](size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, size);
  // Pixel data starts at 54, after the 14-byte file header and the 40-byte info header whose size
  // is written next.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  // A positive height marks the rows as stored bottom-up, which the row address in the loop below
  // has to match.
  put32(22, static_cast<uint32_t>(h));
  put16(26, 1);
  put16(28, 24);
  put32(34, static_cast<uint32_t>(rowLen * h));
  for (Integer y = 0; y < h; ++y) {
    // Image row 0 goes last in the file: with h = 50, row 3 is stored as file row 46.
    uint8_t* row = b.data() + 54 + static_cast<size_t>(rowLen) * static_cast<size_t>(h - 1 - y);
    for (Integer x = 0; x < w; ++x) {
      // The bytes of a pixel are stored blue, green, red. The casts keep the low 8 bits, so beyond
      // 255 the coordinates wrap: column 300 would get red 44.
      row[x * 3] = 200;
      row[x * 3 + 1] = static_cast<uint8_t>(y);
      row[x * 3 + 2] = static_cast<uint8_t>(x);
    }
  }
  // The codec is installed here so that a test calling this helper can load the file straight
  // away.
  InstallBMPCodec();
  const std::string path = (ScratchDir() / name).string();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // its path is handed out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

TEST_F(ViewTest, IOIsCreatedOnFirstUseAndAttached) {
  Host(821, 441);
  TZelvaroIO* io = view->IO();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(view->IO(), io);
  // The controller holds the view through its link base class, so the comparison converts the view
  // pointer to that base first.
  EXPECT_EQ(io->AttachedZelvaro(), static_cast<TZVIOViewLink*>(view));
  EXPECT_EQ(io->ZVBitmap(), view->ZVBitmap());
  // The controller works on the view's own bitmap, which stays the property of the view.
  EXPECT_FALSE(io->OwnsImage());
}

TEST_F(ViewTest, LoadThroughTheController) {
  Host(821, 441);
  const std::string file = WriteBmp("a.bmp", 1000, 50);
  RecordEvents();
  // These handlers append to the same log as RecordEvents, so one comparison checks the load
  // notifications and the image events in their relative order.
  view->OnBeforeLoadImage = [this](TObject*) { log.push_back("before load"); };
  view->OnImageLoaded = [this](TObject*) { log.push_back("loaded"); };
  view->OnIONotify = [this](TZelvaroIO* io, TZVIOWorkType t) {
    log.push_back("io " + std::to_string(t) + (io == view->IO() ? " self" : " other"));
  };
  ASSERT_TRUE(view->IO()->LoadFromFileAuto(file));
  EXPECT_EQ(view->ZVBitmap()->Width(), 1000);
  EXPECT_EQ(view->ZVBitmap()->Height(), 50);
  // Pixel (7, 3) has a different value in each channel, so swapped channels show up. So do flipped
  // rows: reading file row 3 instead would give green 46.
  EXPECT_EQ(TRGB2TColor(view->ZVBitmap()->Pixels(7, 3)), RGBColor(7, 3, 200));
  // The origin did not need pulling back, so only the image change is reported between the two
  // notifications.
  EXPECT_EQ(log, (std::vector<std::string>{"before load", "io 0 self", "image", "imageex 0", "cb 2", "loaded",
                                           "io 1 self"}));
  Integer mx = 0, my = 0;
  view->GetMaxViewXY(mx, my);
  EXPECT_EQ(mx, 1000 - 821);
  EXPECT_EQ(view->ProgressTask(), zvtUnknown);
}

TEST_F(ViewTest, AsynchronousLoadReachesTheViewThroughItsMessages) {
  Host(821, 441);
  const std::string file = WriteBmp("b.bmp", 300, 200);
  hb->Pump();
  view->Messages.clear();
  TZelvaroIO* io = view->IO();
  io->SetAsyncMode(true);
  std::vector<int32_t> progress;
  Integer finished = 0, imageChanges = 0;
  // The handlers capture locals of this test by reference; the checks around Pump rely on the
  // finish handler running there and not on the worker.
  io->OnProgress = [&](void*, int32_t per) { progress.push_back(per); };
  io->OnFinishWork = [&](TZelvaroIO*) { ++finished; };
  view->OnImageChange = [&](TObject*) { ++imageChanges; };
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  // Waiting first means the worker has posted its messages before Pump runs; otherwise the result
  // would depend on timing.
  io->WaitThreads(false);
  // Nothing reached the view yet: it all waits in the queue for the GUI thread.
  EXPECT_EQ(finished, 0);
  hb->Pump();
  EXPECT_EQ(finished, 1);
  EXPECT_GE(imageChanges, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(view->ZVBitmap()->Width(), 300);
  // The new offset, 521 / 2 = 260, shows that the view recomputed its geometry for the loaded
  // width and did not just receive new pixels.
  EXPECT_EQ(view->OffsetX(), (821 - 300) / 2);
  EXPECT_GE(view->CountMessages(ZVM_UPDATE), 1);
  // One notification comes before the load and one after it. The counts here are lower bounds,
  // leaving room for extra messages from a threaded load.
  EXPECT_GE(view->CountMessages(ZVM_IONOTIFY), 2);
  EXPECT_GE(view->CountMessages(ZVM_IOFINISHWORK), 1);
  EXPECT_GE(view->CountMessages(ZVM_AFTERUPDATE), 1);
  EXPECT_FALSE(io->Aborting());
}

// Messages of a controller that no longer exists still refresh and notify the view.
TEST_F(ViewTest, PrivateMessagesWithoutAController) {
  Host(821, 441);
  // The final comparison covers the whole message list, so the ZVM_AFTERUPDATE posted while
  // hosting must be gone first.
  hb->Pump();
  view->Messages.clear();
  Integer imageChanges = 0;
  std::vector<TZVIOWorkType> notes;
  view->OnImageChange = [&](TObject*) { ++imageChanges; };
  view->OnIONotify = [&](TZelvaroIO* io, TZVIOWorkType t) {
    // IO() is not called in this test, since that would create a controller; the handler must
    // therefore receive null.
    EXPECT_EQ(io, nullptr);
    notes.push_back(t);
  };
  const HWND h = view->Handle();
  PostMessage(h, ZVM_IONOTIFY, zvftBeforeLoad, 0);
  PostMessage(h, ZVM_UPDATE, kZVIOUpdateImageChange, 0);
  PostMessage(h, ZVM_IOPROGRESS, 42, 0);
  PostMessage(h, ZVM_IONOTIFY, zvftAfterLoad, 0);
  PostMessage(h, ZVM_IOFINISHWORK, 0, 0);
  // Posting merely queues the messages; the handlers run once Pump dispatches them.
  EXPECT_EQ(imageChanges, 0);
  hb->Pump();
  EXPECT_EQ(imageChanges, 1);
  EXPECT_EQ(notes, (std::vector<TZVIOWorkType>{zvftBeforeLoad, zvftAfterLoad}));
  EXPECT_EQ(view->ProgressTask(), zvtUnknown);
  // 8024 ran Update, which posted 8025 behind the others.
  EXPECT_EQ(view->Messages, (std::vector<Cardinal>{ZVM_IONOTIFY, ZVM_UPDATE, ZVM_IOPROGRESS, ZVM_IONOTIFY,
                                                   ZVM_IOFINISHWORK, ZVM_AFTERUPDATE}));
}

TEST_F(ViewTest, DestructionTellsTheControllersFirst) {
  std::vector<std::string> order;
  // The view is created with new so that the test can choose the moment of destruction and read
  // the order afterwards.
  auto* v = new TZelvaroView(nullptr);
  // This listener is registered before the bitmap callback but is told after it, so the order
  // comes from the destruction itself and not from registration.
  v->IOViewAddListener([&](TZVIOViewEvent e) { order.push_back(e == zvveDestroying ? "io destroying" : "other"); });
  v->RegisterBitmapChangeEvent([&](TObject*, TZVChangeType c) {
    if (c == zvctDestroying) order.push_back("callback destroying");
  });
  // A removed listener must stay silent; if it were still called, "removed" would appear in the
  // list.
  void* h = v->IOViewAddListener([&](TZVIOViewEvent) { order.push_back("removed"); });
  v->IOViewRemoveListener(h);
  TZelvaroIO* io = v->IO();
  EXPECT_EQ(io->AttachedZelvaro(), static_cast<TZVIOViewLink*>(v));
  delete v;
  EXPECT_EQ(order, (std::vector<std::string>{"callback destroying", "io destroying"}));
}

TEST_F(ViewTest, ControllerLinkAnswers) {
  Host(821, 441);
  EXPECT_EQ(view->IOViewImage(), view->ZVBitmap());
  EXPECT_TRUE(view->IOViewSelectImageLayer());
  EXPECT_TRUE(view->IOViewHasParentWindow());
  EXPECT_TRUE(static_cast<bool>(view->IOViewMessagePoster()));
  view->IOViewSetBackground(clRed);
  EXPECT_EQ(view->IOViewBackground(), clRed);
  EXPECT_EQ(view->Background(), clRed);
  // The image change sets the modified flag first, so that IOViewClearModified has something to
  // clear.
  view->ImageChange(2);
  EXPECT_TRUE(view->Modified());
  view->IOViewClearModified();
  EXPECT_FALSE(view->Modified());
  // A view without a parent has no window to post to, so its poster tests as empty and a caller
  // has to check it before use.
  TZelvaroView loose(nullptr);
  EXPECT_FALSE(loose.IOViewHasParentWindow());
  EXPECT_FALSE(static_cast<bool>(loose.IOViewMessagePoster()));
}

}  // namespace
}  // namespace zelvaro::test
