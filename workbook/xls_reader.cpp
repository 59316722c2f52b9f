#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "workbook/backends.h"
#include "workbook/biff_records.h"
#include "workbook/number_format.h"
#include "workbook/ole_stream.h"
#include "workbook/row_assembler.h"
#include "workbook/sheet_limits.h"
#include "workbook/utf8.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

using namespace biff;

// Substream types named in a BOF record.
constexpr std::uint16_t kGlobalsStream = 0x0005;
constexpr std::uint16_t kVbModuleStream = 0x0006;
constexpr std::uint16_t kWorksheetStream = 0x0010;
constexpr std::uint16_t kChartStream = 0x0020;
constexpr std::uint16_t kMacroStream = 0x0040;
constexpr std::uint16_t kWorkspaceStream = 0x0100;

struct SheetEntry {
  std::string rawName;  // as stored: unicode already decoded in BIFF8, code page bytes before
  std::string name;
  std::size_t offset = 0;
  bool worksheet = true;
};

struct FormatEntry {
  std::uint16_t index;
  std::string rawCode;
  bool cut = false;  // the code ran past its record
};

// The shared strings' text and their index (a span and a view per string) together: a
// table of empty strings costs memory through the index alone.
constexpr std::size_t kSharedStringIndexBytes =
    sizeof(std::pair<std::size_t, std::size_t>) + sizeof(std::string_view);

// Puts the cells of one worksheet in reading order, leaving out those past the last column
// and cutting text to the characters a cell keeps (a string here may hold 65,535).
class SheetCells {
 public:
  explicit SheetCells(CellVisitor& visitor) : rows_(visitor) {}
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) {
    if (column >= kMaxColumns) return;
    if (value.type == ValueType::Text && value.text.size() > kMaxCellCharacters) {
      CellValue cut = value;
      cut.text = value.text.substr(0, utf16Prefix(value.text, kMaxCellCharacters));
      rows_.cell(row, column, cut);
      return;
    }
    rows_.cell(row, column, value);
  }
  RowAssembler& assembler() { return rows_; }

 private:
  RowAssembler rows_;
};

