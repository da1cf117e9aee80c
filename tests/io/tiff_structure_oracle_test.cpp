// TIFF files written by libtiff's tiffcp and by Pillow, read back with TZVTIFFIFDReader and
// compared entry by entry with libtiff's tiffdump listing of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "image/iptc.h"
#include "io/tiff_structure.h"
#include "support/paths.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

// ---- tiffdump's listing --------------------------------------------------------------------

struct DumpEntry {
  Integer tag = 0;
  Integer type = 0;
  int64_t count = 0;
  std::string value;  // the text between < and >
};
// Entries stay in the order of the listing. CompareWithTiffDump relies on that, since it matches
// them with the reader's tags by index.
struct DumpDir {
  uint64_t offset = 0;
  std::vector<DumpEntry> entries;
};
// The byte order and format come from the "Magic:" line. When the text has no such line, the
// defaults of little-endian and classic remain.
struct Dump {
  bool littleEndian = true;
  bool bigTIFF = false;
  std::vector<DumpDir> dirs;
};

// Parses "Magic: 0x4949 <little-endian> Version: 0x2a <ClassicTIFF>", "Directory 0: offset 8
// (0x8) next 0 (0)" and entry lines "<name> (<tag>) <TYPE> (<type>) <count><<values>>". The name
// may contain spaces; nothing before the values contains '<'.
bool ParseEntry(const std::string& line, DumpEntry& e) {
  // The values start at the first '<' and end at the last character of the line, so a value that
  // itself contains '<' or '>' is kept whole.
  size_t lt = line.find('<');
  if (lt == std::string::npos || line.empty() || line.back() != '>') return false;
  std::vector<std::string> tok;
  std::istringstream in(line.substr(0, lt));
  std::string w;
  while (in >> w) tok.push_back(w);
  // Tokens are counted from the end because the name may be several words. "ImageWidth (256) SHORT
  // (3) 1<40>" gives five tokens: the count is the last, the type number the one before it, and
  // the tag is fourth from the end. Fewer than five cannot hold all the parts.
  if (tok.size() < 5) return false;
  const std::string& count = tok[tok.size() - 1];
  const std::string& type = tok[tok.size() - 2];
  const std::string& tag = tok[tok.size() - 4];
  auto inParens = [](const std::string& t) { return t.size() > 2 && t.front() == '(' && t.back() == ')'; };
  if (!inParens(type) || !inParens(tag) || count.find_first_not_of("0123456789") != std::string::npos) return false;
  // Base 0 accepts a tag printed in decimal or with a 0x prefix. The substr drops the parentheses.
  e.tag = static_cast<Integer>(std::strtoul(tag.substr(1, tag.size() - 2).c_str(), nullptr, 0));
  e.type = static_cast<Integer>(std::strtol(type.substr(1, type.size() - 2).c_str(), nullptr, 10));
  e.count = std::strtoll(count.c_str(), nullptr, 10);
  // The length leaves out both brackets. For "1<40>", lt is 1 and the size 5, so two characters
  // from index 2 give "40".
  e.value = line.substr(lt + 1, line.size() - lt - 2);
  return true;
}

// Goes through the listing line by line and gives each entry to the directory line seen last.
// Lines that match no form are skipped, so unusable text shows up as an empty dirs list, which the
// caller must check.
Dump ParseTiffDump(const std::string& text) {
  Dump d;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Magic: 0x", 0) == 0) {
      // Offset 9 is the length of "Magic: 0x". The value 0x4949 is the byte pair "II"; other
      // values count as big-endian.
      d.littleEndian = std::strtoul(line.c_str() + 9, nullptr, 16) == 0x4949;
      size_t v = line.find("Version: 0x");
      // Offset 11 is the length of "Version: 0x". The digits are hex, so 2b gives 43, the BigTIFF
      // version.
      d.bigTIFF = v != std::string::npos && std::strtoul(line.c_str() + v + 11, nullptr, 16) == 43;
    } else if (line.rfind("Directory ", 0) == 0) {
      size_t o = line.find(": offset ");
      // Parsing stops at the blank after the decimal offset, so the hex form in parentheses is not
      // read.
      if (o != std::string::npos) d.dirs.push_back(DumpDir{std::strtoull(line.c_str() + o + 9, nullptr, 10), {}});
    } else if (!d.dirs.empty()) {
      DumpEntry e;
      if (ParseEntry(line, e)) d.dirs.back().entries.push_back(e);
    }
  }
  return d;
}

