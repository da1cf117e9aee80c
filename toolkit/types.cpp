/*
 * Converts small values between the forms the toolkit uses and does integer arithmetic that throws
 * instead of wrapping. Pairs of numbers are packed into message parameters, mouse key flags become
 * shift states and back, and shortcuts pack a key code in the low byte with modifier flags above
 * it. Shortcut text is written and read through the same key name lookup, so both directions agree
 * on the names. The functions keep no state between calls.
 */
#include "toolkit/types.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace zelvaro {

namespace {
int32_t Clamp16(int32_t v) { return std::clamp<int32_t>(v, -32768, 32767); }
}  // namespace

// Values that do not fit 16 signed bits are held at the nearest limit, so 40000 becomes 32767 and
// does not turn negative. The cast to uint16_t stops the sign bits of a negative lo from spilling
// into the high half: (-1, 2) packs to 0x0002FFFF.
LPARAM MakeLParam(int32_t lo, int32_t hi) {
  uint32_t l = static_cast<uint16_t>(static_cast<int16_t>(Clamp16(lo)));
  uint32_t h = static_cast<uint16_t>(static_cast<int16_t>(Clamp16(hi)));
  return static_cast<LPARAM>((h << 16) | l);
}

// In contrast to MakeLParam, this keeps the low 16 bits of each value without clamping, so 0x12345
// is stored as 0x2345.
WPARAM MakeWParam(int32_t lo, int32_t hi) {
  uint32_t l = static_cast<uint16_t>(lo);
  uint32_t h = static_cast<uint16_t>(hi);
  return static_cast<WPARAM>((h << 16) | l);
}

TShiftState KeysToShiftState(WPARAM keys) {
  TShiftState s;
  if (keys & MK_SHIFT) s.Include(ssShift);
  if (keys & MK_CONTROL) s.Include(ssCtrl);
  if (keys & MK_LBUTTON) s.Include(ssLeft);
  if (keys & MK_RBUTTON) s.Include(ssRight);
  if (keys & MK_MBUTTON) s.Include(ssMiddle);
  return s;
}

// The MK_ flags have no bit for Alt, so ssAlt is lost here and KeysToShiftState cannot bring it
// back.
WPARAM ShiftStateToKeys(TShiftState s) {
  WPARAM k = 0;
  if (s.Contains(ssShift)) k |= MK_SHIFT;
  if (s.Contains(ssCtrl)) k |= MK_CONTROL;
  if (s.Contains(ssLeft)) k |= MK_LBUTTON;
  if (s.Contains(ssRight)) k |= MK_RBUTTON;
  if (s.Contains(ssMiddle)) k |= MK_MBUTTON;
  return k;
}

// ---------------------------------------------------------------------------------------------
// Shortcuts

TShortCut ShortCut(Word key, TShiftState shift) {
  // Only the low byte is free for the key; a larger code would run into the modifier flags.
  if ((key & 0xFF00) != 0) return scNone;
  TShortCut sc = key;
  if (shift.Contains(ssShift)) sc |= scShift;
  if (shift.Contains(ssCtrl)) sc |= scCtrl;
  if (shift.Contains(ssAlt)) sc |= scAlt;
  return sc;
}

// Reverses ShortCut. Both outputs are overwritten, so nothing the caller had in them survives.
void ShortCutToKey(TShortCut shortCut, Word& key, TShiftState& shift) {
  key = shortCut & 0xFF;
  shift = {};
  if (shortCut & scShift) shift.Include(ssShift);
  if (shortCut & scCtrl) shift.Include(ssCtrl);
  if (shortCut & scAlt) shift.Include(ssAlt);
}

namespace {

struct TKeyName {
  Word key;
  const char* name;
};
// These names are both shown and parsed, so changing one also changes which texts TextToShortCut
// accepts. Each must stay unique: parsing takes the lowest key code that has the name.
constexpr TKeyName kKeyNames[] = {
    {VK_BACK, "BkSp"},     {VK_TAB, "Tab"},        {VK_RETURN, "Enter"},   {VK_ESCAPE, "Esc"},
    {VK_SPACE, "Space"},   {VK_PRIOR, "PgUp"},     {VK_NEXT, "PgDn"},      {VK_END, "End"},
    {VK_HOME, "Home"},     {VK_LEFT, "Left"},      {VK_UP, "Up"},          {VK_RIGHT, "Right"},
    {VK_DOWN, "Down"},     {VK_INSERT, "Ins"},     {VK_DELETE, "Del"},     {VK_MULTIPLY, "Num *"},
    {VK_ADD, "Num +"},     {VK_SUBTRACT, "Num -"}, {VK_DECIMAL, "Num Del"}, {VK_DIVIDE, "Num /"},
    {VK_OEM_1, ";"},       {VK_OEM_PLUS, "+"},     {VK_OEM_COMMA, ","},    {VK_OEM_MINUS, "-"},
    {VK_OEM_PERIOD, "."},  {VK_OEM_2, "/"},        {VK_OEM_3, "`"},        {VK_OEM_4, "["},
    {VK_OEM_5, "\\"},      {VK_OEM_6, "]"},        {VK_OEM_7, "'"},        {VK_PAUSE, "Pause"},
    {VK_SNAPSHOT, "PrtSc"}, {VK_APPS, "Menu"},
};

// Letter and digit keys have the same codes as their ASCII characters and can be returned
// directly. An empty result means the key has no name, which the callers treat as no shortcut.
std::string KeyName(Word key) {
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::string(1, static_cast<char>(key));
  // (Appending instead of operator+ keeps GCC 12 from a false -Wrestrict warning.)
  if (key >= VK_F1 && key <= VK_F24) {
    std::string r("F");
    r.append(std::to_string(key - VK_F1 + 1));
    return r;
  }
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) {
    std::string r("Num ");
    r.append(std::to_string(key - VK_NUMPAD0));
    return r;
  }
  for (const auto& k : kKeyNames)
    if (k.key == key) return k.name;
  return {};
}

