/*
 * Opens a zip archive with libzip and checks its layout against its own read of the raw file
 * before any member is read: the end record, the central directory and each local header. The
 * constructor opens the archive, then readLayout reads the directory through RawFile and
 * SequentialReader, requires each entry's raw name and compressed size to match libzip's, builds
 * exact and case-folded name maps, and refuses members whose stored bytes overlap. open checks a
 * member's declared size, ratio and encryption, then reads it in one of three ways: isa-l
 * inflation over its raw compressed bytes, whole inflation into a buffer with libdeflate, or
 * libzip's own decompressing reader. Streams of one archive share an InflationBudget that is
 * charged as bytes are produced, bounding the total output and the ratio to the archive's size.
 */
#include "workbook/zip_archive.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "workbook/read_stop.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

// Turns backslashes into slashes and drops leading slashes, so "\\xl\\workbook.xml" becomes
// "xl/workbook.xml"; a name made only of slashes becomes the empty string.
std::string normaliseName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t start = out.find_first_not_of('/');
  return start == std::string::npos ? std::string() : out.substr(start);
}

// ASCII-only folding: bytes outside 'A'..'Z', including every byte of a multi-byte UTF-8
// character, are kept as they are.
std::string foldCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Zip fields are little-endian: the bytes 0x34 0x12 read as 0x1234. rd32 and rd64 build on this in
// the same order.
std::uint16_t rd16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t rd32(const unsigned char* p) {
  return static_cast<std::uint32_t>(rd16(p)) | (static_cast<std::uint32_t>(rd16(p + 2)) << 16);
}
std::uint64_t rd64(const unsigned char* p) {
  return static_cast<std::uint64_t>(rd32(p)) | (static_cast<std::uint64_t>(rd32(p + 4)) << 32);
}

// Record signatures, each compared with rd32 of a record's first four bytes; the sizes below are
// the fixed parts of records that precede their variable-length name, extra and comment fields.
constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

