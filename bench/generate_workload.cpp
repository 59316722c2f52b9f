// lexitally-bench-generate: writes the reproducible benchmark workload. Every workbook is drawn
// from its own generator seeded by (seed, index), so the first N workbooks of a larger workload
// are byte-identical to a workload of N, and the same seed always yields the same bytes.

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/prng.h"

namespace {

using lexitally::bench::Prng;
namespace fs = std::filesystem;

struct Options {
  fs::path outDir;
  int workbooks = 20;
  int rows = 10000;
  std::uint64_t seed = 1;
  bool inlineStrings = false;
  std::string dictionary = "/usr/share/dict/american-english";
};

constexpr int kSheetsPerWorkbook = 2;
constexpr const char* kSheetNames[kSheetsPerWorkbook] = {"Orders", "Returns"};
constexpr const char* kHeaders[] = {"Customer",   "Subject", "Amount",
                                    "Order date", "Notes",   "Comment"};
// Text cells hold 1 to this many words; the count sets the workload's size (about 10 MB of
// sheet and shared-string XML per workbook at the defaults).
constexpr int kMaxWordsPerCell = 12;
// A fixed creation time: the current time would make every run's docProps differ.
constexpr std::time_t kCreated = 1704067200;  // 2024-01-01 00:00:00 UTC

// The dictionary's words in a seed-shuffled order, drawn with Zipf-like frequencies (rank r has
// weight 1/r), so a few words are very common and most are rare, as in real text. Shuffling
// first keeps the common words from all starting with "A".
class Vocabulary {
 public:
  Vocabulary(const std::string& path, std::uint64_t seed) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the word list " + path);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) words_.push_back(line);
    }
    if (words_.empty()) throw std::runtime_error("the word list " + path + " is empty");
    Prng prng(seed);
    for (std::size_t i = words_.size() - 1; i > 0; --i) {
      std::swap(words_[i], words_[prng.below(i + 1)]);
    }
    cumulative_.reserve(words_.size());
    double total = 0;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) {
      total += 1.0 / static_cast<double>(rank);
      cumulative_.push_back(total);
    }
  }

  const std::string& draw(Prng& prng) const {
    const double target = prng.unit() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), target);
    const auto index = std::min<std::size_t>(it - cumulative_.begin(), words_.size() - 1);
    return words_[index];
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

template <std::size_t N>
const char* pick(Prng& prng, const char* const (&choices)[N]) {
  return choices[prng.below(N)];
}

// One token of a text cell: mostly dictionary words, with the shapes that test a word splitter
// mixed in: contractions, codes with digits, hyphenated compounds, capitals and punctuation.
void appendToken(const Vocabulary& vocabulary, Prng& prng, std::string& out) {
  static constexpr const char* kContractions[] = {"Don't", "don't", "can't",   "won't", "it's",
                                                  "I'm",   "we'll", "they're", "isn't", "o'clock"};
  static constexpr const char* kPrefixes[] = {"e-", "re-", "co-", "non-", "self-", "pre-"};
  static constexpr const char* kPunctuation[] = {".", ",", ";", ":", "!", "?", "..."};

  const std::size_t start = out.size();
  const double kind = prng.unit();
  if (kind < 0.02) {
    out += pick(prng, kContractions);
  } else if (kind < 0.05) {
    char code[32];
    switch (prng.below(5)) {
      case 0:
        std::snprintf(code, sizeof code, "%c-%d", static_cast<char>('A' + prng.below(26)),
                      static_cast<int>(prng.between(1, 999)));
        break;
      case 1:  // a year
        std::snprintf(code, sizeof code, "%d", static_cast<int>(prng.between(1950, 2030)));
        break;
      case 2: {  // 3rd
        const int n = static_cast<int>(prng.between(1, 31));
        const char* suffix = (n % 10 == 1 && n != 11)   ? "st"
                             : (n % 10 == 2 && n != 12) ? "nd"
                             : (n % 10 == 3 && n != 13) ? "rd"
                                                        : "th";
        std::snprintf(code, sizeof code, "%d%s", n, suffix);
        break;
      }
      case 3:  // 1.5
        std::snprintf(code, sizeof code, "%d.%d", static_cast<int>(prng.between(0, 99)),
                      static_cast<int>(prng.between(0, 9)));
        break;
      default:  // 42%
        std::snprintf(code, sizeof code, "%d%%", static_cast<int>(prng.between(1, 100)));
        break;
    }
    out += code;
  } else if (kind < 0.09) {
    out += pick(prng, kPrefixes);
    out += vocabulary.draw(prng);
  } else if (kind < 0.13) {
    out += vocabulary.draw(prng);
    out += '-';
    out += vocabulary.draw(prng);
  } else {
    out += vocabulary.draw(prng);
  }

  const double letterCase = prng.unit();
  if (letterCase < 0.02) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  } else if (letterCase < 0.14 && out[start] >= 'a' && out[start] <= 'z') {
    out[start] = static_cast<char>(out[start] - 'a' + 'A');
  }

  const double decoration = prng.unit();
  if (decoration < 0.08) {
    out += pick(prng, kPunctuation);
  } else if (decoration < 0.09) {
    out.insert(start, 1, '"');
    out += '"';
  } else if (decoration < 0.10) {
    out.insert(start, 1, '(');
    out += ')';
  }
}

std::string makeText(const Vocabulary& vocabulary, Prng& prng) {
  std::string text;
  const int words = static_cast<int>(prng.between(1, kMaxWordsPerCell));
  for (int i = 0; i < words; ++i) {
    if (i > 0) {
      const double gap = prng.unit();
      text += gap < 0.01 ? "\n" : gap < 0.02 ? " / " : gap < 0.03 ? " - " : " ";
    }
    appendToken(vocabulary, prng, text);
  }
  return text;
}

