#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_namespace_scanner.h"
#include "workbook/xml_scanner.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

// Writes every event as a line, merging adjacent text pieces, so two parsers can be
// compared event by event.
class Recorder : public XmlHandler {
 public:
  void startElement(std::string_view name, const XmlAttributes& a) override {
    flush();
    log += "<" + std::string(name);
    for (std::size_t i = 0; i < a.size(); ++i) {
      log += " " + std::string(a[i].name) + "=[" + std::string(a[i].value) + "]";
    }
    log += ">\n";
  }
  void endElement(std::string_view name) override {
    flush();
    log += "</" + std::string(name) + ">\n";
  }
  void text(std::string_view chunk) override { pending += chunk; }
  void flush() {
    if (!pending.empty()) log += "text[" + pending + "]\n";
    pending.clear();
  }
  std::string log, pending;
};

std::string withExpat(std::string_view xml) {
  Recorder r;
  parseXml(xml, r);
  r.flush();
  return r.log;
}

std::string withScanner(std::string_view xml) {
  Recorder r;
  scanXml(xml, r);
  r.flush();
  return r.log;
}

constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kVocabulary[] = {kOffice, kTable, kText};

std::string withExpatNamespaced(std::string_view xml) {
  Recorder r;
  parseXmlNamespaced(xml, r, kVocabulary);
  r.flush();
  return r.log;
}

std::string withScannerNamespaced(std::string_view xml) {
  Recorder r;
  scanXmlNamespaced(xml, r, kVocabulary);
  r.flush();
  return r.log;
}

// xmlns:PREFIX="URI" for each pair.
std::string declare(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [prefix, uri] : pairs) {
    out += " xmlns";
    if (!prefix.empty()) out += ":" + std::string(prefix);
    out += "=\"" + std::string(uri) + "\"";
  }
  return out;
}

TEST(XmlScanner, GivesTheSameEventsAsExpat) {
  const std::string documents[] = {
      "<a/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<x:a xmlns:x=\"u\"><x:b "
      "r=\"A1\" t='s'>text</x:b></x:a>",
      "<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;&#x20AC;&#x1F600;</a>",
      "<a>line\r\nbreak\rcr&#13;kept&#10;</a>",
      "<a v=\"tab\there&#9;&#13;\r\nend\" w=\"a&amp;b\"/>",
      "<a><![CDATA[<not a tag> & ]]]]><![CDATA[>]]>after</a>",
      "<!DOCTYPE a><a><!-- comment <b> --><?pi stuff?>x</a>",
      "<a   b = \"1\"   c='2' ></a   >",
      "\xEF\xBB\xBF<a>bom</a>",
      "<a>caf\xC3\xA9 \xE2\x82\xAC</a>",
      "<a>a text longer than a short cell's &amp; with\r\na line end</a>",
      "<c r=\"A1\" t=\"s\"><v>12</v></c>",
      "<c\tr='B7'\ns=\"3\"\r\n/>",
  };
  for (const auto& doc : documents) {
    EXPECT_EQ(withScanner(doc), withExpat(doc)) << doc;
  }
}

