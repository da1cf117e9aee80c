// The I/O controller on the calling thread: load paths and their notifications, detection,
// parameters-only reads, progress and abort, attachment, saving, AdjustDPI, stream headers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/exception.h"
#include "core/settings.h"
#include "io/detect.h"
#include "io/registry.h"
#include "io/stream_header.h"
#include "io/zelvaroio.h"
#include "support/fake_io_view.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// Opening the stream in binary mode without append empties a file that already exists, so a test
// can reuse a name and gets exactly these bytes.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream buffer iterators copy raw bytes, so whitespace and zero bytes survive and two files
// can be compared exactly. The empty braces are the end iterator. A file that cannot be opened
// gives an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Fixture with a controller attached to a fake view. View calls, progress and the finish
// notification all land in one log, so a test can compare their relative order as a list of
// strings.
class ZelvaroIOTest : public ::testing::Test {
 protected:
  // The view comes before the controller because it has to exist when it is attached. Both
  // handlers also check that the sender they are given is this controller.
  void SetUp() override {
    dir = ScratchDir();
    view = std::make_unique<TFakeIOView>(&log);
    io = std::make_unique<TZelvaroIO>();
    io->SetAttachedZelvaro(view.get());
    io->OnProgress = [this](void* sender, int32_t per) {
      EXPECT_EQ(sender, io.get());
      log.Add("Progress:" + std::to_string(per));
    };
    io->OnFinishWork = [this](TZelvaroIO* sender) {
      EXPECT_EQ(sender, io.get());
      log.Add("Finish");
    };
  }
  // The controller goes first, while its view is still alive. The opposite order is a case of its
  // own in ViewWithoutImageAndDestroyedView, where the second reset of the view here then does
  // nothing.
  void TearDown() override {
    io.reset();
    view.reset();
  }
  // Returns the full path as text, the form in which the controller takes names. The extension in
  // the name matters, because some load paths choose the format by it.
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(dir / name, bytes);
    return (dir / name).string();
  }
  // The notifications and view calls, without progress.
  std::vector<std::string> Sequence() { return log.Items({"Progress:"}); }

  TTestFormatRow row;
  // Declared ahead of view, and so destroyed after it, because the view is built with a pointer to
  // this log.
  TCallLog log;
  std::filesystem::path dir;
  std::unique_ptr<TFakeIOView> view;
  std::unique_ptr<TZelvaroIO> io;
};

// The order counts: the view is locked into its update and told of the image change before the
// modified flag is cleared, and Finish closes the sequence after AfterLoad.
const std::vector<std::string> kLoaded = {"Notify:BeforeLoad", "Update:6",          "ImageChange:0",
                                          "ClearModified",     "Notify:AfterLoad",  "Finish"};
// Holds the same entries as kLoaded: once a reader has been chosen, its failure still runs the
// whole sequence. Listeners therefore learn of the failure from the return value, Aborting and
// LastStatus, not from the notifications.
const std::vector<std::string> kReaderFailed = {"Notify:BeforeLoad", "Update:6", "ImageChange:0", "ClearModified",
                                                "Notify:AfterLoad", "Finish"};
// Expected when a request is turned down before a load begins: there is no BeforeLoad and the view
// gets no image change, but Finish still arrives.
const std::vector<std::string> kRefused = {"Notify:Aborted", "Finish"};

// Tells which data a case is fed, not what it must return: an empty name or a URL is refused
// although its data is good. The enum is unscoped so that std::to_string can print the value in
// the trace.
enum TOutcome { good, corrupt, unknown };

// The load function gets both the file and its bytes, so file, stream and buffer operations fit
// into one table and each lambda uses the argument it needs.
struct PathCase {
  const char* name;
  TOutcome outcome;
  std::function<bool(TZelvaroIO&, const std::string& file, const std::vector<uint8_t>& bytes)> load;
  std::vector<std::string> expected;
};

}  // namespace

