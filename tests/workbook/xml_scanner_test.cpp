#include <gtest/gtest.h>

#include "workbook/workbook_error.h"
#include "workbook/xml_events.h"
#include "workbook/xml_scanner.h"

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
  };
  for (const auto& doc : documents) {
    EXPECT_EQ(withScanner(doc), withExpat(doc)) << doc;
  }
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
