// A whole file, read as a legacy binary workbook in its compound file (seeds: the
// corpus' .xls files).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xls");
  file.write(data, size);
  lexitally::fuzz::readWorkbook(file.path(), {.grid = true, .order = false});
  return 0;
}