// Every load path, on good data, on data the reader rejects and on data no reader knows.
TEST_F(ZelvaroIOTest, NotificationSequenceOfEveryLoadPath) {
  using Bytes = std::vector<uint8_t>;
  // Wraps the bytes in a new stream per call, so reading starts at the beginning. Table entries
  // capture this lambda by reference, so it must live as long as the table.
  auto stream = [](TZelvaroIO& c, const Bytes& b, TIOFileType t) {
    TZVMemoryStream s(b);
    return c.LoadFromStream(s, t);
  };
  // The same type value can mean different things: 0 makes LoadFromStream detect the format, so
  // good data loads, while LoadFromFileFormat refuses 0 even for good data. Corrupt stream and
  // buffer cases name the type, so they reach the reader without detection.
  const std::vector<PathCase> cases = {
      {"auto", good, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileAuto(f); }, kLoaded},
      {"auto", corrupt, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileAuto(f); },
       kReaderFailed},
      {"auto", unknown, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileAuto(f); },
       kRefused},
      {"type", good, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, kTestFileType); },
       kLoaded},
      {"type", corrupt,
       [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, kTestFileType); }, kReaderFailed},
      {"content", good, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, ftUnknown); },
       kLoaded},
      {"content", unknown,
       [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, ftUnknown); }, kRefused},
      {"extension", good, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, false); },
       kLoaded},
      {"extension", corrupt,
       [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFile(f, false); }, kReaderFailed},
      {"format", good,
       [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileFormat(f, kTestFileType); },
       kLoaded},
      {"format0", good, [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileFormat(f, 0); },
       kRefused},
      {"stream", good, [&](TZelvaroIO& c, const std::string&, const Bytes& b) { return stream(c, b, 0); }, kLoaded},
      {"stream", corrupt, [&](TZelvaroIO& c, const std::string&, const Bytes& b) { return stream(c, b, kTestFileType); },
       kReaderFailed},
      {"stream", unknown, [&](TZelvaroIO& c, const std::string&, const Bytes& b) { return stream(c, b, 0); }, kRefused},
      {"buffer", good,
       [](TZelvaroIO& c, const std::string&, const Bytes& b) {
         return c.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()));
       },
       kLoaded},
      {"buffer", corrupt,
       [](TZelvaroIO& c, const std::string&, const Bytes& b) {
         return c.LoadFromBuffer(b.data(), static_cast<int64_t>(b.size()), kTestFileType);
       },
       kReaderFailed},
      {"buffer-empty", good, [](TZelvaroIO& c, const std::string&, const Bytes&) { return c.LoadFromBuffer(nullptr, 0); },
       kRefused},
      {"per-format", good,
       [](TZelvaroIO& c, const std::string& f, const Bytes&) { return c.LoadFromFileType(f, kTestFileType); }, kLoaded},
      {"empty-name", good, [](TZelvaroIO& c, const std::string&, const Bytes&) { return c.LoadFromFile("", ftBMP); },
       kRefused},
      {"url", good,
       [](TZelvaroIO& c, const std::string&, const Bytes&) { return c.LoadFromFileAuto("https://example.org/a.png"); },
       kRefused},
  };
  // Numbers the files so that each case has its own name; a case cannot pick up the data of an
  // earlier one.
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " outcome " + std::to_string(tc.outcome));
    std::vector<uint8_t> bytes = MakeTestImage(5, 3);
    // The cut keeps the start of the data, so the format is still chosen and the failure comes
    // from the reader, not from detection.
    if (tc.outcome == corrupt) bytes.resize(30);  // header promises more rows than there are
    if (tc.outcome == unknown) bytes.assign(64, 0x11);
    // Unknown data also has a name no registry row claims.
    const std::string file = File("case" + std::to_string(n++) + (tc.outcome == unknown ? ".xyz" : ".zvt"), bytes);
    // One controller and view serve all cases, so events of the previous case have to go before
    // the sequence is compared.
    log.Clear();
    const bool ok = tc.load(*io, file, bytes);
    // Comparing with kLoaded alone would not do, since kReaderFailed is an equal list; the outcome
    // separates the two. A refused case with good data, such as the URL, fails the first
    // condition.
    const bool expectOk = tc.expected == kLoaded && tc.outcome == good;
    EXPECT_EQ(ok, expectOk);
    EXPECT_EQ(io->Aborting(), !expectOk);
    EXPECT_EQ(Sequence(), tc.expected);
    if (expectOk) {
      EXPECT_EQ(view->Image().Width(), 5);
      EXPECT_EQ(view->Image().Height(), 3);
      EXPECT_EQ(io->Params().FileType(), kTestFileType);
      EXPECT_FALSE(view->Image().Modified());
      // The last thing the user hears about is 100 %.
      auto all = log.Items();
      // Sequence() filters progress out, so the final 100 has to be looked up in the unfiltered
      // log.
      auto it = std::find(all.begin(), all.end(), "Progress:100");
      EXPECT_NE(it, all.end());
    }
  }
  // Loads run on the calling thread, so no view call may have come from another one during any of
  // the cases.
  EXPECT_EQ(view->offGuiCalls.load(), 0);
}

TEST_F(ZelvaroIOTest, SuccessfulLoadDescribesTheFile) {
  const std::string file = File("pic.zvt", MakeTestImage(7, 2, 150, 150));
  // Set beforehand, so that the later check proves the load cleared the flag and did not just find
  // it clear.
  view->Image().SetModified(true);
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  EXPECT_EQ(io->Params().Filename(), file);
  EXPECT_EQ(io->Params().FileType(), kTestFileType);
  EXPECT_EQ(io->Params().Width(), 7);
  EXPECT_EQ(io->Params().DpiX(), 150);
  EXPECT_FALSE(view->Image().Modified());
  // The test image encodes the position in its colour: blue is x, green is y and red is fixed at
  // 0x5A. Pixel (4, 1) must therefore be 4, 1, 0x5A, which would show swapped axes or channels.
  TRGB px = view->Image().Pixels_zv24RGB(4, 1);
  EXPECT_EQ(px.b, 4);
  EXPECT_EQ(px.g, 1);
  EXPECT_EQ(px.r, 0x5A);
  EXPECT_EQ(view->lastSender, io.get());
  EXPECT_EQ(view->progressTask, zvtUnknown);
  EXPECT_EQ(io->ProgressTask(), zvtUnknown);
}

TEST_F(ZelvaroIOTest, ContentBeatsExtensionAndExtensionIsTheFallback) {
  // Test-format content under a BMP name loads with the test reader (the BMP row is not asked).
  const std::string asBmp = File("really.bmp", MakeTestImage(3, 3));
  ASSERT_TRUE(io->LoadFromFileAuto(asBmp));
  EXPECT_EQ(io->Params().FileType(), kTestFileType);
  // Content no test recognises falls back to the extension.
  const std::string hidden = File("hidden.zvt", MakeTestImage(2, 6, 96, 96, /*detectable=*/false));
  // Makes sure the image really is unrecognisable by content; otherwise the next load would not
  // prove that the extension was used.
  EXPECT_EQ(DetectFileType(hidden, dmContentOnly), ftUnknown);
  ASSERT_TRUE(io->LoadFromFileAuto(hidden));
  EXPECT_EQ(view->Image().Height(), 6);
  // With content only, the same file is unknown.
  log.Clear();
  // Passing ftUnknown asks for detection by content alone, so the name that helped
  // LoadFromFileAuto a moment ago does not count here.
  EXPECT_FALSE(io->LoadFromFile(hidden, ftUnknown));
  EXPECT_EQ(Sequence(), kRefused);
  // By extension with a content retry: a wrong extension is corrected by the content.
  const std::string wrong = File("wrong.pcx", MakeTestImage(4, 4));
  // The bool overload starts from the extension and its argument permits the retry by content.
  // With false, as in NotificationSequenceOfEveryLoadPath, the extension alone decides.
  ASSERT_TRUE(io->LoadFromFile(wrong, true));
}

