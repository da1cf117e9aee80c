// Message languages: locale to language, the word table, customised words and the handler
// chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exception.h"
#include "core/language.h"
#include "core/settings.h"
#include "support/settings_fixture.h"

namespace zelvaro {
namespace {

using test::ScopedMessageLocale;
using test::SettingsTest;

struct LocaleCase {
  const char* locale;
  TMsgLanguage expected;
};

// The codeset after the dot and the modifier after the @ play no part: "fr_FR@euro" and "fr_CA"
// are both French. The territory decides only for Chinese, where TW, HK and MO give the
// traditional form and CN, SG or no territory give msChinese.
TEST_F(SettingsTest, LocaleChoosesTheMessageLanguage) {
  const LocaleCase cases[] = {
      {"de_DE.UTF-8", msGerman},       {"de_AT", msGerman},
      {"en_US.UTF-8", msEnglish},      {"en_GB", msEnglish},
      {"C", msEnglish},                {"POSIX", msEnglish},
      {"C.UTF-8", msEnglish},          {"", msEnglish},
      {"sk_SK.UTF-8", msEnglish},      {"xx_YY", msEnglish},  // not in the table
      {"it_IT", msItalian},            {"es_ES.UTF-8", msSpanish},
      {"fr_FR@euro", msFrench},        {"fr_CA", msFrench},
      {"pt_BR.UTF-8", msPortuguese},   {"el_GR", msGreek},
      {"ru_RU.KOI8-R", msRussian},     {"nl_NL", msDutch},
      {"sv_SE", msSwedish},            {"pl_PL", msPolish},
      {"ja_JP.eucJP", msJapanese},     {"cs_CZ", msCzech},
      {"fi_FI", msFinnish},            {"fa_IR", msFarsi},
      {"da_DK", msDanish},             {"tr_TR", msTurkish},
      {"ko_KR.EUC-KR", msKorean},      {"hu_HU", msHungarian},
      {"ar_EG", msArabic},             {"sr_RS@latin", msSerbian},
      {"nb_NO", msNorwegian},          {"nn_NO", msNorwegian},
      {"sl_SI", msSlovenian},
      // Chinese by sub-language.
      {"zh_CN.UTF-8", msChinese},      {"zh_TW.UTF-8", msChineseTraditional},
      {"zh_HK", msChineseTraditional}, {"zh_MO", msChineseTraditional},
      {"zh_SG", msChinese},            {"zh", msChinese},
  };
  TZVGlobalSettings& s = ProcessSettings();
  // The locale counts only while the setting is msSystem. With an explicit language every row
  // would give that language, so the test stops here.
  ASSERT_EQ(s.MsgLanguage(), msSystem);
  for (const LocaleCase& c : cases) {
    // The settings object stays the same for all rows, so the language has to be worked out from
    // the locale at each call and may not be cached.
    ScopedMessageLocale loc(c.locale);
    EXPECT_EQ(s.CurrentMsgLanguage(), c.expected) << c.locale;
  }
}

// These functions work without a settings object, hence no fixture. Outside Chinese the
// sub-language is 1 whatever the territory, as "de_CH" shows. "C" and the empty name give the same
// numbers as "en_US", and only Known tells them apart.
TEST(Language, LocaleToSystemIdentifiers) {
  struct Case {
    const char* locale;
    int32_t primary, sub;
    bool known;
  };
  const Case cases[] = {
      {"zh_TW.Big5", LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL, true},
      {"zh_CN.GB2312", LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED, true},
      {"zh_HK.UTF-8", LANG_CHINESE, SUBLANG_CHINESE_HONGKONG, true},
      {"zh_SG", LANG_CHINESE, SUBLANG_CHINESE_SINGAPORE, true},
      {"zh_MO", LANG_CHINESE, SUBLANG_CHINESE_MACAU, true},
      {"de_CH", 7, 1, true},
      {"en_US", LANG_ENGLISH, 1, true},
      {"C", LANG_ENGLISH, 1, false},
      {"", LANG_ENGLISH, 1, false},
  };
  for (const Case& c : cases) {
    const TZVLocaleLanguage l = LocaleToLanguageId(c.locale);
    EXPECT_EQ(l.Primary, c.primary) << c.locale;
    EXPECT_EQ(l.Sub, c.sub) << c.locale;
    EXPECT_EQ(l.Known, c.known) << c.locale;
  }
  // For Chinese the sub-language decides: 1 is traditional and 2 is simplified. For the other
  // languages the primary number is enough.
  EXPECT_EQ(MsgLanguageForSystemLanguage(LANG_CHINESE, 1), msChineseTraditional);
  EXPECT_EQ(MsgLanguageForSystemLanguage(LANG_CHINESE, 2), msChinese);
  EXPECT_EQ(MsgLanguageForSystemLanguage(9, 1), msEnglish);
  EXPECT_EQ(MsgLanguageForSystemLanguage(7, 1), msGerman);
  EXPECT_EQ(MsgLanguageForSystemLanguage(41, 1), msFarsi);
  EXPECT_EQ(MsgLanguageForSystemLanguage(0x1b, 1), msEnglish);  // Slovak: not listed
}

TEST_F(SettingsTest, MessageLocaleVariablesInPrecedenceOrder) {
  // Starts with no message locale set, so that only the variables set below count. They are added
  // from the weakest to the strongest, and each must win over those before it: LANG gives French,
  // LC_MESSAGES Italian, LC_ALL German.
  ScopedMessageLocale clear("");
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(MessageLocaleName(), "fr_FR.UTF-8");
  EXPECT_EQ(ProcessSettings().CurrentMsgLanguage(), msFrench);
  ::setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  EXPECT_EQ(ProcessSettings().CurrentMsgLanguage(), msItalian);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(ProcessSettings().CurrentMsgLanguage(), msGerman);
  ::setenv("LC_ALL", "", 1);  // empty variables do not count
  // LC_ALL is now empty and is passed over, and LC_MESSAGES still holds the Italian locale.
  EXPECT_EQ(ProcessSettings().CurrentMsgLanguage(), msItalian);
}

TEST_F(SettingsTest, ExplicitLanguageAndEnglishTests) {
  TZVGlobalSettings& s = ProcessSettings();
  {
    ScopedMessageLocale loc("en_US.UTF-8");
    EXPECT_TRUE(s.MsgLanguage_IsEnglish());
    // Returns the first text if the language is English and the second otherwise; the German block
    // below gets the second.
    EXPECT_EQ(s.MsgLanguage_IfEnglish("16M", "16,777,216"), "16M");
  }
  {
    ScopedMessageLocale loc("de_DE.UTF-8");
    EXPECT_FALSE(s.MsgLanguage_IsEnglish());
    EXPECT_EQ(s.MsgLanguage_IfEnglish("16M", "16.777.216"), "16.777.216");
    // An explicit setting overrides the locale, so the language is English although the system is
    // German.
    s.SetMsgLanguage(msEnglish);
    EXPECT_TRUE(s.MsgLanguage_IsEnglish());
    EXPECT_EQ(s.CurrentMsgLanguage(), msEnglish);
    s.SetMsgLanguage(msFrench);  // German system: no language library asked for
    EXPECT_EQ(s.CurrentMsgLanguage(), msFrench);
    EXPECT_FALSE(s.MsgLanguage_IsEnglish());
  }
  {
    // An unlisted locale gives English words but is not an English system.
    ScopedMessageLocale loc("sk_SK.UTF-8");
    // The object is shared by the three blocks and still has French set, so it must go back to
    // msSystem before the locale counts again.
    s.SetMsgLanguage(msSystem);
    EXPECT_EQ(s.CurrentMsgLanguage(), msEnglish);
    EXPECT_FALSE(s.MsgLanguage_IsEnglish());
  }
  // 27 is not a language value. The cast gets it past the compiler and the setter refuses it.
  EXPECT_THROW(s.SetMsgLanguage(static_cast<TMsgLanguage>(27)), EZVException);
}

// On an English system another language is accepted only if the language library loads. On the
// German system of the test above, French was accepted without it.
TEST_F(SettingsTest, NonEnglishLanguageOnEnglishSystemNeedsTheLanguageLibrary) {
  ScopedMessageLocale loc("en_US.UTF-8");
  TZVGlobalSettings& s = ProcessSettings();
  try {
    s.SetMsgLanguage(msGerman);
    FAIL() << "no exception";
  } catch (const EZVException& e) {
    EXPECT_STREQ(e.what(), "A library file (zvlang32.dll) required for language support was not found");
  }
  // The library is checked before the value is stored, so a refused language leaves the old
  // setting in place.
  EXPECT_EQ(s.MsgLanguage(), msSystem);
  s.SetMsgLanguage(msEnglish);  // English and system never need it
  s.SetMsgLanguage(msSystem);

  int updates = 0;
  TZVSettingsHooks h;
  h.LoadPlugIn = [](TZVPlugIn p, const std::string&) { return p == zvpiLanguages; };
  h.UpdateLanguageComponents = [&] { ++updates; };
  SetSettingsHooks(h);
  // The failure above does not stick, because a request that raises probes again. The hook now
  // lets the library load.
  s.SetMsgLanguage(msGerman);
  EXPECT_EQ(s.MsgLanguage(), msGerman);
  // Exactly one update for one change of language. The two calls before the hooks were installed
  // are not counted.
  EXPECT_EQ(updates, 1);
}

// The comparison covers the order as well: system and English come first, the rest follow by name.
// msUser is left out, although it has a row in the language table.
TEST(Language, GetLanguagesListsEveryLanguageButUser) {
  const std::vector<TMsgLanguage> expected = {
      msSystem,  msEnglish,   msArabic,    msChinese,   msChineseTraditional, msCzech,
      msDanish,  msDutch,     msFarsi,     msFinnish,   msFrench,             msGerman,
      msGreek,   msHungarian, msItalian,   msJapanese,  msKorean,             msNorwegian,
      msPolish,  msPortuguese, msRussian,  msSerbian,   msSlovenian,          msSpanish,
      msSwedish, msTurkish};
  EXPECT_EQ(TZVGlobalSettings::GetLanguages(), expected);
}

TEST(Language, LanguageTableRows) {
  struct Row {
    TMsgLanguage lang;
    int32_t charset;
    const char* font;
    int32_t codePage;
  };
  const Row rows[] = {
      {msSystem, 1, "", 0},          {msEnglish, 1, "", 1252},   {msGreek, 161, "", 1253},
      {msRussian, 204, "", 1251},    {msPolish, 1, "", 1250},    {msJapanese, 1, "", 932},
      {msFarsi, 178, "Tahoma", 1256}, {msChinese, 1, "", 936},   {msChineseTraditional, 1, "", 950},
      {msTurkish, 1, "", 1254},      {msKorean, 1, "", 949},     {msArabic, 1, "Tahoma", 1256},
      {msSlovenian, 1, "", 1250},    {msUser, 1, "", 1252},
  };
  for (const Row& r : rows) {
    const TZVLanguageInfo& info = LanguageInfo(r.lang);
    // The row must carry its own language, which catches a table whose rows no longer line up with
    // the enumeration.
    EXPECT_EQ(info.Language, r.lang);
    EXPECT_EQ(info.Charset, r.charset) << r.lang;
    EXPECT_STREQ(info.FontName, r.font) << r.lang;
    // The code page is what conversion of ANSI words depends on: Greek has 1253 here, and the
    // conversion test below reads the byte E1 as alpha for Greek.
    EXPECT_EQ(info.CodePage, r.codePage) << r.lang;
  }
}

TEST_F(SettingsTest, EnglishWordTable) {
  ScopedMessageLocale loc("en_US.UTF-8");
  struct Word {
    int32_t index;
    const char* text;
  };
  const Word words[] = {
      {ZVMsg_Preview, "Preview"},
      {ZVMsg_Advanced, "Advanced"},
      {ZVMsg_Colors, "Colors"},
      {ZVMsg_Animate, "Animate"},
      {ZVMsg_File, "File"},
      {ZVMsg_Mem, "Mem"},
      {ZVMsg_AllImageFiles, "All Image Files"},
      {ZVMsg_AllVideoFiles, "All Video Files"},
      {ZVMsg_AllFiles, "All Files"},
      {ZVMsg_Pixels, "pixels"},
      {ZVMsg_Frames, "frames"},
      {ZVMsg_Fit, "Fit"},
      {ZVMsg_16M, "16M"},
      {ZVMsg_SpecifyPasswordFor_File, "Specify Password for %s File"},
      {ZVMsg_SpecifyPassword, "Specify Password"},
      {ZVMsg_AllMultiImageFiles, "All Multi-Image Files"},
      {ZVMsg_AllLayerImageFiles, "All Layer Image Files"},
  };
  // Runs parallel to the list above, one number for each word, so both must be extended together.
  // The numbers are written out so that a constant inserted in the middle, which would shift all
  // later ones, makes the test fail.
  const std::vector<int32_t> indexes = {0, 45, 57, 92, 128, 129, 133, 134, 135,
                                        142, 143, 148, 179, 918, 919, 942, 943};
  TZVGlobalSettings& s = ProcessSettings();
  for (size_t i = 0; i < std::size(words); ++i) {
    EXPECT_EQ(words[i].index, indexes[i]);
    EXPECT_EQ(s.GetLanguageWord(words[i].index), words[i].text);
    // Without customisations, handlers or another language, the settings object must give the same
    // text as the bare table.
    EXPECT_STREQ(EnglishWordResource(words[i].index), words[i].text);
  }
  EXPECT_EQ(ZVMsg_EffectOrigin, 950);
  // Indexes start at 0, so the count is one more than the last index, 950.
  EXPECT_EQ(kMsgLanguageWordCount, 951);
  EXPECT_NO_THROW(s.GetLanguageWord(ZVMsg_EffectOrigin));
}

TEST_F(SettingsTest, WordIndexesAreChecked) {
  TZVGlobalSettings& s = ProcessSettings();
  // -1 and 951 lie just outside the valid range of 0 to 950. 70000 does not fit in 16 bits, and
  // the message must still show it in full.
  for (int32_t bad : {-1, 951, 70000}) {
    try {
      s.GetLanguageWord(bad);
      FAIL() << bad;
    } catch (const EZVException& e) {
      EXPECT_EQ(e.Code(), 4);
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(bad) + ")");
    }
    // Writing a word and reading the bare table are held to the same range as the lookup.
    EXPECT_THROW(s.SetLanguageWord(msEnglish, bad, "x"), EZVException);
    EXPECT_THROW(EnglishWordResource(bad), EZVException);
  }
  // The word index is valid here, so the exception can only come from the check of the language.
  EXPECT_THROW(s.SetLanguageWord(static_cast<TMsgLanguage>(-1), ZVMsg_Fit, "x"), EZVException);
}

TEST_F(SettingsTest, EnglishCustomisationShowsAtOnce) {
  ScopedMessageLocale loc("en_US.UTF-8");
  TZVGlobalSettings& s = ProcessSettings();
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Pixels), "pixels");
  s.SetLanguageWord(msEnglish, ZVMsg_Pixels, "px");
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Pixels), "px");
  // The record is stored although it does not show, as the list below proves.
  s.SetLanguageWord(msGerman, ZVMsg_Pixels, "Pixel");  // not English: no change
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Pixels), "px");
  s.SetLanguageWord(msEnglish, ZVMsg_Pixels, "dots");  // replaces the record in place
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Pixels), "dots");
  const std::vector<TCustomizedWord> list = TZVGlobalSettings::CustomizedWords();
  // Three calls leave two records, because language and word together form the key. The ASSERT
  // also protects the indexing that follows.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Language, msEnglish);
  EXPECT_EQ(list[0].Word, ZVMsg_Pixels);
  EXPECT_EQ(list[0].Translation, "dots");
  EXPECT_EQ(list[1].Language, msGerman);
  EXPECT_EQ(list[1].Translation, "Pixel");
  // The list belongs to the class and not to one object. With it emptied, the built-in word shows
  // again.
  TZVGlobalSettings::ClearCustomizedWords();
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Pixels), "pixels");
}

