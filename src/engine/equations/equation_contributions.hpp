// Forming the mixed-model equations of a pass: the residual sections add
// X'R^-1X (with y'R^-1y and X'R^-1y, the response being equation 1) and their
// share of log|R| (W7KXXS), then the random terms add G^-1 (W7KXXG).
//
// The equations: NEQ equations, 1 ... NEQD in the dense block XSMD (packed
// lower triangle by rows, (r, c) at r(r-1)/2 + c), the others rows of a
// SPARSE_MTX_LLIST in linked-list storage (equation e is row e - NEQD: head
// cell with column 1, link -1 until the row receives its first value, then
// cells in increasing column up to the diagonal cell, which ends the row).
//
// Design rows: the entries of all data rows lie in two parallel arrays
// (value, equation number).  A data row is the run of entries from its first
// while the equation numbers strictly increase; its first entry is equation 1
// with the response (XXS_MISSING_RESPONSE when missing).
#pragma once

#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/containers/sparse_mtx_llist_type.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

inline constexpr wp XXS_MISSING_RESPONSE = -1e-37;

// The arguments of one residual section.  Integer tables are 1-based through
// their fmatrix/fvector; spans are indexed from 0 (element i of a 1-based
// list at [i - 1]).
struct W7KXXS_ARGS {
  const fvector<wp>& design_values;   // the value of every entry of every data row
  const fvector<i8>& design_eqns;     // its equation number
  AINV_MTXS& structure_store;         // the structures' inverses at the current parameters
  fvector<wp>& XSMD;                  // the dense block (changed)
  SPARSE_MTX_LLIST& rows;             // the sparse rows (changed)
  i8 NEQD = 0;
  std::span<const i8> row_first;      // position of the first entry of each data row of the section
  std::span<const i8> exclusion;      // one mark per equation; 1 or more: the equation receives nothing
  i8 N = 0;                           // data rows of the section
  i8 s = 0;                           // the section's first structure (column of STRUC)
  i8 NEQ = 0;
  i8 m = 1;                           // structures of the residual (a direct product)
  const fmatrix<i8>& STRUC;
  fmatrix<i8>& parameter_descriptors;  // handed to W7KXXR
  fmatrix<i8>& structure_table;        // structure descriptors, six words per structure
  const fvector<wp>& GAMMAS;
  wp& logdet;                          // log-determinant accumulator (changed)
  const fvector<wp>& structure_logdets;  // log-determinant of each structure, indexed like STRUC
  wp sigma2 = 1.0;                     // the section's scale
  i8 traits = 1;
  i8 P = 0;                            // presence patterns; 0 or less: univariate section
  std::span<const i8> unit_patterns;   // pattern number of each unit of the section (multivariate)
  i8 weights_id = 0;                   // diagonal known matrix scaling R^-1 on both sides (0: none)
  i8& empty_rows;                      // out: data rows that add nothing
  AINV_MTXS& known;                    // the known matrices of the fit
  bool fill_ddf = false;               // fill the data-row part of the ddf workspace
  fvector<wp>* ddf = nullptr;          // packed lower triangle by rows, order NEQ + all data rows
  i8 q = 0;                            // data rows of the earlier sections
  fmatrix<i8>& pattern_table;          // 5 x P; rows 3 to 5 are the W7KXXM records of the patterns
  std::vector<i8>& work_record;        // handed to W7KXXR and W7KXXM
};

// Adds one residual section: the univariate path (identity or diagonal known
// matrix record by record, else rows of R^-1 from W7KXXR) when P <= 0, the
// multivariate path (rows of the units' inverse trait covariances from
// W7KXXM) otherwise.  Every failure terminates and leaves the equations
// partly formed.
void W7KXXS(ERROR_HANDLER& eh, const W7KXXS_ARGS& a);
void W7KXXS_UNI(ERROR_HANDLER& eh, const W7KXXS_ARGS& a);
void W7KXXS_MULTI(ERROR_HANDLER& eh, const W7KXXS_ARGS& a);

// The arguments of the random-term step.
struct W7KXXG_ARGS {
  AINV_MTXS& structure_store;         // the structures' inverses at the current parameters
  fvector<wp>& XSMD;
  SPARSE_MTX_LLIST& rows;
  i8 NEQD = 0;
  i8 NEQ = 0;
  i8 T = 0;                            // terms
  const fvector<i8>& term_sizes;       // equations of each term (the first term starts at equation 2)
  const fvector<i8>& group_marks;      // a term takes part when its mark is <= 0 or the selected group
  i8 group = 0;
  const fvector<wp>& GAMMAS;
  const fvector<i8>& codes;            // 0 or less none; 1 ... 10000 scaled identity; m 10000 + s structured
  const fmatrix<i8>& STRUC;
  AINV_MTXS& known;                    // the known matrices of the fit
  fmatrix<i8>& parameter_descriptors;  // handed to W7KXXR
  fmatrix<i8>& structure_table;        // structure descriptors, six words per structure
  i4& xfa_flag;                        // handed to W7KXXF
  i8 zero_diagonal_check = 0;          // 1: check the diagonals of known matrices with zero diagonal values
  std::vector<i8>& work_record;        // handed to W7KXXR
};

// Adds G^-1 of every random term taking part, last term first.
void W7KXXG(ERROR_HANDLER& eh, const W7KXXG_ARGS& a);

// Copies the packed lower triangle of order m in `source` to the start of
// `dest` and extends it to order n with rows m + 1 ... n from the sparse rows
// (their head cells, column 1, not copied).  `dest` holds n(n+1)/2 values.
void SPARSE_ROWS_TO_PACKED(const fvector<wp>& source, const SPARSE_MTX_LLIST& rows, fvector<wp>& dest, i8 m, i8 n);

}  // namespace miv