// One table written with the usual prefixes and with others. A reader that matched prefixes
// instead of namespaces would read some of these as other content, or miss content.
TEST(XmlScanner, ResolvesOpenDocumentNamespacesAsExpatDoes) {
  const std::string usual =
      "<office:document-content" +
      declare({{"office", kOffice}, {"table", kTable}, {"text", kText}}) +
      "><office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row "
      "table:number-rows-repeated=\"2\"><table:table-cell office:value-type=\"float\" "
      "office:value=\"1\"><text:p>a<text:s text:c=\"2\"/>b</text:p></table:table-cell>"
      "</table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  // The same document under other names.
  const std::string sameContent[] = {
      // other prefixes
      "<o:document-content" + declare({{"o", kOffice}, {"t", kTable}, {"x", kText}}) +
          "><o:body><o:spreadsheet><t:table t:name=\"S\"><t:table-row "
          "t:number-rows-repeated=\"2\"><t:table-cell o:value-type=\"float\" o:value=\"1\">"
          "<x:p>a<x:s x:c=\"2\"/>b</x:p></t:table-cell></t:table-row></t:table></o:spreadsheet>"
          "</o:body></o:document-content>",
      // prefixes of one length that the scanner remembers in one place, taking turns, and a
      // prefix too long for it to remember
      "<ab:document-content" + declare({{"ab", kOffice}, {"cg", kTable}, {"ed", kText}}) +
          "><ab:body><ab:spreadsheet><cg:table cg:name=\"S\"><cg:table-row "
          "cg:number-rows-repeated=\"2\"><cg:table-cell ab:value-type=\"float\" ab:value=\"1\">"
          "<ed:p>a<ed:s ed:c=\"2\"/>b</ed:p></cg:table-cell></cg:table-row></cg:table>"
          "</ab:spreadsheet></ab:body></ab:document-content>",
      "<o:document-content" +
          declare({{"o", kOffice}, {"t", kTable}, {"text-written-out-at-length", kText}}) +
          "><o:body><o:spreadsheet><t:table t:name=\"S\"><t:table-row "
          "t:number-rows-repeated=\"2\"><t:table-cell o:value-type=\"float\" o:value=\"1\">"
          "<text-written-out-at-length:p>a<text-written-out-at-length:s "
          "text-written-out-at-length:c=\"2\"/>b</text-written-out-at-length:p></t:table-cell>"
          "</t:table-row></t:table></o:spreadsheet></o:body></o:document-content>",
      // the usual prefixes swapped between the namespaces
      "<table:document-content" +
          declare({{"table", kOffice}, {"text", kTable}, {"office", kText}}) +
          "><table:body><table:spreadsheet><text:table text:name=\"S\"><text:table-row "
          "text:number-rows-repeated=\"2\"><text:table-cell table:value-type=\"float\" "
          "table:value=\"1\"><office:p>a<office:s office:c=\"2\"/>b</office:p></text:table-cell>"
          "</text:table-row></text:table></table:spreadsheet></table:body></"
          "table:document-content>",
      // the table namespace as the default one, declared where the table starts; attributes
      // still need a prefix
      "<o:document-content" + declare({{"o", kOffice}, {"t", kTable}, {"x", kText}}) +
          "><o:body><o:spreadsheet><table" + declare({{"", kTable}}) +
          " t:name=\"S\"><table-row t:number-rows-repeated=\"2\"><table-cell "
          "o:value-type=\"float\" o:value=\"1\"><x:p>a<x:s x:c=\"2\"/>b</x:p></table-cell>"
          "</table-row></table></o:spreadsheet></o:body></o:document-content>",
      // declarations on the elements that use them, one prefix bound twice over, and a URI
      // written with references
      "<p:document-content" + declare({{"p", kOffice}}) + "><p:body><p:spreadsheet><p:table" +
          declare({{"p", kTable}}) +
          " p:name=\"S\"><p:table-row p:number-rows-repeated=\"2\"><p:table-cell" +
          declare({{"q", kOffice}}) +
          " q:value-type=\"float\" q:value=\"1\"><p:p xmlns:p=\"urn:oasis:names:tc:opendocument:"
          "xmlns:t&#101;xt:1.0\">a<p:s p:c=\"2\"/>b</p:p></p:table-cell></p:table-row></p:table>"
          "</p:spreadsheet></p:body></p:document-content>",
  };
  const std::string usualEvents = withScannerNamespaced(usual);
  EXPECT_EQ(usualEvents, withExpatNamespaced(usual));
  EXPECT_NE(usualEvents.find("<table-cell value-type=[float] value=[1]>"), std::string::npos)
      << usualEvents;
  for (const std::string& doc : sameContent) {
    EXPECT_EQ(withScannerNamespaced(doc), withExpatNamespaced(doc)) << doc;
    EXPECT_EQ(withScannerNamespaced(doc), usualEvents) << doc;
  }

  // Names outside the vocabulary: elements come nameless (with the attributes of the vocabulary
  // they carry), attributes are left out.
  const std::string foreign[] = {
      // the usual prefixes bound to other namespaces
      "<table:table" + declare({{"table", "urn:example:not-a-table"}, {"t", kTable}}) +
          " table:name=\"X\" t:name=\"S\"><table:table-cell/></table:table>",
      // no namespace at all, a default namespace undeclared again, and unprefixed attributes
      "<table name=\"S\"><t:table" + declare({{"", kTable}, {"t", kTable}}) +
          " name=\"no\"><table-row><x" + declare({{"", ""}}) + "/></table-row></t:table></table>",
      // the xml prefix needs no declaration; same local names in several namespaces
      "<t:p" + declare({{"t", kText}, {"f", "urn:example:f"}}) +
          " xml:lang=\"en\" f:c=\"9\" t:c=\"1\"><f:s t:c=\"2\">x</f:s></t:p>",
      // prefixes of one length that the scanner remembers in one place, one of them foreign
      "<cg:table" + declare({{"ab", "urn:example:x"}, {"cg", kTable}}) +
          " ab:name=\"X\" cg:name=\"S\"><ab:table-row/><cg:table-row/><ab:table-row/></cg:table>",
      // encodings the scanner hands to expat
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t:p" + declare({{"t", kText}}) +
          " t:c=\"\xE9\">\xE9</t:p>",
  };
  for (const std::string& doc : foreign) {
    EXPECT_EQ(withScannerNamespaced(doc), withExpatNamespaced(doc)) << doc;
  }
  EXPECT_EQ(withScannerNamespaced(foreign[0]), "< name=[S]>\n<>\n</>\n</>\n");
  EXPECT_EQ(withScannerNamespaced(foreign[1]),
            "<>\n<table>\n<table-row>\n<>\n</>\n</table-row>\n</table>\n</>\n");
  EXPECT_EQ(withScannerNamespaced(foreign[2]), "<p c=[1]>\n< c=[2]>\ntext[x]\n</>\n</p>\n");
  EXPECT_EQ(withScannerNamespaced(foreign[3]),
            "<table name=[S]>\n<>\n</>\n<table-row>\n</table-row>\n<>\n</>\n</table>\n");

  std::string utf16le = std::string("\xFF\xFE", 2);
  for (char c : "<t:p" + declare({{"t", kText}}) + " t:c=\"x\">\xE9</t:p>") {
    utf16le += c;
    utf16le += '\0';
  }
  EXPECT_EQ(withScannerNamespaced(utf16le), "<p c=[x]>\ntext[\xC3\xA9]\n</p>\n");
}

