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

// Folder paths and sub-folder names of this many characters (Unicode code points) or more
// are not descended into.
inline constexpr std::size_t kMaxPathCharacters = 260;

struct WalkHooks {
  // Asked to keepGoing() once per folder opened, once per sub-folder found and once per
  // folder copied up into the result; an answer of false stops the walk at once. The walk
  // sets no value or text. May be null.
  core::ProgressSink* progress = nullptr;
  // Receives a report (prefix core::kFolderWalkPrefix, procedure
  // "AddFolder.GetSubDirectories2016") for each unexpected failure; the walk goes on after
  // it. May be null: the failure is then passed over silently.
  core::ReportSink* reports = nullptr;
};

// Extends `folderSet` (folder paths, each ending in "/") in place with the sub-folders of
// its entries, breadth first: the entries given come first, then all their sub-folders
// grouped by parent, then all sub-folders of those, down to the deepest level. With
// `recurse` false only the immediate sub-folders are appended.
//
// Sub-folders are taken in name order ignoring letter case (ties in byte order), hidden
// ones included. A sub-folder whose name holds an unsafe character (HasUnsafeChars) or has
// kMaxPathCharacters characters or more is skipped with its whole subtree. A folder whose
// path has kMaxPathCharacters characters or more, or that is not a folder, stays in the
// list but is not descended into. A folder that cannot be listed because access is denied
// or it is not found is removed from the list, and so is a folder reached a second time
// (same device and inode, as through a symbolic-link loop). Other failures are reported
// through `hooks.reports` and the walk goes on.
//
// Returns false when `hooks.progress` stopped the walk; `folderSet` then has nothing
// appended, though folders that could not be listed may have been removed from it.
bool GetSubDirectories2016(std::vector<std::string>& folderSet, bool recurse,
                           const WalkHooks& hooks = {});

// The names (no folder part) of the files in `folder` that match `pattern` (WildcardMatch),
// in name order ignoring letter case, ties in byte order. Hidden files are included, and
// a symbolic link to a file counts as a file; folders and names for which IsExistingFile
// is false are left out. `folder` may end in "/" or not.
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

// True when `path` names a regular file (or a link to one) that can be opened for reading;
// the file is closed again at once. A folder, a missing path or one that cannot be opened
// gives false. Never throws.
bool IsExistingFile(const std::string& path);

// True when `path` names a folder (or a link to one). Never throws.
bool IsFolder(const std::string& path);

// True when `name` holds a character below code 32, from 127 to 159 inclusive, or "?",
// judged by Unicode code point; a name that is not valid UTF-8 is unsafe as well. False
// for the empty name.
bool HasUnsafeChars(std::string_view name);

// The files of a folder tree to append to the file list, in order: the folder's own files
// first, then those of its sub-folders level by level (GetSubDirectories2016 with
// recursion). Per folder, the names come from ListFolderFiles(folder, pattern); a name
// beginning with "~" is skipped (lock and temporary files of spreadsheet programs), and so
// is a path for which IsExistingFile is false. Each path is NormalisePath(folder + "/" +
// name). Returns an empty list when `hooks.progress` stopped the walk. Throws
// std::system_error when a folder's files cannot be listed for an unexpected reason.
std::vector<std::string> AddTree(const std::string& folder, const std::string& pattern,
                                 const WalkHooks& hooks = {});

}  // namespace lexitally::filelist
