// What the reports after a fit read from it (hat values, Wald table, main
// report): the model's term and label tables, handed down by the
// preprocessing, and the results that the iteration leaves after its last
// pass.  Vectors and matrices count from 1 unless a line says otherwise.
// What the reports after a fit read from it: AIWORK_REPORT_INPUTS, REPORT_FULL_LENGTH
#pragma once

#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"

namespace miv {

struct STRUCTURE_NAME_TABLE;
struct VALUE_LISTS;

struct AIWORK_REPORT_INPUTS {
  // The model, from the preprocessing (pointers into its tables, which
  // outlive the fit).
  const fixed_text_vector* FACTOR = nullptr;  // term names by term number
  const fmatrix<i8>* INTER = nullptr;         // 4 x terms
  const fvector<i8>* NLEV = nullptr;          // equations of each term number
  const fvector<i8>* FLEVEL = nullptr;        // levels of each term number
  fvector<i8> STRUCTURE_LINKS;                // by model term: 10000 x structures + first structure, 0 none
  fvector<i8> PARAMETER_GROUPS;               // by parameter: its group key (GKEY)
  fvector<i8> PLAIN_COUNTS;                   // link groups of the plain parameters
  fvector<i8> SINGLE_FACTOR;                  // by term number: its data fields, non-zero for a term reported as one factor
  i8 WEIGHT_INDICATOR = 0;
  i8 NVTRT = 1;                               // traits of the variance model
  // The analysis record ((record - 1) x traits + trait) of each data value
  // in the order the fit keeps them, and the number of analysis records:
  // the fitted values list them all.
  fvector<i8> ROW_RECORDS;
  i8 ANALYSIS_RECORDS = 0;
  fmatrix<i8> KNOWN_RECORDS;                  // rows 7 ... 12 by structure (W7KVSF); unallocated: none
  const STRUCTURE_NAME_TABLE* MODEL_LABELS = nullptr;  // labels of the variance models
  i8 VVP_LEVEL = 2;                           // 2 or more: parameter lines on the .vvp file

  // Labels of the levels (the data variables' label tables).
  fmatrix<i8> LABEL_SETS;                     // 5 x sets: offset, count, level-map column, field, kind
  std::vector<i2> LEVEL_CODE_KIND;            // by level-code index (INTER(3, t) + 1)
  std::vector<std::string> LABELS;            // the label list; its last element a scratch slot
  std::vector<fvector<i8>> LABEL_INDEX;       // by label set of kind 2
  std::vector<fvector<i8>> FACTOR_LEVEL_CODES;  // by label set: integer level codes
  fvector<i8> LEVEL_MAP;                      // sorted label tables: the level map, its column c at (c + 1)
  fvector<i8> IDENTIFIERS;                    // numeric code (or packed identifier) by level number
  i8 IDENTIFIER_MODE = 1;
  i8 IDENTIFIER_COUNT = 0;
  i8 LABEL_WIDTH = 12;
  fmatrix<i8> SPLINE_DESIGNS;                 // 2 x splines: registry entry, offset of the design
  const VALUE_LISTS* VALUE_LIST_DATA = nullptr;  // value lists of the labels

  // Report options of the job.
  i8 SLN_KIND = 0;                            // OPENTXTCSV kind of the .sln file; negative: no solutions
  i8 YHT_KIND = 0;
  i8 WIDTH_REQUEST = 1;                       // above 1: the GI and AOM columns of the solutions
  bool VRB = false;                           // write the .vrb file
  i8 SCREEN = 0;                              // above 0: the regression screen
  fvector<wp> GINDEX;                         // the gindex request: Q, term number, weights
  // k-fold cross-validation: the solutions report records the effects of
  // KCV_FACTOR (0: none) into KCV_EFFECTS by the folds of KCV_FOLDS, for the
  // cycle KCV_CYCLE of the filter KCV_FILTER (pointers into the core data).
  i8 KCV_FACTOR = 0;
  i8 KCV_FILTER = 0;
  i8 KCV_CYCLE = 0;
  i8 KCV_FOLD_COUNT = 0;                      // the folds of the mapping cycle, 0: the filter's levels
  fmatrix<wp>* KCV_EFFECTS = nullptr;
  const fvector<i8>* KCV_FOLDS = nullptr;
  std::string TAU_TEXT = "1.0";

