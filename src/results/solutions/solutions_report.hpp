// The solutions table of a fit, TABLE_SLN, and the labels it makes for
// levels that have none.
// The solutions table TABLE_SLN: SOLUTIONS_REPORT, L_GENERATED_LEVEL_LABEL
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/communication_type.hpp"
#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "output/tables/output_table_type.hpp"
#include "results/solutions/solution_labels.hpp"

namespace miv {

// The label of level d of a term whose level has no label: for an xfa term
// (name `term`, `nlev` equations, `factors` = row 4 of its INTER column) the
// levels past nlev - factors are its factors, "Factor_" and the factor
// number (all of its digits); otherwise "Class__7", "Class_42", "Class317",
// the number alone from 1000 to 999999, and the number right-justified in 8
// characters from 1000000 on.
std::string L_GENERATED_LEVEL_LABEL(const COMMUNICATION& ct, std::string_view term, i8 nlev, i8 factors, i8 d);

struct AINV_MTXS;

// What the solutions report reads (and the few things it updates).  Vectors
// "by model term" count model terms 1..nfact; vectors "by term" are indexed
// by term number (the term name index of a model term), as are factor, inter
// and nlev.  Equations are numbered by their row of soln, from 0 (the
// response row); the first equation of the first model term is row 1.
struct SOLUTIONS_REPORT_ARGS {
  const COMMUNICATION& comm;              // OUTPUT_TO_FILE: the .res lines; SA_LIKE: the LVL column
  const AINV_MTXS& registry;              // coordinates, spline designs, renumbering values
  const fvector<i8>& groups;              // by model term
  const fmatrix<i8>& struc;
  i8 nfact;
  const fvector<i8>& tyfact;              // by model term: 10000 x structures + first structure
  const fmatrix<i8>* spline_designs;      // 2 x splines: (1) registry entry, (2) offset of the design
  i8 identifier_mode;
  i8 identifier_count;
  i8 neq;
  const fmatrix<wp>& soln;                // rows from 0; (e, 1) solution, (e, 2) and (e, 3) GI and its variance
  const fvector<wp>& se_factors;          // from 0, like the rows of soln
  std::span<const i8> level_codes;        // numeric code (or packed identifier) by level number
  fmatrix<wp>* copy_target;               // 2 x levels: receives the solutions of the term to copy (null: none)
  std::span<const i8> copy_keys;          // by level: its key (the fold of k-fold cross-validation)
  const fmatrix<i8>& label_sets;          // 5 x sets: offset, count, level-map column, -, kind (2: index vector)
  std::span<const fvector<i8>> label_index;  // by label set (kind 2)
  std::vector<std::string>& labels;       // the label list; its last element is a scratch slot
  std::span<const i8> level_map;
  wp scale;                               // of standard errors
  i8 max_term;                            // largest term number used as a link
  const fvector<i8>& term_index;          // by model term: its term number
  i8 width_request;                       // above 1: the GI and AOM columns
  const fvector<i8>& single_factor;       // by term
  const fmatrix<i8>& inter;               // 4 x terms
  const fvector<i8>& nlev;                // by term
  std::span<const wp> gammas;             // BLUP writer: the fitted variance parameters
  bool blup_variogram = false;            // BLUP writer: the sample variogram may be drawn
  bool blup_signed_lags = false;          // BLUP writer: passed on to the variogram
  const fixed_text_vector& factor;        // term names
  i8 copy_l, copy_m, copy_k;              // the copy selector: RECORD_KCV_EFFECTS's filter, factor and cycle
  i8 copy_folds = 0;                      // and its number of folds (0: the filter's levels)
  const fvector<i8>& rlevel;              // by model term
  std::string& tau_text;
  std::span<const i2> level_code_kind;    // by level-code index: 0 none, -1 identifiers, else a label set
  std::string& comment;                   // blank before each term; handed to AIDSLN
  i8& tau_equation;                       // negative: minus the term named by tau
  i8 label_width;
  bool residual_file;                     // handed to AIDUUS and the variogram
  i8 report_group;
  i8 all_groups;
  i8 copy_term;
  i8 direction;                           // direction option of the variogram
  i8 blup;                                // 0: the BLUP writer runs
  // The label data AIDSLN reads besides the label list and the level map.
  std::span<const fvector<i8>> factor_level_codes;  // by label set: integer level codes
  const VALUE_LISTS* value_lists = nullptr;
  bool quadrature_fit = false;            // a random effect was integrated out by quadrature
};

// Fills TABLE_SLN (reset first): its columns, then one block of rows after
// another for every reported model term through AIDSLN; resolves the tau
// equation and text, records the solutions of the term to copy
// (RECORD_KCV_EFFECTS), hands terms to the
// BLUP writer and the directional variogram, and writes fitted spline curves
// to the .res file (unit 11).
// The footnote of the table of a quadrature fit.
inline constexpr std::string_view SOLUTIONS_QUADRATURE_SE_FOOTNOTE =
    "seEffect of a quadrature fit: from the equations of its transformed records, not the observed information "
    "of the marginal likelihood, which gives larger standard errors";

void SOLUTIONS_REPORT(ERROR_HANDLER& eh, const SOLUTIONS_REPORT_ARGS& a, OUTPUT_TABLE& table);

}  // namespace miv
