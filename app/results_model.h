#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "app/background_run.h"
#include "results/results_table.h"

namespace lexitally::app {

// The ResultsList: rows of text cells with a check state each, under captions that
// change with the count mode. A counting run appends to it; the exports read it.
//
// A run may bring millions of rows, so a row is kept small: its cells' texts live in large
// shared blocks, a cell the same as the one above it (a per-file row's path, a count) points
// at that one's text, and a Qt string is made only for the cells the view asks for. Rows
// reach the view in steps while a run appends them, growing with the list up to a bound:
// few steps for the view's work that is paid per step, none so large that taking it in
// stops the window.
class ResultsModel : public QAbstractTableModel,
                     public results::ResultsSink,
                     public results::ResultsView {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // No default arguments here: rowCount() and columnCount() without one are the
  // exports' view of the list.
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // What a counting run does. Appended rows are shown in batches, at publish().
  void appendRow(std::span<const std::string_view> cells) override;
  void setFirstCaption(const std::string& caption) override;
  // Shows the rows appended and not shown yet.
  void publish();
  // Appends and shows a batch of rows, as a run on a worker sends them.
  void appendRows(const RowBatch& rows);
  // Drops every row past the first `count`: what a stopped run had appended.
  void truncateRows(std::size_t count);
  // While frozen (a command runs), ticks cannot be changed: an export writes the rows as
  // they were ticked when it began.
  void setFrozen(bool frozen) { frozen_ = frozen; }

  // Selecting a count mode: no rows, the mode's captions.
  void setColumns(const std::vector<results::Column>& columns);
  // "Clear Results": no rows, the first caption "Results"; the columns stay.
  void clearRows();
  void removeRowAt(int row);
  void setTicked(int row, bool ticked);
  // The same for many rows at once, with one signal for the lot; ticks not while frozen.
  void removeRowsAt(std::vector<int> rows);
  void setTickedRows(const std::vector<int>& rows, bool ticked);

  // The rows shown as they stand now, for a command on the worker to read while the window
  // goes on: a later change to the list gives the list rows of its own first, so that the
  // rows taken here never change under the reader.
  class Rows {
   public:
    std::size_t size() const { return ticked_.size(); }
    std::string_view cell(std::size_t row, std::size_t column) const;
    bool ticked(std::size_t row) const { return ticked_[row] != 0; }

   private:
    friend class ResultsModel;
    // A cell is where its text starts in the slots (slot number, then place in the slot)
    // and its size, in one word: eight bytes a cell, whatever its text.
    using Cell = std::uint64_t;
    static constexpr int kSizeBits = 24;
    static constexpr int kSlotBits = 20;
    std::string_view text(Cell cell) const;

    std::size_t width_ = 0;  // cells per row: the columns when the rows began
    // In pieces, not one array: a long list grows without moving what it has.
    std::deque<Cell> cells_;
    std::vector<std::uint8_t> ticked_;
    // The start of each slot of text; a text longer than a slot gets a block of its own,
    // which takes as many slots in a row as it needs.
    std::vector<const char*> slots_;
    // Texts are never changed once written, so rows taken and the list share the blocks.
    std::vector<std::shared_ptr<char[]>> blocks_;
  };
  std::shared_ptr<const Rows> takeRows();

  std::size_t columnCount() const override { return captions_.size(); }
  std::string_view caption(std::size_t column) const override { return captions_.at(column); }
  // The rows shown; rows appended since the last step are not among them yet.
  std::size_t rowCount() const override { return shown_; }
  std::string_view cell(std::size_t row, std::size_t column) const override;
  bool ticked(std::size_t row) const override { return rows_->ticked_.at(row) != 0; }

 private:
  using Cell = Rows::Cell;
  // Stores a row behind the shown ones.
  void store(std::span<const std::string_view> cells);
  // A copy of `text` in the blocks, or the text of `above` when it is the same.
  Cell keep(Rows& rows, std::string_view text, const Cell* above);
  std::size_t storedRows() const { return rows_->ticked_.size(); }
  // The rows, to be changed: copied first while rows taken still read them.
  Rows& own();
  // Forgets every row and gives their memory back.
  void dropRows();

  std::vector<std::string> captions_;
  std::shared_ptr<Rows> rows_ = std::make_shared<Rows>();
  // The unused end of the last block, and where it starts in the slots; rows taken never
  // point into it.
  char* free_ = nullptr;
  std::size_t freeSize_ = 0;
  std::uint64_t freeAt_ = 0;
  std::size_t shown_ = 0;
  bool frozen_ = false;
};

}  // namespace lexitally::app