TEST_F(SettingsTest, NonEnglishLookupOrder) {
  ScopedMessageLocale loc("de_DE.UTF-8");
  TZVGlobalSettings& s = ProcessSettings();
  // No language library: English words, then the German customisation.
  EXPECT_EQ(s.CurrentMsgLanguage(), msGerman);
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Fit), "Fit");
  s.SetLanguageWord(msGerman, ZVMsg_Fit, "Einpassen");
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_Fit), "Einpassen");
  // English customisations are the fallback of other languages too.
  s.SetLanguageWord(msEnglish, ZVMsg_File, "Disk file");
  EXPECT_EQ(s.GetLanguageWord(ZVMsg_File), "Disk file");

  // With the language library: its word, an empty answer falls back to English, and a
  // customisation of the language wins over the library.
  TZVSettingsHooks h;
  h.LoadPlugIn = [](TZVPlugIn p, const std::string&) { return p == zvpiLanguages; };
  // Answers for two German words only. The empty string for everything else is what sets off the
  // fallback to English.
  h.LanguageLibraryWord = [](TMsgLanguage lang, int32_t msg) -> std::string {
    if (lang != msGerman) return "";
    if (msg == ZVMsg_Preview) return "Vorschau";
    if (msg == ZVMsg_Fit) return "Anpassen";
    return "";
  };
  SetSettingsHooks(h);
  test::ResetProcessSettings();  // forget the earlier "not available" probe
  // The hooks have to be in force before the new process object makes its first probe.
  SetSettingsHooks(h);
  // Fetched again, since s was obtained before the reset.
  TZVGlobalSettings& t = ProcessSettings();
  EXPECT_EQ(t.GetLanguageWord(ZVMsg_Preview), "Vorschau");
  EXPECT_EQ(t.GetLanguageWord(ZVMsg_Colors), "Colors");
  // The library's word appears, so the reset has also dropped the "Einpassen" stored earlier; a
  // customisation would have won.
  EXPECT_EQ(t.GetLanguageWord(ZVMsg_Fit), "Anpassen");
  t.SetLanguageWord(msGerman, ZVMsg_Fit, "Einpassen");
  EXPECT_EQ(t.GetLanguageWord(ZVMsg_Fit), "Einpassen");
  // A French record has no effect while the current language is German.
  t.SetLanguageWord(msFrench, ZVMsg_Fit, "Ajuster");
  EXPECT_EQ(t.GetLanguageWord(ZVMsg_Fit), "Einpassen");
}

