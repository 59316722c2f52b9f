#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "workbook/backends.h"
#include "workbook/number_format.h"
#include "workbook/ooxml_relationships.h"
#include "workbook/row_assembler.h"
#include "workbook/shared_string_table.h"
#include "workbook/sheet_limits.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"

// The binary workbook: an Office Open XML package whose workbook, worksheet, shared strings
// and styles parts hold records instead of XML. A record is a type (one or two bytes of
// seven bits each), a size (one to four bytes of seven bits each) and that many bytes.
namespace lexitally::workbook {
namespace {

// Workbook and styles parts are read whole into small tables.
constexpr std::size_t kMaxSmallPart = 64u << 20;
// The part of a record's body held in memory: room for the fields read here (a cell, and
// two strings of kMaxCellCharacters characters with their lengths). The rest is skipped unread,
// so a record that claims hundreds of megabytes costs no more memory than a small one.
constexpr std::size_t kMaxRecordHead = 64 + 2 * (4 + 2 * kMaxCellCharacters);

enum RecordType : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kFormat = 44,
  kExtendedFormat = 47,
  kCellRichString = 62,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kWorkbookProperties = 153,
  kBundleSheet = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The one place UTF-16 text becomes UTF-8: a string of `units` little-endian code units, of
// which at most kMaxCellCharacters are kept (and `p` needs to hold no more), never cutting a
// surrogate pair; unpaired surrogates become U+FFFD.
void appendUtf16(const std::uint8_t* p, std::size_t units, std::string& out) {
  if (units > kMaxCellCharacters) {
    units = kMaxCellCharacters;
    std::uint16_t last = p[2 * (units - 1)] | (p[2 * (units - 1) + 1] << 8);
    if (last >= 0xD800 && last <= 0xDBFF) --units;
  }
  appendUtf16Le(p, units, out);
}

// The records of one part, read as a stream: only a record's head stays in memory.
class RecordStream {
 public:
  RecordStream(ZipMemberStream& in, const std::string& part)
      : in_(in), part_(part), buffer_(std::size_t{1} << 16) {}

  // Reads the next record; false at the end of the part.
  bool next() {
    std::uint8_t b;
    if (!byte(b)) return false;
    type_ = b & 0x7F;
    if (b & 0x80) {
      if (!byte(b)) truncated();
      if (b & 0x80) damaged("a record type in " + part_ + " is longer than two bytes");
      type_ |= static_cast<std::uint32_t>(b & 0x7F) << 7;
    }
    size_ = 0;
    for (int i = 0;; ++i) {
      if (!byte(b)) truncated();
      size_ |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
      if (i == 3) damaged("a record size in " + part_ + " is longer than four bytes");
    }
    if (size_ > remaining()) {
      damaged("a record in " + part_ + " runs past the end of its part");
    }
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(size_, kMaxRecordHead));
    head_.resize(keep);
    take(head_.data(), keep);
    skip(size_ - keep);
    return true;
  }

  std::uint32_t type() const { return type_; }
  std::uint64_t size() const { return size_; }
  const std::vector<std::uint8_t>& head() const { return head_; }
  const std::string& part() const { return part_; }
  // Bytes of the part consumed so far.
  std::uint64_t position() const { return in_.position() - (end_ - pos_); }

 private:
  std::uint64_t remaining() const { return in_.size() - position(); }

  bool fill() {
    pos_ = 0;
    end_ = in_.read(reinterpret_cast<char*>(buffer_.data()), buffer_.size());
    return end_ > 0;
  }
  bool byte(std::uint8_t& b) {
    if (pos_ == end_ && !fill()) return false;
    b = buffer_[pos_++];
    return true;
  }
  void take(std::uint8_t* out, std::size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !fill()) truncated();
      std::size_t step = std::min(n, end_ - pos_);
      std::memcpy(out, buffer_.data() + pos_, step);
      out += step;
      pos_ += step;
      n -= step;
    }
  }
  void skip(std::uint64_t n) {
    while (n > 0) {
      if (pos_ == end_ && !fill()) truncated();
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
      pos_ += step;
      n -= step;
    }
  }
  [[noreturn]] void truncated() const { damaged("the part " + part_ + " ends inside a record"); }

  ZipMemberStream& in_;
  std::string part_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint32_t type_ = 0;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> head_;
};

// Reads the fields of one record's body, each checked against the record's bounds.
class Fields {
 public:
  explicit Fields(const RecordStream& r)
      : data_(r.head().data()), held_(r.head().size()), size_(r.size()), part_(r.part()) {}

