// Holds L_GETGIV_ALREADY_INVERSE, L_GETGIV_ALREADY_INVERSE_DENSE, L_GETGIV_ALREADY_INVERSE_SPARSE.

#include "relmat/user_matrices/g_inverse_entry.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/dense_g_inverse.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"
#include "relmat/user_matrices/matrix_readers.hpp"
#include "relmat/dense/sparse_logdet.hpp"
#include "relmat/user_matrices/dataset_matrices.hpp"

namespace miv {
namespace {

// Brings a G matrix that is already inverted, from a file or a user dataset, into a known-matrix
// entry. Sparse input gets one pass that validates the entry order, builds row ends and gathers
// sums; those decide whether it is registered as diagonal, dense or sparse. Dense input goes
// straight to the dense routine. The options are shared state: the readers' settings of dense and
// invert steer which path runs next, and group and message_type can change on the way. The stored
// log-determinant is that of G, so logs summed over the inverse change sign.
constexpr i8 ZERO_LINES = 99;
constexpr i8 TINY_LINES = 99;
constexpr i8 NEGATIVE_LINES = 100;

// Values `first` ... `last` (from 1) in g12.5, separated by ", ".
std::string values_text(const fvector<wp>& v, i8 first, i8 last) {
  return REAL_WP_1D_TO_STRING(std::span<const wp>(v.data() + first - 1, static_cast<std::size_t>(last - first + 1)),
                              "g12.5", true);
}

// Figures of the pass over a sparse inverse.
struct SPARSE_PASS {
  i8 zero = 0, tiny = 0, negative = 0;
  // The smallest is the negative value furthest from zero, the largest the one closest to it; both
  // mean something only when negative > 0.
  wp smallest_negative = 0.0, largest_negative = -1e15;
  wp log_sum = 0.0;       // L0: log|d| of the diagonals with |d| >= c
  wp diagonal_sum = 0.0;  // D
  wp absolute_sum = 0.0;  // A
  i8 rows_closed = 0;     // R - 1
};

// One pass over the entries; false (after the error) for a malformed entry.
bool check_entries(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const GIV_MATRIX_READ& m, std::vector<i8>& pointers,
                   SPARSE_PASS& s) {
  i8 R = 1, p = 0;
  const wp c = o.criterion;
  for (i8 e = 1; e <= m.nnz; ++e) {
    const i8 i = m.rows(e), j = m.cols(e);
    const wp v = m.values(e);
    // 1: outside the lower triangle or back in a closed row; 2: a later row begins before row R
    // had its diagonal; 3: a column repeated or out of order. After (1,1), (2,1), an entry (3,1)
    // gives 2.
    const i8 location = (j < 1 || i < j || i < R) ? 1 : i > R ? 2 : (i != j && j <= p) ? 3 : 0;
    if (location != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "sparse format of matrix looks incorrect for the " + ORDINAL_STRING(e) + " entry",
                           .etype = ETYPE_ERROR, .terminate = true, .location = location});
      return false;
    }
    if (j < i) {
      p = j;
    } else {
      const wp a = std::abs(v);
      if (v == 0.0) {
        // The counter goes on rising past the line limit, so the totals used later are complete
        // although the printed lines stop.
        if (++s.zero <= ZERO_LINES) G_BLOCK_LINE(eh, "zero diagonal in row " + INTEGER_I8B_TO_STRING(i), o.message_type);
      } else if (a < c) {
        if (++s.tiny <= TINY_LINES)
          EHT_ADD_MESSAGE(eh, {.message = "|diagonal| < " + REAL_WP_TO_STRING(c, "e8.1") + " in row " +
                                          INTEGER_I8B_TO_STRING(i),
                               .etype = ETYPE_CONTINUATION});
      } else {
        if (v < -c) {
          if (++s.negative <= NEGATIVE_LINES)
            G_BLOCK_LINE(eh, "negative diagonal in row " + INTEGER_I8B_TO_STRING(i), o.message_type);
          s.smallest_negative = std::min(s.smallest_negative, v);
          s.largest_negative = std::max(s.largest_negative, v);
        }
        // Zero and tiny diagonals are left out of this sum but still enter diagonal_sum and
        // absolute_sum.
        s.log_sum += std::log(a);
      }
      s.diagonal_sum += v;
      // Records the position of the diagonal as the end of row R; entries (1,1), (2,1), (2,2) set
      // pointers[1] = 1 and pointers[2] = 3.
      pointers[static_cast<std::size_t>(R)] = e;
      ++R;
      p = 0;
    }
    s.absolute_sum += std::abs(v);
  }
  s.rows_closed = R - 1;
  return true;
}

