#include "filelist/file_list.h"

#include <sys/stat.h>

#include <algorithm>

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

bool IsListed(const std::vector<std::string>& fileList, const std::string& path) {
  return std::find(fileList.begin(), fileList.end(), path) != fileList.end();
}

bool PathExists(const std::string& path) {
  // A path holding a NUL byte cannot reach the platform at all; stat would see a shorter one.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace lexitally::filelist
