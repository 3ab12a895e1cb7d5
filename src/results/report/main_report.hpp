// The main report of a fit: the driver AIDRPT and its brief listing of the
// model terms with the selection indexes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/solutions/fitted_values.hpp"
#include "results/solutions/solutions_report.hpp"
#include "results/solutions/stored_inverse.hpp"
#include "results/components/variance_components.hpp"
#include "results/wald/wald_table.hpp"

namespace miv {

struct AIWORK_STATE;
struct AINV_MTXS;
struct MARKER_DATA;
struct STRUCTURE_NAME_TABLE;

// The fit's call: the report over the fitted state of `st` (st.fit.REPORT
// holds what the iteration leaves and the model's tables).  A fit that does
// not keep them records "the main report (AIDRPT) is not connected to the fit
// in this build: the fit keeps no ..." (code ehc_not_implemented).
void AIDRPT(ERROR_HANDLER& eh, AIWORK_STATE& st);

// What the brief listing reads.  Equations count from 1 (the response);
// vectors by equation hold equation k at [k - 1].
struct BRIEF_DUMP_ARGS {
  bool listing = false;                    // the first run switch
  i8 nfact = 0;
  const fvector<i8>& rlevel;               // by model term
  const fvector<i8>& term_index;           // by model term: its term number
  const fvector<i8>& df;                   // by model term: effects fitted, 0 leaves the term out
  std::span<const wp> dense;               // packed lower triangle by rows of order n; row 1 the response
  i8 n = 0;
  i8 blup = 0;                             // BLUP switch
  std::span<const wp> solutions;           // by equation
  std::span<const wp> se_factors;          // by equation; exactly 0: singular
  wp scale = 1.0;                          // of the variance parameters
  std::span<const wp> gindex;              // Q, the term number, then the weights
  const fvector<i8>& single_factor;        // by term number
  const fmatrix<i8>& inter;                // 4 x terms
  const fixed_text_vector& factor;         // term names
  std::span<const i2> level_code_kind;     // by level-code index
  const fmatrix<i8>& label_sets;           // 5 x sets: offset, -, map column (negative: none), -, kind
  std::span<const fvector<i8>> label_index;  // by label set (kind 2)
  std::span<const std::string> labels;     // label list
  std::span<const i8> level_map;           // row 1 of the level map, column c at [c]
  std::string_view file_root;
  std::string_view open_position;          // "ASIS": a new .sli file with its heading
  wp sigma2 = 1.0;
  // The selection indexes: the stored inverse and the rest of the labels.
  const STORED_INVERSE* inverse = nullptr;
  const AINV_MTXS* known = nullptr;
  std::span<const i8> identifiers;
  i8 identifier_mode = 0;
  i8 identifier_count = 0;
};

// What the report driver reads and changes.  The records of the sections are
// handed through with the driver's own values put in: the clipped sigma^2,
// the scale of the variance parameters, the standard-error factors, the
// dense block, the run switches, the file root and open position.  Their
// equation vectors must be the driver's own: `solutions.soln` is `soln` and
// `solutions.se_factors` is `variances`.
struct AIDRPT_ARGS {
  const COMMUNICATION& comm;             // OUTPUT_TO_FILE: listing files and printed tables
  OUTPUT_TABLE_STORE& store;
  const CHUNK_OF_AIDRPT_ARGS& components;  // the variance-components section
  // The variance structures.
  const AINV_MTXS* registry = nullptr;   // known matrices, handed to MATPRT
  i8 nstruc = 0;
  const fmatrix<i8>& struc;              // row 2 the number of parameters (0: not reported)
  const fmatrix<i8>* known_records = nullptr;  // rows 7 ... 12 by structure; none: all 0
  const STRUCTURE_NAME_TABLE* model_labels = nullptr;
  std::span<const wp> gammas;
  std::span<const wp> score_tests;       // by structure [i - 1]
  // The model terms.
  i8 nfact = 0;
  const fvector<i8>& links;              // by model term: 10000 x structures + first structure
  const fvector<i8>& term_index;         // by model term: its term number
  const fixed_text_vector& factor;       // term names by term number
  std::span<const i8> aiopt;             // AIOPT(k) at [k - 1]
  wp& sigma2;                            // clipped at 0
  wp& residual_sd;                       // out: sqrt(sigma^2)
  fvector<wp>& variances;                // NEQ values from 0: the diagonal of C, becoming standard-error factors
  const fmatrix<wp>& soln;               // rows from 0 (equation e at row e - 1); column 1 the solutions
  std::span<wp> dense;                   // packed lower triangle by rows of order n; row 1 the response
  i8 n = 0;
  i8 dense_count = 0;                    // values of the block the .vrb file holds
  i8 neqd = 0;
  i8 blup = 0;                           // BLUP switch
  // The genomic section (a genomic matrix number of 0 or less: none).
  const AINV_MTXS* genomic_registry = nullptr;
  i8 genomic_number = 0;                 // G-structure index g: component g + 1 of the id list
  i8 marker_effects_flag = 0;            // 0: the marker effects are formed first
  MARKER_DATA* markers = nullptr;        // the marker data of the genomic matrix
  const fmatrix<i8>* inter = nullptr;    // the term table (4 x term numbers)
  const fvector<i8>* nlev = nullptr;     // equations by term number
  std::span<const i8> constraint_codes;  // by parameter [p - 1]
  const STORED_INVERSE* inverse = nullptr;  // the inverse with its sparse rows; none: the dense block alone
  // The sections.
  i8 sln_kind = 0;                       // negative: no solutions section
  const SOLUTIONS_REPORT_ARGS& solutions;
  i8 yht_kind = 0;
  const AIDRST_ARGS& fitted;             // X, starts and n: the record values, index and count
  std::span<wp> hat_values;              // per record; handed to AIDRST as its h
  const L_DUMP_WALD_ARGS& wald;          // its table is not used: the driver registers one
  const BRIEF_DUMP_ARGS& brief;
  bool vrb = false;                      // write the .vrb file
  i8 screen = 0;                         // above 0: the regression screen
  std::string_view file_root;
  std::string_view open_position;
  fvector<wp>& response;                 // out: the response of every record
  i8 response_length = 0;
};

// The report of a fitted model: the variance components, the fitted matrices
// of the structures with their score tests, the genomic section, the
// solutions, fitted values, Wald table and brief listing, the .vrb file, the
// regression screen and the rebuilt response vector.  Ends at once when the
// handler is terminated after any step.
void AIDRPT(ERROR_HANDLER& eh, const AIDRPT_ARGS& a);

// The value lists of the subset and group factors of INTER (model codes
// -27 and -37), read from their definitions in the known-matrix store and
// numbered by the store id held in INTER(2): level g of a subset is base
// level value(g), of a group the first base level in group g.
VALUE_LISTS SUBSET_GROUP_VALUE_LISTS(const fmatrix<i8>& INTER, const AINV_MTXS& known);

// The brief account of the model terms on unit 7 (only with the listing
// switch): the dense effects with their standard errors, t-values and the
// t-values of successive differences when the dense part is small, a count
// line for every other term, the selection indexes of the gindex request on
// the .sli file, and the warning when 11 or more dense effects look
// suspicious (variance above 1000, |t| below 0.001).
void L_AIDRPT_BRIEF_DUMP(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a);

}  // namespace miv
