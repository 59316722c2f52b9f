#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "filelist/file_list.h"
#include "filelist/folder_walk.h"

namespace lexitally::filelist {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// Answers the walk's keepGoing() from a function.
class Answers : public core::ProgressSink {
 public:
  explicit Answers(std::function<bool()> answer) : answer_(std::move(answer)) {}
  bool keepGoing() override { return answer_(); }

 private:
  std::function<bool()> answer_;
};

// Makes the folders `parts`, one inside the other, below `root`, and in the last of them the
// files `files`, each by its name from the folder before (folders there already are kept): the
// whole path may be more than the system looks up. Removes them again with `remove`.
void chainOfFolders(const std::string& root, const std::vector<std::string>& parts,
                    const std::vector<std::string>& files, bool remove = false) {
  std::vector<int> fds{::open(root.c_str(), O_DIRECTORY | O_CLOEXEC)};
  ASSERT_GE(fds.back(), 0);
  for (const std::string& part : parts) {
    if (!remove) {
      ASSERT_TRUE(::mkdirat(fds.back(), part.c_str(), 0755) == 0 || errno == EEXIST)
          << std::strerror(errno);
      ::fchmodat(fds.back(), part.c_str(), 0755, 0);
    }
    fds.push_back(::openat(fds.back(), part.c_str(), O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(fds.back(), 0) << std::strerror(errno);
  }
  for (const std::string& name : files) {
    if (remove) {
      ::unlinkat(fds.back(), name.c_str(), 0);
      continue;
    }
    int fd = ::openat(fds.back(), name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::fchmod(fd, 0644);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (remove) ::unlinkat(fds[i], parts[i].c_str(), AT_REMOVEDIR);
  }
  for (int fd : fds)
    ::close(fd);
}

// A real folder tree below the temporary folder, open to every user so that a child
// process running as an unprivileged user can walk it too.
class FolderWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (fs::temp_directory_path() /
             ("lexitally-walk-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::permissions(root_, fs::perms(0755));
  }
  void TearDown() override {
    for (const std::string& path : locked_)
      fs::permissions(path, fs::perms(0755));
    fs::remove_all(root_);
  }

  // Creates the folder `relative` (and its parents) below the root.
  std::string folder(const std::string& relative) {
    fs::create_directories(root_ + "/" + relative);
    return root_ + "/" + relative + "/";
  }
  void file(const std::string& relative) {
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream(root_ + "/" + relative) << "x";
  }
  void lock(const std::string& relative) {
    ::chmod((root_ + "/" + relative).c_str(), 0);
    locked_.push_back(root_ + "/" + relative);
  }
  // The root-relative form of walked paths, so expectations read like the tree.
  Paths relative(const Paths& paths) const {
    Paths out;
    for (const std::string& p : paths) {
      out.push_back(p.rfind(root_, 0) == 0 ? "R" + p.substr(root_.size()) : p);
    }
    return out;
  }
  Paths walk(Paths set, bool recurse = true, const WalkHooks& hooks = {}) {
    EXPECT_TRUE(GetSubDirectories2016(set, recurse, hooks));
    return relative(set);
  }

  std::string root_;
  std::vector<std::string> locked_;
};

TEST_F(FolderWalkTest, WalksLevelByLevelInNameOrderIgnoringCase) {
  folder("b/z");
  folder("b/A");
  folder("a/y/deep");
  folder(".hidden/inner");
  folder("C");
  file("file.txt");
  const std::string root = root_ + "/";

  int yields = 0;
  Answers answers([&] { return ++yields, true; });
  WalkHooks counting{&answers, nullptr};
  EXPECT_EQ(walk({root}, true, counting),
            (Paths{"R/", "R/.hidden/", "R/a/", "R/b/", "R/C/", "R/.hidden/inner/", "R/a/y/",
                   "R/b/A/", "R/b/z/", "R/a/y/deep/"}));
  // Ten folders opened, nine sub-folders found, nine folders copied up.
  EXPECT_EQ(yields, 28);

  EXPECT_EQ(walk({root}, false), (Paths{"R/", "R/.hidden/", "R/a/", "R/b/", "R/C/"}));

  // Several start entries: each level stays grouped by parent, in the given order. An
  // entry that is no folder stays, but is not descended into.
  EXPECT_EQ(walk({root + "b/", root + "file.txt/", root + "a/", root + "missing/"}),
            (Paths{"R/b/", "R/file.txt/", "R/a/", "R/missing/", "R/b/A/", "R/b/z/", "R/a/y/",
                   "R/a/y/deep/"}));
}

TEST_F(FolderWalkTest, YieldCanStopTheWalk) {
  folder("a/b/c");
  Paths set{root_ + "/"};
  for (int allowed : {0, 1, 3, 4}) {
    int yields = 0;
    Answers answers([&] { return ++yields <= allowed; });
    WalkHooks hooks{&answers, nullptr};
    EXPECT_FALSE(GetSubDirectories2016(set, true, hooks));
    EXPECT_EQ(relative(set), Paths{"R/"}) << "stopped after " << allowed << " yields";
  }
  // Four folders opened, three found, three copied up; the ninth yield is a copy.
  int yields = 0;
  Answers answers([&] { return ++yields != 9; });
  WalkHooks late{&answers, nullptr};
  EXPECT_FALSE(GetSubDirectories2016(set, true, late));
  EXPECT_EQ(relative(set), Paths{"R/"});
  yields = 0;
  EXPECT_TRUE(AddTree(root_, "*", late).empty());
}

TEST_F(FolderWalkTest, EntersEachFolderOnceThroughSymbolicLinks) {
  folder("a/b");
  fs::create_directory_symlink("..", root_ + "/a/loop");
  fs::create_directory_symlink("..", root_ + "/a/b/up");
  fs::create_directory_symlink("a", root_ + "/link-to-a");
  fs::create_directory_symlink(root_ + "/nowhere", root_ + "/broken");
  EXPECT_EQ(walk({root_ + "/"}), (Paths{"R/", "R/a/", "R/a/b/"}));
}

TEST_F(FolderWalkTest, SkipsUnsafeNamesWithTheirSubtrees) {
  for (const char* name : {"tab\there", "what?", "del\x7F", "c1\xC2\x85", "bad\xFF"}) {
    folder(std::string(name) + "/child");
  }
  folder("caf\xC3\xA9/child");
  folder("\xE6\x97\xA5\xE6\x9C\xAC");  // Japanese: no single-byte form, yet safe here
  EXPECT_EQ(walk({root_ + "/"}),
            (Paths{"R/", "R/caf\xC3\xA9/", "R/\xE6\x97\xA5\xE6\x9C\xAC/", "R/caf\xC3\xA9/child/"}));
}

TEST(HasUnsafeChars, JudgesUnicodeCodePoints) {
  struct Case {
    const char* name;
    bool unsafe;
  };
  const Case cases[] = {
      {"", false},
      {"Book 1.xls", false},
      {"caf\xC3\xA9", false},
      {"\xC2\xA0", false},
      {"\xF0\x9F\x98\x80", false},
      {"a?b", true},
      {"\x1F", true},
      {"\x7F", true},
      {"\xC2\x80", true},
      {"\xC2\x9F", true},
      {"\xFF", true},
      {"\xC0\xAF", true},
      {"\xED\xA0\x80", true},
      {"\xE2\x82", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasUnsafeChars(c.name), c.unsafe) << c.name;
}

TEST_F(FolderWalkTest, ListsMatchingFilesInNameOrder) {
  for (const char* name : {"Book1.XLSX", "a.xl", "b.xls", "notes.txt", ".hidden.xlsm",
                           "~$Book1.xlsx", "noext", "x.xlsb.bak"}) {
    file(name);
  }
  folder("dir.xls");
  fs::create_symlink("Book1.XLSX", root_ + "/link.xlsx");
  fs::create_symlink("gone.xlsx", root_ + "/broken.xlsx");
  ASSERT_EQ(::mkfifo((root_ + "/pipe.xlsx").c_str(), 0644), 0);

  const Paths expected{".hidden.xlsm", "a.xl",       "b.xls",       "Book1.XLSX",
                       "link.xlsx",    "x.xlsb.bak", "~$Book1.xlsx"};
  EXPECT_EQ(ListFolderFiles(root_, "*.xl*"), expected);
  EXPECT_EQ(ListFolderFiles(root_ + "/", "*.XL*"), expected);
  EXPECT_EQ(ListFolderFiles(root_, "*.*"),
            (Paths{".hidden.xlsm", "a.xl", "b.xls", "Book1.XLSX", "link.xlsx", "noext", "notes.txt",
                   "x.xlsb.bak", "~$Book1.xlsx"}));
  EXPECT_EQ(ListFolderFiles(root_, "*.doc"), Paths{""});
  EXPECT_EQ(ListFolderFiles(root_ + "/missing", "*"), Paths{""});
  EXPECT_EQ(ListFolderFiles(root_ + "/a.xl", "*"), Paths{""});
}

TEST(WildcardMatch, FollowsThePlatformsRulesIgnoringCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"Book1.XLSX", "*.xl*", true},
      {"a.xl", "*.xl*", true},
      {"notes.txt", "*.xl*", false},
      {"xl", "*.xl*", false},
      {"a.xls", "*.xlsx", false},
      {"a.b.xls", "*.xls", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"a\xC3\xA9"
       "c",
       "a?c", true},
      {"aXYZc", "A*C", true},
      {"CAF\xC3\x89.xls", "caf\xC3\xA9.*", true},
      {"\xC3\x84RGER.ods", "\xC3\xA4rger.ODS", true},
      {"\xD0\x94\xD0\x90", "\xD0\xB4\xD0\xB0", true},
      {"noext", "*.*", true},
      {"report", "report.*", true},
      {"reportx", "report.*", false},
      {"", "*", true},
      {"a", "", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
  }
}

TEST_F(FolderWalkTest, AddTreeAppendsEachFolderFilesLevelByLevel) {
  for (const char* name :
       {"top.xlsx", "~$top.xlsx", "Zeta.XLS", "readme.txt", "sub/B.xlsm", "sub/a.xls",
        "sub/.hidden.xlsx", "sub/deeper/c.xlsx", "Alpha/d.xlsb", "Alpha/~lock.xls", ".dot/e.xls"}) {
    file(name);
  }
  const Paths expected{"R/top.xlsx",         "R/Zeta.XLS",  "R/.dot/e.xls", "R/Alpha/d.xlsb",
                       "R/sub/.hidden.xlsx", "R/sub/a.xls", "R/sub/B.xlsm", "R/sub/deeper/c.xlsx"};
  EXPECT_EQ(relative(AddTree(root_, "*.xl*")), expected);
  EXPECT_EQ(relative(AddTree(root_ + "/", "*.xl*")), expected);
  EXPECT_EQ(AddTree(root_, "*.*").size(), expected.size() + 1);
  EXPECT_TRUE(AddTree(root_ + "/missing", "*.*").empty());
}

TEST(NormalisePath, CollapsesDoubledSeparators) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"/data//a.xls", "/data/a.xls"},
      {"data///a.xls", "data//a.xls"},
      {"data////a.xls", "data//a.xls"},
      {"////srv//x", "/srv/x"},
      {"//", "/"},
      {"/", "/"},
      {"a/b", "a/b"},
      {"a//", "a/"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(NormalisePath(path), expected) << path;
}

// Runs `body` in a child process as the unprivileged user "nobody" (when this process is
// root, whom file permissions do not stop) and returns what it printed.
std::string runUnprivileged(const std::function<std::string()>& body) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    std::string out;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      out = "cannot become nobody";
    } else {
      out = body();
    }
    ssize_t written = ::write(pipeEnds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

std::string joined(const Paths& paths) {
  std::string out;
  for (const std::string& p : paths)
    out += p + "|";
  return out;
}

TEST_F(FolderWalkTest, DropsFoldersWithoutPermissionAndKeepsTheirSiblings) {
  folder("a/x");
  folder("b/inner");
  folder("c/y");
  for (const char* name : {"a/f.xls", "b/g.xls", "c/locked.xls", "c/open.xls"})
    file(name);
  lock("b");
  lock("c/locked.xls");
  const std::string root = root_ + "/";

  std::string result = runUnprivileged([&] {
    if (IsFolder(root) && ::access(root.c_str(), R_OK | X_OK) != 0) return std::string("skip");
    std::string out;
    Paths all{root}, denied{root + "b/"}, mixed{root + "b/", root + "a/"};
    GetSubDirectories2016(all, true, {});
    GetSubDirectories2016(denied, true, {});
    GetSubDirectories2016(mixed, true, {});
    out += joined(relative(all)) + "\n" + joined(relative(denied)) + "\n" +
           joined(relative(mixed)) + "\n";
    out += joined(relative(AddTree(root_, "*.xls"))) + "\n";
    out += joined(ListFolderFiles(root + "b", "*")) + "\n";
    out += IsExistingFile(root + "c/locked.xls") ? "exists" : "missing";
    return out;
  });
  if (result == "skip") GTEST_SKIP() << "the temporary folder is closed to other users";
  EXPECT_EQ(result,
            "R/|R/a/|R/c/|R/a/x/|R/c/y/|\n"
            "\n"
            "R/a/|R/a/x/|\n"
            "R/a/f.xls|R/c/locked.xls|R/c/open.xls|\n"
            "|\n"
            "exists");
}

// What a tree walk takes and what it leaves out, walked by an unprivileged user, with and
// without following links to folders.
TEST_F(FolderWalkTest, TreeWalkRules) {
  const std::string outside = root_ + "-outside";
  fs::create_directories(outside + "/far");
  fs::permissions(outside, fs::perms(0755));
  std::ofstream(outside + "/far/away.xlsx") << "x";
  fs::create_directory_symlink(root_, outside + "/back");
  std::string deep;
  for (int i = 0; i < 60; ++i)
    deep += "level-" + std::to_string(i) + "/";  // about 500 characters below the root
  // Folders reaching to just under the 4 KiB the system looks up at once; below them a
  // file and a folder whose paths pass it.
  std::vector<std::string> chain;
  std::string along;
  while (root_.size() + 1 + along.size() < 3990) {
    chain.push_back(
        "long-" +
        std::string(std::min<std::size_t>(200, 3990 - root_.size() - 1 - along.size()), 'x'));
    along += chain.back() + "/";
  }
  const std::string tooLongFile = std::string(150, 'f') + ".xlsx";
  const std::string tooLongFolder = std::string(150, 'd');

  struct Case {
    const char* what;
    std::string path;           // below the root
    bool listed;                // by the walk that stays inside its tree
    bool following;             // by the walk that follows links to folders
    std::string told;           // what the walk said it left out
    std::string toldFollowing;  // what the following walk said
  };
  const Case cases[] = {
      {"a workbook", "book.xlsx", true, true, "", ""},
      {"a lock file", ".~lock.book.xlsx#", false, false, "lock:.~lock.book.xlsx#",
       "lock:.~lock.book.xlsx#"},
      {"a temporary file", "~$book.xlsx", false, false, "lock:~$book.xlsx", "lock:~$book.xlsx"},
      {"a file that may not be read", "secret.xlsx", true, true, "", ""},
      {"a file in a folder that may not be read", "closed/in.xlsx", false, false, "denied:closed/",
       "denied:closed/"},
      {"a file below an unsafe name", "bad\x01name/in.xlsx", false, false, "unsafe:bad\x01name/",
       "unsafe:bad\x01name/"},
      {"a path far past 260 characters", deep + "bottom.xlsx", true, true, "", ""},
      {"a link to a file", "file-link.xlsx", true, true, "", ""},
      {"a file outside, through a link", "outside/far/away.xlsx", false, true, "", ""},
      {"the tree again, through a link", "outside/back/book.xlsx", false, false, "",
       "loop:outside/back/"},
      // Read, it is named with the reason it cannot be opened.
      {"a file whose path is too long to look up", along + tooLongFile, true, true, "", ""},
      {"a file in a folder too long to look up", along + tooLongFolder + "/in.xlsx", false, false,
       "denied:" + along + tooLongFolder + "/", "denied:" + along + tooLongFolder + "/"},
  };
  for (const Case& c : cases) {
    if (c.what == std::string("a link to a file") || c.path.rfind(along, 0) == 0) continue;
    if (c.path.rfind("outside/", 0) != 0) file(c.path);
  }
  chainOfFolders(root_, chain, {tooLongFile});
  std::vector<std::string> deeper = chain;
  deeper.push_back(tooLongFolder);
  chainOfFolders(root_, deeper, {"in.xlsx"});
  fs::create_symlink("book.xlsx", root_ + "/file-link.xlsx");
  fs::create_directory_symlink(outside, root_ + "/outside");
  lock("secret.xlsx");
  lock("closed");

  std::string result = runUnprivileged([&] {
    if (::access((root_ + "/").c_str(), R_OK | X_OK) != 0) return std::string("skip");
    std::string out;
    for (bool follow : {false, true}) {
      WalkHooks hooks;
      hooks.followFolderLinks = follow;
      hooks.skipped = [&](const std::string& path, SkipReason reason, int) {
        const char* names[] = {"denied", "unsafe", "loop", "lock"};
        out += std::string(follow ? "F " : "N ") + names[static_cast<int>(reason)] + ":" +
               relative({path}).front() + "\n";
      };
      for (const std::string& path : relative(AddTree(root_, "*.xl*", hooks)))
        out += std::string(follow ? "F " : "N ") + "listed:" + path + "\n";
    }
    return out;
  });
  fs::remove_all(outside);
  // The standard library's removal takes whole paths: the long ones go first, part by part.
  chainOfFolders(root_, deeper, {"in.xlsx"}, true);
  chainOfFolders(root_, chain, {tooLongFile}, true);
  if (result == "skip") GTEST_SKIP() << "the temporary folder is closed to other users";
  for (const Case& c : cases) {
    for (bool follow : {false, true}) {
      std::string mode = follow ? "F " : "N ";
      bool listed = result.find(mode + "listed:R/" + c.path + "\n") != std::string::npos;
      EXPECT_EQ(listed, follow ? c.following : c.listed) << c.what << (follow ? ", following" : "");
      const std::string& expected = follow ? c.toldFollowing : c.told;
      if (expected.empty()) continue;
      std::size_t colon = expected.find(':');
      std::string told = mode + expected.substr(0, colon + 1) + "R/" + expected.substr(colon + 1);
      EXPECT_NE(result.find(told + "\n"), std::string::npos) << c.what << ": " << result;
    }
  }
}

class RecordingSink : public core::ReportSink {
 public:
  void report(const core::ErrorReport& report) override { texts.push_back(report.text()); }
  std::vector<std::string> texts;
};

// Running out of file descriptors is a failure the walk does not expect: it is reported
// and the walk goes on, keeping the folder.
TEST_F(FolderWalkTest, ReportsUnexpectedFailuresAndGoesOn) {
  folder("a");
  RecordingSink sink;
  // One report before the limit is tight, so that whatever a first report sets up (a
  // sanitizer's type check opens a pipe) is in place and only the walk needs descriptors.
  core::StepRunner("warm-up", &sink).fail(0, "");
  sink.texts.clear();
  Paths set{root_ + "/"};
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowestFree = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool finished = GetSubDirectories2016(set, true, {{}, &sink});
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_TRUE(finished);
  EXPECT_EQ(relative(set), Paths{"R/"});
  ASSERT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(sink.texts[0],
            "Too many open files (" + root_ +
                "/)\r\nin Dovrel2021/08/31.AddFolder."
                "GetSubDirectories2016 at line 106\r\rPlease email screenshot of this message to "
                "support@tarnwell.example");
}

}  // namespace
}  // namespace lexitally::filelist
