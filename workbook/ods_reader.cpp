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
#include "workbook/utf8.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_namespace_scanner.h"
#include "workbook/zip_archive.h"

// OpenDocument spreadsheets: content.xml is streamed once, one table:table per worksheet.
// A cell of a single row is handed on as soon as it ends, a run of repeated cells as one
// block. A row repeated several times is held, and handed on once per row it stands for,
// only while that is cheap; past that each of its cells goes on as one block of all its
// rows. Either way the work and memory follow the file, not the repeat counts it claims.
namespace lexitally::workbook {
namespace {

// Repetition lets a file of a few hundred bytes stand for billions of values; past this
// many the file is taken for damaged rather than read for hours by a visitor that takes
// each position on its own.
constexpr std::uint64_t kMaxValues = 50'000'000;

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

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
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
    if (singleSpaced(chunk)) {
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
    std::uint32_t columns;
    CellValue value;  // text re-pointed into heldText_ when handed on
    std::size_t textOffset;
  };
  // What handing on a repeated row position by position may cost: its rows times its
  // held bytes. Rows of a few cells repeated a few times, as producers write runs of equal
  // rows, stay far below it and keep their reading order.
  static constexpr std::uint64_t kMaxRowWork = std::uint64_t{16} << 20;
  static constexpr std::size_t kHeldCellBytes = sizeof(Held);

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Text that starts and ends with a word and has single spaces, and no other white space,
  // between its words.
  static bool singleSpaced(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return false;
    const char* end = s.data() + s.size();
    // One test a byte for the common case: white space and control characters are below '!'.
    for (const char* p = s.data(); p < end; ++p) {
      if (static_cast<unsigned char>(*p) > ' ') continue;
      // A space is never last, so the byte after it is there.
      if (*p == ' ' ? p[1] == ' ' : (*p == '\t' || *p == '\n' || *p == '\r')) return false;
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
        // The text of a cell whose value is typed, or an error, is not its value.
        if ((name != "p" && name != "h") || typed_) return Node::Skipped;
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
      if (count > kMaxCellCharacters) count = kMaxCellCharacters;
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
    heldText_.clear();
    rowInBlocks_ = false;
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
    cellText_.clear();
    cellLimitCounting_ = false;
    paragraphs_ = 0;
    bool typed = false;
    // Valid only during this call: a typed value is taken from them right here.
    std::string_view values[kValueAttributes.size()];
    bool seen[kValueAttributes.size()] = {};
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
            values[k] = a.value;
            seen[k] = true;
          }
        }
      }
    }
    typed_ =
        cellError_ ? std::optional<CellValue>(CellValue::makeError()) : typedValue(values, seen);
    return true;
  }

  std::optional<CellValue> typedValue(const std::string_view* values, const bool* seen) const {
    auto valueAttribute = [&](std::size_t index) { return seen[index] ? &values[index] : nullptr; };
    switch (cellType_) {
      case CellType::Number:
        if (auto* a = valueAttribute(0)) {
          if (auto v = parseXmlNumber(*a)) return CellValue::makeNumber(*v);
        }
        break;
      case CellType::Currency:
        if (auto* a = valueAttribute(0)) {
          if (auto v = parseXmlNumber(*a)) return typedNumber(*v, FormatClass::Currency, false);
        }
        break;
      case CellType::Date:
        if (auto* a = valueAttribute(1)) {
          if (auto v = parseIsoDateTime(*a)) return CellValue::makeDate(*v);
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
    // Columns past the sheet's last one, and rows past its last row, are dropped.
    auto columns = static_cast<std::uint32_t>(std::min(cellRepeat_, kMaxColumns - cellColumn_));
    auto rows =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(rowRepeat_, kMaxRows - nextRow_));
    CellValue value;
    if (typed_) {
      value = *typed_;
    } else {
      // Text cells, and typed cells whose value is missing or unreadable, show their text.
      std::string_view text = cellText_;
      if (cellType_ == CellType::String && haveString_) {
        text =
            std::string_view(stringValue_).substr(0, utf16Prefix(stringValue_, kMaxCellCharacters));
      }
      if (text.empty()) return;
      value = CellValue::makeText(text);
    }
    std::uint64_t count = std::uint64_t{rows} * columns;
    if (count > kMaxValues - values_) damaged("the sheet repeats cells beyond the limits");
    values_ += count;
    auto column = static_cast<std::uint32_t>(cellColumn_);
    if (rows == 1 || rowInBlocks_) {
      handOn(column, rows, columns, value);
      return;
    }
    Held held{column, columns, value, heldText_.size()};
    if (value.type == ValueType::Text) heldText_.append(value.text);
    held_.push_back(held);
    // Rows number two or more here: past half the work bound the row goes on in blocks.
    if (2 * heldBytes() > kMaxRowWork) handOnHeldInBlocks(rows);
  }

  std::uint64_t heldBytes() const { return heldText_.size() + held_.size() * kHeldCellBytes; }

  void handOn(std::uint32_t column, std::uint32_t rows, std::uint32_t columns,
              const CellValue& value) {
    auto row = static_cast<std::uint32_t>(nextRow_);
    if (rows == 1 && columns == 1) {
      visitor_.cell(row, column, value);
    } else {
      visitor_.cells(row, column, rows, columns, value);
    }
  }

  CellValue heldValue(const Held& h) const {
    CellValue value = h.value;
    if (value.type == ValueType::Text)
      value.text = std::string_view(heldText_).substr(h.textOffset, h.value.text.size());
    return value;
  }

  void handOnHeldInBlocks(std::uint32_t rows) {
    for (const Held& h : held_)
      handOn(h.column, rows, h.columns, heldValue(h));
    held_.clear();
    heldText_.clear();
    rowInBlocks_ = true;
  }

  void finishRow() {
    if (!held_.empty()) {
      auto rows =
          static_cast<std::uint32_t>(std::min<std::uint64_t>(rowRepeat_, kMaxRows - nextRow_));
      if (rows * heldBytes() > kMaxRowWork) {
        handOnHeldInBlocks(rows);
      } else {
        for (std::uint32_t r = 0; r < rows; ++r) {
          for (const Held& h : held_) {
            auto row = static_cast<std::uint32_t>(nextRow_ + r);
            if (h.columns == 1) {
              visitor_.cell(row, h.column, heldValue(h));
            } else {
              visitor_.cells(row, h.column, 1, h.columns, heldValue(h));
            }
          }
        }
      }
      held_.clear();
      heldText_.clear();
    }
    nextRow_ = rowRepeat_ > UINT64_MAX - nextRow_ ? UINT64_MAX : nextRow_ + rowRepeat_;
    if (stream_.size() > 0) {
      fraction_.store(static_cast<double>(stream_.position()) / static_cast<double>(stream_.size()),
                      std::memory_order_relaxed);
    }
  }

  void put(std::string_view s) {
    pendingSpace_ = false;
    // No byte stands for more than one UTF-16 unit: while the bytes fit, so do the characters,
    // and they need not be counted.
    if (!cellLimitCounting_ && cellText_.size() + s.size() <= kMaxCellCharacters) {
      cellText_.append(s);
      return;
    }
    if (!cellLimitCounting_) {
      std::string before = std::move(cellText_);
      cellText_.clear();
      cellLimit_.reset();
      cellLimit_.append(cellText_, before);
      cellLimitCounting_ = true;
    }
    cellLimit_.append(cellText_, s);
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
  std::vector<Held> held_;  // cells of a repeated row, while it is cheap to repeat
  std::string heldText_;
  bool rowInBlocks_ = false;

  std::uint64_t cellColumn_ = 0;
  std::uint64_t cellRepeat_ = 1;
  CellType cellType_ = CellType::None;
  bool cellError_ = false;
  std::optional<CellValue> typed_;  // the cell's value when it is typed, or an error
  bool haveString_ = false;
  std::string stringValue_;
  std::string cellText_;
  CellTextLimit cellLimit_;  // counts only once the cell's text has more bytes than it allows
  bool cellLimitCounting_ = false;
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
    auto stream = opened_ ? std::move(opened_) : zip_->openInPieces(content_);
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
  // In pieces: content.xml is the whole workbook, often tens of MiB, and is read once.
  auto stream = zip->openInPieces(content);
  checkContentIsXml(*stream);
  return std::make_unique<OdsWorkbook>(std::move(zip), content, std::move(stream));
}

}  // namespace lexitally::workbook
