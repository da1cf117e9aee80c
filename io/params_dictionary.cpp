/*
 * Keeps a metadata tree as an ordered vector of key and node pairs, writes it as JSON text, and
 * builds it from JSON or XML text. The vector is allocated on first insertion, and lookups scan it
 * from the front. Both readers are recursive descent parsers that move one pointer through the
 * caller's string, so that string must outlive the parser. They fill a temporary dictionary, which
 * is moved into the target only after the whole text has been accepted. The writer walks the same
 * tree through two functions that call each other.
 */
#include "io/params_dictionary.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/json.h"
#include "core/utf8.h"

namespace zelvaro {

namespace {
using TItems = std::vector<std::pair<std::string, TZVDictNode>>;
// Stands in for a list that was never allocated, so const access can return a reference without
// allocating.
const TItems kNoItems;
}  // namespace

// ---- TZVDictionary -------------------------------------------------------------------------

TZVDictionary::TZVDictionary() = default;
// The special members are defined here because destroying or moving the list needs the complete
// TZVDictNode, which is only forward declared where the class is defined.
TZVDictionary::~TZVDictionary() = default;
TZVDictionary::TZVDictionary(TZVDictionary&&) noexcept = default;
TZVDictionary& TZVDictionary::operator=(TZVDictionary&&) noexcept = default;

// Copies the whole tree, since copying a node copies its nested dictionary and array. An allocated
// but empty list is copied as a null pointer.
TZVDictionary::TZVDictionary(const TZVDictionary& other) {
  if (other.items_ && !other.items_->empty()) items_ = std::make_unique<TItems>(*other.items_);
}

TZVDictionary& TZVDictionary::operator=(const TZVDictionary& other) {
  if (this == &other) return *this;
  // The copy is finished before the old list is released, so `other` may be a dictionary nested
  // somewhere inside this one.
  if (other.items_ && !other.items_->empty())
    items_ = std::make_unique<TItems>(*other.items_);
  else
    items_.reset();
  return *this;
}

// Allocates on demand, so only code that is about to add an entry should come through here.
TItems& TZVDictionary::Items() {
  if (!items_) items_ = std::make_unique<TItems>();
  return *items_;
}

const TItems& TZVDictionary::Items() const { return items_ ? *items_ : kNoItems; }

// Frees the list itself, which invalidates every node pointer and key reference taken from it.
void TZVDictionary::Clear() { items_.reset(); }

int32_t TZVDictionary::Count() const { return static_cast<int32_t>(Items().size()); }

bool TZVDictionary::Contains(const std::string& key) const { return Find(key) != nullptr; }

bool TZVDictionary::Remove(const std::string& key) {
  if (!items_) return false;
  // Keys are unique, so the first match is the only one. Erasing shifts the later entries down,
  // keeps their order and invalidates pointers to them.
  for (auto it = items_->begin(); it != items_->end(); ++it) {
    if (it->first == key) {
      items_->erase(it);
      return true;
    }
  }
  return false;
}

void TZVDictionary::Insert(const std::string& key, const TZVDictNode& value) {
  if (TZVDictNode* n = Find(key)) {
    TZVDictNode copy = value;  // value may live inside *n
    *n = std::move(copy);
    return;
  }
  // Appending may reallocate the list, so node pointers obtained earlier from Find must not be
  // used after a new key is inserted.
  Items().emplace_back(key, value);
}

void TZVDictionary::Insert(const std::string& key, const std::string& value) { Insert(key, TZVDictNode(value)); }
// Without this overload a string literal would pick the bool version, because pointer to bool is a
// built-in conversion and beats the one to std::string. A null pointer is stored as an empty text.
void TZVDictionary::Insert(const std::string& key, const char* value) {
  Insert(key, TZVDictNode(std::string(value ? value : "")));
}
void TZVDictionary::Insert(const std::string& key, double value) { Insert(key, TZVDictNode(value)); }
void TZVDictionary::Insert(const std::string& key, bool value) { Insert(key, TZVDictNode(value)); }
void TZVDictionary::Insert(const std::string& key, const TZVDictionary& value) { Insert(key, TZVDictNode(value)); }

// Linear scan. The result points into the list and stays usable only until entries are added or
// removed.
const TZVDictNode* TZVDictionary::Find(const std::string& key) const {
  for (const auto& kv : Items())
    if (kv.first == key) return &kv.second;
  return nullptr;
}

TZVDictNode* TZVDictionary::Find(const std::string& key) {
  // Tests items_ directly instead of calling the non-const Items(), which would allocate a list
  // just to report a missing key.
  if (!items_) return nullptr;
  for (auto& kv : *items_)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

const TZVDictionary* TZVDictionary::GetDictionary(const std::string& key) const {
  const TZVDictNode* n = Find(key);
  // The returned dictionary still belongs to the node; a caller that needs to keep it must copy
  // it.
  return n && n->Kind() == TZVDictNode::zvdkDictionary ? &n->AsDictionary() : nullptr;
}

std::string TZVDictionary::GetString(const std::string& key, const std::string& def) const {
  const TZVDictNode* n = Find(key);
  return n && n->Kind() == TZVDictNode::zvdkString ? n->AsString() : def;
}

// at() throws std::out_of_range for a bad index. A negative index becomes a huge size_t in the
// cast and is rejected the same way.
const std::string& TZVDictionary::KeyAt(int32_t index) const { return Items().at(static_cast<size_t>(index)).first; }
const TZVDictNode& TZVDictionary::ValueAt(int32_t index) const {
  return Items().at(static_cast<size_t>(index)).second;
}

// Order counts: the same pairs in a different sequence compare unequal. A list that was never
// allocated equals an allocated empty one.
bool operator==(const TZVDictionary& a, const TZVDictionary& b) { return a.Items() == b.Items(); }

// ---- TZVDictNode ---------------------------------------------------------------------------

TZVDictNode TZVDictNode::Array(std::vector<TZVDictNode> elements) {
  // Only the kind and the element list are set; the fields of the other kinds keep their defaults.
  TZVDictNode n;
  n.kind_ = zvdkArray;
  n.array_ = std::move(elements);
  return n;
}

bool operator==(const TZVDictNode& a, const TZVDictNode& b) {
  // Once the kinds agree, only the field belonging to that kind is compared, so nested
  // dictionaries and arrays recurse from here.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case TZVDictNode::zvdkNull: return true;
    case TZVDictNode::zvdkBoolean: return a.bool_ == b.bool_;
    case TZVDictNode::zvdkNumber:
      // NaN is treated as equal to NaN, otherwise a tree holding one would differ from its own
      // copy.
      return a.number_ == b.number_ || (std::isnan(a.number_) && std::isnan(b.number_));
    case TZVDictNode::zvdkString: return a.string_ == b.string_;
    case TZVDictNode::zvdkDictionary: return a.dict_ == b.dict_;
    case TZVDictNode::zvdkArray: return a.array_ == b.array_;
  }
  return false;
}

// ---- JSON writer ---------------------------------------------------------------------------

namespace {

void DumpString(const std::string& s, std::string& out) { out += ZVJSONQuote(s); }

void DumpNumber(double v, std::string& out) {
  // JSON has no notation for NaN or infinity. Such a number comes back from ParseJSON as a null
  // node, not as a number.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room and its error code is not examined.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest text that reads back equal
  out.append(buf, res.ptr);
}

// Declared ahead because dictionaries and nodes write each other recursively.
void DumpNode(const TZVDictNode& n, std::string& out);

// Writes the entries in stored order without white space, for example {"a":1,"b":[true,null]}. An
// empty dictionary gives {}.
void DumpDict(const TZVDictionary& d, std::string& out) {
  out += '{';
  for (int32_t i = 0; i < d.Count(); ++i) {
    if (i) out += ',';
    DumpString(d.KeyAt(i), out);
    out += ':';
    DumpNode(d.ValueAt(i), out);
  }
  out += '}';
}

void DumpNode(const TZVDictNode& n, std::string& out) {
  switch (n.Kind()) {
    case TZVDictNode::zvdkNull: out += "null"; break;
    case TZVDictNode::zvdkBoolean: out += n.AsBoolean() ? "true" : "false"; break;
    case TZVDictNode::zvdkNumber: DumpNumber(n.AsNumber(), out); break;
    case TZVDictNode::zvdkString: DumpString(n.AsString(), out); break;
    case TZVDictNode::zvdkDictionary: DumpDict(n.AsDictionary(), out); break;
    case TZVDictNode::zvdkArray:
      out += '[';
      for (size_t i = 0; i < n.Elements().size(); ++i) {
        if (i) out += ',';
        DumpNode(n.Elements()[i], out);
      }
      out += ']';
      break;
  }
}

// ---- JSON reader ---------------------------------------------------------------------------

class TJsonParser {
 public:
  explicit TJsonParser(const std::string& t) : p_(t.data()), end_(t.data() + t.size()) {}