TEST_F(ZelvaroIOTest, UnknownTypeFailsWithAbortingAndLeavesTheImage) {
  const std::string file = File("noise.xyz", std::vector<uint8_t>(300, 0x33));
  view->Image().Allocate(2, 2, zv24RGB, 0.0);
  view->Image().Fill(TRGBA{1, 2, 3, 255});
  // A hash of a filled image shows whether a refused load touched any pixel. It is compared after
  // three refusals by different routes: automatic, with type 0 and by extension.
  const std::string before = view->Image().GetHash();
  EXPECT_FALSE(io->LoadFromFileAuto(file));
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->LoadFromFileFormat(file, ftUnknown));
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->LoadFromFile(file, false));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(view->Image().GetHash(), before);
  EXPECT_EQ(io->LastStatus().Error.Code, zveUnknownFormat);
  // A registered type without a codec in this build fails the same clean way, with its reason.
  const std::string psd = File("a.psd", {'8', 'B', 'P', 'S', 0, 0});
  log.Clear();
  EXPECT_FALSE(io->LoadFromFilePSD(psd));
  EXPECT_TRUE(io->Aborting());
  // The type is known here, so the load starts and ends with the full sequence. That differs from
  // noise.xyz, where no type is found and the request is refused up front.
  EXPECT_EQ(Sequence(), kReaderFailed);
  EXPECT_EQ(io->LastStatus().Error.Code, zveNoCodec);
  EXPECT_EQ(io->LastStatus().ErrorText(), "no codec for this format: Photoshop PSD");
}

TEST_F(ZelvaroIOTest, MissingFiles) {
  // Detection of a missing file gives no type: only zvftAborted.
  EXPECT_FALSE(io->LoadFromFileAuto((dir / "missing.zvt").string()));
  EXPECT_EQ(Sequence(), kRefused);
  // A per-format operation opens the file and reports the failure to open as an exception.
  EXPECT_THROW(io->LoadFromFileType((dir / "missing.zvt").string(), kTestFileType), EInOutError);
  EXPECT_TRUE(io->Aborting());
  // A FIFO or a folder is not opened (a FIFO would block the open).
  const std::string fifo = (dir / "pipe.zvt").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(io->LoadFromFileType(fifo, kTestFileType), EInOutError);
  // The automatic load and the parameters-only read return false for the FIFO where the typed load
  // throws. No process writes to the pipe, so an attempt to open it for reading would hang the
  // test.
  EXPECT_FALSE(io->LoadFromFileAuto(fifo));
  EXPECT_FALSE(io->ParamsFromFile(fifo, kTestFileType));
  EXPECT_THROW(io->LoadFromFileType(dir.string(), kTestFileType), EInOutError);
}

TEST_F(ZelvaroIOTest, ParametersOnlyReadLeavesTheImageUntouched) {
  const std::string file = File("p.zvt", MakeTestImage(9, 4, 200, 100));
  view->Image().Allocate(3, 3, zv24RGB, 0.0);
  view->Image().Fill(TRGBA{9, 8, 7, 255});
  const std::string before = view->Image().GetHash();
  // The hook makes the test reader try to write pixels during a parameters-only read, so the equal
  // hash below shows that such writes are kept away from the image.
  TestFormatHooks().writeInParamsOnly = true;  // even a reader that writes gets nowhere
  ASSERT_TRUE(io->ParamsFromFile(file, ftUnknown));
  EXPECT_EQ(io->Params().Width(), 9);
  EXPECT_EQ(io->Params().Height(), 4);
  EXPECT_EQ(io->Params().DpiX(), 200);
  EXPECT_EQ(io->Params().FileType(), kTestFileType);
  EXPECT_EQ(io->Params().Filename(), file);
  EXPECT_EQ(view->Image().GetHash(), before);
  EXPECT_EQ(view->Image().Width(), 3);
  // A parameters-only read announces AfterOther instead of the load pair, and there is no Update
  // or ImageChange because the view's image stays as it is.
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:AfterOther", "Finish"}));

  const auto bytes = MakeTestImage(6, 1);
  ASSERT_TRUE(io->ParamsFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size())));
  EXPECT_EQ(io->Params().Width(), 6);
  EXPECT_EQ(io->Params().Filename(), file);  // buffers and streams keep the name
  TZVMemoryStream s(bytes);
  ASSERT_TRUE(io->ParamsFromStream(s));
  // Failures: type 0 after detection, no reader, empty buffer.
  std::vector<uint8_t> noise(100, 7);
  // Detection runs and finds nothing, so the file type falls back to ftUnknown instead of keeping
  // the type of the earlier successful read.
  EXPECT_FALSE(io->ParamsFromBuffer(noise.data(), 100));
  EXPECT_EQ(io->Params().FileType(), ftUnknown);
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->ParamsFromBuffer(nullptr, 0));
  EXPECT_FALSE(io->ParamsFromFile((dir / "none.zvt").string(), true));
  EXPECT_EQ(view->Image().GetHash(), before);
}

