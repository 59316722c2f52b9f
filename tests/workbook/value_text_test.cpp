// One table of value forms, held against every reader whose format can write them: a
// number written as text, an ISO date, UTF-16 text and text past the cell's limit read
// the same in .xlsx, OpenDocument, delimited text and .xls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/workbook_builder.h"
#include "workbook/sheet_limits.h"
#include "workbook/spreadsheet_application.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

// Form picks how a case's value is written: a number or a date as text, a list of UTF-16 units, or
// text at and past the cell limit.
enum class Form { Number, Date, Units, Long };
enum class Reader { Xlsx, Ods, Csv, Xls };
// Each case is tried in every reader here that writes accepts for its form.
const Reader kReaders[] = {Reader::Xlsx, Reader::Ods, Reader::Csv, Reader::Xls};

// Names a reader for the trace message; ? is reached only for a value outside the enum.
const char* nameOf(Reader r) {
  switch (r) {
    case Reader::Xlsx:
      return "xlsx";
    case Reader::Ods:
      return "ods";
    case Reader::Csv:
      return "csv";
    case Reader::Xls:
      return "xls";
  }
  return "?";
}

// Which readers can be given each form: numbers and dates written as text exist only in
// the text-based formats (an .xls holds them in binary), UTF-16 code units only where the
// format spells them out one by one.
bool writes(Reader r, Form form, bool unpairedUnits) {
  switch (form) {
    case Form::Number:
      return r != Reader::Xls;
    case Form::Date:
      return r == Reader::Xlsx || r == Reader::Ods;
    case Form::Units:
      return r != Reader::Ods || !unpairedUnits;  // XML text cannot hold a broken character
    case Form::Long:
      return true;
  }
  return false;
}

// The ods file holds text as UTF-8, so the units go through the same Utf16Decoder, with finish
// called after the last unit.
std::string utf8Of(const std::u16string& units) {
  std::string out;
  Utf16Decoder decoder;
  for (char16_t u : units)
    decoder.unit(u, out);
  decoder.finish(out);
  return out;
}

// Gives two bytes, low first, so 0x0809 becomes 09 then 08; bits above 16 are dropped.
std::string le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// A record is its id and body length, two bytes each, then the body, so a body must stay under
// 65536 bytes.
std::string record(unsigned id, const std::string& body) {
  return le16(id) + le16(static_cast<unsigned>(body.size())) + body;
}
std::string utf16Le(const std::u16string& units) {
  std::string bytes;
  for (char16_t u : units)
    bytes += le16(u);
  return bytes;
}
// Only < and & are escaped, which is enough because the text goes into text:p element content and
// never into an attribute.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

// A BIFF8 stream of one worksheet whose cell A1 is a formula with a text result of
// `units`, the text carried on in CONTINUE records as long text is.
std::string xlsWithText(const std::u16string& units) {
  // Both streams start with this record; only the type argument differs between the sheet and the
  // globals.
  auto bof = [](unsigned type) {
    return record(0x0809, le16(0x0600) + le16(type) + std::string(12, '\0'));
  };
  std::string sheet = bof(0x0010);
  sheet += record(0x0006, le16(0) + le16(0) + le16(0) + std::string(1, '\0') +
                              std::string(5, '\0') + "\xFF\xFF" + std::string(6, '\0') + le16(0));
  // The first record of the text starts with the total unit count and a flag byte; each later
  // record starts with the flag byte alone.
  std::string body = le16(static_cast<unsigned>(units.size())) + '\x01';
  std::size_t at = 0;
  bool first = true;
  // Units go at most 4000 to a record: 9000 units give 4000, 4000 and 1000 in three records. An
  // empty text still gives one record with no units, since the loop body runs before its test.
  do {
    std::size_t take = std::min<std::size_t>(units.size() - at, 4000);
    if (!first) body = "\x01";
    body += utf16Le(units.substr(at, take));
    sheet += record(first ? 0x0207 : 0x003C, body);
    at += take;
    first = false;
  } while (at < units.size());
  sheet += record(0x000A, "");
  // The globals stream holds the sheet stream's offset from the start of the file, low 16 bits
  // then high, so it must know its own length first.
  auto globals = [&](unsigned sheetAt) {
    return bof(0x0005) +
           record(0x0085,
                  le16(sheetAt & 0xFFFF) + le16(sheetAt >> 16) + std::string("\0\0\x01\0S", 5)) +
           record(0x000A, "");
  };
  // globals(0) is built only to be measured. Its length does not depend on the offset, so the
  // second call points exactly at the first byte of the sheet stream.
  return globals(static_cast<unsigned>(globals(0).size())) + sheet;
}

