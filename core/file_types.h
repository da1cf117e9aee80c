// File-type identifiers shared by the settings, the registry and the codecs.
#pragma once

#include <cstdint>

namespace zelvaro {

using TIOFileType = int32_t;

// The type is a plain int32_t alias, so the compiler accepts any integer where an identifier is
// expected. Being zero, ftUnknown is also what a value-initialized TIOFileType holds.
constexpr TIOFileType ftUnknown = 0;
constexpr TIOFileType ftTIFF = 1;
constexpr TIOFileType ftGIF = 2;
constexpr TIOFileType ftJPEG = 3;
constexpr TIOFileType ftPCX = 4;
constexpr TIOFileType ftBMP = 5;
constexpr TIOFileType ftICO = 6;
constexpr TIOFileType ftCUR = 7;
constexpr TIOFileType ftPNG = 8;
constexpr TIOFileType ftWMF = 9;
constexpr TIOFileType ftEMF = 10;
constexpr TIOFileType ftTGA = 11;
constexpr TIOFileType ftPXM = 12;
constexpr TIOFileType ftJP2 = 13;
constexpr TIOFileType ftJ2K = 14;
constexpr TIOFileType ftAVI = 15;
constexpr TIOFileType ftWBMP = 16;
constexpr TIOFileType ftPS = 17;
constexpr TIOFileType ftPDF = 18;
constexpr TIOFileType ftDCX = 19;
constexpr TIOFileType ftRAW = 20;
constexpr TIOFileType ftBMPRAW = 21;
constexpr TIOFileType ftWMV = 22;
constexpr TIOFileType ftMPEG = 23;
constexpr TIOFileType ftPSD = 24;
constexpr TIOFileType ftZVV = 25;
constexpr TIOFileType ftZVN = 26;
// Sits between ordinary values, so a loop from 1 to 34 meets it too.
constexpr TIOFileType ftALL = 27;
constexpr TIOFileType ftDICOM = 28;
constexpr TIOFileType ftHDP = 29;
// The value 30 is not assigned here; the sequence goes from 29 to 31.
constexpr TIOFileType ftSVG = 31;
constexpr TIOFileType ftDDS = 32;
constexpr TIOFileType ftHEIF = 33;
constexpr TIOFileType ftWebP = 34;
constexpr TIOFileType ftWICOther = 99;
// Far outside the run of small values, so a table indexed directly by identifier cannot cover it
// cheaply.
constexpr TIOFileType ftArchive = 8292;

}  // namespace zelvaro