// The text after the last double colon counts as an image index if it is all digits and fits
// int32_t. So "x::1::3" gives the name "x::1" and index 3, 2147483647 is accepted and 2147483648
// is not. In "a::b/c.tif" the tail is "b/c.tif", so nothing is split off.
TEST_F(ZelvaroIOTest, ImageIndexSuffix) {
  struct Case {
    const char* in;
    bool split;
    const char* name;
    int32_t index;
  };
  const Case cases[] = {
      {"a.tif::2", true, "a.tif", 2},         {"a.tif::0", true, "a.tif", 0},
      {"a.tif::2147483647", true, "a.tif", 2147483647},
      {"a.tif::2147483648", false, "", 0},    {"a.tif::99999999999", false, "", 0},
      {"a.tif::", false, "", 0},              {"a.tif::-1", false, "", 0},
      {"a.tif::2x", false, "", 0},            {"a::b/c.tif", false, "", 0},
      {"x::1::3", true, "x::1", 3},           {"plain.tif", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string name;
    // Starts at a value no valid suffix can give, so an index that was not written would show up.
    // For refused inputs the test leaves name and index unchecked.
    int32_t index = -7;
    EXPECT_EQ(SplitImageIndexSuffix(c.in, name, index), c.split);
    if (c.split) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(index, c.index);
    }
  }
  const std::string file = File("multi.zvt", MakeTestImage(2, 2));
  // No file has the literal name ending in "::2", so success shows that the suffix was removed
  // before opening. The index moves to the parameters, and Filename keeps the bare path.
  ASSERT_TRUE(io->LoadFromFile(file + "::2", ftUnknown));
  EXPECT_EQ(io->Params().ImageIndex(), 2);
  EXPECT_EQ(io->Params().TIFF_ImageIndex(), 2);
  EXPECT_EQ(io->Params().Filename(), file);
  ASSERT_TRUE(io->LoadFromFileAuto(file + "::1"));
  EXPECT_EQ(io->Params().ImageIndex(), 1);
  // Not an index: the whole text is the name, which does not exist.
  EXPECT_FALSE(io->LoadFromFileAuto(file + "::x"));
}

TEST_F(ZelvaroIOTest, ProgressIsReportedOncePerPercentage) {
  // With 350 rows, three or four neighbouring rows share a percentage, so a report for each row
  // would put duplicates in the list.
  const std::string file = File("tall.zvt", MakeTestImage(2, 350));
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  std::vector<int32_t> per;
  for (const auto& s : log.Items())
    if (s.rfind("Progress:", 0) == 0) per.push_back(std::stoi(s.substr(9)));
  std::vector<int32_t> expected;
  for (int32_t i = 0; i <= 100; ++i) expected.push_back(i);  // rows give 0..99, the end 100
  EXPECT_EQ(per, expected);
}

TEST_F(ZelvaroIOTest, AbortFromTheProgressHandlerStopsTheReader) {
  const std::string file = File("abort.zvt", MakeTestImage(3, 100));
  int32_t calls = 0;
  // Replaces the fixture's logging handler. With 100 rows each row is one percent, so the abort
  // falls at row 40.
  io->OnProgress = [&](void*, int32_t per) {
    ++calls;
    if (per == 40) io->SetAborting(true);
  };
  EXPECT_FALSE(io->LoadFromFileAuto(file));
  EXPECT_TRUE(io->Aborting());
  // Rows after the abort were not read (the image was zero-filled by Allocate).
  EXPECT_EQ(view->Image().Pixels_zv24RGB(0, 39).r, 0x5A);
  EXPECT_EQ(view->Image().Pixels_zv24RGB(0, 41).r, 0);
  // The values 0 to 40 make 41 calls, and the closing 100 makes 42; the end notification comes
  // even after an abort.
  EXPECT_EQ(calls, 42);  // 0..40, then the end notification's 100
  // The next load starts clean.
  io->OnProgress = nullptr;
  // The handler had to be removed first, or this load would reach 40 and abort as well. Success
  // here shows that Aborting is cleared when a load starts.
  EXPECT_TRUE(io->LoadFromFileAuto(file));
  EXPECT_FALSE(io->Aborting());
}

TEST_F(ZelvaroIOTest, AttachmentToImagesBitmapsAndViews) {
  const std::string file = File("att.zvt", MakeTestImage(6, 5));
  // An external image.
  TZVBitmap external;
  TZelvaroIO a(&external);
  EXPECT_FALSE(a.OwnsImage());
  EXPECT_EQ(a.ZVBitmap(), &external);
  ASSERT_TRUE(a.LoadFromFileAuto(file));
  EXPECT_EQ(external.Width(), 6);
  // A toolkit bitmap: the pixels end up in it.
  TBitmap tb;
  tb.SetPixelFormat(pfDevice);
  TZelvaroIO b(&tb);
  // Attaching converts the bitmap from the device format to 24 bits at once, before any load.
  EXPECT_EQ(tb.PixelFormat(), pf24bit);
  EXPECT_EQ(b.AttachedBitmap(), &tb);
  ASSERT_TRUE(b.LoadFromFileAuto(file));
  EXPECT_EQ(tb.Width(), 6);
  EXPECT_EQ(tb.Height(), 5);
  // The expected colour follows the test pattern, with 0x5A for red, y = 2 for green and x = 3 for
  // blue, so it also checks the channel order on the way into the toolkit bitmap.
  EXPECT_EQ(tb.Pixel(3, 2), RGBColor(0x5A, 2, 3));
  // Own image.
  TZelvaroIO c;
  EXPECT_TRUE(c.OwnsImage());
  ASSERT_TRUE(c.LoadFromFileAuto(file));
  EXPECT_EQ(c.ZVBitmap()->Width(), 6);
  // Detaching the image leaves none: loads return false and do nothing.
  c.SetAttachedZVBitmap(nullptr);
  EXPECT_EQ(c.ZVBitmap(), nullptr);
  EXPECT_FALSE(c.LoadFromFileAuto(file));
  // Views: a multi-image view is refused, a view without image raises.
  TFakeIOView multi;
  multi.multiImage = true;
  c.SetAttachedZelvaro(&multi);
  // The refusal is silent: no exception, and no view is attached. A caller has to look at
  // AttachedZelvaro to notice it.
  EXPECT_EQ(c.AttachedZelvaro(), nullptr);
  TFakeIOView empty;
  empty.hasImage = false;
  try {
    c.SetAttachedZelvaro(&empty);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "ZVBitmap invalid!");
  }
  // Attaching registers with the view; attaching something else unregisters.
  TFakeIOView v;
  c.SetAttachedZelvaro(&v);
  EXPECT_EQ(v.ListenerCount(), 1u);
  EXPECT_EQ(c.ZVBitmap(), &v.Image());
  c.SetAttachedZVBitmap(nullptr);  // none while a view is attached: nothing happens
  EXPECT_EQ(c.AttachedZelvaro(), &v);
  c.SetAttachedZVBitmap(&external);
  // Taking an external image drops the view and its registration together; a listener left behind
  // would let the view call a controller that no longer belongs to it.
  EXPECT_EQ(v.ListenerCount(), 0u);
  EXPECT_EQ(c.AttachedZelvaro(), nullptr);
  c.SetAttachedZelvaro(&v);
  c.SetAttachedZelvaro(nullptr);
  // Detaching a view with null gives the controller an image of its own again, unlike
  // SetAttachedZVBitmap(nullptr) further up, which leaves it with none.
  EXPECT_TRUE(c.OwnsImage());
  EXPECT_EQ(v.ListenerCount(), 0u);
}

