#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "core/progress.h"

// Turning the command line's paths into the list of workbooks to count.
namespace lexitally::cli {

struct WalkChoices {
  std::vector<std::string> patterns;  // a file found in a folder is taken when it matches one
  bool followFolderLinks = false;     // --follow
};

struct Inputs {
  std::vector<std::string> files;
  // A folder could not be entered or walked: the count misses what is below it.
  bool incomplete = false;
};

// Each path that names a folder is walked with all its sub-folders for the patterns; any
// other path is taken as it is, to be read (or reported) by the count. What the walk leaves
// out by its rules is named on `err`, one line each, "lexitally-cli: PATH: why"; a folder
// that cannot be entered marks the inputs incomplete. When `progress` (may be null) says to
// stop, the walks end at once and the files found are not all there.
Inputs collectInputs(const std::vector<std::string>& paths, const WalkChoices& choices,
                     std::ostream& err, core::ProgressSink* progress = nullptr);

// The file formats the program reads, as patterns for folders: what a folder gives when
// no --pattern is given. Plain text files are left out, as they are usually notes.
extern const std::vector<std::string> kDefaultPatterns;

// The paths of a list, one a line (empty lines skipped), or separated by NUL characters
// with `nul`, as find -print0 writes them.
std::vector<std::string> readPathList(std::istream& in, bool nul);

}  // namespace lexitally::cli