// Each handler gets the word as the one before left it: "px" becomes "px-a" in the process object,
// "px-a-b" in the design object and "[px-a-b]" in form2.
TEST_F(SettingsTest, HandlersRunInCreationOrderAndSeeEachOthersChanges) {
  ScopedMessageLocale loc("en_US.UTF-8");
  TZVGlobalSettings& p = ProcessSettings();
  std::vector<std::string> seen;
  p.OnGetLanguageWord = [&](TMsgLanguageWords msg, std::string& w) {
    EXPECT_EQ(msg, ZVMsg_Pixels);
    seen.push_back(w);
    w += "-a";
  };
  // Has no handler of its own. It is there to show that a lookup through any object runs the
  // handlers of all of them.
  TZVGlobalSettings form1;
  // Keeps its own values as a design-mode object but is still a member of the handler list.
  TZVGlobalSettings design(true);
  design.OnGetLanguageWord = [&](TMsgLanguageWords, std::string& w) {
    seen.push_back(w);
    w += "-b";
  };
  {
    // The inner scope ends this object's life early, and its destruction must take its handler out
    // of the chain.
    TZVGlobalSettings form2;
    form2.OnGetLanguageWord = [&](TMsgLanguageWords, std::string& w) {
      seen.push_back(w);
      w = "[" + w + "]";
    };
    p.SetLanguageWord(msEnglish, ZVMsg_Pixels, "px");  // customisation comes before handlers
    EXPECT_EQ(form1.GetLanguageWord(ZVMsg_Pixels), "[px-a-b]");
    EXPECT_EQ(seen, (std::vector<std::string>{"px", "px-a", "px-a-b"}));
  }
  // form2 has left the list.
  seen.clear();
  // No brackets and two calls: only the handlers of the process object and the design object are
  // left.
  EXPECT_EQ(p.GetLanguageWord(ZVMsg_Pixels), "px-a-b");
  EXPECT_EQ(seen.size(), 2u);
  // The handler refers to the local vector seen, and the process object can outlive this test, so
  // it is removed before seen goes away.
  p.OnGetLanguageWord = nullptr;
}

