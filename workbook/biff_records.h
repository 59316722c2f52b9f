#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Record-level reading of BIFF streams (the legacy binary workbook format, versions 2 to 8)
// and the text encodings they use. Every read is checked against the bounds of its record
// and of the stream; a read past them throws FormatError (Damaged).
namespace lexitally::workbook::biff {

enum RecordId : std::uint16_t {
  kBlank2 = 0x0001,
  kInteger2 = 0x0002,
  kNumber2 = 0x0003,
  kLabel2 = 0x0004,
  kBoolErr2 = 0x0005,
  kFormula = 0x0006,  // BIFF2 and BIFF5 to 8, with different layouts
  kString2 = 0x0007,
  kBof2 = 0x0009,
  kEof = 0x000A,
  kFormat2 = 0x001E,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kCodePage = 0x0042,
  kXf2 = 0x0043,
  kIxfe2 = 0x0044,
  kWsBool = 0x0081,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kRString = 0x00D6,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kBlank = 0x0201,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kFormula3 = 0x0206,
  kString = 0x0207,
  kBof3 = 0x0209,
  kXf3 = 0x0243,
  kRk = 0x027E,
  kFormula4 = 0x0406,
  kBof4 = 0x0409,
  kFormat = 0x041E,
  kXf4 = 0x0443,
  kBof = 0x0809,
};

// The largest record body any version writes.
constexpr std::size_t kMaxRecordSize = 8224;

inline bool isBof(std::uint16_t id) {
  return id == kBof2 || id == kBof3 || id == kBof4 || id == kBof;
}

struct Record {
  std::uint16_t id = 0;
  std::size_t offset = 0;  // of the record header within the stream
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Walks the records of a stream from a start offset.
class RecordCursor {
 public:
  RecordCursor(const std::uint8_t* stream, std::size_t size, std::size_t start)
      : stream_(stream), size_(size), pos_(start) {}

  // Moves to the next record; false at the exact end of the stream. Throws Damaged for a
  // record that runs past the end or is larger than any version writes.
  bool next(Record& out);
  // The id of the record after the current one, or -1 at the end of the stream.
  int peekId() const;
  std::size_t position() const { return pos_; }

 private:
  const std::uint8_t* stream_;
  std::size_t size_;
  std::size_t pos_;
};

// Reads the little-endian fields of one record body.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit FieldReader(const Record& r) : FieldReader(r.data, r.size) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  double f64();
  const std::uint8_t* bytes(std::size_t n);
  void skip(std::size_t n) { (void)bytes(n); }
  std::size_t remaining() const { return size_ - pos_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Converts byte strings (BIFF5 and earlier) from the workbook's code page to UTF-8.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(std::uint16_t codePage);
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  void append(const std::uint8_t* bytes, std::size_t n, std::string& out);

 private:
  bool utf16_ = false;
  void* iconv_ = nullptr;  // iconv_t
};

// The body of a record followed by its CONTINUE records, read as one sequence of bytes.
// Unicode strings are special: where one crosses into a CONTINUE record, that record
// starts with a fresh option byte that says whether the rest is compressed.
class ContinuedReader {
 public:
  void addSegment(const std::uint8_t* data, std::size_t size);

  bool atEnd() const;
  // Bytes left from the current position to the end of the last segment.
  std::size_t remaining() const { return remaining_; }
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  void skip(std::size_t n);
  // Appends `count` characters of a unicode string to `out` as UTF-8.
  void unicodeChars(std::size_t count, bool highByte, std::string& out);
  // Reads a full BIFF8 unicode string with a 16-bit length (rich-text runs and phonetic
  // data skipped) and appends it to `out`.
  void unicodeString(std::string& out);

 private:
  struct Segment {
    const std::uint8_t* data;
    std::size_t size;
  };
  // Makes sure the current segment has a byte left, moving on to the next one.
  void advance();

  std::vector<Segment> segments_;
  std::size_t segment_ = 0;
  std::size_t pos_ = 0;
  std::size_t remaining_ = 0;
};

// Appends a BIFF8 unicode string of `count` characters from `r` (option byte first).
void readUnicodeChars(FieldReader& r, std::size_t count, std::string& out);
// The same, but a string that runs past the record's end is cut there (and an option
// byte missing with it); returns false when it was cut.
bool readUnicodeCharsCut(FieldReader& r, std::size_t count, std::string& out);

}  // namespace lexitally::workbook::biff
