#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "workbook/xml_events.h"

namespace lexitally::workbook {

struct Relationship {
  std::string type;
  std::string target;  // resolved part path
};

// Relationship id -> relationship, for one part of an Office Open XML package (the XML
// .xlsx and the binary .xlsb share this layer). External targets are left out.
class RelationshipsReader : public XmlHandler {
 public:
  explicit RelationshipsReader(std::string sourcePart) : source_(std::move(sourcePart)) {}
  void startElement(std::string_view name, const XmlAttributes& a) override;
  void endElement(std::string_view) override {}

  std::unordered_map<std::string, Relationship> rels;
  std::vector<Relationship> ordered;

 private:
  std::string source_;
  std::size_t seen_ = 0;
};

class ZipArchive;

// The part a package names as its main document (the workbook part), or "" when it names
// none. The package's relationships only point the way: when they are broken, the content
// types name the part (it must then be in the package); callers fall back to the part's
// usual place.
std::string findMainDocument(const ZipArchive& zip);

// The shared strings and styles parts the workbook part's relationships name, or those of
// `extension` (".xml", ".bin") beside the workbook part when they name none.
struct WorkbookParts {
  std::string sharedStrings;
  std::string styles;
};
WorkbookParts findWorkbookParts(const RelationshipsReader& workbookRels,
                                const std::string& workbookPart, std::string_view extension);

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string relsPathFor(const std::string& part);

}  // namespace lexitally::workbook
