#include "cli/cli.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <sstream>
#include <system_error>

#include "cli/inputs.h"
#include "cli/merge.h"
#include "engine/counting.h"
#include "engine/data_folder.h"
#include "results/atomic_file.h"
#include "results/formats.h"
#include "results/narrowing.h"
#include "results/writers.h"

namespace lexitally::cli {
namespace {

// The usage text around the generated lines of the output formats and narrowing options.
constexpr const char* kUsageBefore =
    "Usage: lexitally-cli [options] PATH...\n"
    "       lexitally-cli [options] --merge FILE...\n"
    "Counts how often each word occurs in spreadsheet workbooks.\n"
    "A PATH is a workbook, or a folder searched with all its sub-folders.\n"
    "\n"
    "Options:\n"
    "  --per-file             separate counts for each workbook (default: one count for all)\n"
    "  --match-case           tell Apple from apple (default: ignore letter case)\n"
    "  --method memory|database\n"
    "                         counting method (default: memory)\n";
constexpr const char* kUsageAfter =
    "  --pattern GLOB         files to take from folders; may be given more than once\n"
    "                         (default: every format read: *.xlsx *.xlsm *.xltx *.xltm\n"
    "                         *.xlsb *.xls *.xlt *.ods *.ots *.csv; letter case ignored)\n"
    "  -L, --follow           enter symbolic links to folders found in folders\n"
    "                         (default: a walk stays inside its tree)\n"
    "  --files-from FILE      read more PATHs from FILE, one a line; - reads stdin\n"
    "  --null                 the --files-from list is NUL-separated (find -print0)\n"
    "  --merge                the FILEs are results written with --format tsv; print\n"
    "                         what one run over all their workbooks would print. Give\n"
    "                         the --per-file, --match-case and --method of the runs:\n"
    "                         the parts of one merge must all agree on them\n"
    "  -o, --output FILE      write the results to FILE (whole or not at all)\n"
    "  -q, --quiet            no progress on stderr\n"
    "  -h, --help             show this help\n"
    "  --version              show the version\n"
    "\n"
    "Lock files of spreadsheet programs, sub-folders with a control character or \"?\" in\n"
    "their names and folders that cannot be entered are named on stderr and left out.\n"
    "\n"
    "Exit status: 0 all workbooks read, 1 some could not be read (or a folder could not\n"
    "be entered), 2 usage error, 130 or 143 stopped by SIGINT or SIGTERM.\n";

std::string usage() {
  return kUsageBefore + results::formatUsage() + results::kNarrowingUsage + kUsageAfter;
}

struct Options {
  bool perFile = false;
  bool matchCase = false;
  std::string method = "memory";
  const results::OutputFormat* format = &results::outputFormats().front();
  results::Narrowing narrowing;
  std::vector<std::string> patterns;  // empty: kDefaultPatterns
  std::optional<std::string> output;
  bool follow = false;
  std::optional<std::string> filesFrom;
  bool nul = false;
  bool merge = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
};

struct UsageError {
  std::string message;
};

Options parse(const std::vector<std::string>& args) {
  Options o;
  auto valueOf = [&](std::size_t& i, const std::string& name) -> std::string {
    const std::string& a = args[i];
    std::size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) return a.substr(eq + 1);
    if (i + 1 >= args.size()) throw UsageError{name + " needs a value"};
    return args[++i];
  };
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string name = a.substr(0, a.find('='));
    if (onlyPaths || a.empty() || a[0] != '-' || a == "-") {
      o.paths.push_back(a);
    } else if (a == "--") {
      onlyPaths = true;
    } else if (a == "--per-file") {
      o.perFile = true;
    } else if (a == "--match-case") {
      o.matchCase = true;
    } else if (a == "-L" || a == "--follow") {
      o.follow = true;
    } else if (a == "-q" || a == "--quiet") {
      o.quiet = true;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else if (name == "--method") {
      o.method = valueOf(i, name);
      if (o.method != "memory" && o.method != "database") {
        throw UsageError{"unknown method \"" + o.method + "\" (memory or database)"};
      }
    } else if (name == "--format") {
      std::string f = valueOf(i, name);
      o.format = results::findOutputFormat(f);
      if (!o.format)
        throw UsageError{"unknown format \"" + f + "\" (" + results::formatNames() + ")"};
    } else if (results::isNarrowingOption(name)) {
      try {
        results::applyNarrowingOption(o.narrowing, name, valueOf(i, name));
      } catch (const std::invalid_argument& e) {
        throw UsageError{e.what()};
      }
    } else if (name == "--pattern") {
      o.patterns.push_back(valueOf(i, name));
      if (o.patterns.back().empty()) throw UsageError{"--pattern needs a value"};
    } else if (name == "--files-from") {
      o.filesFrom = valueOf(i, name);
      if (o.filesFrom->empty()) throw UsageError{"--files-from needs a file name"};
    } else if (a == "--null") {
      o.nul = true;
    } else if (a == "--merge") {
      o.merge = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "-o" || name == "--output") {
      o.output = valueOf(i, name);
      if (o.output->empty()) throw UsageError{"-o needs a file name"};
    } else {
      throw UsageError{"unknown option " + a};
    }
  }
  return o;
}

class StderrReports : public core::ReportSink {
 public:
  explicit StderrReports(std::ostream& err) : err_(err) {}
  void report(const core::ErrorReport& report) override {
    ++count;
    // A file name may hold a line break: one report stays one line.
    err_ << "lexitally-cli: " << results::oneLineText(report.description) << '\n';
  }
  int count = 0;