// Tags, references and line ends that straddle the scanner's reads: a document of several of
// its buffers, the tags' lengths varying so that the buffer ends in every part of a tag.
TEST(XmlScanner, NamespacedDocumentsReadTheSameAcrossBufferEnds) {
  std::string doc = "<o:document-content" + declare({{"o", kOffice}, {"t", kTable}, {"x", kText}}) +
                    "><o:body><o:spreadsheet><t:table t:name=\"S\">";
  for (int i = 0; doc.size() < (std::size_t{3} << 20); ++i) {
    doc += "<t:table-row><t:table-cell o:value-type=\"string\" o:string-value=\"" +
           std::string(static_cast<std::size_t>(i % 97), 'v') + "&amp;\" >\r\n<x:p>w" +
           std::to_string(i) + " &lt;&#x20AC;\r\n</x:p></t:table-cell></t:table-row>";
  }
  doc += "</t:table></o:spreadsheet></o:body></o:document-content>";
  EXPECT_EQ(withScannerNamespaced(doc), withExpatNamespaced(doc));
}

// A worksheet of several of the scanner's reads, its tags' lengths varying so that a read ends
// in every part of a tag, read from text, from a zip member held whole (read where it lies) and
// from one streamed, and the same in UTF-16.
TEST(XmlScanner, ReadsTheSameAcrossBufferEndsAndFromZipMembers) {
  std::string doc = "<worksheet><sheetData>";
  for (int i = 0; doc.size() < (std::size_t{1} << 20); ++i) {
    doc += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) +
           "\" t=\"inlineStr\" s=\"" + std::string(static_cast<std::size_t>(i % 97), '7') +
           "\"><is><t>w" + std::to_string(i) +
           " &lt;&#x20AC;\r\n</t></is></c><c t=\"a&amp;\tb\"><v>" + std::to_string(i) +
           "</v></c ></row>";
  }
  doc += "</sheetData></worksheet>";
  const std::string expected = withExpat(doc);
  EXPECT_EQ(withScanner(doc), expected);

  std::string utf16 = "\xFF\xFE";
  for (char c : doc) {
    utf16 += c;
    utf16 += '\0';
  }
  namespace fs = std::filesystem;
  fs::path path = fs::temp_directory_path() / ("lexitally-scan-" + std::to_string(::getpid()));
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  ASSERT_GE(
      zip_file_add(archive, "utf8.xml", zip_source_buffer(archive, doc.data(), doc.size(), 0), 0),
      0);
  ASSERT_GE(zip_file_add(archive, "utf16.xml",
                         zip_source_buffer(archive, utf16.data(), utf16.size(), 0), 0),
            0);
  ASSERT_EQ(zip_close(archive), 0);
  ZipLimits streamed;
  streamed.wholeMemberSize = 0;
  for (bool whole : {true, false}) {
    ZipArchive zip(path.string(), whole ? ZipLimits{} : streamed);
    for (const char* member : {"utf8.xml", "utf16.xml"}) {
      auto stream = zip.open(zip.find(member));
      EXPECT_EQ(stream->heldWhole(), whole);
      Recorder r;
      scanXml(*stream, r);
      r.flush();
      EXPECT_EQ(r.log, expected) << member << (whole ? " held whole" : " streamed");
    }
  }
  fs::remove(path);
}

