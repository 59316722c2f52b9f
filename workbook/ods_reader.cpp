#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/backends.h"
#include "workbook/number_format.h"
#include "workbook/sheet_limits.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_namespace_scanner.h"
#include "workbook/zip_archive.h"

// OpenDocument spreadsheets: content.xml is streamed once, one table:table per worksheet.
// Only one row is held at a time; repeated rows and cells are stored once and handed on
// once per position they stand for.
namespace lexitally::workbook {
namespace {

// Repetition lets a file of a few hundred bytes stand for billions of values; past this
// many the file is taken for damaged rather than read for hours.
constexpr std::uint64_t kMaxValues = 50'000'000;
// A cell holds at most this many UTF-16 characters in the spreadsheet application.
constexpr std::size_t kMaxCellChars = 32767;

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<double> parseNumber(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// A repeat count; a missing, zero or unreadable one means a single position.
std::uint64_t parseRepeat(const std::string_view* attribute) {
  if (attribute == nullptr) return 1;
  std::string_view s = trim(*attribute);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || end != s.data() + s.size() || n == 0) {
    return ec == std::errc::result_out_of_range ? UINT64_MAX : 1;
  }
  return n;
}

// Reads an unsigned decimal number of at least one digit from the front of `s`.
bool takeDigits(std::string_view& s, std::int64_t& out, std::size_t maxDigits = 9) {
  std::size_t n = 0;
  out = 0;
  while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9') {
    out = out * 10 + (s[n] - '0');
    ++n;
  }
  s.remove_prefix(n);
  return n > 0;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Seconds with an optional decimal fraction ("05", "05.250").
bool takeSeconds(std::string_view& s, double& out) {
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.'))
    ++n;
  auto [end, ec] = std::from_chars(s.data(), s.data() + n, out);
  if (n == 0 || ec != std::errc() || end != s.data() + n) return false;
  s.remove_prefix(n);
  return true;
}

// office:date-value: "YYYY-MM-DD", optionally "THH:MM[:SS[.fff]]" and a zone, which is
// ignored as the spreadsheet application shows the stored wall-clock time.
std::optional<double> parseDate(std::string_view s) {
  s = trim(s);
  std::int64_t year, month, day;
  if (!takeDigits(s, year) || !takeChar(s, '-') || !takeDigits(s, month) || !takeChar(s, '-') ||
      !takeDigits(s, day)) {
    return std::nullopt;
  }
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  std::int64_t nextMonthStart =
      month == 12 ? daysFromCivil(year + 1, 1, 1) : daysFromCivil(year, month + 1, 1);
  if (daysFromCivil(year, month, 1) + day > nextMonthStart) return std::nullopt;
  double seconds = 0;
  if (takeChar(s, 'T')) {
    std::int64_t hour, minute;
    double second = 0;
    if (!takeDigits(s, hour) || !takeChar(s, ':') || !takeDigits(s, minute)) return std::nullopt;
    if (takeChar(s, ':') && !takeSeconds(s, second)) return std::nullopt;
    if (hour > 24 || minute > 59 || second >= 61) return std::nullopt;
    seconds = static_cast<double>(hour * 3600 + minute * 60) + second;
  }
  if (!takeChar(s, 'Z') && !s.empty() && (s.front() == '+' || s.front() == '-')) {
    s.remove_prefix(1);
    std::int64_t zoneHour, zoneMinute;
    if (!takeDigits(s, zoneHour) || !takeChar(s, ':') || !takeDigits(s, zoneMinute)) {
      return std::nullopt;
    }
  }
  if (!s.empty()) return std::nullopt;
  double days = static_cast<double>(daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30));
  double value = days + seconds / 86400.0;
  if (value < 0 || value >= kLastDay) return std::nullopt;
  return value;
}

// office:time-value, a duration "PT13H45M00S" (also "P1DT2H", "P0Y0M0DT..."). A duration
// longer than a day keeps its days.
std::optional<double> parseDuration(std::string_view s) {
  s = trim(s);
  if (!takeChar(s, 'P')) return std::nullopt;
  double days = 0;
  double seconds = 0;
  bool inTime = false;
  bool any = false;
  while (!s.empty()) {
    if (!inTime && takeChar(s, 'T')) {
      inTime = true;
      continue;
    }
    double n;
    if (!takeSeconds(s, n) || s.empty()) return std::nullopt;
    char unit = s.front();
    s.remove_prefix(1);
    any = true;
    if (!inTime) {
      if (unit == 'D') {
        days += n;
      } else if ((unit == 'Y' || unit == 'M') && n == 0) {
        // Years and months have no fixed length; only zero ones are understood.
      } else {
        return std::nullopt;
      }
    } else if (unit == 'H') {
      seconds += n * 3600;
    } else if (unit == 'M') {
      seconds += n * 60;
    } else if (unit == 'S') {
      seconds += n;
    } else {
      return std::nullopt;
    }
  }
  double value = days + seconds / 86400.0;
  if (!any || !std::isfinite(value) || value >= kLastDay) return std::nullopt;
  return value;
}

std::optional<bool> parseBoolean(std::string_view s) {
  s = trim(s);
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return std::nullopt;
}

// Appends `s` to `out` while `out` stays within kMaxCellChars UTF-16 characters, cut at a
// character boundary; `units` tracks the count of `out`'s characters.
void appendCapped(std::string& out, std::size_t& units, std::string_view s) {
  // No byte stands for more than one character: a piece that fits even so is taken whole,
  // and only its characters are counted.
  if (units + s.size() <= kMaxCellChars) {
    std::size_t n = 0;
    for (char c : s) {
      auto b = static_cast<unsigned char>(c);
      n += static_cast<std::size_t>((b & 0xC0) != 0x80) + static_cast<std::size_t>(b >= 0xF0);
    }
    units += n;
    out.append(s);
    return;
  }
  std::size_t take = 0;
  for (; take < s.size(); ++take) {
    auto b = static_cast<unsigned char>(s[take]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t width = b >= 0xF0 ? 2 : 1;
    if (units + width > kMaxCellChars) break;
    units += width;
  }
  out.append(s.substr(0, take));
}

enum class Node : std::uint8_t {
  Outside,      // the document around the spreadsheet body
  Spreadsheet,  // office:spreadsheet
  Sheet,        // table:table
  RowGroup,     // header rows, row groups: rows inside count as the sheet's own
  Row,
  Cell,
  Paragraph,  // text:p or text:h directly in a cell
  Span,       // text-bearing element inside a paragraph
  Skipped,    // nothing inside adds to a value
};

// The attributes that hold a typed cell's value, by the index typedValue() uses.
constexpr std::array<std::string_view, 4> kValueAttributes = {"value", "date-value", "time-value",
                                                              "boolean-value"};

enum class CellType : std::uint8_t { None, Number, Currency, Date, Time, Boolean, String };

CellType cellTypeOf(std::string_view valueType) {
  if (valueType == "float" || valueType == "percentage") return CellType::Number;
  if (valueType == "currency") return CellType::Currency;
  if (valueType == "date") return CellType::Date;
  if (valueType == "time") return CellType::Time;
  if (valueType == "boolean") return CellType::Boolean;
  if (valueType == "string") return CellType::String;
  return CellType::None;
}

// Elements inside a paragraph whose text is not the cell's: comments, notes, phonetic
// guides and drawings.
bool excludedFromParagraph(std::string_view name) {
  return name == "annotation" || name == "note" || name == "ruby-text" || name == "frame" ||
         name == "custom-shape" || name == "note-body";
}

class ContentReader : public XmlHandler {
 public:
  ContentReader(CellVisitor& visitor, const ZipMemberStream& stream, std::atomic<double>& fraction)
      : visitor_(visitor), stream_(stream), fraction_(fraction) {
    stack_.reserve(64);
  }

  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    Node parent = stack_.empty() ? Node::Outside : stack_.back();
    stack_.push_back(open(parent, name, attributes));
  }

  void endElement(std::string_view) override {
    Node node = stack_.back();
    stack_.pop_back();
    switch (node) {
      case Node::Paragraph:
        // A space that ends the paragraph is kept: producers write a single trailing
        // space as it is and only further ones as text:s.
        if (pendingSpace_) put(" ");
        break;
      case Node::Cell:
        finishCell();
        break;
      case Node::Row:
        finishRow();
        break;
      default:
        break;
    }
  }

  void text(std::string_view chunk) override {
    if (stack_.empty() || (stack_.back() != Node::Paragraph && stack_.back() != Node::Span)) {
      return;
    }
    // White space in a paragraph collapses to one space and is dropped at its start;
    // spaces that matter are written as text:s.
    if (singleSpaced(chunk) && cellUnits_ + chunk.size() < kMaxCellChars) {
      // Words with one space between them collapse to themselves.
      if (pendingSpace_) put(" ");
      put(chunk);
      paragraphStarted_ = true;
      return;
    }
    std::size_t i = 0;
    while (i < chunk.size()) {
      std::size_t start = i;
      while (i < chunk.size() && !isSpace(chunk[i]))
        ++i;
      if (i > start) {
        if (pendingSpace_) put(" ");
        put(chunk.substr(start, i - start));
        paragraphStarted_ = true;
      }
      if (i < chunk.size()) {
        if (paragraphStarted_) pendingSpace_ = true;
        while (i < chunk.size() && isSpace(chunk[i]))
          ++i;
      }
    }
  }

 private:
  struct Held {
    std::uint32_t column;
    std::uint32_t count;
    CellValue value;
    std::size_t textOffset;
    std::size_t textLength;
  };

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Text that starts and ends with a word and has single spaces, and no other white space,
  // between its words.
  static bool singleSpaced(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    bool space = false;
    for (char c : s) {
      if (c == '\t' || c == '\n' || c == '\r' || (c == ' ' && space)) return false;
      space = c == ' ';
    }
    return true;
  }

  Node open(Node parent, std::string_view name, const XmlAttributes& attributes) {
    switch (parent) {
      case Node::Outside:
        return name == "spreadsheet" ? Node::Spreadsheet : Node::Outside;
      case Node::Spreadsheet:
        if (name != "table") return Node::Skipped;
        beginSheet(attributes);
        return Node::Sheet;
      case Node::Sheet:
      case Node::RowGroup:
        if (name == "table-row") {
          beginRow(attributes);
          return Node::Row;
        }
        if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows") {
          return Node::RowGroup;
        }
        return Node::Skipped;
      case Node::Row:
        if (name == "table-cell") return beginCell(attributes) ? Node::Cell : Node::Skipped;
        if (name == "covered-table-cell") {
          // It stands for a position hidden under a merged cell: it takes its columns
          // but hands on nothing of its own.
          advanceColumns(parseRepeat(attributes.find("number-columns-repeated")));
        }
        return Node::Skipped;
      case Node::Cell:
        if (name != "p" && name != "h") return Node::Skipped;
        if (paragraphs_++ > 0) put("\n");
        paragraphStarted_ = false;
        pendingSpace_ = false;
        return Node::Paragraph;
      case Node::Paragraph:
      case Node::Span:
        return openInline(name, attributes);
      case Node::Skipped:
        return Node::Skipped;
    }
    return Node::Skipped;
  }

