// IPTC blocks and JPEG markers exchanged with Pillow: Pillow reads the blocks we write, we read
// the blocks in files Pillow and an independent writer made, and the markers of a Pillow JPEG
// survive our list.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "image/iptc.h"
#include "image/marker_list.h"
#include "support/paths.h"

namespace zelvaro {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& p, const std::vector<Byte>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void WriteText(const fs::path& p, const std::string& s) { WriteBytes(p, std::vector<Byte>(s.begin(), s.end())); }
std::vector<Byte> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<Byte>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string Hex(const Byte* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
std::string Hex(const std::string& s) { return Hex(reinterpret_cast<const Byte*>(s.data()), s.size()); }

// Records as "record dataset hex" lines grouped by (record, dataset) in first-seen order, the way
// Pillow's dictionary groups repeated datasets.
struct Rec {
  Integer record, dataSet;
  std::string value;
};
std::string Lines(const std::vector<Rec>& recs) {
  std::vector<std::pair<Integer, Integer>> keys;
  std::map<std::pair<Integer, Integer>, std::vector<std::string>> values;
  for (const Rec& r : recs) {
    auto k = std::make_pair(r.record, r.dataSet);
    if (!values.count(k)) keys.push_back(k);
    values[k].push_back(Hex(r.value));
  }
  std::string out;
  for (auto& k : keys)
    for (auto& v : values[k]) out += std::to_string(k.first) + " " + std::to_string(k.second) + " " + v + "\n";
  return out;
}
std::vector<Rec> Records(const TZVIPTCInfoList& l) {
  std::vector<Rec> r;
  for (Integer i = 0; i < l.Count(); ++i) r.push_back({l.RecordNumber(i), l.DataSet(i), l.StringItem(i)});
  return r;
}

// The JPEG segments between SOI and SOS: (marker code, data).
std::vector<std::pair<Byte, std::vector<Byte>>> JpegSegments(const std::vector<Byte>& j) {
  std::vector<std::pair<Byte, std::vector<Byte>>> out;
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA) {
    size_t len = (size_t{j[p + 2]} << 8) | j[p + 3];
    if (len < 2 || p + 2 + len > j.size()) break;
    out.emplace_back(j[p + 1], std::vector<Byte>(j.begin() + static_cast<std::ptrdiff_t>(p + 4),
                                                 j.begin() + static_cast<std::ptrdiff_t>(p + 2 + len)));
    p += 2 + len;
  }
  return out;
}

const char* kScript = R"PY(
import sys, os, struct, hashlib
from PIL import Image, IptcImagePlugin
from PIL.TiffImagePlugin import ImageFileDirectory_v2
d = sys.argv[1]
def dump(path, out):
    info = IptcImagePlugin.getiptcinfo(Image.open(path)) or {}
    with open(out, "w") as f:
        for (rec, ds), v in info.items():
            for x in (v if isinstance(v, list) else [v]):
                f.write("%d %d %s\n" % (rec, ds, (x or b"").hex()))
def with_app13(payload, path):
    Image.new("RGB", (8, 8), (200, 100, 50)).save(path, quality=90)
    j = open(path, "rb").read()
    seg = b"\xff\xed" + struct.pack(">H", len(payload) + 2) + payload
    open(path, "wb").write(j[:2] + seg + j[2:])
# 1. the blocks we wrote, read by Pillow
with_app13(open(os.path.join(d, "ours_header.bin"), "rb").read(), os.path.join(d, "ours.jpg"))
dump(os.path.join(d, "ours.jpg"), os.path.join(d, "ours_jpg.txt"))
ifd = ImageFileDirectory_v2(); ifd.tagtype[33723] = 7
ifd[33723] = open(os.path.join(d, "ours_bare.bin"), "rb").read()
Image.new("L", (4, 4)).save(os.path.join(d, "ours.tif"), tiffinfo=ifd)
dump(os.path.join(d, "ours.tif"), os.path.join(d, "ours_tif.txt"))
# 2. a Photoshop resource block made here from the IIM and resource layouts: a digest resource
#    first, then the IPTC resource with a name, records sized so that the size field holds 0x1C
iim = b""
def rec(r, ds, v):
    global iim
    iim += bytes([0x1C, r, ds]) + struct.pack(">H", len(v)) + v
rec(1, 90, b"\x1b%G"); rec(2, 0, b"\x00\x04"); rec(2, 5, "Tête à tête".encode())
for k in ("one", "two", "three"): rec(2, 25, k.encode())
rec(2, 55, b"20240102"); rec(2, 120, b"q" * (0x1C05 - len(iim) - 5))
assert len(iim) == 0x1C05
def resource(code, name, data):
    n = bytes([len(name)]) + name
    if len(n) % 2: n += b"\0"
    r = b"8BIM" + struct.pack(">H", code) + n + struct.pack(">I", len(data)) + data
    return r + (b"\0" if len(data) % 2 else b"")
block = b"Photoshop 3.0\0" + resource(0x0425, b"", hashlib.md5(iim).digest()) + resource(0x0404, b"IPTC", iim)
with_app13(block, os.path.join(d, "theirs.jpg"))
dump(os.path.join(d, "theirs.jpg"), os.path.join(d, "theirs_jpg.txt"))
# 3. markers of a Pillow JPEG: Exif, an ICC profile in three APP2 chunks, a comment
icc = bytes((i * 7 + (i >> 8)) & 255 for i in range(150000))
exif = Image.Exif(); exif[0x010F] = "Zelvaro"; exif[0x0131] = "oracle"
Image.new("RGB", (16, 16), (1, 2, 3)).save(os.path.join(d, "markers.jpg"), exif=exif.tobytes(),
                                            icc_profile=icc, comment=b"a comment")
open(os.path.join(d, "icc.bin"), "wb").write(icc)
)PY";

class IPTCOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::HavePython("PIL")) return;
    dir_ = new fs::path(fs::temp_directory_path() / ("zv-iptc-oracle-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    TZVIPTCInfoList l = OurList();
    WriteBytes(*dir_ / "ours_header.bin", l.SaveToStandardBuffer(true));
    WriteBytes(*dir_ / "ours_bare.bin", l.SaveToStandardBuffer(false));
    WriteText(*dir_ / "gen.py", kScript);
    std::string out;
    int rc = test::RunCommand("/usr/bin/python3 '" + (*dir_ / "gen.py").string() + "' '" + dir_->string() + "' 2>&1", &out);
    if (rc != 0) {
      ADD_FAILURE() << out;
      return;
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    if (dir_) {
      std::error_code ec;
      fs::remove_all(*dir_, ec);
      delete dir_;
      dir_ = nullptr;
    }
  }
  void SetUp() override {
    ZV_REQUIRE_PYTHON("PIL");
    ASSERT_TRUE(ready_);
  }

  // A list with the usual records, a repeated dataset, UTF-8 text, an empty value and a
  // version record of its own.
  static TZVIPTCInfoList OurList() {
    TZVIPTCInfoList l;
    l.AddStringItem(1, 90, "\x1B%G");
    l.AddStringItem(2, 0, std::string("\x00\x04", 2));
    l.AddStringItem(2, 5, "Zelvaro");
    l.AddStringItem(2, 25, "alpha");
    l.AddStringItem(2, 25, "beta");
    l.AddStringItem(2, 10, "");
    l.AddStringItem(2, 80, "\xC5\xBE" "elva");
    l.AddStringItem(2, 120, std::string(20000, 'w'));
    l.AddStringItem(2, 25, "gamma");
    return l;
  }
  static std::string PillowLines(const char* name) {
    auto b = ReadBytes(*dir_ / name);
    return std::string(b.begin(), b.end());
  }

  static fs::path* dir_;
  static bool ready_;
};
fs::path* IPTCOracle::dir_ = nullptr;
bool IPTCOracle::ready_ = false;

// Pillow reads our header form (APP13) without the version record and our bare form (TIFF tag)
// with it; empty values are not written.
TEST_F(IPTCOracle, PillowReadsTheBlocksWeWrite) {
  std::vector<Rec> all = Records(OurList());
  std::vector<Rec> written;
  for (const Rec& r : all)
    if (!(r.record == 2 && r.dataSet == 0) && !r.value.empty()) written.push_back(r);
  EXPECT_EQ(PillowLines("ours_jpg.txt"), Lines(written));

  std::vector<Rec> bare = {{2, 0, std::string("\x00\x02", 2)}};
  bare.insert(bare.end(), written.begin(), written.end());
  EXPECT_EQ(PillowLines("ours_tif.txt"), Lines(bare));
}

// A resource block from an independent writer (a digest resource first, a named IPTC resource
// whose size field contains 0x1C) reads back with the records Pillow reads.
TEST_F(IPTCOracle, WeReadTheRecordsPillowReads) {
  auto segs = JpegSegments(ReadBytes(*dir_ / "theirs.jpg"));
  auto it = std::find_if(segs.begin(), segs.end(), [](auto& s) { return s.first == 0xED; });
  ASSERT_NE(it, segs.end());
  TZVIPTCInfoList l;
  ASSERT_TRUE(l.LoadFromStandardBuffer(it->second.data(), static_cast<int64_t>(it->second.size())));
  EXPECT_EQ(l.Count(), 8);
  std::string pillow = PillowLines("theirs_jpg.txt");
  EXPECT_FALSE(pillow.empty());
  EXPECT_EQ(Lines(Records(l)), pillow);
  EXPECT_EQ(l.StringItem(l.IndexOf(2, 5)), "T\xC3\xAAte \xC3\xA0 t\xC3\xAAte");

  // Our own reading of the JPEG we wrote gives the list back (without the version record).
  segs = JpegSegments(ReadBytes(*dir_ / "ours.jpg"));
  it = std::find_if(segs.begin(), segs.end(), [](auto& s) { return s.first == 0xED; });
  ASSERT_NE(it, segs.end());
  TZVIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromStandardBuffer(it->second.data(), static_cast<int64_t>(it->second.size())));
  EXPECT_EQ(Lines(Records(back)), PillowLines("ours_jpg.txt"));
}