class RawFile {
 public:
  // O_CLOEXEC keeps the descriptor from leaking into child processes. A constructor that throws
  // never runs the destructor, so the descriptor is closed here by hand before the fstat error is
  // thrown, with errno saved first because close may change it.
  explicit RawFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~RawFile() { ::close(fd_); }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads exactly `n` bytes; false when the file ends first.
  bool readAt(std::uint64_t offset, void* out, std::size_t n) const {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      // pread leaves the file offset alone, so several readers can share one descriptor. Short
      // reads are continued, EINTR is retried, and a zero return means the file ended before n
      // bytes.
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::system_error(errno, std::generic_category());
      if (got == 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Reads a range of the file front to back in large pieces.
class SequentialReader {
 public:
  SequentialReader(const RawFile& file, std::uint64_t begin, std::uint64_t end)
      : file_(file), position_(begin), end_(end) {}
  // The next `n` bytes, valid until the next call; null when the range ends first.
  const unsigned char* take(std::size_t n) {
    // Written as a subtraction so that position_ + n cannot overflow.
    if (n > end_ - position_) return nullptr;
    // The buffer is reused while the request lies wholly inside it; otherwise it is reloaded from
    // position_ with at least kPiece bytes but never past end_. A pointer from an earlier call is
    // invalid after a reload. For example, the first 46-byte header loads up to 256 KiB, and the
    // headers after it are served from that load.
    if (position_ < bufferStart_ || position_ + n > bufferStart_ + buffer_.size()) {
      auto length = static_cast<std::size_t>(
          std::min<std::uint64_t>(std::max<std::size_t>(n, kPiece), end_ - position_));
      buffer_.resize(length);
      bufferStart_ = position_;
      if (!file_.readAt(position_, buffer_.data(), length)) return nullptr;
    }
    const unsigned char* p = buffer_.data() + (position_ - bufferStart_);
    position_ += n;
    return p;
  }

 private:
  static constexpr std::size_t kPiece = 256 * 1024;
  const RawFile& file_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t bufferStart_ = 0;
  std::vector<unsigned char> buffer_;
};

struct StoredMember {
  std::string name;  // as stored
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;  // of its local header
};

[[noreturn]] void brokenDirectory() {
  damaged("the zip archive's directory is damaged");
}

// Where the central directory lies and how many members it lists, from its end record.
// An archive with more than one end record that could be taken is ambiguous: a zip
// library may take another than this check, so it is refused.
void findDirectory(const RawFile& file, std::uint64_t& count, std::uint64_t& begin,
                   std::uint64_t& size) {
  // The end record is 22 fixed bytes plus a comment of at most 65535, so it must start within the
  // file's last 22 + 65535 bytes. Every offset there whose four bytes match the signature is tried
  // as a candidate.
  const std::uint64_t fileSize = file.size();
  if (fileSize < kEndRecordSize) brokenDirectory();
  auto tailSize =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndRecordSize + 65535));
  std::vector<unsigned char> tail(tailSize);
  const std::uint64_t tailStart = fileSize - tailSize;
  if (!file.readAt(tailStart, tail.data(), tailSize)) brokenDirectory();
  int found = 0;
  for (std::size_t i = 0; i + kEndRecordSize <= tailSize; ++i) {
    const unsigned char* p = tail.data() + i;
    if (rd32(p) != kEndRecord) continue;
    std::uint64_t at = tailStart + i;
    std::uint64_t n = rd16(p + 10);
    std::uint64_t cdSize = rd32(p + 12);
    std::uint64_t cdOffset = rd32(p + 16);
    unsigned char locator[20];
    // A zip64 locator takes the 20 bytes just before the end record. Its offset at +8 names the
    // 56-byte zip64 end record, whose 64-bit count, size and offset replace the saturated 16- and
    // 32-bit ones. The directory then has to end before the zip64 record.
    if (at >= 20 && file.readAt(at - 20, locator, sizeof locator) &&
        rd32(locator) == kZip64Locator) {
      unsigned char record[56];
      std::uint64_t recordAt = rd64(locator + 8);
      if (recordAt > at || !file.readAt(recordAt, record, sizeof record) ||
          rd32(record) != kZip64EndRecord) {
        continue;
      }
      n = rd64(record + 32);
      cdSize = rd64(record + 40);
      cdOffset = rd64(record + 48);
      at = recordAt;
    }
    // The directory must end at or before its end record: cdOffset <= at and cdOffset + cdSize <=
    // at, written without the sum. A candidate that fails is skipped rather than refused, so a
    // signature that happens to appear inside a comment only counts if it describes a directory
    // that fits.
    if (cdOffset > at || cdSize > at - cdOffset) continue;
    if (++found > 1) damaged("the zip archive has more than one directory");
    count = n;
    begin = cdOffset;
    size = cdSize;
  }
  if (found == 0) brokenDirectory();
}

// The members of the directory, which must be the `expected` ones the zip library lists.
std::vector<StoredMember> readDirectory(const RawFile& file, std::uint64_t expected) {
  std::uint64_t count = 0, begin = 0, size = 0;
  findDirectory(file, count, begin, size);
  // The directory's own count must equal libzip's count, which the constructor has already held to
  // maxMembers, so the reserve below is bounded.
  if (count != expected) brokenDirectory();
  std::vector<StoredMember> members;
  members.reserve(static_cast<std::size_t>(count));
  SequentialReader reader(file, begin, begin + size);
  for (std::uint64_t i = 0; i < count; ++i) {
    const unsigned char* h = reader.take(kCentralHeaderSize);
    if (h == nullptr || rd32(h) != kCentralHeader) brokenDirectory();
    StoredMember m;
    // Fixed offsets in a central header: compressed size at 20, inflated size at 24, the name,
    // extra and comment lengths at 28, 30 and 32, and the local header's offset at 42.
    std::uint64_t compressed = rd32(h + 20);
    std::uint64_t inflated = rd32(h + 24);
    std::size_t nameLength = rd16(h + 28);
    std::size_t extraLength = rd16(h + 30);
    std::size_t commentLength = rd16(h + 32);
    std::uint64_t offset = rd32(h + 42);
    // The name, extra field and comment total at most 3 × 65535 bytes. take loads a larger buffer
    // whenever they do not fit in the current one.
    const unsigned char* rest = reader.take(nameLength + extraLength + commentLength);
    if (rest == nullptr) brokenDirectory();
    m.name.assign(reinterpret_cast<const char*>(rest), nameLength);
    // Sizes and offset that do not fit 32 bits stand in the zip64 extra field, in order.
    const unsigned char* extra = rest + nameLength;
    // The extra field is a run of records, each an id and a length; the walk stops at a record
    // that would overrun the field.
    for (std::size_t at = 0; at + 4 <= extraLength;) {
      std::size_t id = rd16(extra + at);
      std::size_t length = rd16(extra + at + 2);
      if (at + 4 + length > extraLength) break;
      if (id == 0x0001) {
        const unsigned char* field = extra + at + 4;
        std::size_t left = length;
        // Only a value saturated at 0xFFFFFFFF is replaced, taking the next 8 bytes. inflated is
        // not kept, but it must be taken first so that the later values are read from the right
        // place. For example, if only the offset is saturated, the field's first 8 bytes are the
        // offset.
        auto take64 = [&](std::uint64_t& value) {
          if (value != 0xFFFFFFFFu || left < 8) return;
          value = rd64(field);
          field += 8;
          left -= 8;
        };
        take64(inflated);
        take64(compressed);
        take64(offset);
        break;
      }
      at += 4 + length;
    }
    m.compressed = compressed;
    m.offset = offset;
    members.push_back(std::move(m));
  }
  return members;
}

// Refuses members whose stored bytes (local header, name, extra field and data) overlap:
// they let a few compressed bytes stand for any number of members.
void checkNoOverlap(const RawFile& file, const std::vector<StoredMember>& members) {
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t member;
  };
  std::vector<Span> spans;
  spans.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const StoredMember& m = members[i];
    unsigned char h[kLocalHeaderSize];
    if (!file.readAt(m.offset, h, sizeof h) || rd32(h) != kLocalHeader) {
      damaged("the zip member " + m.name + " has no header where the directory says");
    }
    // The local header's own name and extra lengths, at 26 and 28, are used here; they may differ
    // from the central directory's.
    std::uint64_t dataStart = m.offset + kLocalHeaderSize + rd16(h + 26) + rd16(h + 28);
    // Testing m.compressed alone first keeps the sum in the second test from overflowing.
    if (m.compressed > file.size() || dataStart + m.compressed > file.size()) {
      damaged("the zip member " + m.name + " lies outside the archive");
    }
    spans.push_back({m.offset, dataStart + m.compressed, i});
  }
  // After sorting by start, each span must begin at or after the furthest end seen so far. For
  // spans [0,100) and [50,80), 50 < 100 is refused. Two members naming the same offset are caught
  // too, while a span that starts exactly at 100 is accepted.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::uint64_t reached = 0;
  for (std::size_t k = 0; k < spans.size(); ++k) {
    if (k > 0 && spans[k].begin < reached) {
      damaged("the zip members " + members[spans[k].member].name + " and others share their data");
    }
    reached = std::max(reached, spans[k].end);
  }
}

