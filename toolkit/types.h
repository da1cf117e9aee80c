// Basic types of the windowing layer: window handles and messages, virtual-key codes, shift
// states, mouse buttons, cursors, shortcuts and the layer's exception classes.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/types.h"

namespace zelvaro {

// ---------------------------------------------------------------------------------------------
// Objects and events

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

// ---------------------------------------------------------------------------------------------
// Window handles and messages

// A window handle: a process-unique number, never reused, 0 = none.
using HWND = uint64_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct TMessage {
  Cardinal Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// Message numbers (the classic values; private messages start at WM_USER).
constexpr Cardinal WM_NULL = 0x0000;
constexpr Cardinal WM_SIZE = 0x0005;
constexpr Cardinal WM_SETFOCUS = 0x0007;
constexpr Cardinal WM_KILLFOCUS = 0x0008;
constexpr Cardinal WM_PAINT = 0x000F;
constexpr Cardinal WM_CLOSE = 0x0010;
constexpr Cardinal WM_KEYDOWN = 0x0100;
constexpr Cardinal WM_KEYUP = 0x0101;
constexpr Cardinal WM_CHAR = 0x0102;
constexpr Cardinal WM_TIMER = 0x0113;
constexpr Cardinal WM_HSCROLL = 0x0114;
constexpr Cardinal WM_VSCROLL = 0x0115;
constexpr Cardinal WM_MOUSEMOVE = 0x0200;
constexpr Cardinal WM_LBUTTONDOWN = 0x0201;
constexpr Cardinal WM_LBUTTONUP = 0x0202;
constexpr Cardinal WM_LBUTTONDBLCLK = 0x0203;
constexpr Cardinal WM_RBUTTONDOWN = 0x0204;
constexpr Cardinal WM_RBUTTONUP = 0x0205;
constexpr Cardinal WM_RBUTTONDBLCLK = 0x0206;
constexpr Cardinal WM_MBUTTONDOWN = 0x0207;
constexpr Cardinal WM_MBUTTONUP = 0x0208;
constexpr Cardinal WM_MBUTTONDBLCLK = 0x0209;
constexpr Cardinal WM_MOUSEWHEEL = 0x020A;
constexpr Cardinal WM_USER = 0x0400;
// Layer notifications (component messages).
constexpr Cardinal CM_BASE = 0xB000;
constexpr Cardinal CM_MOUSEENTER = CM_BASE + 19;
constexpr Cardinal CM_MOUSELEAVE = CM_BASE + 20;
constexpr Cardinal CM_RELEASE = CM_BASE + 33;  // a form frees itself

// Scroll codes carried in the low word of WM_HSCROLL / WM_VSCROLL; the high word is the
// 16-bit unsigned thumb position for SB_THUMBPOSITION and SB_THUMBTRACK.
constexpr Word SB_LINEUP = 0, SB_LINELEFT = 0;
constexpr Word SB_LINEDOWN = 1, SB_LINERIGHT = 1;
constexpr Word SB_PAGEUP = 2, SB_PAGELEFT = 2;
constexpr Word SB_PAGEDOWN = 3, SB_PAGERIGHT = 3;
constexpr Word SB_THUMBPOSITION = 4;
constexpr Word SB_THUMBTRACK = 5;
constexpr Word SB_TOP = 6, SB_LEFT = 6;
constexpr Word SB_BOTTOM = 7, SB_RIGHT = 7;
constexpr Word SB_ENDSCROLL = 8;

// Key flags of the mouse messages' WParam.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr Word LoWord(uintptr_t v) { return static_cast<Word>(v & 0xFFFF); }
constexpr Word HiWord(uintptr_t v) { return static_cast<Word>((v >> 16) & 0xFFFF); }
constexpr int16_t SignedLoWord(uintptr_t v) { return static_cast<int16_t>(LoWord(v)); }
constexpr int16_t SignedHiWord(uintptr_t v) { return static_cast<int16_t>(HiWord(v)); }
// Packs two 16-bit values (coordinates are clamped to the signed 16-bit range).
LPARAM MakeLParam(int32_t lo, int32_t hi);
WPARAM MakeWParam(int32_t lo, int32_t hi);

// ---------------------------------------------------------------------------------------------
// Keys

constexpr Word VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04;
constexpr Word VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D;
constexpr Word VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13;
constexpr Word VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20;
constexpr Word VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24;
constexpr Word VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28;
constexpr Word VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_HELP = 0x2F;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr Word VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D;
constexpr Word VK_NUMPAD0 = 0x60, VK_NUMPAD1 = 0x61, VK_NUMPAD2 = 0x62, VK_NUMPAD3 = 0x63, VK_NUMPAD4 = 0x64;
constexpr Word VK_NUMPAD5 = 0x65, VK_NUMPAD6 = 0x66, VK_NUMPAD7 = 0x67, VK_NUMPAD8 = 0x68, VK_NUMPAD9 = 0x69;
constexpr Word VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D;
constexpr Word VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F;
constexpr Word VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F5 = 0x74, VK_F6 = 0x75;
constexpr Word VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B;
constexpr Word VK_F24 = 0x87;
constexpr Word VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;
constexpr Word VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3;
constexpr Word VK_LMENU = 0xA4, VK_RMENU = 0xA5;
constexpr Word VK_OEM_1 = 0xBA;       // ';:'
constexpr Word VK_OEM_PLUS = 0xBB;    // '=+'
constexpr Word VK_OEM_COMMA = 0xBC;   // ',<'
constexpr Word VK_OEM_MINUS = 0xBD;   // '-_'
constexpr Word VK_OEM_PERIOD = 0xBE;  // '.>'
constexpr Word VK_OEM_2 = 0xBF;       // '/?'
constexpr Word VK_OEM_3 = 0xC0;       // '`~'
constexpr Word VK_OEM_4 = 0xDB;       // '[{'
constexpr Word VK_OEM_5 = 0xDC;       // '\|'
constexpr Word VK_OEM_6 = 0xDD;       // ']}'
constexpr Word VK_OEM_7 = 0xDE;       // ''"'

enum TShiftStateItem : int32_t {
  ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssTouch, ssPen, ssCommand
};
using TShiftState = TZVSet<TShiftStateItem>;

enum TMouseButton : int32_t { mbLeft, mbRight, mbMiddle };

// The keyboard part (Shift, Alt, Ctrl) of a shift state.
constexpr TShiftState KeyboardPart(TShiftState s) {
  return s * TShiftState{ssShift, ssAlt, ssCtrl};
}
// Shift state from the MK_ flags of a mouse message (Alt is not carried by them).
TShiftState KeysToShiftState(WPARAM keys);
WPARAM ShiftStateToKeys(TShiftState s);

// Key events (Key may be set to 0 by a handler to consume the key).
using TKeyEvent = std::function<void(TObject* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char32_t& Key)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, Integer X, Integer Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, Integer X, Integer Y)>;
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, Integer WheelDelta,
                                            TPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent =
    std::function<void(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled)>;

// ---------------------------------------------------------------------------------------------
// Shortcuts: virtual-key code + 0x2000 Shift + 0x4000 Ctrl + 0x8000 Alt.

using TShortCut = Word;
constexpr TShortCut scNone = 0;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

TShortCut ShortCut(Word key, TShiftState shift);
void ShortCutToKey(TShortCut shortCut, Word& key, TShiftState& shift);
// "Ctrl+O", "Shift+Ctrl+F5", "Ctrl++" (the =/+ key), "" for scNone.
std::string ShortCutToText(TShortCut shortCut);
// The inverse of ShortCutToText; scNone when the text is not understood.
TShortCut TextToShortCut(const std::string& text);
// The shortcut another key combination stands for, else scNone: the keypad's + and - are the
// main keyboard's + and - keys (VK_ADD -> VK_OEM_PLUS, VK_SUBTRACT -> VK_OEM_MINUS), and Shift
// on those keys is what types "+" (and "_"), so Ctrl+Shift+= is "Ctrl++". Menus and the view
// try the alias when the key itself matches nothing.
TShortCut ShortCutAlias(TShortCut shortCut);

// ---------------------------------------------------------------------------------------------
// Cursors

using TCursor = int32_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;

// ---------------------------------------------------------------------------------------------
// Layout enumerations

enum TAlign : int32_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAlignment : int32_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : int32_t { tlTop, tlCenter, tlBottom };
enum TBorderStyle : int32_t { bsNone, bsSingle };
enum TScrollBarKind : int32_t { sbHorizontal, sbVertical };
enum TScrollStyle : int32_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TScrollCode : int32_t {
  scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom, scEndScroll
};

// ---------------------------------------------------------------------------------------------
// Exceptions of the layer

// Misuse of a control (a bar's Max below its Min, a form shown modally twice, ...).
class EInvalidOperation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Integer overflow in checked arithmetic.
class EIntOverflow : public std::runtime_error {
 public:
  EIntOverflow() : std::runtime_error("Integer overflow") {}
};
// A value outside the range of its destination (checked truncation).
class ERangeError : public std::runtime_error {
 public:
  ERangeError() : std::runtime_error("Range check error") {}
};

// Checked arithmetic for handlers that must not wrap: raise EIntOverflow / ERangeError.
Integer CheckedAdd(Integer a, Integer b);
Integer CheckedSub(Integer a, Integer b);
Integer CheckedMul(Integer a, Integer b);
// Truncation toward zero into a signed 32-bit integer; NaN and out-of-range values raise
// ERangeError.
Integer CheckedTrunc(double v);

}  // namespace zelvaro
