#include "workbook/zip_archive.h"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

std::string normaliseName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t start = out.find_first_not_of('/');
  return start == std::string::npos ? std::string() : out.substr(start);
}

std::string foldCase(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Storage for `size` bytes, not cleared: every byte is written before it is read.
MemberBytes freshBuffer(std::size_t size) {
  return MemberBytes{std::unique_ptr<char[]>(new char[std::max<std::size_t>(size, 1)]), size};
}

std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace

ZipMemberStream::ZipMemberStream(zip_file* file, std::string name, std::uint64_t declaredSize,
                                 std::uint64_t compressedSize, const ZipLimits& limits)
    : file_(file),
      name_(std::move(name)),
      declaredSize_(declaredSize),
      compressedSize_(compressedSize),
      limits_(limits) {}

ZipMemberStream::ZipMemberStream(std::string name, MemberBytes content, const ZipLimits& limits)
    : content_(std::move(content)),
      name_(std::move(name)),
      declaredSize_(content_.size),
      compressedSize_(0),
      limits_(limits) {}

ZipMemberStream::~ZipMemberStream() {
  if (file_ != nullptr) zip_fclose(file_);
}

std::string_view ZipMemberStream::peek(std::size_t size) {
  if (file_ == nullptr) {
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

std::string_view ZipMemberStream::readInPlace(std::size_t size) {
  if (file_ != nullptr) return {};
  std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, content_.size - produced_));
  std::string_view bytes(content_.data.get() + produced_, n);
  produced_ += n;
  return bytes;
}

std::size_t ZipMemberStream::read(char* buffer, std::size_t size) {
  if (file_ == nullptr) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, content_.size - produced_));
    // An empty member has no storage at all: memcpy may not even be given its address.
    if (n == 0) return 0;
    std::memcpy(buffer, content_.data.get() + produced_, n);
    produced_ += n;
    return n;
  }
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
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left + 1));
  if (want == 0) return 0;
  zip_int64_t got = zip_fread(file_, buffer, want);
  if (got < 0) {
    damaged("the zip member " + name_ + " cannot be inflated (" +
            zip_error_strerror(zip_file_get_error(file_)) + ")");
  }
  produced_ += static_cast<std::uint64_t>(got);
  if (produced_ > declaredSize_) {
    damaged("the zip member " + name_ + " is larger than the archive declares");
  }
  if (produced_ > limits_.ratioFloor &&
      produced_ / std::max<std::uint64_t>(compressedSize_, 1) > limits_.maxRatio) {
    damaged("the zip member " + name_ + " inflates beyond the allowed compression ratio");
  }
  return static_cast<std::size_t>(got);
}

ZipArchive::ZipArchive(const std::string& path, ZipLimits limits) : path_(path), limits_(limits) {
  int code = 0;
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
  if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxMembers) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw FormatError(FailureKind::Damaged, "the zip archive holds too many members");
  }
  names_.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    std::string name = raw ? raw : "";
    names_.push_back(name);
    std::string key = normaliseName(name);
    exact_.emplace(key, i);
    folded_.emplace(foldCase(key), i);
  }
}

ZipArchive::~ZipArchive() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::int64_t ZipArchive::find(std::string_view name) const {
  std::string key = normaliseName(name);
  if (auto it = exact_.find(key); it != exact_.end()) return it->second;
  if (auto it = folded_.find(foldCase(key)); it != folded_.end()) return it->second;
  return -1;
}

std::unique_ptr<ZipMemberStream> ZipArchive::open(std::int64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
    damaged("the zip member " + names_.at(static_cast<std::size_t>(index)) + " cannot be read");
  }
  const std::string& name = names_.at(static_cast<std::size_t>(index));
  std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  if (size > limits_.maxMemberSize) {
    damaged("the zip member " + name + " is larger than the allowed " +
            std::to_string(limits_.maxMemberSize >> 20) + " MiB");
  }
  if (size > limits_.ratioFloor &&
      size / std::max<std::uint64_t>(compressed, 1) > limits_.maxRatio) {
    damaged("the zip member " + name + " inflates beyond the allowed compression ratio");
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    throw FormatError(FailureKind::PasswordProtected, "the zip member " + name + " is encrypted");
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) && (st.valid & ZIP_STAT_CRC) &&
      (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE) &&
      size <= limits_.wholeMemberSize && compressed <= limits_.wholeMemberSize) {
    return std::unique_ptr<ZipMemberStream>(new ZipMemberStream(
        name, inflateWhole(index, name, size, compressed, st.comp_method == ZIP_CM_STORE, st.crc),
        limits_));
  }
  zip_file* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (file == nullptr) {
    zip_error_t* error = zip_get_error(archive_);
    int code = zip_error_code_zip(error);
    if (code == ZIP_ER_COMPNOTSUPP || code == ZIP_ER_ENCRNOTSUPP) {
      throw FormatError(FailureKind::Unsupported,
                        "the zip member " + name + " uses a compression method not supported");
    }
    damaged("the zip member " + name + " cannot be opened (" + zip_error_strerror(error) + ")");
  }
  return std::unique_ptr<ZipMemberStream>(
      new ZipMemberStream(file, name, size, compressed, limits_));
}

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
  zip_file* raw = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
  if (raw == nullptr) {
    damaged("the zip member " + name + " cannot be opened (" +
            zip_error_strerror(zip_get_error(archive_)) + ")");
  }
  MemberBytes input = freshBuffer(static_cast<std::size_t>(compressed));
  zip_int64_t got = input.size == 0 ? 0 : zip_fread(raw, input.data.get(), input.size);
  zip_fclose(raw);
  if (got < 0 || static_cast<std::uint64_t>(got) != compressed) {
    damaged("the zip member " + name + " is cut short");
  }
  MemberBytes output;
  if (stored) {
    if (compressed != size) damaged("the zip member " + name + " has an inconsistent size");
    output = std::move(input);
  } else {
    output = freshBuffer(static_cast<std::size_t>(size));
    // One decompressor per thread: allocating one costs more than small members take.
    thread_local std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor) throw std::bad_alloc();
    std::size_t produced = 0;
    libdeflate_result result =
        libdeflate_deflate_decompress(decompressor.get(), input.data.get(), input.size,
                                      output.data.get(), output.size, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
      damaged("the zip member " + name + " is larger than the archive declares");
    }
    if (result != LIBDEFLATE_SUCCESS || produced != output.size) {
      damaged("the zip member " + name + " cannot be inflated (its data is corrupt)");
    }
  }
  if (libdeflate_crc32(0, output.data.get(), output.size) != crc)
    damaged("the zip member " + name + " fails its checksum (its data is corrupt)");
  return output;
}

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
