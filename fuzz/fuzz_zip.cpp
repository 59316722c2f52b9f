// The zip layer on its own. An input that starts with "PK" is taken as an archive as it
// is (seeds: the corpus' packages); any other is a recipe for an archive whose members
// may share a name (after "/" and "\" are made alike) or point at another member's
// stored bytes. Every member of an archive that opens is read whole.
//
// Checked beyond failing cleanly: an archive with two members of one name, or with two
// members that share their stored bytes, never opens; what the members inflate to
// together never passes the archive's bound.
#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "workbook/workbook_error.h"
#include "workbook/zip_archive.h"

namespace {

using lexitally::workbook::FormatError;
using lexitally::workbook::ZipArchive;
using lexitally::workbook::ZipLimits;

class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Member {
  std::string name;
  std::uint32_t offset;
  std::uint32_t crc;
  std::uint32_t compressed;
  std::uint32_t size;
  bool deflated;
};

// Names that clash once "/" and "\" are made alike and a leading "/" is dropped ("A.xml"
// differs from "a.xml" only in letter case, which members may).
std::string nameFor(std::uint8_t selector, std::size_t index) {
  static const char* const kNames[] = {"a.xml", "/a.xml", "A.xml", "b/c.xml", "b\\c.xml"};
  std::size_t pick = selector % 6;
  return pick < 5 ? kNames[pick] : "m" + std::to_string(index);
}

std::string normalised(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::size_t start = name.find_first_not_of('/');
  return start == std::string::npos ? std::string() : name.substr(start);
}

// Builds the archive of a recipe; tells whether it holds clashing names or shared bytes.
std::string buildArchive(Cursor& in, bool& clashing) {
  static libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
  std::string local, central;
  std::vector<Member> members;
  std::vector<std::string> keys;
  clashing = false;
  std::size_t count = 1 + in.byte() % 8;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = nameFor(in.byte(), i);
    std::uint8_t kind = in.byte();
    Member m{};
    if (i > 0 && (kind >> 1) % 4 == 0) {
      // Points at the stored bytes of an earlier member.
      m = members[in.byte() % members.size()];
      clashing = true;
    } else {
      std::size_t length = in.byte();
      length |= static_cast<std::size_t>(in.byte() & 0x0F) << 8;
      std::string data = in.bytes(length);
      // A run of one byte packs far beyond any ratio: the archive's bounds must hold.
      if (kind & 0x10) data = std::string(length << 10, data.empty() ? 'x' : data[0]);
      m.deflated = (kind & 1) != 0;
      m.size = static_cast<std::uint32_t>(data.size());
      m.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
      std::string stored = data;
      if (m.deflated) {
        stored.resize(libdeflate_deflate_compress_bound(compressor, data.size()));
        stored.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(),
                                                  stored.data(), stored.size()));
      }
      m.compressed = static_cast<std::uint32_t>(stored.size());
      m.offset = static_cast<std::uint32_t>(local.size());
      put32(local, 0x04034b50);
      put16(local, 20);
      put16(local, 0);
      put16(local, m.deflated ? 8 : 0);
      put32(local, 0);
      put32(local, m.crc);
      put32(local, m.compressed);
      put32(local, m.size);
      put16(local, static_cast<unsigned>(name.size()));
      put16(local, 0);
      local += name + stored;
    }
    m.name = name;
    std::string key = normalised(name);
    for (const std::string& k : keys)
      clashing = clashing || k == key;
    keys.push_back(key);
    members.push_back(m);
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, m.deflated ? 8 : 0);
    put32(central, 0);
    put32(central, m.crc);
    put32(central, m.compressed);
    put32(central, m.size);
    put16(central, static_cast<unsigned>(name.size()));
    put32(central, 0);  // extra and comment lengths
    put32(central, 0);  // disk, internal attributes
    put32(central, 0);  // external attributes
    put32(central, m.offset);
    central += name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put32(end, 0);
  put16(end, static_cast<unsigned>(members.size()));
  put16(end, static_cast<unsigned>(members.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, static_cast<std::uint32_t>(local.size()));
  put16(end, 0);
  return local + central + end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lexitally::fuzz::InputFile file("input.zip");
  bool raw = size >= 2 && data[0] == 'P' && data[1] == 'K';
  bool clashing = false;
  ZipLimits limits;
  limits.ratioFloor = 64 << 10;
  limits.maxTotalSize = 4 << 20;
  if (raw) {
    file.write(data, size);
  } else {
    Cursor in(data, size);
    if (in.byte() & 1) limits.wholeMemberSize = 0;  // every member streamed
    file.write(buildArchive(in, clashing));
  }
  std::unique_ptr<ZipArchive> zip;
  try {
    zip = std::make_unique<ZipArchive>(file.path(), limits);
  } catch (const FormatError&) {
    return 0;
  } catch (const std::system_error&) {
    return 0;
  }
  if (clashing) lexitally::fuzz::brokenPromise("an archive with clashing members opened");
  std::uint64_t total = 0;
  char buffer[65536];
  for (std::size_t i = 0; i < zip->names().size(); ++i) {
    try {
      // Every other member is inflated in pieces, which must keep the same bounds.
      auto index = static_cast<std::int64_t>(i);
      auto stream = i % 2 == 0 ? zip->open(index) : zip->openInPieces(index);
      for (std::size_t n; (n = stream->read(buffer, sizeof buffer)) > 0;)
        total += n;
    } catch (const FormatError&) {
      // A member that cannot be read ends here; the others are still tried, and their
      // bytes still count against the archive's bound.
    }
    if (total > limits.maxTotalSize)
      lexitally::fuzz::brokenPromise("the members inflated past the archive's bound");
  }
  return 0;
}
