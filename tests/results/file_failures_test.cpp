#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <vector>

#include "results/atomic_file.h"
#include "results/workbook_export.h"
#include "results/writers.h"
#include "tests/support/workbook_builder.h"

// Writing files where the system itself refuses: a folder the user may not write, a file
// system that is full. Nothing here is simulated except where the machine will not let the
// test provoke the fault (then a stream that fails part way stands in for the disk).
namespace lexitally::results {
namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Words that do not compress well, so that a workbook of them is as large as its text.
ResultsTable bigTable(std::size_t rows) {
  ResultsTable t(ColumnSet::Combined);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string word;
    for (int k = 0; k < 12; ++k) {
      seed = seed * 1103515245u + 12345u;
      word += static_cast<char>('a' + (seed >> 16) % 26);
    }
    t.appendRow(std::vector<std::string>{word, std::to_string(i + 1)});
  }
  return t;
}

// A folder below the system's temporary folder that other users may enter.
struct SharedFolder {
  SharedFolder() {
    std::string pattern = (fs::temp_directory_path() / "lexitally-shared-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    path = pattern;
    ::chmod(path.c_str(), 0755);
  }
  ~SharedFolder() {
    std::error_code ec;
    fs::permissions(path + "/locked", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  std::string path;
};

enum ChildResult {
  kAllRefused = 0,
  kTextWritten = 1,
  kTextWrongError = 2,
  kWorkbookWritten = 4,
  kWorkbookWrongError = 8,
  kCannotDrop = 32,
  kOpenFolderFailed = 64,
  kUnreachable = 100,
};

TEST(FileFailures, AFolderTheUserMayNotWriteRefusesBothWriters) {
  SharedFolder shared;
  std::string locked = shared.path + "/locked";
  std::string open = shared.path + "/open";
  fs::create_directories(locked);
  fs::create_directories(open);
  ::chmod(open.c_str(), 0777);
  writeFileAtomically(locked + "/results.txt", "first version\r\n");
  // The superuser passes any permission check, so the writes run as user nobody; a plain
  // user is refused by the folder's mode alone.
  ::chmod(locked.c_str(), 0555);
  ResultsTable list(ColumnSet::Combined);
  list.appendRow(std::vector<std::string>{"apple", "3"});

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(kCannotDrop);
      }
    }
    if (::access(open.c_str(), W_OK | X_OK) != 0) ::_exit(kUnreachable);
    int result = kAllRefused;
    try {
      // Proof that the writers work for this user where the folder allows it.
      writeFileAtomically(open + "/results.txt", "fine\r\n");
      writeResultsWorkbook(list, open + "/results.xlsx");
    } catch (...) {
      ::_exit(kOpenFolderFailed);
    }
    try {
      writeFileAtomically(locked + "/results.txt", "second version\r\n");
      result |= kTextWritten;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::permission_denied) result |= kTextWrongError;
    }
    try {
      writeResultsWorkbook(list, locked + "/results.xlsx");
      result |= kWorkbookWritten;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::permission_denied) result |= kWorkbookWrongError;
    } catch (...) {
      result |= kWorkbookWrongError;
    }
    ::_exit(result);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kUnreachable) {
    GTEST_SKIP() << "user nobody cannot reach " << shared.path;
  }
  EXPECT_EQ(WEXITSTATUS(status), kAllRefused);
  EXPECT_EQ(readFile(locked + "/results.txt"), "first version\r\n");
  EXPECT_EQ(filesIn(locked), std::vector<std::string>{"results.txt"});
  EXPECT_EQ(filesIn(open), (std::vector<std::string>{"results.txt", "results.xlsx"}));
}

// A tmpfs of 64 KiB mounted for the test; mounted() is false where the test may not mount.
struct SmallFileSystem {
  explicit SmallFileSystem(std::string dir) : path(std::move(dir)) {
    fs::create_directories(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted = false;
};

TEST(FileFailures, AFullFileSystemLeavesTheEarlierFile) {
  SmallFileSystem disk(testing::makeTempFolder() + "/small");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  ResultsTable big = bigTable(20000);

  std::string text = disk.path + "/results.txt";
  writeFileAtomically(text, "first version\r\n");
  try {
    writeFileAtomically(text, [&](std::ostream& out) { writeAlignedText(big, out); });
    ADD_FAILURE() << "a text of " << alignedText(big).size() << " bytes fit in 64 KiB";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
  }
  EXPECT_EQ(readFile(text), "first version\r\n");

  std::string book = disk.path + "/results.xlsx";
  ResultsTable small(ColumnSet::Combined);
  small.appendRow(std::vector<std::string>{"apple", "3"});
  writeResultsWorkbook(small, book);
  std::string before = readFile(book);
  try {
    writeResultsWorkbook(big, book);
    ADD_FAILURE() << "a workbook of 20000 random words fit in 64 KiB";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
  }
  EXPECT_EQ(readFile(book), before);
  EXPECT_EQ(filesIn(disk.path), (std::vector<std::string>{"results.txt", "results.xlsx"}));
}

// Passes the first `limit` bytes on to the file's own buffer, then refuses like a full
// disk: the stand-in for file systems the test cannot fill.
class FailAfter : public std::streambuf {
 public:
  explicit FailAfter(std::size_t limit) : left_(limit) {}
  void attach(std::streambuf* target) { target_ = target; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (left_ == 0) return traits_type::eof();
    --left_;
    return target_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    auto k = std::min(n, static_cast<std::streamsize>(left_));
    left_ -= static_cast<std::size_t>(k);
    return target_->sputn(s, k);
  }

 private:
  std::streambuf* target_ = nullptr;
  std::size_t left_;
};

TEST(FileFailures, AStreamThatFailsPartWayLeavesTheEarlierFile) {
  std::string dir = testing::makeTempFolder();
  std::string path = dir + "/results.txt";
  writeFileAtomically(path, "first version\r\n");
  ResultsTable big = bigTable(2000);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1000}, alignedText(big).size() - 1}) {
    FailAfter failing(limit);
    EXPECT_THROW(writeFileAtomically(path,
                                     [&](std::ostream& out) {
                                       failing.attach(out.rdbuf());
                                       out.rdbuf(&failing);
                                       writeAlignedText(big, out);
                                     }),
                 std::system_error)
        << limit;
    EXPECT_EQ(readFile(path), "first version\r\n");
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"results.txt"});
  }
}

}  // namespace
}  // namespace lexitally::results
