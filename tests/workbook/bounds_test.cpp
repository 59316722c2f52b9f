// The bounds that protect against broken and hostile workbooks. Each hostile file is read
// in a child process, which gives its time and peak memory and lets a test survive a
// reader that would hang: it must end the workbook with a clear reason in bounded time
// and memory.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/workbook_builder.h"
#include "workbook/backends.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"
#include "workbook/zip_archive.h"

#if defined(__SANITIZE_ADDRESS__)
#define LEXITALLY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LEXITALLY_SANITIZED 1
#endif
#endif

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef LEXITALLY_SANITIZED
// The sanitizers' shadow memory, quarantine and checks cost memory and time of their own.
constexpr long kScale = 4;
#else
constexpr long kScale = 1;
#endif
// What reading one hostile workbook may take.
constexpr long kMemoryBoundKiB = 256 * 1024 * kScale;
constexpr auto kTimeBound = 10s * kScale;

// How the reading of one workbook ended.
struct Outcome {
  bool read = false;    // every cell was read
  bool failed = false;  // a WorkbookError or FormatError, whose text is `reason`
  FailureKind kind = FailureKind::Missing;
  std::string reason;
  std::size_t cells = 0;
  bool killed = false;  // it ran past the time bound (or crashed)
  long maxRssKiB = 0;
  std::chrono::duration<double> time{};
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.read ? "read " + std::to_string(o.cells) + " cells" : "")
             << (o.failed ? "failed: " + o.reason : "") << (o.killed ? "killed" : "") << " in "
             << o.time.count() << " s, " << o.maxRssKiB / 1024 << " MiB";
}

// Counts the cells; one outside the sheet's grid is a broken promise.
struct CountingVisitor : CellVisitor {
  void cell(std::uint32_t row, std::uint32_t column, const CellValue&) override {
    if (row >= 1048576 || column >= 16384) throw std::logic_error("a cell outside the grid");
    ++cells;
  }
  std::size_t cells = 0;
};

// Runs `read` in a child process; it reports its cells or its failure through a pipe.
Outcome readInChild(const std::function<std::size_t()>& read, std::chrono::seconds limit) {
  int fds[2];
  if (::pipe(fds) != 0) ADD_FAILURE() << "no pipe";
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string message;
    try {
      message = "R" + std::to_string(read());
    } catch (const WorkbookError& e) {
      message = "F" + std::to_string(static_cast<int>(e.kind())) + e.what();
    } catch (const FormatError& e) {
      message = "F" + std::to_string(static_cast<int>(e.kind())) + e.what();
    } catch (const std::exception& e) {
      message = std::string("X") + e.what();
    }
    ssize_t written = ::write(fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  Outcome outcome;
  std::string message;
  auto deadline = start + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      outcome.killed = true;
      break;
    }
    char buffer[4096];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  outcome.time = std::chrono::steady_clock::now() - start;
  outcome.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) outcome.killed = true;
  if (!message.empty() && message[0] == 'R') {
    outcome.read = true;
    outcome.cells = std::stoul(message.substr(1));
  } else if (!message.empty() && message[0] == 'F') {
    outcome.failed = true;
    outcome.kind = static_cast<FailureKind>(message[1] - '0');
    outcome.reason = message.substr(2);
  } else if (!message.empty()) {
    outcome.reason = message.substr(1);  // something other than a clean failure
  }
  // The time and peak memory of each hostile input, for the record of what the bounds cost.
  std::cout << "[ outcome  ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
            << ": " << outcome << '\n';
  return outcome;
}

// Opens and reads a whole workbook file in a child process.
Outcome readFile(const std::string& path, std::chrono::seconds limit = kTimeBound) {
  return readInChild(
      [&] {
        CountingVisitor visitor;
        openWorkbookFile(path)->readCells(visitor);
        return visitor.cells;
      },
      limit);
}

// The workbook ended as damaged, naming the reason, in bounded time and memory.
void expectDamaged(const Outcome& outcome, const std::string& reasonPart) {
  EXPECT_TRUE(outcome.failed) << outcome;
  EXPECT_EQ(outcome.kind, FailureKind::Damaged) << outcome;
  EXPECT_NE(outcome.reason.find(reasonPart), std::string::npos) << outcome;
  EXPECT_FALSE(outcome.killed) << outcome;
  EXPECT_LT(outcome.maxRssKiB, kMemoryBoundKiB) << outcome;
}

void expectReadOrFailedCleanly(const Outcome& outcome) {
  EXPECT_TRUE(outcome.read || outcome.failed) << outcome;
  EXPECT_FALSE(outcome.killed) << outcome;
  EXPECT_LT(outcome.maxRssKiB, kMemoryBoundKiB) << outcome;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}
void put32(std::string& bytes, std::size_t at, std::uint32_t v) {
  bytes.replace(at, 4, le32(v));
}

// ---- zip packages --------------------------------------------------------------------

const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string packageRels() {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
         kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
}
std::string workbookRels() {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" +
         kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
}
std::string workbookXml() {
  return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
         "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}
std::string sheetXml(const std::string& sheetData) {
  return "<worksheet xmlns=\"" + kMain + "\"><sheetData>" + sheetData + "</sheetData></worksheet>";
}
const std::string kOneSharedCell = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
std::string sharedStringsXml() {
  return "<sst xmlns=\"" + kMain + "\"><si><t>word</t></si></sst>";
}

// An .xlsx of one sheet that shows one shared string, with any part replaced.
std::vector<std::pair<std::string, std::string>> xlsxParts() {
  return {{"_rels/.rels", packageRels()},
          {"xl/workbook.xml", workbookXml()},
          {"xl/_rels/workbook.xml.rels", workbookRels()},
          {"xl/worksheets/sheet1.xml", sheetXml(kOneSharedCell)},
          {"xl/sharedStrings.xml", sharedStringsXml()}};
}

std::string contentXml(const std::string& body) {
  return "<office:document-content"
         " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
         " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
         " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
         "<office:body><office:spreadsheet>" +
         body + "</office:spreadsheet></office:body></office:document-content>";
}
const std::string kOdsTable =
    "<table:table table:name=\"S\"><table:table-row><table:table-cell><text:p>word</text:p>"
    "</table:table-cell></table:table-row></table:table>";

std::vector<std::pair<std::string, std::string>> odsParts() {
  return {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
          {"content.xml", contentXml(kOdsTable)}};
}

std::vector<std::pair<std::string, std::string>> replacePart(
    std::vector<std::pair<std::string, std::string>> parts, const std::string& name,
    const std::string& content) {
  for (auto& [n, c] : parts) {
    if (n == name) {
      c = content;
      return parts;
    }
  }
  parts.emplace_back(name, content);
  return parts;
}

std::uint32_t crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip archive of stored members, written byte by byte, for archives too odd or too
// large for a zip library to be asked to write.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string local, central;
  for (const auto& [name, data] : members) {
    std::uint32_t offset = static_cast<std::uint32_t>(local.size());
    std::string common = le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc32(data)) +
                         le32(static_cast<std::uint32_t>(data.size())) +
                         le32(static_cast<std::uint32_t>(data.size())) +
                         le16(static_cast<unsigned>(name.size())) + le16(0);
    local += le32(0x04034b50) + common + name + data;
    central += le32(0x02014b50) + le16(20) + common + le16(0) + le16(0) + le16(0) + le32(0) +
               le32(offset) + name;
  }
  auto count = static_cast<unsigned>(members.size());
  std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(count & 0xFFFF) +
                    le16(count & 0xFFFF) + le32(static_cast<std::uint32_t>(central.size())) +
                    le32(static_cast<std::uint32_t>(local.size()));
  if (members.size() > 0xFFFF) {
    // More members than the classic directory can count: a zip64 end record says how many.
    std::uint64_t at = local.size() + central.size();
    std::string zip64 = le32(0x06064b50) + le32(44) + le32(0) + le16(45) + le16(45) + le32(0) +
                        le32(0) + le32(count) + le32(0) + le32(count) + le32(0) +
                        le32(static_cast<std::uint32_t>(central.size())) + le32(0) +
                        le32(static_cast<std::uint32_t>(local.size())) + le32(0);
    std::string locator = le32(0x07064b50) + le32(0) + le32(static_cast<std::uint32_t>(at)) +
                          le32(static_cast<std::uint32_t>(at >> 32)) + le32(1);
    end = zip64 + locator + le32(0x06054b50) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF) +
          le32(0xFFFFFFFF) + le32(0xFFFFFFFF);
  }
  return local + central + end + le16(0);
}

