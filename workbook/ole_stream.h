#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lexitally::workbook {

// Streams larger than this are refused as damaged rather than read into memory.
constexpr std::size_t kMaxWorkbookStreamBytes = std::size_t{256} << 20;

// The workbook stream of a legacy binary workbook, taken out of its OLE2 compound file.
struct WorkbookStream {
  std::vector<std::uint8_t> bytes;
  // True for a stream named "Workbook" (BIFF8), false for "Book" (BIFF5/7).
  bool namedWorkbook = false;
};

// Reads the workbook stream of the compound file at `path`. Throws FormatError:
// PasswordProtected for an encrypted OOXML package, NotAWorkbook when the file is no
// compound file or holds no workbook stream, Damaged when the container is broken.
WorkbookStream readWorkbookStream(const std::string& path);

// Reads a whole plain file (a bare BIFF stream) with the same size bound.
std::vector<std::uint8_t> readBareStream(const std::string& path);

}  // namespace lexitally::workbook
