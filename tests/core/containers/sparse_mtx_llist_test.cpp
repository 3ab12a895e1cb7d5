/*
 * Exercises the cell pool of SPARSE_MTX_LLIST in several storage kinds: growing, shrinking, adding
 * from the front or the end, converting linked rows to coordinates, failing allocations and
 * printing. Cell k is the index pair IX(1, k), IX(2, k) with the value X(k); LX counts the cells
 * in use and SIZE the cells there is room for. The tests fill a pool through the add calls, take a
 * snapshot with cells() where nothing may change, and tie the counts to the arrays with
 * expect_invariants(). Errors gather in an ERROR_HANDLER, whose message count tells a refused call
 * from an accepted one.
 */
#include "core/containers/sparse_mtx_llist_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/alloc_point.hpp"

namespace miv {
namespace {

// Lifts the allocation settings when the test ends. A failing ASSERT returns from the test body at
// once, and an injection still armed then would hit a later test in the same process.
struct AllocGuard {
  ~AllocGuard() {
    inject_allocation_failure(0);
    limit_allocation_size(0);
  }
};

struct Cell {
  i8 a, b;
  wp x;
  bool operator==(const Cell&) const = default;
};

// Cells first ... last as (IX(1,k), IX(2,k), X(k)).
std::vector<Cell> cells(const SPARSE_MTX_LLIST& m, i8 first, i8 last) {
  std::vector<Cell> out;
  // A matrix without values reads as 0.0, so patterns and valued matrices compare through the same
  // type.
  for (i8 k = first; k <= last; ++k) out.push_back({m.IX(1, k), m.IX(2, k), m.X.allocated() ? m.X(k) : 0.0});
  return out;
}

// Ties the counts to the arrays: LX lies in 0 ... SIZE, and an allocated array has exactly SIZE
// columns or elements. X may be missing at any size, as in a pattern without values, while a
// missing IX requires SIZE = 0.
void expect_invariants(const SPARSE_MTX_LLIST& m) {
  EXPECT_GE(m.LX, 0);
  EXPECT_LE(m.LX, m.SIZE);
  if (m.IX.allocated()) {
    EXPECT_EQ(m.IX.rows(), 2);
    EXPECT_EQ(m.IX.columns(), m.SIZE);
  } else {
    EXPECT_EQ(m.SIZE, 0);
  }
  if (m.X.allocated()) {
    EXPECT_EQ(m.X.size(), m.SIZE);
  }
}

// Symmetric 3 x 3 lower triangle by linked rows: row heads 1..3 hold the
// diagonals; row 2 gets (2,1) and row 3 gets (3,1), (3,2) inserted in front.
SPARSE_MTX_LLIST three_rows(ERROR_HANDLER& eh) {
  SPARSE_MTX_LLIST m;
  // The diagonals go in first because the chain of row r has to start at cell r; link 0 ends a
  // chain.
  for (i8 r = 1; r <= 3; ++r) m.SPMT_ADD(eh, r, 10.0 * r + r, 0);
  // row 2: column 1 in front of the diagonal: move the head into a new cell
  auto insert_front = [&](i8 head, i8 column, wp value) {
    i8 p = 0;
    // The old head content moves to a new cell before the head is overwritten, so the row still
    // starts at cell `head`. For (3, 2, 32.0), cell 5 receives column 3 with 33.0 and cell 3
    // becomes column 2 linked to cell 5.
    m.SPMT_ADD(eh, m.IX(1, head), m.X(head), m.IX(2, head), &p);
    m.IX(1, head) = column;
    m.X(head) = value;
    m.IX(2, head) = p;
  };
  insert_front(2, 1, 21.0);
  // Column 2 goes in before column 1 since each insertion lands in front: row 3 ends as columns 1,
  // 2, 3 in cells 3, 6, 5.
  insert_front(3, 2, 32.0);
  insert_front(3, 1, 31.0);
  return m;
}

// With with_code unset, the number is shown unless a descriptive name is asked for. The kind -999
// has a name of its own, whereas 7 matches none and gives <UNKNOWN>.
TEST(SparseMatrix, StorageKindNames) {
  struct Case {
    i8 kind;
    std::optional<bool> with_code, descriptive;
    const char* expect;
  } cases[] = {
      {1, {}, {}, "sm_linked_list (1)"},
      {1, {}, true, "linked list"},
      {2, {}, {}, "sm_compressed (2)"},
      {3, {}, true, "compressed reverse"},
      {4, false, {}, "sm_sparse"},
      {4, true, true, "sparse (4)"},
      {-999, {}, {}, "sm_unknown (-999)"},
      {-999, {}, true, "unknown"},
      {7, {}, {}, "<UNKNOWN> (7)"},
      {7, {}, true, "<UNKNOWN>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(SPMT_STORAGE_KIND_NAME(c.kind, c.with_code, c.descriptive), c.expect);
  }
}

TEST(SparseMatrix, ReserveAndAddGrowth) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESERVE(eh, 3);
  EXPECT_EQ(m.SIZE, 10);
  EXPECT_EQ(m.STORAGE_KIND, sm_linked_list);
  EXPECT_TRUE(m.X.allocated());
  for (i8 k = 1; k <= 10; ++k) m.SPMT_ADD(eh, k, 0.5 * static_cast<wp>(k), 0);
  // With more = false the 5 is a total, which the 10 cells already cover; counted on top of the 10
  // in use it would need 15.
  m.SPMT_RESERVE(eh, 5, {.more = false});
  EXPECT_EQ(m.SIZE, 10) << "room for 10 in all is there";

  i8 position = 0;
  // Starts at -1 so that the 0 expected below must come from the call. Cells of a linked list stay
  // in place when the pool grows, which keeps the stored links valid.
  i8 shift = -1;
  m.SPMT_ADD(eh, 42, 4.2, std::nullopt, &position, &shift);
  EXPECT_EQ(position, 11);
  EXPECT_EQ(shift, 0);
  EXPECT_GE(m.SIZE, 20);
  EXPECT_EQ(m.IX(2, 11), -1) << "added without a link";
  EXPECT_EQ(cells(m, 10, 11), (std::vector<Cell>{{10, 0, 5.0}, {42, -1, 4.2}}));
  EXPECT_EQ(m.IX(1, 1), 1);
  expect_invariants(m);

  // Appending many cells keeps the number of pool growths logarithmic.
  int growths = 0;
  // Doubling from 20 passes 100011 cells after 13 growths (20 * 2^13 = 163840), within the bound
  // of 14; a fixed step of 10 cells would take about 10000.
  for (i8 k = 1; k <= 100000; ++k) {
    const i8 before = m.SIZE;
    m.SPMT_ADD(eh, k, 1.0, 0);
    if (m.SIZE != before) ++growths;
  }
  EXPECT_LE(growths, 14);
  EXPECT_EQ(m.LX, 100011);
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(SparseMatrix, CompressedReverseGrowthAndShrink) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  // This kind fills its pool from the end: the cells in use are SIZE - LX + 1 ... SIZE, and those
  // in front of them carry SPMT_FREE_CELL.
  m.SPMT_RESIZE_TO(eh, 12, {.kind = sm_compressed_reverse});
  ASSERT_EQ(m.SIZE, 12);
  for (i8 k = 1; k <= 12; ++k) EXPECT_EQ(m.IX(2, k), SPMT_FREE_CELL);
  i8 p = 0;
  m.SPMT_ADD(eh, 100, 1.0, std::nullopt, &p);
  EXPECT_EQ(p, 12);
  m.SPMT_ADD(eh, 101, 2.0, std::nullopt, &p);
  EXPECT_EQ(p, 11);
  for (i8 k = 3; k <= 12; ++k) m.SPMT_ADD(eh, 97 + k, static_cast<wp>(k));
  ASSERT_EQ(m.LX, 12);
  const auto before = cells(m, 1, 12);

  i8 shift = 0;
  // The pool is full, so this add grows it from 12 to 24. Old cell k moves to k + 12 and the new
  // cell lands just in front, at 12. A caller that kept positions has to add shift to them.
  m.SPMT_ADD(eh, 500, 50.0, std::nullopt, &p, &shift);
  EXPECT_EQ(m.SIZE, 24);
  EXPECT_EQ(shift, 12) << "the cells in use moved to the end of the larger pool";
  EXPECT_EQ(p, 12);
  for (i8 k = 1; k <= 12; ++k) {
    EXPECT_EQ(m.IX(1, k + 12), before[static_cast<std::size_t>(k - 1)].a);
    EXPECT_EQ(m.X(k + 12), before[static_cast<std::size_t>(k - 1)].x);
  }
  for (i8 k = 1; k <= 11; ++k) EXPECT_EQ(m.IX(2, k), SPMT_FREE_CELL);
  expect_invariants(m);

  SPARSE_MTX_LLIST r;
  r.SPMT_RESIZE_TO(eh, 20, {.kind = sm_compressed_reverse});
  for (i8 k = 1; k <= 5; ++k) r.SPMT_ADD(eh, k, static_cast<wp>(k));  // cells 20, 19, ... 16
  // Shrinking drops the free cells in front: cells 16 ... 20 become 1 ... 5. Cell 20 was filled
  // first, so the columns now read 5, 4, 3, 2, 1.
  r.SPMT_SHRINK(eh);
  ASSERT_EQ(r.SIZE, 5);
  for (i8 k = 1; k <= 5; ++k) {
    EXPECT_EQ(r.IX(1, k), 6 - k);
    EXPECT_EQ(r.X(k), static_cast<wp>(6 - k));
  }
  expect_invariants(r);
  EXPECT_EQ(eh.n_messages, 0);
}

// SPMT_ADD_REVERSE stays within the room there is, where SPMT_ADD would grow the pool. A refusal
// reports an error and leaves the position, LX and the cells as they were.
TEST(SparseMatrix, AddReverse) {
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESERVE(eh, 10, {.kind = sm_compressed_reverse});
  i8 p = 0;
  m.SPMT_ADD_REVERSE(eh, 7, 0.7, p);
  EXPECT_EQ(p, 10);
  for (i8 k = 2; k <= 10; ++k) m.SPMT_ADD_REVERSE(eh, k, 0.0, p);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(eh.n_messages, 0);

  p = -5;
  const auto before = cells(m, 1, 10);
  m.SPMT_ADD_REVERSE(eh, 99, 9.9, p);
  ASSERT_EQ(eh.n_messages, 1) << "a full pool is refused";
  EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
  EXPECT_EQ(eh.message(1).message, "no free cell is left to add from the end, LX = 10, SIZE = 10");
  EXPECT_EQ(eh.message(1).routine, "SPMT_ADD_REVERSE");
  EXPECT_EQ(p, -5);
  EXPECT_EQ(m.LX, 10);
  EXPECT_EQ(cells(m, 1, 10), before);

  ERROR_HANDLER eh2;
  SPARSE_MTX_LLIST pattern;
  pattern.SPMT_RESERVE(eh2, 10, {.kind = sm_compressed_reverse, .with_values = false});
  EXPECT_FALSE(pattern.X.allocated());
  // Ten cells are free here, yet the add is refused because there is no X to take the value.
  pattern.SPMT_ADD_REVERSE(eh2, 1, 1.0, p);
  ASSERT_EQ(eh2.n_messages, 1);
  EXPECT_EQ(pattern.LX, 0);
}

TEST(SparseMatrix, ConvertLinkedRowsToCoordinates) {
  ERROR_HANDLER eh;
  {
    SCOPED_TRACE("two rows");
    SPARSE_MTX_LLIST m;
    m.SPMT_ADD(eh, 1, 1.5, 0);
    // Cell 2 heads row 2 and links to cell 3 before that cell is filled. The add stores the link
    // as given, and the chain is whole by the time it is converted.
    m.SPMT_ADD(eh, 1, 2.5, 3);
    m.SPMT_ADD(eh, 2, 3.5, 0);
    m.SPMT_CONVERT_TO(eh, sm_sparse, 2);
    EXPECT_EQ(m.STORAGE_KIND, sm_sparse);
    EXPECT_EQ(m.SIZE, 3);
    // After conversion IX(1, k) is the row and IX(2, k) the column, where the linked form held the
    // column and the link.
    EXPECT_EQ(cells(m, 1, 3), (std::vector<Cell>{{1, 1, 1.5}, {2, 1, 2.5}, {2, 2, 3.5}}));
    expect_invariants(m);
  }
  {
    SCOPED_TRACE("lower triangle built by front insertion");
    auto m = three_rows(eh);
    m.SPMT_CONVERT_TO(eh, sm_sparse, 3);
    EXPECT_EQ(cells(m, 1, 6), (std::vector<Cell>{{1, 1, 11.0},
                                                 {2, 1, 21.0},
                                                 {2, 2, 22.0},
                                                 {3, 1, 31.0},
                                                 {3, 2, 32.0},
                                                 {3, 3, 33.0}}));
  }
  {
    SCOPED_TRACE("a matrix without values converts its pattern");
    SPARSE_MTX_LLIST m;
    m.SPMT_RESERVE(eh, 10, {.with_values = false});
    m.SPMT_ADD(eh, 1, std::nullopt, 0);
    m.SPMT_ADD(eh, 2, std::nullopt, 0);
    m.SPMT_CONVERT_TO(eh, sm_sparse, 2);
    EXPECT_FALSE(m.X.allocated());
    EXPECT_EQ(cells(m, 1, 2), (std::vector<Cell>{{1, 1, 0.0}, {2, 2, 0.0}}));
  }
  {
    SCOPED_TRACE("an empty matrix only changes its kind");
    SPARSE_MTX_LLIST m;
    m.SPMT_RESERVE(eh, 4);
    m.SPMT_CONVERT_TO(eh, sm_sparse, 4);
    EXPECT_EQ(m.STORAGE_KIND, sm_sparse);
    // With no cells in use the pool keeps its 10 cells instead of being trimmed to LX.
    EXPECT_EQ(m.SIZE, 10);
  }
  EXPECT_EQ(eh.n_messages, 0);
}

TEST(SparseMatrix, ConvertRefusesAndLeavesTheMatrix) {
  struct Case {
    const char* what;
    std::vector<Cell> pool;  // linked cells (column, link, value)
    i8 rows;
    std::string message;
  } cases[] = {
      {"a chain that loops", {{1, 0, 1.0}, {1, 3, 2.0}, {2, 2, 3.0}}, 2,
       "something went wrong, LX = 4, THIS%LX = 3"},
      {"more rows than cells", {{1, 0, 1.0}, {2, 0, 2.0}}, 3, "something went wrong, LX = 3, THIS%LX = 2"},
      {"a link outside the cells", {{1, 0, 1.0}, {1, 7, 2.0}, {2, 0, 3.0}}, 2,
       "row 2 links to cell 7, outside the cells in use 1 ... 3"},
      {"a cell added without a link", {{1, -1, 1.0}, {2, 0, 2.0}}, 2,
       "row 1 links to cell -1, outside the cells in use 1 ... 2"},
      {"cells on no chain", {{1, 0, 1.0}, {2, 0, 2.0}, {1, 0, 3.0}}, 2,
       "the chains of rows 1 ... 2 reach 2 of the 3 cells in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST m;
    // Broken chains can be built this way since the add does not check links. In the looping case
    // the walk counts cells 1, 2, 3 and 2 again, and is stopped at 4 with only 3 cells in use.
    for (const auto& cell : c.pool) m.SPMT_ADD(eh, cell.a, cell.x, cell.b);
    // Taken up to SIZE rather than LX, so that a partial conversion written into free cells would
    // show too.
    const auto before = cells(m, 1, m.SIZE);
    m.SPMT_CONVERT_TO(eh, sm_sparse, c.rows);
    ASSERT_EQ(eh.n_messages, 1);
    EXPECT_EQ(eh.message(1).etype, ETYPE_INTERNAL);
    EXPECT_TRUE(eh.terminate);
    EXPECT_EQ(eh.message(1).message, c.message);
    EXPECT_EQ(eh.message(1).routine, "SPMT_CONVERT_TO");
    EXPECT_EQ(m.STORAGE_KIND, sm_linked_list);
    EXPECT_EQ(cells(m, 1, m.SIZE), before);
  }
  ERROR_HANDLER eh;
  SPARSE_MTX_LLIST m;
  m.SPMT_RESERVE(eh, 10, {.kind = sm_compressed});
  m.SPMT_ADD(eh, 5, 1.0);
  m.SPMT_CONVERT_TO(eh, sm_sparse, 1);
  ASSERT_EQ(eh.n_messages, 1);
  EXPECT_EQ(eh.message(1).message, "the combination of converting sm_compressed (2) to sm_sparse (4) is not supported");
  EXPECT_EQ(m.STORAGE_KIND, sm_compressed);
}

// Failing the second allocation is the harder case: the index matrix has already been obtained
// when the values fail, and SIZE must still describe both arrays that the matrix holds.
TEST(SparseMatrix, FailedResizeKeepsCountsTrue) {
  AllocGuard guard;
  for (const i8 kind : {sm_linked_list, sm_compressed_reverse}) {
    for (const i8 failing : {1, 2}) {  // 1: the index matrix, 2: the values
      SCOPED_TRACE("kind " + std::to_string(kind) + ", allocation " + std::to_string(failing));
      ERROR_HANDLER eh;
      SPARSE_MTX_LLIST m;
      m.SPMT_RESIZE_TO(eh, 10, {.kind = kind});
      // Fills the pool to its last cell, so that the eleventh add must allocate.
      for (i8 k = 1; k <= 10; ++k) m.SPMT_ADD(eh, k, static_cast<wp>(k));
      const auto before = cells(m, 1, 10);
      inject_allocation_failure(failing);
      m.SPMT_ADD(eh, 11, 11.0);
      inject_allocation_failure(0);
      ASSERT_EQ(eh.n_messages, 1);
      EXPECT_EQ(eh.message(1).ecode, ehc_alloc_fail);
      expect_invariants(m);
      EXPECT_EQ(m.SIZE, 10);
      EXPECT_EQ(m.LX, 10);
      EXPECT_EQ(cells(m, 1, 10), before);
    }
  }
  {
    SCOPED_TRACE("without keep the matrix is left empty");
    ERROR_HANDLER eh;
    SPARSE_MTX_LLIST m;
    m.SPMT_RESERVE(eh, 10);
    m.SPMT_ADD(eh, 1, 1.0);
    EHT_INITIALISE(eh);
    inject_allocation_failure(2);
    // With keep = false the old cells are given up, so a failure leaves an empty matrix with both
    // counts at 0. The guard clears this injection when the test ends.
    m.SPMT_RESIZE_TO(eh, 40, {.keep = false});
    ASSERT_EQ(eh.n_messages, 1);
    expect_invariants(m);
    EXPECT_EQ(m.SIZE, 0);
    EXPECT_EQ(m.LX, 0);
  }
}

TEST(SparseMatrix, ResetAndShrink) {
  ERROR_HANDLER eh;
  auto m = three_rows(eh);
  m.SPMT_SHRINK(eh);
  EXPECT_EQ(m.SIZE, 6);
  EXPECT_EQ(m.IX(1, 6), 2);
  // Passing false empties the matrix but keeps its room for 6 cells; the plain call below also
  // frees both arrays. Neither changes the storage kind.
  m.SPMT_RESET(false);
  EXPECT_EQ(m.LX, 0);
  EXPECT_EQ(m.SIZE, 6);
  m.SPMT_RESET();
  EXPECT_EQ(m.SIZE, 0);
  EXPECT_FALSE(m.IX.allocated());
  EXPECT_FALSE(m.X.allocated());
  EXPECT_EQ(m.STORAGE_KIND, sm_linked_list);
  EXPECT_EQ(eh.n_messages, 0);
}


TEST(SparseMatrix, PrintLines) {
  using Lines = std::vector<std::string>;
  ERROR_HANDLER eh;
  const SPARSE_MTX_LLIST fresh;
  EXPECT_EQ(fresh.SPMT_PRINT_LINES(), (Lines{"Sparse Matrix: sm_unknown (-999)",
                                             " SIZE         :                     0",
                                             " LX           :                     0",
                                             " IX allocated :  F",
                                             " X allocated  :  F",
                                             " CIX allocated:  F"}));

  SPARSE_MTX_LLIST empty;
  empty.SPMT_RESERVE(eh, 10);
  // Trailing blanks of a marker or title are dropped before the dots are added.
  EXPECT_EQ(empty.SPMT_PRINT_LINES({.marker = "dump  "}), (Lines{"dump ...",
                                                                 "Sparse Matrix: sm_linked_list (1) ...",
                                                                 " No data was present",
                                                                 " Storage is oversized by:                    10",
                                                                 "... Sparse Matrix: sm_linked_list (1)",
                                                                 "... dump"}));

  SPARSE_MTX_LLIST m;
  m.SPMT_ADD(eh, 1, 1.5, 0);
  m.SPMT_ADD(eh, 12345, -2.25);
  // A linked cell prints as position, column, link and value. The oversize is SIZE - LX, here 10 -
  // 2 = 8.
  EXPECT_EQ(m.SPMT_PRINT_LINES({.title = "A  "}), (Lines{"A: sm_linked_list (1) ...",
                                                        "    1          1     0      1.50000",
                                                        "    2      12345    -1     -2.25000",
                                                        " Storage is oversized by:                     8",
                                                        "... A: sm_linked_list (1)"}));

  SPARSE_MTX_LLIST r;
  r.SPMT_RESERVE(eh, 10, {.kind = sm_compressed_reverse});
  r.SPMT_ADD(eh, 4, 0.5);
  r.SPMT_ADD(eh, 5, 1e6);
  // The cells in use are 9 and 10, numbered 1 and 2 unless show_positions is set. As 1000000.00000
  // the value 1e6 needs 13 characters, one more than F12.5 allows.
  const auto ordinals = r.SPMT_PRINT_LINES();
  ASSERT_EQ(ordinals.size(), 5u);
  EXPECT_EQ(ordinals[1], "    1          5 ************") << "a value too wide for F12.5 fills its field with asterisks";
  EXPECT_EQ(ordinals[2], "    2          4      0.50000");
  const auto positions = r.SPMT_PRINT_LINES({.show_positions = true, .real_format = "E11.4", .integer_format = "I3"});
  EXPECT_EQ(positions[1], "  9        5  0.1000E+07");
  EXPECT_EQ(positions[2], " 10        4  0.5000E+00");

  SPARSE_MTX_LLIST c;
  c.SPMT_RESERVE(eh, 10, {.kind = sm_compressed, .with_values = false});
  c.SPMT_ADD(eh, 7);
  EXPECT_EQ(c.SPMT_PRINT_LINES()[1], "    1          7") << "a matrix without values prints its indices";
  EXPECT_EQ(eh.n_messages, 0);
}

}  // namespace
}  // namespace miv