  Node openInline(std::string_view name, const XmlAttributes& attributes) {
    if (name == "s") {
      std::uint64_t count = parseRepeat(attributes.find("c"));
      if (count > kMaxCellChars) count = kMaxCellChars;
      putMark(std::string(static_cast<std::size_t>(count), ' '));
      return Node::Skipped;
    }
    if (name == "tab") {
      putMark("\t");
      return Node::Skipped;
    }
    if (name == "line-break") {
      putMark("\n");
      return Node::Skipped;
    }
    return excludedFromParagraph(name) ? Node::Skipped : Node::Span;
  }

  void beginSheet(const XmlAttributes& attributes) {
    ++sheets_;
    const std::string_view* name = attributes.find("name");
    if (name != nullptr) {
      visitor_.beginSheet(*name);
    } else {
      visitor_.beginSheet("Sheet" + std::to_string(sheets_));
    }
    nextRow_ = 0;
  }

  void beginRow(const XmlAttributes& attributes) {
    rowRepeat_ = parseRepeat(attributes.find("number-rows-repeated"));
    nextColumn_ = 0;
    held_.clear();
    rowText_.clear();
  }

  void advanceColumns(std::uint64_t count) {
    nextColumn_ = count > UINT64_MAX - nextColumn_ ? UINT64_MAX : nextColumn_ + count;
  }

