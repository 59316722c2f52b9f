#include "results/atomic_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>

namespace lexitally::results {

FileDescriptorBuffer::FileDescriptorBuffer(int fd) : fd_(fd), buffer_(1 << 16) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FileDescriptorBuffer::int_type FileDescriptorBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize FileDescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  auto size = static_cast<std::size_t>(n);
  if (size > static_cast<std::size_t>(epptr() - pptr())) {
    if (!drain()) return 0;
    // A piece as large as the buffer goes out at once rather than through it.
    if (size >= buffer_.size()) return writeAll(s, size) ? n : 0;
  }
  std::memcpy(pptr(), s, size);
  pbump(static_cast<int>(size));
  return n;
}

bool FileDescriptorBuffer::writeAll(const char* p, std::size_t n) {
  // After one failure nothing more is written: the output has a hole either way.
  if (error_ != 0) return false;
  while (n > 0) {
    ssize_t put = ::write(fd_, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FileDescriptorBuffer::drain() {
  bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return written;
}

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A temporary file that is removed again unless it was put in its target's place.
class TemporaryFile {
 public:
  // Creates ".NAME.XXXXXX" in `folder` with the permissions `mode`.
  TemporaryFile(const std::string& folder, const std::string& name, mode_t mode,
                const std::string& shownPath)
      : path_(folder + "/." + name + ".XXXXXX") {
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) fail(errno, "Cannot write " + shownPath);
    ::fchmod(fd_, mode);
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Lets `fd` stand for the file from now on; the descriptor held so far is closed.
  void reopen(int fd) {
    ::close(fd_);
    fd_ = fd;
  }

  // Flushes the file to disk and renames it to `target`; throws when any of it failed,
  // and the file is then removed.
  void replace(const std::string& target, const std::string& shownPath) {
    if (::fsync(fd_) != 0) fail(errno, "Cannot write " + shownPath);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno, "Cannot write " + shownPath);
    if (::rename(path_.c_str(), target.c_str()) != 0) fail(errno, "Cannot write " + shownPath);
    kept_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A link of /proc (/proc/self/fd/1, and so /dev/stdout and /dev/fd/N) stands for a file
// the process holds open; what it reads as may be no path at all ("pipe:[1234]").
bool namesADescriptor(const std::string& link) {
  struct statfs folder {};
  return ::statfs(folderOf(link).c_str(), &folder) == 0 && folder.f_type == PROC_SUPER_MAGIC;
}

// What stands at the path the user gave, after following symbolic links.
struct Target {
  std::string given;  // the path as the user gave it
  std::string path;   // the name finally replaced, links followed
  std::string shown;  // how messages name it
  bool exists = false;
  struct stat st {};
  // Written into rather than replaced: not a regular file, or a descriptor the process
  // already holds (/dev/stdout, /proc/self/fd/N), whose links name no file to replace.
  bool direct = false;
};

Target resolve(const std::string& path) {
  Target t;
  t.given = path;
  t.path = path;
  t.shown = path;
  // What the kernel finds at the path decides between writing into and replacing.
  t.exists = ::stat(path.c_str(), &t.st) == 0;
  if (!t.exists && errno != ENOENT) fail(errno, "Cannot write " + path);
  if (t.exists && S_ISDIR(t.st.st_mode)) fail(EISDIR, "Cannot write " + path + ": it is a folder");
  if (t.exists && !S_ISREG(t.st.st_mode)) {
    t.direct = true;
    return t;
  }
  // The name to replace: links followed one by one, as the kernel follows them (it stops
  // after 40).
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(t.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (links == 40) fail(ELOOP, "Cannot write " + path);
    if (namesADescriptor(t.path)) {
      t.direct = true;
      return t;
    }
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
    ssize_t n = ::readlink(t.path.c_str(), buffer.data(), buffer.size());
    if (n < 0) fail(errno, "Cannot write " + path);
    std::string link(buffer.data(), static_cast<std::size_t>(n));
    // A relative link is read from the folder that holds it.
    if (!link.starts_with('/') && t.path.find('/') != std::string::npos) {
      link = folderOf(t.path) + "/" + link;
    }
    t.path = link;
  }
  if (t.path != path) t.shown = path + " -> " + t.path;
  return t;
}

// Opens a target that is written into. Returns -1 when a file that was not regular has
// become one meanwhile; the caller then replaces it as any file.
int openDirect(Target& t) {
  if (!t.direct) return -1;
  bool regular = t.exists && S_ISREG(t.st.st_mode);
  // A pipe or a device has nothing to truncate; a regular file is truncated only when the
  // user named it by its descriptor, never when it was swapped in since the check.
  int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (regular ? O_TRUNC : 0);
  int fd = ::open(t.given.c_str(), flags);
  if (fd < 0) fail(errno, "Cannot write " + t.shown);
  struct stat st {};
  if (!regular && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ::close(fd);
    t.direct = false;
    return -1;
  }
  return fd;
}

// What a new file gets: the usual permissions, less the umask.
mode_t newFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The replacement of an existing file keeps its owner, group and permissions, where the
// system lets us give them.
void keepOwner(const TemporaryFile& temp, const Target& t) {
  if (!t.exists) return;
  // Refused unless the owner and group are ours to give: then the new file is simply ours.
  if (::fchown(temp.fd(), t.st.st_uid, t.st.st_gid) != 0) return;
  ::fchmod(temp.fd(), t.st.st_mode & 07777);
}

// An open target that is not a regular file; closed when it goes out of scope.
class Device {
 public:
  explicit Device(int fd) : fd_(fd) {}
  ~Device() {
    if (fd_ >= 0) ::close(fd_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Writes out what `out` holds and closes the device; throws when any write failed.
  void close(FileDescriptorBuffer& buffer, const std::ostream& out, const Target& t) {
    bool written = buffer.flushAll() && !out.fail();
    int error = written ? 0 : (buffer.error() ? buffer.error() : EIO);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) fail(error, "Cannot write " + t.shown);
  }

 private:
  int fd_;
};

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write) {
  Target target = resolve(path);
  if (int fd = openDirect(target); fd >= 0) {
    Device device(fd);
    FileDescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    write(out);
    device.close(buffer, out, target);
    return;
  }
  TemporaryFile temp(folderOf(target.path), nameOf(target.path),
                     target.exists ? target.st.st_mode & 07777 : newFileMode(), target.shown);
  keepOwner(temp, target);
  FileDescriptorBuffer buffer(temp.fd());
  std::ostream out(&buffer);
  write(out);
  // A stream the writer left failed is a failed write, even when the disk took every byte.
  if (!buffer.flushAll() || out.fail()) {
    fail(buffer.error() ? buffer.error() : EIO, "Cannot write " + target.shown);
  }
  temp.replace(target.path, target.shown);
}

void writeFileAtomicallyByName(const std::string& path,
                               const std::function<void(const std::string& tempPath)>& write) {
  Target target = resolve(path);
  if (int fd = openDirect(target); fd >= 0) {
    // The writer fills a file of the temporary folder, which is then copied into the target.
    Device device(fd);
    const char* tmp = std::getenv("TMPDIR");
    TemporaryFile temp(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", "lexitally-output", 0600,
                       target.shown);
    write(temp.path());
    int in = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(errno, "Cannot write " + target.shown);
    temp.reopen(in);
    FileDescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    std::vector<char> chunk(1 << 16);
    for (;;) {
      ssize_t got = ::read(in, chunk.data(), chunk.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail(errno, "Cannot write " + target.shown);
      if (got == 0 || !out.write(chunk.data(), got)) break;
    }
    device.close(buffer, out, target);
    return;
  }
  TemporaryFile temp(folderOf(target.path), nameOf(target.path),
                     target.exists ? target.st.st_mode & 07777 : newFileMode(), target.shown);
  keepOwner(temp, target);
  write(temp.path());
  // The writer may have replaced the file rather than filled it: flush what the name
  // now holds.
  int written = ::open(temp.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (written < 0) fail(errno, "Cannot write " + target.shown);
  temp.reopen(written);
  temp.replace(target.path, target.shown);
}

void writeFileAtomically(const std::string& path, std::string_view content) {
  writeFileAtomically(path, [content](std::ostream& out) { out << content; });
}

}  // namespace lexitally::results