// Mostly ordinary amounts, with a few values whose text form needs an exponent.
double makeNumber(Prng& prng) {
  const double kind = prng.unit();
  if (kind < 0.01) return static_cast<double>(prng.between(10, 99)) / 10.0 * 1e20;
  if (kind < 0.02) return static_cast<double>(prng.between(10, 99)) / 10.0 * 1e-7;
  if (kind < 0.32) return static_cast<double>(prng.between(-1000, 100000));
  return static_cast<double>(prng.between(-100000, 10000000)) / 100.0;
}

struct Formats {
  lxw_format* date;
  lxw_format* dateTime;
};

void writeSheet(lxw_worksheet* sheet, const Vocabulary& vocabulary, Prng& prng, int rows,
                const Formats& formats) {
  for (lxw_col_t col = 0; col < std::size(kHeaders); ++col) {
    worksheet_write_string(sheet, 0, col, kHeaders[col], nullptr);
  }
  for (lxw_row_t row = 1; row <= static_cast<lxw_row_t>(rows); ++row) {
    for (lxw_col_t col = 0; col < std::size(kHeaders); ++col) {
      if (col == 2) {
        worksheet_write_number(sheet, row, col, makeNumber(prng), nullptr);
      } else if (col == 3) {
        // Serial days from 1990 to 2030; a quarter carry a time of day.
        const double day = static_cast<double>(prng.between(32874, 47848));
        if (prng.chance(0.25)) {
          const double minute = static_cast<double>(prng.between(0, 1439));
          worksheet_write_number(sheet, row, col, day + minute / 1440.0, formats.dateTime);
        } else {
          worksheet_write_number(sheet, row, col, day, formats.date);
        }
      } else if (!prng.chance(0.03)) {  // a few blank text cells, as real sheets have
        worksheet_write_string(sheet, row, col, makeText(vocabulary, prng).c_str(), nullptr);
      }
    }
  }
}

void writeWorkbook(const fs::path& path, int index, const Vocabulary& vocabulary,
                   const Options& options) {
  lxw_workbook_options workbookOptions{};
  workbookOptions.constant_memory = options.inlineStrings ? LXW_TRUE : LXW_FALSE;
  const std::string file = path.string();
  lxw_workbook* workbook = workbook_new_opt(file.c_str(), &workbookOptions);
  if (workbook == nullptr) throw std::runtime_error("cannot create " + file);

  lxw_doc_properties properties{};
  properties.title = const_cast<char*>("Lexitally benchmark workload");
  properties.author = const_cast<char*>("lexitally-bench-generate");
  properties.created = kCreated;
  workbook_set_properties(workbook, &properties);

  Formats formats{workbook_add_format(workbook), workbook_add_format(workbook)};
  format_set_num_format_index(formats.date, 14);  // built-in m/d/yyyy
  format_set_num_format(formats.dateTime, "yyyy-mm-dd hh:mm");

  // Golden-ratio steps keep each workbook's stream apart from its neighbours' and from the
  // vocabulary's shuffle (index 0).
  Prng prng(options.seed + 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(index));
  for (const char* name : kSheetNames) {
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name);
    writeSheet(sheet, vocabulary, prng, options.rows, formats);
  }
  const lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    throw std::runtime_error("cannot write " + file + ": " + lxw_strerror(error));
  }
}

bool parseInt(std::string_view text, long long low, long long high, long long& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

int usage(const char* message) {
  std::fprintf(stderr,
               "%s\nusage: lexitally-bench-generate OUTDIR [--workbooks N] [--rows N] [--seed N]"
               " [--inline] [--dictionary FILE]\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long value = 0;
    if (arg == "--inline") {
      options.inlineStrings = true;
    } else if (arg == "--workbooks" && hasValue) {
      if (!parseInt(argv[++i], 1, 9999, value)) return usage("--workbooks wants 1 to 9999");
      options.workbooks = static_cast<int>(value);
    } else if (arg == "--rows" && hasValue) {
      // Data rows; a header row comes on top.
      if (!parseInt(argv[++i], 1, 1048575, value)) return usage("--rows wants 1 to 1048575");
      options.rows = static_cast<int>(value);
    } else if (arg == "--seed" && hasValue) {
      if (!parseInt(argv[++i], 0, INT64_MAX, value)) return usage("--seed wants a whole number");
      options.seed = static_cast<std::uint64_t>(value);
    } else if (arg == "--dictionary" && hasValue) {
      options.dictionary = argv[++i];
    } else if (!arg.starts_with("--") && options.outDir.empty()) {
      options.outDir = arg;
    } else {
      return usage(("unexpected argument: " + std::string(arg)).c_str());
    }
  }
  if (options.outDir.empty()) return usage("missing OUTDIR");

  try {
    fs::create_directories(options.outDir);
    const Vocabulary vocabulary(options.dictionary, options.seed);
    for (int index = 1; index <= options.workbooks; ++index) {
      char name[32];
      std::snprintf(name, sizeof name, "workbook-%04d.xlsx", index);
      writeWorkbook(options.outDir / name, index, vocabulary, options);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lexitally-bench-generate: %s\n", error.what());
    return 1;
  }
  std::printf("wrote %d workbooks of %d x %d rows to %s\n", options.workbooks, kSheetsPerWorkbook,
              options.rows, options.outDir.c_str());
  return 0;
}