// tiffdump prints non-printable ASCII as \t \b \r \n \v, \0 or a 3-digit octal escape.
std::string UnescapeAscii(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it stands.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      default:
        // An octal escape needs three octal digits and a first digit other than 0: \303 gives 3*64
        // + 0*8 + 3 = 195, or 0xC3. A leading 0 is taken as the short form \0, and digits after it
        // stay ordinary text.
        if (c >= '0' && c <= '7' && i + 2 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && c != '0') {
          out += static_cast<char>((c - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0'));
          i += 2;
        } else if (c == '0') {
          out += '\0';
        } else {
          // An escape outside the known set keeps its backslash, so nothing is lost from the text.
          out += '\\';
          out += c;
        }
    }
  }
  return out;
}

// Splits on white space. This suits the numeric values, where one word stands for one element, and
// the caller checks the number of words against the entry's count.
std::vector<std::string> Tokens(const std::string& s) {
  std::vector<std::string> t;
  std::istringstream in(s);
  std::string w;
  while (in >> w) t.push_back(w);
  return t;
}

// Selects the types that are compared with a tolerance, because the listing prints them as rounded
// decimals. The remaining numeric types must match exactly.
bool IsFloatType(Integer type) {
  return type == ttRATIONAL || type == ttSRATIONAL || type == ttFLOAT || type == ttDOUBLE;
}