// Storage for `size` bytes, not cleared: every byte is written before it is read.
MemberBytes freshBuffer(std::size_t size) {
  // new char[0] is avoided by allocating at least one byte; the size field still holds the real
  // size.
  return MemberBytes{std::unique_ptr<char[]>(new char[std::max<std::size_t>(size, 1)]), size};
}

// Fetches libzip's message for an error code through a temporary zip_error_t, which is released
// before returning.
std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

// Inflates a deflated member from its compressed bytes as the reader asks for more, through a
// small input buffer, checking its checksum at its end.
class ZipMemberStream::PieceInflater {
 public:
  // Takes ownership of raw, opened on the member's compressed bytes, and closes it in the
  // destructor. compressed bounds how many bytes are ever read from it.
  PieceInflater(zip_file* raw, std::uint64_t compressed, std::uint32_t crc)
      : raw_(raw), compressedLeft_(compressed), crc_(crc), state_(new inflate_state) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;  // raw deflate; the checksum is summed as the bytes come
  }
  ~PieceInflater() { zip_fclose(raw_); }
  PieceInflater(const PieceInflater&) = delete;
  PieceInflater& operator=(const PieceInflater&) = delete;

  // Fills `size` bytes, fewer only at the member's end.
  std::size_t inflate(char* out, std::size_t size, const std::string& name) {
    // Once the final block is done, every later call returns 0, which readers take as the member's
    // end.
    if (finished_) return 0;
    inflate_state& s = *state_;
    s.next_out = reinterpret_cast<std::uint8_t*>(out);
    // isa-l counts output in 32 bits, so a larger request is clamped and the caller gets fewer
    // bytes than it asked for.
    s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    const std::uint32_t wanted = s.avail_out;
    while (s.avail_out > 0) {
      // Input is read only when the previous piece is used up and the member still has compressed
      // bytes left.
      if (s.avail_in == 0 && compressedLeft_ > 0) readInput(name);
      std::uint32_t before = s.avail_out;
      std::uint32_t inBefore = s.avail_in;
      int result = isal_inflate(&s);
      if (result < 0)
        damaged("the zip member " + name + " cannot be inflated (its data is corrupt)");
      // The end of the final deflate block ends the member; any output space left over stays
      // unused.
      if (s.block_state == ISAL_BLOCK_FINISH) {
        finished_ = true;
        break;
      }
      // Input exhausted and no output or input consumed in this round means the deflate stream
      // stops before its final block. Without this the loop would spin forever.
      if (s.avail_in == 0 && compressedLeft_ == 0 && s.avail_out == before &&
          s.avail_in == inBefore) {
        damaged("the zip member " + name + " is cut short");
      }
    }
    // The running CRC-32 covers only the bytes written by this call, and it is compared with the
    // directory's value once the stream has finished.
    sum_ = static_cast<std::uint32_t>(libdeflate_crc32(sum_, out, wanted - s.avail_out));
    if (finished_ && sum_ != crc_)
      damaged("the zip member " + name + " fails its checksum (its data is corrupt)");
    return wanted - s.avail_out;
  }

 private:
  static constexpr std::size_t kInput = 1 << 16;

  void readInput(const std::string& name) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kInput, compressedLeft_));
    zip_int64_t got = zip_fread(raw_, input_.get(), want);
    // Zero or an error although compressed bytes remain means the archive holds fewer compressed
    // bytes than declared.
    if (got <= 0) damaged("the zip member " + name + " is cut short");
    compressedLeft_ -= static_cast<std::uint64_t>(got);
    state_->next_in = input_.get();
    state_->avail_in = static_cast<std::uint32_t>(got);
  }

  zip_file* raw_;
  std::uint64_t compressedLeft_;
  std::uint32_t crc_;
  std::uint32_t sum_ = 0;
  std::unique_ptr<inflate_state> state_;
  std::unique_ptr<std::uint8_t[]> input_{new std::uint8_t[kInput]};
  bool finished_ = false;
};

