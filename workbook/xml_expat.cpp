#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_namespace_scanner.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

std::string_view localName(const XML_Char* name) {
  std::string_view n(name);
  std::size_t colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Joins a namespace URI and a local name in expat's names when namespaces are resolved; it
// cannot stand in a URI, as XML allows no such character.
constexpr XML_Char kNamespaceSeparator = '\x01';

class ExpatSession {
 public:
  // With a vocabulary, names are resolved through the namespace declarations and handed on as
  // scanXmlNamespaced hands them on.
  ExpatSession(XmlHandler& handler, const XmlLimits& limits,
               const std::span<const std::string_view>* vocabulary = nullptr)
      : handler_(handler),
        limits_(limits),
        vocabulary_(vocabulary),
        parser_(vocabulary ? XML_ParserCreateNS(nullptr, kNamespaceSeparator)
                           : XML_ParserCreate(nullptr)) {
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &ExpatSession::onStart, &ExpatSession::onEnd);
    XML_SetCharacterDataHandler(parser_, &ExpatSession::onText);
    XML_SetEntityDeclHandler(parser_, &ExpatSession::onEntityDecl);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
  }
  ~ExpatSession() { XML_ParserFree(parser_); }

  void feed(const char* data, std::size_t size, bool last) {
    if (XML_Parse(parser_, data, static_cast<int>(size), last ? 1 : 0) == XML_STATUS_ERROR) {
      if (pending_) std::rethrow_exception(pending_);
      damaged("malformed XML at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + " (" +
              XML_ErrorString(XML_GetErrorCode(parser_)) + ")");
    }
    if (pending_) std::rethrow_exception(pending_);
    // What expat holds back is the one piece of markup it has not seen the end of: an
    // endless tag would cost memory without bound.
    fed_ += size;
    XML_Index parsed = XML_GetCurrentByteIndex(parser_);
    unfinished_ = parsed >= 0 ? fed_ - static_cast<std::uint64_t>(parsed) : 0;
    if (unfinished_ > limits_.maxMarkup)
      damaged("the XML holds a piece of markup that is too long");
  }

  // Bytes of the piece of markup expat has not seen the end of yet.
  std::size_t unfinished() const { return static_cast<std::size_t>(unfinished_); }

 private:
  void fail(std::exception_ptr e) {
    if (!pending_) pending_ = e;
    XML_StopParser(parser_, XML_FALSE);
  }

  // The local name of a name in the vocabulary's namespaces; nullopt for any other.
  std::optional<std::string_view> resolved(const XML_Char* name) const {
    std::string_view n(name);
    std::size_t separator = n.find(kNamespaceSeparator);
    if (separator == std::string_view::npos) return std::nullopt;
    std::string_view uri = n.substr(0, separator);
    for (std::string_view known : *vocabulary_) {
      if (known == uri) return n.substr(separator + 1);
    }
    return std::nullopt;
  }

  std::string_view elementName(const XML_Char* name) const {
    if (vocabulary_ == nullptr) return localName(name);
    return resolved(name).value_or(std::string_view());
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* s = static_cast<ExpatSession*>(self);
    if (s->pending_) return;
    try {
      if (++s->depth_ > s->limits_.maxDepth) damaged("XML elements are nested too deeply");
      s->attributes_.clear();
      for (int i = 0; atts[i] != nullptr; i += 2) {
        if (s->attributes_.size() >= s->limits_.maxAttributes)
          damaged("the XML holds a tag with more attributes than any workbook writes");
        if (s->vocabulary_ == nullptr) {
          s->attributes_.push_back({localName(atts[i]), std::string_view(atts[i + 1])});
        } else if (auto local = s->resolved(atts[i])) {
          s->attributes_.push_back({*local, std::string_view(atts[i + 1])});
        }
      }
      s->handler_.startElement(s->elementName(name),
                               XmlAttributes(s->attributes_.data(), s->attributes_.size()));
    } catch (...) {
      s->fail(std::current_exception());
    }
  }
  static void onEnd(void* self, const XML_Char* name) {
    auto* s = static_cast<ExpatSession*>(self);
    if (s->pending_) return;
    try {
      --s->depth_;
      s->handler_.endElement(s->elementName(name));
    } catch (...) {
      s->fail(std::current_exception());
    }
  }
  static void onText(void* self, const XML_Char* text, int length) {
    auto* s = static_cast<ExpatSession*>(self);
    if (s->pending_) return;
    try {
      s->handler_.text(std::string_view(text, static_cast<std::size_t>(length)));
    } catch (...) {
      s->fail(std::current_exception());
    }
  }
  static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* s = static_cast<ExpatSession*>(self);
    try {
      damaged("the XML declares entities, which workbooks never do");
    } catch (...) {
      s->fail(std::current_exception());
    }
  }

  XmlHandler& handler_;
  XmlLimits limits_;
  const std::span<const std::string_view>* vocabulary_;
  XML_Parser parser_;
  std::size_t depth_ = 0;
  std::uint64_t fed_ = 0;
  std::uint64_t unfinished_ = 0;
  std::vector<XmlAttributes::Attribute> attributes_;
  std::exception_ptr pending_;
};

void parseStream(ZipMemberStream& input, XmlHandler& handler, const XmlLimits& limits,
                 const std::span<const std::string_view>* vocabulary) {
  ExpatSession session(handler, limits, vocabulary);
  std::vector<char> buffer;
  for (;;) {
    // Expat scans an unfinished piece of markup again with every chunk; chunks at least
    // as large as it keep that from growing with the square of its length. They stop at
    // the bound, so that markup past it is seen unfinished before it could end.
    std::size_t unfinished = session.unfinished();
    std::size_t chunk = std::max<std::size_t>(std::size_t{1} << 16, unfinished);
    if (unfinished < limits.maxMarkup) chunk = std::min(chunk, limits.maxMarkup - unfinished + 1);
    buffer.resize(chunk);
    std::size_t got = input.read(buffer.data(), buffer.size());
    session.feed(buffer.data(), got, got == 0);
    if (got == 0) break;
  }
}

void parseDocument(std::string_view document, XmlHandler& handler, const XmlLimits& limits,
                   const std::span<const std::string_view>* vocabulary) {
  ExpatSession session(handler, limits, vocabulary);
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t pos = 0;
  do {
    std::size_t n = std::min(kChunk, document.size() - pos);
    session.feed(document.data() + pos, n, pos + n == document.size());
    pos += n;
  } while (pos < document.size());
}

}  // namespace

void parseXml(ZipMemberStream& input, XmlHandler& handler, const XmlLimits& limits) {
  parseStream(input, handler, limits, nullptr);
}

void parseXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits) {
  parseDocument(document, handler, limits, nullptr);
}

void parseXmlNamespaced(ZipMemberStream& input, XmlHandler& handler,
                        std::span<const std::string_view> vocabulary, const XmlLimits& limits) {
  parseStream(input, handler, limits, &vocabulary);
}

void parseXmlNamespaced(std::string_view document, XmlHandler& handler,
                        std::span<const std::string_view> vocabulary, const XmlLimits& limits) {
  parseDocument(document, handler, limits, &vocabulary);
}

}  // namespace lexitally::workbook