// Writes a zip whose member `name` is produced chunk by chunk while it is packed, so that
// members of hundreds of MiB never stand in memory whole. `next` fills the next chunk and
// returns false after the last one.
void writeGeneratedZip(const std::string& path,
                       const std::vector<std::pair<std::string, std::string>>& parts,
                       const std::string& name, std::function<bool(std::string&)> next) {
  struct State {
    std::function<bool(std::string&)> next;
    std::string chunk;
    std::size_t taken = 0;
    bool done = false;
  };
  auto callback = [](void* userdata, void* data, zip_uint64_t length,
                     zip_source_cmd_t command) -> zip_int64_t {
    auto* state = static_cast<State*>(userdata);
    switch (command) {
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_READ: {
        while (state->taken == state->chunk.size() && !state->done) {
          state->chunk.clear();
          state->taken = 0;
          state->done = !state->next(state->chunk);
        }
        std::size_t n = std::min<std::size_t>(length, state->chunk.size() - state->taken);
        std::memcpy(data, state->chunk.data() + state->taken, n);
        state->taken += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_STAT:
        zip_stat_init(static_cast<zip_stat_t*>(data));
        return sizeof(zip_stat_t);
      case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
      case ZIP_SOURCE_FREE:
        delete state;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        return -1;
    }
  };
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [partName, content] : parts) {
    if (partName == name) continue;
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(archive, partName.c_str(), source, 0), 0);
  }
  zip_source_t* source =
      zip_source_function(archive, callback, new State{std::move(next), {}, 0, false});
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
  ASSERT_GE(index, 0);
  // The fastest packing: these members are large, and how well they pack is beside the
  // point as long as they stay under the ratio bound.
  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Text that deflate packs no better than about ten to one: runs of one letter broken by
// letters that change from call to call. Hostile members must stay under the ratio bound
// to reach the bound a test is after.
std::string looseText(std::size_t length) {
  static std::uint32_t state = 12345;
  std::string text(length, 'x');
  for (std::size_t i = 39; i < length; i += 40) {
    state = state * 1664525u + 1013904223u;
    text[i] = static_cast<char>('a' + (state >> 24) % 26);
  }
  return text;
}

// The head, then `times` times prefix + `textLength` bytes of looseText + suffix, then the
// tail, in chunks.
std::function<bool(std::string&)> repeated(std::string head, std::string prefix,
                                           std::size_t textLength, std::string suffix,
                                           std::uint64_t times, std::string tail) {
  auto left = std::make_shared<std::uint64_t>(times);
  auto stage = std::make_shared<int>(0);
  return [=](std::string& chunk) {
    if (*stage == 0) {
      chunk = head;
      *stage = 1;
      return true;
    }
    if (*stage == 1 && *left > 0) {
      for (int i = 0; i < 4096 && *left > 0; ++i, --*left)
        chunk += prefix + looseText(textLength) + suffix;
      return true;
    }
    if (*stage == 1) {
      chunk = tail;
      *stage = 2;
      return true;
    }
    return false;
  };
}

class Bounds : public ::testing::Test {
 protected:
  std::string dir_ = testing::makeTempFolder();
  int files_ = 0;

  std::string path(const std::string& extension) {
    return dir_ + "/book" + std::to_string(++files_) + extension;
  }
  std::string writeZip(const std::vector<std::pair<std::string, std::string>>& parts,
                       const std::string& extension) {
    std::string p = path(extension);
    testing::writeZip(p, parts);
    return p;
  }
};

// A workbook whose one sheet holds `rows` rows of text, several MiB of XML.
std::string bigSheetData(int rows) {
  std::string data;
  for (int r = 1; r <= rows; ++r) {
    data += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
            "\" t=\"inlineStr\"><is><t>some words in row " + std::to_string(r) +
            "</t></is></c></row>";
  }
  return data;
}

// Reads an .xlsx through the OOXML back end with the zip bounds given.
Outcome readWithLimits(const std::string& path, const ZipLimits& limits) {
  return readInChild(
      [&] {
        CountingVisitor visitor;
        auto zip = std::make_unique<ZipArchive>(path, limits);
        bool ods = path.ends_with(".ods");
        (ods ? openOds(std::move(zip)) : openOoxml(std::move(zip)))->readCells(visitor);
        return visitor.cells;
      },
      kTimeBound);
}

TEST_F(Bounds, ZipMembersThatInflateTooFarEndTheWorkbook) {
  std::string sheet = sheetXml(bigSheetData(40000));  // about 3 MiB
  ASSERT_GT(sheet.size(), 2u << 20);
  std::string book = writeZip(replacePart(xlsxParts(), "xl/worksheets/sheet1.xml", sheet), ".xlsx");

  ZipLimits small;
  small.maxMemberSize = 1u << 20;
  expectDamaged(readWithLimits(book, small), "larger than the allowed 1 MiB");

  // Past the ratio floor, deflate's best (runs of one byte) is far beyond 500 : 1.
  ZipLimits ratio;
  ratio.ratioFloor = 1u << 20;
  std::string spaces = sheetXml(kOneSharedCell + std::string(2u << 20, ' '));
  std::string bomb =
      writeZip(replacePart(xlsxParts(), "xl/worksheets/sheet1.xml", spaces), ".xlsx");
  expectDamaged(readWithLimits(bomb, ratio), "compression ratio");
  EXPECT_TRUE(readWithLimits(bomb, ZipLimits{}).read) << "below the floor, any ratio is fine";
  // Streamed rather than inflated whole, the same member ends the same way.
  ratio.wholeMemberSize = 0;
  expectDamaged(readWithLimits(bomb, ratio), "compression ratio");
  // So does an OpenDocument content, inflated in pieces.
  std::string odsBomb = writeZip(
      replacePart(odsParts(), "content.xml", contentXml(std::string(2u << 20, ' '))), ".ods");
  expectDamaged(readWithLimits(odsBomb, ratio), "compression ratio");

  // With the bounds as shipped: 100 MiB of white space in a sheet, about 100 KiB packed.
  std::string real =
      writeZip(replacePart(xlsxParts(), "xl/worksheets/sheet1.xml",
                           sheetXml(kOneSharedCell + std::string(std::size_t{100} << 20, ' '))),
               ".xlsx");
  EXPECT_LT(fs::file_size(real), 1u << 20);
  expectDamaged(readFile(real), "compression ratio");
}

// A member that inflates to more than the archive's directory declares is damaged,
// whether it is inflated whole or streamed.
TEST_F(Bounds, ZipMembersLargerThanDeclaredEndTheWorkbook) {
  std::string book = writeZip(xlsxParts(), ".xlsx");
  std::string bytes = fileBytes(book);
  const std::string name = "xl/worksheets/sheet1.xml";
  std::size_t central = bytes.find("PK\x01\x02");
  for (std::size_t at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at + 1)) {
    // The uncompressed size sits 4 bytes before the name's length field in both headers.
    bool inCentral = at > central;
    std::size_t sizeField = at - (inCentral ? 46 - 24 : 30 - 22);
    put32(bytes, sizeField, 20);
  }
  std::string lying = path(".xlsx");
  writeBytes(lying, bytes);
  expectDamaged(readFile(lying), "larger than the archive declares");
  ZipLimits streamed;
  streamed.wholeMemberSize = 0;
  Outcome outcome = readWithLimits(lying, streamed);
  EXPECT_TRUE(outcome.failed && outcome.kind == FailureKind::Damaged) << outcome;
  EXPECT_NE(outcome.reason.find(name), std::string::npos) << outcome;
}

TEST_F(Bounds, MoreZipMembersThanTheBoundEndTheWorkbook) {
  auto parts = xlsxParts();
  for (int i = 0; parts.size() < 100000; ++i)
    parts.emplace_back("xl/media/m" + std::to_string(i), "");
  std::string atBound = path(".xlsx");
  writeBytes(atBound, storedZip(parts));
  Outcome outcome = readFile(atBound);
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 1u);

  parts.emplace_back("xl/media/one-too-many", "");
  std::string past = path(".xlsx");
  writeBytes(past, storedZip(parts));
  expectDamaged(readFile(past), "too many members");
}

