// Fills a seed folder for every fuzz target from the sample workbooks:
//   lexitally-fuzz-seeds CORPUS_FOLDER SEED_FOLDER
// Whole files go to the target of their format; the worksheet, shared strings and styles
// of each .xlsx and the content.xml of each .ods go to the targets that mutate XML; the
// workbook stream of each .xls goes to the BIFF target; the record parts of each .xlsb go
// to the binary workbook target. Delimited text and word seeds are written here, as the
// sample workbooks hold none.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "workbook/ole_stream.h"
#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace fs = std::filesystem;
using lexitally::workbook::ZipArchive;

namespace {

constexpr std::size_t kMaxWholeFile = 1u << 20;
constexpr std::size_t kMaxPart = 256u << 10;
const std::string kSeparator("\0\0\0\0", 4);

fs::path seedRoot;
int written = 0;

void writeSeed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::path folder = seedRoot / target;
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  ++written;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A member's text, or "" when it is missing, unreadable or too large.
std::string member(const ZipArchive& zip, const std::string& name) {
  std::int64_t index = zip.find(name);
  if (index < 0) return {};
  try {
    return zip.readAll(index, kMaxPart);
  } catch (const std::exception&) {
    return {};
  }
}

// The first worksheet, shared strings, styles and workbook part of a binary workbook.
void binarySeed(const ZipArchive& zip, const std::string& name) {
  const std::string separator = "\n--part--\n";
  std::string sheet;
  for (const std::string& n : zip.names()) {
    if (n.rfind("xl/worksheets/sheet", 0) == 0 && n.size() > 4 &&
        n.substr(n.size() - 4) == ".bin" && (sheet.empty() || n < sheet))
      sheet = n;
  }
  if (sheet.empty()) return;
  writeSeed("fuzz_xlsb", name,
            member(zip, sheet) + separator + member(zip, "xl/sharedStrings.bin") + separator +
                member(zip, "xl/styles.bin") + separator + member(zip, "xl/workbook.bin"));
}

void zipSeeds(const fs::path& path, const std::string& name, const std::string& bytes) {
  writeSeed("fuzz_zip", name, bytes);
  try {
    ZipArchive zip(path.string());
    std::string content = member(zip, "content.xml");
    if (!content.empty() || zip.contains("mimetype")) {
      writeSeed("fuzz_ods", name, bytes);
      if (!content.empty()) writeSeed("fuzz_ods_xml", name, content);
      return;
    }
    writeSeed("fuzz_ooxml", name, bytes);
    if (zip.contains("xl/workbook.bin")) {
      binarySeed(zip, name);
      return;
    }
    std::vector<std::string> sheets;
    for (const std::string& n : zip.names()) {
      if (n.rfind("xl/worksheets/", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".xml")
        sheets.push_back(n);
    }
    std::sort(sheets.begin(), sheets.end());
    if (sheets.empty()) return;
    std::string sheet = member(zip, sheets.front());
    if (sheet.empty()) return;
    writeSeed("fuzz_ooxml_xml", name,
              sheet + kSeparator + member(zip, "xl/sharedStrings.xml") + kSeparator +
                  member(zip, "xl/styles.xml"));
  } catch (const std::exception&) {
    writeSeed("fuzz_ooxml", name, bytes);  // a broken package is a good seed as well
  }
}

void oleSeeds(const fs::path& path, const std::string& name, const std::string& bytes) {
  writeSeed("fuzz_xls", name, bytes);
  try {
    auto stream = lexitally::workbook::readWorkbookStream(path.string());
    if (stream.bytes.size() <= kMaxWholeFile)
      writeSeed("fuzz_biff", name, std::string(stream.bytes.begin(), stream.bytes.end()));
  } catch (const std::exception&) {
  }
}

void syntheticSeeds() {
  const std::vector<std::string> texts = {
      "name,count,price\napple,3,1.5\n\"pear, ripe\",4,2E+3\n",
      "a\tb\tc\r\n1\tTRUE\tfalse\r\n\"quoted\ttab\"\t\"say \"\"hi\"\"\"\t50%\n",
      "\xEF\xBB\xBFword,\xC3\xA9t\xC3\xA9,\xF0\x9F\x98\x80\n",
      std::string("\xFF\xFE", 2) + std::string("a\0,\0b\0\n\0", 8),
      std::string("\xFE\xFF", 2) + std::string("\0a\0\t\0b\0\r", 8),
      "caf\xE9 cr\xE8me,na\xEFve\n",
      "\"unterminated,quote\nnext line\n",
      " 1.5e300 , -0 ,1e999,.5,5.,+3,0x10,inf,nan\n",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The first byte chooses .csv (even) or .txt (odd).
    writeSeed("fuzz_text", "seed" + std::to_string(i), std::string(1, char(i & 1)) + texts[i]);
  }
  const std::vector<std::string> words = {
      "Apple pie  apple",       "don't e-mail U.S.A.",
      "first\r\nsecond\rthird", "caf\xC3\xA9 na\xC3\xAFve",
      "1E+20 12:00:00 PM",      std::string("\0\0\0\0\0\0\xF0\x3F tail", 13)};
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (char flags = 0; flags < 4; ++flags)
      writeSeed("fuzz_words", "seed" + std::to_string(i) + "_" + std::to_string(int(flags)),
                std::string(1, flags) + words[i]);
  }
  // Recipes for fuzz_zip (see fuzz_zip.cpp): flags, member count - 1, then per member a
  // name, a kind and either the member it shares bytes with or a length and its data.
  const std::vector<std::string> recipes = {
      std::string("\0\1\0\1\5\0hello\5\2\3\0abc", 18),  // two members
      std::string("\0\1\0\1\5\0hello\5\0\0", 14),       // the second on the first's bytes
      std::string("\1\1\0\1\5\0hello\1\2\3\0abc", 18),  // one name twice, streamed
      std::string("\1\0\5\x13\xFF\x0Fx", 7),            // a run of 4 MiB less 1 KiB, streamed
  };
  for (std::size_t i = 0; i < recipes.size(); ++i)
    writeSeed("fuzz_zip", "recipe" + std::to_string(i), recipes[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER SEED_FOLDER\n", argv[0]);
    return 2;
  }
  seedRoot = argv[2];
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    std::string bytes = readFile(path);
    if (bytes.size() > kMaxWholeFile) continue;
    std::string name = fs::relative(path, argv[1]).string();
    std::replace(name.begin(), name.end(), '/', '_');
    if (bytes.rfind("PK", 0) == 0) {
      zipSeeds(path, name, bytes);
    } else if (bytes.rfind("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 0) == 0) {
      oleSeeds(path, name, bytes);
    } else if (bytes.size() >= 4 && bytes[0] == 0x09 && bytes[1] <= 0x08) {
      writeSeed("fuzz_xls", name, bytes);  // a bare BIFF stream
      writeSeed("fuzz_biff", name, bytes);
    }
  }
  syntheticSeeds();
  std::printf("%d seeds written to %s\n", written, argv[2]);
  return 0;
}
