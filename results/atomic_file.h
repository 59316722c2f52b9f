#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace lexitally::results {

// Writes a file whole or not at all: `write` fills a temporary file beside the target,
// which is flushed to disk and then renamed over the target. When anything fails, an
// earlier file of that name is untouched, the temporary file is gone, and
// std::system_error says what went wrong.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);
void writeFileAtomically(const std::string& path, std::string_view content);

}  // namespace lexitally::results