// Entity declarations end the workbook before any is expanded, in every part the readers
// parse; nothing named by an external entity or document type is ever opened. A FIFO
// stands in for the external resource: opening it would block, and the child would be
// killed at the time bound.
TEST_F(Bounds, EntitiesAreRefusedInEveryPartAndNothingIsFetched) {
  std::string fifo = dir_ + "/external";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string laughs = "<!DOCTYPE x [<!ENTITY a \"lollollollollollollollollollol\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    laughs += "<!ENTITY " + std::string(1, c) + " \"";
    for (int i = 0; i < 10; ++i)
      laughs += "&" + prev + ";";
    laughs += "\">";
  }
  laughs += "]>";
  const std::string doctypes[] = {
      laughs,
      "<!DOCTYPE x [<!ENTITY k SYSTEM \"file://" + fifo + "\">]>",
      "<!DOCTYPE x [<!ENTITY % p SYSTEM \"file://" + fifo + "\"> %p;]>",
  };
  struct Part {
    std::string extension;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string name;
    std::string body;  // the part's XML after its document type; "&k;" stands for text
  };
  const Part parts[] = {
      {".xlsx", xlsxParts(), "xl/worksheets/sheet1.xml",
       sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&k;</t></is></c></row>")},
      {".xlsx", xlsxParts(), "xl/sharedStrings.xml",
       "<sst xmlns=\"" + kMain + "\"><si><t>&k;</t></si></sst>"},
      {".xlsx", xlsxParts(), "xl/workbook.xml",
       "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel +
           "\"><sheets><sheet name=\"&k;\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {".xlsx", xlsxParts(), "xl/_rels/workbook.xml.rels", workbookRels()},
      {".xlsx", xlsxParts(), "xl/styles.xml",
       "<styleSheet xmlns=\"" + kMain +
           "\"><numFmts><numFmt numFmtId=\"164\" formatCode=\"&k;\"/>"
           "</numFmts></styleSheet>"},
      {".ods", odsParts(), "content.xml",
       contentXml("<table:table table:name=\"S\"><table:table-row><table:table-cell><text:p>&k;"
                  "</text:p></table:table-cell></table:table-row></table:table>")},
  };
  for (const Part& part : parts) {
    for (const std::string& doctype : doctypes) {
      SCOPED_TRACE(part.name + " with " + doctype.substr(0, 40));
      expectDamaged(readFile(writeZip(replacePart(part.parts, part.name, doctype + part.body),
                                      part.extension)),
                    "declares entities");
    }
  }
  // A document type that only names an external subset declares nothing here: the
  // subset is never fetched, and the text that would need it is damaged or left out.
  std::string external = "<!DOCTYPE x SYSTEM \"file://" + fifo + "\">";
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name + " with an external subset");
    expectReadOrFailedCleanly(readFile(
        writeZip(replacePart(part.parts, part.name, external + part.body), part.extension)));
  }
  // The manifest of an OpenDocument package only tells whether the content is
  // encrypted: a hostile one says nothing either way, and the content is read.
  Outcome manifest = readFile(
      writeZip(replacePart(odsParts(), "META-INF/manifest.xml",
                           laughs + "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:"
                                    "opendocument:xmlns:manifest:1.0\">&k;</manifest:manifest>"),
               ".ods"));
  EXPECT_TRUE(manifest.read) << manifest;
  EXPECT_EQ(manifest.cells, 1u);
}

// Nesting of 256 elements is read; one more ends the workbook.
TEST_F(Bounds, NestingPastTheBoundEndsTheWorkbook) {
  auto nested = [](const std::string& outside, int depth, const std::string& inside) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += "<x>";
      close += "</x>";
    }
    std::size_t at = outside.find(inside);
    return outside.substr(0, at) + open + close + outside.substr(at);
  };
  struct Part {
    std::string extension;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string name;
    std::string content;
    std::string inside;  // the nesting goes in front of this text
    int levels;          // elements around `inside`, the root included
  };
  const Part parts[] = {
      {".xlsx", xlsxParts(), "xl/worksheets/sheet1.xml", sheetXml(kOneSharedCell), "<row", 2},
      {".xlsx", xlsxParts(), "xl/sharedStrings.xml", sharedStringsXml(), "<si>", 1},
      {".xlsx", xlsxParts(), "xl/workbook.xml", workbookXml(), "<sheets>", 1},
      {".ods", odsParts(), "content.xml", contentXml(kOdsTable), "<table:table ", 3},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    Outcome atBound = readFile(writeZip(
        replacePart(part.parts, part.name, nested(part.content, 256 - part.levels, part.inside)),
        part.extension));
    EXPECT_TRUE(atBound.read) << atBound;
    EXPECT_EQ(atBound.cells, 1u);
    expectDamaged(
        readFile(writeZip(replacePart(part.parts, part.name,
                                      nested(part.content, 257 - part.levels, part.inside)),
                          part.extension)),
        "nested too deeply");
  }
}

TEST_F(Bounds, SharedStringsCellsAndDatesOutsideTheirRangeEndTheWorkbook) {
  struct Case {
    std::string sheetData;
    std::string reason;  // empty: the workbook reads
  };
  const Case cases[] = {
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>", "shared string 1"},
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>", "shared string -1"},
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>18446744073709551617</v></c></row>",
       "shared string 18446744073709551617"},
      {"<row r=\"1\"><c r=\"XFD1048576\" t=\"s\"><v>0</v></c></row>", ""},
      {"<row r=\"1\"><c r=\"A1048577\" t=\"s\"><v>0</v></c></row>", "outside the sheet"},
      {"<row r=\"1\"><c r=\"AAAAAAAAAAAAAAAA1\" t=\"s\"><v>0</v></c></row>", "outside the sheet"},
      {"<row r=\"1\"><c r=\"A99999999999999999999\" t=\"s\"><v>0</v></c></row>",
       "outside the sheet"},
      {"<row r=\"4294967297\"><c t=\"s\"><v>0</v></c></row>", "outside the sheet"},
      {"<row r=\"1048576\"><c t=\"s\"><v>0</v></c></row>", ""},
      // Dates outside the calendar a date value can stand for (its text form would
      // overflow).
      {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2020-01-01T00:00:99999999999999999999</v></c></row>",
       "holds no date"},
      {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>1800-01-01</v></c></row>", "holds no date"},
      {"<row r=\"1\"><c r=\"A1\" t=\"d\"><v>9999-12-31T23:59:59</v></c></row>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheetData);
    Outcome outcome = readFile(writeZip(
        replacePart(xlsxParts(), "xl/worksheets/sheet1.xml", sheetXml(c.sheetData)), ".xlsx"));
    if (c.reason.empty()) {
      EXPECT_TRUE(outcome.read) << outcome;
      EXPECT_EQ(outcome.cells, 1u);
    } else {
      expectDamaged(outcome, c.reason);
    }
  }
}

// A worksheet part is read once, however many sheets name it: a few bytes of workbook
// part could otherwise make the reader go through one large part a million times.
TEST_F(Bounds, SheetsNamingOnePartAgainEndTheWorkbook) {
  std::string workbook = "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>";
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (int i = 1; i <= 20000; ++i) {
    std::string id = "rId" + std::to_string(i);
    workbook += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) +
                "\" r:id=\"" + id + "\"/>";
    // The same part, spelled another way.
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + kRel + "/worksheet\" Target=\"" +
            (i % 2 ? "worksheets/sheet1.xml" : "/xl/worksheets/./sheet1.xml") + "\"/>";
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  auto parts = replacePart(replacePart(xlsxParts(), "xl/workbook.xml", workbook),
                           "xl/_rels/workbook.xml.rels", rels);
  parts = replacePart(parts, "xl/worksheets/sheet1.xml", sheetXml(bigSheetData(20000)));
  Outcome outcome = readFile(writeZip(parts, ".xlsx"));
  expectDamaged(outcome, "two sheets name the same worksheet part");
  EXPECT_LT(outcome.time, 5s);
}

// One cell's text is cut to what a cell keeps; one tag's attributes and one piece of
// markup are bounded, in the fast scanner (worksheets, shared strings) and in expat (the
// other parts, OpenDocument content) alike.
TEST_F(Bounds, HugeTextsTagsAndMarkupEndTheWorkbook) {
  const std::string huge = std::string(16u << 20, 'w') + "+";
  struct Case {
    std::string name;
    std::string extension;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string reason;  // empty: the workbook reads one cell
  };
  auto attributes = [](int count) {
    std::string a;
    for (int i = 0; i < count; ++i)
      a += " a" + std::to_string(i) + "=\"\"";
    return a;
  };
  auto cellWithAttributes = [&](int count) {
    return sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"" + attributes(count - 2) +
                    "><v>0</v></c></row>");
  };
  auto workbookWithAttributes = [&](int count) {
    return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets><sheet" +
           attributes(count - 2) + " name=\"S\" r:id=\"rId1\"/></sheets></workbook>";
  };
  const std::vector<Case> cases = {
      {"inline text", ".xlsx",
       replacePart(xlsxParts(), "xl/worksheets/sheet1.xml",
                   sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + huge +
                            "</t></is></c></row>")),
       ""},
      {"rich text runs", ".xlsx",
       replacePart(xlsxParts(), "xl/worksheets/sheet1.xml",
                   sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>" +
                            huge.substr(0, 9u << 20) + "</t></r><r><t>" + huge.substr(0, 9u << 20) +
                            "</t></r></is></c></row>")),
       ""},
      {"shared string", ".xlsx",
       replacePart(xlsxParts(), "xl/sharedStrings.xml",
                   "<sst xmlns=\"" + kMain + "\"><si><t>" + huge + "</t></si></sst>"),
       ""},
      {"attributes at the bound", ".xlsx",
       replacePart(xlsxParts(), "xl/worksheets/sheet1.xml", cellWithAttributes(10000)), ""},
      {"attributes past the bound", ".xlsx",
       replacePart(xlsxParts(), "xl/worksheets/sheet1.xml", cellWithAttributes(10001)),
       "more attributes than any workbook writes"},
      {"attributes at the bound, expat", ".xlsx",
       replacePart(xlsxParts(), "xl/workbook.xml", workbookWithAttributes(10000)), ""},
      {"attributes past the bound, expat", ".xlsx",
       replacePart(xlsxParts(), "xl/workbook.xml", workbookWithAttributes(10001)),
       "more attributes than any workbook writes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = readFile(writeZip(c.parts, c.extension));
    if (c.reason.empty()) {
      EXPECT_TRUE(outcome.read) << outcome;
      EXPECT_EQ(outcome.cells, 1u);
      EXPECT_LT(outcome.maxRssKiB, kMemoryBoundKiB) << outcome;
    } else {
      expectDamaged(outcome, c.reason);
    }
  }

  // A tag of 65 MiB in OpenDocument content (larger than the ratio floor, so it carries
  // letters that do not pack well). Expat scans an unfinished tag again with each chunk
  // it is given: this must end the workbook quickly, not after minutes.
  std::string book = path(".ods");
  writeGeneratedZip(book, odsParts(), "content.xml",
                    repeated("<office:document-content"
                             " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
                             " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\">"
                             "<office:body><office:spreadsheet><table:table table:name=\"",
                             "", 1024, "", (65u << 20) / 1024,
                             "\"/></office:spreadsheet></office:body></office:document-content>"));
  Outcome outcome = readFile(book);
  expectDamaged(outcome, "markup that is too long");
  EXPECT_LT(outcome.time, 10s * kScale);
}

