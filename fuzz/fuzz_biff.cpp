// The workbook stream of a legacy binary workbook without its compound file: the BIFF
// records themselves (seeds: the workbook streams of the corpus' .xls files).
#include "fuzz/fuzz_support.h"
#include "workbook/backends.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xls");
  file.write(data, size);
  lexitally::fuzz::readOpened([] { return lexitally::workbook::openBareBiff(file.path()); },
                              {.grid = true, .order = false});
  return 0;
}
