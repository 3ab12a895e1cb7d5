// The regression screen of the terms of the dense equations: every sub-model
// of a range of sizes evaluated as an ordinary least-squares regression, as
// the table TABLE_AISCREEN.
// Regression screen of the dense terms: every sub-model as an OLS fit, TABLE_AISCREEN: AISCRN, AISCREEN
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// The texts of the screen.
inline constexpr std::string_view AISCREEN_MARKER =
    "                                                                   *****       *****";
inline constexpr std::string_view AISCREEN_FOOTNOTE_MARGINALITY =
    "the regression screen ignores marginality which should be considered in comparing models involving "
    "interactions";
inline constexpr std::string_view AISCREEN_FOOTNOTE_MAIN_EFFECT =
    "it is generally not valid to drop a main effect unless all interactions involving it have also been dropped";

// What the screen reads.  The augmented dense block A has the response in
// row and column 1: (1, 1) the scale s, (i, 1) the solution of dense
// equation i - 1, rows 2 .. n the dense block of the inverse coefficient
// matrix (a row whose diagonal is exactly 0 has no estimate).  The term
// vectors are by dense position p = 1, 2, ... (the model terms in order).
struct AISCRN_ARGS {
  std::span<const wp> dense;           // A, packed lower triangle by rows of order n
  i8 n = 0;
  i8 nu = 0;                           // residual degrees of freedom of the fit
  const fvector<i8>& term_index;       // by position: its model-term number
  const fvector<i8>& df;               // by position: kept (estimable) equations
  const fvector<i8>& rlevel;           // by position: its equations
  const fvector<i8>& single_factor;    // by model-term number: 0 counts for the footnotes
  i8& minimum;                         // X, in: the smallest sub-model; out: the size used
  i8 request = 0;                      // S, the largest sub-model asked for (above 0)
};

// Fills `table` as TABLE_AISCREEN (reset on entry).  The kept part of the
// dense block becomes the cross-product matrix R of an equivalent regression
// (T = nu s + b'Cb in (1, 1), C b, C the inverse of the kept block); then
// every subset of the term positions 1 .. K of sizes X0 .. M is listed in
// Gray-code order, with X0 = min(X, K - 1) and M = min(S, K, X + 5)
// (min(K, X + 5) when that is below X).  More than 20 term positions: a
// notice and an empty table.  The two footnotes on marginality follow when
// fewer than n_t - 1 of the n_t dense terms are coded 0, also after a failed
// screen.  Singular sub-models end the screen with a terminating error.
void AISCRN(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCRN_ARGS& a);

// The walk itself, on the equivalent regression matrix R (packed, order
// 1 + the sum of the kept counts).  kept(p) and term(p) for p = 1 .. K;
// sizes X0 .. M; nu_tot the total degrees of freedom.  At most 901 rows.
struct AISCREEN_ARGS {
  std::span<const wp> R;
  i8 K = 0;
  i8 smallest = 0;                     // X0
  i8 largest = 0;                      // M
  i8 nu_tot = 0;
  std::span<const i8> kept;
  std::span<const i8> term;
};
void AISCREEN(ERROR_HANDLER& eh, OUTPUT_TABLE& table, const AISCREEN_ARGS& a);

}  // namespace miv
