// The I/O controller's asynchronous work: one worker per controller, jobs in order, messages
// posted to the view and delivered on the GUI thread (the test thread pumping the fake view's
// queue), abort and wait, destruction of the view or the controller while a load runs.
// These tests also run under ThreadSanitizer (see docs/controller.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/exception.h"
#include "io/zelvaroio.h"
#include "support/fake_io_view.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ZelvaroIOAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ScratchDir();
    view = std::make_unique<TFakeIOView>(&log);
    io = std::make_unique<TZelvaroIO>();
    io->SetAttachedZelvaro(view.get());
    io->SetAsyncMode(true);
    gui = std::this_thread::get_id();
    io->OnProgress = [this](void*, int32_t per) {
      if (std::this_thread::get_id() != gui) offGuiEvents.fetch_add(1);
      log.Add("Progress:" + std::to_string(per));
    };
    io->OnFinishWork = [this](TZelvaroIO*) {
      if (std::this_thread::get_id() != gui) offGuiEvents.fetch_add(1);
      finished.fetch_add(1);
      log.Add(std::string("Finish:") + (io->Aborting() ? "aborted" : "ok"));
    };
  }
  void TearDown() override {
    io.reset();
    view.reset();
    TestFormatHooks().beforeRow = nullptr;
    EXPECT_EQ(offGuiEvents.load(), 0);
  }
  std::string File(const std::string& name, int32_t w, int32_t h) {
    WriteFile(dir / name, MakeTestImage(w, h));
    return (dir / name).string();
  }
  bool PumpUntilFinished(int32_t count) {
    return view->PumpUntil([&] { return finished.load() >= count && io->ThreadsCount() == 0; });
  }
  std::vector<std::string> Sequence() { return log.Items({"Progress:"}); }

  TTestFormatRow row;
  TCallLog log;
  std::filesystem::path dir;
  std::unique_ptr<TFakeIOView> view;
  std::unique_ptr<TZelvaroIO> io;
  std::thread::id gui;
  std::atomic<int32_t> offGuiEvents{0};
  std::atomic<int32_t> finished{0};
};

}  // namespace

TEST_F(ZelvaroIOAsync, LoadReturnsAtOnceAndMessagesArriveInOrderOnTheGuiThread) {
  const std::string file = File("a.zvt", 8, 20);
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 5) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  ASSERT_TRUE(gate.WaitReached());
  // The call returned while the reader is still at row 5; nothing reached the view directly.
  EXPECT_TRUE(io->AsyncRunning());
  EXPECT_TRUE(ZVIOViewBusy(view.get()));
  EXPECT_TRUE(log.Items().empty());
  gate.Open();
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:BeforeLoad", "Update:6", "ImageChange:0", "ClearModified",
                                                  "Notify:AfterLoad", "Finish:ok"}));
  // Progress came through the queue too, in order, ending with 100.
  std::vector<int32_t> per;
  for (const auto& s : log.Items())
    if (s.rfind("Progress:", 0) == 0) per.push_back(std::stoi(s.substr(9)));
  ASSERT_FALSE(per.empty());
  EXPECT_TRUE(std::is_sorted(per.begin(), per.end()));
  EXPECT_EQ(per.back(), 100);
  EXPECT_EQ(view->offGuiCalls.load(), 0);
  EXPECT_EQ(view->lastSender, io.get());
  EXPECT_FALSE(ZVIOViewBusy(view.get()));
  EXPECT_EQ(view->Image().Width(), 8);
  EXPECT_FALSE(view->Image().Modified());
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(io->Params().Filename(), file);
  EXPECT_EQ(view->progressTask, zvtUnknown);
}

TEST_F(ZelvaroIOAsync, JobsRunOneAtATimeInOrder) {
  const std::vector<int32_t> widths = {3, 5, 7, 9};
  for (int32_t w : widths) ASSERT_TRUE(io->LoadFromFile(File("w" + std::to_string(w) + ".zvt", w, 30), ftUnknown));
  ASSERT_TRUE(PumpUntilFinished(4));
  EXPECT_EQ(TestFormatHooks().maxRunning.load(), 1);
  EXPECT_EQ(TestFormatHooks().widthsRead, widths);
  // Each job's messages are complete before the next job's begin.
  std::vector<std::string> expected;
  for (size_t i = 0; i < widths.size(); ++i)
    expected.insert(expected.end(), {"Notify:BeforeLoad", "Update:6", "ImageChange:0", "ClearModified",
                                     "Notify:AfterLoad", "Finish:ok"});
  EXPECT_EQ(Sequence(), expected);
  EXPECT_EQ(view->Image().Width(), 9);
}