  std::uint8_t u8() { return *bytes(1); }
  std::uint16_t u16() {
    const std::uint8_t* p = bytes(2);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t u32() { return le32(bytes(4)); }
  double f64() {
    double v;
    std::memcpy(&v, bytes(8), sizeof v);
    return v;
  }
  void skip(std::uint64_t n) {
    if (n > size_ - pos_) tooShort();
    pos_ += n;
  }
  // A string of a 32-bit character count and UTF-16 characters, appended to `out`. A
  // nullable string with the count 0xFFFFFFFF holds nothing.
  void wideString(std::string& out, bool nullable = false) {
    std::uint32_t count = u32();
    if (nullable && count == 0xFFFFFFFFu) return;
    std::uint64_t bytesNeeded = 2 * static_cast<std::uint64_t>(count);
    if (bytesNeeded > size_ - pos_) tooShort();
    std::size_t units = std::min<std::size_t>(count, kMaxCellCharacters);
    if (pos_ + 2 * units > held_) tooLarge();
    appendUtf16(data_ + pos_, count, out);
    pos_ += bytesNeeded;
  }
  // A string with formatting runs and phonetic text: only its plain text counts.
  void richString(std::string& out) {
    skip(1);  // which of formatting runs and phonetic text follow the text
    wideString(out);
  }

 private:
  const std::uint8_t* bytes(std::size_t n) {
    if (n > size_ - pos_) tooShort();
    if (pos_ + n > held_) tooLarge();
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] void tooShort() const {
    damaged("a record in " + part_ + " is shorter than what it holds");
  }
  [[noreturn]] void tooLarge() const {
    damaged("a record in " + part_ + " holds more than a workbook can");
  }

  const std::uint8_t* data_;
  std::size_t held_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  const std::string& part_;
};

class XlsbWorkbook : public WorkbookFile {
 public:
  explicit XlsbWorkbook(std::unique_ptr<ZipArchive> zip) : zip_(std::move(zip)) { load(); }

  void readCells(CellVisitor& visitor) override {
    RowAssembler rows(visitor);
    for (const auto& sheet : sheets_) {
      visitor.beginSheet(sheet.name);
      std::int64_t index = zip_->find(sheet.part);
      if (index < 0) damaged("the worksheet " + sheet.part + " is missing from the package");
      auto stream = zip_->open(index);
      RecordStream records(*stream, sheet.part);
      current_ = &records;
      try {
        readSheet(records, rows);
      } catch (const FormatError&) {
        // What was read before the damage is handed on, not held back with it.
        current_ = nullptr;
        rows.endSheet();
        throw;
      }
      rows.endSheet();
      doneBytes_ += stream->size();
      current_ = nullptr;
    }
  }

  double readFraction() const override {
    if (totalBytes_ == 0) return 0.0;
    double done = static_cast<double>(doneBytes_ + (current_ ? current_->position() : 0));
    return std::min(1.0, done / static_cast<double>(totalBytes_));
  }
  std::size_t sharedStringCount() const override { return shared_.size(); }
  std::string_view sharedString(std::size_t index) const override { return shared_.at(index); }

 private:
  struct Sheet {
    std::string name;
    std::string part;
  };

  // Opens a part that is read whole into tables; nullptr when it is missing.
  std::unique_ptr<ZipMemberStream> openSmallPart(const std::string& part) {
    std::int64_t index = zip_->find(part);
    if (index < 0) return nullptr;
    auto stream = zip_->open(index);
    if (stream->size() > kMaxSmallPart) damaged("the part " + part + " is too large");
    return stream;
  }

  void load() {
    std::string workbookPart = findMainDocument(*zip_);
    if (workbookPart.empty() || !zip_->contains(workbookPart)) workbookPart = "xl/workbook.bin";
    auto book = openSmallPart(workbookPart);
    if (!book) {
      throw FormatError(FailureKind::NotAWorkbook, "it is a zip package, but holds no workbook");
    }
    RelationshipsReader rels(workbookPart);
    std::string relsPart = relsPathFor(workbookPart);
    auto relsStream = openSmallPart(relsPart);
    if (!relsStream) damaged("the workbook's list of parts (" + relsPart + ") is missing");
    parseXml(*relsStream, rels);
    auto [sharedPart, stylesPart] = findWorkbookParts(rels, workbookPart, ".bin");

    // Each sheet is looked up as it comes, so that only worksheets are kept, and each
    // worksheet part is read once: a few bytes of workbook part naming one large sheet a
    // million times would otherwise keep the reader busy for days.
    std::unordered_set<std::int64_t> parts;
    std::string relId, name;
    RecordStream records(*book, workbookPart);
    while (records.next()) {
      Fields f(records);
      if (records.type() == kWorkbookProperties) {
        date1904_ = (f.u32() & 0x01) != 0;
        continue;
      }
      if (records.type() != kBundleSheet) continue;
      f.skip(8);  // visibility and tab id: hidden sheets count as well
      relId.clear();
      name.clear();
      f.wideString(relId, true);
      f.wideString(name);
      auto it = rels.rels.find(relId);
      if (it == rels.rels.end()) damaged("the sheet \"" + name + "\" has no part");
      // Chart sheets, dialog sheets and macro sheets hold no worksheet cells to read.
      if (!endsWith(it->second.type, "/worksheet")) continue;
      std::int64_t index = zip_->find(it->second.target);
      if (index < 0) damaged("the worksheet " + it->second.target + " is missing from the package");
      if (!parts.insert(index).second) {
        damaged("two sheets name the same worksheet part (" + it->second.target + ")");
      }
      sheets_.push_back({name, it->second.target});
      totalBytes_ += zip_->declaredSize(index);
    }

    if (auto styles = openSmallPart(stylesPart)) readStyles(*styles, stylesPart);
    std::int64_t sharedIndex = zip_->find(sharedPart);
    shared_.setPackageSize(zip_->archiveSize());
    if (sharedIndex >= 0) readSharedStrings(*zip_->open(sharedIndex), sharedPart);
  }

