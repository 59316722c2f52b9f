#include "workbook/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "workbook/utf8.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_scan_core.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

using xml_scan::ByteSource;
using xml_scan::isSpace;
using xml_scan::sameBytes;

// Turns another encoding into UTF-8 on the fly.
class TranscodingSource : public ByteSource {
 public:
  enum class Encoding { Utf16LE, Utf16BE, Latin1, Windows1252 };
  TranscodingSource(ByteSource& inner, Encoding encoding, std::string_view alreadyRead)
      : inner_(inner), encoding_(encoding), raw_(alreadyRead) {}

  std::size_t read(char* out, std::size_t size) override {
    while (converted_.size() - taken_ < size && !innerDone_) {
      char chunk[1 << 16];
      std::size_t got = inner_.read(chunk, sizeof chunk);
      if (got == 0) innerDone_ = true;
      raw_.append(chunk, got);
      convert();
    }
    std::size_t n = std::min(size, converted_.size() - taken_);
    std::memcpy(out, converted_.data() + taken_, n);
    taken_ += n;
    if (taken_ == converted_.size()) {
      converted_.clear();
      taken_ = 0;
    }
    return n;
  }

 private:
  void convert() {
    std::size_t i = 0;
    if (encoding_ == Encoding::Latin1 || encoding_ == Encoding::Windows1252) {
      for (; i < raw_.size(); ++i) {
        auto b = static_cast<unsigned char>(raw_[i]);
        std::uint32_t cp = b;
        if (encoding_ == Encoding::Windows1252 && b >= 0x80 && b < 0xA0)
          cp = kWindows1252High[b - 0x80];
        appendUtf8(converted_, cp);
      }
    } else {
      bool be = encoding_ == Encoding::Utf16BE;
      for (; i + 1 < raw_.size(); i += 2) {
        auto a = static_cast<unsigned char>(raw_[i]);
        auto b = static_cast<unsigned char>(raw_[i + 1]);
        utf16_.unit(static_cast<std::uint16_t>(be ? (a << 8 | b) : (b << 8 | a)), converted_);
        // Unlike a cell's text, XML with a broken character is not well-formed.
        if (utf16_.sawUnpaired()) damaged("the XML holds a broken UTF-16 surrogate pair");
      }
      if (innerDone_) {
        utf16_.finish(converted_);
        if (utf16_.sawUnpaired()) damaged("the XML ends inside a UTF-16 surrogate pair");
        if (i < raw_.size()) damaged("the XML ends inside a UTF-16 character");
      }
    }
    raw_.erase(0, i);
  }

  ByteSource& inner_;
  Encoding encoding_;
  std::string raw_;
  std::string converted_;
  Utf16Decoder utf16_;
  std::size_t taken_ = 0;
  bool innerDone_ = false;
};