// Writes cell A1 to a fixed file name per reader in dir, which the next case overwrites, and
// returns the path.
std::string writeFor(Reader reader, Form form, const std::string& written,
                     const std::u16string& units, const std::string& dir) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // Number and date forms keep the written text as given; unit and long forms use the UTF-8 of
  // their units, which only the ods branch reads.
  std::string text = form == Form::Number || form == Form::Date ? written : utf8Of(units);
  switch (reader) {
    case Reader::Xlsx: {
      std::string path = dir + "/value.xlsx";
      std::string cell;
      if (form == Form::Number) {
        cell = "<c r=\"A1\"><v>" + written + "</v></c>";
      } else if (form == Form::Date) {
        cell = "<c r=\"A1\" t=\"d\"><v>" + written + "</v></c>";
      } else {
        // Every unit written as an escape, so that broken pairs can be written too.
        std::string escaped;
        for (char16_t u : units) {
          char buffer[8];
          // Each unit becomes _x, four upper-case hex digits and _, which is seven characters plus
          // the NUL that buffer holds.
          std::snprintf(buffer, sizeof buffer, "_x%04X_", static_cast<unsigned>(u));
          escaped += buffer;
        }
        cell = "<c r=\"A1\" t=\"inlineStr\"><is><t>" + escaped + "</t></is></c>";
      }
      testing::writeMinimalXlsx(path, "<row r=\"1\">" + cell + "</row>");
      return path;
    }
    case Reader::Ods: {
      std::string path = dir + "/value.ods";
      // A number or date carries its value in an attribute and repeats the written text in text:p;
      // a string has only the paragraph.
      std::string attributes = form == Form::Number
                                   ? " office:value-type=\"float\" office:value=\"" + written + "\""
                               : form == Form::Date ? " office:value-type=\"date\" "
                                                      "office:date-value=\"" +
                                                          written + "\""
                                                    : " office:value-type=\"string\"";
      std::string content =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content"
          " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
          " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
          " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
          "<office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
          "<table:table-cell" +
          attributes + "><text:p>" + xmlEscaped(text) +
          "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
          "</office:body></office:document-content>";
      // Only the mimetype member and content.xml are written.
      testing::writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                               {"content.xml", content}});
      return path;
    }
    case Reader::Csv: {
      std::string path = dir + "/value.csv";
      std::ofstream out(path, std::ios::binary);
      if (form == Form::Number) {
        out << '"' << written << "\"\r\n";  // quoted: "1,5" is one field
      } else {
        // Unit and long forms go as UTF-16 little-endian with a byte-order mark, so broken
        // surrogates reach the reader unit for unit.
        out << "\xFF\xFE" << utf16Le(units + u"\r\n");
      }
      return path;
    }
    case Reader::Xls: {
      std::string path = dir + "/value.xls";
      // Only unit and long forms reach here, and xlsWithText carries their units as they are.
      std::ofstream(path, std::ios::binary) << xlsWithText(units);
      return path;
    }
  }
  return {};
}

struct ValueCase {
  const char* name;
  Form form;
  std::string written;   // a number or date as the file writes it
  std::u16string units;  // text, as UTF-16 code units
  ValueType type;        // Text for a number or date that is none: its text shows
  std::string text;      // the text form expected
};