// One total is kept across every stream that shares this budget. The ratio test starts only past
// ratioFloor, so small archives are not refused for a high ratio. The integer division rounds
// down: with a maxRatio of 100, a 1 MiB archive may produce just under 101 MiB in all.
void InflationBudget::charge(std::uint64_t bytes, const std::string& name) {
  inflated_ += bytes;
  if (inflated_ > limits_.maxTotalSize) {
    damaged("the zip archive inflates to more than the allowed " +
            std::to_string(limits_.maxTotalSize >> 20) + " MiB (at its member " + name + ")");
  }
  if (inflated_ > limits_.ratioFloor &&
      inflated_ / std::max<std::uint64_t>(archiveSize_, 1) > limits_.maxRatio) {
    damaged("the zip archive inflates beyond the allowed compression ratio (at its member " + name +
            ")");
  }
}

ZipMemberStream::ZipMemberStream(zip_file* file, std::string name, std::uint64_t declaredSize,
                                 std::uint64_t compressedSize, const ZipLimits& limits,
                                 std::shared_ptr<InflationBudget> budget)
    : file_(file),
      name_(std::move(name)),
      declaredSize_(declaredSize),
      compressedSize_(compressedSize),
      limits_(limits),
      budget_(std::move(budget)) {}

ZipMemberStream::ZipMemberStream(std::unique_ptr<PieceInflater> pieces, std::string name,
                                 std::uint64_t declaredSize, std::uint64_t compressedSize,
                                 const ZipLimits& limits, std::shared_ptr<InflationBudget> budget)
    : pieces_(std::move(pieces)),
      name_(std::move(name)),
      declaredSize_(declaredSize),
      compressedSize_(compressedSize),
      limits_(limits),
      budget_(std::move(budget)) {}