  // The top level must be an object, and only white space may follow it: {} x is rejected because
  // p_ has not reached end_.
  bool ParseTop(TZVDictionary& out) {
    SkipWs();
    if (!ParseObject(out, 0)) return false;
    SkipWs();
    return p_ == end_;
  }

 private:
  void SkipWs() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  // Skips white space, then consumes the character only if it matches. On a mismatch p_ stays on
  // the unexpected character, so callers can try ',' first and the closing bracket next.
  bool Expect(char c) {
    SkipWs();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word. In truex the leftover x makes the caller's next Expect
  // fail.
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  static void PutUtf8(uint32_t cp, std::string& out) { AppendUtf8(out, cp); }

  // Shifts in four bits per digit, so 00e9 gives 0xE9. On a bad digit p_ has already moved, so the
  // caller must either give up or restore it.
  bool Hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Appends to `out` without clearing it, so callers pass a fresh string. Returns true only after
  // the closing quote; reaching the end of the text first is a failure.
  bool ParseString(std::string& out) {
    SkipWs();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    while (p_ < end_) {
      // Read as unsigned because bytes of 0x80 and above, which occur in UTF-8 text, could be
      // negative as plain char and would then fail the control character test below.
      unsigned char c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (p_ >= end_) return false;
      char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          // Characters above U+FFFF are written as two escapes, a high surrogate followed by a low
          // one. Six more characters must be available before looking for the second.
          if (cp >= 0xD800 && cp < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* save = p_;
            p_ += 2;
            uint32_t lo;
            if (Hex4(lo) && lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              // The second escape is not a low surrogate, so go back and let the main loop read it
              // as a character of its own.
              p_ = save;
            }
          }
          if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // lone surrogate
          PutUtf8(cp, out);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // Collects the run of characters that can occur in a number and requires from_chars to use all
  // of it, so 1-2 fails. The digit test after the optional minus also keeps out the inf and nan
  // spellings that from_chars would accept.
  bool ParseNumber(double& v) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    while (p_ < end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' ||
                         *p_ == '+' || *p_ == '-'))
      ++p_;
    auto res = std::from_chars(start, p_, v);
    if (res.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: keep the sign, saturate.
      v = (*start == '-') ? -HUGE_VAL : HUGE_VAL;
      return res.ptr == p_;
    }
    return res.ec == std::errc() && res.ptr == p_;
  }

  // Chooses the form from the first character and tries a number last. `depth` is the level of the
  // enclosing container, and each nested object or array is parsed one level deeper.
  bool ParseValue(TZVDictNode& out, int depth) {
    SkipWs();
    if (p_ >= end_) return false;
    char c = *p_;
    if (c == '{') {
      TZVDictionary d;
      if (!ParseObject(d, depth + 1)) return false;
      out = TZVDictNode(d);
      return true;
    }
    if (c == '[') {
      // Objects are checked on entry to ParseObject, but arrays have no function of their own and
      // are checked here. The limit bounds the recursion; the top object is level 0, so a
      // container at level 256 is still accepted.
      if (depth + 1 > TZVDictionary::kMaxDepth) return false;
      ++p_;
      std::vector<TZVDictNode> elems;
      // The empty array is handled apart because the loop below demands a value after the bracket
      // and after each comma, which is also why [1,] is rejected.
      if (Expect(']')) {
        out = TZVDictNode::Array(std::move(elems));
        return true;
      }
      for (;;) {
        TZVDictNode e;
        if (!ParseValue(e, depth + 1)) return false;
        elems.push_back(std::move(e));
        if (Expect(',')) continue;
        if (Expect(']')) break;
        return false;
      }
      out = TZVDictNode::Array(std::move(elems));
      return true;
    }
    if (c == '"') {
      std::string s;
      if (!ParseString(s)) return false;
      out = TZVDictNode(std::move(s));
      return true;
    }
    if (Literal("true")) {
      out = TZVDictNode(true);
      return true;
    }
    if (Literal("false")) {
      out = TZVDictNode(false);
      return true;
    }
    if (Literal("null")) {
      out = TZVDictNode();
      return true;
    }
    double v;
    if (!ParseNumber(v)) return false;
    out = TZVDictNode(v);
    return true;
  }

  // Expects the opening brace at p_, apart from white space, and returns true just past the
  // matching closing brace.
  bool ParseObject(TZVDictionary& out, int depth) {
    if (depth > TZVDictionary::kMaxDepth) return false;
    if (!Expect('{')) return false;
    if (Expect('}')) return true;
    for (;;) {
      std::string key;
      if (!ParseString(key)) return false;
      if (!Expect(':')) return false;
      TZVDictNode v;
      if (!ParseValue(v, depth)) return false;
      // Insert replaces an existing key, so the last duplicate wins but keeps the first one's
      // place: {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
      out.Insert(key, v);
      if (Expect(',')) continue;
      if (Expect('}')) return true;
      return false;
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::string TZVDictionary::DumpJSON() const {
  std::string out;
  DumpDict(*this, out);
  return out;
}

bool TZVDictionary::ParseJSON(const std::string& text) {
  bool blank = true;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') blank = false;
  if (blank) {
    Clear();
    return true;
  }
  // Parsing into a separate object keeps the current content intact on failure. It also lets
  // `text` be a string stored inside this dictionary.
  TZVDictionary parsed;
  TJsonParser parser(text);
  if (!parser.ParseTop(parsed)) return false;
  *this = std::move(parsed);
  return true;
}

// ---- XMP -----------------------------------------------------------------------------------

namespace {

// Small non-validating XML reader. Namespace prefixes are not resolved; they stay part of the key.
class TXmlParser {
 public:
  explicit TXmlParser(const std::string& t) : p_(t.data()), end_(t.data() + t.size()) {}

  // Accepts several top-level elements and collects them as entries of `out`. Text without a
  // single element returns false, unlike blank text in ParseJSON.
  bool ParseDocument(TZVDictionary& out) {
    bool any = false;
    for (;;) {
      SkipMisc();
      if (p_ >= end_) return any;
      if (*p_ != '<') {
        ++p_;  // stray text between top-level elements (packet padding) is ignored
        continue;
      }
      std::string name;
      TZVDictNode node;
      if (!ParseElement(name, node, 0)) return false;
      AddChild(out, name, std::move(node));
      any = true;
    }
  }

 private:
  bool StartsWith(const char* s) const {
    size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }
  // When the terminator is missing, p_ ends up at end_. SkipMisc ignores the result and simply
  // stops there, while ParseElement checks it and fails.
  bool SkipPast(const char* s) {
    size_t n = std::strlen(s);
    while (static_cast<size_t>(end_ - p_) >= n) {
      if (std::memcmp(p_, s, n) == 0) {
        p_ += n;
        return true;
      }
      ++p_;
    }
    p_ = end_;
    return false;
  }
  // Skips white space, processing instructions, comments and DOCTYPE declarations.
  void SkipMisc() {
    // Loops because these items can follow one another in any order.
    for (;;) {
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (StartsWith("<?")) SkipPast("?>");
      else if (StartsWith("<!--")) SkipPast("-->");
      else if (StartsWith("<!DOCTYPE")) SkipPast(">");
      else return;
    }
  }
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // Defined by exclusion, so ':' counts as a name character and rdf:li is read as one name.
  static bool IsNameChar(char c) {
    return !(IsSpace(c) || c == '<' || c == '>' || c == '/' || c == '=' || c == '"' || c == '\'');
  }
  bool ParseName(std::string& name) {
    const char* s = p_;
    while (p_ < end_ && IsNameChar(*p_)) ++p_;
    name.assign(s, p_);
    return !name.empty();
  }

  // A reference to code point 0 becomes U+FFFD, so that no zero byte enters the text.
  static void PutUtf8(uint32_t cp, std::string& out) { AppendUtf8(out, cp == 0 ? 0xFFFD : cp); }

  // Decodes the character references and the five predefined entities of [s, e).
  static std::string Decode(const char* s, const char* e) {
    std::string out;
    out.reserve(static_cast<size_t>(e - s));
    while (s < e) {
      if (*s != '&') {
        out += *s++;
        continue;
      }
      const char* semi = static_cast<const char*>(std::memchr(s, ';', static_cast<size_t>(e - s)));
      // A '&' with no ';' within 12 characters is ordinary text and is kept, as in "a & b". The
      // longest usual reference, &#x10FFFF;, has its ';' at distance 9.
      if (!semi || semi - s > 12) {
        out += *s++;
        continue;
      }
      std::string ent(s + 1, semi);
      if (ent == "lt") out += '<';
      else if (ent == "gt") out += '>';
      else if (ent == "amp") out += '&';
      else if (ent == "quot") out += '"';
      else if (ent == "apos") out += '\'';
      else if (ent.size() > 1 && ent[0] == '#') {
        // &#65; and &#x41; both give 'A'. The digits must reach right up to the ';', otherwise the
        // reference is copied unchanged.
        uint32_t cp = 0;
        bool hex = ent[1] == 'x' || ent[1] == 'X';
        const char* b = ent.data() + (hex ? 2 : 1);
        const char* en = ent.data() + ent.size();
        auto res = std::from_chars(b, en, cp, hex ? 16 : 10);
        if (res.ec != std::errc() || res.ptr != en || b == en) {
          out.append(s, semi + 1);
        } else {
          PutUtf8(cp, out);
        }
      } else {
        out.append(s, semi + 1);
      }
      // Continues after the ';' without rescanning the output, so &amp;lt; yields the text &lt;
      // and not '<'.
      s = semi + 1;
    }
    return out;
  }

  static std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsSpace(s[a])) ++a;
    while (b > a && IsSpace(s[b - 1])) --b;
    return s.substr(a, b - a);
  }

  // Adds `node` under `name`; a repeated name turns the entry into an array.
  static void AddChild(TZVDictionary& d, const std::string& name, TZVDictNode node) {
    // Attributes share the dictionary with child elements, so an attribute of the same name also
    // counts as an earlier entry.
    TZVDictNode* existing = d.Find(name);
    if (!existing) {
      d.Insert(name, node);
      return;
    }
    // An array here was made by an earlier call, since ParseElement produces only texts and
    // dictionaries. Three children a, b, c thus go from a to [a, b] to [a, b, c].
    if (existing->Kind() == TZVDictNode::zvdkArray) {
      existing->Elements().push_back(std::move(node));
      return;
    }
    std::vector<TZVDictNode> elems;
    // The earlier value goes first to keep document order. It is copied out before the entry that
    // holds it is overwritten.
    elems.push_back(*existing);
    elems.push_back(std::move(node));
    *existing = TZVDictNode::Array(std::move(elems));
  }

  // At '<' of a start tag: parses the element and its content.
  bool ParseElement(std::string& name, TZVDictNode& node, int depth) {
    // Top-level elements are at depth 0; the limit bounds the recursion through child elements.
    if (depth > TZVDictionary::kMaxDepth) return false;
    ++p_;  // '<'
    if (!ParseName(name)) return false;
    // Receives the attributes first and then the children, which decides their order in the
    // result.
    TZVDictionary content;
    // Attributes.
    for (;;) {
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (p_ >= end_) return false;
      if (*p_ == '/') {
        if (end_ - p_ < 2 || p_[1] != '>') return false;
        p_ += 2;
        // <a/> becomes an empty text, the same as <a></a>; with attributes it becomes a
        // dictionary.
        node = content.Empty() ? TZVDictNode(std::string()) : TZVDictNode(content);
        return true;
      }
      if (*p_ == '>') {
        ++p_;
        break;
      }
      std::string attr;
      if (!ParseName(attr)) return false;
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (p_ >= end_ || *p_ != '=') return false;
      ++p_;
      while (p_ < end_ && IsSpace(*p_)) ++p_;
      if (p_ >= end_ || (*p_ != '"' && *p_ != '\'')) return false;
      // The value ends at the same quote character that opened it, so the other kind may appear
      // inside.
      char q = *p_++;
      const char* vs = p_;
      while (p_ < end_ && *p_ != q) ++p_;
      if (p_ >= end_) return false;
      content.Insert(attr, Decode(vs, p_));
      ++p_;
    }
    // Content up to the matching end tag.
    std::string text;
    bool hasChildren = false;
    // Text runs between children are joined: <a>x<b/>y</a> collects "xy". Comments, CDATA,
    // processing instructions and end tags must be recognised before the fall-through to
    // ParseElement, which takes any '<' as a start tag.
    for (;;) {
      if (p_ >= end_) return false;
      if (*p_ != '<') {
        const char* ts = p_;
        while (p_ < end_ && *p_ != '<') ++p_;
        text += Decode(ts, p_);
        continue;
      }
      if (StartsWith("<!--")) {
        if (!SkipPast("-->")) return false;
        continue;
      }
      if (StartsWith("<![CDATA[")) {
        // 9 is the length of the opening "<![CDATA[".
        p_ += 9;
        const char* cs = p_;
        if (!SkipPast("]]>")) return false;
        // SkipPast has moved beyond the three-character terminator, hence the - 3. The text is not
        // decoded, because '&' has no special meaning in CDATA.
        text.append(cs, p_ - 3);
        continue;
      }
      if (StartsWith("<?")) {
        if (!SkipPast("?>")) return false;
        continue;
      }
      if (StartsWith("</")) {
        p_ += 2;
        std::string endName;
        // The end tag must repeat the start tag's name exactly, prefix included.
        if (!ParseName(endName) || endName != name) return false;
        while (p_ < end_ && IsSpace(*p_)) ++p_;
        if (p_ >= end_ || *p_ != '>') return false;
        ++p_;
        break;
      }
      std::string childName;
      TZVDictNode child;
      if (!ParseElement(childName, child, depth + 1)) return false;
      AddChild(content, childName, std::move(child));
      hasChildren = true;
    }
    // Trimmed only after joining, so the indentation around child elements leaves no "#text"
    // entry.
    std::string trimmed = Trim(text);
    if (content.Empty() && !hasChildren) {
      node = TZVDictNode(trimmed);
      return true;
    }
    if (!trimmed.empty()) content.Insert("#text", trimmed);
    node = TZVDictNode(content);
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

bool ZVParseXMPToDictionary(const std::string& xmp, TZVDictionary& out) {
  // `out` is emptied before parsing, so `xmp` must not refer to a string stored inside it.
  out.Clear();
  TZVDictionary parsed;
  TXmlParser parser(xmp);
  if (!parser.ParseDocument(parsed)) return false;
  out = std::move(parsed);
  return true;
}

}  // namespace zelvaro
