// lexitally-bench-generate: writes the reproducible benchmark workload. Every workbook is drawn
// from its own generator seeded by (seed, index), so the first N workbooks of a larger workload
// are byte-identical to a workload of N, and the same seed always yields the same bytes. The
// same seed gives the same cells as .xlsx (libxlsxwriter) and as .ods (content.xml written here).

#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/prng.h"

namespace {

using lexitally::bench::Prng;
namespace fs = std::filesystem;

// main fills these settings from the command line; the writers only read them.
struct Options {
  fs::path outDir;
  int workbooks = 20;
  int rows = 10000;
  std::uint64_t seed = 1;
  // Switches the .xlsx writer to libxlsxwriter's constant-memory mode, which writes strings inline
  // in the sheet rather than in a shared-string table; it does nothing for .ods.
  bool inlineStrings = false;
  bool ods = false;
  std::string dictionary = "/usr/share/dict/american-english";
};

// kSheetNames must have this many entries; each workbook gets every sheet, and each sheet gets
// options.rows data rows.
constexpr int kSheetsPerWorkbook = 2;
constexpr const char* kSheetNames[kSheetsPerWorkbook] = {"Orders", "Returns"};
// writeSheet treats column 2 as the amount, column 3 as the date and every other column as text,
// so reordering these headers changes what the columns hold.
constexpr const char* kHeaders[] = {"Customer",   "Subject", "Amount",
                                    "Order date", "Notes",   "Comment"};
// Text cells hold 1 to this many words; the count sets the workload's size (about 10 MB of
// sheet and shared-string XML per workbook at the defaults).
constexpr int kMaxWordsPerCell = 12;
// A fixed creation time: the current time would make every run's docProps differ.
constexpr std::time_t kCreated = 1704067200;  // 2024-01-01 00:00:00 UTC

// The dictionary's words in a seed-shuffled order, drawn with Zipf-like frequencies (rank r has
// weight 1/r), so a few words are very common and most are rare, as in real text. Shuffling
// first keeps the common words from all starting with "A".
class Vocabulary {
 public:
  // Reads one word per line, dropping a trailing carriage return and blank lines; an unreadable or
  // empty list throws.
  Vocabulary(const std::string& path, std::uint64_t seed) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the word list " + path);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) words_.push_back(line);
    }
    if (words_.empty()) throw std::runtime_error("the word list " + path + " is empty");
    // The shuffle uses the bare seed, the value a workbook of index 0 would use; workbooks start
    // at index 1.
    Prng prng(seed);
    // Walks from the end, swapping each position with one chosen uniformly at or before it.
    for (std::size_t i = words_.size() - 1; i > 0; --i) {
      std::swap(words_[i], words_[prng.below(i + 1)]);
    }
    cumulative_.reserve(words_.size());
    double total = 0;
    // cumulative_[r-1] holds the sum of 1/k for k = 1..r; for three words the sums are 1, 1.5 and
    // 1.833.
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      cumulative_.push_back(total);
    }
  }

  const std::string& draw(Prng& prng) const {
    // Scales a draw by the total weight and takes the first running sum above it. With sums 1, 1.5
    // and 1.833, a target of 1.2 picks index 1, and index 0 comes about 55% of the time (1 /
    // 1.833).
    const double target = prng.unit() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
    // When the target is not below the last sum, upper_bound returns end; the min clamps that case
    // to the last word.
    const auto index = std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1);
    return words_[index];
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

// N comes from the array's type, so adding a choice needs no count to change.
template <std::size_t N>
const char* pick(Prng& prng, const char* const (&choices)[N]) {
  return choices[prng.below(N)];
}