  // Returns false when the cell lies outside the sheet and its content can be skipped.
  bool beginCell(const XmlAttributes& attributes) {
    cellColumn_ = nextColumn_;
    cellRepeat_ = parseRepeat(attributes.find("number-columns-repeated"));
    advanceColumns(cellRepeat_);
    if (nextRow_ >= kMaxRows || cellColumn_ >= kMaxColumns) return false;

    cellType_ = CellType::None;
    cellError_ = false;
    haveString_ = false;
    for (bool& seen : valueSeen_)
      seen = false;
    cellText_.clear();
    cellUnits_ = 0;
    paragraphs_ = 0;
    bool typed = false;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      const XmlAttributes::Attribute& a = attributes[i];
      if (a.name == "value-type") {
        // The calculated error state comes in an extension attribute of the same local name.
        if (a.value == "error") {
          cellError_ = true;
        } else if (!typed) {
          cellType_ = cellTypeOf(a.value);
          typed = true;
        }
      } else if (a.name == "string-value") {
        stringValue_ = a.value;
        haveString_ = true;
      } else {
        for (std::size_t k = 0; k < kValueAttributes.size(); ++k) {
          if (a.name == kValueAttributes[k]) {
            valueAttributes_[k] = a.value;
            valueSeen_[k] = true;
          }
        }
      }
    }
    return true;
  }

  const std::string* valueAttribute(std::size_t index) const {
    return valueSeen_[index] ? &valueAttributes_[index] : nullptr;
  }

  std::optional<CellValue> typedValue() const {
    switch (cellType_) {
      case CellType::Number:
        if (auto* a = valueAttribute(0)) {
          if (auto v = parseNumber(*a)) return CellValue::makeNumber(*v);
        }
        break;
      case CellType::Currency:
        if (auto* a = valueAttribute(0)) {
          if (auto v = parseNumber(*a)) return typedNumber(*v, FormatClass::Currency, false);
        }
        break;
      case CellType::Date:
        if (auto* a = valueAttribute(1)) {
          if (auto v = parseDate(*a)) return CellValue::makeDate(*v);
        }
        break;
      case CellType::Time:
        if (auto* a = valueAttribute(2)) {
          if (auto v = parseDuration(*a)) return CellValue::makeDate(*v);
        }
        break;
      case CellType::Boolean:
        if (auto* a = valueAttribute(3)) {
          if (auto v = parseBoolean(*a)) return CellValue::makeBoolean(*v);
        }
        break;
      case CellType::String:
      case CellType::None:
        break;
    }
    return std::nullopt;
  }

  void finishCell() {
    // Columns past the sheet's last one are dropped.
    auto count = static_cast<std::uint32_t>(std::min(cellRepeat_, kMaxColumns - cellColumn_));
    Held held{static_cast<std::uint32_t>(cellColumn_), count, {}, 0, 0};
    if (cellError_) {
      held.value = CellValue::makeError();
    } else if (auto typed = typedValue()) {
      held.value = *typed;
    } else {
      // Text cells, and typed cells whose value is missing or unreadable, show their text.
      held.textOffset = rowText_.size();
      if (cellType_ == CellType::String && haveString_) {
        std::size_t units = 0;
        appendCapped(rowText_, units, stringValue_);
      } else {
        rowText_.append(cellText_);
      }
      held.textLength = rowText_.size() - held.textOffset;
      if (held.textLength == 0) return;
      held.value = CellValue::makeText({});
    }
    held_.push_back(held);
  }

  void finishRow() {
    std::uint64_t firstRow = nextRow_;
    nextRow_ = rowRepeat_ > UINT64_MAX - nextRow_ ? UINT64_MAX : nextRow_ + rowRepeat_;
    if (stream_.size() > 0) {
      fraction_.store(static_cast<double>(stream_.position()) / static_cast<double>(stream_.size()),
                      std::memory_order_relaxed);
    }
    if (held_.empty() || firstRow >= kMaxRows) return;
    std::uint64_t rows = std::min(rowRepeat_, kMaxRows - firstRow);
    std::uint64_t perRow = 0;
    for (const Held& h : held_)
      perRow += h.count;
    if (perRow * rows > kMaxValues - values_) damaged("the sheet repeats cells beyond the limits");
    values_ += perRow * rows;
    for (std::uint64_t r = 0; r < rows; ++r) {
      auto row = static_cast<std::uint32_t>(firstRow + r);
      for (const Held& h : held_) {
        CellValue value = h.value;
        if (value.type == ValueType::Text) {
          value.text = std::string_view(rowText_).substr(h.textOffset, h.textLength);
        }
        for (std::uint32_t c = 0; c < h.count; ++c)
          visitor_.cell(row, h.column + c, value);
      }
    }
  }

  void put(std::string_view s) {
    pendingSpace_ = false;
    appendCapped(cellText_, cellUnits_, s);
  }
  // Output of text:s, text:tab and text:line-break: never collapsed.
  void putMark(std::string_view s) {
    if (pendingSpace_) put(" ");
    put(s);
    paragraphStarted_ = true;
  }

  CellVisitor& visitor_;
  const ZipMemberStream& stream_;
  std::atomic<double>& fraction_;
  std::vector<Node> stack_;
  int sheets_ = 0;
  std::uint64_t values_ = 0;

  std::uint64_t nextRow_ = 0;
  std::uint64_t rowRepeat_ = 1;
  std::uint64_t nextColumn_ = 0;
  std::vector<Held> held_;
  std::string rowText_;

  std::uint64_t cellColumn_ = 0;
  std::uint64_t cellRepeat_ = 1;
  CellType cellType_ = CellType::None;
  bool cellError_ = false;
  bool valueSeen_[kValueAttributes.size()] = {};
  std::string valueAttributes_[kValueAttributes.size()];
  bool haveString_ = false;
  std::string stringValue_;
  std::string cellText_;
  std::size_t cellUnits_ = 0;
  int paragraphs_ = 0;
  bool paragraphStarted_ = false;
  bool pendingSpace_ = false;
};