TEST_F(ZelvaroIOAsync, WaitThreadsAbortAllCancelsRunningAndQueuedJobs) {
  TGate gate;  // never opened: only the abort releases the reader
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 2) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("1.zvt", 4, 10)));
  ASSERT_TRUE(io->LoadFromFileAuto(File("2.zvt", 5, 10)));
  ASSERT_TRUE(io->LoadFromFileAuto(File("3.zvt", 6, 10)));
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_EQ(io->ThreadsCount(), 3);
  io->WaitThreads(true);
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_TRUE(io->Aborting());
  // Only the first job ran its reader; the queued ones kept the abort meant for them.
  EXPECT_EQ(TestFormatHooks().readerCalls.load(), 1);
  ASSERT_TRUE(PumpUntilFinished(3));
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:BeforeLoad", "Update:6", "ImageChange:0", "ClearModified",
                                                  "Notify:AfterLoad", "Finish:aborted", "Notify:Aborted",
                                                  "Finish:aborted", "Notify:Aborted", "Finish:aborted"}));
  // A job requested afterwards starts with a clear flag of its own.
  TestFormatHooks().beforeRow = nullptr;
  log.Clear();
  ASSERT_TRUE(io->LoadFromFileAuto(File("4.zvt", 2, 2)));
  ASSERT_TRUE(PumpUntilFinished(4));
  EXPECT_FALSE(io->Aborting());
  EXPECT_EQ(view->Image().Width(), 2);
}

TEST_F(ZelvaroIOAsync, AbortFromTheGuiProgressHandler) {
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 3) gate.Wait(rec);
  };
  io->OnProgress = [this](void*, int32_t per) {
    if (per >= 1 && per < 100) io->SetAborting(true);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("p.zvt", 2, 50)));
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(Sequence().back(), "Finish:aborted");
  // Rows from the gate on were not read.
  EXPECT_EQ(view->Image().Pixels_zv24RGB(0, 2).r, 0x5A);
  EXPECT_EQ(view->Image().Pixels_zv24RGB(0, 49).r, 0);
}

TEST_F(ZelvaroIOAsync, ViewUpdateWaitsForTheLoadWithoutDeadlock) {
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 1) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("u.zvt", 3, 3)));
  ASSERT_TRUE(gate.WaitReached());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  // The view's own Update (GUI thread) waits until the job has left the image; the worker posts
  // and never waits for the GUI, so this returns.
  view->IOViewUpdate();
  EXPECT_FALSE(ZVIOViewBusy(view.get()));
  EXPECT_EQ(view->Image().Width(), 3);
  opener.join();
  ASSERT_TRUE(PumpUntilFinished(1));
}

TEST_F(ZelvaroIOAsync, DestroyingTheViewWhileALoadRuns) {
  TGate gate;  // the view's destruction aborts the reader
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 2) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("d.zvt", 64, 64)));
  ASSERT_TRUE(io->LoadFromFileAuto(File("e.zvt", 32, 32)));
  ASSERT_TRUE(gate.WaitReached());
  auto window = view->WindowQueue();
  view.reset();  // listeners: abort and wait for the jobs into it, then forget it
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_EQ(io->AttachedZelvaro(), nullptr);
  EXPECT_TRUE(io->OwnsImage());
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(TestFormatHooks().readerCalls.load(), 1);
  {
    std::lock_guard<std::mutex> lock(window->m);
    EXPECT_TRUE(window->queue.empty());  // the dead window took nothing more
  }
  // The controller goes on with an image of its own, on the calling thread.
  TestFormatHooks().beforeRow = nullptr;
  EXPECT_TRUE(io->LoadFromFileAuto(File("f.zvt", 2, 2)));
  EXPECT_EQ(io->ZVBitmap()->Width(), 2);
}

TEST_F(ZelvaroIOAsync, DestroyingTheControllerWhileALoadRuns) {
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 2) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("c.zvt", 5, 40)));
  ASSERT_TRUE(gate.WaitReached());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  io.reset();  // waits for the job (without aborting it)
  opener.join();
  EXPECT_EQ(view->ListenerCount(), 0u);
  EXPECT_EQ(view->Image().Width(), 5);
  // The messages still queued reach the view; the controller's events are gone with it.
  view->Pump();
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:BeforeLoad", "Update:6", "ImageChange:0", "ClearModified",
                                                  "Notify:AfterLoad"}));
  EXPECT_EQ(view->lastSender, nullptr);
  EXPECT_EQ(view->offGuiCalls.load(), 0);
}