// This form has no budget: open charges the whole size before building it, and the content is
// already in memory.
ZipMemberStream::ZipMemberStream(std::string name, MemberBytes content, const ZipLimits& limits)
    : content_(std::move(content)),
      name_(std::move(name)),
      declaredSize_(content_.size),
      compressedSize_(0),
      limits_(limits) {}

// Only the libzip-reader form owns file_; the PieceInflater closes its own handle.
ZipMemberStream::~ZipMemberStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

// A held-whole member returns a view into its content without advancing. Otherwise bytes already
// handed out by read are dropped, and inflation fills peeked_ up to size; the view is shorter if
// the member ends first. read then serves these bytes before it inflates more.
std::string_view ZipMemberStream::peek(std::size_t size) {
  if (heldWhole()) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, content_.size - produced_));
    return std::string_view(content_.data.get() + produced_, n);
  }
  peeked_.erase(0, peekedTaken_);
  peekedTaken_ = 0;
  while (peeked_.size() < size) {
    std::size_t had = peeked_.size();
    peeked_.resize(size);
    std::size_t got = inflate(peeked_.data() + had, size - had);
    peeked_.resize(had + got);
    if (got == 0) break;
  }
  return std::string_view(peeked_).substr(0, size);
}

// An empty view when the member is not held whole, so callers can fall back to read; otherwise
// this advances produced_ like read does.
std::string_view ZipMemberStream::readInPlace(std::size_t size) {
  if (!heldWhole()) return {};
  std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, content_.size - produced_));
  std::string_view bytes(content_.data.get() + produced_, n);
  produced_ += n;
  return bytes;
}

std::size_t ZipMemberStream::read(char* buffer, std::size_t size) {
  stopIfAskedWhileReading();
  if (heldWhole()) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, content_.size - produced_));
    // An empty member has no storage at all: memcpy may not even be given its address.
    if (n == 0) return 0;
    std::memcpy(buffer, content_.data.get() + produced_, n);
    produced_ += n;
    return n;
  }
  // Bytes that peek already inflated must come out before any new ones, to keep the order.
  if (peekedTaken_ < peeked_.size()) {
    std::size_t n = std::min(size, peeked_.size() - peekedTaken_);
    std::memcpy(buffer, peeked_.data() + peekedTaken_, n);
    peekedTaken_ += n;
    return n;
  }
  return inflate(buffer, size);
}