// The markers of a Pillow JPEG go through the list, its stream form and Sort: the ICC chunks
// come out in sequence and reassemble the profile, and the Exif marker leads the APP1 markers.
TEST_F(IPTCOracle, PillowJpegMarkersRoundTripAndSort) {
  auto segs = JpegSegments(ReadBytes(*dir_ / "markers.jpg"));
  TZVMarkerList l;
  for (auto& [code, data] : segs) {
    if ((code >= 0xE0 && code <= 0xEF) || code == 0xFE) {
      ASSERT_GE(l.AddMarker(code, data.data(), static_cast<int64_t>(data.size())), 0);
    }
  }
  ASSERT_GE(l.Count(), 6);  // APP0, APP1 Exif, three APP2, COM

  TZVMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TZVMarkerList back;
  ASSERT_TRUE(back.LoadFromStream(s));
  ASSERT_EQ(back.Count(), l.Count());
  for (Integer i = 0; i < l.Count(); ++i) {
    EXPECT_EQ(back.MarkerType(i), l.MarkerType(i));
    ASSERT_EQ(back.MarkerLength(i), l.MarkerLength(i));
    EXPECT_TRUE(std::equal(back.MarkerData(i), back.MarkerData(i) + back.MarkerLength(i), l.MarkerData(i)));
  }

  // Shuffle, add an XMP marker in front of the Exif one, sort.
  const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + "<x/>";
  back.InsertMarker(0, xmp.data(), 0xE1, static_cast<int64_t>(xmp.size()));
  std::vector<Integer> order(static_cast<size_t>(back.Count()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<Integer>(i);
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  TZVMarkerList shuffled;
  for (Integer i : order)
    shuffled.AddMarker(back.MarkerType(i), back.MarkerData(i), back.MarkerLength(i));
  shuffled.Sort();

  std::vector<Byte> types;
  for (Integer i = 0; i < shuffled.Count(); ++i) types.push_back(shuffled.MarkerType(i));
  EXPECT_TRUE(std::is_sorted(types.begin(), types.end()));
  Integer app1 = shuffled.IndexOf(0xE1);
  ASSERT_GE(app1, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(shuffled.MarkerData(app1)), 6), std::string("Exif\0\0", 6));
  std::vector<Byte> icc;
  Integer seq = 0;
  for (Integer i = 0; i < shuffled.Count(); ++i) {
    if (shuffled.MarkerType(i) != 0xE2) continue;
    const Byte* d = shuffled.MarkerData(i);
    EXPECT_EQ(d[12], ++seq);
    icc.insert(icc.end(), d + 14, d + shuffled.MarkerLength(i));
  }
  EXPECT_EQ(seq, 3);
  EXPECT_EQ(icc, ReadBytes(*dir_ / "icc.bin"));
}

}  // namespace
}  // namespace zelvaro
