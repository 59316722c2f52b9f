/*
 * Builds workbooks and zip archives on disk for tests, and hands out scratch folders. writeXlsx
 * writes typed cells through libxlsxwriter, one worksheet per Sheet; writeTextXlsx turns texts
 * into string cells, and empty texts into blank ones, before calling it. replaceInZipMember edits
 * one member of an existing archive through libzip, while writeZip builds a new archive, which
 * writeMinimalXlsx uses to assemble a hand-written package. makeTempFolder numbers folders below
 * one root that mkdtemp makes on first use, and a static destructor removes that root at normal
 * exit.
 */
#include "tests/support/workbook_builder.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace lexitally::testing {

void writeXlsx(const std::string& path, const std::vector<Sheet>& sheets) {
  lxw_workbook_options options{};
  options.use_zip64 = LXW_FALSE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  if (book == nullptr) throw std::runtime_error("cannot create " + path);
  lxw_format* dateFormat = workbook_add_format(book);
  // One format is shared by every DateCell on every sheet; the serial is stored as a plain number,
  // and only this format makes it read as a date.
  format_set_num_format(dateFormat, "m/d/yyyy h:mm");
  for (const auto& sheet : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        auto row = static_cast<lxw_row_t>(r);
        auto col = static_cast<lxw_col_t>(c);
        const Cell& cell = sheet.rows[r][c];
        // A std::monostate cell matches no branch, so nothing is written and the cell stays blank.
        if (auto* s = std::get_if<std::string>(&cell)) {
          worksheet_write_string(ws, row, col, s->c_str(), nullptr);
        } else if (auto* d = std::get_if<double>(&cell)) {
          worksheet_write_number(ws, row, col, *d, nullptr);
        } else if (auto* b = std::get_if<bool>(&cell)) {
          worksheet_write_boolean(ws, row, col, *b, nullptr);
        } else if (auto* dt = std::get_if<DateCell>(&cell)) {
          worksheet_write_number(ws, row, col, dt->serial, dateFormat);
        } else if (auto* f = std::get_if<FormulaCell>(&cell)) {
          // The formula is stored with cachedResult as its saved value, so a reader that does not
          // evaluate formulas still sees a number.
          worksheet_write_formula_num(ws, row, col, f->formula.c_str(), nullptr, f->cachedResult);
        }
      }
    }
    if (sheet.hidden) worksheet_hide(ws);
  }
  // Nothing reaches disk until workbook_close, so a failure to write the file is reported here and
  // turned into an exception.
  lxw_error error = workbook_close(book);
  if (error != LXW_NO_ERROR)
    throw std::runtime_error(std::string("cannot write ") + path + ": " + lxw_strerror(error));
}

void writeTextXlsx(const std::string& path, const std::vector<std::vector<std::string>>& rows) {
  Sheet sheet{"Sheet1", {}, false};
  for (const auto& r : rows) {
    Row row;
    for (const auto& text : r) {
      // An empty text becomes std::monostate, so writeXlsx skips the cell instead of writing an
      // empty string.
      if (text.empty()) {
        row.emplace_back(std::monostate{});
      } else {
        row.emplace_back(text);
      }
    }
    sheet.rows.push_back(row);
  }
  writeXlsx(path, {sheet});
}

void replaceInZipMember(const std::string& zipPath, const std::string& member,
                        const std::string& from, const std::string& to) {
  int error = 0;
  // Flags 0: the archive must already exist, and it is not truncated.
  zip_t* archive = zip_open(zipPath.c_str(), 0, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + zipPath);
  zip_int64_t index = zip_name_locate(archive, member.c_str(), 0);
  zip_stat_t st;
  // zip_name_locate gives a negative index when no member has that name.
  if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    zip_discard(archive);
    throw std::runtime_error("no member " + member);
  }
  // The buffer is sized from the uncompressed size that zip_stat_index reports.
  std::string content(static_cast<std::size_t>(st.size), '\0');
  zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
  zip_fread(file, content.data(), st.size);
  zip_fclose(file);
  // Only the first match is replaced: from "an" in "banana" gives "b" + to + "ana".
  std::size_t at = content.find(from);
  if (at == std::string::npos) {
    zip_discard(archive);
    throw std::runtime_error("no '" + from + "' in " + member);
  }
  content.replace(at, from.size(), to);
  // libzip keeps the buffer until the archive is written.
  auto* buffer = new std::string(std::move(content));
  zip_source_t* source = zip_source_buffer(archive, buffer->data(), buffer->size(), 0);
  if (source == nullptr ||
      zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) != 0 ||
      zip_close(archive) != 0) {
    delete buffer;
    throw std::runtime_error("cannot rewrite " + zipPath);
  }
  delete buffer;
}

void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  // ZIP_TRUNCATE empties an existing file, so the archive holds only the given members.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, content] : members) {
    // Each source points into the caller's strings, which stay alive until zip_close below reads
    // them.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    // With ZIP_FL_OVERWRITE, a repeated name replaces the earlier member instead of failing the
    // add.
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      zip_discard(archive);
      throw std::runtime_error("cannot add " + name);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path);
}

void writeMinimalXlsx(const std::string& path, const std::string& sheetData,
                      const std::string& sharedStrings, const std::string& styles) {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::pair<std::string, std::string>> members = {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
           "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "</Relationships>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"" + ns + "\"><sheetData>" + sheetData + "</sheetData></worksheet>"},
  };
  // An empty argument leaves the part out of the package entirely, rather than writing an empty
  // sst.
  if (!sharedStrings.empty()) {
    members.push_back(
        {"xl/sharedStrings.xml", "<sst xmlns=\"" + ns + "\">" + sharedStrings + "</sst>"});
  }
  if (!styles.empty()) {
    members.push_back(
        {"xl/styles.xml", "<styleSheet xmlns=\"" + ns + "\">" + styles + "</styleSheet>"});
  }
  writeZip(path, members);
}

namespace {
struct TempRoot {
  std::filesystem::path path;
  ~TempRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
// The root is made on the first call; later calls reuse the same path.
TempRoot& tempRoot() {
  static TempRoot root;
  if (root.path.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lexitally-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary folder");
    root.path = pattern;
  }
  return root;
}
}  // namespace

std::string makeTempFolder() {
  static int counter = 0;
  // Each call takes the next number, giving folders t1, t2 and so on, so folders never repeat
  // within one run.
  auto folder = tempRoot().path / ("t" + std::to_string(++counter));
  std::filesystem::create_directories(folder);
  return folder.string();
}

}  // namespace lexitally::testing
