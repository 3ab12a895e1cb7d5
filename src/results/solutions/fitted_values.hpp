// The fitted values, residuals and hat values of the data records as the
// table TABLE_YHT.
// Fitted values, residuals and hat values of the records as TABLE_YHT: AIDRST
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"

namespace miv {

// Distribution and link codes of a generalised linear model.
inline constexpr i8 GLM_NORMAL = 1, GLM_BINOMIAL = 2, GLM_POISSON = 3, GLM_GAMMA = 4, GLM_NEGATIVE_BINOMIAL = 5,
                    GLM_MULTINOMIAL = 9;
inline constexpr i8 LINK_IDENTITY = 1, LINK_LOGIT = 2, LINK_PROBIT = 3, LINK_CLOGLOG = 4, LINK_LOG = 5,
                    LINK_SQRT = 6, LINK_INVERSE = 7, LINK_CENSORED = 8;

// Positions count from 1: X position p is X[p - 1].
struct AIDRST_ARGS {
  i8 n = 0;                        // records
  std::span<wp> X;                 // design values: the response at each start; Yhat is written back there
  std::span<const i8> starts;      // start position of each record
  std::span<const wp> h;           // hat values (AIRHAT)
  fmatrix<wp>* resid = nullptr;    // RESID: (i, 1) the residual, written back; (i, 2), (i, 3) R^-1 residual and its variance
  i8 c = 1;                        // RESID columns in use
  i8 distribution = GLM_NORMAL;
  i8 link = LINK_IDENTITY;
  wp phi = 1.0;                    // distribution parameter (gamma, negative binomial)
  wp d0 = 1.0;                     // deviance divisor
  i8 K = 1;                        // record period: only records 1, K + 1, ... are transformed
  i8 residual_kind = 0;            // 1 deviance, 2 Pearson, 3 data scale, other raw
  i8 scale_switch = 0;             // 4: Yhat is the linear predictor
  i8 offset_count = 0;             // positive: offsets(i) is added to the linear predictor
  std::span<const wp> offsets;
  wp* hat_sum = nullptr;           // out: the sum of the hat values
  // The analysis record (from 1) of each of the n records, and the number
  // of analysis records: with both, the table lists every analysis record,
  // those that formed no record here marked missing.  Without them (or when
  // the list does not cover the n records) the n records are listed.
  std::span<const i8> row_records;
  i8 records = 0;
};

// Registers nothing: fills `table` as TABLE_YHT, one row per record in the
// order of their start positions (ID 1..n), or with the analysis records
// given, one row per analysis record (ID its number): Yhat, the residual,
// the hat value and, with c > 2, the R^-1 residual and the AOM statistic.
// Records with a missing response, and analysis records that formed no
// record, show -1e-37.  The residual and Yhat are written back into
// RESID(i, 1) and the response's place in X.
void AIDRST(ERROR_HANDLER& eh, const AIDRST_ARGS& a, OUTPUT_TABLE& table);

}  // namespace miv
