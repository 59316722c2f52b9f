#pragma once

// What the two fast XML scanners (scanXml and scanXmlNamespaced) share: where their bytes come
// from, the buffer they read them through, character data with its references, and the markup
// that is neither a start nor an end tag. Only their tags differ, so only tags are their own.
// Everything here is inline: it runs for every byte of the largest parts of a package.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/utf8.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook::xml_scan {

constexpr std::size_t kInitialBuffer = 1 << 18;

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Names are a few bytes long: a loop costs less than a call.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Bytes that end a name, '<' among them so that it is caught inside a tag.
constexpr auto kNameStop = [] {
  std::array<bool, 256> stop{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '>', '/', '=', '<'})
    stop[c] = true;
  return stop;
}();

// Bytes of an attribute value that need a second look: references and white space are
// decoded, '<' is not allowed.
constexpr auto kAttributeSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char c : {'&', '\t', '\n', '\r', '<'})
    special[c] = true;
  return special;
}();

// Moves `q` past a name; false when the buffer ends first.
inline bool skipName(const char*& q, const char* e) {
  while (q < e && !kNameStop[static_cast<unsigned char>(*q)])
    ++q;
  if (q < e && *q == '<') damaged("the XML holds a '<' inside a tag");
  return q < e;
}

// One attribute of a start tag as it stands in the bytes.
struct RawAttribute {
  std::string_view name;
  const char* value;
  const char* valueEnd;
  bool needsDecode;  // holds a reference or white space that a value normalises
};

// Reads the attribute at `q` (name, '=', quoted value) when `count` were read before it in
// its tag, and moves `q` past it. False when the buffer ends first.
inline bool nextAttribute(const char*& q, const char* e, std::size_t count, const XmlLimits& limits,
                          RawAttribute& out) {
  const char* an = q;
  if (!skipName(q, e)) return false;
  out.name = std::string_view(an, static_cast<std::size_t>(q - an));
  while (q < e && isSpace(*q))
    ++q;
  if (q == e) return false;
  if (out.name.empty() || *q != '=') damaged("the XML holds a broken attribute");
  if (count >= limits.maxAttributes)
    damaged("the XML holds a tag with more attributes than any workbook writes");
  ++q;
  while (q < e && isSpace(*q))
    ++q;
  if (q == e) return false;
  if (*q != '"' && *q != '\'') damaged("the XML holds an attribute without quotes");
  char quote = *q++;
  out.value = q;
  out.needsDecode = false;
  while (q < e && *q != quote) {
    if (kAttributeSpecial[static_cast<unsigned char>(*q)]) {
      if (*q == '<') damaged("the XML holds a '<' inside a tag");
      out.needsDecode = true;
    }
    ++q;
  }
  if (q == e) return false;
  out.valueEnd = q++;
  if (q == e) return false;
  if (!isSpace(*q) && *q != '>' && *q != '/')
    damaged("the XML holds attributes without space between them");
  return true;
}

// Reads the start tag at `p` (just after its '<'): its name into `name`, and each attribute
// through `take(const RawAttribute&)`, where `taken()` says how many were taken. Returns where
// its '>' is (`empty` tells "/>"), or null when the buffer ends first.
template <class Taken, class Take>
inline const char* scanStartTag(const char* p, const char* e, const XmlLimits& limits,
                                std::string_view& name, bool& empty, Taken taken, Take take) {
  const char* q = p;
  if (!skipName(q, e)) return nullptr;
  name = std::string_view(p, static_cast<std::size_t>(q - p));
  for (;;) {
    while (q < e && isSpace(*q))
      ++q;
    if (q == e) return nullptr;
    if (*q == '>') {
      empty = false;
      return q;
    }
    if (*q == '/') {
      if (q + 1 == e) return nullptr;
      if (q[1] != '>') damaged("the XML holds a broken tag");
      empty = true;
      return q + 1;
    }
    RawAttribute a;
    if (!nextAttribute(q, e, taken(), limits, a)) return nullptr;
    take(a);
  }
}

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::size_t read(char* out, std::size_t size) = 0;
};

class ZipSource : public ByteSource {
 public:
  explicit ZipSource(ZipMemberStream& stream) : stream_(stream) {}
  std::size_t read(char* out, std::size_t size) override { return stream_.read(out, size); }

 private:
  ZipMemberStream& stream_;
};

