#include "cli/cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "filelist/folder_walk.h"
#include "results/atomic_file.h"
#include "results/workbook_export.h"
#include "results/writers.h"

namespace lexitally::cli {
namespace {

constexpr const char* kUsage =
    "Usage: lexitally-cli [options] PATH...\n"
    "Counts how often each word occurs in spreadsheet workbooks.\n"
    "A PATH is a workbook, or a folder searched with all its sub-folders.\n"
    "\n"
    "Options:\n"
    "  --per-file             separate counts for each workbook (default: one count for all)\n"
    "  --match-case           tell Apple from apple (default: ignore letter case)\n"
    "  --method memory|database\n"
    "                         counting method (default: memory)\n"
    "  --format text|csv|tsv|json|xlsx\n"
    "                         text: aligned columns with a caption line (default)\n"
    "                         csv:  comma-delimited with a caption line\n"
    "                         tsv:  rows only, tab-separated\n"
    "                         json: an array of objects\n"
    "                         xlsx: a workbook with a caption row (needs -o FILE)\n"
    "  --pattern GLOB         files to take from folders (default: *.xl*)\n"
    "  -o, --output FILE      write the results to FILE (whole or not at all)\n"
    "  -q, --quiet            no progress on stderr\n"
    "  -h, --help             show this help\n"
    "\n"
    "Exit status: 0 all workbooks read, 1 some could not be read, 2 usage error.\n";

enum class Format { Text, Csv, Tsv, Json, Xlsx };

struct Options {
  bool perFile = false;
  bool matchCase = false;
  std::string method = "memory";
  Format format = Format::Text;
  std::string pattern = "*.xl*";
  std::optional<std::string> output;
  bool quiet = false;
  bool help = false;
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
      if (f == "text") {
        o.format = Format::Text;
      } else if (f == "csv") {
        o.format = Format::Csv;
      } else if (f == "tsv") {
        o.format = Format::Tsv;
      } else if (f == "json") {
        o.format = Format::Json;
      } else if (f == "xlsx") {
        o.format = Format::Xlsx;
      } else {
        throw UsageError{"unknown format \"" + f + "\" (text, csv, tsv, json or xlsx)"};
      }
    } else if (name == "--pattern") {
      o.pattern = valueOf(i, name);
      if (o.pattern.empty()) throw UsageError{"--pattern needs a value"};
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
    err_ << "lexitally-cli: " << report.description << '\n';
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
    err_ << "\r\033[K" << text_ << "  " << static_cast<int>(value_) << "%" << std::flush;
  }

  std::ostream& err_;
  bool drawing_;
  const std::function<bool()>& stopRequested_;
  std::string text_;
  double value_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

std::vector<std::string> listFiles(const std::vector<std::string>& paths,
                                   const std::string& pattern, core::ProgressSink& progress) {
  std::vector<std::string> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
      auto found = filelist::AddTree(path, pattern, {&progress, nullptr});
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(path);
    }
  }
  return files;
}

// Throws core::RunStopped when `progress` says to stop, part-way through.
void render(const results::ResultsView& table, Format format, std::ostream& out,
            core::ProgressSink& progress) {
  switch (format) {
    case Format::Csv:
      return results::writeCommaDelimited(table, out, progress);
    case Format::Tsv:
      return results::writeTabSeparated(table, out, &progress);
    case Format::Json:
      return results::writeJsonRows(table, out, &progress);
    case Format::Xlsx:  // a workbook is never written to a stream; see run()
    case Format::Text:
      return results::writeAlignedText(table, out, {}, progress);
  }
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<bool()>& stopRequested) {
  Options options;
  try {
    options = parse(args);
  } catch (const UsageError& e) {
    err << "lexitally-cli: " << e.message << "\nTry 'lexitally-cli --help'.\n";
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  if (options.format == Format::Xlsx && !options.output) {
    err << "lexitally-cli: --format xlsx needs -o FILE\nTry 'lexitally-cli --help'.\n";
    return 2;
  }
  if (options.paths.empty()) {
    err << "lexitally-cli: no workbook or folder given\nTry 'lexitally-cli --help'.\n";
    return 2;
  }

  TerminalProgress progress(err, !options.quiet && &err == &std::cerr && ::isatty(STDERR_FILENO),
                            stopRequested);
  engine::CountRequest request;
  request.files = listFiles(options.paths, options.pattern, progress);
  if (!progress.keepGoing()) return kStopped;
  request.mode = options.perFile ? engine::CountMode::PerFile : engine::CountMode::Combined;
  bool ignoreCase = !options.matchCase;
  request.ignoreCase = [ignoreCase] { return ignoreCase; };

  results::CompactResults table(options.perFile ? results::ColumnSet::PerFile
                                                : results::ColumnSet::Combined);
  auto spreadsheets = workbook::makeFileReaderProvider();
  StderrReports reports(err);
  engine::RunContext context{*spreadsheets, table, &reports, &progress};
  bool finished = true;
  if (options.method == "database") {
    // The same working database as the window's, made ready the same way.
    std::string base = engine::DataFolderBase();
    try {
      engine::CreateTarnwellFolder(base);
      engine::CreateLexitallyFolder(base);
      engine::CopyTemplateDatabase(base, engine::ApplicationFolder());
    } catch (const std::exception& e) {
      err << "lexitally-cli: the database method cannot be used: " << e.what() << '\n';
      return 1;
    }
    finished = engine::SortingDB(request, context, engine::WorkingDatabasePath(base));
  } else {
    finished = engine::SortingText(request, context);
  }
  progress.clear();
  if (!finished) return kStopped;

  try {
    if (options.output) {
      if (options.format == Format::Xlsx) {
        results::writeResultsWorkbook(table, *options.output, &progress);
      } else {
        results::writeFileAtomically(*options.output, [&](std::ostream& file) {
          render(table, options.format, file, progress);
        });
      }
    } else if (options.format == Format::Json) {
      // Half an array is no JSON: it is written whole or not begun.
      std::ostringstream whole;
      render(table, options.format, whole, progress);
      out << whole.view() << std::flush;
    } else {
      render(table, options.format, out, progress);
      out << std::flush;
    }
  } catch (const core::RunStopped&) {
    return kStopped;
  } catch (const std::exception& e) {
    err << "lexitally-cli: " << e.what() << '\n';
    return 1;
  }
  return reports.count > 0 ? 1 : 0;
}

}  // namespace lexitally::cli
