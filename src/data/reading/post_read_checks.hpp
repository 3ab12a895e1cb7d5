// The three short steps between reading the data and the data summary: the
// notice on transformations that overwrite input variables, the level order
// of label factors asked to be sorted, and the column statistics turned into
// means and standard deviations with the check that the response varies.
// Holds CHECKTRN, REORDD, ADJUST_DATA_SUMMARY.
#pragma once

#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

struct TRANSFORMATION_LIST;

// The notice "a transformation is overwriting input variable <target>" for
// every assignment (op code 6, a constant, or 22, another variable) whose
// target is one of the nvar data variables.
void CHECKTRN(ERROR_HANDLER& eh, i8 nvar, const TRANSFORMATION_LIST& transformations);

// The level-order table of the label factors (FLLKEY columns 1 ... nlabtab)
// whose sort marker (row 3) is 0 or more: 2 rows by all labels of all label
// factors; for the j-th sorted factor, with its columns after offset N, row 1
// of column N + j the level holding the j-th smallest label (text labels
// from FCTRLL, integer codes from codes[k - 1]) and row 2 of column N + k the
// rank of level k.  The marker becomes N, sort_count the number of sorted
// levels.  The labels themselves keep their order.  2 x 0 when nothing is
// sorted.
void REORDD(ERROR_HANDLER& eh, fmatrix<i8>& level_order, const std::vector<RAGGED_COLUMN>& codes,
            const variable_text_vector& FCTRLL, i8 nlabtab, fmatrix<i8>& FLLKEY, i8& sort_count);

// Rows 2 and 4 of the column statistics (6 x record length) from sums to the
// mean and standard deviation over the non-missing records (zeros
// included), unless the statistics were kept from an earlier pass (reuse
// positive) or the column is missing throughout; a column without a nonzero
// value gets rows 1 to 4 zero.  A response column without variation is the
// terminating error "no variation in the response variable".
void ADJUST_DATA_SUMMARY(ERROR_HANDLER& eh, fmatrix<wp>& statistics, i8 record_length, i8 records, i8 reuse,
                         const fvector<i8>& missing_counts, i8 response_column, const fvector<i8>& zero_counts);

}  // namespace miv
