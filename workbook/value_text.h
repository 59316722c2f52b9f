#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How every reader turns the text and bytes of a file into cell values: numbers written
// as text, ISO 8601 dates, UTF-16 text and the cell's length limit. Each reader frames
// these in its own format; the values themselves are read here, once, so that a value
// reads the same whichever format it comes in.
namespace lexitally::workbook {

// A decimal number: an optional sign, digits with an optional decimal point (at least
// one digit on either side), an optional exponent. Nothing else: no white space,
// thousands separators, infinity, NaN or hexadecimal. A value past the largest double is
// no number; one below the smallest reads as 0 (never -0).
std::optional<double> parseDecimal(std::string_view text);

// A number as XML writes one (a cell's <v>, office:value): parseDecimal after the
// surrounding XML white space.
std::optional<double> parseXmlNumber(std::string_view text);

// An ISO 8601 date "YYYY-MM-DD", optionally with a time "THH:MM[:SS[.fff]]", or a time
// alone ("HH:MM[:SS[.fff]]", optionally led by "T"), with an optional zone ("Z", "+01:00"),
// which is ignored as the spreadsheet application shows the wall-clock time. Surrounding
// XML white space is allowed. Returns days since 30 December 1899 (fraction = time of
// day), or nothing when the text is no date or names a day that does not exist (31
// February, month 13, 25 o'clock) or one outside 30 December 1899 to 31 December 9999.
std::optional<double> parseIsoDateTime(std::string_view text);

// Turns UTF-16 code units into UTF-8. A surrogate without its partner becomes U+FFFD and
// is remembered, for formats in which it is damage.
class Utf16Decoder {
 public:
  void unit(std::uint16_t u, std::string& out);
  // Ends the text: a high surrogate still waiting for its partner is unpaired.
  void finish(std::string& out);
  bool sawUnpaired() const { return unpaired_; }

 private:
  std::uint16_t high_ = 0;
  bool unpaired_ = false;
};

// The value of an RK number of the binary formats: a 30-bit integer or the top 30 bits of a
// double, maybe divided by 100.
double decodeRk(std::uint32_t rk);

// Appends `units` little-endian UTF-16 code units from `bytes` as UTF-8.
void appendUtf16Le(const std::uint8_t* bytes, std::size_t units, std::string& out);

// Builds one cell's UTF-8 text within the application's limit of kMaxCellCharacters
// UTF-16 characters; what goes past it is dropped, never half a character.
class CellTextLimit {
 public:
  // Appends as much of `utf8` as fits; false once the limit cut something off.
  bool append(std::string& out, std::string_view utf8);
  // For a new cell.
  void reset() { units_ = 0; }

 private:
  std::size_t units_ = 0;
};

// Cuts a finished cell text to kMaxCellCharacters UTF-16 characters.
void capCellText(std::string& utf8);

}  // namespace lexitally::workbook
