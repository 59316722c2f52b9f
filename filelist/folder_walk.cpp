#include "filelist/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

#include "filelist/file_list.h"

namespace lexitally::filelist {
namespace {

constexpr const char* kWalkProcedure = "AddFolder.GetSubDirectories2016";
// Step numbers of the walk in its error reports.
constexpr int kStepEachFolder = 102;
constexpr int kStepOpenFolder = 106;
constexpr int kStepListSubFolders = 110;
constexpr int kStepCopyUp = 116;

// Stands for a byte that is not part of valid UTF-8: above every code point, and distinct
// per byte value so such names still sort and compare in a fixed way.
constexpr char32_t kInvalidByteBase = 0x110000;

// Decodes the character at `i` and moves `i` past it. An invalid byte decodes on its own
// to kInvalidByteBase + its value.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, cp = b & 0x1F, minimum = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, cp = b & 0x0F, minimum = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, cp = b & 0x07, minimum = 0x10000;
  }
  if (length != 0 && i + length <= text.size()) {
    bool valid = true;
    for (std::size_t k = 1; k < length && valid; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    if (valid && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      i += length;
      return cp;
    }
  }
  ++i;
  return kInvalidByteBase + b;
}

// Simple case folding for the scripts most file names use: Latin, Greek and Cyrillic.
char32_t foldCase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c + 1 : c;
    if (c == 0x178) return 0xFF;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

std::u32string foldedKey(std::string_view text) {
  std::u32string key;
  key.reserve(text.size());
  for (std::size_t i = 0; i < text.size();)
    key.push_back(foldCase(nextCodePoint(text, i)));
  return key;
}

// Sorts names ignoring letter case, ties in byte order, so every run sees the same order.
void sortNames(std::vector<std::string>& names) {
  std::vector<std::pair<std::u32string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names)
    keyed.emplace_back(foldedKey(name), std::move(name));
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i)
    names[i] = std::move(keyed[i].second);
}

bool matchFolded(std::u32string_view name, std::u32string_view pattern) {
  // Greedy match that backtracks only to the last "*": linear in practice, never
  // exponential.
  std::size_t n = 0, p = 0;
  std::size_t starPattern = std::u32string_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      starPattern = p++;
      starName = n;
    } else if (starPattern != std::u32string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*')
    ++p;
  return p == pattern.size();
}

bool matchesFoldedPattern(std::string_view name, std::u32string_view pattern) {
  std::u32string folded = foldedKey(name);
  if (matchFolded(folded, pattern)) return true;
  // "name.*" also finds "name", as the platform's listing does.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == U".*" &&
         matchFolded(folded, pattern.substr(0, pattern.size() - 2));
}

bool isDeniedOrMissing(int error) {
  return error == EACCES || error == EPERM || error == ENOENT || error == ENOTDIR;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The kind of an entry; a symbolic link counts as what it points to when `followLinks`,
// else as a link. The file system's hint saves a stat.
mode_t entryKind(DIR* dir, const dirent& entry, bool followLinks) {
  switch (entry.d_type) {
    case DT_DIR:
      return S_IFDIR;
    case DT_REG:
      return S_IFREG;
    case DT_LNK:
      if (!followLinks) return S_IFLNK;
      [[fallthrough]];
    case DT_UNKNOWN: {
      struct stat st {};
      int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
      if (::fstatat(::dirfd(dir), entry.d_name, &st, flags) != 0) return 0;
      return st.st_mode & S_IFMT;
    }
    default:
      return 0;
  }
}

class DirectoryHandle {
 public:
  explicit DirectoryHandle(DIR* dir) : dir_(dir) {}
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Reads the names of the entries of `kind` in an open folder. Returns 0, or the error
// that ended the reading (the names read until then are kept).
int readNames(DIR* dir, mode_t kind, bool followLinks, std::vector<std::string>& names,
              const std::function<bool(const char*)>& accept = {}) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) return errno;
    if (isDotOrDotDot(entry->d_name)) continue;
    if (accept && !accept(entry->d_name)) continue;
    if (entryKind(dir, *entry, followLinks) == kind) names.emplace_back(entry->d_name);
  }
}

