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

// The same for writers that insist on a file name of their own (a library that opens the
// file itself): `write` is given the name of the temporary file, empty and ready, fills
// it and throws when it failed.
void writeFileAtomicallyByName(const std::string& path,
                               const std::function<void(const std::string& tempPath)>& write);

}  // namespace lexitally::results
