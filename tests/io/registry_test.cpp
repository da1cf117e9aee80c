/*
 * Pins down the format registry, an ordered list of rows that ties file types to names, extensions
 * and read, write, count and try routines. Lookups by type, extension or file name, the wildcard
 * lists and the readable-name check work from these rows, with some video patterns added on top.
 * The list is process-wide state held by the process settings, so the fixtures rebuild it around
 * the tests. Freeing it is not final: the next registry call fills it with the built-in rows
 * again, while asking the settings object directly does not.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/codec.h"
#include "io/params.h"
#include "io/registry.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// Every test starts and ends with the built-in rows only.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBuiltInFormats(); }
  // Some tests leave changed rows behind, such as a GIF reader that captures a local counter by
  // reference, so the list is rebuilt after a test as well as before it.
  void TearDown() override { RegisterBuiltInFormats(); }
};

// One expected row. The extensions are separated by semicolons, and the first of them, in lower
// case, is what SuitableExtension returns; an empty string means no extension leads to the type.
struct TRow {
  TIOFileType type;
  const char* name;
  const char* extensions;
  bool read;
  bool write;
};

// The rows in registry order, as the format table lists them (without the system-codec rows,
// and with WebP readable and writable, as on a system without system codecs).
const std::vector<TRow> kExpectedRows = {
    {ftTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true},
    {ftGIF, "GIF Image", "GIF", true, true},
    {ftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true},
    {ftPCX, "PaintBrush", "PCX", true, true},
    {ftBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true},
    {ftBMPRAW, "Raw Bitmap", "", true, true},
    {ftICO, "Windows Icon", "ICO", true, true},
    {ftCUR, "Windows Cursor", "CUR", true, false},
    {ftPNG, "Portable Network Graphics", "PNG", true, true},
    {ftDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true},
    {ftWMF, "Windows Metafile", "WMF", true, false},
    {ftEMF, "Enhanced Metafile", "EMF", true, false},
    {ftTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true},
    {ftPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true},
    {ftWBMP, "Wireless Bitmap", "WBMP", true, true},
    {ftJP2, "JPEG2000", "JP2", true, true},
    {ftJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
    {ftPS, "PostScript", "PS;EPS", false, true},
    {ftPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true},
    {ftDCX, "Multipage PCX", "DCX", true, true},
    {ftRAW, "Camera Raw Image",
     "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;DC2;DCS;"
     "FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW",
     true, false},
    {ftPSD, "Photoshop PSD", "PSD;PSB", true, true},
    {ftZVV, "Vector Objects File", "ZVV", true, true},
    {ftALL, "Vector Advanced File", "ALL", true, true},
    {ftZVN, "Zelvaro Layers", "ZVN;ZELVARO;LYR", true, true},
    {ftSVG, "Scalable Vector Graphics", "SVG", true, true},
    {ftWebP, "WebP", "WEBP", true, true},
};

// The routines take their parameters by non-const reference, so tests with nothing to pass share
// this one object. Anything a routine wrote into it would be seen by later callers.
TIOParams& NoParams() {
  static TIOParams params;
  return params;
}

}  // namespace

// Rows are compared by index, so their order is part of the contract; it also decides which row
// wins when two share an extension. The count is asserted first, so a missing row ends the test
// before shifted rows are compared.
TEST_F(Registry, BuiltInRowsInOrderWithNamesExtensionsAndAbilities) {
  ASSERT_EQ(FileFormatCount(), static_cast<int32_t>(kExpectedRows.size()));
  for (size_t i = 0; i < kExpectedRows.size(); ++i) {
    const TRow& want = kExpectedRows[i];
    const TZVFileFormatInfo* e = GetFileFormat(static_cast<int32_t>(i));
    ASSERT_NE(e, nullptr) << i;
    SCOPED_TRACE(want.name);
    EXPECT_EQ(e->FileType, want.type);
    EXPECT_EQ(e->FullName, want.name);
    EXPECT_EQ(e->Extensions, want.extensions);
    EXPECT_TRUE(e->InternalFormat);
    EXPECT_EQ(e->CanRead(), want.read);
    EXPECT_EQ(e->CanWrite(), want.write);
    EXPECT_TRUE(static_cast<bool>(e->TryFunction));
    // Only the codecs of multi-image formats count images.
    const TZVCodec* codec = ZVFindCodec(want.type);
    // The expectation comes from the codec and not from the table: a row has a counter exactly
    // when its type has a codec and that codec supplies Count.
    EXPECT_EQ(static_cast<bool>(e->CountFunction), codec && static_cast<bool>(codec->Count));
  }
  // Valid indexes run from 0 to the count minus 1; one step outside either end gives null.
  EXPECT_EQ(GetFileFormat(-1), nullptr);
  EXPECT_EQ(GetFileFormat(FileFormatCount()), nullptr);
  // Counts the items on their own, because the expected list is joined from two literals: a
  // semicolon lost between DCS and FFF would leave 35.
  EXPECT_EQ(FormatExtensionCount(ftRAW), 36);
}

// Having no row does not make a type unknown everywhere: ftMPEG gives null here, yet
// FileTypeFromExtension and FormatWildcards still know it.
TEST_F(Registry, SystemCodecVideoAndArchiveTypesAreNotRegistered) {
  for (TIOFileType t : {ftHDP, ftDDS, ftHEIF, ftWICOther, ftAVI, ftWMV, ftMPEG, ftArchive, ftUnknown})
    EXPECT_EQ(FormatInfoByType(t), nullptr) << t;
}

// A row without a codec still has callable routines. They report failure through the progress
// record: the abort flag turns true, and the status receives zveNoCodec with the row's full name
// as its message.
TEST_F(Registry, RowsWithoutACodecFailWithNoCodec) {
  TZVMemoryStream stream(std::vector<uint8_t>(64, 0));
  // Types that no codec of this build reads or writes.
  for (TIOFileType t : {ftWMF, ftEMF, ftPSD, ftJP2, ftJ2K, ftRAW}) {
    const TZVFileFormatInfo* e = FormatInfoByType(t);
    ASSERT_NE(e, nullptr);
    // These flags are separate from CanRead and CanWrite. The ftWMF row, for instance, counts as
    // readable in the table above although no reader is installed for it.
    EXPECT_FALSE(e->ReaderInstalled) << t;
    EXPECT_FALSE(e->WriterInstalled) << t;
    TZVAbortFlag aborting{false};
    TZVCodecStatus status;
    TProgressRec progress;
    InitProgressNoEvent(&aborting, true, progress);
    // InitProgressNoEvent is handed only the abort flag, so the status has to be attached
    // separately for the error code to arrive.
    progress.Status = &status;
    e->ReadFunction(stream, nullptr, NoParams(), progress, false);
    EXPECT_TRUE(aborting.load()) << t;
    EXPECT_EQ(status.Error.Code, zveNoCodec) << t;
    EXPECT_EQ(status.Error.Message, e->FullName) << t;
    if (e->CanWrite()) {
      // Flag and status still hold the reader's failure; without clearing both, the checks below
      // would pass even if the writer did nothing.
      aborting = false;
      status.Clear();
      e->WriteFunction(stream, nullptr, NoParams(), progress);
      EXPECT_TRUE(aborting.load()) << t;
      EXPECT_EQ(status.Error.Code, zveNoCodec) << t;
    }
    EXPECT_FALSE(e->TryFunction(stream, t));
  }
  // Without an abort flag or a status the routines simply return.
  TProgressRec bare;
  FormatInfoByType(ftGIF)->ReadFunction(stream, nullptr, NoParams(), bare, true);
}

TEST_F(Registry, InstalledCodecsSurviveRebuildingTheList) {
  // The start-up installed the BMP codec; neither a fresh list nor a freed one undoes it.
  for (int round = 0; round < 3; ++round) {
    const TZVFileFormatInfo* bmp = FormatInfoByType(ftBMP);
    ASSERT_NE(bmp, nullptr);
    EXPECT_TRUE(bmp->ReaderInstalled);
    EXPECT_TRUE(bmp->WriterInstalled);
    EXPECT_EQ(bmp->FullName, "Windows Bitmap");
    ASSERT_NE(ZVFindCodec(ftBMP), nullptr);
    if (round == 0) RegisterBuiltInFormats();
    if (round == 1) FreeFileFormats();
  }
}

// The result is the text before the first semicolon, in lower case. With ";X" that first item is
// empty, so the answer is empty too; the search does not move on to X.
TEST_F(Registry, SuitableExtension) {
  EXPECT_EQ(FormatInfoByType(ftJPEG)->SuitableExtension(), "jpeg");
  EXPECT_EQ(FormatInfoByType(ftSVG)->SuitableExtension(), "svg");
  EXPECT_EQ(FormatInfoByType(ftBMPRAW)->SuitableExtension(), "");
  TZVFileFormatInfo e;
  e.Extensions = "Abc";
  EXPECT_EQ(e.SuitableExtension(), "abc");
  e.Extensions = ";X";
  EXPECT_EQ(e.SuitableExtension(), "");
}

// Just one dot is dropped, so "..jpg" leaves ".jpg", which matches nothing. An empty extension and
// a lone dot must also miss, even though the ftBMPRAW row has an empty extension list.
TEST_F(Registry, LookupByExtensionIgnoresCaseAndOneLeadingDot) {
  const TZVFileFormatInfo* jpeg = FormatInfoByType(ftJPEG);
  EXPECT_EQ(FormatInfoByExtension(".JPG"), jpeg);
  EXPECT_EQ(FormatInfoByExtension("jpg"), jpeg);
  EXPECT_EQ(FormatInfoByExtension("JfIf"), jpeg);
  struct {
    const char* ext;
    TIOFileType type;
  } cases[] = {{".tif", ftTIFF}, {"G3N", ftTIFF}, {".dng", ftRAW}, {"srw", ftRAW}, {".webp", ftWebP},
               {".eps", ftPS}, {".v2", ftDICOM}, {".lyr", ftZVN}, {".pbm", ftPXM}, {"..jpg", ftUnknown},
               {"", ftUnknown}, {".", ftUnknown}, {".xyz", ftUnknown}, {".avi", ftUnknown}};
  for (const auto& c : cases) {
    const TZVFileFormatInfo* e = FormatInfoByExtension(c.ext);
    EXPECT_EQ(e ? e->FileType : ftUnknown, c.type) << c.ext;
  }
}

// The types ftMPEG and ftWMV are recognised here without having rows, whereas .avi stays unknown.
// Items must match whole: .peg and .mp are parts of MPEG and MP4, so a substring search would
// wrongly accept them.
TEST_F(Registry, FileTypeFromExtensionKnowsTheVideoLists) {
  struct {
    const char* ext;
    TIOFileType type;
  } cases[] = {{".mp4", ftMPEG}, {"MP4", ftMPEG}, {".mkv", ftMPEG}, {".mpeg", ftMPEG}, {".mpg", ftMPEG},
               {".wmv", ftWMV},  {".avi", ftUnknown}, {".peg", ftUnknown}, {".mp", ftUnknown},
               {".png", ftPNG},  {"", ftUnknown}};
  for (const auto& c : cases) EXPECT_EQ(FileTypeFromExtension(c.ext), c.type) << c.ext;
  // Only a dot in the last path component counts, so a directory called dir.jpg gives the file
  // picture no extension.
  EXPECT_EQ(FileTypeFromFileName("/some/dir.d/picture.PNG"), ftPNG);
  EXPECT_EQ(FileTypeFromFileName("/some/dir.jpg/picture"), ftUnknown);
  EXPECT_EQ(FileTypeFromFileName("movie.MP4"), ftMPEG);
}

// Patterns are compared item by item, ignoring case, and the extension may come with or without
// its dot. The pattern "*.*" accepts .xyz but neither an empty extension nor a bare dot, and a
// trailing semicolon changes nothing.
TEST_F(Registry, WildcardListMatching) {
  struct {
    const char* ext;
    const char* list;
    bool match;
  } cases[] = {
      {".mp4", "*.MPEG;*.MPG;*.MP4;*.MKV", true}, {"mkv", "*.MPEG;*.MPG;*.MP4;*.MKV", true},
      {".mp", "*.MPEG;*.MPG;*.MP4;*.MKV", false}, {".peg", "*.MPEG;*.MPG;*.MP4;*.MKV", false},
      {".xyz", "*.*", true},                      {".xyz", "*.*;", true},
      {"", "*.*", false},                         {".", "*.*", false},
      {"", "*.AVI", false},                       {".WMV", "*.wmv", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionMatchesWildcards(c.ext, c.list), c.match) << c.ext << " " << c.list;
}

TEST_F(Registry, ExtensionCountAndItems) {
  EXPECT_EQ(FormatExtensionCount(ftTIFF), 5);
  EXPECT_EQ(FormatExtension(ftTIFF, 0), "TIFF");
  EXPECT_EQ(FormatExtension(ftTIFF, 4), "G3N");
  // TIFF has five items, so index 4 is the last; 5 and -1 give an empty string instead of failing.
  // A type without a row, such as ftHDP, behaves like an empty list.
  EXPECT_EQ(FormatExtension(ftTIFF, 5), "");
  EXPECT_EQ(FormatExtension(ftTIFF, -1), "");
  EXPECT_EQ(FormatExtensionCount(ftBMPRAW), 0);
  EXPECT_EQ(FormatExtensionCount(ftHDP), 0);
  EXPECT_EQ(FormatExtension(ftHDP, 0), "");
}

// Patterns taken from a row come out in lower case, while those of the video types, which have no
// row, stay in upper case. No extensions (ftBMPRAW) and no row (ftHDP) both give an empty string.
TEST_F(Registry, FormatWildcards) {
  EXPECT_EQ(FormatWildcards(ftTIFF), "*.tiff;*.tif;*.fax;*.g3f;*.g3n");
  EXPECT_EQ(FormatWildcards(ftJPEG), "*.jpeg;*.jpg;*.jpe;*.jif;*.jfif");
  EXPECT_EQ(FormatWildcards(ftGIF), "*.gif");
  EXPECT_EQ(FormatWildcards(ftAVI), "*.AVI");
  EXPECT_EQ(FormatWildcards(ftWMV), "*.WMV");
  EXPECT_EQ(FormatWildcards(ftMPEG), "*.MPEG;*.MPG;*.MP4;*.MKV");
  EXPECT_EQ(FormatWildcards(ftBMPRAW), "");
  EXPECT_EQ(FormatWildcards(ftHDP), "");
}

// The arguments select reading, writing and video. The expected strings follow row order: the
// readable one has .cur, .wmf, .emf and the camera raw items, which the writable one lacks, and
// only the writable one has .ps and .eps.
TEST_F(Registry, AllFormatWildcards) {
  const std::string raw =
      "*.crw;*.cr2;*.cr3;*.dng;*.nef;*.raw;*.raf;*.x3f;*.orf;*.srf;*.mrw;*.dcr;*.bay;*.pef;*.sr2;*.arw;"
      "*.kdc;*.mef;*.3fr;*.k25;*.erf;*.cam;*.cs1;*.dc2;*.dcs;*.fff;*.mdc;*.mos;*.nrw;*.ptx;*.pxn;*.rdc;"
      "*.rw2;*.rwl;*.iiq;*.srw";
  const std::string readable =
      "*.tiff;*.tif;*.fax;*.g3f;*.g3n;*.gif;*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.pcx;*.bmp;*.dib;*.rle;"
      "*.ico;*.cur;*.png;*.dicom;*.dcm;*.dic;*.v2;*.wmf;*.emf;*.targa;*.tga;*.vda;*.icb;*.vst;"
      "*.pxm;*.pbm;*.pgm;*.ppm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.pdf;*.pdfa;*.epdf;*.dcx;" +
      raw + ";*.psd;*.psb;*.zvv;*.all;*.zvn;*.zelvaro;*.lyr;*.svg;*.webp";
  const std::string writable =
      "*.tiff;*.tif;*.fax;*.g3f;*.g3n;*.gif;*.jpeg;*.jpg;*.jpe;*.jif;*.jfif;*.pcx;*.bmp;*.dib;*.rle;"
      "*.ico;*.png;*.dicom;*.dcm;*.dic;*.v2;*.targa;*.tga;*.vda;*.icb;*.vst;"
      "*.pxm;*.pbm;*.pgm;*.ppm;*.wbmp;*.jp2;*.j2k;*.jpc;*.j2c;*.ps;*.eps;*.pdf;*.pdfa;*.epdf;*.dcx;"
      "*.psd;*.psb;*.zvv;*.all;*.zvn;*.zelvaro;*.lyr;*.svg;*.webp";
  EXPECT_EQ(AllFormatWildcards(true, false, false), readable);
  EXPECT_EQ(AllFormatWildcards(false, true, false), writable);
  // With reading selected, the video argument appends the AVI, MPEG and WMV patterns; without it,
  // only AVI, even when writing is not selected either.
  EXPECT_EQ(AllFormatWildcards(true, false, true), readable + ";*.AVI;*.MPEG;*.MPG;*.MP4;*.MKV;*.WMV");
  EXPECT_EQ(AllFormatWildcards(false, true, true), writable + ";*.AVI");
  EXPECT_EQ(AllFormatWildcards(false, false, false), "");
  EXPECT_EQ(AllFormatWildcards(false, false, true), "*.AVI");
  // Read or write: everything with extensions.
  const std::string both = AllFormatWildcards(true, true, false);
  // PostScript is write-only and .cur read-only, so finding both shows that a row needs just one
  // of the two abilities.
  EXPECT_NE(both.find("*.ps;*.eps"), std::string::npos);
  EXPECT_NE(both.find("*.cur"), std::string::npos);
}

// The second argument admits video names, so a.avi changes with it while a.xyz stays unreadable.
// The name a.eps fails because PostScript is write-only, and a.pdf because its row alone is not
// enough: a PDF engine must be present.
TEST_F(Registry, ReadableFileNames) {
  struct {
    const char* name;
    bool video;
    bool readable;
  } cases[] = {
      {"a.jpg", false, true},      {"dir/a.CUR", false, true},  {"a.eps", false, false},
      {"a.pdf", false, false},     {"a.avi", true, true},       {"a.avi", false, false},
      {"a.MP4", true, true},       {"a.wmv", false, false},     {"a.xyz", true, false},
      {"noextension", true, false}, {"a.webp", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReadableFileName(c.name, c.video), c.readable) << c.name;
}

TEST_F(Registry, AddAndRemoveEntries) {
  const int32_t before = FileFormatCount();
  // JPG clashes on purpose with the JPEG row, to test which of the two a lookup returns.
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(5000, "Foo Image", "FOO;JPG", nullptr, nullptr, nullptr,
                                                    [](TZVStream&) { return 3; }));
  // A null entry is ignored, so the count below grows by one and not by two.
  AddFileFormat(nullptr);
  ASSERT_EQ(FileFormatCount(), before + 1);
  const TZVFileFormatInfo* foo = FormatInfoByType(5000);
  ASSERT_NE(foo, nullptr);
  EXPECT_FALSE(foo->InternalFormat);
  EXPECT_FALSE(foo->CanRead());
  EXPECT_EQ(FormatInfoByExtension(".foo"), foo);
  // The first entry with an extension wins.
  EXPECT_EQ(FormatInfoByExtension(".jpg")->FileType, ftJPEG);
  EXPECT_EQ(FormatWildcards(5000), "*.foo;*.jpg");
  EXPECT_FALSE(IsReadableFileName("x.foo", false));

  // Type numbers need not be unique. Each removal takes out the first entry of that type, so the
  // first call leaves "Foo Two" and the second leaves none.
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(5000, "Foo Two", "FOO2", nullptr, nullptr, nullptr, nullptr));
  RemoveFileFormat(5000);
  ASSERT_NE(FormatInfoByType(5000), nullptr);
  EXPECT_EQ(FormatInfoByType(5000)->FullName, "Foo Two");
  RemoveFileFormat(5000);
  EXPECT_EQ(FormatInfoByType(5000), nullptr);
  RemoveFileFormat(5000);  // nothing left: no effect
  EXPECT_EQ(FileFormatCount(), before);

  auto internal = TZVFileFormatInfo::Create(5001, "Internal", "INT", true, nullptr, nullptr, nullptr);
  EXPECT_TRUE(internal->InternalFormat);
  EXPECT_FALSE(static_cast<bool>(internal->CountFunction));
}

TEST_F(Registry, CodecsReplaceTheRoutinesOfTheirRow) {
  int calls = 0;
  // The setters return whether the type has a row: true for ftGIF, false for ftHDP at the end of
  // this test.
  EXPECT_TRUE(SetFileFormatReader(ftGIF, [&](TZVStream&, TZVBitmap*, TIOParams&, TProgressRec&, bool) { ++calls; }));
  EXPECT_TRUE(SetFileFormatCounter(ftGIF, [](TZVStream&) { return 7; }));
  EXPECT_TRUE(SetFileFormatTry(ftGIF, [](TZVStream&, TIOFileType t) { return t == ftGIF; }));
  TZVMemoryStream stream;
  TProgressRec progress;
  const TZVFileFormatInfo* gif = FormatInfoByType(ftGIF);
  gif->ReadFunction(stream, nullptr, NoParams(), progress, false);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gif->CountFunction(stream), 7);
  EXPECT_TRUE(gif->TryFunction(stream, ftGIF));
  // Clearing the writer makes the type unwritable.
  EXPECT_TRUE(SetFileFormatWriter(ftGIF, nullptr));
  // The pointer was fetched before the writer was cleared and still shows the change, so the
  // setter alters the row in place.
  EXPECT_FALSE(gif->CanWrite());
  EXPECT_EQ(AllFormatWildcards(false, true, false).find("*.gif"), std::string::npos);
  EXPECT_FALSE(SetFileFormatReader(ftHDP, nullptr));
}

TEST_F(Registry, FreedRegistryIsFilledAgainOnNextUse) {
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(5000, "Foo", "FOO", nullptr, nullptr, nullptr, nullptr));
  // Refilling restores the built-in rows only; the added entry 5000 is lost with the freed list.
  FreeFileFormats();
  EXPECT_EQ(FileFormatCount(), static_cast<int32_t>(kExpectedRows.size()));
  EXPECT_EQ(FormatInfoByType(5000), nullptr);
}

// The extension keeps its dot and starts at the last one, so "archive.tar.gz" gives ".gz" and "d."
// gives a lone dot.
TEST_F(Registry, FileExtensionOfNames) {
  EXPECT_EQ(ExtractFileExt("a/b.c/d"), "");
  EXPECT_EQ(ExtractFileExt("a/b.c/d.TXT"), ".TXT");
  EXPECT_EQ(ExtractFileExt("d."), ".");
  EXPECT_EQ(ExtractFileExt("archive.tar.gz"), ".gz");
  // Only the letters A to Z are converted; the bytes of the umlaut pass through untouched.
  EXPECT_EQ(AsciiLowerCase("ÄBC"), "Äbc");
  EXPECT_EQ(AsciiUpperCase("abc.d"), "ABC.D");
}

// ---- Settings the registry reads --------------------------------------------------------------

namespace {
// Registers the rows after the base set-up, because the list lives in the process settings and a
// new settings object starts without one.
class RegistrySettings : public zelvaro::test::SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    RegisterBuiltInFormats();
  }
};
}  // namespace

TEST_F(RegistrySettings, TheSettingsOwnTheList) {
  EXPECT_EQ(ProcessSettings().FileFormatCount(), FileFormatCount());
  // Comparing addresses shows that settings and registry share one list, not two equal copies.
  EXPECT_EQ(ProcessSettings().FileFormats(), &FileFormats());
  EXPECT_TRUE(ProcessSettings().FileFormats()->HasFileType(ftSVG));
  FreeFileFormats();
  // These two checks must come before any registry call, since FileFormatCount() without the
  // settings object would refill the list.
  EXPECT_EQ(ProcessSettings().FileFormats(), nullptr);
  EXPECT_EQ(ProcessSettings().FileFormatCount(), 0);
  // The next use fills it again; a new settings object starts without one.
  EXPECT_EQ(FileFormatCount(), static_cast<int32_t>(kExpectedRows.size()));
  zelvaro::test::ResetProcessSettings();
  EXPECT_EQ(ProcessSettings().FileFormats(), nullptr);
  EXPECT_NE(FormatInfoByExtension("png"), nullptr);
}

TEST_F(RegistrySettings, SystemCodecExtensions) {
  // The setting is written as wildcards, but the list drops each "*." and turns to upper case:
  // "*.xyz;*.Abc" becomes "XYZ;ABC".
  ProcessSettings().SetWICFileTypes("*.xyz;*.Abc");
  EXPECT_EQ(WICExtensionList(), "XYZ;ABC");
  // Without an "Other Windows Images" row the extension is simply unknown.
  EXPECT_EQ(FormatInfoByExtension(".xyz"), nullptr);
  // The row is added with no extensions of its own; they come from the setting, as the check of
  // Extensions below shows.
  AddFileFormat(TZVFileFormatInfo::Create(ftWICOther, "Other Windows Images", "", true,
                                          ZVNoCodecReader, nullptr, nullptr));
  const TZVFileFormatInfo* other = FormatInfoByExtension(".XYZ");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->FileType, ftWICOther);
  EXPECT_EQ(other->Extensions, "XYZ;ABC");
  EXPECT_EQ(FormatInfoByExtension("abc"), other);
  // A setting's extension shadows a built-in one.
  ProcessSettings().SetWICFileTypes("*.png");
  // The row was added last, yet it wins over the PNG row, so the rule that the first entry wins
  // does not hold for extensions from the setting.
  EXPECT_EQ(FormatInfoByExtension("png"), other);
  EXPECT_EQ(FormatWildcards(ftWICOther), "*.png");
  EXPECT_EQ(FormatExtensionCount(ftWICOther), 1);
  // A lone "-" ends the shadowing, and png leads to the built-in row again.
  ProcessSettings().SetWICFileTypes("-");
  EXPECT_EQ(FormatInfoByExtension("png")->FileType, ftPNG);
}

TEST_F(RegistrySettings, PDFNamesAreReadableWithAPDFEngine) {
  EXPECT_FALSE(IsReadableFileName("a.pdf", false));
  // (Plug-ins are probed once per settings object.)
  zelvaro::test::ResetProcessSettings();
  TZVSettingsHooks hooks;
  // Reports a single plug-in as loadable, which is enough for both .pdf and .epdf names to become
  // readable.
  hooks.LoadPlugIn = [](TZVPlugIn p, const std::string&) { return p == zvpiPDFium; };
  SetSettingsHooks(hooks);
  EXPECT_TRUE(IsReadableFileName("a.PDF", false));
  EXPECT_TRUE(IsReadableFileName("a.epdf", false));
  // A registered legacy PDF plug-in type also provides an engine.
  zelvaro::test::ResetProcessSettings();
  // False here shows that the engine from the hook went with the old settings, so the true below
  // can only come from the added entry.
  EXPECT_FALSE(IsReadableFileName("a.pdf", false));
  // The entry has neither extensions nor routines; being registered under this type number is
  // enough.
  AddFileFormat(std::make_unique<TZVFileFormatInfo>(9222, "PDF plug-in", "", nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(IsReadableFileName("a.pdf", false));
}