 private:
  std::ostream& err_;
};

// Progress on a terminal, when there is one: one line, rewritten at most ten times a
// second. Whether to go on is asked of the caller's stop.
class TerminalProgress : public core::ProgressSink {
 public:
  TerminalProgress(std::ostream& err, bool draw, const std::function<bool()>& stopRequested)
      : err_(err), drawing_(draw), stopRequested_(stopRequested) {}
  ~TerminalProgress() override { clear(); }
  void setValue(double percent) override {
    value_ = percent > 100 ? 100 : percent;
    draw(false);
  }
  void setText(const std::string& text) override {
    text_ = text;
    draw(true);
  }
  bool keepGoing() override { return !stopRequested_ || !stopRequested_(); }
  // The counting is over: later writers move no line.
  void clear() {
    if (shown_) err_ << "\r\033[K" << std::flush;
    shown_ = false;
    drawing_ = false;
  }

 private:
  void draw(bool force) {
    if (!drawing_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    err_ << "\r\033[K" << results::oneLineText(text_) << "  " << static_cast<int>(value_) << "%"
         << std::flush;
  }

  std::ostream& err_;
  bool drawing_;
  const std::function<bool()>& stopRequested_;
  std::string text_;
  double value_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// Writes tab-separated rows to the standard output as the run appends them, the same bytes
// as writing the kept rows at the end: a long per-file run then keeps no rows in memory.
class TabSeparatedStream : public results::ResultsSink {
 public:
  explicit TabSeparatedStream(std::ostream& out) : out_(out) {}
  void appendRow(std::span<const std::string_view> cells) override {
    // A row goes out in one write. The file name that leads every row of a workbook counted
    // on its own is written the way it was for the row before.
    line_.clear();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) line_ += '\t';
      if (c == 0 && cells.size() > 2 && cells[0] == lastFile_) {
        line_ += lastFileWritten_;
        continue;
      }
      std::size_t start = line_.size();
      results::appendTabSeparatedCell(cells[c], line_);
      if (c == 0 && cells.size() > 2) {
        lastFile_.assign(cells[0]);
        lastFileWritten_.assign(line_, start);
      }
    }
    line_ += '\n';
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }
  void setFirstCaption(const std::string&) override {}