TEST(XmlScanner, ReadsUtf16AndLatinEncodings) {
  std::string utf16le = std::string("\xFF\xFE", 2);
  for (char c : std::string("<a b=\"x\">\xE9</a>")) {
    utf16le += c;
    utf16le += '\0';
  }
  EXPECT_EQ(withScanner(utf16le), "<a b=[x]>\ntext[\xC3\xA9]\n</a>\n");
  std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>";
  EXPECT_EQ(withScanner(latin), "<a>\ntext[\xC3\xA9]\n</a>\n");
}

TEST(XmlScanner, RefusesMalformedAndHostileDocuments) {
  const std::string documents[] = {
      "",
      "<a>",
      "<a></b>",
      "<a>&bogus;</a>",
      "<a>&#0;</a>",
      "<a b=\"1></a>",
      "<a b=\"1<2\"/>",
      "<a b=\"1\"c=\"2\"/>",
      "<a / >",
      "<a/><b/>",
      "<!DOCTYPE a [<!ENTITY x \"xx\">]><a>&x;</a>",
      "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;\">]><a>&lol2;</a>",
      "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file:///etc/passwd\">]><a>&ext;</a>",
      std::string(300, '<'),
  };
  for (const auto& doc : documents) {
    Recorder r;
    EXPECT_THROW(scanXml(doc, r), FormatError) << doc;
    EXPECT_THROW(parseXml(doc, r), FormatError) << doc;
  }
  // Prefixes used without a declaration in scope, and a prefix declared empty.
  const std::string badNamespaces[] = {
      "<t:a/>",
      "<a><t:b xmlns:u=\"urn:u\"/></a>",
      "<a><b xmlns:t=\"urn:t\"/><t:c/></a>",
      "<a xmlns:t=\"\"/>",
      "<a t:x=\"1\"/>",
  };
  for (const auto& doc : badNamespaces) {
    Recorder r;
    EXPECT_THROW(scanXmlNamespaced(doc, r, kVocabulary), FormatError) << doc;
    EXPECT_THROW(parseXmlNamespaced(doc, r, kVocabulary), FormatError) << doc;
  }
  std::string deep;
  for (int i = 0; i < 300; ++i)
    deep += "<a>";
  for (int i = 0; i < 300; ++i)
    deep += "</a>";
  Recorder r;
  EXPECT_THROW(scanXml(deep, r), FormatError);
}

}  // namespace
}  // namespace lexitally::workbook
