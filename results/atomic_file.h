#pragma once

#include <functional>
#include <iosfwd>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace lexitally::results {

// Writes a file whole or not at all: `write` fills a temporary file beside the target,
// which is flushed to disk and then renamed over the target. When anything fails, an
// earlier file of that name is untouched, the temporary file is gone, and
// std::system_error says what went wrong.
//
// What the path names decides how it is written:
// - a symbolic link is followed, link after link; the file it finally names is replaced
//   in its own folder, so the link stays a link and every other name of the folder
//   stays as it was;
// - an existing target that is not a regular file (a pipe, a terminal, /dev/null,
//   /dev/stdout) is written into directly, as cp does: nothing can be renamed over it
//   without destroying it, and what it received cannot be taken back;
// - a folder is refused.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write);
void writeFileAtomically(const std::string& path, std::string_view content);

// The same for writers that insist on a file name of their own (a library that opens the
// file itself): `write` is given the name of the temporary file, empty and ready, fills
// it and throws when it failed.
void writeFileAtomicallyByName(const std::string& path,
                               const std::function<void(const std::string& tempPath)>& write);

// A stream buffer over an open file descriptor that remembers the first write error,
// for output whose failure must be told (a full disk behind standard output).
class FileDescriptorBuffer : public std::streambuf {
 public:
  // The descriptor stays open and is not flushed at destruction: call flushAll().
  explicit FileDescriptorBuffer(int fd);
  // The errno of the first failed write, 0 while every byte went through.
  int error() const { return error_; }
  // Writes out what is buffered; false when this or an earlier write failed.
  bool flushAll() { return drain() && error_ == 0; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain();
  bool writeAll(const char* p, std::size_t n);

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

}  // namespace lexitally::results