// One token of a text cell: mostly dictionary words, with the shapes that test a word splitter
// mixed in: contractions, codes with digits, hyphenated compounds, capitals and punctuation.
void appendToken(const Vocabulary& vocabulary, Prng& prng, std::string& out) {
  static constexpr const char* kContractions[] = {"Don't", "don't", "can't",   "won't", "it's",
                                                  "I'm",   "we'll", "they're", "isn't", "o'clock"};
  static constexpr const char* kPrefixes[] = {"e-", "re-", "co-", "non-", "self-", "pre-"};
  static constexpr const char* kPunctuation[] = {".", ",", ";", ":", "!", "?", "..."};

  // Marks where this token begins in out, so the case changes and wrapping below touch only the
  // new token.
  const std::size_t start = out.size();
  const double kind = prng.unit();
  // One draw picks the kind: 2% contractions, 3% codes, 4% prefixed words, 4% hyphenated pairs and
  // 87% plain words.
  if (kind < 0.02) {
    out += pick(prng, kContractions);
  } else if (kind < 0.05) {
    char code[32];
    // Five shapes with equal chance; the longest, such as A-999, fits the 32-byte buffer easily.
    switch (prng.below(5)) {
      case 0:
        std::snprintf(code, sizeof code, "%c-%d", static_cast<char>('A' + prng.below(26)),
                      static_cast<int>(prng.between(1, 999)));
        break;
      case 1:  // a year
        std::snprintf(code, sizeof code, "%d", static_cast<int>(prng.between(1950, 2030)));
        break;
      case 2: {  // 3rd
        const int n = static_cast<int>(prng.between(1, 31));
        // 11, 12 and 13 take "th"; 21 gives 21st, 22 gives 22nd, 23 gives 23rd and 31 gives 31st.
        const char* suffix = (n % 10 == 1 && n != 11)   ? "st"
                             : (n % 10 == 2 && n != 12) ? "nd"
                             : (n % 10 == 3 && n != 13) ? "rd"
                                                        : "th";
        std::snprintf(code, sizeof code, "%d%s", n, suffix);
        break;
      }
      case 3:  // 1.5
        std::snprintf(code, sizeof code, "%d.%d", static_cast<int>(prng.between(0, 99)),
                      static_cast<int>(prng.between(0, 9)));
        break;
      default:  // 42%
        std::snprintf(code, sizeof code, "%d%%", static_cast<int>(prng.between(1, 100)));
        break;
    }
    out += code;
  } else if (kind < 0.09) {
    out += pick(prng, kPrefixes);
    out += vocabulary.draw(prng);
  } else if (kind < 0.13) {
    out += vocabulary.draw(prng);
    out += '-';
    out += vocabulary.draw(prng);
  } else {
    out += vocabulary.draw(prng);
  }

  // 2% of tokens become all capitals (ASCII letters only); another 12% get a capital first letter,
  // but only when that letter is lowercase ASCII, so codes that start with a digit stay as they
  // are.
  const double letterCase = prng.unit();
  if (letterCase < 0.02) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  } else if (letterCase < 0.14 && out[start] >= 'a' && out[start] <= 'z') {
    out[start] = static_cast<char>(out[start] - 'a' + 'A');
  }

  // 8% end with punctuation, 1% are wrapped in quotes and 1% in parentheses; inserting at start
  // puts the opening mark before this token only.
  const double decoration = prng.unit();
  if (decoration < 0.08) {
    out += pick(prng, kPunctuation);
  } else if (decoration < 0.09) {
    out.insert(start, 1, '"');
    out += '"';
  } else if (decoration < 0.10) {
    out.insert(start, 1, '(');
    out += ')';
  }
}

std::string makeText(const Vocabulary& vocabulary, Prng& prng) {
  std::string text;
  const int words = static_cast<int>(prng.between(1, kMaxWordsPerCell));
  for (int i = 0; i < words; ++i) {
    if (i > 0) {
      // The separators are 1% newlines, which the .ods writer turns into separate paragraphs, 1% "
      // / ", 1% " - " and otherwise a space; none comes before the first token.
      const double gap = prng.unit();
      text += gap < 0.01 ? "\n" : gap < 0.02 ? " / " : gap < 0.03 ? " - " : " ";
    }
    appendToken(vocabulary, prng, text);
  }
  return text;
}

