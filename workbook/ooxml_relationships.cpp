#include "workbook/ooxml_relationships.h"

#include "workbook/sheet_limits.h"
#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {

void RelationshipsReader::startElement(std::string_view name, const XmlAttributes& a) {
  if (name != "Relationship") return;
  if (++seen_ > kMaxRelationships) damaged("a part lists more relationships than it can hold");
  if (a.value("TargetMode") == "External") return;
  std::string target = resolvePartPath(source_, a.value("Target"));
  rels[std::string(a.value("Id"))] = {std::string(a.value("Type")), target};
  ordered.push_back({std::string(a.value("Type")), target});
}

std::string relsPathFor(const std::string& part) {
  std::size_t slash = part.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

}  // namespace lexitally::workbook
