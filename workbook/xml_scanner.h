#pragma once

#include <string_view>

#include "workbook/xml_events.h"

namespace lexitally::workbook {

class ZipMemberStream;

// Fast, non-validating XML parser for the large parts of a package (worksheets, shared
// strings). It delivers the same events as parseXml for well-formed documents, reads
// UTF-8, UTF-16 and the single-byte Latin encodings, never expands entities other than
// the five predefined ones and character references, and refuses document type
// declarations that declare anything. Throws FormatError (damaged) for malformed XML.
void scanXml(ZipMemberStream& input, XmlHandler& handler, const XmlLimits& limits = {});
void scanXml(std::string_view document, XmlHandler& handler, const XmlLimits& limits = {});

}  // namespace lexitally::workbook
