#include "results/workbook_export.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "results/atomic_file.h"
#include "results/writers.h"

namespace lexitally::results {
namespace {

constexpr std::size_t kWorksheetRows = 1048576;
constexpr double kWidestColumn = 255;  // in characters, the most a worksheet allows

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Calls visit(row, column, text) for each cell of the plan, in worksheet order.
template <typename Visit>
void forEachPlacedCell(const ResultsView& table, Visit visit) {
  std::size_t rows = table.rowCount();
  if (rows == 0) return;
  std::size_t columns = table.columnCount();
  std::size_t target = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    if (!table.cell(0, c).empty()) visit(std::size_t{1}, target++, table.caption(c));
  }
  std::string stripped;
  for (std::size_t r = 0; r < rows; ++r) {
    if (!table.ticked(r)) continue;
    target = 1;
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view cell = table.cell(r, c);
      if (cell.empty()) continue;
      std::string_view text = cell;
      if (c > 0 && cell.find('=') != std::string_view::npos) {
        stripped.clear();
        for (char ch : cell) {
          if (ch != '=') stripped += ch;
        }
        text = stripped;
      }
      // A cell of "=" alone still takes its column; it is left empty.
      if (!text.empty()) visit(r + 2, target, text);
      ++target;
    }
  }
}

// "0", "42", "-12": a whole number written without sign or leading zeros to spare, small
// enough to come back from the workbook as the same text.
bool isPlainWholeNumber(std::string_view text, double& value) {
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty() || digits.size() > 15) return false;
  if (digits[0] == '0' && (digits.size() > 1 || digits.size() < text.size())) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  value = static_cast<double>(n);
  return true;
}

// Workbook text reads "_xHHHH_" as an escaped character; a text that holds such a
// sequence literally gets its underscore escaped, so that it reads back as written.
// Control characters are escaped by the library, but bytes that are not UTF-8 (a file
// name may hold any) and the non-characters U+FFFE and U+FFFF would make the worksheet
// XML unreadable: each becomes U+FFFD.
void appendWorkbookText(std::string_view text, std::string& out) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::string_view character = text.substr(i, length);
    if (character == "\xEF\xBF\xBE" || character == "\xEF\xBF\xBF") {
      out += kReplacement;
    } else {
      if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && isHex(text[i + 2]) &&
          isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5]) && text[i + 6] == '_') {
        out += "_x005F";
      }
      out += character;
    }
    i += length;
  }
}

[[noreturn]] void failWith(lxw_error error, int savedErrno, const std::string& path) {
  std::string what = "Cannot write " + path + " (" + lxw_strerror(error) + ")";
  switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      if (savedErrno != 0) fail(savedErrno, what);
      break;
    default:
      break;
  }
  throw std::runtime_error(what);
}

