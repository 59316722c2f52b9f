// Delimited text. The first byte chooses the file name: .csv (commas) when it is even,
// .txt (tabs) when it is odd; the rest is the file.
#include "fuzz/fuzz_support.h"

namespace {

// Workbooks are recognised by content, whatever their name: a .csv that starts like a zip
// package, a compound file or a bare BIFF stream is read as one, with that format's
// reading order (a row stored again after later rows comes after them).
bool startsLikeBinaryWorkbook(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 'P' && data[1] == 'K') return true;
  if (size >= 2 && data[0] == 0xD0 && data[1] == 0xCF) return true;
  return size >= 1 && data[0] == 0x09;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile csv("input.csv");
  static lexitally::fuzz::InputFile txt("input.txt");
  if (size == 0) return 0;
  lexitally::fuzz::InputFile& file = (data[0] & 1) == 0 ? csv : txt;
  file.write(data + 1, size - 1);
  lexitally::fuzz::Promises promises;
  promises.order = !startsLikeBinaryWorkbook(data + 1, size - 1);
  lexitally::fuzz::readWorkbook(file.path(), promises);
  return 0;
}