TEST_F(ZelvaroIOTest, ViewWithoutImageAndDestroyedView) {
  const std::string file = File("v.zvt", MakeTestImage(2, 2));
  // The image disappears after the attachment, so the error comes from the load and has another
  // text than the one raised when attaching a view without an image.
  view->hasImage = false;
  try {
    io->LoadFromFileAuto(file);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain a bitmap");
  }
  view->hasImage = true;
  // The view goes away: the controller forgets it and has an image of its own again.
  view.reset();
  EXPECT_EQ(io->AttachedZelvaro(), nullptr);
  EXPECT_TRUE(io->OwnsImage());
  EXPECT_TRUE(io->LoadFromFileAuto(file));
}

// With a view attached, the colour lives in the view: it is written there, and a change made there
// is what the controller returns. Without one, the controller keeps the value itself.
TEST_F(ZelvaroIOTest, BackgroundGoesThroughTheView) {
  io->SetBackground(0x123456);
  EXPECT_EQ(view->background, 0x123456);
  view->background = 0x654321;
  EXPECT_EQ(io->Background(), 0x654321);
  TZelvaroIO own;
  own.SetBackground(0x10);
  EXPECT_EQ(own.Background(), 0x10);
}

TEST_F(ZelvaroIOTest, UnexpectedWorkTypeRaises) {
  try {
    // An "after" notification is not a valid start of work, so it raises instead of being passed
    // on to the view.
    io->NotifyWorkStart(zvftAfterLoad);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "Unexpected Error (#11021)");
  }
}

TEST_F(ZelvaroIOTest, ArchivePathPart) {
  WriteFile(dir / "pack.zip", {'P', 'K', 3, 4});
  const std::string zip = (dir / "pack.zip").string();
  // The path is cut at the component that is an existing archive file. Where no such file exists,
  // as with other.rar, the whole path comes back unchanged. The PACK.ZIP line relies on a file
  // system that tells upper from lower case.
  EXPECT_EQ(ArchivePathPart(zip + "/inner/a.png"), zip);
  EXPECT_EQ(ArchivePathPart((dir / "PACK.ZIP").string() + "/a.png"), (dir / "PACK.ZIP").string() + "/a.png");
  EXPECT_EQ(ArchivePathPart((dir / "other.rar/a.png").string()), (dir / "other.rar/a.png").string());
  EXPECT_EQ(ArchivePathPart("/x/y/z.png"), "/x/y/z.png");
  // Loading through an archive (no archive support here) fails cleanly.
  EXPECT_FALSE(io->LoadFromFileAuto(zip + "/a.png"));
  EXPECT_TRUE(io->Aborting());
  EXPECT_FALSE(io->ParamsFromFile(zip + "/a.png", kTestFileType));
}

// ---- AdjustDPI --------------------------------------------------------------------------------

TEST(ZelvaroIOAdjustDPI, Table) {
  // If the height is not below the width, the new width is trunc(w / dpiX * dpiY) and both
  // resolutions become dpiY; otherwise the height is trunc(h / dpiY * dpiX) and both become dpiX.
  // For 40 x 30 at 100 x 200 that is trunc(30 / 200 * 100) = 15, with 100 for both. A skipped case
  // keeps its size and its resolutions.
  struct Case {
    int32_t w, h, dpiX, dpiY;
    int32_t ew, eh, edpiX, edpiY;  // expected afterwards
  };
  const Case cases[] = {
      {100, 100, 200, 100, 50, 100, 100, 100},   // height not below width: the width is rescaled
      {200, 100, 100, 300, 200, 33, 100, 100},   // trunc(100 / 300 * 100) = 33
      {100, 200, 300, 100, 33, 200, 100, 100},   // trunc(100 / 300 * 100)
      {40, 30, 100, 200, 40, 15, 100, 100},      // trunc(30 / 200 * 100) = 15
      {64, 64, 150, 150, 64, 64, 150, 150},      // square already
      {1, 100, 300, 2, 1, 100, 300, 2},          // new width trunc(1 / 300 * 2) = 0: skipped
      {100, 1, 2, 300, 100, 1, 2, 300},          // new height 0: skipped
      {3000, 20, 500000, 2, 3000, 20, 500000, 2},  // new height 5 000 000 > side limit: skipped
      {20000, 20000, 100, 1000, 20000, 20000, 100, 1000},  // 200000 x 20000 px: too many pixels
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " @ " + std::to_string(c.dpiX) + "x" +
                 std::to_string(c.dpiY));
    TZelvaroIO io;
    TZVBitmap& img = *io.ZVBitmap();
    // The big cases never reach the resampling; a small image stands in for them.
    const bool big = int64_t{c.w} * c.h > 1000000;
    ASSERT_TRUE(img.Allocate(big ? 2 : c.w, big ? 2 : c.h, zv24RGB, 0.0));
    // AdjustDPI takes the size from the parameters, not from the bitmap. That is why the 2 x 2
    // substitute still meets the pixel limit, and why the parameters are set after the allocation.
    io.Params().SetWidth(c.w);
    io.Params().SetHeight(c.h);
    io.Params().UpdateDpi(c.dpiX, c.dpiY);
    io.AdjustDPI();
    EXPECT_EQ(io.Params().Width(), c.ew);
    EXPECT_EQ(io.Params().Height(), c.eh);
    EXPECT_EQ(io.Params().DpiX(), c.edpiX);
    EXPECT_EQ(io.Params().DpiY(), c.edpiY);
    if (!big) {
      EXPECT_EQ(img.Width(), c.ew);
      EXPECT_EQ(img.Height(), c.eh);
    }
  }
}