// Mostly ordinary amounts, with a few values whose text form needs an exponent.
double makeNumber(Prng& prng) {
  const double kind = prng.unit();
  // A draw of 15 gives 1.5e20 here and 1.5e-7 on the next line; %.10G shows these as 1.5E+20 and
  // 1.5E-07.
  if (kind < 0.01) return static_cast<double>(prng.between(10, 99)) / 10.0 * 1e20;
  if (kind < 0.02) return static_cast<double>(prng.between(10, 99)) / 10.0 * 1e-7;
  // 30% are whole amounts; the remaining 68% have two decimals, so 123456 becomes 1234.56.
  if (kind < 0.32) return static_cast<double>(prng.between(-1000, 100000));
  return static_cast<double>(prng.between(-100000, 10000000)) / 100.0;
}

// Where a sheet's cells go: an .xlsx worksheet or an .ods table. Cells come row by row, left to
// right; a blank cell is simply not written.
class SheetOutput {
 public:
  virtual ~SheetOutput() = default;
  virtual void text(int row, int column, const std::string& text) = 0;
  virtual void number(int row, int column, double value) = 0;
  // A serial day (days since 30 December 1899), with a time of day or without.
  virtual void date(int row, int column, double serial, bool withTime) = 0;
  // Called after every row, the header included; the .xlsx writer needs no row end and keeps this
  // empty default.
  virtual void endRow() {}
};

// Every cell comes from prng in a fixed order: row, then column, then the draws inside the cell.
// That is why both formats get the same cells from one seed. An output that drew from prng, or any
// change to this order, would change every later cell.
void writeSheet(SheetOutput& out, const Vocabulary& vocabulary, Prng& prng, int rows) {
  for (int col = 0; col < static_cast<int>(std::size(kHeaders)); ++col) {
    out.text(0, col, kHeaders[col]);
  }
  out.endRow();
  for (int row = 1; row <= rows; ++row) {
    for (int col = 0; col < static_cast<int>(std::size(kHeaders)); ++col) {
      // The amount and date columns always get a value; only the text columns can be blank.
      if (col == 2) {
        out.number(row, col, makeNumber(prng));
      } else if (col == 3) {
        // Serial days from 1990 to 2030; a quarter carry a time of day.
        const double day = static_cast<double>(prng.between(32874, 47848));
        // A quarter of dates add a whole minute as a fraction of a day: minute 720 adds 0.5, which
        // is noon.
        if (prng.chance(0.25)) {
          const double minute = static_cast<double>(prng.between(0, 1439));
          out.date(row, col, day + minute / 1440.0, true);
        } else {
          out.date(row, col, day, false);
        }
      } else if (!prng.chance(0.03)) {  // a few blank text cells, as real sheets have
        out.text(row, col, makeText(vocabulary, prng));
      }
    }
    out.endRow();
  }
}

// Writes through libxlsxwriter; the two formats belong to the workbook and stay valid until it is
// closed.
class XlsxSheet : public SheetOutput {
 public:
  XlsxSheet(lxw_worksheet* sheet, lxw_format* date, lxw_format* dateTime)
      : sheet_(sheet), date_(date), dateTime_(dateTime) {}
  void text(int row, int column, const std::string& text) override {
    worksheet_write_string(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                           text.c_str(), nullptr);
  }
  void number(int row, int column, double value) override {
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                           value, nullptr);
  }
  void date(int row, int column, double serial, bool withTime) override {
    // A date is stored as a plain number with a date format: the serial is the value, and the
    // format only changes how it shows.
    worksheet_write_number(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                           serial, withTime ? dateTime_ : date_);
  }

 private:
  lxw_worksheet* sheet_;
  lxw_format* date_;
  lxw_format* dateTime_;
};

