// The data display: once the data summary has settled the number of levels of
// every factor entry, one more pass over the records counts how often each
// level of each factor occurs, how the values of each covariate spread over
// 75 bins, and the pairwise sums of the covariates; the listing "<root>.mis"
// shows level counts, histograms, summaries and correlations.  Nothing goes
// to the output store and the tables are not changed.
// Holds AIDDIS, AIDDIS_BIN_SCALE.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/data_store_type.hpp"

namespace miv {

struct AIDDIS_ARGS {
  DATA_STORE& store;
  // Passed through to DST_READ_ROW.
  DST_TABLE level_table = {};
  i8 n_entries = 0;
  DST_TABLE factor_table = {};
  i8 translation_mode = 0;
  // Zero counts and column statistics (row 1 smallest non-zero value, 2 mean,
  // 3 largest non-zero value) per data column.
  const fvector<i8>& zero_counts;
  const fmatrix<wp>& statistics;
  // The factor tables.
  i8 NFACT;
  i8 record_length;  // R: values per record
  const fvector<i8>& NLEV;
  const fmatrix<i8>& INTER;
  const fvector<i8>& FLEVEL;
  const fixed_text_vector& FACTOR;
  std::string_view title;
  std::string_view file_root;  // the listing is the root up to its first three blanks, then ".mis"
  i8 records;                  // N
};

// An entry j takes part when NLEV(j) != 0 and INTER(1, j) >= 0; its first
// column is INTER(3, j) + 1.  It is a covariate entry when NLEV(j) = FLEVEL(j)
// (one covariate per column), otherwise a factor entry (level codes
// 0 ... FLEVEL(j) in its first column).  The layout of the counters ends at
// the first entry whose first column is taken already.  The file that cannot
// be opened is the error "unable to open file <name>" (terminating; nothing
// is counted).  The file is closed on every way out.
void AIDDIS(ERROR_HANDLER& eh, const AIDDIS_ARGS& a);

// The bin scale of a covariate whose values span `range`: 1, multiplied by
// 0.1 (in single precision) above 500, by 0.5 above 75, by 10 below 5 and by
// 2 below 37 until range x scale lies in [37, 75]; it stops below 1e-4 and
// for a range that is not finite.
wp AIDDIS_BIN_SCALE(wp range);

}  // namespace miv
