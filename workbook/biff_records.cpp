/*
 * Reads the records of a BIFF stream and the strings inside them. RecordCursor cuts the stream
 * into records, each a 16-bit id and a 16-bit body length followed by the body. FieldReader reads
 * little-endian fields from one body. ContinuedReader joins a record and its CONTINUE records into
 * one byte sequence. CodePageDecoder turns byte strings into UTF-8. Each read is checked before it
 * touches memory, and a failed check goes through damaged, so no caller ever gets a partly read
 * field.
 */
#include "workbook/biff_records.h"

#include "workbook/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <iconv.h>

#include "workbook/value_text.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook::biff {
namespace {

// Low byte first: the bytes 0x09, 0x08 give 0x0809, the id of kBof.
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

[[noreturn]] void shortRecord() {
  damaged("a record is shorter than its content");
}

// Appends `count` characters of one option byte's width from `r`.
void appendChars(FieldReader& r, std::size_t count, bool highByte, std::string& out) {
  // bytes() checks the whole width before any character is decoded, so a string too long for its
  // record throws without appending part of itself to `out`.
  const std::uint8_t* p = r.bytes(highByte ? count * 2 : count);
  if (highByte) {
    appendUtf16Le(p, count, out);
  } else {
    // Compressed characters are the low bytes of UTF-16 units: Latin-1.
    for (std::size_t i = 0; i < count; ++i)
      appendUtf8(out, p[i]);
  }
}

// The iconv name of a code page from the CODEPAGE record, or nullptr for Windows-1252.
const char* iconvName(std::uint16_t codePage) {
  switch (codePage) {
    case 367:
      return "ASCII";
    case 437:
      return "CP437";
    case 737:
      return "CP737";
    case 775:
      return "CP775";
    case 850:
      return "IBM850";
    case 852:
      return "IBM852";
    case 855:
      return "IBM855";
    case 857:
      return "IBM857";
    case 858:
      return "IBM858";
    case 860:
      return "IBM860";
    case 861:
      return "IBM861";
    case 862:
      return "IBM862";
    case 863:
      return "IBM863";
    case 864:
      return "IBM864";
    case 865:
      return "IBM865";
    case 866:
      return "IBM866";
    case 869:
      return "IBM869";
    case 874:
      return "CP874";
    case 932:
      return "CP932";
    case 936:
      return "CP936";
    case 949:
      return "CP949";
    case 950:
      return "CP950";
    case 1250:
      return "CP1250";
    case 1251:
      return "CP1251";
    case 1253:
      return "CP1253";
    case 1254:
      return "CP1254";
    case 1255:
      return "CP1255";
    case 1256:
      return "CP1256";
    case 1257:
      return "CP1257";
    case 1258:
      return "CP1258";
    case 1361:
      return "CP1361";
    case 10000:
    case 32768:  // Macintosh Roman, as early Mac versions write it
      return "MACINTOSH";
    case 10007:
      return "MAC-CYRILLIC";
    case 10029:
      return "MAC-CENTRALEUROPE";
    case 10079:
      return "MAC-IS";
    default:
      return nullptr;  // 1252, 32769 and anything unknown
  }
}

}  // namespace

bool RecordCursor::next(Record& out) {
  // The checks run in this order so each subtraction stays positive. With 10 bytes left and a
  // declared length of 8, 10 - 4 = 6 is less than 8, so the record is damaged.
  if (pos_ >= size_) return false;
  if (size_ - pos_ < 4) damaged("the workbook stream ends inside a record");
  std::uint16_t id = le16(stream_ + pos_);
  std::size_t length = le16(stream_ + pos_ + 2);
  if (length > kMaxRecordSize) damaged("a record is larger than the format allows");
  if (size_ - pos_ - 4 < length) damaged("the workbook stream ends inside a record");
  out.id = id;
  out.offset = pos_;
  out.data = stream_ + pos_ + 4;
  out.size = length;
  // Moves past both the header and the body, so the next call starts at the following header.
  pos_ += 4 + length;
  return true;
}

int RecordCursor::peekId() const {
  // Fewer than 4 bytes left also gives -1, although next() would throw there.
  if (pos_ >= size_ || size_ - pos_ < 4) return -1;
  return le16(stream_ + pos_);
}

std::uint8_t FieldReader::u8() {
  return *bytes(1);
}
std::uint16_t FieldReader::u16() {
  return le16(bytes(2));
}
std::uint32_t FieldReader::u32() {
  return le32(bytes(4));
}

