// Shared value types of the library: integer aliases, colour records, rectangles and sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zelvaro {

using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using Word = uint16_t;
using Byte = uint8_t;

// A toolkit colour: 0x00BBGGRR. clNone (0x1FFFFFFF) means "no colour".
using TColor = int32_t;
// The top byte is 0x1F, so IsSystemColor is false for it, but its low 24 bits look like white.
// Compare with clNone before taking the colour apart.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
// The cast makes this a negative number, so a test of the top byte has to shift it as unsigned.
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);  // system colour index 15
constexpr TColor clWindow = static_cast<TColor>(0xFF000005);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);
constexpr TColor cl3DDkShadow = static_cast<TColor>(0xFF000015);  // system colour index 21

constexpr Byte GetRValue(TColor c) { return static_cast<Byte>(c & 0xFF); }
constexpr Byte GetGValue(TColor c) { return static_cast<Byte>((c >> 8) & 0xFF); }
constexpr Byte GetBValue(TColor c) { return static_cast<Byte>((c >> 16) & 0xFF); }
constexpr TColor RGBColor(Byte r, Byte g, Byte b) {
  // The top byte stays zero, so the result is never a system colour: (255, 128, 0) gives 0x0080FF.
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

#pragma pack(push, 1)
// Colour records with the byte order the pixel layouts use.
struct TRGB {
  // Member order is memory order. Blue first matches the 24-bit rows of TBitmap, which can be
  // written through a TRGB pointer; reordering would swap red and blue.
  Byte b, g, r;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
struct TRGBA {
  Byte b, g, r, a;
  friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
struct TRGB48 {
  // Red comes first here, the reverse of TRGB, so the two cannot be copied as raw bytes.
  Word r, g, b;
  friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
struct TCMYK {
  Byte c, m, y, k;
  friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
struct TCIELab {
  Byte l;
  int8_t a, b;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
// Pixel rows are walked as arrays of these records, so a padding byte would shift each pixel after
// the first.
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
static_assert(sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

using TZVArrayOfTRGB = std::vector<TRGB>;

// The arguments run red, green, blue, while the braces follow the member order.
constexpr TRGB CreateRGB(Byte r, Byte g, Byte b) { return TRGB{b, g, r}; }
// Drops the top byte, so clNone comes back from TRGB2TColor as clWhite.
constexpr TRGB TColor2TRGB(TColor c) { return TRGB{GetBValue(c), GetGValue(c), GetRValue(c)}; }
constexpr TColor TRGB2TColor(TRGB c) { return RGBColor(c.r, c.g, c.b); }

struct TZVRectangle {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const TZVRectangle&, const TZVRectangle&) = default;
};

// A rectangle with exclusive right/bottom edges, as the toolkit uses it.
struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  // Inverted edges count as empty too, and then Width or Height is negative.
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};
constexpr TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }

struct TPoint {
  int32_t X = 0, Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

// Intersection of two rectangles; empty (all zero) when they do not meet.
constexpr TRect IntersectRect(const TRect& a, const TRect& b) {
  // Takes the larger left and top and the smaller right and bottom: 0..10 and 5..20 meet in 5..10.
  TRect r{a.Left > b.Left ? a.Left : b.Left, a.Top > b.Top ? a.Top : b.Top,
          a.Right < b.Right ? a.Right : b.Right, a.Bottom < b.Bottom ? a.Bottom : b.Bottom};
  // Rectangles that only share an edge end up here as well: 0..10 and 10..20 give Left 10 and
  // Right 10.
  if (r.IsEmpty()) return TRect{};
  return r;
}

// A set of values of an unscoped enumeration with ordinals 0..63.
template <typename E>
class TZVSet {
 public:
  constexpr TZVSet() = default;
  constexpr TZVSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  // Moves the member's bit down to position 0; ordinal 3 tests the bit with value 8.
  constexpr bool Contains(E e) const { return (bits_ >> Bit(e)) & 1u; }
  constexpr TZVSet& Include(E e) {
    bits_ |= uint64_t{1} << Bit(e);
    return *this;
  }
  constexpr TZVSet& Exclude(E e) {
    bits_ &= ~(uint64_t{1} << Bit(e));
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr uint64_t Bits() const { return bits_; }
  static constexpr TZVSet FromBits(uint64_t b) {
    TZVSet s;
    s.bits_ = b;
    return s;
  }
  constexpr TZVSet operator+(TZVSet o) const { return FromBits(bits_ | o.bits_); }
  // Set difference: members of the left set that are not in the right one.
  constexpr TZVSet operator-(TZVSet o) const { return FromBits(bits_ & ~o.bits_); }
  // Intersection, despite the multiplication sign.
  constexpr TZVSet operator*(TZVSet o) const { return FromBits(bits_ & o.bits_); }
  friend constexpr bool operator==(TZVSet a, TZVSet b) { return a.bits_ == b.bits_; }

 private:
  // The mask keeps the shift below 64, as the language requires. Ordinal 64 would share the bit of
  // ordinal 0, hence the limit of 63.
  static constexpr unsigned Bit(E e) { return static_cast<unsigned>(e) & 63u; }
  uint64_t bits_ = 0;
};

}  // namespace zelvaro
