// The inverse cell store of the additive-plus-dominance pedigree method: the
// inverse of the additive relationship matrix in rows of linked cells (row j
// starts at head cell j, columns ascending, the diagonal last), the addition
// of one individual's terms, its copy into the sparse known matrix "NRM",
// and the text files of the method's matrices.
// Holds DOMINANCE_CELL_CAPACITY, DOMINANCE_CELLS_ALLOCATE, DOMINANCE_START_ROW,
//   L_ADD_INVERSE_TERMS, L_COPY_CELLS_TO_NRM, MATRIX_FILE_NAME, L_WRITE_MATRIX_FILE.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

struct DOMINANCE_CELL {
  i8 col = 0;   // column of the element
  i8 next = 0;  // next cell of the row, 0 ends it
  wp value = 0.0;
};

// Cell k at cell[k]; cell[0] is not used.  Cells 1 ... n are the row heads;
// NNZ counts the cells in use (the heads included).
struct DOMINANCE_CELLS {
  std::vector<DOMINANCE_CELL> cell;
  i8 NNZ = 0;
};

// Cells of a store for n entries: every individual takes at most three cells
// besides its head, so 20 n always suffices.
constexpr i8 DOMINANCE_CELL_CAPACITY(i8 n) noexcept { return 20 * n; }

// A store of 20 n zeroed cells with NNZ = n.  An allocation failure is
// recorded (ehc_alloc_fail, 20 n) and leaves the store empty.
void DOMINANCE_CELLS_ALLOCATE(ERROR_HANDLER& eh, DOMINANCE_CELLS& c, i8 n);

// Row j starts afresh as its diagonal 1 / (1 + F_j).
inline void DOMINANCE_START_ROW(DOMINANCE_CELLS& c, i8 j, wp diag_a) {
  DOMINANCE_CELL& h = c.cell[static_cast<std::size_t>(j)];
  h.col = j;
  h.value = 1.0 / diag_a;
}

// Adds individual j's terms with f = 1 / d_j for its parents p < q (q = 0 for
// one parent, q = p for selfing) with coefficients c_p and c_q (c_q unused
// unless q > p): c_p² f to (p, p), c_p c_q f to (q, p), c_q² f to (q, q), and
// row j becomes (j, p) = -c_p f, (j, q) = -c_q f, (j, j) = f.  An element
// (q, p) not yet stored is inserted in column order by copying the cell it
// goes in front of into the next free cell.
void L_ADD_INVERSE_TERMS(DOMINANCE_CELLS& c, i8 p, i8 q, i8 j, wp f, wp c_p, wp c_q);

// Makes `entry` anew as the sparse known matrix "NRM" of order n holding the
// store's rows in link order (row starts, then columns; values).  A count
// that differs between the two walks over the rows is an internal error.
void L_COPY_CELLS_TO_NRM(ERROR_HANDLER& eh, i8 n, AINV_MTX& entry, const DOMINANCE_CELLS& c);

// Form codes of the matrix files.
inline constexpr i8 MATRIX_FILE_VECTOR = 1;    // ".div": one value a line (G15.8)
inline constexpr i8 MATRIX_FILE_TRIANGLE = 2;  // ".giv": row, column (I6 each) and value (G16.8)

// The name of a matrix file: the root without trailing blanks, "_", the
// letter and the extension of the form.
std::string MATRIX_FILE_NAME(std::string_view root, char letter, i8 form);

// Writes `values` (n values, or a packed lower triangle of order n stored row
// by row) to the file named above, replacing a file of that name.  The
// triangle form writes every diagonal element and the non-zero ones below
// it.  A file that cannot be opened or written is a terminating error.
void L_WRITE_MATRIX_FILE(ERROR_HANDLER& eh, std::span<const wp> values, i8 n, i8 form, char letter,
                         std::string_view root);

}  // namespace miv
