/*
 * Reads an Office Open XML workbook package into cells. Construction runs load(), which finds the
 * workbook part, reads its sheet list and relationships, and checks that each listed worksheet
 * part exists and is named only once. It also takes in the style number formats and the whole
 * shared strings table before any cell is read. readCells() then streams each worksheet, in list
 * order, through a SheetReader into one RowAssembler, which hands the cells on in reading order.
 * SheetReader asks the workbook for shared strings, style classes and the 1904 flag.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "workbook/backends.h"
#include "workbook/number_format.h"
#include "workbook/ooxml_relationships.h"
#include "workbook/ooxml_text.h"
#include "workbook/row_assembler.h"
#include "workbook/shared_string_table.h"
#include "workbook/sheet_limits.h"
#include "workbook/utf8.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_scanner.h"

namespace lexitally::workbook {
namespace {

// The raw XML text of one cell kept before its escapes are decoded: enough for the
// characters a cell keeps, every one written as a seven-byte escape. The rest is cut.
constexpr std::size_t kMaxRawCellBytes = 7 * kMaxCellCharacters + 16;
// The workbook, relationships and styles parts are read whole, so each is refused past this size;
// worksheets and shared strings are streamed and are not bound by it.
constexpr std::size_t kMaxSmallPart = 64u << 20;

// Appends as much of `chunk` as keeps `raw` within kMaxRawCellBytes.
void appendRaw(std::string& raw, std::string_view chunk) {
  // Once raw holds the bound, nothing more is added; otherwise the chunk is cut to the room left,
  // so with 5 bytes of room a 12-byte chunk adds only its first 5.
  if (raw.size() < kMaxRawCellBytes) raw.append(chunk.substr(0, kMaxRawCellBytes - raw.size()));
}

// Decodes the escapes of a cell's text and cuts it to the characters a cell keeps.
void finishCellText(std::string& text) {
  // Decoding comes first, so the cap counts decoded characters.
  decodeEscapes(text);
  capCellText(text);
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Sheets that are no worksheet, by the end of their relationship type.
bool holdsNoCells(std::string_view type) {
  // Only these four types count as holding no cells; load() counts a sheet of any other type that
  // is not a worksheet as unreadable.
  return endsWith(type, "/chartsheet") || endsWith(type, "/dialogsheet") ||
         endsWith(type, "/xlMacrosheet") || endsWith(type, "/xlIntlMacrosheet");
}

// One sheet as the workbook part lists it: its shown name and the relationship id that leads to
// its part. relId is empty when no id is given.
struct SheetEntry {
  std::string name;
  std::string relId;
};

// Keeps the sheets in document order, which is the order readCells() reads them in.
class WorkbookPartReader : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& a) override {
    if (name == "sheet") {
      // The bound is checked before adding, so kMaxSheets entries are accepted and one more is
      // damage.
      if (sheets.size() == kMaxSheets) damaged("the workbook lists more sheets than it can hold");
      sheets.push_back({std::string(a.value("name")), std::string(a.value("id"))});
    } else if (name == "workbookPr") {
      std::string_view v = a.value("date1904");
      // Any other value, or no attribute, leaves the flag false.
      date1904 = v == "1" || v == "true" || v == "on";
    }
  }
  void endElement(std::string_view) override {}

  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// Number format of every cell style (the cellXfs list).
class StylesReader : public XmlHandler {
 public:
  // Position i in formatIds is the style that a cell's s="i" names, because xf entries count only
  // inside cellXfs. A numFmtId that does not parse counts as 0, and a later numFmt with the same
  // id replaces an earlier one.
  void startElement(std::string_view name, const XmlAttributes& a) override {
    if (name == "numFmt") {
      int id = 0;
      std::string_view v = a.value("numFmtId");
      std::from_chars(v.data(), v.data() + v.size(), id);
      customFormats[id] = classifyFormatCode(a.value("formatCode"));
    } else if (name == "cellXfs") {
      inCellXfs_ = true;
    } else if (name == "xf" && inCellXfs_) {
      int id = 0;
      std::string_view v = a.value("numFmtId");
      std::from_chars(v.data(), v.data() + v.size(), id);
      formatIds.push_back(id);
    }
  }
  void endElement(std::string_view name) override {
    if (name == "cellXfs") inCellXfs_ = false;
  }

  std::unordered_map<int, FormatClass> customFormats;
  std::vector<int> formatIds;

 private:
  bool inCellXfs_ = false;
};

// The shared strings part, read into the table.
class SharedStrings : public XmlHandler {
 public:
  void setPackageSize(std::uint64_t packageSize) { table_.setPackageSize(packageSize); }

  void startElement(std::string_view name, const XmlAttributes&) override {
    if (name == "si") {
      inItem_ = true;
      item_.clear();
    } else if (name == "rPh") {
      // A counter rather than a flag, so text stays skipped until every open rPh has closed.
      ++phonetic_;
    } else if (name == "t" && inItem_ && phonetic_ == 0) {
      inText_ = true;
      raw_.clear();
    }
  }
  void endElement(std::string_view name) override {
    if (name == "t" && inText_) {
      inText_ = false;
      decodeEscapes(raw_);
      // An item's first run is taken whole; raw_ is cleared before it collects again.
      if (item_.empty()) {
        item_.swap(raw_);
      } else {
        item_ += raw_;
      }
      // Capping after each run keeps an item of many runs bounded to one capped text plus one raw
      // run.
      capCellText(item_);
    } else if (name == "rPh") {
      --phonetic_;
    } else if (name == "si" && inItem_) {
      inItem_ = false;
      // Every si adds an entry, even an empty one, so positions match the indices that cells refer
      // to.
      table_.add(item_);
    }
  }
  void text(std::string_view chunk) override {
    if (inText_) appendRaw(raw_, chunk);
  }

  std::size_t size() const { return table_.size(); }
  std::string_view at(std::size_t i) const { return table_.at(i); }

 private:
  SharedStringTable table_;
  std::string raw_;
  std::string item_;
  bool inItem_ = false;
  bool inText_ = false;
  int phonetic_ = 0;
};

// Parses "A1"-style references; returns false when the text is no reference.
bool parseReference(std::string_view ref, std::uint32_t& row, std::uint32_t& column) {
  // Letters form a base-26 column with A=1: "AB12" gives 1*26+2=28 and row 12, returned zero-based
  // as column 27, row 11.
  std::size_t i = 0;
  std::uint64_t col = 0;
  while (i < ref.size()) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    // Checked after every letter, so a long run of letters is damage before the value can
    // overflow.
    if (col > kMaxColumns)
      damaged("a cell reference lies outside the sheet (" + std::string(ref) + ")");
    ++i;
  }
  // No letters, or letters with no digits after them, is no reference; the caller then places the
  // cell by position.
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c < '0' || c > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(c - '0');
    if (r > kMaxRows) damaged("a cell reference lies outside the sheet (" + std::string(ref) + ")");
  }
  // Row 0 is no reference. The column cannot be 0 here, because at least one letter was read.
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  column = static_cast<std::uint32_t>(col - 1);
  return true;
}

class OoxmlWorkbook;

// Turns the worksheet XML into cells. This is the hot path of reading.
class SheetReader : public XmlHandler {
 public:
  SheetReader(const OoxmlWorkbook& book, RowAssembler& out) : book_(book), out_(out) {}

  void startElement(std::string_view name, const XmlAttributes& a) override;
  void endElement(std::string_view name) override;
  void text(std::string_view chunk) override {
    if (collect_) appendRaw(buffer_, chunk);
  }

 private:
  void finishCell();

  const OoxmlWorkbook& book_;
  RowAssembler& out_;
  bool inSheetData_ = false;
  bool inCell_ = false;
  bool collect_ = false;
  int phonetic_ = 0;
  bool inInline_ = false;
  // Zero-based row of the last row element; it places rows and cells that carry no number.
  std::uint32_t row_ = 0;
  bool haveRow_ = false;
  std::uint32_t cellRow_ = 0;
  // The next cell without a reference goes one column to the right of this one.
  std::uint32_t column_ = 0;
  bool haveColumn_ = false;
  char type_ = 'n';  // s, str, inlineStr, b, e, d, n as first letters (str = 'S', inlineStr = 'i')
  std::uint32_t style_ = 0;
  // Set once a v or inline t element has closed in the current cell.
  bool haveValue_ = false;
  std::string buffer_;
  // The raw v text, or the decoded inline runs joined.
  std::string value_;
};

class OoxmlWorkbook : public WorkbookFile {
 public:
  explicit OoxmlWorkbook(std::unique_ptr<ZipArchive> zip) : zip_(std::move(zip)) { load(); }

  void readCells(CellVisitor& visitor) override {
    RowAssembler assembler(visitor);
    // Every sheet gets its own SheetReader and member stream, but all of them share one assembler.
    for (const auto& sheet : sheets_) {
      visitor.beginSheet(sheet.name);
      std::int64_t index = zip_->find(sheet.part);
      if (index < 0) damaged("the worksheet " + sheet.part + " is missing from the package");
      auto stream = zip_->openInPieces(index);
      // Lets readFraction() count the open sheet's bytes; it is cleared afterwards so that those
      // bytes are not counted twice.
      current_ = stream.get();
      SheetReader reader(*this, assembler);
      readSheetInOrder(assembler, [&] { scanXml(*stream, reader); });
      doneBytes_ += stream->size();
      current_ = nullptr;
    }
  }

  // Example: sheets of 100 and 300 declared bytes, the first done and 150 bytes into the second,
  // give (100+150)/400 = 0.625. The result is capped at 1 because done bytes are stream sizes and
  // the total comes from declared sizes.
  double readFraction() const override {
    if (totalBytes_ == 0) return 0.0;
    double done = static_cast<double>(doneBytes_ + (current_ ? current_->position() : 0));
    return std::min(1.0, done / static_cast<double>(totalBytes_));
  }

  FormatClass styleClass(std::uint32_t style) const {
    // A style past the cellXfs list, or any style when the styles part was absent, reads as plain.
    return style < styleClasses_.size() ? styleClasses_[style] : FormatClass::Plain;
  }
  bool date1904() const { return date1904_; }
  const SharedStrings& sharedStrings() const { return shared_; }
  std::size_t sharedStringCount() const override { return shared_.size(); }
  std::string_view sharedString(std::size_t index) const override { return shared_.at(index); }

 private:
  struct Sheet {
    std::string name;
    std::string part;
  };

  template <typename Handler>
  bool parseSmallPart(const std::string& part, Handler& handler) {
    std::int64_t index = zip_->find(part);
    if (index < 0) return false;
    auto stream = zip_->open(index);
    if (stream->size() > kMaxSmallPart) damaged("the part " + part + " is too large");
    parseXml(*stream, handler);
    return true;
  }

  void load() {
    std::string workbookPart = findMainDocument(*zip_);
    if (workbookPart.empty()) workbookPart = "xl/workbook.xml";
    // A named part missing from the package falls back to the usual place. Only when that is
    // absent too is the file no workbook.
    if (!zip_->contains(workbookPart)) {
      if (!zip_->contains("xl/workbook.xml")) {
        throw FormatError(FailureKind::NotAWorkbook, "it is a zip package, but holds no workbook");
      }
      workbookPart = "xl/workbook.xml";
    }
    WorkbookPartReader book;
    // The result is not needed: the part is known to be in the package by here.
    parseSmallPart(workbookPart, book);
    date1904_ = book.date1904;

    RelationshipsReader rels(workbookPart);
    // No sheet can be found without these relationships, so their absence is damage, while a
    // missing styles or shared strings part is not.
    if (!parseSmallPart(relsPathFor(workbookPart), rels)) {
      damaged("the workbook's list of parts (" + relsPathFor(workbookPart) + ") is missing");
    }
    auto [sharedPart, stylesPart] = findWorkbookParts(rels, workbookPart, ".xml");

    // Each worksheet part is read once: a few bytes of workbook part naming one large
    // sheet a million times would otherwise keep the reader busy for days.
    std::unordered_set<std::int64_t> parts;
    // An empty sheet list starts out unreadable, so it fails below. A list made only of chart,
    // dialog or macro sheets, or of entries with no id, reads as an empty workbook.
    bool unreadable = book.sheets.empty();
    for (const auto& entry : book.sheets) {
      // Old module sheets kept in the sheet list have no part behind them, and no cells.
      if (entry.relId.empty()) continue;
      auto it = rels.rels.find(entry.relId);
      if (it == rels.rels.end()) damaged("the sheet \"" + entry.name + "\" has no part");
      // Chart sheets, dialog sheets and macro sheets hold no worksheet cells to read.
      if (!endsWith(it->second.type, "/worksheet")) {
        // A type that is neither a worksheet nor a known cell-less kind matters only if no
        // worksheet is found at all.
        if (!holdsNoCells(it->second.type)) unreadable = true;
        continue;
      }
      sheets_.push_back({entry.name, it->second.target});
      std::int64_t index = zip_->find(it->second.target);
      if (index < 0) damaged("the worksheet " + it->second.target + " is missing from the package");
      // Duplicates are found by the member's index in the archive, not by the target text.
      if (!parts.insert(index).second) {
        damaged("two sheets name the same worksheet part (" + it->second.target + ")");
      }
      // Declared sizes are known before any sheet is read, so they give readFraction() its total.
      totalBytes_ += zip_->declaredSize(index);
    }
    // A workbook always has a sheet. One whose sheets all lead nowhere readable is
    // broken, not empty: counting it as empty would hide that its words were lost.
    if (sheets_.empty() && unreadable) damaged("no sheet of the workbook can be read");

    StylesReader styles;
    // A missing styles part leaves styleClasses_ empty, so every cell reads as plain.
    parseSmallPart(stylesPart, styles);
    styleClasses_.reserve(styles.formatIds.size());
    for (int id : styles.formatIds) {
      auto custom = styles.customFormats.find(id);
      // A custom format with the same id takes precedence over the built-in format of that id.
      styleClasses_.push_back(custom != styles.customFormats.end() ? custom->second
                                                                   : classifyBuiltinFormat(id));
    }

    std::int64_t sharedIndex = zip_->find(sharedPart);
    // Shared strings are optional, and the table is complete before readCells() can run.
    if (sharedIndex >= 0) {
      shared_.setPackageSize(zip_->archiveSize());
      auto stream = zip_->openInPieces(sharedIndex);
      scanXml(*stream, shared_);
    }
  }

  std::unique_ptr<ZipArchive> zip_;
  std::vector<Sheet> sheets_;
  std::vector<FormatClass> styleClasses_;
  SharedStrings shared_;
  bool date1904_ = false;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t doneBytes_ = 0;
  // Stream of the sheet being read, or null between sheets; this object does not own it.
  const ZipMemberStream* current_ = nullptr;
};

void SheetReader::startElement(std::string_view name, const XmlAttributes& a) {
  // Nothing is read as a row or cell outside sheetData, before it or after it.
  if (!inSheetData_) {
    if (name == "sheetData") inSheetData_ = true;
    return;
  }
  if (name == "c") {
    inCell_ = true;
    haveValue_ = false;
    buffer_.clear();
    value_.clear();
    std::uint32_t r = 0, c = 0;
    const std::string_view* ref = a.find("r");
    // A reference that parses places the cell. Otherwise the cell goes into the current row, one
    // column right of the previous cell, or into column 0 as the row's first cell.
    if (ref && parseReference(*ref, r, c)) {
      cellRow_ = r;
      column_ = c;
    } else {
      cellRow_ = haveRow_ ? row_ : 0;
      column_ = haveColumn_ ? column_ + 1 : 0;
      if (column_ >= kMaxColumns) damaged("a row holds more cells than a sheet has columns");
    }
    haveColumn_ = true;
    std::string_view t = a.value("t", "n");
    // "s" and "str" share a first letter, so str becomes 'S' and inlineStr 'i'. Every other type
    // keeps its first letter, and an empty t attribute counts as a number.
    type_ = t == "str" ? 'S' : t == "inlineStr" ? 'i' : t.empty() ? 'n' : t[0];
    std::string_view s = a.value("s");
    style_ = 0;
    // A style that does not parse stays 0, the first cellXfs entry.
    if (!s.empty()) std::from_chars(s.data(), s.data() + s.size(), style_);
  } else if (name == "row") {
    std::string_view r = a.value("r");
    std::uint32_t number = 0;
    auto parsed = std::from_chars(r.data(), r.data() + r.size(), number);
    // A number too large even to hold is past the sheet's end, not a missing number.
    if (parsed.ec == std::errc::result_out_of_range)
      damaged("a row number lies outside the sheet (" + std::string(r) + ")");
    // An absent, zero or unparsable number puts the row right after the previous one, or at row 0
    // first. Example: r="4", then two rows with no number, gives rows 3, 4 and 5.
    if (!r.empty() && parsed.ec == std::errc() && number >= 1) {
      if (number > kMaxRows)
        damaged("a row number lies outside the sheet (" + std::string(r) + ")");
      row_ = number - 1;
    } else {
      row_ = haveRow_ ? row_ + 1 : 0;
      if (row_ >= kMaxRows) damaged("the sheet holds more rows than a sheet can");
    }
    haveRow_ = true;
    // Each row restarts the column count for cells without a reference.
    haveColumn_ = false;
  } else if (!inCell_) {
    return;
  } else if (name == "v") {
    collect_ = true;
    buffer_.clear();
  } else if (name == "is") {
    inInline_ = true;
  } else if (name == "rPh") {
    ++phonetic_;
  } else if (name == "t" && inInline_ && phonetic_ == 0) {
    collect_ = true;
    buffer_.clear();
  }
}

void SheetReader::endElement(std::string_view name) {
  if (!inSheetData_) return;
  // The v text is kept raw; finishCell() decides by the cell's type whether it is decoded.
  if (name == "v" && collect_) {
    collect_ = false;
    value_.swap(buffer_);  // buffer_ is cleared before it collects again
    haveValue_ = true;
  } else if (name == "t" && collect_) {
    collect_ = false;
    decodeEscapes(buffer_);
    // Runs are decoded one at a time and joined, with a cap after each so value_ stays bounded.
    value_ += buffer_;
    capCellText(value_);
    haveValue_ = true;
  } else if (name == "rPh") {
    --phonetic_;
  } else if (name == "is") {
    inInline_ = false;
  } else if (name == "c") {
    finishCell();
    inCell_ = false;
  } else if (name == "sheetData") {
    inSheetData_ = false;
  }
}

void SheetReader::finishCell() {
  // A cell with no v or inline text hands nothing on, whatever its type.
  if (!haveValue_) return;
  CellValue value;
  switch (type_) {
    case 's': {
      const SharedStrings& sst = book_.sharedStrings();
      std::uint64_t index = 0;
      std::string_view v = value_;
      // Only trailing spaces are trimmed: "12  " reads index 12, while " 12" or "12a" is damage.
      while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
      // A value that is empty or only spaces is an empty cell rather than damage.
      if (v.empty()) return;  // an empty shared-string cell holds nothing
      if (ec != std::errc() || p != v.data() + v.size() || index >= sst.size()) {
        damaged("a cell refers to shared string " + value_ + ", which does not exist");
      }
      // Passing the index marks the text as shared, so the assembler does not copy it.
      value = CellValue::makeText(sst.at(index), static_cast<std::int32_t>(index));
      break;
    }
    case 'S':
      // A formula's string result comes raw from v, so it is decoded and capped here.
      finishCellText(value_);
      value = CellValue::makeText(value_);
      break;
    case 'i':
      value = CellValue::makeText(value_);
      break;
    case 'b':
      // Anything but "0", "false" or nothing is true.
      value = CellValue::makeBoolean(!(value_ == "0" || value_ == "false" || value_.empty()));
      break;
    case 'e':
      value = CellValue::makeError();
      break;
    case 'd': {
      // The cell has no other text to show: a date that does not exist is damage.
      auto date = parseIsoDateTime(value_);
      if (!date) damaged("a date cell holds no date (" + value_ + ")");
      value = CellValue::makeDate(*date);
      break;
    }
    // Takes "n" and every type letter not matched above.
    default: {
      if (value_.empty()) return;
      if (auto number = parseXmlNumber(value_)) {
        value = typedNumber(*number, book_.styleClass(style_), book_.date1904());
      } else {
        // A value that does not parse as a number is kept as text rather than dropped.
        capCellText(value_);
        value = CellValue::makeText(value_);
      }
      break;
    }
  }
  // Cells go on in the order the part stores them; the assembler puts them in reading order.
  out_.cell(cellRow_, column_, value);
}

}  // namespace

// The constructor loads the package, so broken required parts fail here, before any cell is read.
std::unique_ptr<WorkbookFile> openOoxml(std::unique_ptr<ZipArchive> zip) {
  return std::make_unique<OoxmlWorkbook>(std::move(zip));
}

}  // namespace lexitally::workbook
