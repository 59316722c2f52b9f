#pragma once

#include <span>
#include <string_view>

#include "workbook/xml_events.h"

namespace lexitally::workbook {

class ZipMemberStream;

// Reading XML whose prefixes are the writer's choice: every name is resolved through the
// document's namespace declarations, never taken by its prefix. Elements and attributes of the
// namespaces in `vocabulary` (their URIs) come to the handler by their local names. An element
// of any other namespace, or of none, comes with an empty name: it still nests, but matches
// nothing the handler looks for. Attributes of other namespaces, of none, and the declarations
// themselves are left out. A prefix used without a declaration makes the document damaged.
//
// The scanner is the fast, non-validating reader for large UTF-8 parts (OpenDocument's
// content.xml); it hands a document in another encoding to expat. It gives the same events as
// parseXmlNamespaced for well-formed documents, with the limits and refusals of scanXml.
void scanXmlNamespaced(ZipMemberStream& input, XmlHandler& handler,
                       std::span<const std::string_view> vocabulary, const XmlLimits& limits = {});
void scanXmlNamespaced(std::string_view document, XmlHandler& handler,
                       std::span<const std::string_view> vocabulary, const XmlLimits& limits = {});

// The same events through expat: any encoding expat knows, the reference for the scanner.
void parseXmlNamespaced(ZipMemberStream& input, XmlHandler& handler,
                        std::span<const std::string_view> vocabulary, const XmlLimits& limits = {});
void parseXmlNamespaced(std::string_view document, XmlHandler& handler,
                        std::span<const std::string_view> vocabulary, const XmlLimits& limits = {});

}  // namespace lexitally::workbook