void writeXlsx(const fs::path& path, Prng& prng, const Vocabulary& vocabulary,
               const Options& options) {
  lxw_workbook_options workbookOptions{};
  // Constant-memory mode also requires rows to be written in order, which writeSheet does.
  workbookOptions.constant_memory = options.inlineStrings ? LXW_TRUE : LXW_FALSE;
  const std::string file = path.string();
  lxw_workbook* workbook = workbook_new_opt(file.c_str(), &workbookOptions);
  if (workbook == nullptr) throw std::runtime_error("cannot create " + file);

  lxw_doc_properties properties{};
  // The library's property fields are plain char pointers, hence the casts from literals.
  properties.title = const_cast<char*>("Lexitally benchmark workload");
  properties.author = const_cast<char*>("lexitally-bench-generate");
  properties.created = kCreated;
  workbook_set_properties(workbook, &properties);

  lxw_format* date = workbook_add_format(workbook);
  lxw_format* dateTime = workbook_add_format(workbook);
  format_set_num_format_index(date, 14);  // built-in m/d/yyyy
  format_set_num_format(dateTime, "yyyy-mm-dd hh:mm");

  for (const char* name : kSheetNames) {
    // Sheets are filled one after the other from the same prng, so the second sheet continues the
    // stream where the first left off.
    XlsxSheet sheet(workbook_add_worksheet(workbook, name), date, dateTime);
    writeSheet(sheet, vocabulary, prng, options.rows);
  }
  // libxlsxwriter builds the file at close, so write errors appear here.
  const lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error("cannot write " + file + ": " + lxw_strerror(error));
  }
}

// Civil date of a serial day (proleptic Gregorian).
void civilFromSerial(std::int64_t serial, std::int64_t& y, unsigned& m, unsigned& d) {
  std::int64_t z = serial - 25569 + 719468;  // days since 1970-01-01, moved to 0000-03-01
  // Counts in 400-year eras of 146097 days from 0000-03-01, with z - 146096 making the division
  // round down for negative z. Tracing serial 25569: z = 719468, era 4, doe 135080, yoe 369, doy
  // 306, mp 10, which gives d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months count from March, so mp 10 and 11 are January and February of the next year; that is
  // the +1 added to y.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Escapes only &, < and >, so the result suits element text only, not attribute values.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// A table of content.xml, cells written the way office suites write them: the typed value in
// attributes, the shown text in paragraphs, one paragraph per line of a text.
class OdsSheet : public SheetOutput {
 public:
  // Opens the table, and the destructor closes it, so each OdsSheet must end before the next one
  // starts and before the body is closed.
  OdsSheet(std::string& out, const char* name) : out_(out) {
    out_ += "<table:table table:name=\"";
    out_ += name;
    out_ +=
        "\" table:style-name=\"ta1\"><table:table-column table:style-name=\"co1\" "
        "table:number-columns-repeated=\"6\" table:default-cell-style-name=\"Default\"/>";
  }
  ~OdsSheet() override { out_ += "</table:table>"; }

  // Row numbers are not written; position comes from order alone, so cells must arrive row by row,
  // left to right.
  void text(int, int column, const std::string& text) override {
    startCell(column);
    out_ += "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\">";
    // Makes one text:p per line, so "a\nb" becomes two paragraphs, a and b. When find returns
    // npos, the substr length runs past the end and substr clamps it to the rest of the text.
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      out_ += "<text:p>";
      appendEscaped(out_, std::string_view(text).substr(start, end - start));
      out_ += "</text:p>";
      if (end == std::string::npos) break;
      start = end + 1;
    }
    out_ += "</table:table-cell>";
  }
  void number(int, int column, double value) override {
    startCell(column);
    char exact[32];
    // to_chars with no format gives the shortest text that reads back as the same double, and that
    // goes into office:value; the shown text uses %.10G instead.
    const auto [end, ec] = std::to_chars(exact, exact + sizeof exact, value);
    (void)ec;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.10G", value);
    out_ += "<table:table-cell office:value-type=\"float\" office:value=\"";
    out_.append(exact, end);
    out_ += "\" calcext:value-type=\"float\"><text:p>";
    out_ += shown;
    out_ += "</text:p></table:table-cell>";
  }
  void date(int, int column, double serial, bool withTime) override {
    startCell(column);
    std::int64_t y;
    unsigned m, d;
    // The whole part is the day and the fraction is the time; minutes are rounded, so 0.5 gives
    // 720, shown as 12:00.
    const auto day = static_cast<std::int64_t>(serial);
    civilFromSerial(day, y, m, d);
    const auto minutes =
        static_cast<unsigned>(std::llround((serial - static_cast<double>(day)) * 1440));
    char value[48];
    char shown[48];
    if (withTime) {
      std::snprintf(value, sizeof value, "%04" PRId64 "-%02u-%02uT%02u:%02u:00", y, m, d,
                    minutes / 60, minutes % 60);
      std::snprintf(shown, sizeof shown, "%04" PRId64 "-%02u-%02u %02u:%02u", y, m, d, minutes / 60,
                    minutes % 60);
    } else {
      std::snprintf(value, sizeof value, "%04" PRId64 "-%02u-%02u", y, m, d);
      // A date without a time shows unpadded as month/day/year, such as 3/7/2001; ce1 and ce2 name
      // the date styles declared at the top of content.xml.
      std::snprintf(shown, sizeof shown, "%u/%u/%" PRId64, m, d, y);
    }
    out_ += "<table:table-cell table:style-name=\"";
    out_ += withTime ? "ce2" : "ce1";
    out_ += "\" office:value-type=\"date\" office:date-value=\"";
    out_ += value;
    out_ += "\" calcext:value-type=\"date\"><text:p>";
    out_ += shown;
    out_ += "</text:p></table:table-cell>";
  }
  void endRow() override {
    // The row is closed only if a cell opened it; every data row has an amount and a date, so
    // every row gets opened.
    if (column_ > 0) out_ += "</table:table-row>";
    column_ = 0;
  }

 private:
  // Opens the row at its first cell and fills the blank cells before `column`.
  void startCell(int column) {
    if (column_ == 0) out_ += "<table:table-row table:style-name=\"ro1\">";
    // column_ is one past the last cell written. After column 0 it is 1, so a next cell at column
    // 2 adds one empty cell first, and one at column 3 adds a cell repeated 2 (3 - 1) times.
    // Blanks after the last cell are not written.
    if (column > column_ + 1) {
      out_ += "<table:table-cell table:number-columns-repeated=\"" +
              std::to_string(column - column_) + "\"/>";
    } else if (column > column_) {
      out_ += "<table:table-cell/>";
    }
    column_ = column + 1;
  }

  std::string& out_;
  int column_ = 0;
};