TEST_F(ZelvaroIOTest, AutoAdjustDPIAfterALoadKeepsTheAlphaChannelInStep) {
  io->SetAutoAdjustDPI(true);
  const std::string file = File("dpi.zvt", MakeTestImage(100, 100, 200, 100));
  // The adjustment runs as part of the load: 100 / 200 * 100 gives a width of 50, so neither the
  // image nor the parameters keep the size stored in the file.
  ASSERT_TRUE(io->LoadFromFileAuto(file));
  EXPECT_EQ(view->Image().Width(), 50);
  EXPECT_EQ(view->Image().Height(), 100);
  EXPECT_EQ(io->Params().DpiX(), 100);
  EXPECT_EQ(io->Params().DpiY(), 100);
  // An alpha channel is resampled with the image.
  TZVBitmap& img = view->Image();
  img.AlphaChannel()->Fill(128.0);
  io->Params().UpdateDpi(100, 200);
  io->AdjustDPI();  // height 100 not below width 50: width becomes trunc(50 / 100 * 200) = 100
  EXPECT_EQ(img.Width(), 100);
  ASSERT_NE(img.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(img.AlphaChannelOpt()->Width(), 100);
  // Column 99 exists in the alpha channel only if it was widened from 50 to 100 along with the
  // image, and a channel filled with one value must keep that value through resampling.
  EXPECT_EQ(img.Alpha(99, 99), 128);
}

// ---- Saving -----------------------------------------------------------------------------------

TEST_F(ZelvaroIOTest, SaveThroughTheRegistryWriter) {
  ASSERT_TRUE(view->Image().Allocate(4, 3, zv24RGB, 0.0));
  view->Image().Fill(TRGBA{10, 20, 30, 255});
  const std::string target = (dir / "out.zvt").string();
  log.Clear();
  // No type is passed, so it is taken from the extension of the target; the name and type are then
  // stored in the parameters, as after a load.
  ASSERT_TRUE(io->SaveToFile(target));
  EXPECT_EQ(Sequence(), (std::vector<std::string>{"Notify:BeforeSave", "Notify:AfterSave", "Finish"}));
  EXPECT_EQ(io->Params().Filename(), target);
  EXPECT_EQ(io->Params().FileType(), kTestFileType);
  TZelvaroIO back;
  ASSERT_TRUE(back.LoadFromFileAuto(target));
  // A second controller with its own image reads the file back, so the equal hash cannot come from
  // pixels still held by the first one.
  EXPECT_EQ(back.ZVBitmap()->GetHash(), view->Image().GetHash());
  // Through a stream.
  TZVMemoryStream s;
  ASSERT_TRUE(io->SaveToStream(s, kTestFileType));
  // Saving to a file and to a stream must give identical bytes, so the file route may not add
  // anything of its own.
  EXPECT_EQ(s.Data(), ReadFileBytes(target));
  // Unknown type, write-only failures and an image the writer refuses.
  log.Clear();
  EXPECT_FALSE(io->SaveToFile((dir / "x.unknownext").string()));
  EXPECT_EQ(Sequence(), kRefused);
  EXPECT_FALSE(io->SaveToStream(s, ftUnknown));
}

TEST_F(ZelvaroIOTest, FailedSaveKeepsTheExistingFile) {
  const std::string target = File("keep.zvt", MakeTestImage(2, 2));
  const auto before = ReadFileBytes(target);
  // The type and the target are fine, so the failure comes from the writer itself, at a point
  // where a direct write could already have damaged the old file.
  ASSERT_TRUE(view->Image().Allocate(4, 4, zv8g, 0.0));  // the test writer takes zv24RGB only
  EXPECT_FALSE(io->SaveToFile(target));
  EXPECT_TRUE(io->Aborting());
  EXPECT_EQ(ReadFileBytes(target), before);
  int files = 0;
  // Counts what is in the scratch folder, where keep.zvt is the one file this test made. The void
  // cast silences the warning about the unused loop variable.
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1);  // no temporary left behind
}

TEST(ZelvaroIOSave, EmptyImageWithoutViewRaises) {
  TTestFormatRow row;
  TZelvaroIO io;
  TZVMemoryStream s;
  try {
    // Saving an empty image is reported by an exception, not by a false result as with an unknown
    // type. The test format row is present, so a missing writer cannot be the cause.
    io.SaveToStream(s, kTestFileType);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "Bitmap is not valid");
  }
}

