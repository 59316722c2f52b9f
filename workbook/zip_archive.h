#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;

namespace lexitally::workbook {

// Bounds that keep a hostile or broken archive from exhausting memory, disk or time.
struct ZipLimits {
  std::size_t maxMembers = 100000;
  std::uint64_t maxMemberSize = 4ull << 30;  // inflated bytes of one member
  // Past `ratioFloor` inflated bytes, a member may not inflate to more than `maxRatio`
  // times its compressed size.
  std::uint64_t ratioFloor = 64ull << 20;
  std::uint64_t maxRatio = 500;
  // Inflated bytes of all members read from one archive together. Past `ratioFloor`, they
  // may also not pass `maxRatio` times the archive's size: members that share their
  // compressed bytes, or many that each stay just under the floor, are caught here.
  std::uint64_t maxTotalSize = 8ull << 30;
  // Members up to this size are inflated in one go (much faster); larger ones stream.
  std::uint64_t wholeMemberSize = 64ull << 20;
  // Members up to this size are inflated in one go even when asked for in pieces.
  std::uint64_t smallMemberSize = 256ull << 10;
};

// What the members read from one archive inflated to, together.
class InflationBudget {
 public:
  InflationBudget(const ZipLimits& limits, std::uint64_t archiveSize)
      : limits_(limits), archiveSize_(archiveSize) {}
  // Counts `bytes` more inflated bytes of the member `name`; throws FormatError (damaged)
  // when the archive's bounds are passed.
  void charge(std::uint64_t bytes, const std::string& name);

 private:
  ZipLimits limits_;
  std::uint64_t archiveSize_;
  std::uint64_t inflated_ = 0;
};

// A member's bytes held whole. The storage is not cleared when it is allocated, as every byte
// is written before it is read.
struct MemberBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Reads one member of a zip archive as a stream of inflated bytes. Throws FormatError
// (damaged) when the data is corrupt or a bound is passed.
class ZipMemberStream {
 public:
  ~ZipMemberStream();
  ZipMemberStream(const ZipMemberStream&) = delete;
  ZipMemberStream& operator=(const ZipMemberStream&) = delete;

  // Fills up to `size` bytes; returns 0 at the end of the member.
  std::size_t read(char* buffer, std::size_t size);
  // The next bytes, up to `size` (fewer at the end of the member), without taking them: the
  // reads that follow return them again. Valid until the next read or peek.
  std::string_view peek(std::size_t size);
  // Whether the member is held whole in memory; only then may it be read in place.
  bool heldWhole() const { return file_ == nullptr && !pieces_; }
  // Like read, for a member held whole, but hands out the bytes where they lie: the views of
  // successive calls follow each other in memory. Empty at the end of the member, and always
  // for a member that is not held whole.
  std::string_view readInPlace(std::size_t size);
  // Bytes inflated so far, and the member's declared inflated size.
  std::uint64_t position() const { return produced_; }
  std::uint64_t size() const { return declaredSize_; }
  const std::string& name() const { return name_; }

 private:
  friend class ZipArchive;
  class PieceInflater;
  ZipMemberStream(zip_file* file, std::string name, std::uint64_t declaredSize,
                  std::uint64_t compressedSize, const ZipLimits& limits,
                  std::shared_ptr<InflationBudget> budget);
  // A deflated member inflated a piece at a time as it is read.
  ZipMemberStream(std::unique_ptr<PieceInflater> pieces, std::string name,
                  std::uint64_t declaredSize, std::uint64_t compressedSize, const ZipLimits& limits,
                  std::shared_ptr<InflationBudget> budget);
  // A member inflated whole: reads are served from `content`.
  ZipMemberStream(std::string name, MemberBytes content, const ZipLimits& limits);
  std::size_t inflate(char* buffer, std::size_t size);

  zip_file* file_ = nullptr;
  std::unique_ptr<PieceInflater> pieces_;
  MemberBytes content_;
  std::string peeked_;  // inflated by peek, not read yet (streamed members)
  std::size_t peekedTaken_ = 0;
  std::string name_;
  std::uint64_t declaredSize_;
  std::uint64_t compressedSize_;
  std::uint64_t produced_ = 0;
  ZipLimits limits_;
  std::shared_ptr<InflationBudget> budget_;  // only for a streamed member
};

// A zip archive opened for reading. Member names are looked up the way workbook
// producers need it: "/" and "\" alike, a leading "/" ignored, letter case ignored when no
// exact match exists. Two members of one name, or members whose stored bytes overlap
// (a few compressed bytes standing for many members), make the archive damaged.
class ZipArchive {
 public:
  // Throws FormatError: NotAWorkbook when the file is no zip archive, Damaged when it is a
  // broken one. Throws std::system_error when the file cannot be opened at all.
  explicit ZipArchive(const std::string& path, ZipLimits limits = {});
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Index of the member, or -1.
  std::int64_t find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) >= 0; }
  const std::vector<std::string>& names() const { return names_; }

  std::unique_ptr<ZipMemberStream> open(std::int64_t index) const;
  // Like open, for a member that is read once from front to back: a deflated one past
  // ZipLimits::smallMemberSize is inflated as it is read, a piece at a time, and never held
  // whole, however large it is.
  std::unique_ptr<ZipMemberStream> openInPieces(std::int64_t index) const;
  // The inflated size the archive's directory declares for a member, without reading it.
  std::uint64_t declaredSize(std::int64_t index) const;
  // Reads a whole member into memory; `limit` bounds its size (FormatError when passed).
  std::string readAll(std::int64_t index, std::size_t limit) const;

  const std::string& path() const { return path_; }
  // The archive's size on the disk when it was opened.
  std::uint64_t archiveSize() const { return archiveSize_; }

 private:
  std::unique_ptr<ZipMemberStream> open(std::int64_t index, bool inPieces) const;
  // Checks the members' names and stored layout, and lists their names.
  void readLayout(std::uint64_t count);
  MemberBytes inflateWhole(std::int64_t index, const std::string& name, std::uint64_t size,
                           std::uint64_t compressed, bool stored, std::uint32_t crc) const;

  zip* archive_ = nullptr;
  std::string path_;
  ZipLimits limits_;
  std::shared_ptr<InflationBudget> budget_;
  std::uint64_t archiveSize_ = 0;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::int64_t> exact_;
  std::unordered_map<std::string, std::int64_t> folded_;
};

// Joins a relationship target onto the folder of the part that names it, resolving "."
// and "..": resolvePartPath("xl/workbook.xml", "worksheets/sheet1.xml") gives
// "xl/worksheets/sheet1.xml"; a target starting with "/" is taken from the root.
std::string resolvePartPath(std::string_view sourcePart, std::string_view target);

}  // namespace lexitally::workbook
