// The record parts of a minimal, valid binary workbook (.xlsb), so that mutations reach the
// record reader instead of ending in the zip layer. The input holds up to four parts
// separated by kSeparator: a worksheet, the shared strings, the styles and the workbook
// part. The workbook part may name up to six worksheets; each holds the first part.
#include "fuzz/fuzz_support.h"

namespace {

const std::string kSeparator = "\n--part--\n";
const std::string kRelations =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"" +
    kRelations + "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>";

std::string workbookRelations() {
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= 6; ++i) {
    rels += "<Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" + kRelations +
            "/worksheet\" Target=\"worksheets/sheet" + std::to_string(i) + ".bin\"/>";
  }
  return rels + "<Relationship Id=\"rId7\" Type=\"" + kRelations +
         "/sharedStrings\" Target=\"sharedStrings.bin\"/><Relationship Id=\"rId8\" Type=\"" +
         kRelations + "/styles\" Target=\"styles.bin\"/></Relationships>";
}

// A record with a short body: a type below 16384 and fewer than 128 bytes.
std::string record(unsigned type, const std::string& body = {}) {
  std::string out;
  if (type < 0x80) {
    out += static_cast<char>(type);
  } else {
    out += static_cast<char>(0x80 | (type & 0x7F));
    out += static_cast<char>(type >> 7);
  }
  out += static_cast<char>(body.size());
  return out + body;
}

std::string wide(const std::string& ascii) {
  std::string out{static_cast<char>(ascii.size()), 0, 0, 0};
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A workbook part naming one visible sheet "S" through the relationship rId1.
std::string defaultWorkbook() {
  std::string zero(4, '\0');
  return record(131) + record(143) +
         record(156, zero + std::string("\x01\0\0\0", 4) + wide("rId1") + wide("S")) + record(144) +
         record(132);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xlsb");
  static const std::string rels = workbookRelations();
  static const std::string workbook = defaultWorkbook();
  auto parts = lexitally::fuzz::splitInput(
      std::string_view(reinterpret_cast<const char*>(data), size), kSeparator);
  std::vector<std::pair<std::string, std::string_view>> members = {
      {"_rels/.rels", kPackageRelations},
      {"xl/_rels/workbook.bin.rels", rels},
      {"xl/workbook.bin", parts.size() > 3 ? parts[3] : std::string_view(workbook)},
  };
  for (int i = 1; i <= 6; ++i)
    members.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".bin", parts[0]);
  if (parts.size() > 1) members.emplace_back("xl/sharedStrings.bin", parts[1]);
  if (parts.size() > 2) members.emplace_back("xl/styles.bin", parts[2]);
  file.write(lexitally::fuzz::buildZip(members));
  lexitally::fuzz::readWorkbook(file.path(), {.grid = true, .order = false});
  return 0;
}