// Reads META-INF/manifest.xml far enough to tell whether content.xml is encrypted.
class ManifestReader : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& attributes) override {
    if (name == "file-entry") {
      std::string_view path = attributes.value("full-path");
      while (!path.empty() && (path.front() == '/' || path.front() == '.'))
        path.remove_prefix(1);
      contentEntry_ = path == "content.xml" || path == "encrypted-package";
    } else if (name == "encryption-data" && contentEntry_) {
      encrypted = true;
    }
  }
  void endElement(std::string_view name) override {
    if (name == "file-entry") contentEntry_ = false;
  }
  bool encrypted = false;

 private:
  bool contentEntry_ = false;
};

bool manifestEncryptsContent(const ZipArchive& zip) {
  std::int64_t index = zip.find("META-INF/manifest.xml");
  if (index < 0) return false;
  ManifestReader reader;
  try {
    parseXml(zip.readAll(index, 16u << 20), reader);
  } catch (const FormatError&) {
    // A broken manifest says nothing either way; the content decides.
  }
  return reader.encrypted;
}

// Encrypted content is random bytes; XML starts with "<" after an optional byte order
// mark and white space. Only the first bytes are looked at: the member is inflated once, for
// the parse that follows.
void checkContentIsXml(ZipMemberStream& stream) {
  constexpr std::size_t kHead = 256;
  std::string_view s = stream.peek(kHead);
  std::size_t got = s.size();
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  if (s.substr(0, 2) == "\xFF\xFE" || s.substr(0, 2) == "\xFE\xFF") return;  // UTF-16
  std::size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    if (got < kHead) damaged("the content of the OpenDocument package is empty");
    return;
  }
  if (s[first] != '<') {
    throw FormatError(FailureKind::PasswordProtected, "the workbook is password-protected");
  }
}