double FieldReader::f64() {
  const std::uint8_t* p = bytes(8);
  // memcpy reuses the 64 bits as a double without breaking aliasing rules.
  std::uint64_t bits = le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

const std::uint8_t* FieldReader::bytes(std::size_t n) {
  // Compares against the bytes left rather than computing pos_ + n, so a huge n cannot wrap
  // around. pos_ never passes size_.
  if (n > size_ - pos_) shortRecord();
  const std::uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

CodePageDecoder::CodePageDecoder(std::uint16_t codePage) {
  // Code page 1200 means UTF-16LE text, which needs no iconv converter.
  if (codePage == 1200) {
    utf16_ = true;
    return;
  }
  const char* name = iconvName(codePage);
  iconv_t cd = iconv_open("UTF-8", name != nullptr ? name : "CP1252");
  // When iconv lacks the named converter, CP1252 is tried. If that fails too, iconv_ stays null
  // and append marks every non-ASCII byte.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_ = cd;
}

CodePageDecoder::~CodePageDecoder() {
  if (iconv_ != nullptr) iconv_close(static_cast<iconv_t>(iconv_));
}

void CodePageDecoder::append(const std::uint8_t* bytes, std::size_t n, std::string& out) {
  if (utf16_) {
    // Halving drops a trailing odd byte.
    appendUtf16Le(bytes, n / 2, out);
    return;
  }
  // The leading ASCII bytes are copied as they are, and iconv only sees input from the first byte
  // at or above 0x80.
  std::size_t ascii = 0;
  while (ascii < n && bytes[ascii] < 0x80)
    ++ascii;
  out.append(reinterpret_cast<const char*>(bytes), ascii);
  if (ascii == n) return;
  if (iconv_ == nullptr) {
    // No converter at all: keep what is ASCII, mark the rest.
    for (std::size_t i = ascii; i < n; ++i) {
      if (bytes[i] < 0x80) {
        out.push_back(static_cast<char>(bytes[i]));
      } else {
        out.append("\xEF\xBF\xBD");
      }
    }
    return;
  }
  auto cd = static_cast<iconv_t>(iconv_);
  // Resets the converter's shift state so each string starts fresh.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes + ascii));
  std::size_t inLeft = n - ascii;
  char buffer[1024];
  while (inLeft > 0) {
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    // The output made so far is kept whatever iconv returns. A result other than -1 means all the
    // input was converted, and E2BIG only means the 1024-byte buffer filled, so the loop goes on
    // with the rest.
    std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: mark it and go on after its first byte.
    out.append("\xEF\xBF\xBD");
    // Skips one byte and resets the state, so one bad byte costs a single U+FFFD.
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
}

void ContinuedReader::addSegment(const std::uint8_t* data, std::size_t size) {
  segments_.push_back({data, size});
  // remaining_ counts across all segments, so skip() and atEnd() see the whole record with its
  // CONTINUE records.
  remaining_ += size;
}

bool ContinuedReader::atEnd() const {
  return remaining_ == 0;
}

void ContinuedReader::advance() {
  // Also steps over empty segments. Past the last segment it throws.
  while (segment_ < segments_.size() && pos_ == segments_[segment_].size) {
    ++segment_;
    pos_ = 0;
  }
  if (segment_ >= segments_.size()) shortRecord();
}

std::uint8_t ContinuedReader::u8() {
  advance();
  --remaining_;
  return segments_[segment_].data[pos_++];
}

std::uint16_t ContinuedReader::u16() {
  // The low byte is read in its own statement because the order of two u8() calls inside one
  // expression would be unspecified. Reading through u8() lets a field that crosses a segment
  // boundary be read whole.
  std::uint16_t lo = u8();
  return static_cast<std::uint16_t>(lo | (u8() << 8));
}

std::uint32_t ContinuedReader::u32() {
  std::uint32_t lo = u16();
  return lo | (static_cast<std::uint32_t>(u16()) << 16);
}

void ContinuedReader::skip(std::size_t n) {
  // The total is checked first, so a skip that is too long throws before the position moves.
  if (n > remaining_) shortRecord();
  while (n > 0) {
    advance();
    std::size_t step = std::min(n, segments_[segment_].size - pos_);
    pos_ += step;
    remaining_ -= step;
    n -= step;
  }
}

void ContinuedReader::unicodeChars(std::size_t count, bool highByte, std::string& out) {
  // One decoder serves every segment the string crosses and is finished once at the end.
  Utf16Decoder decoder;
  while (count > 0) {
    if (pos_ == segments_[segment_].size) {
      // The string goes on in the next CONTINUE record, which repeats the option byte.
      advance();
      // Reading the fresh option byte also consumes it from remaining_.
      highByte = (u8() & 0x01) != 0;
      continue;
    }
    const Segment& s = segments_[segment_];
    std::size_t width = highByte ? 2 : 1;
    std::size_t fit = std::min(count, (s.size - pos_) / width);
    // With 3 bytes left in the segment and highByte set, only 1 character fits, and the last byte
    // is half a character.
    if (fit == 0) shortRecord();  // half a character before the segment end
    const std::uint8_t* p = s.data + pos_;
    for (std::size_t i = 0; i < fit; ++i) {
      decoder.unit(highByte ? le16(p + 2 * i) : p[i], out);
    }
    pos_ += fit * width;
    remaining_ -= fit * width;
    count -= fit;
  }
  decoder.finish(out);
}

void ContinuedReader::unicodeString(std::string& out) {
  std::size_t count = u16();
  std::uint8_t options = u8();
  // Bit 0x08 announces a count of rich-text runs, each of 4 bytes, and bit 0x04 announces a 32-bit
  // size of phonetic data. Both counts come before the characters, but their bytes follow them.
  std::size_t runs = (options & 0x08) ? u16() : 0;
  std::size_t extra = (options & 0x04) ? u32() : 0;
  unicodeChars(count, (options & 0x01) != 0, out);
  skip(runs * 4);
  skip(extra);
}

void readUnicodeChars(FieldReader& r, std::size_t count, std::string& out) {
  bool highByte = (r.u8() & 0x01) != 0;
  appendChars(r, count, highByte, out);
}

bool readUnicodeCharsCut(FieldReader& r, std::size_t count, std::string& out) {
  // A record that ends where the option byte would be is complete only for an empty string.
  if (r.remaining() == 0) return count == 0;
  bool highByte = (r.u8() & 0x01) != 0;
  // With 7 bytes left after the option byte, UTF-16 characters and count 5, fit is 3. Three
  // characters are appended, 1 byte stays unread, and the result is false.
  std::size_t fit = std::min(count, r.remaining() / (highByte ? 2 : 1));
  appendChars(r, fit, highByte, out);
  return fit == count;
}

}  // namespace lexitally::workbook::biff
