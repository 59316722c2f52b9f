#pragma once

#include <stdexcept>
#include <string>

namespace lexitally::core {

// What went wrong, in the terms a user can act on.
enum class FailureKind {
  Unexpected,         // anything the program did not foresee
  Missing,            // the path names no readable file
  NotAWorkbook,       // the content is no spreadsheet format we know
  Damaged,            // a known format, but broken (truncated, bad XML, bad records, limits)
  PasswordProtected,  // encrypted content
  Unsupported,        // a real workbook in a format this program does not read
  DatabaseUnusable,   // the working database cannot be opened, read or written
};

// A failure as a value: its kind, where it happened as far as that is known (the workbook,
// its sheet and the cell last read there, each empty when unknown), the step of the
// procedure that is to report it (0: whichever step was running), and what() the
// description shown to the user, composed from these.
class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& description, std::string file = {},
          std::string sheet = {}, std::string cell = {}, int step = 0)
      : std::runtime_error(description),
        kind_(kind),
        file_(std::move(file)),
        sheet_(std::move(sheet)),
        cell_(std::move(cell)),
        step_(step) {}

  // The same failure, to be reported under `step`.
  Failure atStep(int step) const { return Failure(kind_, what(), file_, sheet_, cell_, step); }

  FailureKind kind() const { return kind_; }
  const std::string& file() const { return file_; }
  const std::string& sheet() const { return sheet_; }
  const std::string& cell() const { return cell_; }
  int step() const { return step_; }

 private:
  FailureKind kind_;
  std::string file_;
  std::string sheet_;
  std::string cell_;
  int step_;
};

}  // namespace lexitally::core
