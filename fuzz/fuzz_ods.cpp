// A whole file, read as an OpenDocument package (seeds: the corpus' .ods files).
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.ods");
  file.write(data, size);
  lexitally::fuzz::readWorkbook(file.path());
  return 0;
}
