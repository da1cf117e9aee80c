// The pieces of zvimage: option parsing, the names it accepts, JSON text, the progress bar and
// the render geometry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "tools/zvimage/args.h"
#include "tools/zvimage/json.h"
#include "tools/zvimage/names.h"
#include "tools/zvimage/progress_bar.h"

namespace zelvaro {
namespace {

// ---- Options ---------------------------------------------------------------------------------

const std::vector<TZVOptionSpec> kSpecs = {
    {"output", 'o', true}, {"frame", 0, true}, {"json", 0, false}, {"help", 'h', false}};

// For a case with ok false only error is compared; for the others error is ignored and the
// remaining fields count.
struct ArgCase {
  std::vector<std::string> args;
  bool ok;
  std::vector<std::string> positional;
  std::string output;  // value of --output ("<none>" when not given)
  bool json;
  std::string error;
};

TEST(ZVImageArgs, Table) {
  const ArgCase cases[] = {
      {{"a.bmp", "-o", "out.pam"}, true, {"a.bmp"}, "out.pam", false, ""},
      {{"-oout.pam", "a.bmp"}, true, {"a.bmp"}, "out.pam", false, ""},
      {{"--output=x.pam", "--json", "a", "b"}, true, {"a", "b"}, "x.pam", true, ""},
      {{"--output", "x.pam", "--output", "y.pam"}, true, {}, "y.pam", false, ""},
      {{"-", "-o", "-"}, true, {"-"}, "-", false, ""},
      {{"--", "-o", "--json"}, true, {"-o", "--json"}, "<none>", false, ""},
      {{"--output="}, true, {}, "", false, ""},
      {{"--bogus"}, false, {}, "<none>", false, "unknown option '--bogus'"},
      {{"-x"}, false, {}, "<none>", false, "unknown option '-x'"},
      {{"a", "-o"}, false, {}, "<none>", false, "option '-o' needs a value"},
      {{"--frame"}, false, {}, "<none>", false, "option '--frame' needs a value"},
      {{"--json=1"}, false, {}, "<none>", false, "option '--json' takes no value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // New for each case, so options from one row cannot leak into the next.
    TZVParsedArgs parsed;
    std::string error;
    ASSERT_EQ(ParseArgs(c.args, kSpecs, parsed, error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_EQ(parsed.Positional, c.positional);
    EXPECT_EQ(parsed.Value("output", "<none>"), c.output);
    EXPECT_EQ(parsed.Has("json"), c.json);
  }
}

// ---- Names -----------------------------------------------------------------------------------

TEST(ZVImageNames, PixelFormats) {
  // The "zv" prefix is optional and letter case does not matter.
  const std::pair<const char*, TZVPixelFormat> good[] = {
      {"zv24RGB", zv24RGB}, {"24rgb", zv24RGB}, {"ZV8G", zv8g}, {"1g", zv1g},     {"zv8p", zv8p},
      {"16g", zv16g},       {"32f", zv32f},     {"cmyk", zvCMYK}, {"zv48RGB", zv48RGB}, {"cielab", zvCIELab},
      {"zv32RGB", zv32RGB},
  };
  for (const auto& [name, format] : good) {
    // No good case expects zvNull, so a parser that returned true without setting the format would
    // be caught.
    TZVPixelFormat f = zvNull;
    EXPECT_TRUE(ParsePixelFormat(name, f)) << name;
    EXPECT_EQ(f, format) << name;
  }
  // zvNull is an enumerator but not a format a user may ask for, and shortened names such as
  // "zv24" are not completed.
  for (const char* bad : {"", "zvNull", "null", "rgb", "zv24", "8"}) {
    TZVPixelFormat f = zvNull;
    EXPECT_FALSE(ParsePixelFormat(bad, f)) << bad;
  }
}

TEST(ZVImageNames, Filters) {
  // The variable is shared by the calls below. Each expected filter differs from the one before
  // it, so a call that left it unchanged would fail.
  TResampleFilter f = rfNone;
  EXPECT_TRUE(ParseResampleFilter("lanczos3", f));
  EXPECT_EQ(f, rfLanczos3);
  EXPECT_TRUE(ParseResampleFilter("rfFastLinear", f));
  EXPECT_EQ(f, rfFastLinear);
  EXPECT_TRUE(ParseResampleFilter("NONE", f));
  EXPECT_EQ(f, rfNone);
  EXPECT_TRUE(ParseResampleFilter("wiccubichq", f));
  EXPECT_EQ(f, rfWICCubicHQ);
  // A mere beginning of a name is refused, not matched to rfLanczos3.
  EXPECT_FALSE(ParseResampleFilter("lanczos", f));
  EXPECT_FALSE(ParseResampleFilter("", f));
  EXPECT_STREQ(ResampleFilterName(rfBicubic), "rfBicubic");
  // A value outside the enumeration still gives a printable string, not a null pointer.
  EXPECT_STREQ(ResampleFilterName(static_cast<TResampleFilter>(99)), "?");
}

TEST(ZVImageNames, Colours) {
  // TColor keeps red in the lowest byte, so "#ff0000" is 0x0000FF. In the short form each digit is
  // doubled: "#abc" is aa, bb, cc and becomes 0xCCBBAA.
  const std::pair<const char*, TColor> good[] = {
      {"#ff0000", 0x0000FF}, {"00ff00", 0x00FF00}, {"#0000FF", 0xFF0000},
      {"#abc", 0xCCBBAA},    {"white", 0xFFFFFF},  {"Grey", 0x808080},
  };
  for (const auto& [text, colour] : good) {
    TColor c = -1;
    EXPECT_TRUE(ParseColour(text, c)) << text;
    EXPECT_EQ(c, colour) << text;
  }
  for (const char* bad : {"", "#", "#12345", "#1234567", "red2", "#gg0000"}) {
    TColor c = 0;
    EXPECT_FALSE(ParseColour(bad, c)) << bad;
  }
}

TEST(ZVImageNames, NumbersSizesZooms) {
  int64_t v = 0;
  // Both bounds are inclusive: 0 and 10 pass, 11 does not. The whole text must be digits here, so
  // signs, spaces and hexadecimal are refused, and the 20-digit number would overflow int64_t.
  EXPECT_TRUE(ParseInt("0", 0, 10, v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ParseInt("10", 0, 10, v));
  for (const char* bad : {"", "11", "-1", "+1", " 1", "1 ", "1.0", "0x1", "99999999999999999999"})
    EXPECT_FALSE(ParseInt(bad, 0, 10, v)) << bad;

  int32_t w = 0, h = 0;
  EXPECT_TRUE(ParseSize("640x480", w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // 16384 is the largest side allowed, and the separator may be a capital X. In the list below
  // "0x10" is refused too: read as a size it has width 0.
  EXPECT_TRUE(ParseSize("1X16384", w, h));
  for (const char* bad : {"", "640", "x480", "640x", "0x10", "10x0", "16385x1", "-5x5", "5x5x5", "axb"})
    EXPECT_FALSE(ParseSize(bad, w, h)) << bad;

  bool fit = false;
  double z = 0;
  EXPECT_TRUE(ParseZoom("fit", fit, z));
  EXPECT_TRUE(fit);
  EXPECT_TRUE(ParseZoom("37.5%", fit, z));
  // The same variable was true after "fit", so a numeric zoom has to clear it and not merely leave
  // it alone.
  EXPECT_FALSE(fit);
  EXPECT_DOUBLE_EQ(z, 37.5);
  EXPECT_TRUE(ParseZoom("200", fit, z));
  EXPECT_DOUBLE_EQ(z, 200);
  // "nan" needs care because it compares false with any limit, and "1e400" is beyond the range of
  // a double.
  for (const char* bad : {"", "0", "-10", "%", "nan", "inf", "100001", "1e400", "12a"})
    EXPECT_FALSE(ParseZoom(bad, fit, z)) << bad;
}

// ---- JSON ------------------------------------------------------------------------------------

TEST(ZVImageJSON, QuotingAndNumbers) {
  EXPECT_EQ(JSONQuote("plain"), "\"plain\"");
  EXPECT_EQ(JSONQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JSONQuote("l\n\t\x01\x7f"), "\"l\\n\\t\\u0001\\u007f\"");
  EXPECT_EQ(JSONQuote("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"), "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
  // Invalid UTF-8 (a lone continuation byte, a truncated sequence, an overlong form and a
  // surrogate) never reaches the output.
  EXPECT_EQ(JSONQuote("a\x80z"), "\"a\\ufffdz\"");
  // Each bad byte gets its own replacement character: two bytes of a cut-off sequence give two,
  // and the three bytes of a surrogate give three.
  EXPECT_EQ(JSONQuote("\xe2\x82"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(JSONQuote("\xc0\xaf"), "\"\\ufffd\\ufffd\"");
  EXPECT_EQ(JSONQuote("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\"");
  EXPECT_EQ(JSONNumber(0.5), "0.5");
  EXPECT_EQ(JSONNumber(96), "96");
  EXPECT_EQ(JSONNumber(0.1), "0.1");
  // JSON has no way to write NaN or infinity, so both become null and the document stays valid.
  EXPECT_EQ(JSONNumber(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(JSONNumber(std::numeric_limits<double>::infinity()), "null");
}

// The writer places the commas and colons itself. Key must be followed by one value, which may be
// a nested array or object, and Raw inserts its text unquoted, so the caller must pass valid JSON.
TEST(ZVImageJSON, WriterKeepsKeyOrderAndNests) {
  TZVJSONWriter w;
  w.BeginObject();
  w.Field("z", 1);
  w.Field("a", "x");
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  // An empty object still counts as an element, so the next value needs a comma before it.
  w.BeginObject();
  w.EndObject();
  w.Bool(false);
  w.EndArray();
  w.Key("raw");
  w.Raw("[1,2]");
  w.Field("n", 2.5);
  w.EndObject();
  EXPECT_EQ(w.Text(), "{\"z\":1,\"a\":\"x\",\"list\":[1,{},false],\"raw\":[1,2],\"n\":2.5}");
}

// ---- Progress bar ----------------------------------------------------------------------------

struct FakeConsole {
  TZVMemoryStream err;
  double now = 0;
  TZVImageConsole console;
  explicit FakeConsole(bool terminal) {
    console.Err = &err;
    console.ErrIsTerminal = terminal;
    console.TerminalColumns = 60;
    // The clock captures this, and console.Err points at the err member, so a FakeConsole must
    // stay where it was made; a copy would still use the first object's time and stream.
    console.Clock = [this] { return now; };
  }
  std::string Text() { return std::string(reinterpret_cast<const char*>(err.Memory()), static_cast<size_t>(err.Size())); }
};

TEST(ZVImageProgressBar, RenderFitsTheTerminal) {
  // With 61 columns the line takes at most 60. The bar is 20 cells, so 50 percent fills 10, and
  // the number is padded to three places so that the length does not change while it runs.
  EXPECT_EQ(TZVProgressBar::Render("decoding a.bmp", 50, 61),
            "decoding a.bmp [" + std::string(10, '#') + std::string(10, ' ') + "]  50%");
  EXPECT_EQ(TZVProgressBar::Render("x", 100, 61), "x [" + std::string(20, '#') + "] 100%");
  // A percentage below the range is drawn as 0.
  EXPECT_EQ(TZVProgressBar::Render("x", -5, 61), "x [" + std::string(20, ' ') + "]   0%");
  // A long label keeps its end and the whole line stays inside the terminal.
  const std::string long_label = "decoding /a/very/long/path/to/some/folder/with/the/picture.bmp";
  const std::string line = TZVProgressBar::Render(long_label, 7, 61);
  EXPECT_LE(line.size(), 60u);
  // The label is cut at the front because the end of a path holds the file name, which tells the
  // user more.
  EXPECT_EQ(line.substr(0, 3), "...");
  EXPECT_NE(line.find("picture.bmp ["), std::string::npos);
}

TEST(ZVImageProgressBar, ShowsOnlyForLongWorkOnATerminal) {
  FakeConsole fake(true);
  {
    // The inner block matters: the destructor erases the line, and the expected text includes
    // that.
    TZVProgressBar bar(fake.console, "work", true);
    bar.Update(10);
    EXPECT_EQ(fake.Text(), "");  // too early
    fake.now = 1.0;
    bar.Update(20);
    EXPECT_TRUE(bar.Shown());
    bar.Update(20);  // same text: not drawn again
    bar.Update(60);
  }
  // Each drawing starts with a carriage return and overwrites the last one. The final "\r\x1b[K"
  // goes back to the start and clears to the end of the line. The 10 percent update leaves no
  // trace.
  const std::string expected = "\r" + TZVProgressBar::Render("work", 20, 60) + "\r" +
                               TZVProgressBar::Render("work", 60, 60) + "\r\x1b[K";
  EXPECT_EQ(fake.Text(), expected);
}

// Each part breaks one condition and meets the other two: too little time, no terminal, and a bar
// switched off. The text is read after the destructor has run, so a bar that was not shown must
// not send the erasing sequence either.
TEST(ZVImageProgressBar, SilentWhenShortDisabledOrNotATerminal) {
  FakeConsole quick(true);
  {
    TZVProgressBar bar(quick.console, "work", true);
    bar.Update(50);
    quick.now = 0.1;
    // Reaching 100 percent does not make a bar appear when the work was short.
    bar.Update(100);
  }
  EXPECT_EQ(quick.Text(), "");
  FakeConsole pipe(false);
  {
    TZVProgressBar bar(pipe.console, "work", true);
    pipe.now = 5;
    bar.Update(50);
  }
  EXPECT_EQ(pipe.Text(), "");
  FakeConsole off(true);
  {
    TZVProgressBar bar(off.console, "work", false);
    off.now = 5;
    bar.Update(50);
  }
  EXPECT_EQ(off.Text(), "");
}

}  // namespace
}  // namespace zelvaro
