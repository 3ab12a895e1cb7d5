// Selection indexes of the levels of a term that crosses traits with levels:
// per level the weighted sum of the traits' solutions and its standard error
// from the stored inverse, written to the .sli file.
// Selection indexes of the levels of a term: SELIND, INDEX_PREDICTION_VARIANCE
#pragma once

#include <span>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/solutions/factor_level_text.hpp"
#include "results/solutions/stored_inverse.hpp"

namespace miv {

// What the brief listing hands to the selection-index writer.
struct SELIND_ARGS {
  std::span<const wp> solutions;  // of the indexed term, from its first equation
  i8 R = 0;                       // n: traits, the weights per index
  std::span<const wp> weights;    // R for each index in turn
  i8 NI = 0;                      // K: number of indexes (at most 20)
  i8 outer = 0;                   // the term's first size, INTER(3, f)
  i8 inner = 0;                   // its second size, INTER(4, f)
  i8 first = 0;                   // first equation of the term
  i8 term = 0;                    // its factor-table entry f
  wp sigma2 = 1.0;                // scale of the stored inverse
  i4 unit = -1;                   // the .sli file
  const STORED_INVERSE* inverse = nullptr;
  const FACTOR_LEVEL_TABLES* tables = nullptr;  // level labels; INTER gives the term's two factors
};

// One line per level (A32,40F10.4): the level's label (32 characters), then
// per index its value sum_j w(j, k) b(l, j) and standard error
// sqrt(INDEX_PREDICTION_VARIANCE); a negative variance gives NaN.  Traits
// inner (second size = n): levels 1 .. first size labelled by the term's
// first factor, level l trait j at equation first + n(l - 1) + j - 1;
// traits outer: levels 1 .. second size (m) labelled by its second factor,
// at first + l - 1 + (j - 1) m.  A failed work allocation is recorded
// (ehc_alloc_fail, 2K) and nothing is written; so is a missing inverse or
// label table ("selection indexes need ...", terminating).
void SELIND(ERROR_HANDLER& eh, const SELIND_ARGS& a);

// v = scale * w'Cw over the level's trait equations (stride 1 traits inner,
// m traits outer), C read from the stored rows of those equations: each row
// of a trait with a non-zero weight, its diagonal counted half and the
// entries of earlier traits of the level in full, then the sum doubled.
void INDEX_PREDICTION_VARIANCE(std::span<const wp> w, wp& v, i8 n, i8 level, i8 stride,
                               const STORED_INVERSE& inverse, i8 first, wp scale);

}  // namespace miv
