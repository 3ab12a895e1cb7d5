// The main report of a fit: the driver AIDRPT (a stand-in in this build) and
// its brief listing of the model terms with the selection indexes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

struct AIWORK_STATE;

// The main report: variance components, solutions, fitted values and the
// listing files; sets st.not_converged to the parameters whose last change
// exceeded the convergence tolerance.
// This build records "the main report (AIDRPT) is not available in this build".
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
};

// The brief account of the model terms on unit 7 (only with the listing
// switch): the dense effects with their standard errors, t-values and the
// t-values of successive differences when the dense part is small, a count
// line for every other term, the selection indexes of the gindex request on
// the .sli file, and the warning when 11 or more dense effects look
// suspicious (variance above 1000, |t| below 0.001).
void L_AIDRPT_BRIEF_DUMP(ERROR_HANDLER& eh, const BRIEF_DUMP_ARGS& a);

}  // namespace miv
