// Detection of files written by third-party tools: ImageMagick, netpbm, libtiff's tools and
// Pillow. Each fixture is made at run time in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/detect.h"
#include "io/registry.h"
#include "support/paths.h"

using namespace zelvaro;
namespace fs = std::filesystem;

namespace {

// One row of a table: a file, the shell command that makes it, and the type expected under each of
// the three detection policies. `verified` needs a value only where that policy's answer does not
// follow from the other two.
struct TFixture {
  std::string file;     // name in the scratch folder (its extension is the format's)
  std::string command;  // shell command run in the scratch folder that writes it
  TIOFileType content;  // what the content alone gives (0 for formats without a signature)
  TIOFileType byName;   // what dmFallbackToExtension gives
  TIOFileType verified = -1;  // what dmVerifyExtension gives; -1: the content when it agrees with
                              // the name, else 0
};

// A registered extension of another type, for the wrong-name check.
std::string WrongExtension(TIOFileType type) { return type == ftGIF ? ".bmp" : ".gif"; }

// Makes each file, detects it under its own name, then again under a wrong extension and under
// none. The assertions return from this function, so the first fixture that cannot be made ends
// the table, while failed type checks let it go on.
void CheckFixtures(const std::vector<TFixture>& fixtures) {
  RegisterBuiltInFormats();
  const fs::path dir = zelvaro::test::ScratchDir();
  for (const TFixture& f : fixtures) {
    SCOPED_TRACE(f.file + ": " + f.command);
    std::string out;
    // The parentheses make 2>&1 cover the whole && chain, so `out` holds the messages of each
    // step. The folder stands in single quotes and so must not contain one itself; the command
    // may, as Pillow's do.
    ASSERT_EQ(zelvaro::test::RunCommand("cd '" + dir.string() + "' && (" + f.command + ") 2>&1", &out), 0) << out;
    const fs::path path = dir / f.file;
    ASSERT_TRUE(fs::is_regular_file(path)) << out;
    // A shell redirection creates its target even when the tool writes nothing, so existence alone
    // proves little.
    ASSERT_GT(fs::file_size(path), 0u);

    EXPECT_EQ(DetectFileType(path.string(), dmContentOnly), f.content);
    EXPECT_EQ(DetectFileType(path.string(), dmFallbackToExtension), f.byName);
    // An explicit value comes first, else content and name must agree. a.tif: ftTIFF twice gives
    // ftTIFF; a.wbmp: ftUnknown and ftWBMP give ftUnknown; a.cur states ftCUR itself, as ftICO
    // twice would give ftICO.
    const TIOFileType verified = f.verified >= 0 ? f.verified : f.content == f.byName ? f.content : ftUnknown;
    EXPECT_EQ(DetectFileType(path.string(), dmVerifyExtension), verified);

    // Files without a signature are left out: under a wrong extension the fallback policy would go
    // by that extension.
    if (f.content != ftUnknown) {
      // The same bytes under a wrong name are still recognised by their content.
      const fs::path wrong = dir / ("renamed-" + f.file + WrongExtension(f.content));
      fs::copy_file(path, wrong, fs::copy_options::overwrite_existing);
      EXPECT_EQ(DetectFileType(wrong.string(), dmContentOnly), f.content);
      EXPECT_EQ(DetectFileType(wrong.string(), dmFallbackToExtension), f.content);
      // Content and name now disagree, so verification finds nothing where the other two policies
      // still go by the content.
      EXPECT_EQ(DetectFileType(wrong.string(), dmVerifyExtension), ftUnknown);
      const fs::path none = dir / ("noname-" + fs::path(f.file).stem().string());
      // Overwriting is needed: the stem drops the extension, so a.bmp, a.gif and a.tif are all
      // copied to noname-a.
      fs::copy_file(path, none, fs::copy_options::overwrite_existing);
      EXPECT_EQ(DetectFileType(none.string(), dmFallbackToExtension), f.content);
    }
  }
}

}  // namespace