  // The number format of every cell style (the cell formats' list).
  void readStyles(ZipMemberStream& in, const std::string& part) {
    std::unordered_map<int, FormatClass> customFormats;
    std::vector<int> formatIds;
    bool inCellXfs = false;
    std::string code;
    RecordStream records(in, part);
    while (records.next()) {
      Fields f(records);
      switch (records.type()) {
        case kFormat: {
          int id = f.u16();
          code.clear();
          f.wideString(code);
          customFormats[id] = classifyFormatCode(code);
          break;
        }
        case kBeginCellXfs:
          inCellXfs = true;
          break;
        case kEndCellXfs:
          inCellXfs = false;
          break;
        case kExtendedFormat:
          if (inCellXfs) {
            f.skip(2);  // the parent style
            formatIds.push_back(f.u16());
          }
          break;
        default:
          break;
      }
    }
    styleClasses_.reserve(formatIds.size());
    for (int id : formatIds) {
      auto custom = customFormats.find(id);
      styleClasses_.push_back(custom != customFormats.end() ? custom->second
                                                            : classifyBuiltinFormat(id));
    }
  }

  void readSharedStrings(ZipMemberStream& in, const std::string& part) {
    std::string text;
    RecordStream records(in, part);
    while (records.next()) {
      if (records.type() != kSharedStringItem) continue;
      Fields f(records);
      text.clear();
      f.richString(text);
      shared_.add(text);
    }
  }

  // The one place a number meets its cell's format: dates by the workbook's date system.
  CellValue numberIn(double value, std::uint32_t style) const {
    // No cell holds a value that is not a number; such bits stand for no value.
    if (!std::isfinite(value)) return CellValue::makeError();
    FormatClass format = style < styleClasses_.size() ? styleClasses_[style] : FormatClass::Plain;
    return typedNumber(value, format, date1904_);
  }

  void readSheet(RecordStream& records, RowAssembler& rows) {
    bool inData = false;
    std::uint32_t row = 0;
    std::string text;
    while (records.next()) {
      std::uint32_t type = records.type();
      if (type == kBeginSheetData) {
        inData = true;
        continue;
      }
      if (type == kEndSheetData) {
        inData = false;
        continue;
      }
      if (!inData) continue;
      Fields f(records);
      if (type == kRowHeader) {
        row = f.u32();
        if (row >= kMaxRows)
          damaged("a row number lies outside the sheet (" + std::to_string(row) + ")");
        continue;
      }
      bool isCell = (type >= kCellRk && type <= kFormulaError) || type == kCellRichString;
      if (!isCell) continue;
      std::uint32_t column = f.u32();
      if (column >= kMaxColumns)
        damaged("a cell lies outside the sheet (column " + std::to_string(column) + ")");
      std::uint32_t style = f.u32() & 0xFFFFFF;
      CellValue value;
      switch (type) {
        case kCellRk:
          value = numberIn(decodeRk(f.u32()), style);
          break;
        case kCellReal:
        case kFormulaNumber:
          value = numberIn(f.f64(), style);
          break;
        case kCellBool:
        case kFormulaBool:
          value = CellValue::makeBoolean(f.u8() != 0);
          break;
        case kCellError:
        case kFormulaError:
          value = CellValue::makeError();
          break;
        case kCellString:
        case kFormulaString:
          text.clear();
          f.wideString(text);
          value = CellValue::makeText(text);
          break;
        case kCellRichString:
          text.clear();
          f.richString(text);
          value = CellValue::makeText(text);
          break;
        case kCellSharedString: {
          std::uint32_t index = f.u32();
          if (index >= shared_.size()) {
            damaged("a cell refers to shared string " + std::to_string(index) +
                    ", which does not exist");
          }
          value = CellValue::makeText(shared_.at(index), static_cast<std::int32_t>(index));
          break;
        }
        default:
          continue;
      }
      rows.cell(row, column, value);
    }
  }

  std::unique_ptr<ZipArchive> zip_;
  std::vector<Sheet> sheets_;
  std::vector<FormatClass> styleClasses_;
  SharedStringTable shared_;
  bool date1904_ = false;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t doneBytes_ = 0;
  const RecordStream* current_ = nullptr;
};

}  // namespace

bool isBinaryWorkbook(const ZipArchive& zip) {
  std::string main = findMainDocument(zip);
  if (!main.empty() && zip.contains(main)) return endsWithNoCase(main, ".bin");
  return zip.contains("xl/workbook.bin") && !zip.contains("xl/workbook.xml");
}

std::unique_ptr<WorkbookFile> openXlsb(std::unique_ptr<ZipArchive> zip) {
  return std::make_unique<XlsbWorkbook>(std::move(zip));
}

}  // namespace lexitally::workbook
