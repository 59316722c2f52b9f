#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "results/results_table.h"

// Summing partial results: runs over parts of a set of workbooks, written with --format tsv,
// become the rows one run over the whole set would have given.
namespace lexitally::cli {

struct MergeChoices {
  bool perFile = false;    // the parts hold per-file rows: path, word, count
  bool matchCase = false;  // the parts were counted telling capitals from small letters
  bool database = false;   // the parts were counted by the database method
};

// A part that is not our tab-separated result rows; what() names the file and the line.
class MergeInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the parts in order and appends to `results` the rows one run would have appended,
// then sets its first caption with the total.
//
// Combined rows are summed per word and ordered as the counting method orders them: by
// count, then by word in character-code order (the memory method), or without regard to
// letter case (the database method, whose groups also join words that differ only in
// letter case; such a group shows the form met first). Per-file rows keep their workbooks'
// order, part after part, each workbook's rows in the method's order.
//
// Without matchCase every word must be in small letters, as such a run writes them: a
// capital letter shows a part counted with --match-case, which cannot be summed with the
// others. Throws MergeInputError for such a part and for any line that is not a result
// row; std::system_error when a part cannot be read.
void mergeResults(const std::vector<std::string>& parts, const MergeChoices& choices,
                  results::ResultsSink& results);

}  // namespace lexitally::cli