bool StartsWithNoCase(const std::string& s, size_t pos, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (pos + i >= s.size()) return false;
    // The casts are needed because tolower is undefined for negative char values, which bytes
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(s[pos + i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string ShortCutToText(TShortCut shortCut) {
  std::string name = KeyName(shortCut & 0xFF);
  // A value with modifiers but no named key gives an empty text and not a dangling "Ctrl+".
  if (name.empty()) return {};
  std::string r;
  if (shortCut & scShift) r += "Shift+";
  if (shortCut & scCtrl) r += "Ctrl+";
  if (shortCut & scAlt) r += "Alt+";
  return r + name;
}

// Gives a second shortcut for the same plus or minus key, or scNone. The keypad version maps to
// the main key, and Shift with the main key maps to the key without Shift, so Shift+Ctrl++ yields
// Ctrl++. Only one step is taken: Shift+Ctrl+Num + keeps its Shift.
TShortCut ShortCutAlias(TShortCut sc) {
  const Word key = sc & 0xFF;
  const TShortCut mods = sc & (scShift | scCtrl | scAlt);
  if (key == VK_ADD) return static_cast<TShortCut>(mods | VK_OEM_PLUS);
  if (key == VK_SUBTRACT) return static_cast<TShortCut>(mods | VK_OEM_MINUS);
  if ((key == VK_OEM_PLUS || key == VK_OEM_MINUS) && (mods & scShift) != 0)
    return static_cast<TShortCut>((mods & ~scShift) | key);
  return scNone;
}

// Modifiers may come in any order and any case, but spaces are not skipped, so "Ctrl + S" gives
// scNone. In "Ctrl++" the first plus belongs to the prefix and the second is left over as the key
// name.
TShortCut TextToShortCut(const std::string& text) {
  TShortCut flags = 0;
  size_t pos = 0;
  for (;;) {
    if (StartsWithNoCase(text, pos, "Shift+")) {
      flags |= scShift;
      pos += 6;
    } else if (StartsWithNoCase(text, pos, "Ctrl+")) {
      flags |= scCtrl;
      pos += 5;
    } else if (StartsWithNoCase(text, pos, "Alt+") && pos + 4 < text.size()) {
      flags |= scAlt;
      pos += 4;
    } else {
      break;
    }
  }
  std::string rest = text.substr(pos);
  if (rest.empty()) return scNone;
  // Searches by asking KeyName for the name of each code, which avoids a second table for parsing.
  // The length check keeps "F1" from matching "F12".
  for (Word key = 1; key < 256; ++key) {
    std::string n = KeyName(key);
    if (n.empty() || n.size() != rest.size()) continue;
    bool same = true;
    for (size_t i = 0; i < n.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(rest[i]));
    if (same) return static_cast<TShortCut>(flags | key);
  }
  return scNone;
}

// ---------------------------------------------------------------------------------------------
// Checked arithmetic

Integer CheckedAdd(Integer a, Integer b) {
  Integer r;
  // The builtin reports whether the exact result fits. Testing after a plain signed addition would
  // be too late, since overflow there is undefined behaviour.
  if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

Integer CheckedSub(Integer a, Integer b) {
  Integer r;
  if (__builtin_sub_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

Integer CheckedMul(Integer a, Integer b) {
  Integer r;
  if (__builtin_mul_overflow(a, b, &r)) throw EIntOverflow();
  return r;
}

Integer CheckedTrunc(double v) {
  // NaN needs its own test, because both range comparisons below are false for it.
  if (std::isnan(v)) throw ERangeError();
  // Truncating before the range check lets a value through whose fraction alone exceeds the limit;
  // -2.7 becomes -2. Infinities survive trunc and fail the range check, so the final cast only
  // sees values that fit.
  double t = std::trunc(v);
  if (t < static_cast<double>(std::numeric_limits<Integer>::min()) ||
      t > static_cast<double>(std::numeric_limits<Integer>::max()))
    throw ERangeError();
  return static_cast<Integer>(t);
}

}  // namespace zelvaro