constexpr std::string_view kOdsMimetype = "application/vnd.oasis.opendocument.spreadsheet";
constexpr std::string_view kOdsManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.3\"><manifest:file-entry manifest:full-path=\"/\" "
    "manifest:version=\"1.3\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
    "</manifest:manifest>";

void writeOds(const fs::path& path, Prng& prng, const Vocabulary& vocabulary,
              const Options& options) {
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
      "office:version=\"1.3\"><office:automatic-styles>"
      "<style:style style:name=\"co1\" style:family=\"table-column\"/>"
      "<style:style style:name=\"ro1\" style:family=\"table-row\"/>"
      "<style:style style:name=\"ta1\" style:family=\"table\"/>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
      "style:parent-style-name=\"Default\" style:data-style-name=\"N36\"/>"
      "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
      "style:parent-style-name=\"Default\" style:data-style-name=\"N37\"/>"
      "</office:automatic-styles><office:body><office:spreadsheet>";
  for (const char* name : kSheetNames) {
    OdsSheet sheet(content, name);
    writeSheet(sheet, vocabulary, prng, options.rows);
  }
  content += "</office:spreadsheet></office:body></office:document-content>";

  const std::string file = path.string();
  int code = 0;
  // ZIP_TRUNCATE empties an existing file of that name, so a rerun replaces a workbook instead of
  // adding to it.
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) throw std::runtime_error("cannot create " + file);
  // The mimetype comes first and stored, so that the type shows at a fixed offset.
  const std::array<std::pair<const char*, std::string_view>, 3> members = {{
      {"mimetype", kOdsMimetype},
      {"META-INF/manifest.xml", kOdsManifest},
      {"content.xml", content},
  }};
  for (const auto& [name, data] : members) {
    // With 0 as the last argument, libzip does not free these buffers and reads them when
    // zip_close writes the archive, so content and the constants must outlive the loop.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) : zip_int64_t{-1};
    if (index < 0) {
      // A source that zip_file_add did not take is still the caller's to free; zip_discard then
      // drops the archive without writing it.
      if (source) zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot write " + file);
    }
    const bool stored = std::string_view(name) == "mimetype";
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // A fixed time instead of the current one keeps the archive bytes the same on every run.
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), kCreated, 0);
  }
  if (zip_close(zip) != 0) {
    // The message is copied before zip_discard, which frees the archive and its error state.
    const std::string reason = zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error("cannot write " + file + ": " + reason);
  }
}

