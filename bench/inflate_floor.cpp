// lexitally-bench-inflate-floor: the least work any workbook reader must do, namely opening each
// .xlsx and inflating its worksheet and shared-string XML (an .ods: its content.xml), with the
// fastest inflater at hand and no parsing at all. The benchmark states every reader's time as a
// multiple of this floor.

#include <libdeflate.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Members bigger than this are refused instead of allocated: a damaged directory must not ask
// for terabytes.
constexpr zip_uint64_t kMaxMemberSize = zip_uint64_t{4} << 30;

// Run-wide counters that main prints once every workbook is done; files rises only after all of a
// workbook's counted members were inflated without error.
struct Totals {
  std::uint64_t files = 0;
  std::uint64_t members = 0;
  std::uint64_t inflatedBytes = 0;
  // Every inflated byte feeds this sum, so the compiler cannot drop the inflation as unused.
  std::uint64_t byteSum = 0;
};

// Chooses the members a reader must inflate: the shared strings, an .ods content.xml, and XML
// files lying directly in xl/worksheets/. For example, "xl/worksheets/sheet1.xml" counts,
// "xl/worksheets/_rels/sheet1.xml.rels" fails the ".xml" test, and "xl/worksheets/sub/a.xml" has a
// slash after the prefix, so it is left out.
bool isCountedMember(std::string_view name) {
  if (name == "xl/sharedStrings.xml" || name == "content.xml") return true;
  constexpr std::string_view kSheets = "xl/worksheets/";
  if (!name.starts_with(kSheets) || !name.ends_with(".xml")) return false;
  return name.find('/', kSheets.size()) == std::string_view::npos;
}

// A buffer that only grows, and is not zeroed when it does, so its cost is paid once per run.
class Buffer {
 public:
  // A larger request replaces the block, so earlier contents are lost and pointers from earlier
  // calls dangle. A first request of zero returns null.
  std::uint8_t* reserve(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t capacity_ = 0;
};

// One decompressor and two reusable buffers serve every workbook of the run; copying is deleted
// because the destructor frees the decompressor.
class Inflater {
 public:
  Inflater() : decompressor_(libdeflate_alloc_decompressor()) {
    if (decompressor_ == nullptr) throw std::runtime_error("out of memory");
  }
  ~Inflater() { libdeflate_free_decompressor(decompressor_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // zip_discard closes the archive without writing anything, and it runs on both the normal and
  // the exceptional path, so a failing member never leaks the handle.
  void inflateWorkbook(const char* path, Totals& totals) {
    int errorCode = 0;
    zip_t* archive = zip_open(path, ZIP_RDONLY, &errorCode);
    if (archive == nullptr) {
      zip_error_t error;
      zip_error_init_with_code(&error, errorCode);
      const std::string message = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw std::runtime_error(message);
    }
    try {
      const zip_int64_t count = zip_get_num_entries(archive, 0);
      for (zip_int64_t index = 0; index < count; ++index) {
        const auto entry = static_cast<zip_uint64_t>(index);
        const char* name = zip_get_name(archive, entry, 0);
        if (name != nullptr && isCountedMember(name)) inflateMember(archive, entry, name, totals);
      }
    } catch (...) {
      zip_discard(archive);
      throw;
    }
    zip_discard(archive);
    ++totals.files;
  }

 private:
  // The member's raw bytes are read with ZIP_FL_COMPRESSED and inflated by libdeflate rather than
  // by libzip's own inflater. A stored member is summed exactly as it was read.
  void inflateMember(zip_t* archive, zip_uint64_t index, const char* name, Totals& totals) {
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0) fail(name, zip_strerror(archive));
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    // Both buffers are sized from these figures before any byte is read, so a member whose sizes
    // are unknown cannot be handled.
    if ((stat.valid & needed) != needed) fail(name, "sizes unknown");
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      fail(name, "encrypted");
    }
    // Bounds both allocations, so a damaged directory entry cannot request an enormous buffer.
    if (stat.size > kMaxMemberSize || stat.comp_size > kMaxMemberSize) fail(name, "too large");
    if (stat.comp_method != ZIP_CM_DEFLATE && stat.comp_method != ZIP_CM_STORE) {
      fail(name, "compression method not deflate");
    }

    std::uint8_t* raw = compressed_.reserve(stat.comp_size);
    zip_file_t* file = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
    if (file == nullptr) fail(name, zip_strerror(archive));
    const zip_int64_t read = zip_fread(file, raw, stat.comp_size);
    zip_fclose(file);
    // The buffer is not zeroed, so a short read would leave unset bytes at its end that the sum
    // would then read.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.comp_size) fail(name, "short read");

    const std::uint8_t* data = raw;
    if (stat.comp_method == ZIP_CM_DEFLATE) {
      std::uint8_t* out = inflated_.reserve(stat.size);
      std::size_t produced = 0;
      const libdeflate_result result = libdeflate_deflate_decompress(
          decompressor_, raw, stat.comp_size, out, stat.size, &produced);
      // A stream that produces fewer than stat.size bytes would leave part of the output buffer
      // unwritten, so that case is refused.
      if (result != LIBDEFLATE_SUCCESS || produced != stat.size) {
        fail(name, "damaged deflate stream");
      }
      data = out;
    }

    // The sum covers every output byte, which keeps the inflation from being optimised away.
    std::uint64_t sum = 0;
    for (zip_uint64_t i = 0; i < stat.size; ++i)
      sum += data[i];
    totals.byteSum += sum;
    totals.inflatedBytes += stat.size;
    ++totals.members;
  }

  // Marked noreturn, so each check above can call it without an else branch. The member name
  // prefixes the message.
  [[noreturn]] static void fail(const char* member, const std::string& reason) {
    throw std::runtime_error(std::string(member) + ": " + reason);
  }

  libdeflate_decompressor* decompressor_;
  Buffer compressed_;
  Buffer inflated_;
};

}  // namespace

// Exits 2 when no file is given and 1 on the first workbook that fails, skipping the rest. The
// outer catch covers the Inflater constructor's out-of-memory throw.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: lexitally-bench-inflate-floor FILE.xlsx...\n");
    return 2;
  }
  Totals totals;
  try {
    Inflater inflater;
    for (int i = 1; i < argc; ++i) {
      try {
        inflater.inflateWorkbook(argv[i], totals);
      } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "lexitally-bench-inflate-floor: %s: %s\n", argv[i], error.what());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lexitally-bench-inflate-floor: %s\n", error.what());
    return 1;
  }
  std::printf("inflated %llu bytes from %llu members of %llu workbooks (byte sum %llu)\n",
              static_cast<unsigned long long>(totals.inflatedBytes),
              static_cast<unsigned long long>(totals.members),
              static_cast<unsigned long long>(totals.files),
              static_cast<unsigned long long>(totals.byteSum));
  return 0;
}
