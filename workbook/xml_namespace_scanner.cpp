#include "workbook/xml_namespace_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/utf8.h"
#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

constexpr std::size_t kInitialBuffer = 1 << 18;
// Bound to the prefix "xml" in every document, without a declaration.
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// The id of a namespace outside the vocabulary, and of no namespace at all.
constexpr int kForeign = -1;

// Whether the first bytes of a document show UTF-8 (or its ASCII subset): no UTF-16 byte order
// mark or zero bytes, and no declaration naming another encoding.
bool readsAsUtf8(std::string_view head) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) ||
                           (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 || byte(1) == 0)) {
    return false;
  }
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  if (head.substr(0, 5) != "<?xml") return true;
  std::string_view declaration = head.substr(0, head.find("?>"));
  std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  std::size_t open = declaration.find_first_of("\"'", at);
  if (open == std::string_view::npos) return true;
  std::size_t close = declaration.find(declaration[open], open + 1);
  if (close == std::string_view::npos) return true;
  std::string name(declaration.substr(open + 1, close - open - 1));
  for (char& c : name)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii";
}

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name, and '<', which may stand nowhere in a tag.
constexpr auto kNameStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '>', '/', '=', '<'})
    stop[c] = true;
  return stop;
}();

inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Characters of an attribute value that need a second look: references and white space are
// decoded, '<' is not allowed.
constexpr auto kAttributeSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : {'&', '\t', '\n', '\r', '<'})
    special[c] = true;
  return special;
}();

// Decodes the reference starting at `p` (which points at '&') and appends it to `out`.
// Returns the position after the ';'.
const char* decodeReference(const char* p, const char* end, std::string& out) {
  const char* semi =
      static_cast<const char*>(std::memchr(p, ';', std::min<std::size_t>(end - p, 16)));
  if (semi == nullptr) damaged("the XML holds a broken entity reference");
  std::string_view name(p + 1, static_cast<std::size_t>(semi - p - 1));
  if (name == "lt") {
    out += '<';
  } else if (name == "gt") {
    out += '>';
  } else if (name == "amp") {
    out += '&';
  } else if (name == "quot") {
    out += '"';
  } else if (name == "apos") {
    out += '\'';
  } else if (name.size() >= 2 && name[0] == '#') {
    std::uint32_t cp = 0;
    bool hex = name[1] == 'x';
    std::size_t i = hex ? 2 : 1;
    if (i >= name.size()) damaged("the XML holds a broken character reference");
    for (; i < name.size(); ++i) {
      char c = name[i];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        damaged("the XML holds a broken character reference");
      }
      cp = cp * (hex ? 16 : 10) + digit;
      if (cp > 0x10FFFF) damaged("the XML holds a character reference out of range");
    }
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp < 0xD800) ||
                   (cp >= 0xE000 && cp != 0xFFFE && cp != 0xFFFF);
    if (!allowed) damaged("the XML holds a reference to a character XML does not allow");
    appendUtf8(out, cp);
  } else {
    damaged("the XML refers to an undeclared entity");
  }
  return semi + 1;
}

class NamespaceScanner {
 public:
  NamespaceScanner(ZipMemberStream* stream, std::string_view document, XmlHandler& handler,
                   std::span<const std::string_view> vocabulary, const XmlLimits& limits)
      : stream_(stream),
        document_(document),
        handler_(handler),
        vocabulary_(vocabulary),
        limits_(limits),
        inPlace_(stream != nullptr && stream->heldWhole()) {
    if (!inPlace_) {
      buffer_.resize(kInitialBuffer);
      data_ = buffer_.data();
    }
    bind("xml", kXmlNamespace);
  }

  void run() {
    if (pos_ == end_ && refill() && end_ >= 3 && std::memcmp(data_, "\xEF\xBB\xBF", 3) == 0) {
      pos_ = 3;
    }
    for (;;) {
      if (pos_ == end_ && !refill()) break;
      if (data_[pos_] == '<') {
        markup();
      } else {
        text();
      }
    }
    if (!sawRoot_) damaged("the XML holds no element");
    if (!open_.empty()) damaged("the XML ends early (truncated)");
  }