class ViewSource : public ByteSource {
 public:
  explicit ViewSource(std::string_view data) : data_(data) {}
  std::size_t read(char* out, std::size_t size) override {
    std::size_t n = std::min(size, data_.size() - pos_);
    if (n == 0) return 0;  // an empty document may have no storage to copy from
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Decodes the reference starting at `p` (which points at '&') and appends it to `out`.
// Returns the position after the ';'.
inline const char* decodeReference(const char* p, const char* end, std::string& out) {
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

// The buffer, character data and attribute values of a scanner; the scanner itself takes
// tags apart and keeps the open elements. The bytes lie in `data_` from `pos_` (unread) to
// `end_`.
class ScannerCore {
 protected:
  // With `inPlace`, a member held whole, its bytes are read where they lie and `source` is not
  // asked; otherwise they are copied from `source` into a buffer of the scanner's own.
  ScannerCore(ByteSource& source, ZipMemberStream* inPlace, XmlHandler& handler,
              const XmlLimits& limits)
      : source_(&source), inPlace_(inPlace), handler_(handler), limits_(limits) {
    if (inPlace_ == nullptr) {
      buffer_.resize(kInitialBuffer);
      data_ = buffer_.data();
    }
  }

  // An attribute as a tag is taken apart: its value is raw until all the tag's values are
  // decoded, as `decoded_` may still grow.
  struct PendingAttribute {
    std::string_view name;
    const char* raw;
    std::size_t rawSize;
    std::size_t decodedAt;
    bool decode;
  };

  // Reads more bytes after end_, growing the buffer when it is full. Returns false at the
  // end of the input.
  bool refillRaw() {
    if (eof_) return false;
    if (inPlace_ != nullptr) {
      // The member's bytes are read where they lie, a piece at a time; markup may span
      // pieces up to the same bound as in a buffer of our own.
      if (end_ - pos_ >= limits_.maxMarkup)
        damaged("the XML holds a piece of markup that is too long");
      std::string_view piece = inPlace_->readInPlace(kInitialBuffer);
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
    std::size_t got = source_->read(buffer_.data() + end_, buffer_.size() - end_);
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += got;
    return true;
  }

  // Moves the unread bytes to the front, then reads more.
  bool refill() {
    if (inPlace_ == nullptr && pos_ > 0) {
      std::memmove(buffer_.data(), data_ + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    return refillRaw();
  }

  // Character data up to the next '<', handed on only inside an element.
  void text(bool inElement) {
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
    if (inElement) emitText(p, stop);
    pos_ += static_cast<std::size_t>(stop - p);
  }

  void emitText(const char* p, const char* e) {
    auto size = static_cast<std::size_t>(e - p);
    const char* q;
    if (size <= 32) {
      // Most cells' text is a few bytes: one look at each is cheaper than two searches.
      q = p;
      while (q < e && *q != '&' && *q != '\r')
        ++q;
      if (q == e) {
        handler_.text(std::string_view(p, size));
        return;
      }
    } else {
      const char* amp = static_cast<const char*>(std::memchr(p, '&', size));
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', size));
      if (amp == nullptr && cr == nullptr) {
        handler_.text(std::string_view(p, size));
        return;
      }
      q = amp == nullptr ? cr : cr == nullptr ? amp : std::min(amp, cr);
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

  enum class Markup { StartTag, EndTag, Other };

  // Tells the markup at pos_ apart, and reads it when it is neither a start nor an end tag.
  // `inElement`: an element is open.
  Markup nextMarkup(bool inElement) {
    // Enough bytes to tell the kind of markup.
    while (end_ - pos_ < 9 && refill()) {
    }
    std::string_view head(data_ + pos_, end_ - pos_);
    if (head.size() < 2) damaged("the XML ends early (truncated)");
    char kind = head[1];
    if (kind == '/') return Markup::EndTag;
    if (kind == '?' || kind == '!') {
      declarationOrComment(head, inElement);
      return Markup::Other;
    }
    return Markup::StartTag;
  }

  // The markup at pos_ that starts "<?" or "<!" (`head` holds at least its first bytes):
  // processing instructions, comments, CDATA sections and document types.
  void declarationOrComment(std::string_view head, bool inElement) {
    if (head[1] == '?') {
      pos_ = complete([](std::string_view s) {
               std::size_t at = s.find("?>", 2);
               return at == std::string_view::npos ? at : at + 1;
             }) +
             1;
    } else if (head.substr(0, 4) == "<!--") {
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
      if (!inElement) damaged("the XML holds character data outside its element");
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
  }

  // Appends the decoded value to decoded_ and records where it ends.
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

  // Valid once the tag's values are all decoded.
  std::string_view value(const PendingAttribute& a) const {
    if (!a.decode) return std::string_view(a.raw, a.rawSize);
    // The end of this attribute's decoded text is the next recorded end after its start.
    auto it = std::upper_bound(decodedEnds_.begin(), decodedEnds_.end(), a.decodedAt);
    return std::string_view(decoded_).substr(a.decodedAt, *it - a.decodedAt);
  }

  ByteSource* source_;
  ZipMemberStream* inPlace_;
  XmlHandler& handler_;
  XmlLimits limits_;
  std::vector<char> buffer_;  // without inPlace_
  const char* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  bool sawRoot_ = false;
  std::string scratch_;
  std::string decoded_;
  std::vector<std::size_t> decodedEnds_;
  std::vector<PendingAttribute> pending_;
};

}  // namespace lexitally::workbook::xml_scan