TEST(DetectOracle, ImageMagickFiles) {
  ZV_REQUIRE_PROGRAM("convert-im6.q16");
  // Ends after the input picture; a row adds options and the output name. A prefix such as BMP3:
  // or TIFF64: picks the variant written and is not part of the file name.
  const std::string im = "convert-im6.q16 -size 16x16 gradient:red-blue ";
  CheckFixtures({
      {"a.bmp", im + "a.bmp", ftBMP, ftBMP},
      {"a3.bmp", im + "BMP3:a3.bmp", ftBMP, ftBMP},
      {"a.gif", im + "a.gif", ftGIF, ftGIF},
      {"a.jpg", im + "a.jpg", ftJPEG, ftJPEG},
      {"a.pcx", im + "a.pcx", ftPCX, ftPCX},
      {"a.dcx", im + "a.dcx", ftDCX, ftDCX},
      {"a.png", im + "a.png", ftPNG, ftPNG},
      {"a.tif", im + "a.tif", ftTIFF, ftTIFF},
      {"msb.tif", im + "-define tiff:endian=msb msb.tif", ftTIFF, ftTIFF},
      {"big.tif", im + "TIFF64:big.tif", ftTIFF, ftTIFF},
      {"a.tga", im + "a.tga", ftTGA, ftTGA},
      {"a.ppm", im + "a.ppm", ftPXM, ftPXM},
      {"a.pgm", im + "a.pgm", ftPXM, ftPXM},
      {"a.pbm", im + "a.pbm", ftPXM, ftPXM},
      {"plain.ppm", im + "-compress none plain.ppm", ftPXM, ftPXM},
      {"a.ico", im + "a.ico", ftICO, ftICO},
      // ImageMagick writes icon data (type 1) under the cursor name; verification by the
      // extension reads it as a cursor.
      {"a.cur", im + "a.cur", ftICO, ftICO, ftCUR},
      {"a.jp2", im + "a.jp2", ftJP2, ftJP2},
      {"a.j2k", im + "a.j2k", ftJ2K, ftJ2K},
      {"a.psd", im + "a.psd", ftPSD, ftPSD},
      {"a.webp", im + "a.webp", ftWebP, ftWebP},
      // No signature: the extension decides.
      {"a.wbmp", im + "a.wbmp", ftUnknown, ftWBMP},
      // DirectDraw surfaces need the system codecs, which do not exist here: not recognised and
      // not registered.
      {"a.dds", im + "a.dds", ftUnknown, ftUnknown},
  });
}

TEST(DetectOracle, NetpbmFiles) {
  ZV_REQUIRE_PROGRAM("ppmmake");
  ZV_REQUIRE_PROGRAM("pnmtopng");
  // Each row that needs base.ppm makes it again, so no row depends on an earlier one having run.
  const std::string base = "ppmmake rgb:ff/20/10 16 16 > base.ppm && ";
  CheckFixtures({
      {"base.ppm", "ppmmake rgb:ff/20/10 16 16 > base.ppm", ftPXM, ftPXM},
      {"g.pgm", "pgmmake 0.5 16 16 > g.pgm", ftPXM, ftPXM},
      {"b.pbm", "pbmmake -black 16 16 > b.pbm", ftPXM, ftPXM},
      {"plain.pbm", "pbmmake -white 16 16 | pnmtoplainpnm > plain.pbm", ftPXM, ftPXM},
      {"a.bmp", base + "ppmtobmp base.ppm > a.bmp", ftBMP, ftBMP},
      {"a.gif", base + "ppmtogif base.ppm > a.gif", ftGIF, ftGIF},
      {"a.pcx", base + "ppmtopcx base.ppm > a.pcx", ftPCX, ftPCX},
      {"a.tga", base + "ppmtotga -rgb base.ppm > a.tga", ftTGA, ftTGA},
      {"a.tif", base + "pnmtotiff base.ppm > a.tif", ftTIFF, ftTIFF},
      {"a.png", base + "pnmtopng base.ppm > a.png", ftPNG, ftPNG},
      {"a.jpg", base + "pnmtojpeg base.ppm > a.jpg", ftJPEG, ftJPEG},
      {"a.ico", base + "ppmtowinicon base.ppm > a.ico", ftICO, ftICO},
      {"a.wbmp", "pbmmake -black 16 16 | pbmtowbmp > a.wbmp", ftUnknown, ftWBMP},
      {"a.ps", base + "pnmtops -nocenter base.ppm > a.ps", ftUnknown, ftPS},
  });
}