TEST(ValueForms, EveryReaderReadsTheSameValue) {
  const std::u16string grin = u"\U0001F600";
  // full is exactly kMaxCellCharacters units. The pair-across case starts one unit short, so the
  // pair's second unit would fall past the limit; the whole pair is left out, giving one unit
  // fewer than the limit and no replacement.
  const std::u16string full(kMaxCellCharacters, u'a');
  const std::string fullUtf8(kMaxCellCharacters, 'a');
  const std::string almostFull(kMaxCellCharacters - 1, 'a');
  // Dates keep their clock time and drop any zone, and 24:00:00 rolls over to the next day. An
  // impossible or incomplete date stays text. So does a number past the largest double, in hex,
  // written as INF or with a decimal comma.
  const ValueCase cases[] = {
      {"decimal", Form::Number, "1.5", {}, ValueType::Number, "1.5"},
      {"sign and exponent", Form::Number, "+2.5E+3", {}, ValueType::Number, "2500"},
      {"surrounding spaces", Form::Number, " 1e3 ", {}, ValueType::Number, "1000"},
      {"point first", Form::Number, ".5", {}, ValueType::Number, "0.5"},
      {"negative zero", Form::Number, "-0", {}, ValueType::Number, "0"},
      {"below the smallest double", Form::Number, "1e-400", {}, ValueType::Number, "0"},
      {"past the largest double", Form::Number, "1e400", {}, ValueType::Text, "1e400"},
      {"hexadecimal", Form::Number, "0x10", {}, ValueType::Text, "0x10"},
      {"infinity", Form::Number, "INF", {}, ValueType::Text, "INF"},
      {"decimal comma", Form::Number, "1,5", {}, ValueType::Text, "1,5"},
      {"exponent without digits", Form::Number, "1e", {}, ValueType::Text, "1e"},

      {"date and time",
       Form::Date,
       "2021-02-03T13:00:00",
       {},
       ValueType::Date,
       "2/3/2021 1:00:00 PM"},
      {"date alone", Form::Date, "2021-02-03", {}, ValueType::Date, "2/3/2021"},
      {"leap day", Form::Date, "2020-02-29T00:00:00", {}, ValueType::Date, "2/29/2020"},
      {"time alone", Form::Date, "13:00:00", {}, ValueType::Date, "1:00:00 PM"},
      {"zone ignored",
       Form::Date,
       "2021-03-04T05:06:07+09:00",
       {},
       ValueType::Date,
       "3/4/2021 5:06:07 AM"},
      {"end of day", Form::Date, "2021-03-04T24:00:00", {}, ValueType::Date, "3/5/2021"},
      {"31 February",
       Form::Date,
       "2021-02-31T13:00:00",
       {},
       ValueType::Text,
       "2021-02-31T13:00:00"},
      {"29 February of a common year", Form::Date, "2021-02-29", {}, ValueType::Text, "2021-02-29"},
      {"month 13", Form::Date, "2021-13-01", {}, ValueType::Text, "2021-13-01"},
      {"25 o'clock", Form::Date, "2021-03-04T25:00:00", {}, ValueType::Text, "2021-03-04T25:00:00"},
      {"trailing text", Form::Date, "2021-03-04 noon", {}, ValueType::Text, "2021-03-04 noon"},
      {"before the first day", Form::Date, "1899-12-29", {}, ValueType::Text, "1899-12-29"},

      {"surrogate pair",
       Form::Units,
       {},
       u"a" + grin + u"b",
       ValueType::Text,
       "a\xF0\x9F\x98\x80"
       "b"},
      {"lone high surrogate",
       Form::Units,
       {},
       u"a\xD800"
       u"b",
       ValueType::Text,
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low surrogate", Form::Units, {}, u"\xDC00z", ValueType::Text, "\xEF\xBF\xBDz"},
      {"high surrogate at the end", Form::Units, {}, u"a\xD83D", ValueType::Text, "a\xEF\xBF\xBD"},
      {"pair in the wrong order",
       Form::Units,
       {},
       u"\xDE00\xD83D",
       ValueType::Text,
       "\xEF\xBF\xBD\xEF\xBF\xBD"},

      {"at the limit", Form::Long, {}, full, ValueType::Text, fullUtf8},
      {"past the limit", Form::Long, {}, full + u"bc", ValueType::Text, fullUtf8},
      {"a pair across the limit",
       Form::Long,
       {},
       full.substr(1) + grin + u"b",
       ValueType::Text,
       almostFull},
  };
  std::string dir = testing::makeTempFolder();
  for (const ValueCase& c : cases) {
    // A unit case counts as unpaired when its expected text holds a replacement character; writes
    // then keeps it away from ods.
    bool unpaired = c.form == Form::Units && c.text.find("\xEF\xBF\xBD") != std::string::npos;
    for (Reader reader : kReaders) {
      if (!writes(reader, c.form, unpaired)) continue;
      SCOPED_TRACE(std::string(c.name) + " in " + nameOf(reader));
      std::string path = writeFor(reader, c.form, c.written, c.units, dir);
      // A date cell of an .xlsx has no other text to show: a date that is none is damage.
      bool refused = reader == Reader::Xlsx && c.form == Form::Date && c.type == ValueType::Text;
      try {
        // For refused cases the .xlsx reader must throw a failure that mentions a date; every
        // other reader must give exactly one value of the expected type.
        auto book = openWorkbookFile(path);
        auto values = ExtractValueList(*book);
        EXPECT_FALSE(refused) << "was read";
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].type, c.type);
        // Text is compared as read; other types go through textForm, so 1.5 and 2/3/2021 are
        // compared as their fixed text forms.
        std::string text = values[0].type == ValueType::Text
                               ? values[0].text
                               : textForm({values[0].type, values[0].number, {}, -1});
        EXPECT_EQ(text, c.text);
      } catch (const core::Failure& e) {
        EXPECT_TRUE(refused) << e.what();
        EXPECT_NE(std::string(e.what()).find("date"), std::string::npos) << e.what();
      }
    }
  }
}