 private:
  std::ostream& out_;
  std::string line_;
  std::string lastFile_;
  std::string lastFileWritten_;
};

// Writes the results where the options say, narrowed as they say. False when the output
// file could not be written; the reason is on `err` then. Throws core::RunStopped when
// `progress` says to stop, part-way through: an output file is then left as it was.
bool writeResults(const results::ResultsView& table, const Options& options, std::ostream& out,
                  std::ostream& err, core::ProgressSink& progress) {
  // Narrowing lists every row it keeps; a run that keeps them all in their order is written
  // as it is, without that list.
  const results::Narrowing& narrowing = options.narrowing;
  std::optional<results::NarrowedView> narrowed;
  if (!narrowing.filter.empty() || narrowing.order != results::SortOrder::Ascending ||
      narrowing.top != 0) {
    narrowed.emplace(table, results::narrowRows(table, narrowing));
  }
  const results::ResultsView& shown =
      narrowed ? static_cast<const results::ResultsView&>(*narrowed) : table;
  if (options.output) {
    try {
      results::writeOutputFile(*options.format, shown, *options.output, &progress);
    } catch (const std::exception& e) {
      err << "lexitally-cli: " << results::oneLineText(e.what()) << '\n';
      return false;
    }
  } else if (options.format->name == "json") {
    // Half an array is no JSON: it is written whole or not begun.
    std::ostringstream whole;
    options.format->toStream(shown, whole, {}, &progress);
    out << whole.view();
  } else {
    options.format->toStream(shown, out, {}, &progress);
  }
  return true;
}

// Standard output that could not take the results (a full disk, a closed pipe) fails
// the run, as it does for every tool that writes there.
int finishOutput(std::ostream& out, std::ostream& err, int status) {
  out.flush();
  if (out) return status;
  auto* file = dynamic_cast<results::FileDescriptorBuffer*>(out.rdbuf());
  int error = file != nullptr ? file->error() : 0;
  err << "lexitally-cli: write error"
      << (error != 0 ? ": " + std::error_code(error, std::generic_category()).message() : "")
      << '\n';
  return 1;
}

int usageError(std::ostream& err, const std::string& message) {
  err << "lexitally-cli: " << results::oneLineText(message) << "\nTry 'lexitally-cli --help'.\n";
  return 2;
}

int runMerge(const Options& options, std::ostream& out, std::ostream& err,
             core::ProgressSink& progress) {
  results::CompactResults table(options.perFile ? results::ColumnSet::PerFile
                                                : results::ColumnSet::Combined);
  try {
    mergeResults(options.paths, {options.perFile, options.matchCase, options.method == "database"},
                 table);
  } catch (const MergeInputError& e) {
    return usageError(err, e.what());
  } catch (const std::exception& e) {
    err << "lexitally-cli: " << results::oneLineText(e.what()) << '\n';
    return 1;
  }
  // The parts are read whole before a stop is asked for; the output is written whole or
  // not at all, as a count's is.
  if (!progress.keepGoing()) return kStopped;
  try {
    return finishOutput(out, err, writeResults(table, options, out, err, progress) ? 0 : 1);
  } catch (const core::RunStopped&) {
    return kStopped;
  }
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<bool()>& stopRequested) {
  return run(args, std::cin, out, err, stopRequested);
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const std::function<bool()>& stopRequested) {
  Options options;
  try {
    options = parse(args);
  } catch (const UsageError& e) {
    return usageError(err, e.message);
  }
  if (options.help) {
    out << usage();
    return finishOutput(out, err, 0);
  }
  if (options.version) {
    out << "lexitally-cli " << LEXITALLY_VERSION << '\n';
    return finishOutput(out, err, 0);
  }
  if (!options.format->toStream && !options.output) {
    return usageError(err, "--format " + std::string(options.format->name) + " needs -o FILE");
  }
  if (options.nul && !options.filesFrom) return usageError(err, "--null needs --files-from");
  if (options.filesFrom) {
    std::ifstream file;
    if (*options.filesFrom != "-") {
      file.open(*options.filesFrom, std::ios::binary);
      if (!file) return usageError(err, "cannot read the list " + *options.filesFrom);
    }
    std::vector<std::string> listed = readPathList(file.is_open() ? file : in, options.nul);
    options.paths.insert(options.paths.end(), listed.begin(), listed.end());
  } else if (options.paths.empty()) {
    return usageError(err,
                      options.merge ? "no results to merge given" : "no workbook or folder given");
  }
  TerminalProgress progress(err, !options.quiet && &err == &std::cerr && ::isatty(STDERR_FILENO),
                            stopRequested);
  if (options.merge) {
    // Merging draws no bar: it is only asked whether to go on.
    progress.clear();
    return runMerge(options, out, err, progress);
  }

  engine::CountRequest request;
  Inputs inputs = collectInputs(
      options.paths,
      {options.patterns.empty() ? kDefaultPatterns : options.patterns, options.follow}, err,
      &progress);
  if (!progress.keepGoing()) return kStopped;
  request.files = std::move(inputs.files);
  request.mode = options.perFile ? engine::CountMode::PerFile : engine::CountMode::Combined;
  bool ignoreCase = !options.matchCase;
  request.ignoreCase = [ignoreCase] { return ignoreCase; };

  results::CompactResults table(options.perFile ? results::ColumnSet::PerFile
                                                : results::ColumnSet::Combined);
  auto spreadsheets = workbook::makeFileReaderProvider();
  StderrReports reports(err);
  // Tab-separated rows have no caption line, so unless they are narrowed they need not
  // wait for the end of the run.
  const results::Narrowing& narrowing = options.narrowing;
  bool streaming = options.format->name == "tsv" && !options.output && narrowing.filter.empty() &&
                   narrowing.order == results::SortOrder::Ascending && narrowing.top == 0;
  TabSeparatedStream stream(out);
  engine::RunContext context{*spreadsheets,
                             streaming ? static_cast<results::ResultsSink&>(stream) : table,
                             &reports, &progress};
  bool finished = true;
  if (options.method == "database") {
    // The same working database as the window's, made ready the same way.
    std::string base = engine::DataFolderBase();
    try {
      engine::CreateTarnwellFolder(base);
      engine::CreateLexitallyFolder(base);
      engine::CopyTemplateDatabase(base, engine::ApplicationFolder());
    } catch (const std::exception& e) {
      err << "lexitally-cli: the database method cannot be used: " << results::oneLineText(e.what())
          << '\n';
      return 1;
    }
    finished = engine::SortingDB(request, context, engine::WorkingDatabasePath(base));
  } else {
    finished = engine::SortingText(request, context);
  }
  progress.clear();
  if (!finished) return kStopped;

  if (!streaming) {
    try {
      if (!writeResults(table, options, out, err, progress)) return 1;
    } catch (const core::RunStopped&) {
      return kStopped;
    }
  }
  return finishOutput(out, err, reports.count > 0 || inputs.incomplete ? 1 : 0);
}

}  // namespace lexitally::cli
