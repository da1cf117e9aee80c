// The ftICO and ftCUR codec rows.
#include "io/codec.h"
#include "io/codecs/ico/ico.h"
#include "io/detect.h"

namespace zelvaro {

// Describes icons and cursors as codec rows and registers them, icons first; both count their
// images with the same routine, and the cursor row leaves Write unset because cursors are only
// read.
void InstallICOCodec() {
  TZVCodec icon;
  icon.FileType = ftICO;
  icon.FullName = "Windows Icon";
  icon.Extensions = "ICO";
  icon.Test = IsICOStream;
  icon.Read = ReadICOImage;
  icon.Write = WriteICOImage;
  icon.Count = [](TZVStream& s) { return CountICOImages(s); };
  ZVRegisterCodec(icon);

  TZVCodec cursor;
  cursor.FileType = ftCUR;
  cursor.FullName = "Windows Cursor";
  cursor.Extensions = "CUR";
  cursor.Test = IsCURStream;
  cursor.Read = ReadCURImage;
  cursor.Count = [](TZVStream& s) { return CountICOImages(s); };
  ZVRegisterCodec(cursor);
}

}  // namespace zelvaro