TEST(DetectOracle, LibtiffToolFiles) {
  ZV_REQUIRE_PROGRAM("ppm2tiff");
  ZV_REQUIRE_PROGRAM("tiffcp");
  ZV_REQUIRE_PROGRAM("ppmmake");
  const std::string base = "ppmmake rgb:10/80/f0 16 16 > base.ppm && ";
  // The rows vary byte order (-B), BigTIFF (-8) and compression, which must not change the answer.
  // raw.tif needs 48 bytes: 4 x 4 pixels of 3 one-byte bands. The PDF and EPS rows are known by
  // name only.
  std::vector<TFixture> fixtures = {
      {"a.tif", base + "ppm2tiff base.ppm a.tif", ftTIFF, ftTIFF},
      {"lzw.tif", base + "ppm2tiff -c lzw base.ppm lzw.tif", ftTIFF, ftTIFF},
      {"big.tif", base + "ppm2tiff base.ppm a.tif && tiffcp -8 a.tif big.tif", ftTIFF, ftTIFF},
      {"msb.tif", base + "ppm2tiff base.ppm a.tif && tiffcp -B a.tif msb.tif", ftTIFF, ftTIFF},
      {"raw.tif", "head -c 48 /dev/zero > r.bin && raw2tiff -w 4 -l 4 -d byte -b 3 r.bin raw.tif", ftTIFF, ftTIFF},
      {"a.pdf", base + "ppm2tiff base.ppm a.tif && tiff2pdf -o a.pdf a.tif", ftUnknown, ftPDF},
      {"a.eps", base + "ppm2tiff base.ppm a.tif && tiff2ps -e a.tif > a.eps", ftUnknown, ftPS},
  };
  // An optional row: a missing tool would make the command fail and with it the table, so both
  // programs are looked up first.
  if (zelvaro::test::HaveProgram("fax2tiff") && zelvaro::test::HaveProgram("pbmtog3"))
    fixtures.push_back({"fax.tif", "pbmmake -black 64 8 | pbmtog3 > f.g3 && fax2tiff -o fax.tif f.g3", ftTIFF, ftTIFF});
  CheckFixtures(fixtures);
}

TEST(DetectOracle, PillowFiles) {
  ZV_REQUIRE_PYTHON("PIL");
  // The Python source sits in single quotes, which leaves its double quotes alone. What follows
  // the closing quote becomes sys.argv: 1 the file, 2 the colour mode, 3 the format.
  const std::string save =
      "/usr/bin/python3 -c 'import sys; from PIL import Image; "
      "Image.new(\"RGB\", (16, 16), (200, 10, 30)).convert(sys.argv[2]).save(sys.argv[1], sys.argv[3])' ";
  auto pil = [&](const std::string& file, const std::string& mode, const std::string& format) {
    return save + file + " " + mode + " " + format;
  };
  // Pillow's PPM writer picks the header from the mode: RGB gives P6, L gives P5 and 1 gives P4.
  // All three are ftPXM.
  std::vector<TFixture> fixtures = {
      {"a.bmp", pil("a.bmp", "RGB", "BMP"), ftBMP, ftBMP},
      {"a.gif", pil("a.gif", "P", "GIF"), ftGIF, ftGIF},
      {"a.jpg", pil("a.jpg", "RGB", "JPEG"), ftJPEG, ftJPEG},
      {"cmyk.jpg", pil("cmyk.jpg", "CMYK", "JPEG"), ftJPEG, ftJPEG},
      {"a.pcx", pil("a.pcx", "RGB", "PCX"), ftPCX, ftPCX},
      {"a.png", pil("a.png", "RGBA", "PNG"), ftPNG, ftPNG},
      {"a.tif", pil("a.tif", "RGB", "TIFF"), ftTIFF, ftTIFF},
      {"a.tga", pil("a.tga", "RGB", "TGA"), ftTGA, ftTGA},
      {"a.ppm", pil("a.ppm", "RGB", "PPM"), ftPXM, ftPXM},
      {"a.pgm", pil("a.pgm", "L", "PPM"), ftPXM, ftPXM},
      {"a.pbm", pil("a.pbm", "1", "PPM"), ftPXM, ftPXM},
      {"a.ico", pil("a.ico", "RGBA", "ICO"), ftICO, ftICO},
      {"a.pdf", pil("a.pdf", "RGB", "PDF"), ftUnknown, ftPDF},
      {"a.eps", pil("a.eps", "RGB", "EPS"), ftUnknown, ftPS},
      // A device-independent bitmap has no file header and so no signature.
      {"a.dib", pil("a.dib", "RGB", "DIB"), ftUnknown, ftBMP},
  };
  // The plug-in module can be importable even where Pillow was built without libwebp, so the
  // feature is asked for as well.
  if (zelvaro::test::HavePython("PIL.WebPImagePlugin") &&
      zelvaro::test::RunCommand("/usr/bin/python3 -c 'from PIL import features; "
                                "raise SystemExit(0 if features.check(\"webp\") else 1)'") == 0)
    fixtures.push_back({"a.webp", pil("a.webp", "RGB", "WEBP"), ftWebP, ftWebP});
  if (zelvaro::test::RunCommand("/usr/bin/python3 -c 'from PIL import features; "
                                "raise SystemExit(0 if features.check(\"jpg_2000\") else 1)'") == 0) {
    // Both rows pass the same format name; Pillow goes by the extension, writing a bare code
    // stream for .j2k and a boxed file for .jp2.
    fixtures.push_back({"a.jp2", pil("a.jp2", "RGB", "JPEG2000"), ftJP2, ftJP2});
    fixtures.push_back({"a.j2k", pil("a.j2k", "RGB", "JPEG2000"), ftJ2K, ftJ2K});
  }
  CheckFixtures(fixtures);
}
