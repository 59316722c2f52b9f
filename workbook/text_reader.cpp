#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "workbook/backends.h"
#include "workbook/sheet_limits.h"
#include "workbook/utf8.h"
#include "workbook/value_text.h"
#include "workbook/workbook_error.h"

// Delimited text opened the way the spreadsheet application opens it: one worksheet named
// after the file, one row per line, fields split at the delimiter, quoted fields, numbers
// and TRUE/FALSE recognised. The file is streamed; only the field being read is held.
namespace lexitally::workbook {
namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
// A file whose first bytes hold a NUL character (and that is not UTF-16) is binary data.
constexpr std::size_t kSniffBytes = 4096;
// Guards against a file without line breaks: nothing real has lines this long, and
// without the limit a gigabyte of junk would be read as one row.
constexpr std::uint64_t kMaxLineBytes = std::uint64_t{64} << 20;

const char* const kLineTooLong = "a line is longer than 64 MiB";

constexpr char32_t kReplacement = 0xFFFD;

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), one byte at a
// time so that a sequence may straddle two chunks.
class Utf8Decoder {
 public:
  // Appends the valid part of `data` to `out`; each invalid sequence becomes U+FFFD.
  // Returns false when some input was invalid.
  bool decode(const unsigned char* data, std::size_t size, std::string& out) {
    bool valid = true;
    std::size_t i = 0;
    while (i < size) {
      unsigned char b = data[i];
      if (need_ == 0) {
        if (b < 0x80) {
          std::size_t end = i + 1;
          while (end < size && data[end] < 0x80)
            ++end;
          out.append(reinterpret_cast<const char*>(data + i), end - i);
          i = end;
          continue;
        }
        ++i;
        if (!start(b)) {
          valid = false;
          appendUtf8(out, kReplacement);
          continue;
        }
        pending_[0] = static_cast<char>(b);
        pendingSize_ = 1;
        continue;
      }
      if (b < low_ || b > high_) {
        // The broken sequence counts as one replacement; the byte starts afresh.
        valid = false;
        appendUtf8(out, kReplacement);
        need_ = 0;
        pendingSize_ = 0;
        continue;
      }
      ++i;
      pending_[pendingSize_++] = static_cast<char>(b);
      low_ = 0x80;
      high_ = 0xBF;
      if (--need_ == 0) {
        out.append(pending_, pendingSize_);
        pendingSize_ = 0;
      }
    }
    return valid;
  }

  // Ends the input; a sequence cut off by the end of the file is invalid.
  bool finish(std::string& out) {
    if (need_ == 0) return true;
    appendUtf8(out, kReplacement);
    need_ = 0;
    pendingSize_ = 0;
    return false;
  }

 private:
  bool start(unsigned char b) {
    low_ = 0x80;
    high_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need_ = 2;
      if (b == 0xE0) low_ = 0xA0;
      if (b == 0xED) high_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need_ = 3;
      if (b == 0xF0) low_ = 0x90;
      if (b == 0xF4) high_ = 0x8F;
    } else {
      return false;
    }
    return true;
  }

  unsigned need_ = 0;
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  char pending_[4] = {};
  unsigned pendingSize_ = 0;
};

// UTF-16 bytes in either order; a unit may straddle two chunks.
class Utf16ByteDecoder {
 public:
  explicit Utf16ByteDecoder(bool bigEndian) : bigEndian_(bigEndian) {}

  void decode(const unsigned char* data, std::size_t size, std::string& out) {
    std::size_t i = 0;
    if (haveOdd_ && size > 0) {
      units_.unit(pair(odd_, data[0]), out);
      haveOdd_ = false;
      i = 1;
    }
    for (; i + 1 < size; i += 2)
      units_.unit(pair(data[i], data[i + 1]), out);
    if (i < size) {
      odd_ = data[i];
      haveOdd_ = true;
    }
  }

  void finish(std::string& out) {
    units_.finish(out);
    if (haveOdd_) appendUtf8(out, kReplacement);
    haveOdd_ = false;
  }

 private:
  std::uint16_t pair(unsigned char first, unsigned char second) const {
    return bigEndian_ ? static_cast<std::uint16_t>(first << 8 | second)
                      : static_cast<std::uint16_t>(second << 8 | first);
  }

  bool bigEndian_;
  Utf16Decoder units_;
  bool haveOdd_ = false;
  unsigned char odd_ = 0;
};

void decodeWindows1252(const unsigned char* data, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char b = data[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      appendUtf8(out, b < 0xA0 ? kWindows1252High[b - 0x80] : std::uint32_t{b});
    }
  }
}

bool isValidUtf8(std::string_view text) {
  Utf8Decoder decoder;
  std::string sink;
  return decoder.decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), sink) &&
         decoder.finish(sink);
}