// The namespaces whose elements and attributes the content reader knows, whatever prefixes a
// document binds them to.
constexpr std::string_view kContentNamespaces[] = {
    "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0",
    "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0",
};

class OdsWorkbook : public WorkbookFile {
 public:
  OdsWorkbook(std::unique_ptr<ZipArchive> zip, std::int64_t content,
              std::unique_ptr<ZipMemberStream> opened)
      : zip_(std::move(zip)), content_(content), opened_(std::move(opened)) {}

  void readCells(CellVisitor& visitor) override {
    fraction_.store(0.0, std::memory_order_relaxed);
    // The stream opened for the content check is read by the first pass.
    auto stream = opened_ ? std::move(opened_) : zip_->open(content_);
    ContentReader reader(visitor, *stream, fraction_);
    scanXmlNamespaced(*stream, reader, kContentNamespaces);
    fraction_.store(1.0, std::memory_order_relaxed);
  }

  double readFraction() const override { return fraction_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<ZipArchive> zip_;
  std::int64_t content_;
  std::unique_ptr<ZipMemberStream> opened_;
  std::atomic<double> fraction_{0.0};
};

}  // namespace

std::unique_ptr<WorkbookFile> openOds(std::unique_ptr<ZipArchive> zip) {
  std::int64_t content = zip->find("content.xml");
  if (manifestEncryptsContent(*zip)) {
    throw FormatError(FailureKind::PasswordProtected, "the workbook is password-protected");
  }
  if (content < 0) damaged("the OpenDocument package has no content.xml");
  auto stream = zip->open(content);
  checkContentIsXml(*stream);
  return std::make_unique<OdsWorkbook>(std::move(zip), content, std::move(stream));
}

}  // namespace lexitally::workbook
