// Delimited text. The first byte chooses the file name: .csv (commas) when it is even,
// .txt (tabs) when it is odd; the rest is the file.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile csv("input.csv");
  static lexitally::fuzz::InputFile txt("input.txt");
  if (size == 0) return 0;
  lexitally::fuzz::InputFile& file = (data[0] & 1) == 0 ? csv : txt;
  file.write(data + 1, size - 1);
  lexitally::fuzz::readWorkbook(file.path());
  return 0;
}