// The values are already inverse elements, so they are registered without inverting; L is the
// log-determinant of the inverse over its non-zero elements.
void register_diagonal(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, GIV_MATRIX_READ& m) {
  const i8 n = m.n;
  wp L = 0.0;
  for (i8 k = 1; k <= n; ++k)
    if (m.values(k) != 0.0) L += std::log(std::abs(m.values(k)));
  const wp supplied = o.ldet;
  // -L always replaces the supplied figure, but the message appears only for a real difference:
  // inverse diagonals 0.5 and 0.25 give -L = 2.079, so a supplied 3 is reported and 2.1 is not.
  if (std::abs(supplied) > 0.00001 && m.log_det == supplied && std::abs(supplied + L) > 0.1)
    G_BLOCK_LINE(eh, "supplied Log|GRM| (" + REAL_WP_TO_STRING(supplied, "f0.2") + ") replaced by calculated value " +
                         REAL_WP_TO_STRING(-L, "f0.2"), o.message_type);
  m.log_det = -L;
  EHT_ADD_MESSAGE(eh, {.message = "diagonal matrix of " + INTEGER_I8B_TO_STRING(n) + " rows read from " + trim(o.name),
                       .etype = ETYPE_NOTE});
  o.message_type = ETYPE_CONTINUATION;
  // The first four and the last two values; an order below four shows each once.
  std::string line = "values " + values_text(m.values, 1, std::min<i8>(4, n));
  if (n >= 4) line += " ... " + values_text(m.values, n - 1, n);
  EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION});
  AINV_MTX_TYPE_CREATE(entry, eh, storage_diagonal,
                       {.nrow = n, .aux_int = std::max<i8>(o.group, 0), .logdet = m.log_det, .values = &m.values});
}

}  // namespace

// Tries the sparse form first when dense is 0. The dense routine runs afterwards only if the
// sparse attempt left dense non-zero without asking for an inversion.
void L_GETGIV_ALREADY_INVERSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                              AINV_MTX& entry) {
  MIV_ROUTINE(eh, "L_GETGIV_ALREADY_INVERSE");
  AMTX_CLEAR(entry);
  if (o.dense == 0) {
    L_GETGIV_ALREADY_INVERSE_SPARSE(eh, o, datasets, entry);
    // With invert set, nothing has been registered and the entry is still clear; the caller has to
    // act on the option.
    if (eh.terminate || o.invert || o.dense == 0) return;
  }
  L_GETGIV_ALREADY_INVERSE_DENSE(eh, o, datasets, entry);
}

void L_GETGIV_ALREADY_INVERSE_DENSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                                    AINV_MTX& entry) {
  MIV_ROUTINE(eh, "L_GETGIV_ALREADY_INVERSE_DENSE");
  AMTX_CLEAR(entry);
  GIV_MATRIX_READ m;
  if (o.from_file) {
    L_GETGIV_READ_DENSE_GIV(eh, o.ldet, o.dense, o.group, o.invert, o.skip, o.name, m);
    if (eh.terminate || o.invert || o.dense == 0) return;
  } else {
    m.log_det = o.ldet;
    o.invert = false;
    L_COPY_DENSE_FROM_UDSTORE(eh, datasets, o.dataset, o.variable, m.values, m.n, m.diagonal);
    if (eh.terminate) return;
    // A dataset column whose length is no triangular number, such as 5, comes back as a diagonal
    // and is refused here.
    if (m.diagonal) {
      EHT_ADD_MESSAGE(eh, {.message = "was not expecting a diagonal matrix for " + trim(o.name), .etype = ETYPE_ERROR,
                           .terminate = true});
      return;
    }
  }
  L_GETGIV_CREATE_INVERSE_DENSE(eh, o, entry, m.n, m.log_det, m.values);
}