// Text that is not valid UTF-8 is taken as Windows-1252, so every text handed on is UTF-8.
std::string toUtf8(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string out;
  decodeWindows1252(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return out;
}

// Spaces, a decimal number, an optional percent sign (which divides by 100), spaces.
bool readNumber(std::string_view field, double& value) {
  std::size_t begin = field.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  std::string_view number = field.substr(begin, field.find_last_not_of(' ') + 1 - begin);
  bool percent = !number.empty() && number.back() == '%';
  if (percent) number.remove_suffix(1);
  std::optional<double> v = parseDecimal(number);
  if (!v) return false;
  value = percent ? *v / 100.0 : *v;
  return true;
}

bool equalsNoCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

CellValue typedValue(std::string_view field) {
  if (equalsNoCase(field, "TRUE")) return CellValue::makeBoolean(true);
  if (equalsNoCase(field, "FALSE")) return CellValue::makeBoolean(false);
  double number = 0.0;
  if (readNumber(field, number)) return CellValue::makeNumber(number);
  return CellValue::makeText(field);
}

// Splits UTF-8 text into rows and fields and hands on each non-empty field as soon as it
// ends, so memory holds one field (cut at the cell limit) however long a line is.
class FieldSplitter {
 public:
  FieldSplitter(char delimiter, CellVisitor& visitor) : delimiter_(delimiter), visitor_(visitor) {
    field_.reserve(256);
  }

  // Returns false once the last row the grid holds has ended; the rest is not needed.
  bool feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && !gridFull_; ++i) {
      char c = data[i];
      countLineBytes(1);
      switch (state_) {
        case State::AfterCarriageReturn:
          state_ = State::FieldStart;
          if (c == '\n') {
            lineBytes_ = 0;
            break;
          }
          [[fallthrough]];
        case State::FieldStart:
          if (c == '"') {
            state_ = State::Quoted;
            break;
          }
          state_ = State::Unquoted;
          [[fallthrough]];
        case State::Unquoted:
          if (c == delimiter_) {
            endField();
          } else if (c == '\n' || c == '\r') {
            endLine(c);
          } else {
            std::size_t end = i + 1;
            while (end < size && data[end] != delimiter_ && data[end] != '\n' &&
                   data[end] != '\r') {
              ++end;
            }
            countLineBytes(end - i - 1);
            take(data + i, end - i);
            i = end - 1;
          }
          break;
        case State::Quoted:
          if (c == '"') {
            state_ = State::QuoteInQuoted;
          } else {
            // The delimiter and line breaks inside quotes are part of the text.
            const void* quote = std::memchr(data + i, '"', size - i);
            std::size_t end = quote ? static_cast<const char*>(quote) - data : size;
            countLineBytes(end - i - 1);
            take(data + i, end - i);
            i = end - 1;
          }
          break;
        case State::QuoteInQuoted:
          if (c == '"') {
            take(&c, 1);  // "" inside quotes is one quote
            state_ = State::Quoted;
          } else if (c == delimiter_) {
            endField();
          } else if (c == '\n' || c == '\r') {
            endLine(c);
          } else {
            // Text after the closing quote is kept as written, up to the delimiter.
            state_ = State::Unquoted;
            take(&c, 1);
          }
          break;
      }
    }
    return !gridFull_;
  }

  void finish() {
    if (!gridFull_) endField();
  }

 private:
  enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted, AfterCarriageReturn };

  void countLineBytes(std::size_t n) {
    lineBytes_ += n;
    if (lineBytes_ > kMaxLineBytes) damaged(kLineTooLong);
  }

  // Appends bytes to the field up to the cell limit, never splitting a character.
  void take(const char* data, std::size_t size) { fieldLimit_.append(field_, {data, size}); }

  void endField() {
    if (!field_.empty() && column_ < kMaxColumns) {
      visitor_.cell(row_, column_, typedValue(field_));
    }
    field_.clear();
    fieldLimit_.reset();
    ++column_;
    state_ = State::FieldStart;
  }

  void endLine(char terminator) {
    endField();
    column_ = 0;
    lineBytes_ = 0;
    if (++row_ >= kMaxRows) gridFull_ = true;
    state_ = terminator == '\r' ? State::AfterCarriageReturn : State::FieldStart;
  }

  char delimiter_;
  CellVisitor& visitor_;
  State state_ = State::FieldStart;
  std::string field_;
  CellTextLimit fieldLimit_;
  std::uint64_t lineBytes_ = 0;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  bool gridFull_ = false;
};

