#pragma once

#include <string>
#include <string_view>

namespace lexitally::results {

// Writes `content` to `path` whole or not at all: into a temporary file beside the target,
// flushed to disk, then renamed over it. When anything fails, an earlier file of that name
// is untouched and std::system_error says what went wrong.
void writeFileAtomically(const std::string& path, std::string_view content);

}  // namespace lexitally::results
