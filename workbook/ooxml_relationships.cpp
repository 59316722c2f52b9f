/*
 * Finds the parts of an Office Open XML package that the workbook readers need.
 * RelationshipsReader turns one part's relationships into targets resolved against that part.
 * findMainDocument() follows the root relationships to the workbook part and turns to the content
 * types only when those relationships prove damaged. findWorkbookParts() and relsPathFor() derive
 * further paths from the workbook part.
 */
#include "workbook/ooxml_relationships.h"

#include "workbook/sheet_limits.h"
#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {

void RelationshipsReader::startElement(std::string_view name, const XmlAttributes& a) {
  if (name != "Relationship") return;
  // Every Relationship counts toward the bound, external ones included, before any is kept.
  if (++seen_ > kMaxRelationships) damaged("a part lists more relationships than it can hold");
  if (a.value("TargetMode") == "External") return;
  std::string target = resolvePartPath(source_, a.value("Target"));
  // A repeated Id replaces the earlier entry in rels, while ordered keeps both.
  rels[std::string(a.value("Id"))] = {std::string(a.value("Type")), target};
  ordered.push_back({std::string(a.value("Type")), target});
}

namespace {

constexpr std::uint64_t kMaxPackagePart = 64u << 20;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The main workbook part as [Content_Types].xml names it, XML or binary.
class ContentTypesReader : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& a) override {
    // Only the first matching Override is taken.
    if (name != "Override" || !workbookPart.empty()) return;
    std::string_view type = a.value("ContentType");
    bool spreadsheet = type.find(".spreadsheetml.") != std::string_view::npos ||
                       type.find("vnd.ms-excel.") != std::string_view::npos;
    if (!spreadsheet || !(endsWith(type, ".main+xml") || endsWith(type, ".main"))) return;
    std::string_view part = a.value("PartName");
    // Part names begin with a slash from the package root, while member names do not.
    while (!part.empty() && part.front() == '/')
      part.remove_prefix(1);
    workbookPart = std::string(part);
  }
  void endElement(std::string_view) override {}

  std::string workbookPart;
};

bool parsePart(const ZipArchive& zip, const std::string& part, XmlHandler& handler) {
  std::int64_t index = zip.find(part);
  if (index < 0) return false;
  auto stream = zip.open(index);
  if (stream->size() > kMaxPackagePart) damaged("the part " + part + " is too large");
  parseXml(*stream, handler);
  return true;
}

}  // namespace

std::string findMainDocument(const ZipArchive& zip) {
  RelationshipsReader root("");
  try {
    // When the root relationships are absent, no part is returned and the content types are not
    // tried; only damage leads there.
    if (!parsePart(zip, "_rels/.rels", root)) return {};
    for (const auto& rel : root.ordered) {
      // The first officeDocument relationship in document order wins.
      if (endsWith(rel.type, "/officeDocument")) return rel.target;
    }
    return {};
  } catch (const FormatError& e) {
    // Only damage falls through to the content types; every other kind of failure passes on.
    if (e.kind() != FailureKind::Damaged) throw;
  }
  ContentTypesReader types;
  try {
    parsePart(zip, "[Content_Types].xml", types);
  } catch (const FormatError& e) {
    if (e.kind() != FailureKind::Damaged) throw;
  }
  // A part named only by the content types is used only if the package holds it.
  return zip.contains(types.workbookPart) ? types.workbookPart : std::string();
}

WorkbookParts findWorkbookParts(const RelationshipsReader& workbookRels,
                                const std::string& workbookPart, std::string_view extension) {
  WorkbookParts parts;
  for (const auto& rel : workbookRels.ordered) {
    // When several relationships share a type, the last one wins.
    if (endsWith(rel.type, "/sharedStrings")) parts.sharedStrings = rel.target;
    if (endsWith(rel.type, "/styles")) parts.styles = rel.target;
  }
  // Example: "xl/workbook.xml" with ".xml" gives "xl/sharedStrings.xml"; a part with no slash
  // gives paths at the package root.
  std::string folder = workbookPart.substr(0, workbookPart.rfind('/') + 1);
  if (parts.sharedStrings.empty())
    parts.sharedStrings = folder + "sharedStrings" + std::string(extension);
  if (parts.styles.empty()) parts.styles = folder + "styles" + std::string(extension);
  return parts;
}

std::string relsPathFor(const std::string& part) {
  std::size_t slash = part.rfind('/');
  // A part with no folder, such as "book.xml", gives "_rels/book.xml.rels".
  std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

}  // namespace lexitally::workbook
