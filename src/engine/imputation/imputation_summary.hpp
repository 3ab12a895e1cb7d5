// The results of an imputation fit after its last iteration: the summary
// table TABLE_VPARSUM with the averaged solutions (W7KIMPT), the charts of
// the components read back from the ".aiv" file (W7KIMPLT), and the blend of
// the parameters with a kept parameter vector (SMOOTH_GAMMAS).
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/string_array_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/fit/parameter_history.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The sums of the rounds as W7KIMPT turns them into results, in place.
struct W7KIMPT_ARGS {
  std::span<wp> solutions;       // NEQR: SOL(.,1), becomes the averaged solutions
  std::span<wp> variances;       // NEQR: PEV, becomes the variance factors
  const fmatrix<wp>* sums = nullptr;  // Q, NEQR x 4
  wp* s2 = nullptr;              // residual variance; exactly 1: no separate scale
  i8 neqr = 0;
  i8 rounds = 0;                 // R, at least 2
  std::span<wp> gammas;          // NG parameters, become mean / S2
  fmatrix<wp>* components = nullptr;  // ACC, NG x 3: columns 1 and 2 become mean and SD
  i8 ng = 0;
  // The label of each parameter (as TABLE_VARCOMP names it); when given, a
  // LABEL column follows ID.  A parameter beyond the list has an empty label.
  const STRING_ARRAY* labels = nullptr;
};

// Fills `table` as TABLE_VPARSUM: title "Variance parameter summary from R
// iterations", one row (ID, [LABEL,] MEAN, SD) per parameter with |gamma| > 1e-20 and
// the footnote "reported solutions are averages of R rounds of imputation
// with SE based on sampling variance".  S2 becomes ACC(1,1)/R unless it is
// exactly 1; the solutions of equations 2 ... NEQR whose sum of squares is
// not zero become their means over the rounds, and their variance factors
// the mean within-round variance plus the variance between the rounds, over
// S2.  A terminated handler after a column or a row stops it, without the
// footnote.
void W7KIMPT(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const W7KIMPT_ARGS& a);

// Reads the ".aiv" file named from `root` (up to its first pair of blanks)
// back, M records of up to N + 1 values, and writes to `unit` (the ".res"
// file), for every component that moved, its minimum, mean and maximum over
// the rounds and a chart of 24 rows: the mean's row of "-", "|" at the end
// of the burn-in and per column of L records "_" at the minimum, "+" at the
// mean and "^" at the maximum.  A record that fails to read writes "Failed
// reading variances back:" with K, M, j and NV; past the middle of the file
// the reading starts again with one value fewer per record, otherwise the
// routine gives up.  A file that cannot be opened is an error ("unable to
// open file <name>").
void W7KIMPLT(ERROR_HANDLER& eh, i8 n, i8 m, std::string_view root, i4 unit = RES_UNIT);

// GAMMAS(i) = 0.9 KEPT(K,i) + 0.1 V(i) (single-precision weights) for every
// V(i) neither 0 nor missing; CHANGE is the mean of |V(i) - KEPT(K,i)| /
// (|KEPT(K,i)| + |V(i)|) over those parameters, 0 when there are none.  The
// last slot and the type codes are the caller's and are not used here.
void SMOOTH_GAMMAS(const PARAMETER_HISTORY& kept, std::span<const wp> v, std::span<wp> gammas, i8 n, i8 k,
                   i8 last_slot, std::span<const i8> types, wp& change);

// The fit's steps: TABLE_VPARSUM at st.imputation_table from the sums of the
// rounds, and the charts of the fit's ".aiv" file.
void W7KIMPT(ERROR_HANDLER& eh, AIWORK_STATE& st);
void W7KIMPLT(ERROR_HANDLER& eh, AIWORK_STATE& st);

}  // namespace miv
