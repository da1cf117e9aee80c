// Message words and the language table.
//
// Every user-visible word of the library's dialogs is addressed by a TMsgLanguageWords index and
// looked up through ProcessSettings().GetLanguageWord (core/settings.h), which applies the
// current language, customised words and handlers. This header holds the built-in English
// texts and the facts of each language.
#pragma once

#include <cstdint>
#include <string>

#include "core/settings_types.h"

namespace zelvaro {

// Indexes of the word table. Only the words the library's own dialogs use carry a name here;
// every value from 0 to ZVMsg_EffectOrigin is a valid index.
enum TMsgLanguageWords : int32_t {
  ZVMsg_Preview = 0,
  ZVMsg_Advanced = 45,
  ZVMsg_Colors = 57,
  ZVMsg_Animate = 92,
  ZVMsg_File = 128,
  ZVMsg_Mem = 129,
  ZVMsg_AllImageFiles = 133,
  ZVMsg_AllVideoFiles = 134,
  ZVMsg_AllFiles = 135,
  ZVMsg_Pixels = 142,
  ZVMsg_Frames = 143,
  ZVMsg_Fit = 148,
  ZVMsg_16M = 179,
  ZVMsg_SpecifyPasswordFor_File = 918,
  ZVMsg_SpecifyPassword = 919,
  ZVMsg_AllMultiImageFiles = 942,
  ZVMsg_AllLayerImageFiles = 943,
  ZVMsg_EffectOrigin = 950,
};
constexpr int32_t kMsgLanguageWordCount = 951;

// True when `msg` is an index of the word table.
constexpr bool IsValidWord(int32_t msg) { return msg >= 0 && msg < kMsgLanguageWordCount; }

// The built-in English text of a word (the library's string resource). Raises
// EZVException(4, msg) when `msg` is out of range.
const char* EnglishWordResource(int32_t msg);

// Facts of one message language.
struct TZVLanguageInfo {
  TMsgLanguage Language;
  int32_t Charset;        // character set of dialog fonts (1 = default)
  const char* FontName;   // font for dialogs, "" when the default font serves
  int32_t CodePage;       // ANSI code page of SetLanguageWordA (0: the system's)
  int32_t SystemLanguage;     // primary language identifier chosen for it (-1: none)
  int32_t SystemSubLanguage;  // sub-language required (-1: any)
};

// The row of `lang` in the language table (msSystem for values out of range).
const TZVLanguageInfo& LanguageInfo(TMsgLanguage lang);

// System language identifiers (primary language, low 10 bits of a locale identifier).
constexpr int32_t LANG_NEUTRAL = 0x00;
constexpr int32_t LANG_ENGLISH = 0x09;
constexpr int32_t LANG_CHINESE = 0x04;
// Chinese sub-languages.
constexpr int32_t SUBLANG_CHINESE_TRADITIONAL = 1;
constexpr int32_t SUBLANG_CHINESE_SIMPLIFIED = 2;
constexpr int32_t SUBLANG_CHINESE_HONGKONG = 3;
constexpr int32_t SUBLANG_CHINESE_SINGAPORE = 4;
constexpr int32_t SUBLANG_CHINESE_MACAU = 5;

// A locale as the language choice sees it.
struct TZVLocaleLanguage {
  int32_t Primary = LANG_ENGLISH;  // primary language identifier
  int32_t Sub = 1;                 // sub-language
  bool Known = false;              // false when the locale could not be determined
};

// Maps a POSIX locale name ("de_DE.UTF-8", "zh_TW", "pt_BR@euro", "C") to system language
// identifiers. "C", "POSIX" and empty names count as English and unknown.
TZVLocaleLanguage LocaleToLanguageId(const std::string& localeName);

// The locale of the process's messages: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string MessageLocaleName();

// The message language chosen for a system language (the rule msSystem resolves by):
// English and unlisted identifiers give msEnglish.
TMsgLanguage MsgLanguageForSystemLanguage(int32_t primary, int32_t sub);

// Converts `text` from the ANSI code page of `lang` to UTF-8 (invalid bytes become U+FFFD).
std::string AnsiToUtf8(const std::string& text, TMsgLanguage lang);

}  // namespace zelvaro