// Fills the file `tempPath` with the workbook; `path` names the target in messages.
void writeWorkbookFile(const ResultsView& table, const std::string& tempPath,
                       const std::string& path, core::ProgressSink* progress) {
  // Widths first: the columns of a streamed worksheet are fixed before its rows.
  std::vector<std::size_t> widths;
  std::size_t lastRow = 0;
  forEachPlacedCell(table, [&](std::size_t row, std::size_t column, std::string_view text) {
    if (widths.size() < column) widths.resize(column, 0);
    widths[column - 1] = std::max(widths[column - 1], characterCount(text));
    lastRow = row;
  });
  if (lastRow > kWorksheetRows) {
    throw std::runtime_error("Cannot write " + path + ": the results need " +
                             std::to_string(lastRow) + " rows, more than a worksheet holds (" +
                             std::to_string(kWorksheetRows) + ")");
  }

  // Rows are written in order, so the worksheet can be streamed: memory stays small
  // however long the list is.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(tempPath.c_str(), &options);
  if (book == nullptr) fail(errno ? errno : ENOMEM, "Cannot write " + path);
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  if (sheet == nullptr) {
    int error = errno;
    lxw_workbook_free(book);
    fail(error ? error : ENOMEM, "Cannot write " + path);
  }

  lxw_error error = LXW_NO_ERROR;
  for (std::size_t c = 0; c < widths.size() && error == LXW_NO_ERROR; ++c) {
    // A little room beyond the text, as fitting a column to its contents leaves.
    double width = std::min(kWidestColumn, static_cast<double>(widths[c]) + 2);
    auto col = static_cast<lxw_col_t>(c);
    error = worksheet_set_column(sheet, col, col, width, nullptr);
  }
  std::string text;
  bool stopped = false;
  forEachPlacedCell(table, [&](std::size_t row, std::size_t column, std::string_view cell) {
    if (error != LXW_NO_ERROR || stopped) return;
    if (progress != nullptr && !progress->keepGoing()) {
      stopped = true;
      return;
    }
    auto r = static_cast<lxw_row_t>(row - 1);
    auto c = static_cast<lxw_col_t>(column - 1);
    double number = 0;
    if (isPlainWholeNumber(cell, number)) {
      error = worksheet_write_number(sheet, r, c, number, nullptr);
    } else {
      // A string cell is shown as it is: a leading "=" makes no formula.
      text.clear();
      appendWorkbookText(cell, text);
      error = worksheet_write_string(sheet, r, c, text.c_str(), nullptr);
    }
  });
  if (error != LXW_NO_ERROR || stopped) {
    lxw_workbook_free(book);
    if (stopped) throw core::RunStopped{};
    failWith(error, 0, path);
  }
  errno = 0;
  error = workbook_close(book);
  if (error != LXW_NO_ERROR) failWith(error, errno, path);
}

std::string twoDigits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

}  // namespace

ExportPlan planWorkbookExport(const ResultsView& table) {
  ExportPlan plan;
  forEachPlacedCell(table, [&](std::size_t row, std::size_t column, std::string_view text) {
    plan.push_back({row, column, std::string(text)});
  });
  return plan;
}

void writeResultsWorkbook(const ResultsView& table, const std::string& path,
                          core::ProgressSink* progress) {
  writeFileAtomicallyByName(path, [&](const std::string& tempPath) {
    writeWorkbookFile(table, tempPath, path, progress);
    // The last chance to keep the target as it was.
    core::stopIfAsked(progress);
  });
}

std::string exportFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.cache";
  } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
    base = std::string(user->pw_dir) + "/.cache";
  } else {
    fail(ENOENT, "Cannot find the cache folder: neither XDG_CACHE_HOME nor HOME is set");
  }
  return base + "/Tarnwell/Lexitally";
}

std::string newExportPath() {
  std::string folder = exportFolder();
  // Make each missing part of the folder, as the desktop would for a fresh account.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    struct stat st {};
    if (::stat(part.c_str(), &st) != 0 && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      fail(errno, "Cannot create the folder " + part);
    }
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) fail(errno, "Cannot create the folder " + folder);
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "Cannot create the folder " + folder);

  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::string stem = folder + "/Results " + std::to_string(local.tm_year + 1900) + "-" +
                     twoDigits(local.tm_mon + 1) + "-" + twoDigits(local.tm_mday) + " " +
                     twoDigits(local.tm_hour) + "-" + twoDigits(local.tm_min) + "-" +
                     twoDigits(local.tm_sec);
  for (int n = 1; n <= 10000; ++n) {
    std::string path = stem + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".xlsx";
    // Creating the file exclusively is what reserves the name, even against another
    // export running at the same moment.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) fail(errno, "Cannot create " + path);
  }
  fail(EEXIST, "Cannot find a free name for " + stem + ".xlsx");
}

std::string exportResultsWorkbook(const ResultsView& table, core::ProgressSink* progress) {
  std::string path = newExportPath();
  try {
    writeResultsWorkbook(table, path, progress);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

}  // namespace lexitally::results
