// Residual-structure steps of equation formation.
// Residual-structure steps of equation formation: W7KXXR, W7KXXM, GET_WT_INFO_UNI
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "model/structure_evaluation/structure_rows.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// Classifies the residual structure of a section of G structures whose first
// is column r of STRUC, with scale s:
//   code -3  structured residuals (also whenever G is not 1);
//   code -1  an identity: f1 = 1 / s, divided by GAMMAS(w) (its square with
//            `squared`) when the structure has a parameter w (STRUC row 4);
//   code m   known diagonal matrix m (STRUC row 3 = -m): f2 = 1 / s, divided
//            by GAMMAS(w) when w > 0; another known matrix keeps -3 but also
//            sets f2.
// f1 and f2 are otherwise left as they were.  A known matrix of storage kind
// 6 is the internal error "unknown value of 6 for sparse matrix type".
void GET_WT_INFO_UNI(ERROR_HANDLER& eh, i8 G, const fmatrix<i8>& STRUC, const AINV_MTXS& store, i8 r, wp s,
                     const fvector<wp>& GAMMAS, i8& code, wp& f1, wp& f2,
                     std::optional<bool> squared = std::nullopt);

// The structures of a residual section or G term and where their rows come
// from.  Structure k = 1 ... G is column r + k - 1 of STRUC and of the
// structure descriptors; a descriptor (structure or parameter) is a column of
// six words whose words 4 to 6 are the record W7KVRW reads.  STRUC rows read:
// 1 the order, 3 the code, 4 the first parameter (its descriptor column), 5
// the number of leading parameters whose derivative selector is 0.
struct STRUCTURE_PRODUCT {
  const fmatrix<i8>& STRUC;
  i8 r = 1;
  i8 G = 1;
  fmatrix<i8>& structure_descriptors;
  fmatrix<i8>& parameter_descriptors;
  AINV_MTXS& links;    // resolves the descriptors' matrix references
  AINV_MTXS& known;    // known matrices (also the store of the scaling matrix)
  std::vector<i8>& work;  // work record handed to W7KVRW
};

// Row `pos` of (R_1 (x) ... (x) R_G)^-1 / s as a sparse row: row.count
// positions in ascending order in row.cols, their values at row.v[p - 1]
// (other values are left as they were).  Structure 1 varies slowest.  With U
// in 1 ... G, the factor of structure U is the derivative form for its
// parameter j (0-based) when it has parameters.  With m > 0 every value p is
// multiplied by D(off + p) D(off + pos), D the diagonal known matrix m.
// Room: row.v for N = n_1 ... n_G values, row.cols for N + 1 positions,
// work_row for the largest n_k, k < G.  The product is built in place.
void W7KXXR(ERROR_HANDLER& eh, i8 pos, const STRUCTURE_PRODUCT& product, SPARSE_ROW& row, wp s, i8 U, i8 j,
            i8 m, i8 off, std::span<wp> work_row);

// Rows `pos` of the inverses of NB block structures of order L, one block of
// L values after another in `blocks`: structure[t - 1] is the structure of
// block t (0 = none, the block is zero), whose record is rows 3 to 5 of its
// column of `records`; a block whose structure is that of the last block
// computed is copied from it.  `desc` is the STRUC column of the block
// structure.  With m >= 1 entry k of block t is multiplied by
// D(off + tL + k) D(off + tL + pos), t counted from 0.  When desc row 3 is
// -1 and the first A-inverse of the known store is tridiagonal with block
// order L, the blocks are its rows instead, unscaled.
void W7KXXM(ERROR_HANDLER& eh, std::span<wp> blocks, i8 pos, i8 NB, i8 L, std::span<const i8> structure,
            std::span<const i8> desc, AINV_MTXS& links, i8 m, i8 off, AINV_MTXS& known, std::vector<i8>& work,
            fmatrix<i8>& records);

}  // namespace miv