// Cells held to put a sheet in reading order stay below 64 MiB: a sheet stored from the
// bottom up, or one row of huge texts, hands on every cell without holding all of them
// (each case holds more than twice the bound when nothing stops it).
TEST_F(Bounds, CellsHeldForReadingOrderStayWithinTheirBound) {
  constexpr int kRows = 40000;
  std::string backwards = path(".xlsx");
  auto row = std::make_shared<int>(kRows);
  writeGeneratedZip(backwards, xlsxParts(), "xl/worksheets/sheet1.xml",
                    [row, stage = std::make_shared<int>(0)](std::string& chunk) {
                      if (*stage == 2) return false;
                      if (*stage == 0) {
                        chunk = "<worksheet xmlns=\"" + kMain + "\"><sheetData>";
                        *stage = 1;
                        return true;
                      }
                      for (int i = 0; i < 64 && *row > 0; ++i, --*row) {
                        std::string r = std::to_string(*row);
                        chunk += "<row r=\"" + r + "\"><c r=\"A" + r +
                                 "\" t=\"inlineStr\"><is><t>" + looseText(4000) +
                                 "</t></is></c></row>";
                      }
                      if (*row == 0) {
                        chunk += "</sheetData></worksheet>";
                        *stage = 2;
                      }
                      return true;
                    });
  Outcome outcome = readFile(backwards, 30s * kScale);
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, static_cast<std::size_t>(kRows));
  EXPECT_LT(outcome.maxRssKiB, (128 << 10) * kScale) << outcome;

  std::string wide = path(".xlsx");
  auto cell = std::make_shared<int>(0);
  writeGeneratedZip(wide, xlsxParts(), "xl/worksheets/sheet1.xml", [cell](std::string& chunk) {
    if (*cell == 25) return false;
    if (*cell == 0) chunk = "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\">";
    if (*cell < 24) {
      chunk += "<c t=\"inlineStr\"><is><t>" + looseText(8u << 20) + "</t></is></c>";
    } else {
      chunk += "</row></sheetData></worksheet>";
    }
    ++*cell;
    return true;
  });
  outcome = readFile(wide, 30s * kScale);
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 24u);
  // The row's text grows by doubling: up to twice the bound, and a cell's own copies.
  EXPECT_LT(outcome.maxRssKiB, (200 << 10) * kScale) << outcome;
}

// ---- members that share bytes, archives that inflate too far -------------------------

// Adds to a zip archive written by the zip library a directory entry for each of `names`,
// a copy of `target`'s entry under the new name (at `offset` when given): each new member
// stands on bytes stored for another.
std::string withAliases(std::string bytes, const std::string& target,
                        const std::vector<std::string>& names, std::int64_t offset = -1) {
  std::size_t end = bytes.rfind("PK\x05\x06");
  auto rd16 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  auto rd32 = [&](std::size_t at) { return rd16(at) | (rd16(at + 2) << 16); };
  std::size_t directory = rd32(end + 16);
  std::string entry;
  for (std::size_t at = directory; at < end;) {
    std::size_t length = 46 + rd16(at + 28) + rd16(at + 30) + rd16(at + 32);
    if (bytes.compare(at + 46, rd16(at + 28), target) == 0 && rd16(at + 28) == target.size())
      entry = bytes.substr(at, length);
    at += length;
  }
  EXPECT_FALSE(entry.empty()) << target;
  std::string added;
  for (const std::string& name : names) {
    std::string e = entry;
    e.replace(46, target.size(), name);
    e.replace(28, 2, le16(static_cast<unsigned>(name.size())));
    if (offset >= 0) e.replace(42, 4, le32(static_cast<std::uint32_t>(offset)));
    added += e;
  }
  std::string tail = bytes.substr(end);
  auto count = static_cast<unsigned>(rd16(end + 10) + names.size());
  tail.replace(8, 2, le16(count));
  tail.replace(10, 2, le16(count));
  tail.replace(12, 4, le32(static_cast<std::uint32_t>(rd32(end + 12) + added.size())));
  return bytes.substr(0, end) + added + tail;
}

// The parts of an .xlsx whose workbook lists `count` sheets, sheet1.xml to sheetN.xml, each
// showing one shared string; `stored` of them are in the package.
std::vector<std::pair<std::string, std::string>> xlsxWithSheets(int count, int stored) {
  std::string sheets, rels;
  std::vector<std::pair<std::string, std::string>> parts = xlsxParts();
  for (int i = 1; i <= count; ++i) {
    if (i > 1 && i <= stored)
      parts.emplace_back("xl/worksheets/sheet" + std::to_string(i) + ".xml",
                         sheetXml(kOneSharedCell));
    std::string n = std::to_string(i);
    sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRel +
            "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  parts = replacePart(parts, "xl/workbook.xml",
                      "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" +
                          sheets + "</sheets></workbook>");
  return replacePart(parts, "xl/_rels/workbook.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                     "2006/relationships\">" +
                         rels + "</Relationships>");
}

