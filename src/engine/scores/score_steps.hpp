// Steps of the REML scores of variance structures: score matrices of a term
// formed from the inverse coefficient matrix and the other components'
// inverses (trace steps over direct products), and score entries from them.
// Score matrices and trace steps over direct products, and score entries from them: W7KSCE, W7KSCA, W7KSCB
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// The inverse coefficient matrix after the fit: equations 1 ... NDENSE as one
// packed lower triangle; every later equation e as the cells
// pointers(e-1)+1 ... pointers(e) of `sparse` (IX(1, k) the column, X(k) the
// value), its lower-triangle columns falling as the position rises (the
// diagonal first).  pointers is indexed from NDENSE (pointers(NDENSE) = 0).
struct INVERSE_BLOCKS {
  const fvector<wp>& dense;
  i8 NDENSE = 0;
  const SPARSE_MTX_LLIST& sparse;
  const fvector<i8>& pointers;
};

// The structure tables the steps read.  Records are six words; the second
// triple (words 4 to 6) names what a step reads: a structure's inverse, a
// parameter's derivative in its inverse (sandwich) form; the first triple of a
// parameter record names its plain derivative.
struct SCORE_STRUCTURES {
  const fmatrix<i8>& STRUC;
  fmatrix<i8>& structure_records;
  fmatrix<i8>& parameter_records;
  AINV_MTXS& structures;
  AINV_MTXS& known;
};

// min(i,j) + max(i,j)(max(i,j) - 1)/2.
constexpr i8 PACKED_LOWER_POSITION(i8 i, i8 j) noexcept {
  return i < j ? i + j * (j - 1) / 2 : j + i * (i - 1) / 2;
}

// Looks for `wanted` in the ascending list(1 ... count) from the running
// index (reset to 1 when wanted is 1): 1 when listed (the index moves one past
// it, at most to count), 0 when a larger position comes first (the index
// stays on it), -1 when the list is exhausted.
i8 NEXT_STORED_COLUMN(i8 wanted, std::span<const i8> list, i8 count, i8& index);

// Walks back from the cell `hint` of `cells` while its column is below Q; the
// hint stays where the walk stopped, and when that cell holds column Q the
// value is added to acc at the cell's position (acc(1) for cell 1).
void ADD_TO_SPARSE_CELL(std::span<wp> acc, const SPARSE_MTX_LLIST& cells, i8& hint, i8 Q, wp value);

// t = 1/2 sum D_rc C^-1_rc over the term of the direct product of components
// first ... first + ns - 1 whose equations follow `offset`: D is the product
// of the derivative (record `derivative`, selector `selector`) of component f
// and the inverses of the others.
wp W7KSCA(ERROR_HANDLER& eh, i8 f, i8 ns, i8 offset, i8 first, std::span<i8, 3> derivative, i8 selector,
          const SCORE_STRUCTURES& s, const INVERSE_BLOCKS& c);

// S (released and allocated, packed of order n_f): S_lk = sum over the other
// components' indices of their inverses' product times C^-1 at (., l), (., k).
// For a component f whose model code is not 9 only the (l, k) listed in f's
// own inverse are formed.
void W7KSCB(ERROR_HANDLER& eh, i8 f, i8 ns, i8 offset, fvector<wp>& S, i8 first, const SCORE_STRUCTURES& s,
            const INVERSE_BLOCKS& c);

// S (cleared; packed of order a c) of the term A (x) K (x) B (a = 1 or c = 1):
// S_(a,b),(a',b') = sum K^-1_ij C^-1[(a,i,b), (a',j,b')].  K^-1 is the known
// matrix -p (p < 0; levels beyond its order are identity rows, an order above
// nK is the error "GRM/NRM matrix does not match structure dimension!"), z I
// (p = 0) or the inverse of structure `k_column` (p > 0).  With c = 1, a
// sparse term and p < 0, only the diagonal is formed when `a_code` (the model
// code of A) is 0 or 8.
void W7KSCF(ERROR_HANDLER& eh, i8 p, i8 a, i8 nK, i8 c, i8 offset, std::span<wp> S, wp& z, i8 k_column, i8 a_code,
            const SCORE_STRUCTURES& s, const INVERSE_BLOCKS& inv);

// t = tr(M S) and T += M S M (packed), M the inverse named by `record`
// (structure column `column`); then every T(k, j) below a zero T(j, j) whose
// T(k, k) is not 0 becomes S(k, j).
void W7KSCM(ERROR_HANDLER& eh, std::span<const wp> S, i8 n, std::span<i8, 3> record, i8 column,
            const SCORE_STRUCTURES& s, wp& t, std::span<wp> T);

// Arguments of W7KSCE.
struct W7KSCE_ARGS {
  i8 code = 0;       // model code of the component (the type passed on)
  i8 N = 0;          // replicate count
  i8 n = 0;          // order of S
  const fmatrix<i8>& PARAMETER_MAP;
  fvector<wp>& SCORES;
  i8 k = 0;          // STRUC column of the scored component
  i8 other = 0;      // STRUC column of its partner (negative codes and the partner rule)
  wp sigma = 1.0;
  i8 mode = 1;       // 1: S transformed by W7KSCM; 4: S as formed
  const fvector<wp>& LOGDET_DERIVATIVES;
  i8& position;      // running score position (nothing when below 1)
  i8& parameter;     // running GAMMAS index of the log-determinant terms
  std::span<wp> S;   // packed, diagonal halved by the caller
};

// Adds the scores of the component's parameters (see the model codes in the
// source).  "out of kilter" (internal) for a known-matrix code whose partner
// matches neither the order nor the code.
void W7KSCE(ERROR_HANDLER& eh, const W7KSCE_ARGS& x, const SCORE_STRUCTURES& s);

// score += 1/2 (b^2 tr S - N s), b the first value of the structure-store
// entry named by record(3).
void SCORE_TRACE_TERM(std::span<const wp> S, i8 N, i8 n, const AINV_MTXS& structures, std::span<const i8, 3> record,
                      wp& score, wp s);

}  // namespace miv
