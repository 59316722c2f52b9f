/*
 * Turns the command line's paths into the list of files to count. A path that is not a folder is
 * taken as it is, and a folder is walked by filelist::AddTree with hooks that lead to a WalkNotes.
 * WalkNotes writes one line on err for each thing the walk skips or fails at, and records whether
 * any folder was missed. That flag becomes Inputs::incomplete once every path has been handled.
 * readPathList splits a list stream on new lines or NULs.
 */
#include "cli/inputs.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <system_error>

#include "core/error_report.h"
#include "filelist/folder_walk.h"

namespace lexitally::cli {
namespace {

// A folder as the user would type it: without the walk's closing "/".
std::string shown(std::string path) {
  // The size check keeps a bare "/" as it is, while "a/" becomes "a".
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class WalkNotes : public core::ReportSink {
 public:
  explicit WalkNotes(std::ostream& err) : err_(err) {}

  void skipped(const std::string& path, filelist::SkipReason reason, int error) {
    err_ << "lexitally-cli: " << shown(path) << ": ";
    switch (reason) {
      case filelist::SkipReason::CannotEnter:
        // Only a folder that cannot be entered, or a failure, marks the inputs incomplete; the
        // other skips follow the walk's own rules and leave the count whole.
        incomplete = true;
        err_ << std::strerror(error) << " (folder not entered)";
        break;
      case filelist::SkipReason::UnsafeName:
        err_ << "skipped: the name holds a control character or \"?\"";
        break;
      case filelist::SkipReason::Loop:
        err_ << "skipped: file system loop found, folder already walked";
        break;
      case filelist::SkipReason::LockFile:
        err_ << "skipped: a lock or temporary file of a spreadsheet program";
        break;
    }
    err_ << '\n';
  }

  // Reports of the walk's guarded steps end up here and are handled like a caught exception: named
  // on err, and the run is marked incomplete.
  void report(const core::ErrorReport& report) override { failed(report.description); }

  void failed(const std::string& what) {
    incomplete = true;
    err_ << "lexitally-cli: " << what << '\n';
  }

  bool incomplete = false;

 private:
  std::ostream& err_;
};

}  // namespace

const std::vector<std::string> kDefaultPatterns = {"*.xlsx", "*.xlsm", "*.xltx", "*.xltm", "*.xlsb",
                                                   "*.xls",  "*.xlt",  "*.ods",  "*.ots",  "*.csv"};

std::vector<std::string> readPathList(std::istream& in, bool nul) {
  std::vector<std::string> paths;
  // A last entry without a closing separator is still taken, and an empty entry, as two separators
  // in a row give, is dropped.
  for (std::string path; std::getline(in, path, nul ? '\0' : '\n');) {
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

Inputs collectInputs(const std::vector<std::string>& paths, const WalkChoices& choices,
                     std::ostream& err, core::ProgressSink* progress) {
  Inputs inputs;
  WalkNotes notes(err);
  filelist::WalkHooks hooks;
  hooks.progress = progress;
  hooks.reports = &notes;
  hooks.skipped = [&](const std::string& path, filelist::SkipReason reason, int error) {
    notes.skipped(path, reason, error);
  };
  hooks.followFolderLinks = choices.followFolderLinks;
  for (const std::string& path : paths) {
    // A path IsFolder rejects is kept unchecked, so a missing file reaches the count and is
    // reported there.
    if (!filelist::IsFolder(path)) {
      inputs.files.push_back(path);
      continue;
    }
    try {
      std::vector<std::string> found = filelist::AddTree(path, choices.patterns, hooks);
      inputs.files.insert(inputs.files.end(), found.begin(), found.end());
    } catch (const std::exception& e) {
      notes.failed(e.what());
    }
  }
  inputs.incomplete = notes.incomplete;
  return inputs;
}

}  // namespace lexitally::cli
