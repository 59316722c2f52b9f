/*
 * Puts each fuzz input into a file and reads it as a workbook, aborting through brokenPromise
 * whenever a reader breaks what it promises. Every InputFile lives in one folder per process,
 * named with the prefix and the process id, made on first use under /dev/shm or the temporary
 * folder. That folder is removed by a static destructor at normal exit, and by the next process
 * when a crash left it behind. readWorkbook and readOpened stream cells into a CheckingVisitor,
 * which checks grid, order and dates and reads every byte of every text. buildZip and splitInput
 * let a target wrap mutated parts in a valid zip package.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "workbook/cell_value.h"
#include "workbook/sheet_limits.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::fuzz {
namespace {

using workbook::kLastDay;
using workbook::kMaxColumns;
using workbook::kMaxRows;

// Owns the process folder; an empty path means none was made. The removal's error goes into `ec`
// and is ignored, so the destructor never throws.
struct Folder {
  std::string path;
  ~Folder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

constexpr const char* kFolderPrefix = "lexitally-fuzz-";

// A process that crashes (which is what the fuzzer looks for) leaves its folder behind:
// the folders of processes that are gone are removed when the next one starts.
void removeFoldersOfEndedProcesses(const std::filesystem::path& base) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    std::string name = entry.path().filename().string();
    // Only names made of the prefix and then digits alone count, so "lexitally-fuzz-4321" gives
    // process 4321.
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    std::string digits = name.substr(std::strlen(kFolderPrefix));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 only asks whether the process exists; ESRCH means it is gone. Any other failure,
    // such as a process of another user, keeps the folder.
    if (::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
  }
}

// Called by each InputFile constructor; the first call makes the folder and later calls return the
// same path.
const std::string& processFolder() {
  static Folder folder;
  if (folder.path.empty()) {
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    removeFoldersOfEndedProcesses(base);
    std::string path = (base / (kFolderPrefix + std::to_string(::getpid()))).string();
    std::error_code ec;
    // Clears a folder left by an earlier process with the same id, because mkdir fails on an
    // existing folder.
    std::filesystem::remove_all(path, ec);
    if (::mkdir(path.c_str(), 0700) != 0) brokenPromise("cannot make a temporary folder");
    folder.path = path;
  }
  return folder.path;
}

// Checks the order and place of every cell and touches every byte of every text.
class CheckingVisitor : public workbook::CellVisitor {
 public:
  // One visitor per reading; haveCell_, row_ and column_ hold the last place handed on in the
  // current sheet.
  explicit CheckingVisitor(Promises promises) : promises_(promises) {}

  void beginSheet(std::string_view name) override {
    touch(name);
    // Order starts again with each sheet: its first cell is not compared with the last cell of the
    // previous sheet.
    haveCell_ = false;
  }

  void cell(std::uint32_t row, std::uint32_t column, const workbook::CellValue& value) override {
    if (promises_.grid && (row >= kMaxRows || column >= kMaxColumns)) {
      brokenPromise("a cell outside the grid: row " + std::to_string(row) + ", column " +
                    std::to_string(column));
    }
    // After cell 5,3, a cell at 5,2 or 4,9 aborts; 5,4 or 6,0 passes.
    if (promises_.order && haveCell_ && (row < row_ || (row == row_ && column < column_))) {
      brokenPromise("cells out of reading order: " + std::to_string(row_) + "," +
                    std::to_string(column_) + " then " + std::to_string(row) + "," +
                    std::to_string(column));
    }
    haveCell_ = true;
    row_ = row;
    column_ = column;
    // Written as a negated range test so that a NaN date fails as well, since every comparison
    // with NaN is false.
    if (value.type == workbook::ValueType::Date && !(value.number >= 0 && value.number < kLastDay))
      brokenPromise("a date outside the calendar: " + std::to_string(value.number));
    touch(value.text);
    // The views are kept to be read again after readCells returns, which shows whether the reader
    // keeps shared strings alive that long.
    if (value.sharedIndex >= 0) shared_.push_back(value.text);
    text_.clear();
    // The text form is built only to run the conversion; text_ is reused to save allocations and
    // is never read.
    workbook::appendTextForm(value, text_);
  }

  // A block of repeated cells lies inside the grid and stands, in reading order, at its
  // first row: what comes next is right of it in that row, or in a later row.
  void cells(std::uint32_t row, std::uint32_t column, std::uint32_t rows, std::uint32_t columns,
             const workbook::CellValue& value) override {
    if (rows == 0 || columns == 0) brokenPromise("an empty block of cells");
    // Widened to 64 bits so that the sum cannot wrap: row 4294967295 with 2 rows would come out as
    // 1 in 32 bits.
    if (promises_.grid &&
        (std::uint64_t{row} + rows > kMaxRows || std::uint64_t{column} + columns > kMaxColumns)) {
      brokenPromise("a block of cells reaching outside the grid: rows " + std::to_string(row) +
                    "+" + std::to_string(rows) + ", columns " + std::to_string(column) + "+" +
                    std::to_string(columns));
    }
    // The checks for one cell run at the block's first cell.
    cell(row, column, value);
    // A block at column 2 that spans 3 columns leaves column_ at 4, so a later cell in that row at
    // a column below 4 aborts.
    column_ = column + columns - 1;
  }

  // Shared strings must outlive readCells.
  void touchSharedStrings() const {
    for (std::string_view s : shared_)
      touch(s);
  }

 private:
  static void touch(std::string_view s) {
    // The volatile sum forces every byte to be loaded, so a sanitizer sees text that was freed or
    // points outside its memory.
    volatile unsigned sum = 0;
    for (char c : s)
      sum = sum + static_cast<unsigned char>(c);
    (void)sum;
  }

  Promises promises_;
  bool haveCell_ = false;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  std::vector<std::string_view> shared_;
  std::string text_;
};

// Whether the file starts like a compound file, a bare BIFF stream, or a zip package
// that does not begin with the OpenDocument mimetype.
bool mayBeReadAsOoxmlOrBiff(const std::string& path) {
  char head[128] = {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // Fewer than two bytes, or a file that cannot be opened, counts as neither format.
  if (n < 2) return false;
  const std::string_view start(head, static_cast<std::size_t>(n));
  if (start[0] == '\x09' || start.substr(0, 2) == "\xD0\xCF") return true;
  // An OpenDocument package names its mimetype near the start, so a zip whose first 128 bytes lack
  // that name is taken as OOXML.
  return start.substr(0, 2) == "PK" &&
         start.find("application/vnd.oasis.opendocument.spreadsheet") == std::string_view::npos;
}

}  // namespace

void brokenPromise(const std::string& what) {
  std::fprintf(stderr, "lexitally fuzz: %s\n", what.c_str());
  std::abort();
}

InputFile::InputFile(const std::string& name) : path_(processFolder() + "/" + name) {}

void InputFile::write(const void* data, std::size_t size) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) brokenPromise("cannot write " + path_);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n <= 0) brokenPromise("cannot write " + path_);
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void readWorkbook(const std::string& path, Promises promises) {
  // Workbooks are recognised by content, whatever their name: a mutated .ods or .csv may
  // be read as an .xlsx or .xls, and then gets that format's reading order.
  if (mayBeReadAsOoxmlOrBiff(path)) promises.order = false;
  CheckingVisitor visitor(promises);
  try {
    auto book = workbook::openWorkbookFile(path);
    book->readCells(visitor);
    double fraction = book->readFraction();
    // A NaN fraction also aborts here.
    if (!(fraction >= 0.0 && fraction <= 1.0))
      brokenPromise("read fraction " + std::to_string(fraction));
    visitor.touchSharedStrings();
  } catch (const workbook::WorkbookError& e) {
    // The failure must name exactly the path string given, not another form of it.
    if (e.path() != path) brokenPromise("a failure that does not name the file: " + e.path());
    if (e.reason().empty()) brokenPromise("a failure without a reason");
  }
}

void readOpened(const std::function<std::unique_ptr<workbook::WorkbookFile>()>& open,
                Promises promises) {
  CheckingVisitor visitor(promises);
  try {
    auto book = open();
    book->readCells(visitor);
    visitor.touchSharedStrings();
  } catch (const workbook::FormatError& e) {
    if (std::string_view(e.what()).empty()) brokenPromise("a failure without a reason");
  } catch (const std::system_error&) {
  }
}

std::string buildZip(const std::vector<std::pair<std::string, std::string_view>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) brokenPromise("cannot make a zip buffer");
  // zip_close frees the archive's sources; this extra reference keeps the buffer so the finished
  // bytes can be read back afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) brokenPromise("cannot open a zip buffer");
  for (const auto& [name, content] : members) {
    // With 0 as its last argument, libzip neither copies nor frees the data, so each member's
    // content must stay alive until zip_close below.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    // zip_file_add fails on a null source, so this one test covers both calls.
    if (source == nullptr || index < 0) brokenPromise("cannot add " + name);
    // The fastest level: the fuzzer spends its time in the readers, not in deflate.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(archive) != 0) brokenPromise("cannot build a zip");
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0)
    brokenPromise("cannot read a zip buffer");
  bytes.resize(static_cast<std::size_t>(st.size));
  zip_int64_t got = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  if (got < 0 || static_cast<std::size_t>(got) != bytes.size())
    brokenPromise("cannot read a zip buffer");
  return bytes;
}

// "a", separator, "b" gives "a" and "b"; a trailing separator gives an empty last piece, and empty
// data gives one empty piece.
std::vector<std::string_view> splitInput(std::string_view data, std::string_view separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t at = data.find(separator);
    if (at == std::string_view::npos) {
      pieces.push_back(data);
      return pieces;
    }
    pieces.push_back(data.substr(0, at));
    data.remove_prefix(at + separator.size());
  }
}

}  // namespace lexitally::fuzz
