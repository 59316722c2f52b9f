#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <string>

#include "workbook/zip_archive.h"

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;

// A peek shows the bytes the next reads return, for a member inflated whole and for one
// streamed, so a check of a member's first bytes costs no second inflation.
TEST(ZipArchive, PeekedBytesAreReadAgain) {
  fs::path path = fs::temp_directory_path() / ("lexitally-peek-" + std::to_string(::getpid()));
  std::string content;
  for (int i = 0; content.size() < 300000; ++i)
    content += "<row n=\"" + std::to_string(i) + "\"/>";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(archive, "content.xml", source, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);

  ZipLimits streamed;
  streamed.wholeMemberSize = 0;
  for (const ZipLimits& limits : {ZipLimits{}, streamed}) {
    ZipArchive zip(path.string(), limits);
    auto stream = zip.open(zip.find("content.xml"));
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

}  // namespace
}  // namespace lexitally::workbook
