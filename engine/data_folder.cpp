#include "engine/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace lexitally::engine {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void makeFolderIfMissing(const std::string& path) {
  if (exists(path)) return;
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    fail(errno, "Cannot create the folder " + path);
  }
}

}  // namespace

std::string DataFolderBase() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/share";
  return {};
}

std::string DataFolderPath(const std::string& base) {
  return base + "/Tarnwell/Lexitally";
}

std::string WorkingDatabasePath(const std::string& base) {
  return DataFolderPath(base) + "/" + kWorkingDatabase;
}

std::string ApplicationFolder() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return ".";
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return ProgramDataFolder(slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash));
}

std::string ProgramDataFolder(const std::string& executableFolder) {
  // The install layout's way from the executables to the data, "../share/lexitally".
  std::string installed = executableFolder + "/" + LEXITALLY_DATA_FROM_BIN;
  struct stat st {};
  if (::stat(installed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return executableFolder;
  // Without the "..", so that the paths the user sees read plainly.
  char* resolved = ::realpath(installed.c_str(), nullptr);
  if (resolved == nullptr) return installed;
  std::string folder(resolved);
  std::free(resolved);
  return folder;
}

void CreateTarnwellFolder(const std::string& base) {
  // A fresh account may not have its data folder yet (~/.local/share): make its missing
  // parts first, as the desktop itself would.
  for (std::size_t slash = base.find('/', 1);; slash = base.find('/', slash + 1)) {
    if (!base.empty()) makeFolderIfMissing(base.substr(0, slash));
    if (slash == std::string::npos) break;
  }
  makeFolderIfMissing(base + "/Tarnwell");
}

void CreateLexitallyFolder(const std::string& base) {
  makeFolderIfMissing(DataFolderPath(base));
}

void CopyTemplateDatabase(const std::string& base, const std::string& applicationFolder) {
  std::string target = WorkingDatabasePath(base);
  // An empty file (a copy cut short by a full disk or a crash) holds nothing to keep: it
  // is replaced like a missing one.
  struct stat st {};
  bool cutShort = false;
  if (::lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size != 0) return;
    cutShort = true;
  }
  std::string source = applicationFolder + "/" + kTemplateDatabase;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno, "Cannot read the template database " + source);
  std::string temp = target + ".new";
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    int error = errno;
    ::close(in);
    fail(error, "Cannot create " + temp);
  }
  char buffer[1 << 16];
  int error = 0;
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = errno;
        break;
      }
      done += put;
    }
    if (error != 0) break;
  }
  ::close(in);
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  // link() refuses to replace: a database that appeared meanwhile is kept.
  if (error == 0 && cutShort) {
    if (::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  } else if (error == 0 && ::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) {
    error = errno;
  }
  ::unlink(temp.c_str());
  if (error != 0) fail(error, "Cannot copy the template database to " + target);
}

}  // namespace lexitally::engine