enum class Encoding { Unknown, Utf8, Windows1252, Utf16LittleEndian, Utf16BigEndian };

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class DelimitedTextFile : public WorkbookFile {
 public:
  DelimitedTextFile(const std::string& path, char delimiter)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)),
        delimiter_(delimiter),
        sheetName_(toUtf8(std::filesystem::path(path).stem().string())) {
    if (fd_.get() < 0) throw std::system_error(errno, std::generic_category());
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw std::system_error(errno, std::generic_category());
    if (!S_ISREG(st.st_mode)) throw FormatError(FailureKind::NotAWorkbook, "it is not a workbook");
    size_ = static_cast<std::uint64_t>(st.st_size);
    sniff();
  }

  void readCells(CellVisitor& visitor) override {
    done_.store(0, std::memory_order_relaxed);
    Encoding encoding = encoding_;
    if (encoding == Encoding::Unknown) {
      encoding = isUtf8FromStart() ? Encoding::Utf8 : Encoding::Windows1252;
    }
    visitor.beginSheet(sheetName_);
    FieldSplitter splitter(delimiter_, visitor);
    Utf8Decoder utf8;
    Utf16ByteDecoder utf16(encoding == Encoding::Utf16BigEndian);
    std::vector<unsigned char> raw(kChunkBytes);
    std::string text;
    text.reserve(kChunkBytes * 3);
    std::uint64_t offset = skip_;
    for (;;) {
      std::size_t got = readAt(offset, raw);
      text.clear();
      // A file cut short while it is read (a program saving over it empties it first)
      // would otherwise pass for a whole, shorter one.
      if (got == 0 && offset < size_) damaged("the file became shorter while it was read");
      if (got == 0) {
        if (encoding == Encoding::Utf8) utf8.finish(text);
        if (encoding == Encoding::Utf16LittleEndian || encoding == Encoding::Utf16BigEndian) {
          utf16.finish(text);
        }
        splitter.feed(text.data(), text.size());
        break;
      }
      offset += got;
      switch (encoding) {
        case Encoding::Unknown:
        case Encoding::Utf8:
          utf8.decode(raw.data(), got, text);
          break;
        case Encoding::Windows1252:
          decodeWindows1252(raw.data(), got, text);
          break;
        case Encoding::Utf16LittleEndian:
        case Encoding::Utf16BigEndian:
          utf16.decode(raw.data(), got, text);
          break;
      }
      bool more = splitter.feed(text.data(), text.size());
      done_.store(offset, std::memory_order_relaxed);
      if (!more) break;
    }
    splitter.finish();
    done_.store(size_, std::memory_order_relaxed);
  }

  double readFraction() const override {
    if (size_ == 0) return 0.0;
    return static_cast<double>(done_.load(std::memory_order_relaxed)) / static_cast<double>(size_);
  }

 private:
  void sniff() {
    std::vector<unsigned char> head(kSniffBytes);
    std::size_t n = readAt(0, head);
    if (n >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
      encoding_ = Encoding::Utf8;
      skip_ = 3;
    } else if (n >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
      encoding_ = Encoding::Utf16LittleEndian;
      skip_ = 2;
    } else if (n >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
      encoding_ = Encoding::Utf16BigEndian;
      skip_ = 2;
    } else if (std::memchr(head.data(), 0, n) != nullptr) {
      throw FormatError(FailureKind::NotAWorkbook, "it is not a workbook");
    }
  }

  // Streams the whole file once: valid UTF-8 is taken as is, anything else as
  // Windows-1252. A run of bytes without any line break past the line limit ends here,
  // before a gigabyte of it is read twice.
  bool isUtf8FromStart() {
    Utf8Decoder check;
    std::vector<unsigned char> raw(kChunkBytes);
    std::string sink;
    std::uint64_t offset = 0;
    std::uint64_t run = 0;
    for (;;) {
      std::size_t got = readAt(offset, raw);
      if (got == 0) return check.finish(sink);
      offset += got;
      for (std::size_t i = 0; i < got; ++i) {
        if (raw[i] == '\n' || raw[i] == '\r') {
          run = 0;
        } else if (++run > kMaxLineBytes) {
          damaged(kLineTooLong);
        }
      }
      sink.clear();
      if (!check.decode(raw.data(), got, sink)) return false;
    }
  }

  // Reads no further than the size the file had when it was opened: a file that another
  // program keeps appending to would otherwise be read for as long as it grows.
  std::size_t readAt(std::uint64_t offset, std::vector<unsigned char>& buffer) {
    if (offset >= size_) return 0;
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - offset));
    for (;;) {
      ssize_t got = ::pread(fd_.get(), buffer.data(), want, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
  }

  FileDescriptor fd_;
  char delimiter_;
  std::string sheetName_;
  std::uint64_t size_ = 0;
  Encoding encoding_ = Encoding::Unknown;
  std::uint64_t skip_ = 0;
  std::atomic<std::uint64_t> done_{0};
};

}  // namespace

std::unique_ptr<WorkbookFile> openDelimitedText(const std::string& path, char delimiter) {
  return std::make_unique<DelimitedTextFile>(path, delimiter);
}

}  // namespace lexitally::workbook