// Two members of one name, or members whose stored bytes overlap, make the archive
// damaged before anything is inflated: thousands of sheets on the bytes of one would
// otherwise take hours.
TEST_F(Bounds, ZipMembersThatShareTheirBytesOrANameEndTheWorkbook) {
  const std::string sheet = "xl/worksheets/sheet1.xml";
  std::string twoSheets = fileBytes(writeZip(xlsxWithSheets(2, 2), ".xlsx"));
  // sheet2.xml is left out, and named again as a second name for the bytes of sheet1.xml.
  std::string shared = fileBytes(writeZip(xlsxWithSheets(2, 1), ".xlsx"));

  // A member whose stored bytes hold another member whole, header and all.
  auto plain = xlsxParts();
  plain.emplace_back("xl/media/x", "abc");
  std::string once = storedZip(plain);
  std::size_t x = once.find("PK\x03\x04", once.find("xl/media/x") - 30);
  std::string inner = once.substr(x, 30 + 10 + 3);
  auto nested = plain;
  nested.emplace_back("xl/media/outer", "pad" + inner);
  std::string nestedZip = storedZip(nested);
  auto innerAt = static_cast<std::int64_t>(nestedZip.find("pad" + inner) + 3);

  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"two sheets, each with its own bytes", twoSheets, ""},
      {"a second sheet on the bytes of the first",
       withAliases(shared, sheet, {"xl/worksheets/sheet2.xml"}), "share their data"},
      {"a member inside the bytes of another",
       withAliases(nestedZip, "xl/media/x", {"xl/media/inner"}, innerAt), "share their data"},
      {"a sheet stored twice",
       [&] {
         auto parts = xlsxParts();
         parts.emplace_back(sheet, sheetXml(kOneSharedCell));
         return storedZip(parts);
       }(),
       "two members named " + sheet},
      {"a sheet stored again under a leading slash",
       [&] {
         auto parts = xlsxParts();
         parts.emplace_back("/" + sheet, sheetXml(kOneSharedCell));
         return storedZip(parts);
       }(),
       "two members named /" + sheet},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string book = path(".xlsx");
    writeBytes(book, c.bytes);
    Outcome outcome = readFile(book);
    if (c.reason.empty()) {
      EXPECT_TRUE(outcome.read) << outcome;
    } else {
      expectDamaged(outcome, c.reason);
    }
  }

  // The attack itself, with the bounds as shipped: a sheet that inflates to just under
  // the ratio floor, stored once and named by 2,000 sheets of the workbook.
  constexpr int kSheets = 2000;
  std::string bomb = path(".xlsx");
  std::string row = "<row>";
  for (int i = 0; i < 1000; ++i)
    row += "<c t=\"inlineStr\"><is><t>a b c</t></is></c>";
  row += "</row>";
  writeGeneratedZip(bomb, xlsxWithSheets(kSheets, 1), sheet,
                    repeated("<worksheet xmlns=\"" + kMain + "\"><sheetData>", row, 0, "",
                             ((63u << 20) / row.size()), "</sheetData></worksheet>"));
  std::vector<std::string> names;
  for (int i = 2; i <= kSheets; ++i)
    names.push_back("xl/worksheets/sheet" + std::to_string(i) + ".xml");
  writeBytes(bomb, withAliases(fileBytes(bomb), sheet, names));
  EXPECT_LT(fs::file_size(bomb), 2u << 20);
  Outcome outcome = readFile(bomb);
  expectDamaged(outcome, "share their data");
  EXPECT_LT(outcome.time, 2s * kScale) << outcome;
}

// Members that each stay under the ratio floor still count together: past the floor, all
// that one archive inflates to may not pass the ratio of its size, nor the total bound.
TEST_F(Bounds, WhatAWholeArchiveInflatesToIsBounded) {
  auto parts = xlsxWithSheets(3, 3);
  for (int i = 1; i <= 3; ++i) {
    parts = replacePart(parts, "xl/worksheets/sheet" + std::to_string(i) + ".xml",
                        sheetXml(kOneSharedCell + std::string(700u << 10, ' ')));
  }
  std::string book = writeZip(parts, ".xlsx");
  Outcome outcome = readWithLimits(book, ZipLimits{});
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 3u);

  ZipLimits ratio;
  ratio.ratioFloor = 1u << 20;
  ratio.maxRatio = 100;
  expectDamaged(readWithLimits(book, ratio), "the zip archive inflates beyond the allowed");
  ratio.wholeMemberSize = 0;  // streamed, the members count the same way
  expectDamaged(readWithLimits(book, ratio), "the zip archive inflates beyond the allowed");

  ZipLimits total;
  total.maxTotalSize = 2u << 20;
  expectDamaged(readWithLimits(book, total),
                "the zip archive inflates to more than the allowed 2 MiB");
}

// ---- cells: repeats, rows and text -----------------------------------------------------

// Takes blocks of repeated cells whole, as the counting does, and keeps how much text it
// was handed.
struct BlockCountingVisitor : CellVisitor {
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    cells(row, column, 1, 1, value);
  }
  void cells(std::uint32_t row, std::uint32_t column, std::uint32_t rows, std::uint32_t columns,
             const CellValue& value) override {
    if (rows == 0 || columns == 0 || std::uint64_t{row} + rows > 1048576 ||
        std::uint64_t{column} + columns > 16384) {
      throw std::logic_error("a block outside the grid");
    }
    positions += std::uint64_t{rows} * columns;
    textBytes += value.text.size();
  }
  std::uint64_t positions = 0;
  std::uint64_t textBytes = 0;
};

// A repeated value is handed on once for all the positions it stands for: a file of a few
// hundred bytes claiming fifty million cells of 32,767 characters reads in a moment. A
// repeated row too costly to hand on row by row goes on in blocks as well.
TEST_F(Bounds, RepeatedCellsAreHandedOnOnceForAllTheirPositions) {
  auto cell = [](const std::string& repeat, const std::string& text) {
    return "<table:table-cell " + repeat + " office:value-type=\"string\"><text:p>" + text +
           "</text:p></table:table-cell>";
  };
  const std::string longText = std::string(32767, 'w');
  std::string wideCells;
  for (int i = 0; i < 300; ++i)
    wideCells += cell("", std::to_string(i) + longText.substr(4));
  struct Case {
    std::string name;
    std::string table;
    std::uint64_t positions;
    std::uint64_t maxTextBytes;
  };
  const std::vector<Case> cases = {
      {"one long cell, 16,384 columns by 3,051 rows",
       "<table:table-row table:number-rows-repeated=\"3051\">" +
           cell("table:number-columns-repeated=\"16384\"", longText) + "</table:table-row>",
       16384u * 3051u, 32767},
      {"300 long cells, a row repeated three times",
       "<table:table-row table:number-rows-repeated=\"3\">" + wideCells + "</table:table-row>", 900,
       300u * 32767u},
      {"a few short cells, a row repeated four times",
       "<table:table-row table:number-rows-repeated=\"4\">" + cell("", "a") +
           cell("table:number-columns-repeated=\"2\"", "b") + "</table:table-row>",
       12, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string book = writeZip(
        replacePart(odsParts(), "content.xml",
                    contentXml("<table:table table:name=\"S\">" + c.table + "</table:table>")),
        ".ods");
    Outcome outcome = readInChild(
        [&] {
          BlockCountingVisitor visitor;
          openWorkbookFile(book)->readCells(visitor);
          if (visitor.textBytes > c.maxTextBytes) {
            throw std::logic_error("text handed on: " + std::to_string(visitor.textBytes));
          }
          return static_cast<std::size_t>(visitor.positions);
        },
        kTimeBound);
    EXPECT_TRUE(outcome.read) << outcome;
    EXPECT_EQ(outcome.cells, c.positions) << outcome;
    EXPECT_LT(outcome.maxRssKiB, kMemoryBoundKiB) << outcome;
  }
}

// A row of long cells is handed on cell by cell, never held whole: 700 cells of 32,767
// characters, most of them three bytes long (a content part too large to be inflated
// whole), need little more memory than one.
TEST_F(Bounds, ARowOfLongCellsIsNotHeld) {
  std::string book = path(".ods");
  auto cells = std::make_shared<int>(0);
  writeGeneratedZip(book, odsParts(), "content.xml", [cells](std::string& chunk) {
    if (*cells == 701) return false;
    if (*cells == 0) {
      chunk = contentXml("<table:table table:name=\"S\"><table:table-row>");
      chunk.resize(chunk.find("</office:spreadsheet>"));
    }
    if (*cells == 700) {
      chunk +=
          "</table:table-row></table:table></office:spreadsheet></office:body>"
          "</office:document-content>";
    } else {
      std::string text;
      for (std::size_t i = 0; i < 32767; ++i) {
        if (i % 40 == 0) {
          text += static_cast<char>('a' + (i / 40 + static_cast<std::size_t>(*cells)) % 26);
        } else {
          text += "\xE2\x82\xAC";  // the euro sign
        }
      }
      chunk += "<table:table-cell><text:p>" + text + "</text:p></table:table-cell>";
    }
    ++*cells;
    return true;
  });
  Outcome outcome = readFile(book);
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 700u);
  EXPECT_LT(outcome.maxRssKiB, (48 << 10) * kScale) << outcome;
}