// ---- Stream headers -------------------------------------------------------------------------

TEST(ZelvaroIOStreamHeader, WriteReadRoundTripAndLengthCheck) {
  TZVMemoryStream s;
  TZVStreamHeaderWriter w;
  // The length is not known yet when the header is begun; End fills it in once the data is
  // written, and leaves the position after the data.
  ASSERT_TRUE(w.Begin(s, "PCX2"));
  s.WriteString("abcdefg");
  ASSERT_TRUE(w.End());
  // A 12-byte header plus the 7 bytes of text. The header is a four-character tag, four zero bytes
  // and the length as a little-endian 32-bit number, which counts the data without the header.
  EXPECT_EQ(s.Position(), 19);
  const uint8_t expectedHead[12] = {'P', 'C', 'X', '2', 0, 0, 0, 0, 7, 0, 0, 0};
  EXPECT_EQ(std::memcmp(s.Memory(), expectedHead, 12), 0);
  s.SetPosition(0);
  uint32_t len = 0;
  EXPECT_FALSE(ZVReadStreamHeader(s, "JFIF", len));  // another tag
  // A failed read puts the position back, so a caller can try one tag after another on the same
  // stream. A successful read leaves it on the first data byte, at 12.
  EXPECT_EQ(s.Position(), 0);
  ASSERT_TRUE(ZVReadStreamHeader(s, "PCX2", len));
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(s.Position(), 12);
  // A length beyond the data is refused.
  s.SetPosition(0);
  // Overwrites the header in place and announces 8 bytes where 7 follow, the smallest excess that
  // has to be refused.
  ASSERT_TRUE(ZVWriteStreamHeader(s, "PCX2", 8));
  s.SetPosition(0);
  EXPECT_FALSE(ZVReadStreamHeader(s, "PCX2", len));
  EXPECT_EQ(s.Position(), 0);
  // Short data.
  TZVMemoryStream shortStream(std::vector<uint8_t>{'T', 'I', 'F', 'F', 0, 0});
  // The tag matches, but 6 bytes cannot hold a 12-byte header. The write below fails because its
  // tag is longer than four characters.
  EXPECT_FALSE(ZVReadStreamHeader(shortStream, "TIFF", len));
  EXPECT_FALSE(ZVWriteStreamHeader(s, "TOOLONG", 0));
}