// Compares every directory and every entry of `file` with tiffdump's listing.
void CompareWithTiffDump(const fs::path& file, int* entriesCompared = nullptr) {
  SCOPED_TRACE(file.filename().string());
  std::string text;
  // The -m option raises tiffdump's limit on printed elements. With its default a long array would
  // be cut short, and the token count below would not match.
  ASSERT_EQ(test::RunCommand("tiffdump -m 1000000 '" + file.string() + "' 2>/dev/null", &text), 0);
  Dump dump = ParseTiffDump(text);
  ASSERT_FALSE(dump.dirs.empty()) << text;

  auto stream = TZVFileStream::Open(file.string(), fmOpenRead);
  ASSERT_NE(stream, nullptr);
  TZVTIFFIFDReader r;
  uint64_t first = 0;
  // ReadHeader sets the byte order and format that ReadIFD depends on, and it fills first, the
  // start of the chain passed to each later call.
  ASSERT_TRUE(r.ReadHeader(*stream, 0, first));
  EXPECT_EQ(r.LittleEndian(), dump.littleEndian);
  EXPECT_EQ(r.IsBigTIFF(), dump.bigTIFF);
  EXPECT_EQ(first, dump.dirs[0].offset);

  for (size_t d = 0; d < dump.dirs.size(); ++d) {
    SCOPED_TRACE("directory " + std::to_string(d));
    // Starting at -1 makes a count that ReadIFD leaves unset fail the comparison below.
    Integer pages = -1;
    ASSERT_TRUE(r.ReadIFD(static_cast<Integer>(d), pages, first));
    // The reader reports the length of the whole chain whichever directory was asked for.
    EXPECT_EQ(pages, static_cast<Integer>(dump.dirs.size()));
    EXPECT_EQ(r.IFDOffset(), dump.dirs[d].offset);
    const auto& want = dump.dirs[d].entries;
    // This has to stop the function on a mismatch, because the loop below indexes Tags() up to the
    // size of the listing.
    ASSERT_EQ(r.NumTags(), static_cast<Integer>(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      const DumpEntry& w = want[i];
      const TZVTIFFTag& got = r.Tags()[i];
      SCOPED_TRACE("tag " + std::to_string(w.tag));
      ASSERT_EQ(got.Tag, w.tag);
      EXPECT_EQ(got.DataType, w.type);
      EXPECT_EQ(static_cast<int64_t>(got.DataNum), w.count);
      // The lookups by tag must land on the entry just read by index. That holds for a directory
      // in which no tag is repeated.
      EXPECT_EQ(r.GetDataType(w.tag), w.type);
      EXPECT_EQ(r.GetDataNum(w.tag), w.count);
      if (entriesCompared) ++*entriesCompared;
      if (w.type == ttASCII) {
        // Passing false keeps the terminating NUL. The listing shows that NUL as \0, so both sides
        // contain it.
        EXPECT_EQ(r.ReadString(w.tag, false), UnescapeAscii(w.value));
        continue;
      }
      std::vector<std::string> tok = Tokens(w.value);
      ASSERT_EQ(static_cast<int64_t>(tok.size()), w.count) << w.value;
      std::vector<int64_t> ints = r.ReadArrayIntegers(w.tag);
      ASSERT_EQ(static_cast<int64_t>(ints.size()), w.count);
      for (size_t k = 0; k < tok.size(); ++k) {
        if (IsFloatType(w.type)) {
          double want = std::strtod(tok[k].c_str(), nullptr);
          double have = r.GetItemAsDouble(w.tag, static_cast<int64_t>(k));
          // The tolerance is relative above 1 and absolute below it: 300 may differ by 0.003,
          // while -1e-300 is compared within 1e-5.
          EXPECT_NEAR(have, want, 1e-5 * std::max(1.0, std::fabs(want))) << "element " << k;
        } else {
          // tiffdump prints bytes in hex and signed types with a sign.
          bool isSigned = tok[k][0] == '-';
          // Base 0 reads both 0xff and 255. Unsigned words go through strtoull so that a value
          // above the signed range keeps its bit pattern in the cast.
          int64_t want = isSigned ? std::strtoll(tok[k].c_str(), nullptr, 0)
                                  : static_cast<int64_t>(std::strtoull(tok[k].c_str(), nullptr, 0));
          EXPECT_EQ(ints[k], want) << "element " << k;
          // The unusual default makes a failed lookup visible, since it would be returned in place
          // of the element.
          EXPECT_EQ(r.ReadInteger(w.tag, -12345, static_cast<int64_t>(k)), want) << "element " << k;
        }
      }
    }
  }
  // One past the last page is not found, and the count is the same.
  Integer pages = -1;
  EXPECT_FALSE(r.ReadIFD(static_cast<Integer>(dump.dirs.size()), pages, first));
  EXPECT_EQ(pages, static_cast<Integer>(dump.dirs.size()));
}

// ---- fixtures --------------------------------------------------------------------------------

// Writes the Pillow files: pil_le.tif (two pages, every type, IPTC and XMP), pil_be.tif (a
// big-endian 16-bit page with the same custom tags and IPTC), pil_pal.tif (a colour map) and
// src.tif (standard tags for tiffcp to copy). The IPTC block comes from iptc.bin.
const char* kPillowScript = R"PY(
import sys, os
from fractions import Fraction
from PIL import Image
from PIL.TiffImagePlugin import ImageFileDirectory_v2
out = sys.argv[1]
iptc = open(os.path.join(out, "iptc.bin"), "rb").read()
def custom(ifd):
    t = ifd.tagtype
    t[65000]=3; ifd[65000]=(1,2,3,65535)
    t[65001]=8; ifd[65001]=(-5,-32768,7)
    t[65002]=9; ifd[65002]=(-70000,5)
    t[65003]=10; ifd[65003]=(Fraction(-3,4),Fraction(5,7))
    t[65004]=11; ifd[65004]=(1.5,-2.25)
    t[65005]=12; ifd[65005]=(3.141592653589793,-1e-300)
    t[65006]=6; ifd[65006]=(-1,2,-3)
    t[65007]=7; ifd[65007]=b"\x00\x01\x02\xff"
    t[65008]=1; ifd[65008]=(200,)
    t[65009]=4; ifd[65009]=(4000000000,1,2)
    t[65010]=3; ifd[65010]=(7,)
    t[65011]=2; ifd[65011]="tab\there"
    t[33723]=7; ifd[33723]=iptc
    t[700]=1; ifd[700]=b"<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
def standard(ifd):
    ifd[269]="document"; ifd[270]="hello world"; ifd[271]="Maker"; ifd[272]="Model 1"
    ifd[282]=Fraction(300,1); ifd[283]=Fraction(7,2); ifd[296]=3
    ifd[285]="page one"; ifd[286]=Fraction(1,4); ifd[287]=Fraction(3,8)
    ifd[297]=(0,2); ifd[305]="Zelvaro test"; ifd[306]="2024:01:02 03:04:05"
    ifd[315]="Artist"; ifd[316]="host"; ifd[318]=(Fraction(3127,10000),Fraction(329,1000))
    ifd[319]=(Fraction(64,100),Fraction(33,100),Fraction(3,10),Fraction(6,10),Fraction(15,100),Fraction(6,100))
    ifd[532]=(Fraction(0),Fraction(255),Fraction(128),Fraction(255),Fraction(128),Fraction(255))
im = Image.new("RGB",(40,30),(10,20,30))
for x in range(40): im.putpixel((x, x % 30), (x*6, 255-x*6, 7))
ifd = ImageFileDirectory_v2(); standard(ifd); custom(ifd)
im.save(os.path.join(out,"pil_le.tif"), tiffinfo=ifd, save_all=True, append_images=[Image.new("L",(9,5),5)])
ifd = ImageFileDirectory_v2(); custom(ifd); ifd[270]="big endian"
Image.new("I;16B",(6,4)).save(os.path.join(out,"pil_be.tif"), tiffinfo=ifd)
im.convert("P", palette=Image.ADAPTIVE, colors=256).save(os.path.join(out,"pil_pal.tif"))
ifd = ImageFileDirectory_v2(); standard(ifd)
im.save(os.path.join(out,"src.tif"), tiffinfo=ifd)
)PY";

