// TZVDictionary: the free-form metadata tree of the I/O parameters (`Dict`), with its JSON text
// form and the conversion of an XMP packet into a tree.
//
// A dictionary is an ordered list of (key, node) pairs with unique keys. A node is null, a Boolean,
// a number, a text, a nested dictionary or an array of nodes. The class depends only on the
// standard library and core/, so that lower layers can use it as well.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zelvaro {

class TZVDictNode;

class TZVDictionary {
 public:
  TZVDictionary();
  ~TZVDictionary();
  TZVDictionary(const TZVDictionary& other);
  TZVDictionary& operator=(const TZVDictionary& other);
  TZVDictionary(TZVDictionary&&) noexcept;
  TZVDictionary& operator=(TZVDictionary&&) noexcept;

  void Clear();
  int32_t Count() const;
  bool Empty() const { return Count() == 0; }
  bool Contains(const std::string& key) const;
  // Removes the key; false when it was not there.
  bool Remove(const std::string& key);

  // Inserts or replaces a key (a replaced key keeps its place in the order).
  void Insert(const std::string& key, const TZVDictNode& value);
  void Insert(const std::string& key, const std::string& value);
  void Insert(const std::string& key, const char* value);
  void Insert(const std::string& key, double value);
  void Insert(const std::string& key, bool value);
  void Insert(const std::string& key, const TZVDictionary& value);

  // The node of a key, or nullptr.
  const TZVDictNode* Find(const std::string& key) const;
  TZVDictNode* Find(const std::string& key);
  // The nested dictionary of a key, or nullptr when the key is missing or holds something else.
  const TZVDictionary* GetDictionary(const std::string& key) const;
  // The text of a key; `def` when missing or not a text.
  std::string GetString(const std::string& key, const std::string& def = std::string()) const;

  // Entry access in order.
  const std::string& KeyAt(int32_t index) const;
  const TZVDictNode& ValueAt(int32_t index) const;

  void Assign(const TZVDictionary& source) { *this = source; }

  // JSON text of the dictionary (an object). Non-finite numbers are written as null.
  std::string DumpJSON() const;
  // Replaces the content with the parsed JSON object. On malformed text (or nesting deeper than
  // kMaxDepth) returns false and leaves the dictionary unchanged. An empty text gives an empty
  // dictionary.
  bool ParseJSON(const std::string& text);

  static constexpr int32_t kMaxDepth = 256;

  friend bool operator==(const TZVDictionary& a, const TZVDictionary& b);

 private:
  friend class TZVDictNode;
  std::vector<std::pair<std::string, TZVDictNode>>& Items();
  const std::vector<std::pair<std::string, TZVDictNode>>& Items() const;
  std::unique_ptr<std::vector<std::pair<std::string, TZVDictNode>>> items_;
};

class TZVDictNode {
 public:
  enum TKind : int32_t { zvdkNull, zvdkBoolean, zvdkNumber, zvdkString, zvdkDictionary, zvdkArray };

  TZVDictNode() = default;
  explicit TZVDictNode(bool b) : kind_(zvdkBoolean), bool_(b) {}
  explicit TZVDictNode(double n) : kind_(zvdkNumber), number_(n) {}
  explicit TZVDictNode(std::string s) : kind_(zvdkString), string_(std::move(s)) {}
  explicit TZVDictNode(const TZVDictionary& d) : kind_(zvdkDictionary), dict_(d) {}
  static TZVDictNode Array(std::vector<TZVDictNode> elements);

  TKind Kind() const { return kind_; }
  bool AsBoolean() const { return bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }
  const TZVDictionary& AsDictionary() const { return dict_; }
  TZVDictionary& AsDictionary() { return dict_; }
  const std::vector<TZVDictNode>& Elements() const { return array_; }
  std::vector<TZVDictNode>& Elements() { return array_; }

  friend bool operator==(const TZVDictNode& a, const TZVDictNode& b);

 private:
  TKind kind_ = zvdkNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  TZVDictionary dict_;
  std::vector<TZVDictNode> array_;
};

// Parses an XMP packet (XML) into a tree: each element becomes a key (its qualified name) whose
// value is a text when the element holds only text, else a dictionary of its attributes and
// child elements (repeated child names become an array, text beside children goes to "#text").
// Processing instructions, comments and DOCTYPE are skipped. Returns false (and an empty `out`)
// for malformed text or nesting deeper than TZVDictionary::kMaxDepth.
bool ZVParseXMPToDictionary(const std::string& xmp, TZVDictionary& out);

}  // namespace zelvaro