TEST_F(ZelvaroIOAsync, FailuresOnTheWorkerAreReported) {
  // A file that cannot be opened on the worker: the job ends with zvftAborted.
  ASSERT_TRUE(io->LoadFromFileType((dir / "gone.zvt").string(), kTestFileType));
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:Aborted", "Finish:aborted"}));
  // Data the reader rejects.
  log.Clear();
  WriteFile(dir / "bad.zvt", std::vector<uint8_t>(40, 0));
  ASSERT_TRUE(io->LoadFromFileType((dir / "bad.zvt").string(), kTestFileType));
  ASSERT_TRUE(PumpUntilFinished(2));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(Sequence().back(), "Finish:aborted");
}

TEST_F(ZelvaroIOAsync, TemporaryBuffersAndViewsWithoutWindowLoadSynchronously) {
  const auto bytes = MakeTestImage(6, 6);
  EXPECT_TRUE(io->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_EQ(view->Image().Width(), 6);  // loaded before the call returned
  EXPECT_EQ(view->Queued(), 0u);
  view->hasWindow = false;  // nothing could be posted: the load runs here
  EXPECT_TRUE(io->LoadFromFileAuto(File("nw.zvt", 4, 4)));
  EXPECT_EQ(view->Image().Width(), 4);
  EXPECT_EQ(view->Queued(), 0u);
}

TEST_F(ZelvaroIOAsync, SynchronousCallsWaitForQueuedJobs) {
  ASSERT_TRUE(io->LoadFromFileAuto(File("q1.zvt", 3, 200)));
  ASSERT_TRUE(io->ParamsFromFile(File("q2.zvt", 11, 2), ftUnknown));  // waits, then reads here
  EXPECT_EQ(io->ThreadsCount(), 0);
  EXPECT_EQ(TestFormatHooks().maxRunning.load(), 1);
  EXPECT_EQ(io->Params().Width(), 11);
  ASSERT_TRUE(PumpUntilFinished(2));
}

TEST_F(ZelvaroIOAsync, SuspendAndResume) {
  io->SuspendThreads();
  ASSERT_TRUE(io->LoadFromFileAuto(File("s.zvt", 2, 2)));
  EXPECT_EQ(io->ThreadsCount(), 1);
  // A suspended controller's job is not waited for by the view.
  ZVWaitIOViewReady(view.get());
  io->ResumeThreads();
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_EQ(view->Image().Width(), 2);
  // WaitThreads resumes suspended work instead of waiting for ever.
  io->SuspendThreads();
  ASSERT_TRUE(io->LoadFromFileAuto(File("t.zvt", 3, 3)));
  io->WaitThreads(false);
  EXPECT_EQ(io->ThreadsCount(), 0);
  ASSERT_TRUE(PumpUntilFinished(2));
}

TEST_F(ZelvaroIOAsync, ViewAsyncLoadingAbortsTheRunningLoad) {
  io->SetAsyncMode(false);
  view->asyncLoading = true;
  TGate gate;  // holds the first load only; the abort releases it
  std::atomic<bool> first{true};
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 1 && first.exchange(false)) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("v1.zvt", 4, 8)));
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_FALSE(io->AsyncMode());  // asynchronous for that call only
  ASSERT_TRUE(io->LoadFromFileAuto(File("v2.zvt", 7, 8)));  // aborts the first
  ASSERT_TRUE(PumpUntilFinished(2));
  EXPECT_EQ(view->Image().Width(), 7);
  EXPECT_FALSE(io->Aborting());
}

TEST_F(ZelvaroIOAsync, SavesRunOnTheWorkerToo) {
  ASSERT_TRUE(view->Image().Allocate(5, 5, zv24RGB, 0.0));
  const std::string target = (dir / "saved.zvt").string();
  ASSERT_TRUE(io->SaveToFile(target));
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:BeforeSave", "Notify:AfterSave", "Finish:ok"}));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_EQ(io->Params().FileType(), kTestFileType);
}

TEST_F(ZelvaroIOAsync, ASecondControllerWaitsForTheFirstOnesJobIntoTheView) {
  TGate gate;
  std::atomic<bool> first{true};
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 1 && first.exchange(false)) gate.Wait(rec);
  };
  ASSERT_TRUE(io->LoadFromFileAuto(File("one.zvt", 4, 4)));
  ASSERT_TRUE(gate.WaitReached());
  TZelvaroIO other;
  other.SetAttachedZelvaro(view.get());
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  ASSERT_TRUE(other.LoadFromFileAuto(File("two.zvt", 9, 9)));  // synchronous, after the job
  opener.join();
  EXPECT_EQ(TestFormatHooks().maxRunning.load(), 1);
  EXPECT_EQ(view->Image().Width(), 9);
  ASSERT_TRUE(PumpUntilFinished(1));
}

