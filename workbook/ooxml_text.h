#pragma once

#include <string>

namespace lexitally::workbook {

// Decodes the _xHHHH_ escapes of Office Open XML text in place: "_x000D_" is a carriage
// return, "_x005F_" an underscore (so "_x005F_x000D_" reads "_x000D_"), and two escapes in a
// row may form a UTF-16 surrogate pair. Text is UTF-8.
void decodeEscapes(std::string& text);

}  // namespace lexitally::workbook