std::size_t ZipMemberStream::inflate(char* buffer, std::size_t size) {
  // Never hand out more than the declared size: a member that inflates past what the
  // archive's directory says is damaged, and this keeps the declared-size bound honest.
  std::uint64_t left = declaredSize_ - produced_;
  // One byte beyond the declared size is asked for, so a member that is too long is seen by the
  // check below instead of ending quietly. For example, with 1000 declared, 1000 produced and a
  // request of 4096, want is 1; if that byte arrives, produced_ becomes 1001.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left + 1));
  if (want == 0) return 0;
  zip_int64_t got;
  if (pieces_) {
    got = static_cast<zip_int64_t>(pieces_->inflate(buffer, want, name_));
  } else {
    got = zip_fread(file_, buffer, want);
    if (got < 0) {
      damaged("the zip member " + name_ + " cannot be inflated (" +
              zip_error_strerror(zip_file_get_error(file_)) + ")");
    }
  }
  produced_ += static_cast<std::uint64_t>(got);
  // Charged before the size and ratio checks, so the archive-wide total includes these bytes even
  // when the member is then refused.
  budget_->charge(static_cast<std::uint64_t>(got), name_);
  if (produced_ > declaredSize_) {
    damaged("the zip member " + name_ + " is larger than the archive declares");
  }
  // The same per-member ratio test as open's, applied to the bytes actually produced rather than
  // to the declared size.
  if (produced_ > limits_.ratioFloor &&
      produced_ / std::max<std::uint64_t>(compressedSize_, 1) > limits_.maxRatio) {
    damaged("the zip member " + name_ + " inflates beyond the allowed compression ratio");
  }
  // For a piece-inflated member, an end of output before the declared size means the member is
  // shorter than declared.
  if (got == 0 && pieces_ && produced_ != declaredSize_) {
    damaged("the zip member " + name_ + " is smaller than the archive declares");
  }
  return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(const std::string& path, ZipLimits limits) : path_(path), limits_(limits) {
  int code = 0;
  // libzip's open errors are mapped to causes: a missing file becomes ENOENT, open and read
  // failures use errno or EIO when errno is zero, and anything that is not a zip archive is
  // reported as damaged.
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (archive_ == nullptr) {
    switch (code) {
      case ZIP_ER_NOENT:
        throw std::system_error(ENOENT, std::generic_category());
      case ZIP_ER_OPEN:
      case ZIP_ER_READ:
        throw std::system_error(errno ? errno : EIO, std::generic_category());
      case ZIP_ER_NOZIP:
        throw FormatError(FailureKind::Damaged,
                          "the zip archive is truncated or its directory is missing");
      default:
        throw FormatError(FailureKind::Damaged,
                          "the zip archive is damaged (" + zipErrorText(code) + ")");
    }
  }
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  // A negative count is libzip's error result. The archive is discarded by hand because the
  // destructor does not run when the constructor throws.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxMembers) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw FormatError(FailureKind::Damaged, "the zip archive holds too many members");
  }
  // Any failure in checking the layout discards the archive for the same reason before the error
  // is passed on.
  try {
    readLayout(static_cast<std::uint64_t>(count));
  } catch (...) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw;
  }
}

void ZipArchive::readLayout(std::uint64_t count) {
  // A second descriptor on the same path, read directly and apart from libzip's own handle.
  RawFile file(path_);
  archiveSize_ = file.size();
  budget_ = std::make_shared<InflationBudget>(limits_, archiveSize_);
  // The members as the library lists them must be the ones whose layout is checked.
  std::vector<StoredMember> stored = readDirectory(file, count);
  names_.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    // The raw name is compared byte for byte with the directory's. The ENC_GUESS name, which
    // libzip may convert to UTF-8, is the one shown in messages and used for lookups.
    const char* raw = zip_get_name(archive_, i, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    // comp_size is compared only when libzip marks it valid.
    if (raw == nullptr || stored[i].name != raw || zip_stat_index(archive_, i, 0, &st) != 0 ||
        ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != stored[i].compressed)) {
      brokenDirectory();
    }
    const char* guessed = zip_get_name(archive_, i, ZIP_FL_ENC_GUESS);
    std::string name = guessed ? guessed : "";
    names_.push_back(name);
    std::string key = normaliseName(name);
    // Exact duplicates after normalising are refused. For folded names, emplace keeps the first
    // member, so with "A.xml" and "a.xml" the folded key "a.xml" maps to the lower index.
    if (!exact_.emplace(key, static_cast<std::int64_t>(i)).second) {
      damaged("the zip archive holds two members named " + name);
    }
    folded_.emplace(foldCase(key), static_cast<std::int64_t>(i));
  }
  checkNoOverlap(file, stored);
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// An exact match wins over a case-folded one; -1 when neither exists.
std::int64_t ZipArchive::find(std::string_view name) const {
  std::string key = normaliseName(name);
  if (auto it = exact_.find(key); it != exact_.end()) return it->second;
  if (auto it = folded_.find(foldCase(key)); it != folded_.end()) return it->second;
  return -1;
}

