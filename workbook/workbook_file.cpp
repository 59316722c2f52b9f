/*
 * Opens a workbook by its first bytes: a zip package is told apart by its mimetype and members, an
 * OLE2 compound file goes to the legacy reader, a header that looks like a BIFF record to the bare
 * stream reader, and anything else to delimited text. The back end is wrapped so that failures
 * while opening and while reading cells both come out as WorkbookError naming the path. While
 * cells are read, a LocatingVisitor stands between back end and caller and records the sheet and
 * cell last passed on. FormatError, std::system_error and std::bad_alloc are each turned into a
 * failure kind; other exceptions pass unchanged.
 */
#include "workbook/workbook_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include "workbook/backends.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

// The signature that opens every OLE2 compound file.
constexpr unsigned char kOle2Magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// suffix must be given in lower case; only ASCII letters of s are folded.
bool endsWithNoCase(const std::string& s, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// A bare BIFF2-4 stream starts with a BOF record: 09 00, 09 02 or 09 04, then a length.
bool looksLikeBareBiff(const unsigned char* head, std::size_t n) {
  if (n < 8) return false;
  bool bof = (head[0] == 0x09 &&
              (head[1] == 0x00 || head[1] == 0x02 || head[1] == 0x04 || head[1] == 0x08));
  // The record length is stored little-endian in bytes 2 and 3.
  unsigned length = head[2] | (head[3] << 8);
  return bof && length >= 4 && length <= 20;
}

std::unique_ptr<WorkbookFile> openZipPackage(const std::string& path) {
  // The order of the checks matters: a spreadsheet mimetype wins, then the binary workbook, then
  // the OOXML members, and content.xml only when there is no mimetype.
  auto zip = std::make_unique<ZipArchive>(path);
  std::int64_t mimetype = zip->find("mimetype");
  if (mimetype >= 0) {
    std::string type = zip->readAll(mimetype, 4096);
    // rfind from position 0 tests whether the text starts with the type.
    if (type.rfind("application/vnd.oasis.opendocument.spreadsheet", 0) == 0) {
      return openOds(std::move(zip));
    }
  }
  if (isBinaryWorkbook(*zip)) return openXlsb(std::move(zip));
  if (zip->contains("_rels/.rels") || zip->contains("xl/workbook.xml")) {
    return openOoxml(std::move(zip));
  }
  // With a mimetype that is not a spreadsheet, content.xml is not taken as one.
  if (zip->contains("content.xml") && mimetype < 0) return openOds(std::move(zip));
  if (mimetype >= 0) {
    throw FormatError(FailureKind::NotAWorkbook, "it is an OpenDocument file, but no spreadsheet");
  }
  throw FormatError(FailureKind::NotAWorkbook, "it is a zip archive, but no workbook");
}

// Passes cells on, keeping the place of the last one for a failure to name.
class LocatingVisitor : public CellVisitor {
 public:
  explicit LocatingVisitor(CellVisitor& inner) : inner_(inner) {}
  void beginSheet(std::string_view name) override {
    sheet_ = name;
    // A failure right after beginSheet then names the sheet but no cell.
    seen_ = false;
    inner_.beginSheet(name);
  }
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    row_ = row;
    column_ = column;
    seen_ = true;
    inner_.cell(row, column, value);
  }
  // A block goes on whole; its last position in the block's first row is the one read last.
  void cells(std::uint32_t row, std::uint32_t column, std::uint32_t rows, std::uint32_t columns,
             const CellValue& value) override {
    // An empty block leaves the last position unchanged.
    if (rows > 0 && columns > 0) {
      row_ = row;
      column_ = column + (columns - 1);
      seen_ = true;
    }
    inner_.cells(row, column, rows, columns, value);
  }
  const std::string& sheet() const { return sheet_; }
  // The last cell's reference ("B7"), empty before the sheet's first cell.
  std::string cell() const {
    if (!seen_) return {};
    std::string letters;
    // Column letters count from 1 with no zero digit: column 0 gives "A", column 27 gives c = 28,
    // "B", then c = 1, "A", so "AB".
    for (std::uint32_t c = column_ + 1; c > 0; c = (c - 1) / 26)
      letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    // Widened so that the largest row still gets one added without wrapping.
    return letters + std::to_string(std::uint64_t{row_} + 1);
  }

 private:
  CellVisitor& inner_;
  std::string sheet_;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  bool seen_ = false;
};

