// The working state of the equation ordering and the operations on it: the
// symmetric ordering graph built from the coefficient matrix, degrees,
// supervariables (equations with one coupling pattern, eliminated together),
// per-equation marks, the three position markers and the moves that give
// equations their positions; the pivot elimination step (W7KEAB) and the
// orders of a designated two-factor block.
//
// EQN_ORDER (2 x NEQ): row 1, column e = position of equation e; row 2,
// column k = equation at position k.  Every move swaps the equations at two
// positions and mends row 1, so row 2 stays a permutation.
//
// The graph: list r of a CELL_LISTS belongs to sparse equation NDENSE + r
// and holds, strictly ascending, every equation coupled with it in either
// triangle (dense ones, its own diagonal and sparse ones).  Its cell counts
// are those of one cell per entry with a free list ending at a sentinel
// cell: new cells come from the free list, or from the top when only the
// sentinel is left.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/cell_lists_type.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "numeric/sparse/sparse_cell_routines.hpp"

namespace miv {

using ORDER_GRAPH = CELL_LISTS;

// The state of one call of the ordering.
struct ORDERING_STATE {
  i8 NEQ = 0;
  i8 NDENSE = 0;
  ORDER_GRAPH graph;
  fvector<i8> DEGREE;      // weighted degree
  fvector<i8> SUPER_SIZE;  // > 0 head (its member count), -h member of head h, 0 otherwise
  fvector<i8> SUPER_NEXT;  // chain of a supervariable, by absolute values; < 0 a second-rule member
  fvector<i8> EQN_FLAG;    // 3 zero diagonal, 1 head of a product-term line, -1 moved to the front
  fvector<std::int8_t> PLACED;  // -1 once the equation holds its final position at the top
  fvector<i8> SCORE;       // cached pivot score, 0 = none
  // The codes of the merges of W7KEAB (see W7KELL_MARKS), by equation from
  // index 1, three bytes more at the end: W7KELL_FLAGGED while PLACED is -1
  // (PLACED is written only through SET_PLACED), W7KELL_INDEX on the
  // neighbours of the equation being eliminated while their lists merge.
  std::vector<std::uint8_t> MERGE_CODE;
  fmatrix<i8> PRODUCT_TERMS;  // 4 x terms: s, A, B, t
  i8 n_product_terms = 0;
  i8 pending = 0;          // members not yet at their final positions
  bool pending_flag = false;
  i8 front = 1;            // the lowest free position
  i8 top_free = 0;         // the highest position not yet given to an eliminated equation
  i8 window_top = 0;       // the highest position of the equations still to be ordered
};

// Allocates SUPER_SIZE, SUPER_NEXT, PLACED, SCORE (NEQ zeros each) and
// MERGE_CODE (NEQ + 4 zeros) and sets NEQ and NDENSE; an allocation failure
// records code -999 with NEQ.
void ORDERING_STATE_ALLOCATE(ERROR_HANDLER& eh, ORDERING_STATE& st, i8 NEQ, i8 NDENSE);

// Sets PLACED(e) (0, or -1 once the equation holds its final position at the
// top) and its code with it.
inline void SET_PLACED(ORDERING_STATE& st, i8 e, std::int8_t value) {
  st.PLACED(e) = value;
  if (static_cast<i8>(st.MERGE_CODE.size()) > e) {
    std::uint8_t& code = st.MERGE_CODE[static_cast<std::size_t>(e)];
    code = static_cast<std::uint8_t>(value == -1 ? code | W7KELL_FLAGGED : code & ~W7KELL_FLAGGED);
  }
}

// The weight of an equation: SUPER_SIZE + 1 for a head, else 1.
inline i8 EQUATION_WEIGHT(const ORDERING_STATE& st, i8 e) { return std::max<i8>(st.SUPER_SIZE(e), 0) + 1; }

// Builds the graph from the sparse rows of the coefficient matrix (linked-list
// storage, row r starting at cell r, a first column 0 marking an empty row):
// the list of a non-empty row is its cells in row order followed by the
// mirror entries (ascending) of the off-diagonal sparse entries of later
// non-empty rows, DEGREE (the entries of each list; a dense column counts
// for its dense equation; an empty row 1) and EQN_FLAG 3 for an exact zero
// diagonal.  The cells in use start as the matrix's cells, a sentinel and
// one cell per mirror.
void BUILD_ORDER_GRAPH(ERROR_HANDLER& eh, i8 NEQ, i8 NDENSE, const SPARSE_MTX_LLIST& a, ORDER_GRAPH& g,
                       fvector<i8>& DEGREE, fvector<i8>& EQN_FLAG);

// The supervariable of one product-term line: `head` and the t - 1 equations
// `stride` apart after it (SUPER_NEXT of the head the last member, of each
// member the one before it, of the first the head).
void CHAIN_BLOCK_MEMBERS(i8 head, i8 t, i8 stride, fvector<i8>& SUPER_NEXT, fvector<i8>& SUPER_SIZE);

// The lines of every PRODUCT_TERMS entry (s, A, B, t): s < 0 (XFA first) the
// last t levels of the leading part for each trailing level, s > 0 (XFA last)
// the last t trailing levels for each leading level.  A head of DEGREE below
// 4 is left alone; otherwise it is flagged 1 and chained when t >= 2.  The
// members made become the pending count.
void CHAIN_PRODUCT_TERMS(ORDERING_STATE& st);

// Detects supervariables between the front and the window top (both rules),
// moves the members to just below and at the top free position and unlinks
// them from the window's lists.  Too many pending members: "EQN sorting error
// 81377" (internal), nothing moved.
void FIND_SUPERVARIABLES(ERROR_HANDLER& eh, ORDERING_STATE& st, fmatrix<i8>& EQN_ORDER);

void SWAP_POSITIONS(i8 p, i8 q, fmatrix<i8>& EQN_ORDER);

// Gives the equation at `position` (front <= position <= window top) the
// front position, flag -1; the members of a supervariable it heads follow by
// three-way rotations with the position above the window top.  `equation`
// receives the equation placed.
void PLACE_AT_FRONT(ORDERING_STATE& st, i8 position, i8& equation, fmatrix<i8>& EQN_ORDER);

// Gives the equation the top free position (the equation at the window top
// filling its place when it stood inside the window); PLACED = -1.
void PLACE_AT_TOP(ORDERING_STATE& st, i8 equation, fmatrix<i8>& EQN_ORDER);

// Moves the equation at `position` to the front; when its DEGREE is at least
// 2 it is deleted from the lists of the window's equations, whose DEGREE
// drops by its weight times `weight_factor`.
void REMOVE_DENSE_EQUATION(ORDERING_STATE& st, i8 position, fmatrix<i8>& EQN_ORDER, i8 weight_factor = 1);

// The candidates of mass elimination that W7KEAB hands back.
inline constexpr std::size_t NEXT_PIVOTS_SIZE = 500;
extern std::array<i8, NEXT_PIVOTS_SIZE> NEXT_PIVOTS;

// One elimination: the equation at `position` takes `target`, leaves the
// graph, its neighbour list (work array `neighbours`, NEQ entries) is merged
// into every sparse neighbour's list through W7KELL, degrees drop, and the
// neighbours that may be eliminated next come back in next_pivots[0 ...
// n_candidates - 1].  A neighbour list out of order: "equation ordering
// aborted" (internal).
void W7KEAB(ERROR_HANDLER& eh, ORDERING_STATE& st, fvector<i8>& neighbours, fmatrix<i8>& EQN_ORDER, i8 target,
            i8 position, i8 weight, i8& n_candidates, std::span<i8, NEXT_PIVOTS_SIZE> next_pivots,
            bool structure_flag);

struct DESIGNATED_BLOCK_ORDER {
  i8 m = 0;          // min(E, F)
  i8 first = 0;      // start + 1
  i8 last = 0;       // start + E F
  bool f_below_e = false;
  bool designated_mode = false;
};

// The fixed patterns of the designated block (start, E, F) by variant digit:
// 4 line by line by smallest degree, 1 and 2 levels by degree sum, 3 levels
// in reverse, 5 designated mode; others nothing.  Eliminations go through
// W7KEAB with weight 1 and target b, which then drops by one.
void ORDER_DESIGNATED_BLOCK(ERROR_HANDLER& eh, ORDERING_STATE& st, fvector<i8>& neighbours, fmatrix<i8>& EQN_ORDER,
                            i8& b, i8 digit, i8& n_candidates, std::span<i8, NEXT_PIVOTS_SIZE> next_pivots,
                            i8 start, i8 E, i8 F, bool structure_flag, DESIGNATED_BLOCK_ORDER& out);

}  // namespace miv