std::string baseNameWithoutExtension(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// Built-in formats of versions 2 and 3, before the fraction formats moved the dates up.
FormatClass classifyEarlyBuiltin(int index) {
  if (index >= 12 && index <= 20) return FormatClass::Date;
  if (index >= 5 && index <= 8) return FormatClass::Currency;
  return FormatClass::Plain;
}

class XlsWorkbook final : public WorkbookFile {
 public:
  XlsWorkbook(std::vector<std::uint8_t> stream, bool namedWorkbook, std::string bareSheetName)
      : stream_(std::move(stream)),
        namedWorkbook_(namedWorkbook),
        bareSheetName_(std::move(bareSheetName)) {
    open();
  }

  void readCells(CellVisitor& visitor) override;
  double readFraction() const override {
    return stream_.empty() ? 1.0
                           : static_cast<double>(position_.load(std::memory_order_relaxed)) /
                                 static_cast<double>(stream_.size());
  }
  std::size_t sharedStringCount() const override { return shared_.size(); }
  std::string_view sharedString(std::size_t index) const override { return shared_[index]; }

 private:
  void open();
  void readGlobals(RecordCursor& cursor);
  // Follows one sheet's substream to its EOF, checking its records, and tells whether it
  // is a worksheet that counts. With `workbookRecords`, the records that belong to the
  // workbook as a whole are taken from it (streams of one sheet only).
  // Returns the offset after the sheet's EOF in `end`.
  bool scanSheet(std::size_t offset, bool workbookRecords, std::size_t& end);
  // Scans every worksheet named in the globals. Their substreams may not overlap: each
  // byte is then looked at once, however many sheets a hostile file names.
  void scanWorksheets();
  // Handles records that describe the workbook; false for any other record.
  bool takeWorkbookRecord(const Record& r);
  void readSharedStrings(const Record& sst, RecordCursor& cursor);
  void finishFormats();
  void readSheet(const SheetEntry& sheet, CellVisitor& visitor);
  void readSheetRecords(const SheetEntry& sheet, SheetCells& rows);

  CellValue numberIn(double value, std::uint16_t xf) const {
    if (!cutFormats_.empty() && xf < xfFormat_.size()) refuseCutFormat(xfFormat_[xf]);
    FormatClass format = xf < xfClass_.size() ? xfClass_[xf] : FormatClass::Plain;
    return typedNumber(value, format, date1904_);
  }
  // Whether a number is a date or currency depends on its format's code: one cut short
  // cannot tell.
  void refuseCutFormat(std::uint16_t formatIndex) const {
    if (cutFormats_.count(formatIndex) != 0 && !builtinClassHolds(formatIndex)) {
      damaged("a number's format is cut short by the end of its record");
    }
  }
  // The built-in currency and date formats keep their meaning whatever code the file
  // spells out for them.
  bool builtinClassHolds(std::uint16_t formatIndex) const;
  CellValue numberInFormat(double value, std::uint16_t formatIndex) const;
  FormatClass classOfFormat(std::uint16_t formatIndex) const;
  void byteString(const std::uint8_t* bytes, std::size_t n, std::string& out) const {
    decoder_->append(bytes, n, out);
  }
  // The text of a LABEL-like record body after its cell header.
  void labelText(FieldReader& r, bool byteLength, std::string& out) const;

  std::vector<std::uint8_t> stream_;
  bool namedWorkbook_;
  std::string bareSheetName_;
  std::atomic<std::size_t> position_{0};

  int biff_ = 8;  // 2, 3, 4, 5 (also 7) or 8
  std::uint16_t codePage_ = 1252;
  bool date1904_ = false;
  std::unique_ptr<CodePageDecoder> decoder_;
  std::vector<FormatEntry> formats_;
  std::vector<std::uint16_t> xfFormat_;
  std::unordered_map<std::uint16_t, FormatClass> formatClass_;
  std::unordered_set<std::uint16_t> cutFormats_;
  std::vector<FormatClass> xfClass_;
  std::vector<SheetEntry> sheets_;
  std::string sharedText_;
  std::vector<std::string_view> shared_;
};

void XlsWorkbook::open() {
  RecordCursor cursor(stream_.data(), stream_.size(), 0);
  Record bof;
  if (!cursor.next(bof) || !isBof(bof.id) || bof.size < 4) {
    damaged("the workbook stream does not start with a BOF record");
  }
  FieldReader r(bof);
  std::uint16_t version = r.u16();
  std::uint16_t type = r.u16();
  switch (bof.id) {
    case kBof2:
      biff_ = 2;
      break;
    case kBof3:
      biff_ = 3;
      break;
    case kBof4:
      biff_ = 4;
      break;
    default:
      biff_ = version == 0x0600                    ? 8
              : version == 0x0500                  ? 5
              : (bof.size >= 16 || namedWorkbook_) ? 8
                                                   : 5;
      break;
  }
  if (type == kGlobalsStream && biff_ >= 5) {
    readGlobals(cursor);
    finishFormats();
    scanWorksheets();
  } else if (type == kWorksheetStream) {
    // A stream that holds one worksheet and no workbook globals (versions 2 to 4, and
    // files written as a single sheet).
    sheets_.push_back({{}, bareSheetName_, 0, true});
    std::size_t end = 0;
    sheets_.back().worksheet = scanSheet(0, true, end);
    finishFormats();
  } else if (type == kWorkspaceStream && biff_ == 4) {
    throw FormatError(
        FailureKind::Unsupported,
        "it is a version 4 workbook (BIFF4W), a legacy format this program does not read");
  } else if (type == kWorkspaceStream) {
    throw FormatError(FailureKind::Unsupported, "it is a workspace file, which holds no cells");
  } else if (type == kChartStream || type == kMacroStream || type == kVbModuleStream) {
    // A chart or macro sheet on its own holds no worksheet.
  } else {
    throw FormatError(FailureKind::Unsupported,
                      "the legacy workbook holds an unknown kind of sheet");
  }
}

bool XlsWorkbook::takeWorkbookRecord(const Record& r) {
  FieldReader f(r);
  switch (r.id) {
    case kFilePass:
      throw FormatError(FailureKind::PasswordProtected, "the workbook is password-protected");
    case kCodePage:
      codePage_ = f.u16();
      return true;
    case kDateMode:
      date1904_ = f.u16() != 0;
      return true;
    case kFormat2:
    case kFormat: {
      FormatEntry entry{static_cast<std::uint16_t>(formats_.size()), {}, false};
      if (biff_ >= 5) {
        entry.index = f.u16();
      } else if (r.id == kFormat) {
        f.skip(2);  // version 4 keeps the index implicit, by order
      }
      // Some writers declare a code longer than the record holds. No value depends on a
      // format no cell uses: the code is cut at the record's end, and a number shown in
      // it is refused (see numberIn).
      if (biff_ >= 8) {
        std::size_t count = f.u16();
        entry.cut = !readUnicodeCharsCut(f, count, entry.rawCode);
      } else {
        std::size_t count = f.u8();
        std::size_t fit = std::min(count, f.remaining());
        const std::uint8_t* bytes = f.bytes(fit);
        entry.rawCode.assign(reinterpret_cast<const char*>(bytes), fit);
        entry.cut = fit != count;
      }
      formats_.push_back(std::move(entry));
      return true;
    }
    case kXf:
      f.skip(2);
      xfFormat_.push_back(f.u16());
      return true;
    case kXf3:
    case kXf4:
      f.skip(1);
      xfFormat_.push_back(f.u8());
      return true;
    case kXf2:
      f.skip(2);
      xfFormat_.push_back(f.u8() & 0x3F);
      return true;
    default:
      return false;
  }
}

void XlsWorkbook::readGlobals(RecordCursor& cursor) {
  Record r;
  while (cursor.next(r)) {
    if (takeWorkbookRecord(r)) continue;
    switch (r.id) {
      case kEof:
        return;
      case kSst:
        if (biff_ >= 8) readSharedStrings(r, cursor);
        break;
      case kBoundSheet: {
        if (sheets_.size() == kMaxSheets)
          damaged("the workbook lists more sheets than it can hold");
        FieldReader f(r);
        SheetEntry sheet;
        sheet.offset = f.u32();
        f.skip(1);  // visibility: hidden and very hidden sheets count as well
        std::uint8_t type = f.u8();
        sheet.worksheet = type == 0;
        std::size_t count = f.u8();
        if (biff_ >= 8) {
          readUnicodeChars(f, count, sheet.name);
        } else {
          const std::uint8_t* bytes = f.bytes(count);
          sheet.rawName.assign(reinterpret_cast<const char*>(bytes), count);
        }
        sheets_.push_back(std::move(sheet));
        break;
      }
      default:
        break;
    }
  }
  damaged("the workbook stream ends inside the workbook globals");
}

void XlsWorkbook::readSharedStrings(const Record& sst, RecordCursor& cursor) {
  // A second table replaces the first.
  sharedText_.clear();
  shared_.clear();
  ContinuedReader reader;
  reader.addSegment(sst.data, sst.size);
  Record r;
  while (cursor.peekId() == kContinue && cursor.next(r))
    reader.addSegment(r.data, r.size);
  reader.skip(4);  // total number of references
  std::uint32_t declared = reader.u32();
  // The declared count is not always right: trust the strings that are there, and let
  // the count only guide the reservation, bounded by what the bytes can hold.
  std::size_t bound = std::min<std::size_t>(
      {declared, reader.remaining() / 3, kMaxSharedStringBytes / kSharedStringIndexBytes});
  shared_.reserve(bound);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(bound);
  // A character takes at most two bytes of the records and three of UTF-8 (one byte of
  // a compressed string two): reserving for what the records can give keeps the text from
  // being copied as it grows, past the bound on the way. Pages never written take no memory.
  sharedText_.reserve(std::min<std::size_t>(reader.remaining() * 2, kMaxSharedStringBytes));
  while (!reader.atEnd()) {
    std::size_t start = sharedText_.size();
    reader.unicodeString(sharedText_);
    if (sharedText_.size() - start > kMaxCellCharacters) {
      std::string one = sharedText_.substr(start);
      capCellText(one);
      sharedText_.replace(start, std::string::npos, one);
    }
    spans.emplace_back(start, sharedText_.size() - start);
    if (sharedText_.size() + kSharedStringIndexBytes * spans.size() > kMaxSharedStringBytes)
      damaged("the shared strings are too large");
  }
  for (const auto& [start, length] : spans) {
    shared_.push_back(std::string_view(sharedText_).substr(start, length));
  }
}

void XlsWorkbook::finishFormats() {
  decoder_ = std::make_unique<CodePageDecoder>(codePage_);
  for (SheetEntry& sheet : sheets_) {
    if (!sheet.rawName.empty()) {
      byteString(reinterpret_cast<const std::uint8_t*>(sheet.rawName.data()), sheet.rawName.size(),
                 sheet.name);
    }
  }
  for (const FormatEntry& entry : formats_) {
    std::string code;
    if (biff_ >= 8) {
      code = entry.rawCode;
    } else {
      byteString(reinterpret_cast<const std::uint8_t*>(entry.rawCode.data()), entry.rawCode.size(),
                 code);
    }
    formatClass_[entry.index] = classifyFormatCode(code);
    if (entry.cut) {
      cutFormats_.insert(entry.index);
    } else {
      cutFormats_.erase(entry.index);
    }
  }
  xfClass_.reserve(xfFormat_.size());
  for (std::uint16_t format : xfFormat_)
    xfClass_.push_back(classOfFormat(format));
}

bool XlsWorkbook::builtinClassHolds(std::uint16_t formatIndex) const {
  // (The currency symbol is often written in quotes.)
  FormatClass builtin =
      biff_ <= 3 ? classifyEarlyBuiltin(formatIndex) : classifyBuiltinFormat(formatIndex);
  return builtin != FormatClass::Plain && (biff_ >= 5 || (formatIndex >= 5 && formatIndex <= 8));
}

FormatClass XlsWorkbook::classOfFormat(std::uint16_t formatIndex) const {
  FormatClass builtin =
      biff_ <= 3 ? classifyEarlyBuiltin(formatIndex) : classifyBuiltinFormat(formatIndex);
  if (builtinClassHolds(formatIndex)) return builtin;
  auto it = formatClass_.find(formatIndex);
  if (it != formatClass_.end()) return it->second;
  return builtin;
}

CellValue XlsWorkbook::numberInFormat(double value, std::uint16_t formatIndex) const {
  if (!cutFormats_.empty()) refuseCutFormat(formatIndex);
  return typedNumber(value, classOfFormat(formatIndex), date1904_);
}

void XlsWorkbook::scanWorksheets() {
  std::vector<SheetEntry*> byOffset;
  for (SheetEntry& sheet : sheets_) {
    if (sheet.worksheet) byOffset.push_back(&sheet);
  }
  std::sort(byOffset.begin(), byOffset.end(),
            [](const SheetEntry* a, const SheetEntry* b) { return a->offset < b->offset; });
  std::size_t previousEnd = 0;
  for (SheetEntry* sheet : byOffset) {
    if (sheet->offset < previousEnd) damaged("two worksheets overlap in the workbook stream");
    sheet->worksheet = scanSheet(sheet->offset, false, previousEnd);
  }
}

bool XlsWorkbook::scanSheet(std::size_t offset, bool workbookRecords, std::size_t& end) {
  if (offset >= stream_.size()) damaged("a worksheet lies outside the workbook stream");
  RecordCursor cursor(stream_.data(), stream_.size(), offset);
  Record r;
  if (!cursor.next(r) || !isBof(r.id)) damaged("a worksheet does not start with a BOF record");
  // Only the kinds known not to be worksheets are left out; odd producers write other
  // values for a plain worksheet.
  std::uint16_t type = r.size >= 4 ? FieldReader(r.data + 2, 2).u16() : kWorksheetStream;
  bool worksheet = type != kChartStream && type != kMacroStream && type != kVbModuleStream;
  int depth = 1;
  while (cursor.next(r)) {
    if (isBof(r.id)) {
      ++depth;
    } else if (r.id == kEof) {
      if (--depth == 0) {
        end = cursor.position();
        return worksheet;
      }
    } else if (depth == 1) {
      if (r.id == kWsBool && r.size >= 1 && (r.data[0] & 0x10) != 0) worksheet = false;
      if (workbookRecords) takeWorkbookRecord(r);
    }
  }
  damaged("the workbook stream ends inside a worksheet");
}

void XlsWorkbook::labelText(FieldReader& r, bool byteLength, std::string& out) const {
  std::size_t count = byteLength ? r.u8() : r.u16();
  if (biff_ >= 8) {
    // Some writers leave out the options byte of an empty text; nothing else may be
    // missing.
    if (count == 0 && r.remaining() == 0) return;
    readUnicodeChars(r, count, out);
  } else {
    byteString(r.bytes(count), count, out);
  }
  capCellText(out);
}

void XlsWorkbook::readCells(CellVisitor& visitor) {
  for (const SheetEntry& sheet : sheets_) {
    if (sheet.worksheet) readSheet(sheet, visitor);
  }
  position_.store(stream_.size(), std::memory_order_relaxed);
}

void XlsWorkbook::readSheet(const SheetEntry& sheet, CellVisitor& visitor) {
  visitor.beginSheet(sheet.name);
  SheetCells rows(visitor);
  readSheetInOrder(rows.assembler(), [&] { readSheetRecords(sheet, rows); });
}

void XlsWorkbook::readSheetRecords(const SheetEntry& sheet, SheetCells& rows) {
  RecordCursor cursor(stream_.data(), stream_.size(), sheet.offset);
  Record r;
  cursor.next(r);  // the BOF, checked when the workbook was opened
  int depth = 1;
  std::string text;
  // A formula whose cached result is a string gets it from the STRING record after it.
  bool stringPending = false;
  std::uint16_t pendingRow = 0, pendingColumn = 0;

  while (cursor.next(r)) {
    position_.store(cursor.position(), std::memory_order_relaxed);
    if (isBof(r.id)) {
      ++depth;
      continue;
    }
    if (r.id == kEof) {
      if (--depth == 0) break;
      continue;
    }
    if (depth != 1) continue;  // an embedded chart
    FieldReader f(r);
    switch (r.id) {
      case kLabelSst: {
        std::uint16_t row = f.u16(), column = f.u16();
        f.skip(2);
        std::uint32_t index = f.u32();
        if (index >= shared_.size())
          damaged("a cell refers to a shared string that does not exist");
        rows.cell(row, column,
                  CellValue::makeText(shared_[index], static_cast<std::int32_t>(index)));
        stringPending = false;
        break;
      }
      case kNumber: {
        std::uint16_t row = f.u16(), column = f.u16(), xf = f.u16();
        rows.cell(row, column, numberIn(f.f64(), xf));
        stringPending = false;
        break;
      }
      case kRk: {
        std::uint16_t row = f.u16(), column = f.u16(), xf = f.u16();
        rows.cell(row, column, numberIn(decodeRk(f.u32()), xf));
        stringPending = false;
        break;
      }
      case kMulRk: {
        std::uint16_t row = f.u16(), column = f.u16();
        std::size_t count = (r.size - 4) / 6;  // the last column closes the record
        for (std::size_t i = 0; i < count; ++i) {
          std::uint16_t xf = f.u16();
          double value = decodeRk(f.u32());
          rows.cell(row, static_cast<std::uint32_t>(column + i), numberIn(value, xf));
        }
        stringPending = false;
        break;
      }
      case kLabel:
      case kRString: {
        std::uint16_t row = f.u16(), column = f.u16();
        f.skip(2);
        text.clear();
        labelText(f, false, text);
        rows.cell(row, column, CellValue::makeText(text));
        stringPending = false;
        break;
      }
      case kBoolErr: {
        std::uint16_t row = f.u16(), column = f.u16();
        f.skip(2);
        std::uint8_t value = f.u8();
        bool error = f.u8() != 0;
        rows.cell(row, column, error ? CellValue::makeError() : CellValue::makeBoolean(value != 0));
        stringPending = false;
        break;
      }
      case kFormula:
      case kFormula3:
      case kFormula4: {
        std::uint16_t row = f.u16(), column = f.u16(), xf = 0, format = 0;
        bool early = biff_ == 2 && r.id == kFormula;
        if (early) {
          f.skip(1);
          format = f.u8() & 0x3F;
          f.skip(1);
        } else {
          xf = f.u16();
        }
        const std::uint8_t* result = f.bytes(8);
        stringPending = false;
        if (result[6] == 0xFF && result[7] == 0xFF) {
          switch (result[0]) {
            case 0:
              stringPending = true;
              pendingRow = row;
              pendingColumn = column;
              break;
            case 1:
              rows.cell(row, column, CellValue::makeBoolean(result[2] != 0));
              break;
            case 2:
              rows.cell(row, column, CellValue::makeError());
              break;
            case 3:
              rows.cell(row, column, CellValue::makeText(""));
              break;
            default:
              break;
          }
        } else {
          double value = FieldReader(result, 8).f64();
          rows.cell(row, column, early ? numberInFormat(value, format) : numberIn(value, xf));
        }
        break;
      }
      case kString:
      case kString2: {
        if (!stringPending) break;
        stringPending = false;
        text.clear();
        if (biff_ >= 8) {
          ContinuedReader reader;
          reader.addSegment(r.data, r.size);
          while (cursor.peekId() == kContinue && cursor.next(r))
            reader.addSegment(r.data, r.size);
          std::size_t count = reader.u16();
          if (count > 0 || !reader.atEnd()) {
            std::uint8_t options = reader.u8();
            reader.unicodeChars(count, (options & 0x01) != 0, text);
            capCellText(text);
          }
        } else {
          labelText(f, r.id == kString2, text);
        }
        rows.cell(pendingRow, pendingColumn, CellValue::makeText(text));
        break;
      }
      case kInteger2:
      case kNumber2:
      case kLabel2:
      case kBoolErr2: {
        if (biff_ != 2) break;
        std::uint16_t row = f.u16(), column = f.u16();
        f.skip(1);
        std::uint16_t format = f.u8() & 0x3F;
        f.skip(1);
        stringPending = false;
        if (r.id == kInteger2) {
          rows.cell(row, column, numberInFormat(f.u16(), format));
        } else if (r.id == kNumber2) {
          rows.cell(row, column, numberInFormat(f.f64(), format));
        } else if (r.id == kLabel2) {
          text.clear();
          labelText(f, true, text);
          rows.cell(row, column, CellValue::makeText(text));
        } else {
          std::uint8_t value = f.u8();
          bool error = f.u8() != 0;
          rows.cell(row, column,
                    error ? CellValue::makeError() : CellValue::makeBoolean(value != 0));
        }
        break;
      }
      default:
        break;
    }
  }
  if (depth != 0) damaged("the workbook stream ends inside a worksheet");
}

}  // namespace

std::unique_ptr<WorkbookFile> openXls(const std::string& path) {
  WorkbookStream stream = readWorkbookStream(path);
  return std::make_unique<XlsWorkbook>(std::move(stream.bytes), stream.namedWorkbook,
                                       baseNameWithoutExtension(path));
}

std::unique_ptr<WorkbookFile> openBareBiff(const std::string& path) {
  return std::make_unique<XlsWorkbook>(readBareStream(path), false, baseNameWithoutExtension(path));
}

}  // namespace lexitally::workbook
