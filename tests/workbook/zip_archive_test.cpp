#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;

// Over 256 KiB of XML, so that it takes several pieces to read.
std::string sampleContent() {
  std::string content;
  for (int i = 0; content.size() < 300000; ++i)
    content += "<row n=\"" + std::to_string(i) + "\"/>";
  return content;
}

// Writes a zip archive holding `content` as its deflated member content.xml.
void writeArchive(const fs::path& path, const std::string& content) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(archive, "content.xml", source, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
}

// A peek shows the bytes the next reads return, for a member inflated whole, one streamed and
// one inflated in pieces, so a check of a member's first bytes costs no second inflation.
TEST(ZipArchive, PeekedBytesAreReadAgain) {
  fs::path path = fs::temp_directory_path() / ("lexitally-peek-" + std::to_string(::getpid()));
  const std::string content = sampleContent();
  writeArchive(path, content);

  ZipLimits streamed;
  streamed.wholeMemberSize = 0;
  for (int way = 0; way < 3; ++way) {
    ZipArchive zip(path.string(), way == 1 ? streamed : ZipLimits{});
    std::int64_t index = zip.find("content.xml");
    auto stream = way == 2 ? zip.openInPieces(index) : zip.open(index);
    EXPECT_EQ(stream->heldWhole(), way == 0);
    EXPECT_EQ(stream->peek(5), content.substr(0, 5));
    EXPECT_EQ(stream->peek(70000), content.substr(0, 70000));
    std::string read(3, '\0');
    ASSERT_EQ(stream->read(read.data(), read.size()), 3u);
    EXPECT_EQ(stream->peek(4), content.substr(3, 4));
    char chunk[4096];
    for (std::size_t n; (n = stream->read(chunk, sizeof chunk)) > 0;)
      read.append(chunk, n);
    EXPECT_EQ(read, content);
    EXPECT_EQ(stream->peek(10), "");
  }
  fs::remove(path);
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<char>(value >> (8 * i));
}
std::uint32_t get32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// A member inflated in pieces is checked as one inflated whole: a member whose data, checksum
// or declared size do not agree is damaged, and the reason names it.
TEST(ZipArchive, MembersReadInPiecesAreChecked) {
  fs::path path = fs::temp_directory_path() / ("lexitally-pieces-" + std::to_string(::getpid()));
  const std::string content = sampleContent();
  writeArchive(path, content);
  std::string good;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    good = all.str();
  }
  const std::size_t local = good.find("content.xml");
  const std::size_t central = good.find("content.xml", local + 1);
  ASSERT_NE(central, std::string::npos);
  // Field offsets from the name, in the local header and the central directory.
  auto patchBoth = [&](std::string& bytes, std::size_t fromLocal, std::size_t fromCentral,
                       const std::function<std::uint32_t(std::uint32_t)>& change) {
    put32(bytes, local - fromLocal, change(get32(bytes, local - fromLocal)));
    put32(bytes, central - fromCentral, change(get32(bytes, central - fromCentral)));
  };
  auto crc = [&](std::string& b, auto change) { patchBoth(b, 30 - 14, 46 - 16, change); };
  auto size = [&](std::string& b, auto change) { patchBoth(b, 30 - 22, 46 - 24, change); };
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* reason;
  };
  const Case cases[] = {
      {"checksum", [&](std::string& b) { crc(b, [](std::uint32_t v) { return v ^ 1; }); },
       "fails its checksum"},
      {"declared too large",
       [&](std::string& b) { size(b, [](std::uint32_t v) { return v + 9; }); },
       "smaller than the archive declares"},
      {"declared too small",
       [&](std::string& b) { size(b, [](std::uint32_t v) { return v - 9; }); },
       "larger than the archive declares"},
      {"data", [&](std::string& b) { b.replace(local + 11 + 500, 64, std::string(64, '\xff')); },
       "content.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ZipArchive zip(path.string());
    try {
      auto stream = zip.openInPieces(zip.find("content.xml"));
      char chunk[4096];
      while (stream->read(chunk, sizeof chunk) > 0) {
      }
      ADD_FAILURE() << "read to its end";
    } catch (const FormatError& error) {
      EXPECT_EQ(error.kind(), FailureKind::Damaged);
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  fs::remove(path);
}

}  // namespace
}  // namespace lexitally::workbook