TEST_F(SettingsTest, AnsiWordsAreConvertedFromTheLanguagesCodePage) {
  TZVGlobalSettings& s = ProcessSettings();
  struct Case {
    TMsgLanguage lang;
    std::string ansi;
    std::string utf8;
  };
  // The same bytes mean different characters in different code pages, so each row names its
  // language. A lead byte without its second byte becomes one replacement character, EF BF BD in
  // UTF-8. The 41 in the CP950 row is the letter A written as an escape, because a plain A would
  // be read as a further digit of the escape before it.
  const Case cases[] = {
      {msFrench, "Aper\xE7u", "Aper\xC3\xA7u"},           // CP1252 c-cedilla
      {msRussian, "\xC0", "\xD0\x90"},                     // CP1251 capital A
      {msGreek, "\xE1", "\xCE\xB1"},                       // CP1253 alpha
      {msPolish, "\xB9", "\xC4\x85"},                      // CP1250 a-ogonek
      {msJapanese, "\x82\xA0", "\xE3\x81\x82"},            // CP932 hiragana a
      {msChinese, "\xC4\xE3", "\xE4\xBD\xA0"},             // CP936
      {msChineseTraditional, "\xA7\x41", "\xE4\xBD\xA0"},  // CP950
      {msKorean, "\xB0\xA1", "\xEA\xB0\x80"},              // CP949
      {msJapanese, "a\x82", "a\xEF\xBF\xBD"},              // truncated pair
      {msSystem, "ok \xFF", "ok \xEF\xBF\xBD"},            // system: UTF-8, invalid byte replaced
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi, c.lang), c.utf8) << c.lang;
  }
  // The language given here also selects the code page, and the word is converted before it is
  // stored, so the list holds UTF-8.
  s.SetLanguageWordA(msFrench, ZVMsg_Preview, "Aper\xE7u");
  ASSERT_EQ(TZVGlobalSettings::CustomizedWords().size(), 1u);
  EXPECT_EQ(TZVGlobalSettings::CustomizedWords()[0].Translation, "Aper\xC3\xA7u");
}

}  // namespace
}  // namespace zelvaro
