#include "workbook/xml_namespace_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "workbook/utf8.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_scan_core.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

using xml_scan::isSpace;
using xml_scan::sameBytes;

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

class NamespaceScanner : xml_scan::ScannerCore {
 public:
  // `inPlace`: see ScannerCore.
  NamespaceScanner(xml_scan::ByteSource& source, ZipMemberStream* inPlace, XmlHandler& handler,
                   std::span<const std::string_view> vocabulary, const XmlLimits& limits)
      : ScannerCore(source, inPlace, handler, limits), vocabulary_(vocabulary) {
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
        text(!open_.empty());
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
  // Recently resolved prefixes: a document binds a handful and uses them on every tag. Each has
  // one place, by its length and end bytes, so a look-up compares one entry.
  struct CachedPrefix {
    char text[15];
    std::uint8_t length;
    int id;
    std::uint32_t generation;  // the entry holds while the bindings are those of this one
  };

  static constexpr std::size_t kCachedPrefixes = 16;

  static std::size_t cacheSlot(std::string_view prefix) {
    if (prefix.empty()) return 0;
    // Keeps the usual prefixes (office, table, text, calcext, style) in places of their own.
    auto first = static_cast<unsigned char>(prefix.front());
    auto last = static_cast<unsigned char>(prefix.back());
    return (prefix.size() * 4 + first * 3 + last * 2) % kCachedPrefixes;
  }

  void forgetCachedPrefixes() {
    if (++generation_ != 0) return;
    for (CachedPrefix& c : cache_)
      c.generation = 0;
    generation_ = 1;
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
    forgetCachedPrefixes();
  }

  void unbindTo(std::size_t count) {
    if (bindings_.size() == count) return;
    prefixes_.resize(bindings_[count].prefixStart);
    bindings_.resize(count);
    forgetCachedPrefixes();
  }

  // The namespace id of a prefix; the empty prefix is the default namespace.
  int resolve(std::string_view prefix) {
    CachedPrefix& c = cache_[cacheSlot(prefix)];
    if (c.generation == generation_ && c.length == prefix.size() &&
        sameBytes(c.text, prefix.data(), prefix.size())) {
      return c.id;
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
    if (prefix.size() <= sizeof c.text) {
      if (!prefix.empty()) std::memcpy(c.text, prefix.data(), prefix.size());
      c.length = static_cast<std::uint8_t>(prefix.size());
      c.id = id;
      c.generation = generation_;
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

  void markup() {
    Markup kind = nextMarkup(!open_.empty());
    if (kind == Markup::StartTag) {
      startTag();
    } else if (kind == Markup::EndTag) {
      endTag();
    }
  }

  void endTag() {
    std::size_t last = complete([](std::string_view s) { return s.find('>', 2); });
    std::string_view name(data_ + pos_ + 2, last - pos_ - 2);
    while (!name.empty() && isSpace(name.back()))
      name.remove_suffix(1);
    if (open_.empty() || open_.back().nameLength != name.size() ||
        std::memcmp(nameStack_.data() + open_.back().nameStart, name.data(), name.size()) != 0) {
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
    return xml_scan::scanStartTag(
        p, e, limits_, tagName_, tagEmpty_, [this] { return pending_.size(); },
        [this](const xml_scan::RawAttribute& a) {
          std::size_t at = decoded_.size();
          if (a.needsDecode) decodeAttribute(a.value, a.valueEnd);
          pending_.push_back(
              {a.name, a.value, static_cast<std::size_t>(a.valueEnd - a.value), at, a.needsDecode});
          declarations_ = declarations_ || a.name.starts_with("xmlns");
        });
  }

  std::span<const std::string_view> vocabulary_;
  std::string nameStack_;
  std::vector<OpenElement> open_;
  std::vector<Binding> bindings_;
  std::string prefixes_;
  CachedPrefix cache_[kCachedPrefixes] = {};
  std::uint32_t generation_ = 1;
  std::vector<XmlAttributes::Attribute> attributes_;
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
  xml_scan::ZipSource source(input);
  NamespaceScanner(source, input.heldWhole() ? &input : nullptr, handler, vocabulary, limits).run();
}

void scanXmlNamespaced(std::string_view document, XmlHandler& handler,
                       std::span<const std::string_view> vocabulary, const XmlLimits& limits) {
  if (!readsAsUtf8(document.substr(0, 256))) {
    parseXmlNamespaced(document, handler, vocabulary, limits);
    return;
  }
  xml_scan::ViewSource source(document);
  NamespaceScanner(source, nullptr, handler, vocabulary, limits).run();
}

}  // namespace lexitally::workbook
