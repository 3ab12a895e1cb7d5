// The SED summary of a predict statement and its companion tables: the
// predicted values with Var(PV), with SED(PV), the t statistics of their
// differences, effective replication or second-stage weights, and contrasts.
//
// The statement's table has E = K L cells, cell i (1 ... E) being prediction
// cell u + i; its outer index (i - 1) div K is the level of the first
// classify factor, its inner index (i - 1) mod K the level combination of
// the others (running fastest).  PV and VPV are 1-based (element i at span
// index i - 1); PV_CELLS(1, k) is the row start of cell k in VPV and
// PV_CELLS(2, k) its estimability code (> 0 estimable).
// SED summary of a predict statement: NEW_W7KSED (the only form; caller: prediction_report), L_SED, L_VARPV
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"

namespace miv {

// One prediction table within the predictions of a fit.
struct PREDICTION_TABLE_VIEW {
  std::span<const wp> PV;
  std::span<const wp> VPV;
  const fmatrix<i8>& PV_CELLS;
  i8 u;  // cells of the earlier tables
  i8 K;  // level combinations of the classify factors after the first
  i8 L;  // levels of the first classify factor
};

// Bits of a predict statement's option word.
inline constexpr i8 PREDICT_VPV = 1, PREDICT_SED = 2, PREDICT_TWOSTAGE = 4, PREDICT_TDIFF = 8,
                    PREDICT_CONTRASTS = 16;

// TABLE_PREDICT_VAR_<n> (packed kind, m + P values): each kept cell's
// predicted value, then its covariances with the kept cells up to itself;
// with q > 0 cells left out the warning "<q> nonestimable predictions
// omitted".  P = m(m + 1)/2 for the m kept cells.
void L_VARPV(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 P, i8 m, const PREDICTION_TABLE_VIEW& t, bool omit,
             i8 n, std::string_view value_format);

// The SED of every pair of kept cells, accumulated into the three groups of
// SED_SUMMARY (1: same inner index or L = 1; 2: same outer index; 3: other);
// with bit 2 of the option word TABLE_PREDICT_SED_<n> (packed kind, P
// values: each kept cell's value, then its SEDs with the earlier kept cells).
void L_SED(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 P, i8 options, const PREDICTION_TABLE_VIEW& t, bool omit,
           std::span<wp> SED_SUMMARY, i8 n, std::string_view value_format);

// TABLE_PREDICT_CONSTRAST_<n>: value, standard error, t value and the E
// coefficients of each of the c contrasts, coefficient i of contrast j at
// coefficients[(j - 1) E + i - 1]; notes on non-estimable cells and on
// contrasts whose coefficients do not sum to exactly 0.
void L_CONTRASTS(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const PREDICTION_TABLE_VIEW& t,
                 std::span<const wp> coefficients, i8 E, i8 c, i8 n);

// TABLE_PREDICT_HERON_<n>: each estimable cell's predicted value and
// heron_variance times its diagonal element of the inverse variance matrix
// of the estimable cells; the notice "two stage predict failed (<nneg>,
// <nsing>, <m>)" and no table when that matrix is not positive definite.
void L_HERON(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, const PREDICTION_TABLE_VIEW& t, i8 n, wp heron_variance);

// One footnote of kind tft_sed: the label, padded with blanks to the width,
// then ": min ", "  mean ", "  max " and entries 1 ... 3 of the group, each
// in f11.4.
void L_SED_FOOTNOTE(ERROR_HANDLER& eh, OUTPUT_TABLE& table, std::string_view label, i8 width,
                    std::span<const wp> group);

// Arguments of NEW_W7KSED.  Arrays by factor or term number are 1-based.
struct NEW_W7KSED_ARGS {
  OUTPUT_TABLE_STORE& store;
  i8 table;                           // position of TABLE_PREDICT_<n> in the store
  PREDICTION_TABLE_VIEW cells;
  std::span<const wp> heron;          // its first element is the variance of L_HERON
  bool omit;                          // non-estimable cells are left out
  i8 options;                         // the statement's option word
  std::span<wp> SED_SUMMARY;          // 18
  std::string_view name1, name2;      // the classify factors (name1 twice for one dimension)
  i8 dec;                             // precision setting: odd G15.6, even G18.9
  i8 b;                               // position in PV of the contrast block: c (L + K), then the coefficients
  const wp* classify_term_pos;        // 2
  i8 n;
  // Handed on to L_TDIFF.
  i8 e;
  i8 f;
  std::span<const std::string> FACTOR_NAMES;
  std::span<const i8> NEWORD;
  std::span<const i8> FLEVEL;
  std::span<const i8> NLEV;
  const fmatrix<wp>& TERM_STRATUM_TABLE;
};

// Resets SED_SUMMARY, calls L_VARPV (bit 1) and L_SED, writes the SED
// footnotes under the statement's table (K = 1: "standard error of
// difference"; otherwise groups 2, 1, 3, each with a positive count), then
// L_TDIFF (bit 8), L_HERON (bit 4) and L_CONTRASTS (bit 16), returning as
// soon as the handler is terminated.
void NEW_W7KSED(ERROR_HANDLER& eh, const NEW_W7KSED_ARGS& a);

}  // namespace miv