 private:
  struct OpenElement {
    std::size_t nameStart;  // in nameStack_
    std::size_t nameLength;
    std::size_t bindings;    // bindings_ in force around the element
    std::size_t localStart;  // of the local name in the qualified one
    bool known;
  };
  struct Binding {
    std::size_t prefixStart;  // in prefixes_
    std::size_t prefixLength;
    int id;
  };
  // Recently resolved prefixes: a document binds a handful and uses them on every tag.
  struct CachedPrefix {
    char text[15];
    std::uint8_t length;
    int id;
  };
  struct PendingAttribute {
    std::string_view name;
    const char* raw;
    std::size_t rawSize;
    std::size_t decodedAt;
    bool decode;
  };

  std::size_t read(char* out, std::size_t size) {
    if (stream_ != nullptr) return stream_->read(out, size);
    std::size_t n = std::min(size, document_.size() - documentPos_);
    if (n == 0) return 0;  // an empty document may have no storage to copy from
    std::memcpy(out, document_.data() + documentPos_, n);
    documentPos_ += n;
    return n;
  }

  // Reads more bytes after end_, growing the buffer when it is full. Returns false at the
  // end of the input.
  bool refillRaw() {
    if (eof_) return false;
    if (inPlace_) {
      // The member's bytes are read where they lie, a piece at a time; markup may span
      // pieces up to the same bound as in a buffer of our own.
      if (end_ - pos_ >= limits_.maxMarkup)
        damaged("the XML holds a piece of markup that is too long");
      std::string_view piece = stream_->readInPlace(kInitialBuffer);
      if (piece.empty()) {
        eof_ = true;
        return false;
      }
      if (data_ == nullptr) data_ = piece.data();
      end_ += piece.size();
      return true;
    }
    if (end_ == buffer_.size()) {
      if (buffer_.size() >= limits_.maxMarkup)
        damaged("the XML holds a piece of markup that is too long");
      buffer_.resize(buffer_.size() * 2);
      data_ = buffer_.data();
    }
    std::size_t got = read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
    return true;
  }

