// The prediction report of a fit: for each predict statement its notes and
// factor lists, the table TABLE_PREDICT_<s> of predicted values with their
// standard errors and estimability codes, fitted margins of a two-way table,
// the overall standard error of difference (closed form in the compact mode,
// else the SED summary with its companion tables), and the statement's block
// of the ".pvs" listing.
// The prediction report: NEW_W7KPRR (the only form; callers in drivers/aiwork_*), OPEN_PVS_FILE
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/registry/output_table_store_type.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

struct AIWORK_STATE;

// Opens the run's ".pvs" file on unit 27 in the form of the pvsform option
// ("ASIS" for the object's first fit, the run's open mode afterwards) and
// writes its heading: the job's title and the tail of the file root.
void OPEN_PVS_FILE(ERROR_HANDLER& eh, AIWORK_STATE& st);

// IPV(1, 1) after an absorption of prediction rows that ran out of space.
inline constexpr i8 PREDICT_ABSORPTION_ABORTED = -123456789;

// What the report reads.  Arrays by factor-table entry, term or response are
// 1-based: entry q at [q - 1].  PV, VPV and IPV (2 x NPVALS) are 1-based.
struct NEW_W7KPRR_ARGS {
  bool OUTPUT_TO_FILE = false;          // the listing text is written
  OUTPUT_TABLE_STORE& store;
  i8 NPVALS = 0;
  const fmatrix<i8>& IPV;               // row start in VPV, status (> 0 E, 0 empty, < 0 aliased)
  fvector<wp>& PV;                      // non-estimable cells of a fitted margin table are rewritten
  fvector<wp>& VPV;
  std::span<const wp> heron;            // σ² of the fit first (two-stage weights)
  PREDICTION_TABLES& pt;                // rows 6 of the statements' blocks are the cell walk's counters
  // The model.
  std::span<const std::string> FACTOR;  // names of factor-table entries
  std::span<const i8> levels;           // number of levels of each entry
  std::span<const i8> fields;           // data fields each entry reads
  std::span<const i8> kind;             // INTER field 1 of each entry
  std::span<const i8> term_entry;       // factor-table entry of each model term
  std::span<const i8> TYFACT;           // 0 for a fixed term
  std::span<const i8> term_submodel;
  i8 submodel = 0;                      // the submodel being fitted
  const fmatrix<wp>* summary = nullptr; // the data summary (row 2: covariate means)
  const FACTOR_LEVEL_TABLES& texts;     // level texts of labels and notes
  std::span<const i8> labelled;         // labelled-level count of each entry
  i8 NTRAIT = 1;
  std::span<const i8> responses;        // factor-table entries of the response variates
  std::string_view trait_name;
  std::span<const wp> classify_defaults;  // offsets of negative link codes
  wp power = 1.0;                       // the link's power
  wp& offset;                           // the link's offset (a negative code overwrites it)
  wp& se;                               // out: standard error of the last value reported
  // Turning points: widened to PRDCTL(3, s) columns (new entries -1e-37).
  fmatrix<wp>* turning = nullptr;
  i8* turning_count = nullptr;
  // Association decoding of labels: a table factor in an associate list is
  // followed by one label column per member listed before it, the level its
  // own level is nested in (the design's association vector: list sizes in
  // entries 2 and 3, columns in 4 to 11, equation offsets in 12 to 19,
  // counts in 20 to 27, the association code of each equation from 28).
  bool decode_associations = false;
  std::span<const i8> association;
  // The SED summary's t statistics.
  bool term_positions = false;          // look up the table factors among the terms' entries
  i8 n_term_entries = 0;                // how many of term_entry are searched
  const fmatrix<wp>& TERM_STRATUM_TABLE;
  i8 strata = 0, stratum_terms = 0;
  // The listing.
  i4 unit = 27;
  i8 label_number = 0;
  std::string_view label_text;
};

// The report of every predict statement of the fit; see the file comment.
// Nothing without predicted values; a terminated handler ends it at once;
// a count of values walked other than NPVALS is a warning at the end.
void NEW_W7KPRR(ERROR_HANDLER& eh, NEW_W7KPRR_ARGS& a);

}  // namespace miv