// Text longer than a cell keeps is cut to its first 32,767 characters (UTF-16 units: a
// character past U+FFFF that would straddle the end is left out whole), in every format
// and every way a format stores text.
TEST_F(Bounds, CellTextIsCutToWhatACellKeeps) {
  const std::string longText(40000, 'a');
  const std::string straddling = std::string(32766, 'a') + "\xF0\x9F\x98\x80" + "b";
  std::string twoByteLetters;
  for (int i = 0; i < 20000; ++i)
    twoByteLetters += "\xC3\xA9";
  std::string escaped;
  for (int i = 0; i < 40000; ++i)
    escaped += "_x0041_";
  auto inlineCell = [](const std::string& is) {
    return sheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>" + is + "</is></c></row>");
  };
  auto odsCell = [](const std::string& attributes, const std::string& text) {
    return contentXml("<table:table table:name=\"S\"><table:table-row><table:table-cell " +
                      attributes + "><text:p>" + text +
                      "</text:p></table:table-cell></table:table-row></table:table>");
  };
  const std::string sheet = "xl/worksheets/sheet1.xml";
  struct Case {
    std::string name;
    std::string extension;
    std::vector<std::pair<std::string, std::string>> parts;  // none: `text` is the file
    std::string text;
    std::size_t units;
  };
  const std::vector<Case> cases = {
      {"inline text", ".xlsx",
       replacePart(xlsxParts(), sheet, inlineCell("<t>" + longText + "</t>")), "", 32767},
      {"inline text in two runs", ".xlsx",
       replacePart(xlsxParts(), sheet,
                   inlineCell("<r><t>" + longText.substr(0, 20000) + "</t></r><r><t>" +
                              longText.substr(0, 20000) + "</t></r>")),
       "", 32767},
      {"inline text in escapes", ".xlsx",
       replacePart(xlsxParts(), sheet, inlineCell("<t>" + escaped + "</t>")), "", 32767},
      {"a pair of UTF-16 units across the end", ".xlsx",
       replacePart(xlsxParts(), sheet, inlineCell("<t>" + straddling + "</t>")), "", 32766},
      {"shared string", ".xlsx",
       replacePart(xlsxParts(), "xl/sharedStrings.xml",
                   "<sst xmlns=\"" + kMain + "\"><si><t>" + longText + "</t></si></sst>"),
       "", 32767},
      {"formula text", ".xlsx",
       replacePart(xlsxParts(), sheet,
                   sheetXml("<row r=\"1\"><c r=\"A1\" t=\"str\"><f>A2</f><v>" + longText +
                            "</v></c></row>")),
       "", 32767},
      {"OpenDocument paragraph", ".ods",
       replacePart(odsParts(), "content.xml", odsCell("", longText)), "", 32767},
      {"OpenDocument paragraph in spans", ".ods",
       replacePart(
           odsParts(), "content.xml",
           odsCell("", "<text:span>" + longText.substr(0, 20000) + "</text:span><text:span>" +
                           longText.substr(0, 20000) + "</text:span>")),
       "", 32767},
      {"OpenDocument paragraph of more bytes than characters kept", ".ods",
       replacePart(odsParts(), "content.xml", odsCell("", twoByteLetters)), "", 20000},
      {"OpenDocument pair of UTF-16 units across the end", ".ods",
       replacePart(odsParts(), "content.xml", odsCell("", straddling)), "", 32766},
      {"OpenDocument string value", ".ods",
       replacePart(
           odsParts(), "content.xml",
           odsCell("office:value-type=\"string\" office:string-value=\"" + longText + "\"", "")),
       "", 32767},
      {"delimited text", ".csv", {}, longText + ",b\n", 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string book = path(c.extension);
    if (c.parts.empty()) {
      writeBytes(book, c.text);
    } else {
      testing::writeZip(book, c.parts);
    }
    // The longest text handed on, in UTF-16 units.
    Outcome outcome = readInChild(
        [&] {
          struct Longest : CellVisitor {
            void cell(std::uint32_t, std::uint32_t, const CellValue& value) override {
              std::size_t units = 0;
              for (char ch : value.text) {
                auto b = static_cast<unsigned char>(ch);
                if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
              }
              longest = std::max(longest, units);
            }
            std::size_t longest = 0;
          } visitor;
          openWorkbookFile(book)->readCells(visitor);
          return visitor.longest;
        },
        kTimeBound);
    EXPECT_TRUE(outcome.read) << outcome;
    EXPECT_EQ(outcome.cells, c.units);
  }
}

// Floods of empty sheet and relationship elements end the workbook instead of taking
// gigabytes, and a workbook none of whose sheets can be read is reported, not read as
// empty.
TEST_F(Bounds, SheetFloodsAndWorkbooksWithoutAReadableSheetAreReported) {
  auto repeat = [](const std::string& s, std::size_t times) {
    std::string out;
    out.reserve(s.size() * times);
    for (std::size_t i = 0; i < times; ++i)
      out += s;
    return out;
  };
  const std::string relsHead =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  auto book = [&](const std::string& sheets) {
    return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>" + sheets +
           "</sheets></workbook>";
  };
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a flood of sheets",
       replacePart(xlsxParts(), "xl/workbook.xml", book(repeat("<sheet/>", 1u << 20))),
       "more sheets than"},
      {"a flood of relationships",
       replacePart(xlsxParts(), "xl/_rels/workbook.xml.rels",
                   relsHead + repeat("<Relationship/>", 1u << 20) + "</Relationships>"),
       "more relationships than"},
      {"no sheet at all", replacePart(xlsxParts(), "xl/workbook.xml", book("")),
       "no sheet of the workbook can be read"},
      {"a sheet of no known kind",
       replacePart(xlsxParts(), "xl/_rels/workbook.xml.rels",
                   relsHead + "<Relationship Id=\"rId1\" Type=\"" + kRel +
                       "/unknown\" Target=\"worksheets/sheet1.xml\"/></Relationships>"),
       "no sheet of the workbook can be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectDamaged(readFile(writeZip(c.parts, ".xlsx")), c.reason);
  }
}

// Delimited text is read up to the size it had when it was opened: another program that
// keeps appending to it cannot keep the count going.
TEST_F(Bounds, TextAppendedAfterOpeningIsNotRead) {
  std::string csv = path(".csv");
  writeBytes(csv, "a,b\nc,d\n");
  auto file = openWorkbookFile(csv);
  {
    std::ofstream more(csv, std::ios::binary | std::ios::app);
    for (int i = 0; i < 1000; ++i)
      more << "e,f\n";
  }
  CountingVisitor visitor;
  file->readCells(visitor);
  EXPECT_EQ(visitor.cells, 4u);
}

// ---- legacy binary workbooks ---------------------------------------------------------

std::string record(unsigned id, const std::string& body) {
  return le16(id) + le16(static_cast<unsigned>(body.size())) + body;
}
std::string bof(unsigned type) {
  return record(0x0809, le16(0x0600) + le16(type) + std::string(12, '\0'));
}
std::string number(unsigned row, unsigned column, double value) {
  std::string bits(8, '\0');
  std::memcpy(bits.data(), &value, 8);
  return record(0x0203, le16(row) + le16(column) + le16(0) + bits);
}
std::string boundSheet(std::uint32_t offset) {
  return record(0x0085, le32(offset) + std::string("\0\0\x01\0S", 5));
}
const std::string kEof = record(0x000A, "");

// A BIFF8 workbook stream: globals naming the sheets at `offsets` (the real sheet's
// offset when empty), then one worksheet with the number 42 and whatever `cells` adds.
std::string biffStream(const std::vector<std::int64_t>& offsets = {},
                       const std::string& globalsExtra = "", const std::string& cells = "") {
  std::size_t count = offsets.empty() ? 1 : offsets.size();
  std::size_t sheetAt =
      bof(5).size() + globalsExtra.size() + count * boundSheet(0).size() + kEof.size();
  std::string globals = bof(5) + globalsExtra;
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t offset = offsets.empty() ? -1 : offsets[i];
    globals += boundSheet(offset < 0 ? static_cast<std::uint32_t>(sheetAt)
                                     : static_cast<std::uint32_t>(offset));
  }
  return globals + kEof + bof(0x10) + number(0, 0, 42) + cells + kEof;
}