  // The results of the last pass of the iteration.
  fvector<i8> AI_POSITIONS;     // by parameter: its position in AI_VARIANCE, 0 none
  fvector<wp> AI_VARIANCE;      // packed lower triangle by rows of the parameters' variance matrix (inverse AI)
  i8 AI_ORDER = 0;              // its order
  fvector<wp> DENSE_INVERSE;    // C of the dense equations 1 ... NEQD, packed by rows (XSMD); row 1 the response
  fvector<i8> INVERSE_COLUMNS;  // C of the sparse equations: column numbers of the cells
  fvector<wp> INVERSE_CELLS;    // and their values
  fvector<i8> INVERSE_ENDS;     // by equation: position of the last cell of its row (LC)
  fvector<wp> EQUATION_VARIANCES;  // by equation from 0 (equation e at e - 1): the diagonal of C
  fvector<wp> EQUATION_MARKS;   // by equation: 0 leaves the equation out of the hat values
  fmatrix<wp> SOLN;             // NEQR x 3 from row 0: solutions, GI and its variance
  fvector<wp> SCORE_TESTS;      // by structure: score-test statistic of an unstructured structure
  fvector<wp> DESIGN_VALUES;    // design rows of the records: the response, then its items
  fvector<i8> DESIGN_EQUATIONS; // their equations: 1 or less at a record's start
  fvector<i8> RECORD_STARTS;    // start position of each record
  fvector<wp> HAT_VALUES;       // out (hat values): one per record

  // What the main report leaves for the steps after it.
  wp RESIDUAL_SD = 0.0;
  fvector<wp> RESPONSE;         // the record values after the fitted-values table (one per record)

  // The Wald tests (W7KAOVCALC): what the iteration leaves for them, and
  // what they leave for the Wald table.  Positions are the tested terms in
  // the layout of the augmented matrix.
  fvector<i8> NUMERATOR_DF;     // by position (also the brief listing's DF by model term)
  fvector<wp> INCREMENTAL_SS;   // by position: incremental sums of squares
  fvector<i8> TESTED_SIZES;     // by position: equations of the term (unallocated: RLEVEL)
  fvector<i8> WALD_ORDER;       // term number of each position
  fmatrix<i8> MARGINALITY_TABLE;  // T: T(1, 1) = -113 when not formed, T(2, 1) the terms it covers
  fmatrix<wp> DOTD;             // derivative stack of the algebraic DenDF (released by the tests)
  fvector<wp> AXX;              // packed matrix of the adjusted statistics (released by the tests)
  i8 NCOND = 0;                 // conditional tests
  // The job's fown lists (their layout: element 1 the last element in use,
  // then per list its count and its terms, a background term negated); the
  // conditional tests run them when FOWN_PRESENT.  A disabled list gets
  // count 0.
  bool FOWN_PRESENT = false;
  fvector<i8> FOWN_LISTS;
  fmatrix<wp> WALD;             // out: NFACT x at least 4: conditional F, incremental F, their DenDF
  fmatrix<wp> DENDF;            // out: 2 x NFACT: Lambda and DenDF by term
  fvector<i8> MARGINALITY;      // out: marginality letter of each position
  i8 KENWRD = 0;                // out: the DenDF method as the tests leave it
  // What the predictions keep of the Wald step: rows 1 ... f the terms
  // taking part (DenDF in column 4), row f + 1 the default stratum (df and
  // variance in columns 3 and 4), rows f + 1 ... e the strata (df and
  // variance in columns 1 and 2); max(f + 1, e) x 4.
  fmatrix<wp> TERM_STRATUM_TABLE;
  i8 STRATUM_TERMS = 0;         // f
  i8 STRATUM_LAST = 0;          // e
};

// The first n elements of v (at least one), 0 where v has none: the vectors
// by term or by position that the reports read at their full length.
inline std::vector<i8> REPORT_FULL_LENGTH(const fvector<i8>& v, i8 n) {
  std::vector<i8> out(static_cast<std::size_t>(n > 1 ? n : 1), 0);
  for (i8 k = 1; k <= n && k <= v.size(); ++k) out[static_cast<std::size_t>(k - 1)] = v(v.lbound() + k - 1);
  return out;
}

}  // namespace miv