std::unique_ptr<ZipMemberStream> ZipArchive::open(std::int64_t index) const {
  return open(index, false);
}

std::unique_ptr<ZipMemberStream> ZipArchive::openInPieces(std::int64_t index) const {
  return open(index, true);
}

std::unique_ptr<ZipMemberStream> ZipArchive::open(std::int64_t index, bool inPieces) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    damaged("the zip member " + names_.at(static_cast<std::size_t>(index)) + " cannot be read");
  }
  const std::string& name = names_.at(static_cast<std::size_t>(index));
  // A size or compressed size that libzip does not report counts as 0, which no limit below
  // refuses.
  std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  if (size > limits_.maxMemberSize) {
    damaged("the zip member " + name + " is larger than the allowed " +
            std::to_string(limits_.maxMemberSize >> 20) + " MiB");
  }
  // The ratio is tested on declared sizes, before anything is inflated.
  if (size > limits_.ratioFloor &&
      size / std::max<std::uint64_t>(compressed, 1) > limits_.maxRatio) {
    damaged("the zip member " + name + " inflates beyond the allowed compression ratio");
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    throw FormatError(FailureKind::PasswordProtected, "the zip member " + name + " is encrypted");
  }
  // A small member is inflated whole all the same: in one go it costs less than setting up
  // the pieces and the buffer a reader takes them through.
  if (inPieces && size > limits_.smallMemberSize && (st.valid & ZIP_STAT_COMP_METHOD) &&
      (st.valid & ZIP_STAT_CRC) && st.comp_method == ZIP_CM_DEFLATE) {
    // ZIP_FL_COMPRESSED makes libzip hand out the raw deflate bytes, which the PieceInflater
    // inflates and checks against st.crc itself.
    zip_file* raw = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (raw == nullptr) {
      damaged("the zip member " + name + " cannot be opened (" +
              zip_error_strerror(zip_get_error(archive_)) + ")");
    }
    auto pieces = std::make_unique<ZipMemberStream::PieceInflater>(raw, compressed, st.crc);
    return std::unique_ptr<ZipMemberStream>(
        new ZipMemberStream(std::move(pieces), name, size, compressed, limits_, budget_));
  }
  // Stored and deflated members whose sizes are both within wholeMemberSize are read into memory
  // at once, and their whole declared size is charged to the budget before inflation.
  if ((st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_CRC) &&
      (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE) &&
      size <= limits_.wholeMemberSize && compressed <= limits_.wholeMemberSize) {
    budget_->charge(size, name);
    return std::unique_ptr<ZipMemberStream>(new ZipMemberStream(
        name, inflateWhole(index, name, size, compressed, st.comp_method == ZIP_CM_STORE, st.crc),
        limits_));
  }
  // The remaining members go through libzip's own decompression: other methods, members without a
  // valid CRC or method, and members too large to read whole.
  zip_file* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    zip_error_t* error = zip_get_error(archive_);
    int code = zip_error_code_zip(error);
    // A compression or encryption method libzip cannot handle is reported as Unsupported rather
    // than damaged.
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) {
      throw FormatError(FailureKind::Unsupported,
                        "the zip member " + name + " uses a compression method not supported");
    }
    damaged("the zip member " + name + " cannot be opened (" + zip_error_strerror(error) + ")");
  }
  return std::unique_ptr<ZipMemberStream>(
      new ZipMemberStream(file, name, size, compressed, limits_, budget_));
}

// 0 when libzip cannot stat the member or does not know its size.
std::uint64_t ZipArchive::declaredSize(std::int64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
      !(st.valid & ZIP_STAT_SIZE)) {
    return 0;
  }
  return st.size;
}

