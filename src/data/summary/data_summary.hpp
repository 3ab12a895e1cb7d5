// The data summary: once the data are read and their column statistics
// complete, every factor entry gets its number of levels from the data or from
// its components, special terms are set up, declared levels, mappings,
// covariates and model-function parameters are checked against the data, and
// one line per entry is listed (the main listing, or standard output under
// the debug switch DATA_SUMMARY).  Nothing goes to the output store: the
// lasting effects are the changed factor tables, the known matrices and
// tables of the set-up, the variate mean and the messages.
// Holds AIDSUM, L_PARSE_LEVEL_ARGUMENT.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/bases/bisquare.hpp"
#include "data/bases/mbf_key_points.hpp"
#include "data/bases/spline_points.hpp"
#include "data/transformations/transformation_list.hpp"
#include "store/ainv_mtxs_type.hpp"
#include "store/data_store_type.hpp"
#include "store/ragged_column_type.hpp"

namespace miv {

// The routines the set-up pass calls for spline-type and basis-function
// terms (tests put recording stand-ins in their place).
struct AIDSUM_SET_UP_ROUTINES {
  std::function<void(ERROR_HANDLER&, const SPLINE_ARGS&, i8, std::span<i8>, fvector<wp>&, i8&, i8&, std::span<i8>,
                     i8&)>
      spline = SPLINE;
  std::function<void(ERROR_HANDLER&, const MBF_SBF_ZED_ARGS&, std::span<i8>, i8&, i8&)> mbf = MBF_SBF_ZED;
};

// Records read from which the listing takes its wide layout.
inline constexpr i8 AIDSUM_WIDE_FROM = 100000;

// What the summary reads and changes; every table is the caller's.  Columns c
// are data columns numbered from 1; entries j factor entries numbered from 1.
struct AIDSUM_ARGS {
  // Factor tables (FLEVEL, NLEV, INTER, FACONST are changed; character 48 of
  // every name is blanked).
  i8 NFACT;
  fixed_text_vector& FACTOR;
  fvector<i8>& FLEVEL;
  fvector<i8>& NLEV;
  fmatrix<i8>& INTER;
  fvector<wp>& FACONST;
  // Column statistics (6 x record length: smallest non-zero value, mean,
  // largest non-zero value, standard deviation, smallest and largest value),
  // zero and missing counts per column.
  const fmatrix<wp>& statistics;
  const fvector<i8>& zero_counts;
  const fvector<i8>& missing_counts;
  i8 record_length;   // values per record
  i8 nvar;            // variables read from the data file
  i8 records_read;    // decides the width of the listing
  i8 records;         // N: data records, the levels of units
  // Labels: per-column label code (k > 0 label factor k; below -1000 level
  // names supplied for label factor -1000 - code), the label-factor table
  // (5 x label factors), the label list and the integer label codes.
  fvector<i2>& FLLCODE;
  fmatrix<i8>& FLLKEY;
  variable_text_vector& FCTRLL;
  i8& NFCTRLL;
  std::vector<RAGGED_COLUMN>& level_values;
  // Responses.
  i8 NTRAIT;
  std::span<const i8> response_columns;
  i8 mv_entry;  // the missing-value estimates entry, 0 none
  // Column roles, 0 where the job has none.
  i8 weight_column;
  i8 second_weight_column;
  i8 offset_column;
  i8 censor_column;
  i8 excluded_column;  // never made a factor from its values
  i8 weight_entry;     // an entry number
  // The model-term entry list: an entry in it is "listed".
  std::span<const i8> model_terms;
  i8 pedigree_size;
  // Set-up of special terms: the special-term table (3 x count), the known
  // matrices, the records, the missing-value option and the design mode.
  fmatrix<i8>& special_terms;
  i8& special_count;
  AINV_MTXS& known;
  DATA_STORE& store;
  i8 missing_option;
  i8 design_mode;
  // Checks: the message bound per entry (messages of some checks only while
  // j is below it), the marker data, the transformations (op code, target,
  // real operand; the constants list is the marker map of the "MM" and "DOM"
  // transformations) and the quantitative-trait-location weights (out,
  // 4 x NFACT).
  const fvector<i8>& message_bound;
  bool marker_data;
  i8 markers;
  const TRANSFORMATION_LIST& transformations;
  fmatrix<wp>& qtl_weights;
  // The listing goes to the main listing when OUTPUT_TO_FILE is on and this
  // count is 0 or less.
  i8 gating_count;
  // Out: the mean of the variate column, 0 when none.
  wp& variate_mean;
  // The level order of sorted label factors, for level names in terms.
  const fmatrix<i8>* level_order = nullptr;
  // Per label factor: the number of labels the job lists as the factor's
  // levels (0 when its level count comes from elsewhere); empty for none.
  std::span<const i8> declared_labels = {};
  // Set-up of special terms: the options of the design points of spline-type
  // terms, the grid of a bis term (out; none kept when null) and the set-up
  // routines (null: the real ones).
  SPLINE_OPTIONS spline_options = {};
  BISQUARE_GRID* bisquare_grid = nullptr;
  const AIDSUM_SET_UP_ROUTINES* set_up_routines = nullptr;
};

// The data summary (see the header comment).  Errors that end the summary
// terminate the handler at once; the errors about ill-formed interactions and
// missing marker data let the pass go on and terminate the handler when it
// returns.  On every return the weight table and the special-term table are
// allocated (empty when nothing made them).
void AIDSUM(ERROR_HANDLER& eh, const COMMUNICATION& ct, const AIDSUM_ARGS& a);

// Reads the level written in the name of entry j after its first comma (from
// its first character without one) as a level number of the entry's base
// factor into FACONST(j); a call of ge is lowered and one of le raised by
// 1e-5.  An entry without a base variable is the error "Failed to parse Level
// Argument in <name>".
void L_PARSE_LEVEL_ARGUMENT(ERROR_HANDLER& eh, const COMMUNICATION& ct, const AIDSUM_ARGS& a, i8 j);

}  // namespace miv
