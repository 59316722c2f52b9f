#include "filelist/file_list.h"

namespace lexitally::filelist {

std::string NormalisePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back('/');
    while (i < path.size() && path[i] == '/')
      ++i;
  }
  while (i < path.size()) {
    out.push_back(path[i]);
    // The second of a pair is dropped; a third separator starts a new pair.
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
    ++i;
  }
  return out;
}

}  // namespace lexitally::filelist
