#pragma once

#include <stdexcept>
#include <string>

#include "core/failure.h"

namespace lexitally::workbook {

// Why a workbook could not be read: Missing, NotAWorkbook, Damaged, PasswordProtected or
// Unsupported.
using FailureKind = core::FailureKind;

// Thrown by readers; caught at the step boundary of the procedure that called them.
// what() is the description shown to the user: it names the file and the reason, and the
// sheet and the cell last read there when the failure came while cells were read.
class WorkbookError : public core::Failure {
 public:
  WorkbookError(FailureKind kind, const std::string& path, const std::string& reason,
                const std::string& sheet = {}, const std::string& cell = {});

  const std::string& path() const { return file(); }
  const std::string& reason() const { return reason_; }

 private:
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
