// The content.xml of a minimal, valid .ods package, so that mutations reach the
// OpenDocument reader instead of ending in the zip layer. Four NUL bytes, if present,
// separate the content from a META-INF/manifest.xml.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.ods");
  auto parts = lexitally::fuzz::splitInput(
      std::string_view(reinterpret_cast<const char*>(data), size), std::string_view("\0\0\0\0", 4));
  std::vector<std::pair<std::string, std::string_view>> members = {
      {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
      {"content.xml", parts[0]},
  };
  if (parts.size() > 1) members.emplace_back("META-INF/manifest.xml", parts[1]);
  file.write(lexitally::fuzz::buildZip(members));
  lexitally::fuzz::readWorkbook(file.path());
  return 0;
}
