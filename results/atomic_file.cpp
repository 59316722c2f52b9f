#include "results/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <streambuf>
#include <system_error>
#include <vector>

namespace lexitally::results {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A stream buffer over a file descriptor that remembers the first write error.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd), buffer_(1 << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int error() const { return error_; }
  bool flushAll() { return drain() && error_ == 0; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* p = pbase();
    while (p < pptr()) {
      ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (error_ == 0) error_ = errno;
        return false;
      }
      p += n;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// A temporary file beside the target, with the permissions the target will have.
struct TemporaryFile {
  int fd;
  std::string path;
};

TemporaryFile createTemporaryFile(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) fail(EISDIR, "Cannot write " + path + ": it is a folder");

  std::string pattern = folder + "/." + name + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(errno, "Cannot write " + path);
  // Keep the permissions an existing file had; a new file gets the usual ones.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  return {fd, std::string(temp.data())};
}

// Puts the finished temporary file in the target's place; `fd` is open on it.
void replaceTarget(int fd, const std::string& tempPath, const std::string& path) {
  if (::fsync(fd) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    fail(error, "Cannot write " + path);
  }
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(tempPath.c_str());
    fail(error, "Cannot write " + path);
  }
  if (::rename(tempPath.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tempPath.c_str());
    fail(error, "Cannot write " + path);
  }
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  TemporaryFile temp = createTemporaryFile(path);
  int fd = temp.fd;
  const std::string& tempPath = temp.path;
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    fail(error, "Cannot write " + path);
  };

  FdBuffer buffer(fd);
  std::ostream out(&buffer);
  try {
    write(out);
  } catch (...) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    throw;
  }
  // A stream the writer left failed is a failed write, even when the disk took every byte.
  if (!buffer.flushAll() || out.fail()) abandon(buffer.error() ? buffer.error() : EIO);
  replaceTarget(fd, tempPath, path);
}

void writeFileAtomicallyByName(const std::string& path,
                               const std::function<void(const std::string& tempPath)>& write) {
  TemporaryFile temp = createTemporaryFile(path);
  int fd = temp.fd;
  const std::string& tempPath = temp.path;
  try {
    write(tempPath);
  } catch (...) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    throw;
  }
  // The writer may have replaced the file rather than filled it: flush what the name
  // now holds.
  int written = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (written < 0) {
    int error = errno;
    ::close(fd);
    ::unlink(tempPath.c_str());
    fail(error, "Cannot write " + path);
  }
  ::close(fd);
  replaceTarget(written, tempPath, path);
}

void writeFileAtomically(const std::string& path, std::string_view content) {
  writeFileAtomically(path, [content](std::ostream& out) { out << content; });
}

}  // namespace lexitally::results