// The shared strings' text and index together stay below 512 MiB: a table of tens of
// millions of empty strings packs into a megabyte or two.
TEST_F(Bounds, SharedStringTablesPastTheirBoundEndTheWorkbook) {
  constexpr long kBoundKiB = (1536 << 10) * (kScale > 1 ? 2 : 1);
  std::string book = path(".xlsx");
  // 70 million strings of at most one letter: 16 bytes of index each pass the bound.
  writeGeneratedZip(book, xlsxParts(), "xl/sharedStrings.xml",
                    repeated(
                        "<sst xmlns=\"" + kMain + "\">",
                        [] {
                          std::string p;
                          for (int i = 0; i < 99; ++i)
                            p += "<si/>";
                          return p + "<si><t>";
                        }(),
                        40, "</t></si>", 700000, "</sst>"));
  Outcome outcome = readFile(book);
  EXPECT_TRUE(outcome.failed && outcome.kind == FailureKind::Damaged) << outcome;
  EXPECT_NE(outcome.reason.find("the shared strings are too large"), std::string::npos) << outcome;
  EXPECT_LT(outcome.maxRssKiB, kBoundKiB) << outcome;

  // A legacy workbook's table of 40 million empty strings: 32 bytes of index each.
  std::string stream = bof(5);
  std::string body = le32(0) + le32(0xFFFFFFFF);
  std::string emptyStrings;
  for (int i = 0; i < 2740; ++i)
    emptyStrings += std::string("\0\0\0", 3);
  stream += record(0x00FC, body + emptyStrings.substr(0, 8214));
  std::string continued = record(0x003C, emptyStrings);
  std::string xls = path(".xls");
  {
    std::ofstream out(xls, std::ios::binary);
    out << stream;
    for (int i = 0; i < 40000000 / 2740; ++i)
      out << continued;
    out << kEof;
  }
  outcome = readFile(xls);
  fs::remove(xls);
  EXPECT_TRUE(outcome.failed && outcome.kind == FailureKind::Damaged) << outcome;
  EXPECT_NE(outcome.reason.find("the shared strings are too large"), std::string::npos) << outcome;
  EXPECT_LT(outcome.maxRssKiB, kBoundKiB) << outcome;
}

// ---- binary workbooks ----------------------------------------------------------------

// A record of a binary workbook part: its type and size in seven-bit groups, then its body.
std::string binRecord(unsigned type, std::uint32_t size, const std::string& body = {}) {
  std::string out;
  for (unsigned t = type;; t >>= 7) {
    out += static_cast<char>((t & 0x7F) | (t > 0x7F ? 0x80 : 0));
    if (t <= 0x7F) break;
  }
  for (std::uint32_t n = size;; n >>= 7) {
    out += static_cast<char>((n & 0x7F) | (n > 0x7F ? 0x80 : 0));
    if (n <= 0x7F) break;
  }
  return out + body;
}
std::string binRecord(unsigned type, const std::string& body = {}) {
  return binRecord(type, static_cast<std::uint32_t>(body.size()), body);
}
std::string wideText(const std::string& ascii) {
  std::string out = le32(static_cast<std::uint32_t>(ascii.size()));
  for (char c : ascii)
    out += std::string{c, '\0'};
  return out;
}

// An .xlsb of one sheet that shows one shared string, with any part replaced.
std::vector<std::pair<std::string, std::string>> xlsbParts() {
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  return {
      {"_rels/.rels", rels + "<Relationship Id=\"rId1\" Type=\"" + kRel +
                          "/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
      {"xl/workbook.bin", binRecord(143) +
                              binRecord(156, le32(0) + le32(1) + wideText("rId1") + wideText("S")) +
                              binRecord(144)},
      {"xl/_rels/workbook.bin.rels",
       rels + "<Relationship Id=\"rId1\" Type=\"" + kRel +
           "/worksheet\" Target=\"worksheets/sheet1.bin\"/></Relationships>"},
      {"xl/worksheets/sheet1.bin", binRecord(145) + binRecord(0, le32(0)) +
                                       binRecord(7, le32(0) + le32(0) + le32(0)) + binRecord(146)},
      {"xl/sharedStrings.bin", binRecord(19, std::string(1, '\0') + wideText("word"))}};
}

TEST_F(Bounds, BinaryWorkbookRecordsAndTablesStayWithinTheirBounds) {
  // A cell of 50 million characters: read in the time its size takes, holding no more of
  // it than the 32,767 characters a cell keeps.
  std::string book = path(".xlsb");
  const std::uint32_t chars = 50000000;
  std::string cellHead = binRecord(0, le32(0)) + binRecord(6, le32(0) + le32(0) + wideText("a")) +
                         binRecord(6, 12 + 2 * chars, le32(1) + le32(0) + le32(chars));
  std::string after = binRecord(6, le32(2) + le32(0) + wideText("after")) + binRecord(146);
  writeGeneratedZip(book, xlsbParts(), "xl/worksheets/sheet1.bin",
                    repeated(binRecord(145) + cellHead, "", 1000, "", 2 * chars / 1000, after));
  Outcome outcome = readFile(book);
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 3u) << outcome;
  EXPECT_LT(outcome.maxRssKiB, (64 << 10) * kScale) << outcome;

  // A record whose size claims more than is left of its part is refused before it is read.
  std::string claims = writeZip(replacePart(xlsbParts(), "xl/worksheets/sheet1.bin",
                                            binRecord(145) + binRecord(6, 0x0FFFFFFF, le32(0))),
                                ".xlsb");
  expectDamaged(readFile(claims), "runs past the end of its part");

  // 70 million shared strings, all but one in a hundred empty: 16 bytes of index each
  // pass 1 GiB.
  constexpr long kBoundKiB = (1536 << 10) * (kScale > 1 ? 2 : 1);
  std::string strings;
  for (int i = 0; i < 99; ++i)
    strings += binRecord(19, std::string(5, '\0'));
  strings += binRecord(19, 45, std::string(1, '\0') + le32(20));  // and 40 bytes of text
  writeGeneratedZip(book, xlsbParts(), "xl/sharedStrings.bin",
                    repeated(binRecord(159, le32(0) + le32(0)), strings, 40, "", 700000, ""));
  outcome = readFile(book);
  EXPECT_TRUE(outcome.failed && outcome.kind == FailureKind::Damaged) << outcome;
  EXPECT_NE(outcome.reason.find("the shared strings are too large"), std::string::npos) << outcome;
  EXPECT_LT(outcome.maxRssKiB, kBoundKiB) << outcome;
  fs::remove(book);
}

