// The codec seam: the detection order the *_detect.cpp files build, and a codec of a new type
// joining the registry and detection through its row alone. (Its own program: a registered codec
// stays for the life of the process.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/codec.h"
#include "io/detect.h"
#include "io/registry.h"
#include "io/zelvaroio.h"

using namespace zelvaro;

TEST(CodecSeam, TheDetectionOrderIsTheDocumentedOne) {
  std::vector<std::string> names;
  int32_t last = 0;
  for (const TZVDetectStep& s : ZVDetectSteps()) {
    EXPECT_GE(s.Priority, last) << s.Name;
    last = s.Priority;
    names.push_back(std::string(s.Name) + "=" + std::to_string(s.FileType));
  }
  const std::vector<std::string> expected = {
      "JFIF stream header=3", "GIF=2", "PCX2 stream header=4", "PCX text header=4", "PCX=4",
      "TIFF stream header=1", "HD Photo=29", "TIFF=1", "raw in TIFF=20", "PNG=8", "DICOM=28", "icon=6",
      "cursor=7", "Targa=11", "PNM=12", "JPEG 2000 file=13", "JPEG 2000 code stream=14", "AVI=15", "DCX=19",
      "Windows metafile=9", "enhanced metafile=10", "Photoshop=24", "vector objects=25", "layer file=26",
      "vector advanced=27", "JPEG search=3", "BMP=5", "camera raw engine=20", "PDF=18", "SVG=31", "WebP=34",
      "archive=8292"};
  EXPECT_EQ(names, expected);
}

namespace {

constexpr TIOFileType kSeamType = 7101;

bool IsSeamStream(TZVStream& s) {
  return ZVRunContentTest(s, 8, [](TZVStream& v) {
    uint8_t b[4];
    return ZVReadHead(v, b, 4) == 4 && ZVBytesAre(b, "SEAM");
  });
}

void ReadSeam(TZVStream&, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  params.SetWidth(3);
  params.SetHeight(2);
  if (paramsOnly) return;
  bitmap->Allocate(3, 2, zv24RGB, 0.0);
  progress.Warn(zveTruncated, "1 of 2 rows");
}

}  // namespace

TEST(CodecSeam, ACodecOfANewTypeNeedsOnlyItsRow) {
  const int32_t before = FileFormatCount();
  TZVCodec codec;
  codec.FileType = kSeamType;
  codec.FullName = "Seam Test Format";
  codec.Extensions = "SEAMT";
  codec.Test = IsSeamStream;
  codec.TestBudget = 8;
  codec.DetectPriority = 2550;  // before BMP
  codec.Read = ReadSeam;
  ASSERT_TRUE(ZVRegisterCodec(codec));
  // The registry row, appended after the built-in ones.
  const TZVFileFormatInfo* e = FormatInfoByExtension(".seamt");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->FileType, kSeamType);
  EXPECT_EQ(FileFormatCount(), before + 1);
  EXPECT_EQ(GetFileFormat(FileFormatCount() - 1), e);
  EXPECT_TRUE(e->ReaderInstalled);
  EXPECT_FALSE(e->CanWrite());
  // Detection, at its priority: "SEAMBM..." is this format, not BMP.
  const std::vector<uint8_t> data = {'S', 'E', 'A', 'M', 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  TZVMemStream s(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(DetectStreamType(s), kSeamType);
  // The controller loads it through the row and keeps its warning.
  TZVBitmap image;
  TZelvaroIO io(&image);
  ASSERT_TRUE(io.LoadFromStream(s));
  EXPECT_EQ(image.Width(), 3);
  EXPECT_TRUE(io.LastStatus().HasWarning(zveTruncated));
  // A rebuilt registry keeps it.
  RegisterBuiltInFormats();
  ASSERT_NE(FormatInfoByType(kSeamType), nullptr);
  EXPECT_EQ(FormatInfoByType(kSeamType)->FullName, "Seam Test Format");
}