  // Moves the unread bytes to the front, then reads more.
  bool refill() {
    if (inPlace_) return refillRaw();
    if (pos_ > 0) {
      std::memmove(buffer_.data(), data_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    return refillRaw();
  }

  int idOf(std::string_view uri) const {
    for (std::size_t i = 0; i < vocabulary_.size(); ++i) {
      if (vocabulary_[i] == uri) return static_cast<int>(i);
    }
    return kForeign;
  }

  void bind(std::string_view prefix, std::string_view uri) {
    bindings_.push_back({prefixes_.size(), prefix.size(), idOf(uri)});
    prefixes_.append(prefix);
    cached_ = 0;
  }

  void unbindTo(std::size_t count) {
    if (bindings_.size() == count) return;
    prefixes_.resize(bindings_[count].prefixStart);
    bindings_.resize(count);
    cached_ = 0;
  }

  // The namespace id of a prefix; the empty prefix is the default namespace.
  int resolve(std::string_view prefix) {
    for (std::size_t i = 0; i < cached_; ++i) {
      const CachedPrefix& c = cache_[i];
      if (c.length == prefix.size() && sameBytes(c.text, prefix.data(), prefix.size())) {
        return c.id;
      }
    }
    int id = kForeign;
    bool found = false;
    for (std::size_t i = bindings_.size(); i-- > 0;) {
      const Binding& b = bindings_[i];
      if (b.prefixLength == prefix.size() &&
          std::memcmp(prefixes_.data() + b.prefixStart, prefix.data(), prefix.size()) == 0) {
        id = b.id;
        found = true;
        break;
      }
    }
    if (!found && !prefix.empty()) {
      damaged("the XML uses the namespace prefix " + std::string(prefix) + " without declaring it");
    }
    if (prefix.size() <= sizeof cache_[0].text) {
      CachedPrefix& c =
          cache_[cached_ < std::size(cache_) ? cached_++ : nextEvicted_++ % std::size(cache_)];
      if (!prefix.empty()) std::memcpy(c.text, prefix.data(), prefix.size());
      c.length = static_cast<std::uint8_t>(prefix.size());
      c.id = id;
    }
    return id;
  }

  // Splits a qualified name at its colon; the prefix is empty without one.
  static bool split(std::string_view qname, std::string_view& prefix, std::string_view& local) {
    std::size_t colon = 0;
    while (colon < qname.size() && qname[colon] != ':')
      ++colon;
    if (colon == qname.size()) {
      prefix = qname.substr(0, 0);  // empty, but with storage for the byte functions
      local = qname;
      return false;
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    if (prefix.empty() || local.empty() || local.find(':') != std::string_view::npos) {
      damaged("the XML holds the malformed name " + std::string(qname));
    }
    return true;
  }

  void text() {
    const char* p = data_ + pos_;
    const char* e = data_ + end_;
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(e - p)));
    const char* stop = lt ? lt : e;
    if (!lt && !eof_) {
      // Hold back an unfinished reference or a CR whose LF may follow in the next read.
      const char* amp = stop;
      for (const char* q = stop; q > p && stop - q < 16;) {
        --q;
        if (*q == ';') break;
        if (*q == '&') {
          amp = q;
          break;
        }
      }
      stop = amp;
      if (stop > p && stop[-1] == '\r') --stop;
      if (stop == p) {
        std::size_t before = end_ - pos_;
        refill();
        if (end_ - pos_ == before && !eof_) damaged("the XML cannot be read further");
        return;
      }
    }
    if (!open_.empty()) emitText(p, stop);
    pos_ += static_cast<std::size_t>(stop - p);
  }

  void emitText(const char* p, const char* e) {
    const char* q = p;
    while (q < e && *q != '&' && *q != '\r')
      ++q;
    if (q == e) {
      handler_.text(std::string_view(p, static_cast<std::size_t>(e - p)));
      return;
    }
    scratch_.assign(p, q);
    while (q < e) {
      char c = *q;
      if (c == '&') {
        q = decodeReference(q, e, scratch_);
      } else if (c == '\r') {
        scratch_ += '\n';
        ++q;
        if (q < e && *q == '\n') ++q;
      } else {
        scratch_ += c;
        ++q;
      }
    }
    handler_.text(scratch_);
  }

  void emitCdata(const char* p, const char* e) {
    const char* q = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(e - p)));
    if (q == nullptr) {
      handler_.text(std::string_view(p, static_cast<std::size_t>(e - p)));
      return;
    }
    scratch_.assign(p, q);
    while (q < e) {
      if (*q == '\r') {
        scratch_ += '\n';
        ++q;
        if (q < e && *q == '\n') ++q;
      } else {
        scratch_ += *q++;
      }
    }
    handler_.text(scratch_);
  }

  // Makes sure the markup starting at pos_ is complete in the buffer: returns the offset
  // of its last character ('>').
  template <typename Find>
  std::size_t complete(Find find) {
    for (;;) {
      std::size_t at = find(std::string_view(data_ + pos_, end_ - pos_));
      if (at != std::string_view::npos) return pos_ + at;
      if (!refill()) damaged("the XML ends early (truncated)");
    }
  }

  void markup() {
    // Enough bytes to tell the kind of markup.
    while (end_ - pos_ < 9 && refill()) {
    }
    std::string_view head(data_ + pos_, end_ - pos_);
    if (head.size() < 2) damaged("the XML ends early (truncated)");
    char kind = head[1];
    if (kind == '/') {
      endTag();
    } else if (kind == '?') {
      pos_ = complete([](std::string_view s) {
               std::size_t at = s.find("?>", 2);
               return at == std::string_view::npos ? at : at + 1;
             }) +
             1;
    } else if (kind == '!') {
      if (head.substr(0, 4) == "<!--") {
        pos_ = complete([](std::string_view s) {
                 std::size_t at = s.find("-->", 4);
                 return at == std::string_view::npos ? at : at + 2;
               }) +
               1;
      } else if (head.substr(0, 9) == "<![CDATA[") {
        std::size_t last = complete([](std::string_view s) {
          std::size_t at = s.find("]]>", 9);
          return at == std::string_view::npos ? at : at + 2;
        });
        if (open_.empty()) damaged("the XML holds character data outside its element");
        emitCdata(data_ + pos_ + 9, data_ + last - 2);
        pos_ = last + 1;
      } else if (head.substr(0, 9) == "<!DOCTYPE") {
        std::size_t last = complete([](std::string_view s) {
          char quote = 0;
          for (std::size_t i = 9; i < s.size(); ++i) {
            char c = s[i];
            if (quote) {
              if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
              quote = c;
            } else if (c == '[') {
              damaged("the XML declares entities, which workbooks never do");
            } else if (c == '>') {
              return i;
            }
          }
          return std::string_view::npos;
        });
        if (sawRoot_) damaged("the XML holds a document type after its element");
        pos_ = last + 1;
      } else {
        damaged("the XML holds unknown markup");
      }
    } else {
      startTag();
    }
  }

  void endTag() {
    std::size_t last = complete([](std::string_view s) { return s.find('>', 2); });
    std::string_view name(data_ + pos_ + 2, last - pos_ - 2);
    while (!name.empty() && isSpace(name.back()))
      name.remove_suffix(1);
    if (open_.empty() || open_.back().nameLength != name.size() ||
        !sameBytes(nameStack_.data() + open_.back().nameStart, name.data(), name.size())) {
      damaged("the XML has a closing tag that does not match (</" + std::string(name) + ">)");
    }
    OpenElement element = open_.back();
    close(element);
    pos_ = last + 1;
    handler_.endElement(element.known ? name.substr(element.localStart) : std::string_view());
  }

  void close(const OpenElement& element) {
    nameStack_.resize(element.nameStart);
    open_.pop_back();
    unbindTo(element.bindings);
  }

  void startTag() {
    // The tag is taken apart in the same pass that finds its end; a tag the buffer does not
    // hold whole yet is taken apart again once more is read.
    const char* last;
    while ((last = parseStartTag()) == nullptr) {
      if (!refill()) damaged("the XML ends early (truncated)");
    }
    bool empty = tagEmpty_;
    std::string_view name = tagName_;
    if (name.empty()) damaged("the XML holds a tag without a name");
    if (sawRoot_ && open_.empty()) damaged("the XML holds more than one root element");
    sawRoot_ = true;

    // Declarations first: they hold for the tag that makes them.
    std::size_t bindingsBefore = bindings_.size();
    if (declarations_) {
      for (const PendingAttribute& a : pending_) {
        if (!a.name.starts_with("xmlns")) continue;
        if (a.name.size() == 5) {
          bind({}, value(a));
        } else if (a.name[5] == ':') {
          std::string_view prefix = a.name.substr(6);
          if (prefix.empty() || value(a).empty()) {
            damaged("the XML holds the broken namespace declaration " + std::string(a.name));
          }
          bind(prefix, value(a));
        }
      }
    }

    std::string_view prefix, local;
    split(name, prefix, local);
    bool known = resolve(prefix) != kForeign;

    attributes_.clear();
    for (const PendingAttribute& a : pending_) {
      std::string_view attributePrefix, attributeLocal;
      // An attribute without a prefix is in no namespace, whatever the default.
      if (!split(a.name, attributePrefix, attributeLocal) || attributePrefix == "xmlns") continue;
      if (resolve(attributePrefix) != kForeign) attributes_.push_back({attributeLocal, value(a)});
    }

    if (open_.size() >= limits_.maxDepth) damaged("XML elements are nested too deeply");
    OpenElement element{nameStack_.size(), name.size(), bindingsBefore,
                        static_cast<std::size_t>(local.data() - name.data()), known};
    nameStack_.append(name);
    open_.push_back(element);
    std::string_view delivered = known ? local : std::string_view();
    std::size_t next = static_cast<std::size_t>(last - data_) + 1;
    handler_.startElement(delivered, XmlAttributes(attributes_.data(), attributes_.size()));
    if (empty) {
      close(element);
      handler_.endElement(delivered);
    }
    pos_ = next;
  }

  // Takes apart the start tag at pos_ into tagName_ and pending_. Returns its '>', or nullptr
  // when the buffer ends first.
  const char* parseStartTag() {
    const char* p = data_ + pos_ + 1;
    const char* e = data_ + end_;
    decoded_.clear();
    decodedEnds_.clear();
    pending_.clear();
    declarations_ = false;
    const char* q = p;
    if (!skipName(q, e)) return nullptr;
    tagName_ = std::string_view(p, static_cast<std::size_t>(q - p));
    for (;;) {
      while (q < e && isSpace(*q))
        ++q;
      if (q == e) return nullptr;
      if (*q == '>') {
        tagEmpty_ = false;
        return q;
      }
      if (*q == '/') {
        if (q + 1 == e) return nullptr;
        if (q[1] != '>') damaged("the XML holds a broken tag");
        tagEmpty_ = true;
        return q + 1;
      }
      const char* an = q;
      if (!skipName(q, e)) return nullptr;
      std::string_view aname(an, static_cast<std::size_t>(q - an));
      while (q < e && isSpace(*q))
        ++q;
      if (q == e) return nullptr;
      if (aname.empty() || *q != '=') damaged("the XML holds a broken attribute");
      if (pending_.size() >= limits_.maxAttributes)
        damaged("the XML holds a tag with more attributes than any workbook writes");
      ++q;
      while (q < e && isSpace(*q))
        ++q;
      if (q == e) return nullptr;
      if (*q != '"' && *q != '\'') damaged("the XML holds an attribute without quotes");
      char quote = *q++;
      const char* vs = q;
      bool needsDecode = false;
      while (q < e && *q != quote) {
        if (kAttributeSpecial[static_cast<unsigned char>(*q)]) {
          if (*q == '<') damaged("the XML holds a '<' inside a tag");
          needsDecode = true;
        }
        ++q;
      }
      if (q == e) return nullptr;
      const char* ve = q++;
      std::size_t at = decoded_.size();
      if (needsDecode) decodeAttribute(vs, ve);
      pending_.push_back({aname, vs, static_cast<std::size_t>(ve - vs), at, needsDecode});
      declarations_ = declarations_ || aname.starts_with("xmlns");
      if (q == e) return nullptr;
      if (!isSpace(*q) && *q != '>' && *q != '/')
        damaged("the XML holds attributes without space between them");
    }
  }

  // Moves `q` past a name; false when the buffer ends first.
  static bool skipName(const char*& q, const char* e) {
    while (q < e && !kNameStop[static_cast<unsigned char>(*q)])
      ++q;
    if (q < e && *q == '<') damaged("the XML holds a '<' inside a tag");
    return q < e;
  }

  std::string_view value(const PendingAttribute& a) const {
    if (!a.decode) return std::string_view(a.raw, a.rawSize);
    // The end of this attribute's decoded text is the next recorded end after its start.
    auto it = std::upper_bound(decodedEnds_.begin(), decodedEnds_.end(), a.decodedAt);
    return std::string_view(decoded_).substr(a.decodedAt, *it - a.decodedAt);
  }

  void decodeAttribute(const char* p, const char* e) {
    while (p < e) {
      char c = *p;
      if (c == '&') {
        p = decodeReference(p, e, decoded_);
      } else if (c == '\r') {
        decoded_ += ' ';
        ++p;
        if (p < e && *p == '\n') ++p;
      } else if (c == '\t' || c == '\n') {
        decoded_ += ' ';
        ++p;
      } else {
        decoded_ += c;
        ++p;
      }
    }
    decodedEnds_.push_back(decoded_.size());
  }

  ZipMemberStream* stream_;
  std::string_view document_;
  std::size_t documentPos_ = 0;
  XmlHandler& handler_;
  std::span<const std::string_view> vocabulary_;
  XmlLimits limits_;
  bool inPlace_;              // reading a member held whole where it lies
  std::vector<char> buffer_;  // otherwise, a buffer of our own
  const char* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool sawRoot_ = false;
  std::string scratch_;
  std::string nameStack_;
  std::vector<OpenElement> open_;
  std::vector<Binding> bindings_;
  std::string prefixes_;
  CachedPrefix cache_[8] = {};
  std::size_t cached_ = 0;
  std::size_t nextEvicted_ = 0;
  std::vector<XmlAttributes::Attribute> attributes_;
  std::string decoded_;
  std::vector<std::size_t> decodedEnds_;
  std::vector<PendingAttribute> pending_;
  std::string_view tagName_;
  bool tagEmpty_ = false;
  bool declarations_ = false;  // the tag declares namespaces
};

}  // namespace

void scanXmlNamespaced(ZipMemberStream& input, XmlHandler& handler,
                       std::span<const std::string_view> vocabulary, const XmlLimits& limits) {
  if (!readsAsUtf8(input.peek(256))) {
    parseXmlNamespaced(input, handler, vocabulary, limits);
    return;
  }
  NamespaceScanner(&input, {}, handler, vocabulary, limits).run();
}

void scanXmlNamespaced(std::string_view document, XmlHandler& handler,
                       std::span<const std::string_view> vocabulary, const XmlLimits& limits) {
  if (!readsAsUtf8(document.substr(0, 256))) {
    parseXmlNamespaced(document, handler, vocabulary, limits);
    return;
  }
  NamespaceScanner(nullptr, document, handler, vocabulary, limits).run();
}

}  // namespace lexitally::workbook
