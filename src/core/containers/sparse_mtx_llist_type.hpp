// SPARSE_MTX_LLIST: a sparse matrix held as a pool of cells, each cell two
// 8-byte indices (column k of the 2 x SIZE matrix IX) and a 64-bit value
// (X(k)), in one of four storage kinds:
//
//   kind                      cells in use            IX(1, k)   IX(2, k)
//   sm_linked_list         1  1 ... LX                column     next cell of the row, 0 at the
//                                                                end of the row, -1 added without link
//   sm_compressed          2  1 ... LX                index      (caller's)
//   sm_compressed_reverse  3  SIZE-LX+1 ... SIZE      index      (caller's); -99 marks a free cell
//   sm_sparse              4  1 ... LX                row        column
//   sm_unknown          -999  none
//
// Linked-list conventions, kept by the routines that insert cells and relied
// on by the conversion to coordinate form: the chain of row r starts at cell r
// (cells 1 ... n are the row heads, created first in row order, each holding
// the diagonal); every cell in use lies on exactly one chain; chains are in
// ascending column order with the diagonal last (the lower triangle by rows).
// A new cell is always appended at LX + 1.
//
// The pool grows in steps of at least 10 cells and by doubling after the first
// allocation (amortised constant appends, no allocation per cell); compressed
// reverse storage keeps its cells at the end of the pool so that growth moves
// them as one block and the callers add the reported shift to the positions
// they hold.  A matrix may be kept without values (X unallocated).
//
// Invariants: 0 <= LX <= SIZE; IX, when allocated, has 2 rows and SIZE
// columns; X, when allocated, has SIZE values.  They hold after a failed
// resize too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 sm_linked_list = 1;
inline constexpr i8 sm_compressed = 2;
inline constexpr i8 sm_compressed_reverse = 3;
inline constexpr i8 sm_sparse = 4;
inline constexpr i8 sm_unknown = -999;

// Marks a free cell of compressed-reverse storage in the second index row.
inline constexpr i8 SPMT_FREE_CELL = -99;

// The name of a storage kind: "sm_linked_list (1)" by default,
// "linked list" with descriptive; any other kind is "<UNKNOWN>".  with_code
// defaults to the opposite of descriptive [false].
std::string SPMT_STORAGE_KIND_NAME(i8 kind, std::optional<bool> with_code = std::nullopt,
                                   std::optional<bool> descriptive = std::nullopt);

struct SPMT_RESIZE_ARGS {
  std::optional<bool> exact;        // [false] at least n cells (growth rule); true: exactly n
  std::optional<i8> kind;           // [current kind, sm_unknown taken as sm_linked_list]
  std::optional<bool> with_values;  // [true for a new matrix, else whether X is allocated]
  std::optional<bool> keep;         // [whether IX is allocated] keep the cells in use
  std::optional<i8> index_fill;     // every index of the new pool before the kept cells go in
  std::optional<wp> value_fill;
};

struct SPMT_RESERVE_ARGS {
  std::optional<bool> more;         // [true] room for n cells beyond those in use; false: in all
  std::optional<i8> kind;
  std::optional<bool> with_values;
  i8* shift = nullptr;              // out: cells moved by the growth (compressed reverse), else 0
  std::optional<i8> index_fill;
  std::optional<wp> value_fill;
  std::optional<bool> exact;        // [false]
};

struct SPMT_PRINT_ARGS {
  std::optional<std::string_view> title;           // ["Sparse Matrix"]
  std::optional<bool> show_positions;              // [false] compressed reverse: pool positions, not ordinals
  std::optional<std::string_view> real_format;     // ["F12.5"]
  std::optional<std::string_view> integer_format;  // ["I5"]
  std::optional<std::string_view> marker;          // framing "marker ..." / "... marker"
};

class SPARSE_MTX_LLIST {
 public:
  i8 STORAGE_KIND = sm_unknown;
  fmatrix<i8> IX;  // 2 x SIZE: the two indices of each cell
  fvector<i8> CIX;  // a further index vector for the users; released on every resize
  fvector<wp> X;   // SIZE values; unallocated for a matrix kept without values
  i8 LX = 0;       // cells in use
  i8 SIZE = 0;     // cells allocated

  // Sets the pool to at least (exact: exactly) n cells, keeping the cells in
  // use: the first LX cells, or for compressed-reverse storage the last LX
  // cells, moved to the end of the new pool.  Free compressed-reverse cells
  // are marked SPMT_FREE_CELL unless an index fill is given.  On an allocation
  // failure the matrix keeps its cells (with keep) and its counts describe
  // the storage it holds; without keep it is left empty.
  void SPMT_RESIZE_TO(ERROR_HANDLER& eh, i8 n, const SPMT_RESIZE_ARGS& args = {});

  // Makes room for max(n, 10) cells beyond those in use (more, the default)
  // or in all.  A kind is applied only when the pool is resized.
  void SPMT_RESERVE(ERROR_HANDLER& eh, i8 n, const SPMT_RESERVE_ARGS& args = {});

  // Appends one cell (growing the pool when full) and returns its position:
  // LX after the add, or counted from the end for compressed-reverse storage.
  // A linked-list cell gets the link, or -1 without one.  The value is stored
  // when given and the matrix keeps values.
  void SPMT_ADD(ERROR_HANDLER& eh, i8 index, std::optional<wp> value = std::nullopt,
                std::optional<i8> link = std::nullopt, i8* position = nullptr, i8* shift = nullptr);

  // LX = 0; with release [true] also SIZE = 0 and the arrays released.  The
  // kind stays.
  void SPMT_RESET(std::optional<bool> release = std::nullopt) noexcept;

  // Writes the lines of SPMT_PRINT_LINES to standard output.
  void SPMT_PRINT(const SPMT_PRINT_ARGS& args = {}) const;
  std::vector<std::string> SPMT_PRINT_LINES(const SPMT_PRINT_ARGS& args = {}) const;

  // Cuts the pool to the cells in use; compressed-reverse cells end at 1 ... LX.
  void SPMT_SHRINK(ERROR_HANDLER& eh);

  // Changes the storage kind.  Only linked rows 1 ... n to coordinate form
  // (sm_sparse) is supported: cells follow the rows in order and each row
  // along its chain.  Broken chains (a chain longer than the cells in use, a
  // link outside them, cells on no chain) are internal errors and leave the
  // matrix as it was.
  void SPMT_CONVERT_TO(ERROR_HANDLER& eh, i8 kind, i8 n);

  // Appends one cell from the end of compressed-reverse storage kept with
  // values, in room the caller reserved; position receives the cell.  With no
  // free cell left, or no values kept, nothing is stored and an internal
  // error is recorded.
  void SPMT_ADD_REVERSE(ERROR_HANDLER& eh, i8 index, wp value, i8& position);

 private:
  // Brings IX, X and the counts back into agreement after a failed resize.
  void repair_after_failed_resize(bool reverse, bool values_step);
};

}  // namespace miv
