// Walking the cells of prediction tables.
//
// The classify-factor table (PRDFAC, 8 rows) has one column per prediction
// factor (block 0, columns 1 ... nf) and, for statement g, the state columns
// nf*g + 1 ... nf*g + nf.  Rows read here:
//   factor column 2      data key: the factor's values go to the row or
//                        point positions key + 1 ... (0-based: key ...)
//   factor column 4, 5   values per level n = max(-row 4, r), r = -row 5 when
//                        row 5 is negative, else 1
//   state column 1       positive: the factor takes part in the cell numbering
//   state column 2       start o of the factor's block of level values:
//                        level L (from 0) has its n values at o + L*n ...
//   state column 3       length of that block (levels times n)
//   state column 6       level counter (from 0); negative: not walked
//   state column 7       association mark (negative: moves with the
//                        associating factor; -97 ... -1 also keeps it out of
//                        the ordered walk)
//   state column 8       entry i: the factor (1 ... nf) at walk position i
//
// Level value lists are 1-based (value i at span index i - 1); level-code
// rows and prediction points are 0-based (position p at span index p - 1).
//
// Count tables are 1-based lists of COUNT_PAIR (pair i at span index i - 1)
// in one of two forms: direct, marked by -111 in the count of pair 1, where
// the key of pair k holds the count of cell k; or sorted, (cell, count) pairs
// in increasing cell order.
//
// None of these routines records a message: they return flags.
// Walking the cells of prediction tables: NEXT_NONEMPTY_CELL, NEXT_CELL_LEVEL_CODES, LOOKUP_SORTED_PAIRS
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct COUNT_PAIR {
  i8 key = 0;
  i8 count = 0;
};

// Marks a direct count table in the count field of its pair 1.
inline constexpr i8 DIRECT_TABLE_MARK = -111;

// A present-factor record of the prediction design, six 64-bit words in this
// order.  The cell walk reads the column, the mark and the place value.
struct PRESENT_FACTOR {
  i8 levels = 0;           // levels of the factor-table entry carrying its levels
  i8 running_product = 0;  // product of the levels of the records before it
  i8 equation_offset = 0;  // the equation just before the factor's first one
  i8 column = 0;           // prediction-factor column j (1 ... nf)
  i8 mark = 0;             // during a statement: its role mark (PRDFAC row 4)
  i8 place = 0;            // place value in its list's cell number
};

// Values per level of prediction factor j (block 0 rows 4 and 5).
i8 prediction_factor_width(const fmatrix<i8>& PRDFAC, i8 j);

// Copies the values of level position k (from 0) of factor j, whose block in
// `values` starts at state row 2 of column base + j, to `point` from the
// factor's data key on.  Values or slots beyond the arrays are left out.
void copy_prediction_values(std::span<wp> point, const fmatrix<i8>& PRDFAC, i8 base, i8 j, i8 k,
                            std::span<const wp> values);

// Steps the odometer over statement g's walked classify factors and writes
// the current combination's values into row(0 ... m), after clearing it.
// b = -1 moves every walked factor together; any other b walks in the order
// of row 8, the last walk position fastest, factors marked -97 ... -1
// skipped, and copies to every factor with a negative association mark its
// values at b's counter.  done is -1 exactly when the combination written was
// the last (every counter wrapped), else 0.  zero_count becomes 1 when, in
// the ordered walk, a numbering factor has no level.
void NEXT_CELL_LEVEL_CODES(i8 g, i4& done, std::span<const wp> values, fmatrix<i8>& PRDFAC, i8 b, i8 m,
                           std::span<wp> row, i8 nf, i4& zero_count);

// Moves position p of a count table of n pairs to the next cell holding data
// and writes the levels of that cell's factors (present-factor records whose
// negative mark lies in -100 ... -1, or below -100 when `second` is true) as
// reals into `point` at each factor's data key.  For a factor numbering the
// statement's cells (state row 1 positive) the stride is divided by its block
// length E and F times the new stride is added to the accumulator, F being
// the largest j <= C (C the level's index from 0), j < E, with level <=
// values(o + j), 0 when there is none.  Nothing is decoded when n = 1 or the
// position was at or past n; a direct table without a further cell leaves
// the position at n + 1.
void NEXT_NONEMPTY_CELL(std::span<wp> point, std::span<const COUNT_PAIR> table, i8& p, i8 n,
                        std::span<const PRESENT_FACTOR> entries, i8 n_entries, const fmatrix<i8>& PRDFAC,
                        i8 state_base, i8& accumulator, i8& stride, std::span<const wp> values, bool second);

// The count paired with `key` in a sorted table of n pairs without holes, 0
// when the key is absent or outside the first and last keys.
void LOOKUP_SORTED_PAIRS(i8& result, std::span<const COUNT_PAIR> pairs, i8 n, i8 key);

}  // namespace miv