TEST(ZelvaroIOStreamHeader, WindowStopsAtTheAnnouncedLength) {
  TZVMemoryStream s(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  // The window covers three bytes from offset 2, that is 3, 4 and 5, and its own positions count
  // from 0. A read of 8 bytes is cut to 3, and the next one gives 0 although the stream still has
  // data.
  TZVStreamWindow win(s, 2, 3);
  uint8_t b[8] = {};
  EXPECT_EQ(win.Read(b, 8), 3);
  EXPECT_EQ(b[0], 3);
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(win.Read(b, 1), 0);
  // A position beyond the size of 3 is refused with -1 instead of being clamped. Counting back one
  // from the end gives position 2.
  EXPECT_EQ(win.Seek(4, soBeginning), -1);
  EXPECT_EQ(win.Seek(-1, soEnd), 2);
  EXPECT_EQ(win.Size(), 3);
}

namespace {

// Puts the test reader and writer into a built-in row for a test and restores the old ones.
class TRowRoutines {
 public:
  // The old routines have to be read before the setters replace them, since the destructor can
  // restore nothing else. The test declares the object inside its loop, so one row is restored
  // before the next is changed.
  explicit TRowRoutines(TIOFileType type) : type_(type) {
    TZVFileFormatInfo* e = FormatInfoByType(type);
    reader_ = e->ReadFunction;
    writer_ = e->WriteFunction;
    SetFileFormatReader(type, TestFormatReader);
    SetFileFormatWriter(type, TestFormatWriter);
  }
  ~TRowRoutines() {
    SetFileFormatReader(type_, reader_);
    SetFileFormatWriter(type_, writer_);
  }

 private:
  TIOFileType type_;
  TZVReadImageStream reader_;
  TZVWriteImageStream writer_;
};

}  // namespace

TEST_F(ZelvaroIOTest, StreamHeadersRoundTripThroughSaveDetectAndLoad) {
  for (TIOFileType type : {ftPCX, ftJPEG, ftTIFF}) {
    SCOPED_TRACE(type);
    TRowRoutines routines(type);
    ASSERT_TRUE(view->Image().Allocate(3, 2, zv24RGB, 0.0));
    view->Image().Fill(TRGBA{5, 6, 7, 255});
    const std::string hash = view->Image().GetHash();
    // Switched on again in each round, because the second half of the loop body turns it off.
    io->SetStreamHeaders(true);
    TZVMemoryStream s;
    s.WriteString("lead");  // headers work from any position
    ASSERT_TRUE(io->SaveToStream(s, type));
    const int64_t end = s.Position();
    s.WriteString("trailing bytes");
    // The length field sits 8 bytes into the header, which itself starts after the 4 bytes of
    // "lead". The expected value is the distance from the lead to the end of the image, less the
    // 12 header bytes.
    EXPECT_EQ(LoadU32LE(s.Memory() + 4 + 8), static_cast<uint32_t>(end - 4 - 12));
    s.SetPosition(4);
    // The data behind the header is in the test format, so getting the PCX, JPEG or TIFF type back
    // proves that the header decides. Detection must also restore the position, since the load
    // below starts without another seek.
    EXPECT_EQ(DetectStreamType(s), type);
    // Replaces the saved picture, so the equal hash afterwards can only come from the data in the
    // stream.
    view->Image().Allocate(1, 1, zv24RGB, 0.0);
    ASSERT_TRUE(io->LoadFromStream(s, 0));
    EXPECT_EQ(view->Image().GetHash(), hash);
    // The trailing bytes must stay unread, which lets a caller store something behind the image
    // and continue from here.
    EXPECT_EQ(s.Position(), end);  // right after the image
    // Without headers nothing is written before the image.
    io->SetStreamHeaders(false);
    TZVMemoryStream plain;
    ASSERT_TRUE(io->SaveToStream(plain, type));
    // The test format's own signature comes first, so no header stands before it.
    EXPECT_EQ(std::memcmp(plain.Memory(), "ZVTEST01", 8), 0);
    // A header whose length runs past the data fails without running the reader.
    std::vector<uint8_t> broken(s.Data().begin() + 4, s.Data().begin() + end);
    // The vector holds header and image, so its full size is 12 more than the bytes that follow
    // the header. Headers are switched off at this point, so the length check on loading does not
    // depend on that setting.
    StoreU32LE(broken.data() + 8, static_cast<uint32_t>(broken.size()));
    TTestFormatRow::Reset();
    TZVMemoryStream bs(broken);
    EXPECT_FALSE(io->LoadFromStream(bs, type));
    EXPECT_TRUE(io->Aborting());
    EXPECT_EQ(TestFormatHooks().readerCalls.load(), 0);
  }
}

TEST(ZelvaroIOHooks, ImagesReadAndWriteThroughTheController) {
  TTestFormatRow row;
  // The hooks are shared by all bitmaps in the process, so they are copied before the controller's
  // are installed and put back at the end for the tests that follow.
  const TZVBitmapIOHooks saved = ZVBitmapIOHooks();
  ZVInstallControllerBitmapHooks();
  const auto dir = ScratchDir();
  WriteFile(dir / "h.zvt", MakeTestImage(5, 4));
  // The constructor takes a file name and reads through the installed hooks; no controller is
  // created in the test itself.
  TZVBitmap img((dir / "h.zvt").string());
  EXPECT_EQ(img.Width(), 5);
  EXPECT_TRUE(img.Write((dir / "copy.zvt").string()));
  EXPECT_EQ(ReadFileBytes(dir / "copy.zvt"), ReadFileBytes(dir / "h.zvt"));
  TZVBitmap missing((dir / "missing.zvt").string());  // no exception escapes
  EXPECT_TRUE(missing.IsEmpty());
  ZVBitmapIOHooks() = saved;
}

// ---- With the real BMP codec ------------------------------------------------------------------

#include "io/codecs/bmp/bmp.h"

namespace {

// Installs the BMP codec into its row for a test and puts the previous routines back.
class TBMPInstalled {
 public:
  // Keeps the routines the row had before InstallBMPCodec replaces them, so the order of these
  // steps matters.
  TBMPInstalled() {
    TZVFileFormatInfo* e = FormatInfoByType(ftBMP);
    reader_ = e->ReadFunction;
    writer_ = e->WriteFunction;
    InstallBMPCodec();
  }
  ~TBMPInstalled() {
    SetFileFormatReader(ftBMP, reader_);
    SetFileFormatWriter(ftBMP, writer_);
  }

 private:
  TZVReadImageStream reader_;
  TZVWriteImageStream writer_;
};

}  // namespace

TEST_F(ZelvaroIOTest, BMPFilesEndToEnd) {
  // Must live to the end of the test, because all saves and loads below use the codec it puts into
  // the row.
  TBMPInstalled bmp;
  ASSERT_TRUE(view->Image().Allocate(5, 4, zv24RGB, 0.0));
  // Colours differ by column and by row, so mirrored or flipped output changes the hash; the
  // largest values, 160 and 180, fit a byte. A row of 5 pixels takes 15 bytes, which BMP pads to
  // 16, so padding is exercised too.
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      view->Image().SetPixels_zv24RGB(x, y, TRGB{static_cast<Byte>(x * 40), static_cast<Byte>(y * 60), 200});
  const std::string hash = view->Image().GetHash();
  const std::string file = (dir / "pic.bmp").string();
  ASSERT_TRUE(io->SaveToFileBMP(file));
  EXPECT_EQ(io->Params().FileType(), ftBMP);
  // Content beats the extension: the same bytes under the test format's extension load as BMP.
  const std::string disguised = File("pic.zvt", ReadFileBytes(file));
  // Shrinks the image so that its old pixels cannot satisfy the hash check after the load.
  view->Image().Allocate(1, 1, zv24RGB, 0.0);
  log.Clear();
  ASSERT_TRUE(io->LoadFromFileAuto(disguised));
  EXPECT_EQ(io->Params().FileType(), ftBMP);
  EXPECT_EQ(view->Image().GetHash(), hash);
  EXPECT_EQ(Sequence(), kLoaded);
  // Parameters only, through the stream and the per-format operation.
  view->Image().Allocate(2, 2, zv24RGB, 0.0);
  const std::string before = view->Image().GetHash();
  ASSERT_TRUE(io->ParamsFromFile(file, false));
  EXPECT_EQ(io->Params().Width(), 5);
  EXPECT_EQ(io->Params().Height(), 4);
  EXPECT_EQ(view->Image().GetHash(), before);
  TZVMemoryStream s(ReadFileBytes(file));
  // The image was 2 x 2 until here, so the matching hash shows that the stream load replaced both
  // its size and its pixels.
  ASSERT_TRUE(io->LoadFromStreamBMP(s));
  EXPECT_EQ(view->Image().GetHash(), hash);
  // A truncated file fails cleanly.
  auto bytes = ReadFileBytes(file);
  // A BMP file header takes 14 bytes, so the cut at 20 falls inside the information header behind
  // it. The type is passed explicitly, so the codec gets the data without detection.
  bytes.resize(20);
  EXPECT_FALSE(io->LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), ftBMP));
  EXPECT_TRUE(io->Aborting());
}
