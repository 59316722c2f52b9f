/*
 * Builds the case-insensitive sets of words that narrowing leaves out, either from the built-in
 * English list or from a text file of one word per line. Every word passes through folded() both
 * when it is stored and when it is looked up, so the set holds small letters only and contains()
 * ignores ASCII case. commonWords() picks the source by whether the user's file exists at the path
 * that userStopWordsPath() builds from the environment.
 */
#include "results/common_words.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lexitally::results {
namespace {

// Function words and the most frequent verbs and pronouns of everyday English, written
// the way the word rules leave them: letters only, so "don't" is "dont".
constexpr const char* kEnglish[] = {
    "a",       "about",   "above",   "after",   "again",  "against", "all",    "also",    "am",
    "an",      "and",     "any",     "are",     "as",     "at",      "be",     "because", "been",
    "before",  "being",   "below",   "between", "both",   "but",     "by",     "can",     "cant",
    "could",   "did",     "didnt",   "do",      "does",   "doesnt",  "doing",  "dont",    "down",
    "during",  "each",    "even",    "ever",    "every",  "few",     "for",    "from",    "get",
    "got",     "had",     "has",     "have",    "having", "he",      "her",    "here",    "hers",
    "herself", "him",     "himself", "his",     "how",    "i",       "if",     "im",      "in",
    "into",    "is",      "isnt",    "it",      "its",    "itself",  "ive",    "just",    "like",
    "made",    "make",    "many",    "may",     "me",     "might",   "more",   "most",    "much",
    "must",    "my",      "myself",  "no",      "nor",    "not",     "now",    "of",      "off",
    "on",      "once",    "one",     "only",    "or",     "other",   "our",    "ours",    "out",
    "over",    "own",     "said",    "same",    "say",    "she",     "should", "since",   "so",
    "some",    "still",   "such",    "than",    "that",   "thats",   "the",    "their",   "theirs",
    "them",    "then",    "there",   "these",   "they",   "this",    "those",  "through", "to",
    "too",     "under",   "until",   "up",      "us",     "very",    "was",    "wasnt",   "we",
    "were",    "what",    "when",    "where",   "which",  "while",   "who",    "whom",    "why",
    "will",    "with",    "within",  "without", "wont",   "would",   "yet",    "you",     "your",
    "yours",   "yourself"};

// Lowers only the ASCII letters A to Z and keeps every other byte, so a capital letter outside
// ASCII is not matched to its small form.
std::string folded(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

StopWords StopWords::english() {
  StopWords list;
  for (const char* word : kEnglish)
    list.add(word);
  return list;
}

StopWords StopWords::fromFile(const std::string& path) {
  auto failure = [&](const std::string& why) {
    return std::runtime_error("The common words file \"" + path + "\" " + why);
  };
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted, while a folder, pipe or
  // device is refused by the S_ISREG test.
  if (::stat(path.c_str(), &info) != 0) {
    throw failure(std::string("cannot be read: ") + std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw failure("is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw failure(std::string("cannot be read: ") + std::strerror(errno));
  // The size from stat is checked first, so a large file fails before any reading; a file of
  // exactly kMaxFileBytes still passes.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) {
    throw failure("is larger than 1 MiB");
  }
  // Read in pieces, never more than the bound, whatever the file grows to meanwhile.
  std::string content;
  char piece[65536];
  // read() reports failure on the last, partial piece, and gcount() > 0 keeps that tail; the loop
  // ends only when a read yields no bytes.
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    content.append(piece, static_cast<std::size_t>(in.gcount()));
    if (content.size() > kMaxFileBytes) throw failure("is larger than 1 MiB");
  }
  if (in.bad()) throw failure("cannot be read");

  StopWords list;
  std::string_view rest = content;
  // Splits on '\n', and a last line without a newline still counts. Only the ends are trimmed, so
  // "  The\r" is stored as "the" while "ice cream" stays one entry with its inner blank.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    std::size_t last = line.find_last_not_of(" \t\r");
    list.add(line.substr(first, last - first + 1));
  }
  return list;
}

void StopWords::add(std::string_view word) {
  words_.insert(folded(word));
}

bool StopWords::contains(std::string_view word) const {
  return words_.count(folded(word)) != 0;
}

std::string userStopWordsPath() {
  std::string base;
  // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the path is HOME/.config,
  // or, with no HOME, a .config folder relative to the working directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    base = std::string(home) + "/.config";
  } else {
    base = ".config";
  }
  return base + "/Tarnwell/Lexitally-stopwords.txt";
}

StopWords commonWords() {
  std::string path = userStopWordsPath();
  struct stat info {};
  // Only a missing file (ENOENT) falls back to the built-in list. Any other stat failure, such as
  // a permission error, goes on to fromFile(), which then throws.
  if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return StopWords::english();
  return StopWords::fromFile(path);
}

}  // namespace lexitally::results
