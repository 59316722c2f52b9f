// A whole file, read as an Office Open XML package (seeds: the corpus' .xlsx files).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xlsx");
  file.write(data, size);
  lexitally::fuzz::readWorkbook(file.path(), {.grid = true, .order = false});
  return 0;
}
