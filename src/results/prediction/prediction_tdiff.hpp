// t statistics of all differences between the predicted values of one
// prediction table, with two-sided Tukey and Bonferroni critical values at
// the denominator degrees of freedom of the classify terms.
//
// The table has E = K L cells, cell i (1 ... E) being prediction cell u + i,
// the inner index (i - 1) mod K running fastest.  PV and VPV are 1-based
// (element i at span index i - 1); PV_CELLS(1, k) is the row start of cell
// k in VPV and PV_CELLS(2, k) its estimability code (> 0 estimable).
// t statistics of differences of predicted values: L_TDIFF, TUKEY_CRITICAL_VALUE, BONFERRONI_CRITICAL_VALUE
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// Two-sided Tukey critical value on the scale of a t statistic at level 1, 2
// or 3 (5 %, 1 %, 0.1 %) for k means and ddf degrees of freedom: linear
// interpolation in a stored 14 x 17 table, in single precision; below the
// first grid point of either argument the first interval is extrapolated,
// at or above the last the last point is taken.
wp TUKEY_CRITICAL_VALUE(i8 level, i8 k, wp ddf);

// Two-sided Bonferroni critical value for the k(k - 1)/2 pairwise
// comparisons of k means (one comparison when k < 2): the square root of the
// F(1, ddf) quantile at 1 - alpha / m found by a bracketing search.  With
// `steps`, the number of search steps taken is returned there.
wp BONFERRONI_CRITICAL_VALUE(i8 level, i8 k, wp ddf, i8* steps = nullptr);

// Arguments of L_TDIFF.  Arrays by factor or term number are 1-based:
// entry q is [q - 1].
struct L_TDIFF_ARGS {
  OUTPUT_TABLE_STORE& store;
  i8 np;                              // values of the t table: n(n + 1)/2 for n included cells
  i8 u;                               // cells of the earlier prediction tables
  const fmatrix<i8>& PV_CELLS;        // 2 x cells: row start, estimability code
  i8 K;                               // level combinations of the classify factors after the first
  i8 L;                               // levels of the first classify factor
  std::span<const wp> PV;
  std::span<const wp> VPV;
  bool omit;                          // cells whose code is not positive are left out
  const wp* classify_term_pos;        // 2: position in NEWORD of each classify factor's term, 0 none
  i8 n;                               // predict statement number
  std::string_view value_format;      // edit descriptor of the t table's values
  std::span<wp> SED_SUMMARY;          // 18; entries 1 ... 3 of groups 1 and 2 receive the strata
  i8 e;                               // last stratum row of the table
  i8 f;                               // term rows of the table
  std::span<const std::string> FACTOR_NAMES;
  std::span<const i8> NEWORD;         // factor number of each model term
  std::span<const i8> FLEVEL;         // levels of each factor
  std::span<const i8> NLEV;           // 0: the factor gets no critical values
  const fmatrix<wp>& TERM_STRATUM_TABLE;  // max(f + 1, e) x 4
};

// Registers TABLE_PREDICT_TDIFF_<n> (packed lower triangle: each included
// cell's predicted value, then its t statistics against the earlier included
// cells) and, when a classify factor's term position is known, the critical
// value tables TABLE_PREDICT_TDIFF_CRITICAL1_<n> and, with both positions
// and a default stratum, TABLE_PREDICT_TDIFF_CRITICAL2_<n> at Satterthwaite
// degrees of freedom.  Without positions the t table says that critical
// values are not available.
void L_TDIFF(ERROR_HANDLER& eh, const L_TDIFF_ARGS& a);

}  // namespace miv