// Short decimals are turned into doubles without the library: every one must be the double the
// library gives, to the last bit, or a number's text form would change.
TEST(ValueText, ShortDecimalsGiveTheNearestDouble) {
  // Covers signs, a point first or last, digit strings past 15 significant digits and an exponent,
  // each checked against strtod.
  const char* forms[] = {"0",
                         "-0",
                         "0.1",
                         "34918.35",
                         "41674.56875",
                         ".5",
                         "5.",
                         "+7.25",
                         "999999999999999",
                         "0.000000000000001",
                         "123456789.012345",
                         "9007199254740993",
                         "1234567890123456.7",
                         "-0.30000000000000004",
                         "1e5"};
  for (const char* form : forms) {
    auto parsed = parseDecimal(form);
    ASSERT_TRUE(parsed.has_value()) << form;
    // Adding 0.0 turns strtod's -0 into +0, so -0 must parse to positive zero.
    EXPECT_EQ(*parsed, std::strtod(form, nullptr) + 0.0) << form;
  }
  // A fixed seed and a linear congruential step make the same 200000 forms on every run.
  std::uint64_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The remainder keeps up to 15 digits, and to_string drops leading zeros, so each form has 1
    // to 15 digits.
    std::string digits = std::to_string((state >> 11) % 1000000000000000u);
    // point runs from 0 to the digit count, so the point can come first or last: 1234 with point 0
    // gives .1234, with 2 gives 12.34 and with 4 gives 1234.
    std::size_t point = (state >> 3) % (digits.size() + 1);
    std::string form = digits.substr(0, point) + "." + digits.substr(point);
    ASSERT_EQ(*parseDecimal(form), std::strtod(form.c_str(), nullptr)) << form;
  }
}

}  // namespace
}  // namespace lexitally::workbook
