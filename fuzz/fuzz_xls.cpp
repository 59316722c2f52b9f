// A whole file, read as a legacy binary workbook in its compound file (seeds: the
// corpus' .xls files).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xls");
  file.write(data, size);
  // BIFF8 keeps rows below 65,536 and columns below 256, but a damaged record may name
  // any 16-bit column: the grid is checked by the BIFF target, which reaches the records
  // far more often than mutations of a whole compound file do.
  lexitally::fuzz::readWorkbook(file.path());
  return 0;
}