// Whether the system refuses to look the path up for its length alone (past 4 KiB): what lies
// there is named to the user rather than passed over as missing.
bool tooLongToLookUp(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENAMETOOLONG;
}

class FolderWalk {
 public:
  explicit FolderWalk(const WalkHooks& hooks)
      : hooks_(hooks), runner_(kWalkProcedure, hooks.reports, core::kFolderWalkPrefix) {}

  // Opens every folder of one level in order, appending their sub-folders to `next` and
  // removing from `level` the folders that cannot be listed. False when stopped.
  bool scanLevel(std::vector<std::string>& level, std::vector<std::string>& next) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      Outcome outcome = Outcome::Keep;
      try {
        outcome = scanFolder(level[i], next);
      } catch (const std::exception& e) {
        runner_.fail(kStepEachFolder, e.what());
      }
      if (outcome == Outcome::Stop) return false;
      if (outcome == Outcome::Keep) {
        if (kept != i) level[kept] = std::move(level[i]);
        ++kept;
      }
    }
    level.resize(kept);
    return true;
  }

  // The deeper levels join the caller's list in order, each folder once more checked to
  // be a folder. False when stopped.
  bool copyUp(std::vector<std::vector<std::string>>& levels, std::vector<std::string>& out) {
    for (std::vector<std::string>& level : levels) {
      for (std::string& folder : level) {
        try {
          if (!IsFolder(folder)) continue;
          if (!yield()) return false;
          out.push_back(std::move(folder));
        } catch (const std::exception& e) {
          runner_.fail(kStepCopyUp, e.what());
        }
      }
    }
    return true;
  }

 private:
  enum class Outcome { Keep, Remove, Stop };

  bool yield() const { return hooks_.progress == nullptr || hooks_.progress->keepGoing(); }

  void report(int step, int error, const std::string& folder) {
    runner_.fail(step, std::string(std::strerror(error)) + " (" + folder + ")");
  }

  void skipped(const std::string& path, SkipReason reason, int error = 0) const {
    if (hooks_.skipped) hooks_.skipped(path, reason, error);
  }

  Outcome scanFolder(const std::string& folder, std::vector<std::string>& next) {
    if (!IsFolder(folder)) {
      if (!tooLongToLookUp(folder)) return Outcome::Keep;
      skipped(folder, SkipReason::CannotEnter, ENAMETOOLONG);
      return Outcome::Remove;
    }

    DirectoryHandle dir(::opendir(folder.c_str()));
    int openError = dir.get() == nullptr ? errno : 0;
    if (!yield()) return Outcome::Stop;
    if (openError != 0) {
      if (isDeniedOrMissing(openError)) {
        skipped(folder, SkipReason::CannotEnter, openError);
        return Outcome::Remove;
      }
      report(kStepOpenFolder, openError, folder);
      return Outcome::Keep;
    }
    struct stat st {};
    if (::fstat(::dirfd(dir.get()), &st) == 0 && !entered_.emplace(st.st_dev, st.st_ino).second) {
      skipped(folder, SkipReason::Loop);  // reached again, as through a symbolic-link loop
      return Outcome::Remove;
    }

    std::vector<std::string> names;
    int listError = readNames(dir.get(), S_IFDIR, hooks_.followFolderLinks, names);
    sortNames(names);
    for (const std::string& name : names) {
      if (!yield()) return Outcome::Stop;
      // Unsafe names are passed over before any of them is opened.
      if (HasUnsafeChars(name)) {
        skipped(folder + name + "/", SkipReason::UnsafeName);
      } else {
        next.push_back(folder + name + "/");
      }
    }
    if (listError != 0) {
      if (isDeniedOrMissing(listError)) {
        skipped(folder, SkipReason::CannotEnter, listError);
        return Outcome::Remove;
      }
      report(kStepListSubFolders, listError, folder);
    }
    return Outcome::Keep;
  }

  const WalkHooks& hooks_;
  core::StepRunner runner_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace

bool GetSubDirectories2016(std::vector<std::string>& folderSet, bool recurse,
                           const WalkHooks& hooks) {
  // One list per level instead of one call per level, so the depth of a tree never
  // reaches the machine stack; the order is that of the level-by-level description.
  FolderWalk walk(hooks);
  std::vector<std::vector<std::string>> levels(1);
  if (!walk.scanLevel(folderSet, levels.back())) return false;
  while (recurse && !levels.back().empty()) {
    std::vector<std::string> deeper;
    if (!walk.scanLevel(levels.back(), deeper)) return false;
    levels.push_back(std::move(deeper));
  }
  std::size_t given = folderSet.size();
  if (!walk.copyUp(levels, folderSet)) {
    folderSet.resize(given);
    return false;
  }
  return true;
}

std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& pattern) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  DirectoryHandle dir(::opendir(path.c_str()));
  if (dir.get() == nullptr) {
    int error = errno;
    if (isDeniedOrMissing(error)) return {std::string()};
    throw std::system_error(error, std::generic_category(), path);
  }
  const std::u32string folded = foldedKey(pattern);
  std::vector<std::string> names;
  int error = readNames(dir.get(), S_IFREG, true, names,
                        [&](const char* name) { return matchesFoldedPattern(name, folded); });
  if (error != 0) throw std::system_error(error, std::generic_category(), path);
  sortNames(names);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string& name) {
                               return !IsExistingFile(path + name) && !tooLongToLookUp(path + name);
                             }),
              names.end());
  if (names.empty()) names.emplace_back();
  return names;
}

bool WildcardMatch(std::string_view name, std::string_view pattern) {
  return matchesFoldedPattern(name, foldedKey(pattern));
}

bool IsExistingFile(const std::string& path) {
  if (path.empty()) return false;
  // A path-only handle asks for no access to the file, and never blocks on a named pipe.
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasUnsafeChars(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = nextCodePoint(name, i);
    if (c < 32 || (c >= 127 && c <= 159) || c == U'?' || c >= kInvalidByteBase) return true;
  }
  return false;
}

bool IsLockFileName(std::string_view name) {
  constexpr std::string_view prefix = ".~lock.";
  return name.size() > prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
         name.back() == '#';
}

std::vector<std::string> AddTree(const std::string& folder, const std::string& pattern,
                                 const WalkHooks& hooks) {
  return AddTree(folder, std::vector<std::string>{pattern}, hooks);
}

std::vector<std::string> AddTree(const std::string& folder,
                                 const std::vector<std::string>& patterns, const WalkHooks& hooks) {
  std::vector<std::string> folderSet{folder + "/"};
  if (!GetSubDirectories2016(folderSet, true, hooks)) return {};
  std::vector<std::u32string> folded;
  for (const std::string& pattern : patterns)
    folded.push_back(foldedKey(pattern));
  auto matchesAny = [&](const std::string& name) {
    return std::any_of(folded.begin(), folded.end(), [&](const std::u32string& pattern) {
      return matchesFoldedPattern(name, pattern);
    });
  };
  std::vector<std::string> paths;
  for (const std::string& entry : folderSet) {
    std::string base = entry.substr(0, entry.size() - 1);
    std::vector<std::string> names;
    if (patterns.size() == 1) {
      names = ListFolderFiles(base, patterns.front());
    } else {
      names = ListFolderFiles(base, "*");
      std::erase_if(names, [&](const std::string& name) { return !matchesAny(name); });
    }
    for (const std::string& name : names) {
      if (name.empty()) continue;  // the empty slot of an empty listing
      std::string path = base + "/" + name;
      // Lock and temporary files such as "~$Book1.xlsx" and ".~lock.Book1.xlsx#": their
      // text (a user name, a host, a home folder) is no workbook's.
      if (name[0] == '~' || IsLockFileName(name)) {
        if (hooks.skipped) hooks.skipped(path, SkipReason::LockFile, 0);
        continue;
      }
      if (!IsExistingFile(path) && !tooLongToLookUp(path)) continue;
      paths.push_back(NormalisePath(path));
    }
  }
  return paths;
}

}  // namespace lexitally::filelist