// The order of the steps matters: the pass must succeed before its row ends and sums are used, and
// the diagonal and full-triangle cases must be tried before the costly dense factorisation for
// log|G|.
void L_GETGIV_ALREADY_INVERSE_SPARSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets,
                                     AINV_MTX& entry) {
  MIV_ROUTINE(eh, "L_GETGIV_ALREADY_INVERSE_SPARSE");
  AMTX_CLEAR(entry);
  GIV_MATRIX_READ m;
  if (!o.from_file) {
    m.log_det = o.ldet;
    o.dense = 0;
    o.invert = false;
    L_COPY_SPARSE_FROM_UDSTORE(eh, datasets, o.dataset, o.variable, m.values, m.cols, m.rows, m.nnz, m.n);
    if (eh.terminate) return;
  } else {
    L_GETGIV_READ_SPARSE_GIV(eh, o.ldet, o.dense, o.group, o.invert, o.skip, o.name, m);
    if (eh.terminate || o.invert || o.dense != 0) return;
  }
  const i8 n = m.n, nnz = m.nnz;
  std::vector<i8> pointers;
  if (!try_allocate_elements(pointers, n + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  SPARSE_PASS s;
  if (!check_entries(eh, o, m, pointers, s)) return;
  // The row ends now carry the row numbers, so this vector can go before the larger allocations
  // below.
  m.rows.release();

  if (s.negative > 0)
    G_BLOCK_LINE(eh, "sparse input: negative diagonal elements range from " +
                         REAL_WP_TO_STRING(s.smallest_negative, "e10.3") + " to " +
                         REAL_WP_TO_STRING(s.largest_negative, "e10.3"), o.message_type);
  if (s.zero > 0) {
    G_BLOCK_LINE(eh, "singularity check criterion value is " + REAL_WP_TO_STRING(o.criterion, "e10.3"),
                 o.message_type);
    // With nullsing the count of exact zeros overwrites any group given earlier, which also raises
    // the number of singular pivots tolerated below.
    if (o.nullsing > 0) {
      o.group = s.zero;
      G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(s.zero) + " zero diagonals in inverse assumed " +
                           "to be NULL rows (rows with no corresponding data)", o.message_type);
    } else {
      G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(s.zero) + " zero diagonals in inverse assumed to include Lagrangian rows",
                   o.message_type);
    }
  }
  // Catches a last row without its diagonal: entries (1,1), (2,1) close one row ending at 1, but
  // nnz is 2.
  if (nnz > 0 && pointers[static_cast<std::size_t>(s.rows_closed)] != nnz) {
    EHT_ADD_MESSAGE(eh, {.message = "issue after reading " + INTEGER_I8B_TO_STRING(s.rows_closed + 1) + " rows",
                         .etype = ETYPE_ERROR, .terminate = true});
    return;
  }

  // The sums agree only without negative values: diagonals 2, -1, 4 give 7 against 5 and are not
  // registered as diagonal.
  if (nnz == n && s.absolute_sum == s.diagonal_sum) return register_diagonal(eh, o, entry, m);
  // The pass admits no duplicates and fixes the order, so a full count (6 for n = 3) means the
  // values already form the packed triangle by rows.
  if (nnz == n * (n + 1) / 2) {
    L_GETGIV_CREATE_INVERSE_DENSE(eh, o, entry, n, m.log_det, m.values);
    if (eh.terminate) return;
    EHT_ADD_MESSAGE(eh, {.message = "the matrix read from " + trim(o.name) +
                                    " was in a format designed for a SPARSE inverse but is evidently DENSE",
                         .etype = ETYPE_NOTE});
    return;
  }

  wp& x = m.log_det;
  if (!(std::abs(x) > 1e-20 && x != MISSING_VALUE)) {
    wp L = 0.0;
    i8 singular = 0, negative = 0;
    W7KLD7(eh, n, std::span<const wp>(m.values.data(), static_cast<std::size_t>(nnz)), pointers,
           std::span<const i8>(m.cols.data(), static_cast<std::size_t>(nnz)), L, singular, negative);
    if (eh.terminate) return;
    // Singular pivots alone, with no group set, define the group and so pass the next test: 2
    // singular give group 2. With 1 negative and 1 singular pivot the group stays 0 and the matrix
    // is refused.
    if (negative == 0 && singular > 0 && o.group <= 0) {
      o.group = singular;
      EHT_ADD_MESSAGE(eh, {.message = "Because of singularities in GIV matrix the number of fixed degrees of freedom "
                                      "incorporated into it has been set to " + INTEGER_I8B_TO_STRING(o.group),
                           .etype = ETYPE_NOTE});
    }
    if (negative + singular > o.group) {
      EHT_ADD_MESSAGE(eh, {.message = "GIV matrix not positive definite, it has " + INTEGER_I8B_TO_STRING(singular) +
                                      " singular pivots and " + INTEGER_I8B_TO_STRING(negative) + " negative pivots",
                           .etype = ETYPE_ERROR, .terminate = true});
      return;
    }
    if (L == 0.0) {
      // Same diagonal, one common correlation between all pairs.
      const wp nn = static_cast<wp>(n);
      // a is the mean absolute off-diagonal over all n(n-1)/2 pairs, absent cells counting as 0,
      // and b the mean diagonal. For n = 3, absolute sum 8 and diagonal sum 6: a = 2/3, b = 2, r =
      // 1/3.
      const wp a = 2.0 * (s.absolute_sum - s.diagonal_sum) / (nn - 1.0) * (1.0 / nn);
      const wp b = (1.0 / nn) * s.diagonal_sum;
      const wp r = a / b;
      L = s.log_sum + std::log(std::abs(1.0 + (nn - 1.0) * r)) + (nn - 1.0) * std::log(std::abs(1.0 - r));
    }
    // Without a finite value the fit computes log|G| itself.
    x = std::isfinite(L) ? -L : MISSING_VALUE;
  }
  fvector<i8> index;
  REALLOCATE_INTEGER_I8B_1D_OUT(eh, index, n + nnz);
  if (eh.terminate) return;
  // The index holds n row starts counted from 0, then nnz columns; the last row's end is not
  // stored, being nnz. Entries (1,1), (2,1), (2,2) give 0, 1, then 1, 1, 2.
  for (i8 k = 1; k <= n; ++k) index(k) = pointers[static_cast<std::size_t>(k - 1)];
  for (i8 k = 1; k <= nnz; ++k) index(n + k) = m.cols(k);
  AINV_MTX_TYPE_CREATE(entry, eh, storage_sparse,
                       {.nrow = n, .nnz = nnz, .aux_int = std::max<i8>(o.group, 0), .logdet = x, .values = &m.values,
                        .index = &index});
  if (eh.terminate) return;
  G_BLOCK_LINE(eh, "inverse G structure of " + INTEGER_I8B_TO_STRING(n) + " rows having " + INTEGER_I8B_TO_STRING(nnz) +
                       " non zero cells read from " + trim(o.name), o.message_type);
}

}  // namespace miv
