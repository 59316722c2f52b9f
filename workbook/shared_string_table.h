#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "workbook/sheet_limits.h"

namespace lexitally::workbook {

// The shared strings of an Office Open XML package (XML or binary), held in blocks of text
// that never move, so that the bound is checked before memory grows and no block is copied
// as the table grows. Adding past the bound makes the workbook damaged.
class SharedStringTable {
 public:
  // Bounds the table by the size of the package it comes from: a real table packs to far
  // less than a twentieth, and a small hostile file cannot make a read take hundreds of MiB.
  void setPackageSize(std::uint64_t packageSize);
  // `text` is a cell's text, already cut to the cell limit.
  void add(std::string_view text);

  std::size_t size() const { return index_.size(); }
  std::string_view at(std::size_t i) const {
    std::uint64_t entry = index_[i];
    auto length = static_cast<std::size_t>(entry & kLengthMask);
    if (length == 0) return {};
    return {blocks_[entry >> (kLengthBits + kOffsetBits)].get() +
                ((entry >> kLengthBits) & ((std::uint64_t{1} << kOffsetBits) - 1)),
            length};
  }

 private:
  static constexpr unsigned kOffsetBits = 18;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << kOffsetBits;
  static_assert(kBlockBytes >= 4 * kMaxCellCharacters, "a block holds any cell's text");
  // A string is found by its block, its place in the block and its length, in eight bytes.
  static constexpr unsigned kLengthBits = 18;
  static constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;
  static_assert(4 * kMaxCellCharacters <= kLengthMask, "the length of any cell's text fits");

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t taken_ = 0;  // bytes of the blocks
  std::deque<std::uint64_t> index_;
  std::size_t limit_ = kMaxSharedStringBytes;
};

}  // namespace lexitally::workbook