// Without a view an asynchronous job raises the events on the worker.
TEST(ZelvaroIOAsyncNoView, ExternalImageLoadsOnTheWorker) {
  TTestFormatRow row;
  const auto dir = ScratchDir();
  WriteFile(dir / "x.zvt", MakeTestImage(12, 12));
  TZVBitmap image;
  TZelvaroIO io(&image);
  io.SetAsyncMode(true);
  std::atomic<int32_t> progress{0};
  std::atomic<bool> finishedOnWorker{false};
  const auto gui = std::this_thread::get_id();
  io.OnProgress = [&](void*, int32_t) { progress.fetch_add(1); };
  io.OnFinishWork = [&](TZelvaroIO* s) { finishedOnWorker.store(s->IsWorkerThread() && std::this_thread::get_id() != gui); };
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t r, TProgressRec& rec) {
    if (r == 0) gate.Wait(rec);
  };
  ASSERT_TRUE(io.LoadFromFileType((dir / "x.zvt").string(), kTestFileType));
  ASSERT_TRUE(gate.WaitReached());
  EXPECT_EQ(io.ThreadsCount(), 1);  // returned before the image was loaded
  gate.Open();
  io.WaitThreads(false);
  EXPECT_EQ(image.Width(), 12);
  EXPECT_FALSE(io.Aborting());
  EXPECT_GT(progress.load(), 0);
  EXPECT_TRUE(finishedOnWorker.load());
  TestFormatHooks().beforeRow = nullptr;
  // An image of the controller's own is always loaded on the calling thread.
  TZelvaroIO own;
  own.SetAsyncMode(true);
  EXPECT_TRUE(own.LoadFromFileAuto((dir / "x.zvt").string()));
  EXPECT_EQ(own.ZVBitmap()->Width(), 12);
  EXPECT_EQ(own.ThreadsCount(), 0);
}

// A job into a view fills parameters of its own: handlers running on the GUI thread during the
// job read the values from before it, and the new ones once its end arrives.
TEST_F(ZelvaroIOAsync, HandlersDuringTheJobReadTheParametersFromBeforeIt) {
  const std::string file = File("params.zvt", 8, 20);
  io->Params().SetFilename("before");
  io->Params().SetWidth(3);
  TGate gate;
  TestFormatHooks().beforeRow = [&](int32_t row, TProgressRec& rec) {
    if (row == 5) gate.Wait(rec);
  };
  std::vector<std::string> seen;
  io->OnProgress = [&](void*, int32_t per) {
    seen.push_back(std::to_string(per) + " " + io->Params().Filename() + " " + std::to_string(io->Params().Width()));
  };
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  ASSERT_TRUE(gate.WaitReached());
  // The reader has set the width of its parameters; the handlers still see the old ones.
  ASSERT_TRUE(view->PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(io->Params().Width(), 3);
  EXPECT_EQ(io->Params().Filename(), "before");
  gate.Open();
  ASSERT_TRUE(PumpUntilFinished(1));
  for (const std::string& s : seen) {
    if (s.rfind("100 ", 0) != 0) {
      EXPECT_EQ(s.substr(s.find(' ')), " before 3");
    }
  }
  EXPECT_EQ(io->Params().Filename(), file);
  EXPECT_EQ(io->Params().Width(), 8);
}

// WaitThreads hands the finished job's parameters over even before its messages are pumped.
TEST_F(ZelvaroIOAsync, WaitThreadsDeliversTheJobsParameters) {
  const std::string file = File("wait.zvt", 6, 4);
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  io->WaitThreads(false);
  EXPECT_EQ(io->Params().Width(), 6);
  EXPECT_EQ(io->Params().Filename(), file);
  ASSERT_TRUE(PumpUntilFinished(1));
}

// An abort asked for on the GUI thread after the job ended, before its end message arrived, is
// not overwritten by the job's own (clear) flag.
TEST_F(ZelvaroIOAsync, AnAbortSetBeforeTheEndMessageIsKept) {
  ASSERT_TRUE(io->LoadFromFileAuto(File("late.zvt", 4, 4)));
  // Wait for the worker without handing messages over.
  for (int i = 0; i < 20000 && io->ThreadsCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(io->ThreadsCount(), 0);
  io->SetAborting(true);
  ASSERT_TRUE(PumpUntilFinished(1));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(Sequence().back(), "Finish:aborted");
  // The next request starts clear.
  ASSERT_TRUE(io->LoadFromFileAuto(File("next.zvt", 2, 2)));
  ASSERT_TRUE(PumpUntilFinished(2));
  EXPECT_FALSE(io->Aborting());
}