MemberBytes ZipArchive::inflateWhole(std::int64_t index, const std::string& name,
                                     std::uint64_t size, std::uint64_t compressed, bool stored,
                                     std::uint32_t crc) const {
  // All compressed bytes are read in one call, and the handle is closed before any check so that
  // no error path leaks it.
  zip_file* raw = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
  if (raw == nullptr) {
    damaged("the zip member " + name + " cannot be opened (" +
            zip_error_strerror(zip_get_error(archive_)) + ")");
  }
  MemberBytes input = freshBuffer(static_cast<std::size_t>(compressed));
  // An empty member skips the read, so libzip is not given a zero-length buffer.
  zip_int64_t got = input.size == 0 ? 0 : zip_fread(raw, input.data.get(), input.size);
  zip_fclose(raw);
  if (got < 0 || static_cast<std::uint64_t>(got) != compressed) {
    damaged("the zip member " + name + " is cut short");
  }
  MemberBytes output;
  if (stored) {
    // A stored member's bytes are its content, so both sizes must agree, and the input buffer is
    // kept as the output.
    if (compressed != size) damaged("the zip member " + name + " has an inconsistent size");
    output = std::move(input);
  } else {
    output = freshBuffer(static_cast<std::size_t>(size));
    // One decompressor per thread: allocating one costs more than small members take.
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    // libdeflate_alloc_decompressor returns null when out of memory; this is reported the way a
    // failed new would be.
    if (!decompressor) throw std::bad_alloc();
    std::size_t produced = 0;
    libdeflate_result result =
        libdeflate_deflate_decompress(decompressor.get(), input.data.get(), input.size,
                                      output.data.get(), output.size, &produced);
    // The output buffer is exactly the declared size, so a stream needing more space is larger
    // than declared, while one producing fewer bytes fails the test below.
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      damaged("the zip member " + name + " is larger than the archive declares");
    }
    if (result != LIBDEFLATE_SUCCESS || produced != output.size) {
      damaged("the zip member " + name + " cannot be inflated (its data is corrupt)");
    }
  }
  // The CRC-32 covers the whole content, for stored and deflated members alike.
  if (libdeflate_crc32(0, output.data.get(), output.size) != crc)
    damaged("the zip member " + name + " fails its checksum (its data is corrupt)");
  return output;
}

// Reads the declared size, then tries to read one byte more; getting one means the member is
// longer than declared. The result is cut to the bytes actually read.
std::string ZipArchive::readAll(std::int64_t index, std::size_t limit) const {
  auto stream = open(index);
  if (stream->size() > limit) damaged("the zip member " + stream->name() + " is too large");
  std::string out;
  out.resize(static_cast<std::size_t>(stream->size()));
  std::size_t filled = 0;
  while (filled < out.size()) {
    std::size_t got = stream->read(out.data() + filled, out.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  char extra;
  if (stream->read(&extra, 1) != 0) damaged("the zip member " + stream->name() + " is too large");
  out.resize(filled);
  return out;
}

// A target that starts with '/' is taken from the package root; otherwise it is relative to the
// source part's folder. For example, "xl/workbook.xml" with "../docProps/app.xml" joins to
// "xl/../docProps/app.xml", which resolves to "docProps/app.xml". A ".." at the root is dropped,
// so "/../a" gives "a", and the result never starts with '/'.
std::string resolvePartPath(std::string_view sourcePart, std::string_view target) {
  std::string t(target);
  std::replace(t.begin(), t.end(), '\\', '/');
  std::string base;
  if (t.empty() || t[0] != '/') {
    std::string src(sourcePart);
    std::size_t slash = src.rfind('/');
    base = slash == std::string::npos ? std::string() : src.substr(0, slash + 1);
  }
  std::vector<std::string> parts;
  std::string joined = base + t;
  std::size_t pos = 0;
  // The <= lets the piece after the last slash be handled; empty pieces from "//" or a trailing
  // slash are skipped.
  while (pos <= joined.size()) {
    std::size_t next = joined.find('/', pos);
    if (next == std::string::npos) next = joined.size();
    std::string piece = joined.substr(pos, next - pos);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    pos = next + 1;
  }
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace lexitally::workbook
