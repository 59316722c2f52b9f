#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_report.h"
#include "core/progress.h"

// The folder side of adding files: the walk that turns folders into the ordered list of
// them and all their readable sub-folders, the listing of one folder's files by a wildcard
// pattern, and the small file tests these use.
namespace lexitally::filelist {

// Why a tree walk leaves a folder or a file out of its result without counting it.
enum class SkipReason {
  CannotEnter,  // a folder that cannot be listed: access denied, gone meanwhile, or a path
                // too long for the system to look up
  UnsafeName,   // a sub-folder whose name holds an unsafe character (HasUnsafeChars)
  Loop,         // a folder reached a second time (same device and inode)
  LockFile,     // a matching lock or temporary file of a spreadsheet program ("~", ".~lock.")
};

struct WalkHooks {
  // Asked to keepGoing() once per folder opened, once per sub-folder found and once per
  // folder copied up into the result; an answer of false stops the walk at once. The walk
  // sets no value or text. May be null.
  core::ProgressSink* progress = nullptr;
  // Receives a report (prefix core::kFolderWalkPrefix, procedure
  // "AddFolder.GetSubDirectories2016") for each unexpected failure; the walk goes on after
  // it. May be null: the failure is then passed over silently.
  core::ReportSink* reports = nullptr;
  // Told of each folder or file left out by the walk's rules, with the error number of a
  // folder that cannot be entered (0 otherwise), so that a command line can name it. The
  // window passes these over, as it always has. May be empty.
  std::function<void(const std::string& path, SkipReason reason, int error)> skipped{};
  // Whether symbolic links to folders found during the walk are entered. Off, a tree walk
  // stays inside its tree, as find and ripgrep do; on, the loop check still ends cycles.
  // Folders given to the walk are entered even when they are links. Links to files are
  // always read.
  bool followFolderLinks = false;
};

// Extends `folderSet` (folder paths, each ending in "/") in place with the sub-folders of
// its entries, breadth first: the entries given come first, then all their sub-folders
// grouped by parent, then all sub-folders of those, down to the deepest level. With
// `recurse` false only the immediate sub-folders are appended.
//
// Sub-folders are taken in name order ignoring letter case (ties in byte order), hidden
// ones included; symbolic links to folders only when `hooks.followFolderLinks` is set. A
// sub-folder whose name holds an unsafe character (HasUnsafeChars) is skipped with its
// whole subtree. Paths have no length limit of their own: the walk goes as deep as the
// system lets it open folders. An entry that is not a folder stays in the list but is not
// descended into. A folder that cannot be listed because access is denied or it is not
// found is removed from the list, and so is a folder reached a second time (same device
// and inode, as through a symbolic-link loop). Each of these is told to `hooks.skipped`.
// Other failures are reported through `hooks.reports` and the walk goes on.
//
// Returns false when `hooks.progress` stopped the walk; `folderSet` then has nothing
// appended, though folders that could not be listed may have been removed from it.
bool GetSubDirectories2016(std::vector<std::string>& folderSet, bool recurse,
                           const WalkHooks& hooks = {});

// The names (no folder part) of the files in `folder` that match `pattern` (WildcardMatch),
// in name order ignoring letter case, ties in byte order. Hidden files are included, and
// a symbolic link to a file counts as a file; folders and names for which IsExistingFile
// is false are left out (a file that may not be read is listed: reading it reports why; so is
// one whose path is too long for the system to look up). `folder` may end in "/" or not.
//
// The names stand at indices 0 to n-1 (the positions 1 to n of the listing). When no file
// is kept, the result holds one empty name, the single empty slot a caller's loop over
// the listing skips; a folder that cannot be listed (missing, access denied, not a folder)
// gives that result too. Throws std::system_error for any other failure of the listing.
std::vector<std::string> ListFolderFiles(const std::string& folder, const std::string& pattern);

// True when `name` matches `pattern`, letter case ignored: "*" stands for any run of
// characters, "?" for exactly one character. As with the platform's file listing, a
// pattern ending in ".*" also matches a name without that extension, so "*.*" matches
// every name, whatever its extension.
bool WildcardMatch(std::string_view name, std::string_view pattern);

// True when `path` names a regular file (or a link to one). No access to the file itself is
// asked for, so a file that may not be read is still an existing file; only the folders on
// its path must let it be looked up. A folder, a missing path or one that cannot be looked
// up gives false. Never throws.
bool IsExistingFile(const std::string& path);

// True when `path` names a folder (or a link to one). Never throws.
bool IsFolder(const std::string& path);

// True when `name` holds a character below code 32, from 127 to 159 inclusive, or "?",
// judged by Unicode code point; a name that is not valid UTF-8 is unsafe as well. False
// for the empty name.
bool HasUnsafeChars(std::string_view name);

// True for the name of the lock file that office suites keep beside an open workbook,
// ".~lock.NAME#".
bool IsLockFileName(std::string_view name);

// The files of a folder tree to append to the file list, in order: the folder's own files
// first, then those of its sub-folders level by level (GetSubDirectories2016 with
// recursion). Per folder, the names come from ListFolderFiles(folder, pattern); a name
// beginning with "~" or a lock file ".~lock.NAME#" is skipped (lock and temporary files of
// spreadsheet programs, told to `hooks.skipped`), and so is a path for which
// IsExistingFile is false (but for one too long to look up, kept so that reading it names it; a
// folder too long to look up is told to `hooks.skipped` as one not entered). Each path is
// NormalisePath(folder + "/" + name). Returns an empty list when `hooks.progress` stopped the
// walk. Throws std::system_error when a folder's files cannot be listed for an unexpected
// reason.
std::vector<std::string> AddTree(const std::string& folder, const std::string& pattern,
                                 const WalkHooks& hooks = {});

// AddTree with several patterns: a file is taken when it matches any of them, each file
// once, in the same order.
std::vector<std::string> AddTree(const std::string& folder,
                                 const std::vector<std::string>& patterns,
                                 const WalkHooks& hooks = {});

}  // namespace lexitally::filelist