// The multiplication wraps modulo 2^64, so any seed and index give a defined stream seed.
void writeWorkbook(const fs::path& path, int index, const Vocabulary& vocabulary,
                   const Options& options) {
  // Golden-ratio steps keep each workbook's stream apart from its neighbours' and from the
  // vocabulary's shuffle (index 0).
  Prng prng(options.seed + 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(index));
  if (options.ods) {
    writeOds(path, prng, vocabulary, options);
  } else {
    writeXlsx(path, prng, vocabulary, options);
  }
}

// Enough for a tree of many small workbooks; each is written whole, one after the other.
constexpr long long kMaxWorkbooks = 999999;

// Accepts only plain decimal text that fills the whole string and lies in [low, high]. "12"
// passes; "+12", " 12", "12x", "" and out-of-range values fail.
bool parseInt(std::string_view text, long long low, long long high, long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: lexitally-bench-generate OUTDIR [--workbooks N] [--rows N] [--seed N]"
               " [--inline] [--ods] [--dictionary FILE]\n",
               message);
  // Usage errors exit with 2; failures while writing exit with 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A value option given last has no value and falls through to the unexpected-argument case.
    const bool hasValue = i + 1 < argc;
    long long value = 0;
    if (arg == "--inline") {
      options.inlineStrings = true;
    } else if (arg == "--ods") {
      options.ods = true;
    } else if (arg == "--workbooks" && hasValue) {
      if (!parseInt(argv[++i], 1, kMaxWorkbooks, value)) {
        return usage(("--workbooks wants 1 to " + std::to_string(kMaxWorkbooks)).c_str());
      }
      options.workbooks = static_cast<int>(value);
    } else if (arg == "--rows" && hasValue) {
      // Data rows; a header row comes on top.
      if (!parseInt(argv[++i], 1, 1048575, value)) return usage("--rows wants 1 to 1048575");
      // With the header added, a sheet holds at most 1048576 rows.
      options.rows = static_cast<int>(value);
    } else if (arg == "--seed" && hasValue) {
      // Seeds above INT64_MAX cannot be given, although the seed field is unsigned 64-bit.
      if (!parseInt(argv[++i], 0, INT64_MAX, value)) return usage("--seed wants a whole number");
      options.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--dictionary" && hasValue) {
      options.dictionary = argv[++i];
    } else if (!arg.starts_with("--") && options.outDir.empty()) {
      options.outDir = arg;
    } else {
      return usage(("unexpected argument: " + std::string(arg)).c_str());
    }
  }
  if (options.outDir.empty()) return usage("missing OUTDIR");

  try {
    fs::create_directories(options.outDir);
    const Vocabulary vocabulary(options.dictionary, options.seed);
    // Numbers of one width, so that names sort in the order written; four digits up to 9999
    // workbooks, as workloads made before had them.
    const int digits = std::max(4, static_cast<int>(std::to_string(options.workbooks).size()));
    for (int index = 1; index <= options.workbooks; ++index) {
      std::string number = std::to_string(index);
      // digits is never smaller than the length of any index here, so the min only guards the
      // subtraction.
      number.insert(
          0, static_cast<std::size_t>(digits) - std::min<std::size_t>(digits, number.size()), '0');
      const std::string name = "workbook-" + number + (options.ods ? ".ods" : ".xlsx");
      // A failure in any workbook stops the run and leaves the earlier workbooks on disk.
      writeWorkbook(options.outDir / name, index, vocabulary, options);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lexitally-bench-generate: %s\n", error.what());
    return 1;
  }
  std::printf("wrote %d workbooks of %d x %d rows to %s\n", options.workbooks, kSheetsPerWorkbook,
              options.rows, options.outDir.c_str());
  return 0;
}
