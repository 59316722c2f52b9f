#include "workbook/shared_string_table.h"

#include <algorithm>
#include <cstring>

#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

// The text and its index together: a flood of empty strings costs memory through the index
// alone. (An entry takes eight bytes; the bound counts sixteen, as it always has.)
constexpr std::size_t kIndexBytes = 16;
constexpr std::size_t kFloor = std::size_t{128} << 20;
constexpr std::uint64_t kPerPackageByte = 20;

}  // namespace

void SharedStringTable::setPackageSize(std::uint64_t packageSize) {
  std::uint64_t scaled = packageSize > kMaxSharedStringBytes / kPerPackageByte
                             ? kMaxSharedStringBytes
                             : packageSize * kPerPackageByte;
  limit_ = std::min<std::uint64_t>(kMaxSharedStringBytes, std::max<std::uint64_t>(kFloor, scaled));
}

void SharedStringTable::add(std::string_view text) {
  if (taken_ + kIndexBytes * (index_.size() + 1) > limit_)
    damaged("the shared strings are too large");
  if (text.empty()) {
    index_.emplace_back();
    return;
  }
  if (blocks_.empty() || blockUsed_ + text.size() > kBlockBytes) {
    // What is left of the current block stays unused; it counts against the bound.
    if (taken_ + kBlockBytes + kIndexBytes * index_.size() > limit_)
      damaged("the shared strings are too large");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
    blockUsed_ = 0;
    taken_ += kBlockBytes;
  }
  std::memcpy(blocks_.back().get() + blockUsed_, text.data(), text.size());
  index_.push_back(static_cast<std::uint64_t>(blocks_.size() - 1) << (kLengthBits + kOffsetBits) |
                   static_cast<std::uint64_t>(blockUsed_) << kLengthBits | text.size());
  blockUsed_ += text.size();
}

}  // namespace lexitally::workbook
