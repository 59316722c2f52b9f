// The XML of a minimal, valid .xlsx package, so that mutations reach the XML scanner and
// the sheet reader instead of ending in the zip layer. The input holds up to four
// documents separated by four NUL bytes (which XML never holds): the worksheet, the
// shared strings, the styles and the workbook part.
#include "fuzz/fuzz_support.h"

namespace {

const std::string kRelations =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"" +
    kRelations + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
const std::string kWorkbookRelations =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"" +
    kRelations +
    "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"" +
    kRelations +
    "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"" +
    kRelations + "/styles\" Target=\"styles.xml\"/></Relationships>";
const std::string kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"" +
    kRelations + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.xlsx");
  auto parts = lexitally::fuzz::splitInput(
      std::string_view(reinterpret_cast<const char*>(data), size), std::string_view("\0\0\0\0", 4));
  std::vector<std::pair<std::string, std::string_view>> members = {
      {"_rels/.rels", kPackageRelations},
      {"xl/_rels/workbook.xml.rels", kWorkbookRelations},
      {"xl/workbook.xml", parts.size() > 3 ? parts[3] : std::string_view(kWorkbook)},
      {"xl/worksheets/sheet1.xml", parts[0]},
  };
  if (parts.size() > 1) members.emplace_back("xl/sharedStrings.xml", parts[1]);
  if (parts.size() > 2) members.emplace_back("xl/styles.xml", parts[2]);
  file.write(lexitally::fuzz::buildZip(members));
  lexitally::fuzz::readWorkbook(file.path(), {.grid = true, .order = false});
  return 0;
}
