#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lexitally::workbook {

class ZipMemberStream;

// The attributes of one start tag. Names are local names (any "prefix:" removed); values
// have their character and entity references decoded. Valid only during the callback.
class XmlAttributes {
 public:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };
  XmlAttributes(const Attribute* items, std::size_t count) : items_(items), count_(count) {}

  // Returns nullptr when the attribute is absent.
  const std::string_view* find(std::string_view localName) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (items_[i].name == localName) return &items_[i].value;
    }
    return nullptr;
  }
  std::string_view value(std::string_view localName, std::string_view fallback = {}) const {
    const std::string_view* v = find(localName);
    return v ? *v : fallback;
  }
  std::size_t size() const { return count_; }
  const Attribute& operator[](std::size_t i) const { return items_[i]; }

 private:
  const Attribute* items_;
  std::size_t count_;
};

// Receives the events of one XML document. Element names are local names. Text may come
// in several pieces for one text node. A handler may throw to stop the parse; the
// exception reaches the caller of the parse function.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void startElement(std::string_view name, const XmlAttributes& attributes) = 0;
  virtual void endElement(std::string_view name) = 0;
  virtual void text(std::string_view chunk) { (void)chunk; }
};

struct XmlLimits {
  std::size_t maxDepth = 256;
  // One piece of markup (a tag, a comment, a CDATA section) may not grow past this.
  std::size_t maxMarkup = std::size_t{64} << 20;
  // Real tags carry a few dozen attributes; millions in one tag are only a way to make
  // the parser hold gigabytes for a few bytes of packed input.
  std::size_t maxAttributes = 10000;
};

// General parser (expat): any encoding expat knows, for the small parts of a package.
// Document type declarations with entities are refused, nothing is ever fetched.
// Throws FormatError (damaged) for malformed XML.
void parseXml(ZipMemberStream& input, XmlHandler& handler, const XmlLimits& limits = {});
void parseXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits = {});

}  // namespace lexitally::workbook
