// Rows of structure matrices and of their derivatives, assembled as sparse
// rows from the values the structure evaluation left in the working-matrix
// store.
// Holds PACKED_STORE_ELEMENT, W7KVAR, W7KVRW.
#pragma once

#include <span>
#include <vector>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "store/ainv_mtxs_type.hpp"

namespace miv {

// A sparse row: v[c - 1] is the value of column c; cols[0 .. count-1] the
// listed columns.
struct SPARSE_ROW {
  std::span<wp> v;
  std::span<i8> cols;
  i8 count = 0;
  void add(i8 c, wp x) {
    v[static_cast<std::size_t>(c - 1)] = x;
    cols[static_cast<std::size_t>(count++)] = c;
  }
};

// Element (i, j) of the packed symmetric matrix whose values start at
// position `start` of entry `pos` of the store.
wp PACKED_STORE_ELEMENT(const AINV_MTXS& store, i8 pos, i8 start, i8 i, i8 j);

// Row r of c K for a sparse symmetric K (lower triangle by rows, diagonal
// last; starts[i-1] entries before row i): the stored part of row r, then,
// unless lower_only, the upper part found by moving positions kept in
// `work` (reset when r = 1, so rows must come in increasing order).
void W7KVAR(ERROR_HANDLER& eh, SPARSE_ROW& row, wp c, i8 r, i8 n, std::span<const wp> values,
            std::span<const i8> starts, std::span<const i8> columns, bool lower_only, std::vector<i8>& work);

// Row r = (k mod n) + 1 of one component matrix (mode 0) or of its
// derivative for a scale parameter (mode +j, or -j for the inverse form);
// k becomes k div n.  `form` is the record (form code, scale reference,
// matrix reference); `desc` the structure's description row (element 1 the
// order, 6 the number k of factors whose n k loadings the loading forms
// take, 9 a block-structure entry when negative, 15 the number q of stacked
// blocks).  `known_ref` < 0 names a known matrix that multiplies form 0.
void W7KVRW(ERROR_HANDLER& eh, SPARSE_ROW& row, i8& k, i8 n, std::span<i8, 3> form, std::span<const i8> desc,
            AINV_MTXS& store, i8 mode, i8 known_ref, AINV_MTXS& known, std::vector<i8>& work);

}  // namespace miv