// Names the file, and the sheet and cell it had come to, in every failure that comes up
// while its cells are read.
class NamedWorkbookFile : public WorkbookFile {
 public:
  NamedWorkbookFile(std::unique_ptr<WorkbookFile> inner, std::string path)
      : inner_(std::move(inner)), path_(std::move(path)) {}

  void readCells(CellVisitor& visitor) override {
    // Every cell the back end reports passes through located, so a failure can name where reading
    // stopped.
    LocatingVisitor located(visitor);
    try {
      inner_->readCells(located);
    } catch (const FormatError& e) {
      throw WorkbookError(e.kind(), path_, e.what(), located.sheet(), located.cell());
    } catch (const std::system_error& e) {
      // A read error while cells are read is reported as Missing, with the system's message.
      throw WorkbookError(FailureKind::Missing, path_,
                          std::string("the file cannot be read further (") + e.what() + ")",
                          located.sheet(), located.cell());
    } catch (const std::bad_alloc&) {
      throw WorkbookError(FailureKind::Damaged, path_,
                          "the workbook needs more memory than there is", located.sheet(),
                          located.cell());
    }
  }
  double readFraction() const override { return inner_->readFraction(); }
  std::size_t sharedStringCount() const override { return inner_->sharedStringCount(); }
  std::string_view sharedString(std::size_t index) const override {
    return inner_->sharedString(index);
  }

 private:
  std::unique_ptr<WorkbookFile> inner_;
  std::string path_;
};

std::unique_ptr<WorkbookFile> openByContent(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link is judged by what it points to.
  if (::stat(path.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category());
  if (S_ISDIR(st.st_mode)) throw FormatError(FailureKind::NotAWorkbook, "it is a folder");
  // A pipe or a device is never a workbook, and opening a pipe with no writer would wait
  // forever.
  if (!S_ISREG(st.st_mode)) throw FormatError(FailureKind::NotAWorkbook, "it is not a workbook");
  std::ifstream in(path, std::ios::binary);
  // errno may be 0 when the stream fails to open; EACCES stands in then.
  if (!in) throw std::system_error(errno ? errno : EACCES, std::generic_category());
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // n counts the bytes actually read, fewer than 8 for a short file.
  auto n = static_cast<std::size_t>(in.gcount());
  in.close();
  if (n == 0) throw FormatError(FailureKind::NotAWorkbook, "the file is empty");
  // A local file header, or an end-of-central-directory record, which opens an empty zip.
  if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
      ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6))) {
    return openZipPackage(path);
  }
  // All eight signature bytes must be there.
  if (n == 8 && std::memcmp(head, kOle2Magic, 8) == 0) return openXls(path);
  if (looksLikeBareBiff(head, n)) return openBareBiff(path);
  // Everything else is read as delimited text: commas for a .csv name, in any case, tabs
  // otherwise.
  return openDelimitedText(path, endsWithNoCase(path, ".csv") ? ',' : '\t');
}

}  // namespace

std::unique_ptr<WorkbookFile> openWorkbookFile(const std::string& path) {
  try {
    // Failures while opening carry no sheet or cell: no cells have been read yet.
    return std::make_unique<NamedWorkbookFile>(openByContent(path), path);
  } catch (const FormatError& e) {
    throw WorkbookError(e.kind(), path, e.what());
  } catch (const std::system_error& e) {
    int code = e.code().value();
    // Example: a path that does not exist gives ENOENT and "the file does not exist"; an unlisted
    // code gives the system's own wording.
    std::string reason = code == ENOENT   ? "the file does not exist"
                         : code == EACCES ? "permission to read the file is denied"
                         : code == ENOTDIR
                             ? "a part of the path is not a folder"
                             : std::string("the file cannot be read (") + std::strerror(code) + ")";
    throw WorkbookError(FailureKind::Missing, path, reason);
  } catch (const std::bad_alloc&) {
    throw WorkbookError(FailureKind::Damaged, path, "the workbook needs more memory than there is");
  }
}

}  // namespace lexitally::workbook