std::string_view localName(std::string_view qname) {
  std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

class Scanner : xml_scan::ScannerCore {
 public:
  // `inPlace`: see ScannerCore.
  Scanner(ByteSource& source, ZipMemberStream* inPlace, XmlHandler& handler,
          const XmlLimits& limits)
      : ScannerCore(source, inPlace, handler, limits) {}

  void run() {
    std::unique_ptr<TranscodingSource> transcoder = detectEncoding();
    if (transcoder) source_ = transcoder.get();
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
  // Looks at the first bytes for a byte-order mark or an encoding declaration.
  std::unique_ptr<TranscodingSource> detectEncoding() {
    while (end_ < 4 && refillRaw()) {
    }
    const auto* b = reinterpret_cast<const unsigned char*>(data_);
    using E = TranscodingSource::Encoding;
    auto transcode = [&](E e, std::size_t skip) {
      std::string_view rest(data_ + skip, end_ - skip);
      auto t = std::make_unique<TranscodingSource>(*source_, e, rest);
      // Transcoded bytes have no place of their own to be read in: they go through a buffer.
      if (inPlace_ != nullptr) {
        inPlace_ = nullptr;
        buffer_.resize(xml_scan::kInitialBuffer);
        data_ = buffer_.data();
      }
      pos_ = end_ = 0;
      eof_ = false;  // the end seen so far was the raw input's; the transcoder has more
      return t;
    };
    if (end_ >= 2 && b[0] == 0xFE && b[1] == 0xFF) return transcode(E::Utf16BE, 2);
    if (end_ >= 2 && b[0] == 0xFF && b[1] == 0xFE) return transcode(E::Utf16LE, 2);
    if (end_ >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0) return transcode(E::Utf16BE, 0);
    if (end_ >= 4 && b[0] == '<' && b[1] == 0 && b[2] != 0) return transcode(E::Utf16LE, 0);
    if (end_ >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) pos_ = 3;
    // An encoding named in the declaration.
    while (end_ - pos_ < 256 && refillRaw()) {
    }
    std::string_view head(data_ + pos_, end_ - pos_);
    if (head.substr(0, 5) != "<?xml") return nullptr;
    std::size_t close = head.find("?>");
    std::size_t enc = head.substr(0, close).find("encoding");
    if (enc == std::string_view::npos) return nullptr;
    std::size_t q = head.find_first_of("\"'", enc);
    if (q == std::string_view::npos) return nullptr;
    std::size_t qe = head.find(head[q], q + 1);
    if (qe == std::string_view::npos) return nullptr;
    std::string name(head.substr(q + 1, qe - q - 1));
    for (char& c : name)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
        name == "utf-16" || name == "utf16") {
      return nullptr;  // UTF-16 without a mark and without zero bytes is plain 8-bit text
    }
    if (name == "iso-8859-1" || name == "latin1" || name == "iso8859-1" || name == "latin-1") {
      return transcode(E::Latin1, pos_);
    }
    if (name == "windows-1252" || name == "cp1252") return transcode(E::Windows1252, pos_);
    damaged("the XML uses the encoding " + name + ", which is not supported");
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
    // End tags are short: their '>' is looked for among the next few bytes before a search.
    std::size_t last = std::string_view::npos;
    std::size_t near = std::min<std::size_t>(end_ - pos_, 24);
    for (std::size_t i = 2; i < near; ++i) {
      if (data_[pos_ + i] == '>') {
        last = pos_ + i;
        break;
      }
    }
    if (last == std::string_view::npos) {
      last = complete([](std::string_view s) { return s.find('>', 2); });
    }
    std::string_view name(data_ + pos_ + 2, last - pos_ - 2);
    while (!name.empty() && isSpace(name.back()))
      name.remove_suffix(1);
    if (open_.empty() || open_.back().length != name.size() ||
        !sameBytes(names() + open_.back().start, name.data(), name.size())) {
      damaged("the XML has a closing tag that does not match (</" + std::string(name) + ">)");
    }
    std::size_t local = open_.back().local;
    popName();
    pos_ = last + 1;
    handler_.endElement(name.substr(local));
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

    // Views into decoded_ are taken only now: it no longer grows.
    for (const auto& [index, at] : decodedAt_) {
      // This value's decoded text ends at the next recorded end after its start.
      auto it = std::upper_bound(decodedEnds_.begin(), decodedEnds_.end(), at);
      attributes_[index].value = std::string_view(decoded_).substr(at, *it - at);
    }
    if (open_.size() >= limits_.maxDepth) damaged("XML elements are nested too deeply");
    std::string_view local = localName(name);
    pushName(name, name.size() - local.size());
    std::size_t next = static_cast<std::size_t>(last - data_) + 1;
    handler_.startElement(local, XmlAttributes(attributes_.data(), attributes_.size()));
    if (empty) {
      popName();
      handler_.endElement(local);
    }
    pos_ = next;
  }

  // Takes apart the start tag at pos_ into tagName_ and attributes_. Returns its '>', or nullptr
  // when the buffer ends first.
  const char* parseStartTag() {
    const char* p = data_ + pos_ + 1;
    const char* e = data_ + end_;
    decoded_.clear();
    decodedEnds_.clear();
    attributes_.clear();
    decodedAt_.clear();
    return xml_scan::scanStartTag(
        p, e, limits_, tagName_, tagEmpty_, [this] { return attributes_.size(); },
        [this](const xml_scan::RawAttribute& a) {
          std::size_t at = decoded_.size();
          if (a.needsDecode) {
            decodeAttribute(a.value, a.valueEnd);
            // The decoded value is put in once every value is decoded.
            decodedAt_.push_back({attributes_.size(), at});
          }
          attributes_.push_back(
              {localName(a.name),
               std::string_view(a.value, static_cast<std::size_t>(a.valueEnd - a.value))});
        });
  }

  // Where the open elements' names are: a member read in place stays where it is, so its names
  // are not copied.
  const char* names() const { return inPlace_ != nullptr ? data_ : nameStack_.data(); }

  void pushName(std::string_view name, std::size_t local) {
    if (inPlace_ != nullptr) {
      open_.push_back({static_cast<std::size_t>(name.data() - data_), name.size(), local});
      return;
    }
    std::size_t start = nameStack_.size();
    nameStack_.resize(start + name.size());
    char* out = nameStack_.data() + start;
    for (char c : name)
      *out++ = c;
    open_.push_back({start, name.size(), local});
  }
  void popName() {
    if (inPlace_ == nullptr) nameStack_.resize(open_.back().start);
    open_.pop_back();
  }

  // An open element: its qualified name in names(), and where its local name starts.
  struct OpenElement {
    std::size_t start;
    std::size_t length;
    std::size_t local;
  };
  std::string nameStack_;
  std::vector<OpenElement> open_;
  std::vector<XmlAttributes::Attribute> attributes_;
  std::string_view tagName_;
  bool tagEmpty_ = false;
  // The attributes whose values are decoded, and where in decoded_ each starts.
  std::vector<std::pair<std::size_t, std::size_t>> decodedAt_;
};

}  // namespace

void scanXml(ZipMemberStream& input, XmlHandler& handler, const XmlLimits& limits) {
  xml_scan::ZipSource source(input);
  Scanner(source, input.heldWhole() ? &input : nullptr, handler, limits).run();
}

void scanXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits) {
  xml_scan::ViewSource source(document);
  Scanner(source, nullptr, handler, limits).run();
}

}  // namespace lexitally::workbook
