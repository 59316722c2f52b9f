#pragma once

#include <stdexcept>
#include <string>

namespace lexitally::workbook {

// Why a workbook could not be read.
enum class FailureKind {
  Missing,            // the path names no readable file
  NotAWorkbook,       // the content is no spreadsheet format we know
  Damaged,            // a known format, but broken (truncated, bad XML, bad records, limits)
  PasswordProtected,  // encrypted content
  Unsupported,        // a real workbook in a format this program does not read
};

// Thrown by readers; caught at the step boundary of the procedure that called them.
// what() is the description shown to the user: it names the file and the reason.
class WorkbookError : public std::runtime_error {
 public:
  WorkbookError(FailureKind kind, const std::string& path, const std::string& reason);

  FailureKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  FailureKind kind_;
  std::string path_;
  std::string reason_;
};

// Thrown inside a back end where the path is not at hand; the back end's entry point
// turns it into a WorkbookError naming the file.
class FormatError : public std::runtime_error {
 public:
  FormatError(FailureKind kind, const std::string& reason)
      : std::runtime_error(reason), kind_(kind) {}
  FailureKind kind() const { return kind_; }

 private:
  FailureKind kind_;
};

[[noreturn]] inline void damaged(const std::string& reason) {
  throw FormatError(FailureKind::Damaged, reason);
}

}  // namespace lexitally::workbook
