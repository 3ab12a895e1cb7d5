// Scores of an extended factor-analytic (XFA) component with specific
// variances that are zero, crossed with one other structure.  The specific
// effect of such a trait is its loading combination of the factor effects, so
// its equations carry no information of their own: the score matrix of the
// component and the inverse coefficient matrix of those equations are rebuilt
// from the factor equations.
// Scores of an XFA component with zero specific variances: W7KSCX, CLEAR_ZERO_WEIGHT_ENTRIES
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "engine/scores/score_steps.hpp"

namespace miv {

// The term: position 1 is XFA x I_q, equation E(d, j) = w + 1 + (d - 1) q + j;
// position 2 is I_q x XFA, E(d, j) = w + 1 + (j - 1)(p + k) + d.  The XFA
// component has p traits and k factors; gammas starts at its first
// parameter: psi_1 ... psi_p, then the loadings factor by factor (lambda_tm
// at p + (m - 1) p + t, counted from 1).  A trait is selected by a psi that
// is exactly zero (-0.0 too).
struct XFA_ZERO_PSI_TERM {
  i8 position = 1;
  i8 q = 0;      // levels of the identity
  i8 order = 0;  // p + k
  i8 w = 0;      // equations of the terms before this one
  i8 p = 0;      // traits (specific variances)
  std::span<const wp> gammas;
  i8 neq = 0;    // equations of the system

  i8 E(i8 d, i8 j) const { return position == 1 ? w + 1 + (d - 1) * q + j : w + 1 + (j - 1) * order + d; }
  bool zero_psi(i8 t) const { return gammas[static_cast<std::size_t>(t - 1)] == 0.0; }
  wp loading(i8 t, i8 m) const { return gammas[static_cast<std::size_t>(p + (m - 1) * p + t - 1)]; }
};

// S (packed, order p + k): S(p + m, t) = 0 for each zero-psi trait t and
// factor m, then less sum_j sum_x C^-1(s, x) C^-1(f, x) with s = E(t, j),
// f = E(p + m, j), over the equations x != s linked to s in the inverse
// coefficient matrix that are active: never a zero-psi trait equation of the
// term; inside the term with position 1 every factor equation and every
// trait equation with a non-zero psi; otherwise an equation whose marker
// (by equation, element 1 first) is non-zero.  An element not stored counts
// as 0.  A position other than 1 or 2 records "XFA structures can only be
// used cross I for now" (error, value 3015, terminating) after the zeroing.
void W7KSCX(ERROR_HANDLER& eh, const XFA_ZERO_PSI_TERM& term, std::span<wp> S, const INVERSE_BLOCKS& inverse,
            std::span<const i8> markers);

// Nothing when no psi is zero.  Otherwise the sparse rows of the inverse
// coefficient matrix from the last equation down to the term's first are
// rewritten (rows of fewer than three cells left alone): in the row of an
// equation that is not a zero-psi trait equation each cell in the column of
// a zero-psi trait equation E(t, j) becomes sum_m lambda_tm C^-1(row,
// E(p + m, j)); the row of E(t, j) itself becomes, within its pattern,
// sum_m lambda_tm times the row of E(p + m, j), and its new diagonal is
// stored in diagonal(E(t, j)).  Elements are read from whichever row holds
// them (or the dense block), after the rows above have been rewritten.
void CLEAR_ZERO_WEIGHT_ENTRIES(const XFA_ZERO_PSI_TERM& term, SPARSE_MTX_LLIST& cells, const fvector<i8>& pointers,
                               const fvector<wp>& dense, i8 ndense, fvector<wp>& diagonal);

}  // namespace miv