TEST_F(Bounds, BiffRecordsThatPointPastTheStreamEndTheWorkbook) {
  std::string whole = biffStream();
  const std::size_t sheetAt =
      whole.size() - bof(0x10).size() - number(0, 0, 42).size() - kEof.size();
  std::string sst = record(0x00FC, le32(1) + le32(0xFFFFFFFF) + le16(1) + '\0' + "w");
  struct Case {
    std::string name;
    std::string stream;
    std::string reason;            // empty: the workbook reads or fails cleanly
    std::size_t cells = SIZE_MAX;  // when it must read: the cells it gives
  };
  const std::vector<Case> cases = {
      {"whole", whole, "", 1},
      {"record past the end",
       whole.substr(0, whole.size() - kEof.size()) + le16(0x0203) + le16(100) + "short",
       "ends inside a record"},
      {"sheet past the end", biffStream({1 << 20}), "outside the workbook stream"},
      {"sheet at its own globals", biffStream({0}), ""},
      {"two sheets at one place", biffStream({-1, -1}), "overlap"},
      {"sheet inside a record", biffStream({static_cast<std::int64_t>(sheetAt) + 2}), "record"},
      {"shared string past the table",
       biffStream({}, sst, record(0x00FD, le16(1) + le16(0) + le16(0) + le32(1))),
       "shared string that does not exist"},
      // Left out, as the application leaves out what lies past its last column.
      {"cell past the grid's columns", biffStream({}, "", number(1, 16384, 1)), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = path(".xls");
    writeBytes(file, c.stream);
    Outcome outcome = readFile(file);
    if (c.cells != SIZE_MAX) {
      EXPECT_TRUE(outcome.read) << outcome;
      EXPECT_EQ(outcome.cells, c.cells);
    } else if (c.reason.empty()) {
      expectReadOrFailedCleanly(outcome);
    } else {
      expectDamaged(outcome, c.reason);
    }
  }
}

// A compound file of 512-byte sectors: the header, sector 0 the allocation table, sector
// 1 the directory, the workbook stream from sector 2 on.
struct CompoundFile {
  static constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
  std::string bytes;

  explicit CompoundFile(std::string stream) {
    std::size_t size = stream.size();
    stream.resize((size + 511) / 512 * 512, '\0');
    auto sectors = static_cast<std::uint32_t>(stream.size() / 512);
    std::string header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + std::string(16, '\0') + le16(0x3E) +
                         le16(3) + le16(0xFFFE) + le16(9) + le16(6) + std::string(6, '\0') +
                         le32(0) + le32(1) + le32(1) + le32(0) + le32(0x1000) + le32(kEnd) +
                         le32(0) + le32(kEnd) + le32(0) + le32(0);
    for (int i = 1; i < 109; ++i)
      header += le32(kFree);
    std::string fat = le32(kFatSector) + le32(kEnd);
    for (std::uint32_t s = 0; s < sectors; ++s)
      fat += le32(s + 1 < sectors ? s + 3 : kEnd);
    fat.resize(512, '\xFF');
    std::string directory = entry("Root Entry", 5, 1, kEnd, 0) +
                            entry("Workbook", 2, kFree, 2, static_cast<std::uint32_t>(size)) +
                            entry("", 0, kFree, kFree, 0) + entry("", 0, kFree, kFree, 0);
    bytes = header + fat + directory + stream;
  }
  static std::string entry(const std::string& name, char type, std::uint32_t child,
                           std::uint32_t start, std::uint32_t size) {
    std::string e;
    for (char c : name)
      e += le16(static_cast<unsigned char>(c));
    e.resize(64, '\0');
    e += le16(name.empty() ? 0 : static_cast<unsigned>(2 * name.size() + 2));
    e += type;
    e += '\x01';
    e += le32(kFree) + le32(kFree) + le32(child) + std::string(16 + 4 + 16, '\0') + le32(start) +
         le32(size) + le32(0);
    return e;
  }
  // Offsets of the fields a test damages.
  static std::size_t fat(std::uint32_t sector) { return 512 + 4 * sector; }
  static std::size_t directoryEntry(int index) { return 1024 + 128 * index; }
};

TEST_F(Bounds, CompoundFileChainsThatLoopOrPointPastTheFileEndTheWorkbook) {
  std::string stream = biffStream();
  stream.resize(8 * 512, '\0');  // eight sectors, past the mini stream's cut-off
  const CompoundFile valid(stream);
  std::string good = path(".xls");
  writeBytes(good, valid.bytes);
  Outcome outcome = readFile(good);
  ASSERT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.cells, 1u);

  using Damage = std::function<void(std::string&)>;
  struct Case {
    std::string name;
    Damage damage;
    // The workbook stream itself is intact when only the directory around it is odd in
    // a way the container library sees through; then the workbook may be read.
    bool streamIntact = false;
  };
  const Case cases[] = {
      {"chain past the file", [](std::string& b) { put32(b, CompoundFile::fat(3), 5000); }},
      {"chain loops back", [](std::string& b) { put32(b, CompoundFile::fat(5), 2); }},
      {"chain loops on itself", [](std::string& b) { put32(b, CompoundFile::fat(2), 2); }},
      {"chain ends early",
       [](std::string& b) { put32(b, CompoundFile::fat(4), CompoundFile::kEnd); }},
      {"stream starts past the file",
       [](std::string& b) { put32(b, CompoundFile::directoryEntry(1) + 116, 5000); }},
      {"stream larger than the file",
       [](std::string& b) { put32(b, CompoundFile::directoryEntry(1) + 120, 0x7FFFFFFF); }},
      {"root is its own child",
       [](std::string& b) { put32(b, CompoundFile::directoryEntry(0) + 76, 0); }},
      {"allocation table counted in millions", [](std::string& b) { put32(b, 44, 0x00FFFFFF); }},
      {"allocation table extended in a loop",
       [](std::string& b) {
         put32(b, 68, 0);
         put32(b, 72, 1000);
       }},
      {"directory entry is its own sibling",
       [](std::string& b) { put32(b, CompoundFile::directoryEntry(1) + 68, 1); }, true},
      {"directory chain loops", [](std::string& b) { put32(b, CompoundFile::fat(1), 1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = valid.bytes;
    c.damage(bytes);
    std::string file = path(".xls");
    writeBytes(file, bytes);
    Outcome damaged = readFile(file);
    if (c.streamIntact) {
      expectReadOrFailedCleanly(damaged);
      if (damaged.read) {
        EXPECT_EQ(damaged.cells, 1u);
      }
    } else {
      expectDamaged(damaged, "");
    }
  }
}

// A pipe (whose opening would wait for a writer forever) or a device named as a workbook
// ends at once.
TEST_F(Bounds, PipesAndDevicesAreNoWorkbooks) {
  std::string fifo = dir_ + "/pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(file);
    Outcome outcome = readFile(file, 5s);
    EXPECT_TRUE(outcome.failed) << outcome;
    EXPECT_EQ(outcome.kind, FailureKind::NotAWorkbook) << outcome;
  }
}

// ---- delimited text ------------------------------------------------------------------

// A gigabyte without a line break ends the workbook after the line bound, whatever the
// encoding, and the sparse file it stands in never takes room on the disk.
TEST_F(Bounds, AGigabyteLineEndsTheWorkbookWithoutUsingTheDisk) {
  // Without a byte-order mark, a NUL byte in the first 4 KiB makes a file binary data.
  const std::string text(4096, 'x');
  const std::pair<std::string, std::string> starts[] = {
      {"utf8-bom.csv",
       "\xEF\xBB\xBF"
       "first,line"},
      {"utf16.csv", std::string("\xFF\xFE"
                                "f\0i\0r\0s\0t\0",
                                12)},
      {"quoted.csv", "\"a quoted field that never ends" + text},
      {"tabs.txt", "a\tb\tc" + text},
  };
  for (const auto& [name, start] : starts) {
    SCOPED_TRACE(name);
    std::string file = dir_ + "/" + name;
    writeBytes(file, start);
    fs::resize_file(file, std::uintmax_t{1} << 30);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the file takes room on the disk";
    expectDamaged(readFile(file), "a line is longer than 64 MiB");
    fs::remove(file);
  }
}

}  // namespace
}  // namespace lexitally::workbook

namespace lexitally::workbook {
namespace {

// Inputs the fuzz targets found (tests/fixtures/hostile), each read as the file it is.
TEST(HostileFixtures, EveryFindingReadsOrFailsCleanly) {
  struct Finding {
    std::string file;
    std::size_t cells;   // when it reads
    std::string reason;  // when it fails: part of the reason
  };
  const Finding findings[] = {
      // Cells past the last column of the grid were handed on; they are left out.
      {"xls-cell-past-the-last-column.xls", 676, ""},
      {"biff4-label-past-the-last-column.xls", 0, ""},
      {"biff2-number-past-the-last-column.csv", 0, ""},
      // Cells of one row element naming other rows: all are read, in the order the
      // assembler can give them.
      {"xlsx-cells-naming-earlier-rows.xlsx", 3, ""},
      // Bare BIFF streams named .csv and .ods, read as what they hold, whose row 0 comes
      // again after later rows: every cell is read.
      {"biff2-row-stored-again.csv", 3, ""},
      {"biff4-row-stored-again.ods", 4, ""},
      // An empty member: reading it copied from no storage at all.
      {"xlsx-empty-shared-strings.xlsx", 0, "holds no element"},
  };
  const std::string folder = std::string(LEXITALLY_FIXTURES_DIR) + "/hostile";
  std::set<std::string> listed;
  for (const Finding& f : findings) {
    SCOPED_TRACE(f.file);
    listed.insert(f.file);
    Outcome outcome = readFile(folder + "/" + f.file);
    if (f.reason.empty()) {
      EXPECT_TRUE(outcome.read) << outcome;
      EXPECT_EQ(outcome.cells, f.cells);
    } else {
      expectDamaged(outcome, f.reason);
    }
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(listed.count(entry.path().filename().string()), 1u)
        << entry.path() << " has no expectation here";
  }
}

}  // namespace
}  // namespace lexitally::workbook
