/*
 * Checks a dictionary of named values that keeps insertion order, along with its two text forms.
 * The JSON tests go through DumpJSON and ParseJSON in both directions, then feed the parser broken
 * and deeply nested input. The XMP tests turn markup into the same kind of tree, built from nested
 * dictionaries, arrays and strings. The two parsers treat their target differently on failure:
 * ParseJSON keeps the old entries, while ZVParseXMPToDictionary leaves the dictionary empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/params_dictionary.h"

using namespace zelvaro;

TEST(ZVDictionary, InsertReplaceRemoveKeepOrder) {
  TZVDictionary d;
  d.Insert("b", 1.0);
  d.Insert("a", std::string("x"));
  d.Insert("b", true);  // replaced in place
  // The second insert of "b" keeps slot 0 and swaps the number for a Boolean, so the count is 2,
  // not 3.
  ASSERT_EQ(d.Count(), 2);
  EXPECT_EQ(d.KeyAt(0), "b");
  EXPECT_EQ(d.ValueAt(0).Kind(), TZVDictNode::zvdkBoolean);
  EXPECT_EQ(d.GetString("a"), "x");
  EXPECT_EQ(d.GetString("b", "def"), "def");  // not a text
  EXPECT_TRUE(d.Remove("b"));
  EXPECT_FALSE(d.Remove("b"));
  EXPECT_EQ(d.Count(), 1);
}

TEST(ZVDictionary, JsonRoundTrip) {
  TZVDictionary inner;
  inner.Insert("pi", 3.141592653589793);
  // The smallest positive double, like the 16 digits of pi above, survives only if numbers are
  // written with enough precision to read back equal.
  inner.Insert("tiny", 5e-324);
  inner.Insert("neg", -0.5);
  TZVDictionary d;
  d.Insert("text", std::string("quote \" slash \\ tab \t nl \n ctl \x01 utf8 \xC3\xA9"));
  d.Insert("inner", inner);
  d.Insert("empty", TZVDictionary());
  d.Insert("null", TZVDictNode());
  d.Insert("list", TZVDictNode::Array({TZVDictNode(1.0), TZVDictNode(std::string("two")), TZVDictNode(false)}));
  const std::string json = d.DumpJSON();
  TZVDictionary back;
  ASSERT_TRUE(back.ParseJSON(json)) << json;
  EXPECT_EQ(back, d);
  // Dumping again also catches a changed key order or number format.
  EXPECT_EQ(back.DumpJSON(), json);
}

TEST(ZVDictionary, JsonParsing) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Blank text counts as an empty dictionary; parameter streams rely on this, as they store an
  // empty dictionary as zero-length text.
  const Case cases[] = {
      {"", true},
      {"  \n ", true},
      {"{}", true},
      {R"({"a":1,"b":[true,null,{"c":"\u00e9\ud83d\ude00"}]})", true},
      {R"({"a":1e999})", true},  // saturates
      {R"({"a":})", false},
      {R"({"a":1,})", false},
      {R"({"a":1} x)", false},
      {R"([1,2])", false},  // the top level is an object
      {R"({"a":"unterminated})", false},
      {R"({"a":"bad \x escape"})", false},
      {R"({"a":tru})", false},
      {R"({"a":-})", false},
      {"{\"a\":\"raw\ncontrol\"}", false},
      {R"({"a":"\ud800"})", true},  // a lone surrogate becomes U+FFFD
  };
  for (const Case& c : cases) {
    TZVDictionary d;
    d.Insert("old", 1.0);
    const bool ok = d.ParseJSON(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (!ok) {
      EXPECT_TRUE(d.Contains("old")) << c.text;  // unchanged on failure
    }
  }
  TZVDictionary d;
  ASSERT_TRUE(d.ParseJSON(R"({"b":[true,null,{"c":"\u00e9\ud83d\ude00"}]})"));
  const TZVDictNode* b = d.Find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Elements().size(), 3u);
  // The pair d83d, de00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // UTF-8 bytes.
  EXPECT_EQ(b->Elements()[2].AsDictionary().GetString("c"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ZVDictionary, NestingIsLimited) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "{\"a\":";
  // The inner value and the matching braces make this text well formed, so its depth is the reason
  // for refusal.
  deep += "1";
  for (int i = 0; i < 300; ++i) deep += "}";
  TZVDictionary d;
  EXPECT_FALSE(d.ParseJSON(deep));
  // Recursing once per bracket with no limit could exhaust the stack here before the missing
  // brackets were noticed.
  std::string arrays = "{\"a\":";
  for (int i = 0; i < 100000; ++i) arrays += "[";
  EXPECT_FALSE(d.ParseJSON(arrays));
}

TEST(ZVDictionary, XmpToTree) {
  const std::string xmp =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <!-- comment -->\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "   <dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two &amp; three</rdf:li><rdf:li/></rdf:Bag></dc:subject>\n"
      "   <dc:title xml:lang=\"en\">A &lt;title&gt; &#233;&#x20AC;</dc:title>\n"
      "   <dc:note><![CDATA[<raw>]]></dc:note>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "                                   \n"
      "<?xpacket end='w'?>";
  TZVDictionary d;
  ASSERT_TRUE(ZVParseXMPToDictionary(xmp, d));
  const TZVDictionary* desc =
      d.GetDictionary("x:xmpmeta")->GetDictionary("rdf:RDF")->GetDictionary("rdf:Description");
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->GetString("rdf:about"), "");
  // Siblings of the same name merge into one array under that name, and the empty third element
  // still takes a place in it.
  const TZVDictNode* li = desc->GetDictionary("dc:subject")->GetDictionary("rdf:Bag")->Find("rdf:li");
  ASSERT_NE(li, nullptr);
  ASSERT_EQ(li->Kind(), TZVDictNode::zvdkArray);
  ASSERT_EQ(li->Elements().size(), 3u);
  EXPECT_EQ(li->Elements()[1].AsString(), "two & three");
  // An element with an attribute becomes a dictionary with its text under "#text"; dc:note has no
  // attribute and stays a plain string.
  const TZVDictionary* title = desc->GetDictionary("dc:title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetString("xml:lang"), "en");
  EXPECT_EQ(title->GetString("#text"), "A <title> \xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(desc->GetString("dc:note"), "<raw>");
}

TEST(ZVDictionary, MalformedXmp) {
  const char* bad[] = {"<a>", "<a></b>", "<a b=1></a>", "<a b='1></a>", "<", "<a><!-- x</a>", "</a>"};
  for (const char* x : bad) {
    TZVDictionary d;
    d.Insert("old", 1.0);
    EXPECT_FALSE(ZVParseXMPToDictionary(x, d)) << x;
    EXPECT_TRUE(d.Empty()) << x;
  }
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<a>";
  TZVDictionary d;
  EXPECT_FALSE(ZVParseXMPToDictionary(deep, d));
  EXPECT_FALSE(ZVParseXMPToDictionary("no markup at all", d));
}