// Prints Pillow's reading of the IPTC records of a file: one line "record dataset hex" per value.
const char* kIptcDumpScript = R"PY(
import sys
from PIL import Image, IptcImagePlugin
info = IptcImagePlugin.getiptcinfo(Image.open(sys.argv[1])) or {}
for (rec, ds), v in info.items():
    for x in (v if isinstance(v, list) else [v]):
        print(rec, ds, (x or b"").hex())
)PY";

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}
// Binary mode matters here: the IPTC block may contain bytes that a text stream would translate on
// some platforms.
void WriteBytes(const fs::path& p, const std::vector<Byte>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An IPTC block built from the IIM rules: 0x1C, record, dataset, 16-bit big-endian length, value.
std::vector<Byte> HandMadeIptc() {
  // Returns eight records with varied content: control bytes, a repeated dataset, UTF-8 text and a
  // long value. The same bytes are embedded by the Pillow script and later expected back
  // unchanged.
  std::vector<Byte> b;
  auto rec = [&b](Byte r, Byte ds, const std::string& v) {
    // The length goes out high byte first: 1000 is 0x03E8 and becomes 03 E8. Values must stay
    // below 0x8000, since a set top bit marks an extended length in IIM.
    b.insert(b.end(), {0x1C, r, ds, static_cast<Byte>(v.size() >> 8), static_cast<Byte>(v.size())});
    b.insert(b.end(), v.begin(), v.end());
  };
  rec(1, 90, "\x1B%G");                   // coded character set: UTF-8
  // The explicit length is needed because the value begins with a NUL, at which a plain C string
  // would end.
  rec(2, 0, std::string("\x00\x04", 2));  // record version 4
  rec(2, 5, "Zelvaro test");              // object name
  rec(2, 25, "alpha");                    // keywords (repeatable)
  rec(2, 25, "beta");
  rec(2, 80, "A. Photographer");          // by-line
  rec(2, 120, std::string(1000, 'c'));    // caption
  rec(2, 116, "\xC2\xA9 nobody");         // copyright notice, UTF-8
  return b;
}

// High nibble first and lower-case digits, to match what Python's bytes.hex() prints.
std::string Hex(const Byte* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Our records as "record dataset hex" lines, grouped by (record, dataset) in first-seen order,
// as Pillow's dictionary groups them.
std::string OurRecords(const TZVIPTCInfoList& l) {
  // The map sorts its keys, so this list separately remembers the order in which they first
  // appear.
  std::vector<std::pair<Integer, Integer>> keys;
  std::map<std::pair<Integer, Integer>, std::vector<std::string>> values;
  for (Integer i = 0; i < l.Count(); ++i) {
    auto k = std::make_pair(l.RecordNumber(i), l.DataSet(i));
    // The test must come before values[k] is used, because that access creates the key.
    if (!values.count(k)) keys.push_back(k);
    values[k].push_back(Hex(l.GetItemData(i), static_cast<size_t>(l.GetItemLength(i))));
  }
  std::string out;
  for (auto& k : keys)
    for (auto& v : values[k]) out += std::to_string(k.first) + " " + std::to_string(k.second) + " " + v + "\n";
  return out;
}

// Generates the sample files once for the whole suite. The tests share them through dir_ and only
// read them, so their order does not matter.
class TIFFStructureOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null and ready_ false. SetUp repeats these three checks before it asserts
    // ready_.
    if (!test::HaveProgram("tiffdump") || !test::HaveProgram("tiffcp") || !test::HavePython("PIL")) return;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = new fs::path(fs::temp_directory_path() / ("zv-tiffstruct-oracle-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    // This has to be written before gen.py runs, because the script reads iptc.bin at its start.
    WriteBytes(*dir_ / "iptc.bin", HandMadeIptc());
    WriteFile(*dir_ / "gen.py", kPillowScript);
    WriteFile(*dir_ / "iptcdump.py", kIptcDumpScript);
    std::string out;
    // Standard error is merged into the captured text so that a Python traceback appears in the
    // failure message. Returning here keeps ready_ false, which stops each test in SetUp.
    if (test::RunCommand("/usr/bin/python3 '" + (*dir_ / "gen.py").string() + "' '" + dir_->string() + "' 2>&1", &out) != 0) {
      ADD_FAILURE() << out;
      return;
    }
    // Arguments and output name for each tiffcp call. -L and -B choose the byte order, -8 writes
    // BigTIFF, and -t with -w and -l writes tiles of that size. Several input files become
    // successive directories of one output.
    const std::pair<const char*, const char*> copies[] = {
        {"-L src.tif", "cp_le.tif"},
        {"-B src.tif", "cp_be.tif"},
        {"-8 -L src.tif", "cp_big_le.tif"},
        {"-8 -B src.tif", "cp_big_be.tif"},
        {"-B -t -w 16 -l 16 src.tif", "cp_tiled_be.tif"},
        {"-8 -t -w 16 -l 16 src.tif", "cp_tiled_big.tif"},
        {"-B pil_pal.tif src.tif pil_pal.tif", "cp_multi_be.tif"},
        {"-8 -B pil_pal.tif src.tif pil_pal.tif", "cp_multi_big_be.tif"},
        {"-8 pil_le.tif", "cp_pil_big.tif"},
    };
    for (auto [args, name] : copies) {
      // Changing into the directory first lets the table use bare file names.
      std::string cmd = "cd '" + dir_->string() + "' && tiffcp " + args + " " + name + " 2>/dev/null";
      if (test::RunCommand(cmd) != 0) ADD_FAILURE() << cmd;
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    // The pointer is null when the tools were absent. The error_code form of remove_all keeps a
    // failed clean-up from throwing.
    if (dir_) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
      delete dir_;
      dir_ = nullptr;
    }
  }
  void SetUp() override {
    ZV_REQUIRE_PROGRAM("tiffdump");
    ZV_REQUIRE_PROGRAM("tiffcp");
    ZV_REQUIRE_PYTHON("PIL");
    ASSERT_TRUE(ready_);
  }
  // Dereferences dir_, so it may be called only after SetUp has confirmed ready_.
  static fs::path Dir() { return *dir_; }

  static fs::path* dir_;
  static bool ready_;
};
fs::path* TIFFStructureOracle::dir_ = nullptr;
bool TIFFStructureOracle::ready_ = false;

TEST_F(TIFFStructureOracle, PillowFilesMatchTiffDump) {
  int n = 0;
  for (const char* f : {"pil_le.tif", "pil_be.tif", "pil_pal.tif", "src.tif"}) CompareWithTiffDump(Dir() / f, &n);
  // The lower bound guards against a pass in which hardly anything was compared.
  EXPECT_GT(n, 80);
}

TEST_F(TIFFStructureOracle, TiffcpFilesMatchTiffDump) {
  int n = 0;
  for (const char* f : {"cp_le.tif", "cp_be.tif", "cp_big_le.tif", "cp_big_be.tif", "cp_tiled_be.tif",
                        "cp_tiled_big.tif", "cp_multi_be.tif", "cp_multi_big_be.tif", "cp_pil_big.tif"})
    CompareWithTiffDump(Dir() / f, &n);
  EXPECT_GT(n, 150);
}

// The byte-order and BigTIFF copies of one file give the same values tag by tag.
TEST_F(TIFFStructureOracle, CopiesInEveryLayoutAgree) {
  struct Values {
    std::map<Integer, std::vector<double>> nums;
    std::map<Integer, std::string> texts;
  };
  auto read = [](const fs::path& p) {
    Values v;
    auto s = TZVFileStream::Open(p.string(), fmOpenRead);
    TZVTIFFIFDReader r;
    uint64_t first = 0;
    Integer pages = 0;
    // A failed read returns empty maps. The size checks below catch this for the base file as well
    // as for the copies.
    if (!s || !r.ReadHeader(*s, 0, first) || !r.ReadIFD(0, pages, first)) return v;
    for (const TZVTIFFTag& t : r.Tags()) {
      if (t.Tag == 273 || t.Tag == 279) continue;  // strip layout differs between copies
      if (t.DataType == ttASCII) {
        v.texts[t.Tag] = r.ReadString(t.Tag);
        continue;
      }
      for (int64_t i = 0; i < r.GetDataNum(t.Tag); ++i) v.nums[t.Tag].push_back(r.GetItemAsDouble(t.Tag, i));
    }
    return v;
  };
  Values base = read(Dir() / "cp_le.tif");
  ASSERT_GT(base.nums.size(), 10u);
  for (const char* f : {"cp_be.tif", "cp_big_le.tif", "cp_big_be.tif"}) {
    SCOPED_TRACE(f);
    Values v = read(Dir() / f);
    EXPECT_EQ(v.texts, base.texts);
    ASSERT_EQ(v.nums.size(), base.nums.size());
    for (auto& [tag, vals] : base.nums) {
      // Indexing creates an empty list for a tag the copy lacks, so a missing tag shows up as a
      // size mismatch.
      ASSERT_EQ(v.nums[tag].size(), vals.size()) << tag;
      for (size_t i = 0; i < vals.size(); ++i) EXPECT_NEAR(v.nums[tag][i], vals[i], 1e-9) << tag;
    }
  }
}

// The IPTC block that Pillow stored in tag 33723 reads back with the records Pillow itself
// reads from the same file.
TEST_F(TIFFStructureOracle, IptcTagReadsTheRecordsPillowReads) {
  for (const char* f : {"pil_le.tif", "pil_be.tif"}) {
    SCOPED_TRACE(f);
    fs::path p = Dir() / f;
    std::string pillow;
    // Standard error is not captured, so a Python warning cannot get into the text compared below.
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 '" + (Dir() / "iptcdump.py").string() + "' '" + p.string() + "'", &pillow), 0);
    auto s = TZVFileStream::Open(p.string(), fmOpenRead);
    ASSERT_NE(s, nullptr);
    TZVTIFFIFDReader r;
    uint64_t first = 0;
    Integer pages = 0;
    ASSERT_TRUE(r.ReadHeader(*s, 0, first));
    ASSERT_TRUE(r.ReadIFD(0, pages, first));
    std::vector<Byte> raw = r.ReadRawDataAsArrayOfByte(33723);
    // Tag 33723 was stored as UNDEFINED, whose elements are single bytes, so the block is
    // identical in the big-endian file.
    EXPECT_EQ(raw, HandMadeIptc());
    TZVIPTCInfoList l;
    ASSERT_TRUE(l.LoadFromStandardBuffer(raw.data(), static_cast<int64_t>(raw.size())));
    // Counts both keywords: eight records, although they fall into seven groups in OurRecords.
    EXPECT_EQ(l.Count(), 8);
    EXPECT_EQ(OurRecords(l), pillow);
    // The XMP tag has type BYTE and no terminating NUL, so this also checks that ReadString takes
    // non-ASCII types and drops no real character.
    EXPECT_EQ(r.ReadString(700), "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  }
}

}  // namespace
}  // namespace zelvaro
