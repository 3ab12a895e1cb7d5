// Holds W7KLD7, L_DENSE_FORM (declared in relmat/dense/sparse_logdet.hpp).

#include "relmat/dense/sparse_logdet.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/dense/dense_generalised_inverse.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"
#include "relmat/dense/sparse_elimination.hpp"

namespace miv {

namespace {

// Orders from which every matrix takes the sparse method.
constexpr i8 SPARSE_FROM_ORDER = 40000;

}  // namespace

// Row n is filled by a stricter walk than the rows before it. A successful Cholesky returns with
// both counts still 0, so only the elimination can report singular or negative pivots.
void L_DENSE_FORM(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia,
                  std::span<const i8> ja, wp& log_det, i8& singular, i8& negative, std::optional<bool> try_cholesky) {
  MIV_ROUTINE(eh, "L_DENSE_FORM");
  log_det = 0.0;
  singular = 0;
  negative = 0;
  if (n <= 0) return;
  std::vector<wp> packed;
  if (!try_allocate_elements(packed, n * (n + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n});
    return;
  }
  const auto at = [](auto s, i8 k) { return s[static_cast<std::size_t>(k)]; };
  // The shorter of the two arrays caps the reads, even when ia promises more entries.
  const i8 entries = static_cast<i8>(std::min(ja.size(), values.size()));
  // Rows 1 ... n - 1 by column; the triangle starts at 0.
  for (i8 r = 1; r < n; ++r) {
    // Rows 1 to r - 1 take r(r - 1)/2 elements, so row 3 starts at offset 3.
    wp* row = packed.data() + r * (r - 1) / 2;
    // The 1-based row ends serve directly as 0-based half-open bounds: ia[r-1] = 4 and ia[r] = 6
    // give offsets 4 and 5.
    for (i8 q = at(ia, r - 1); q < at(ia, r) && q < entries; ++q) {
      const i8 c = at(ja, q);
      // Columns outside 1 to r are skipped, and a repeated column keeps its last value.
      if (c >= 1 && c <= r) row[c - 1] = at(values, q);
    }
  }
  // Row n: the columns 1 ... n in order, the next stored entry taken when
  // its column is the current one.
  {
    wp* row = packed.data() + n * (n - 1) / 2;
    i8 q = at(ia, n - 1);
    const i8 end = std::min(at(ia, n), entries);
    for (i8 c = 1; c <= n; ++c) {
      // q moves only on a match, so an out-of-order column blocks the rest: with columns 1, 3, 2
      // the entry for 2 is never stored.
      if (q < end && at(ja, q) == c) {
        row[c - 1] = at(values, q);
        ++q;
      }
    }
  }

  if (try_cholesky.value_or(true)) {
    i8 info = 0;
    SMILM(eh, packed, n, log_det, true, info);
    if (eh.terminate || info == 0) return;
    // Not positive definite: the triangle is left as it was.
    log_det = 0.0;
  }
  fvector<wp> criterion;
  fvector<i8> status;
  i8 zero_rows = 0;
  SMIDENSE(eh, packed, n, log_det, criterion, status, zero_rows, singular, negative, 1, 0);
  if (eh.terminate) return;
  // W7KLD7 adds this count to singular, where -2 and 2 would cancel and suppress the note.
  negative = std::abs(negative);
}

void W7KLD7(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, std::span<const i8> ia, std::span<const i8> ja,
            wp& log_det, i8& singular, i8& negative) {
  MIV_ROUTINE(eh, "W7KLD7");
  log_det = 0.0;
  singular = 0;
  negative = 0;
  if (n <= 0) return;
  const i8 nnz = ia[static_cast<std::size_t>(n)];
  // The division is whole-number: order 25 goes sparse up to 25 * 2 = 50 entries, while below
  // order 10 the limit is 0. At order 40000 a packed triangle would need 800,020,000 values.
  if (n >= SPARSE_FROM_ORDER || nnz <= n * (n / 10)) {
    L_ALT_NOT_DENSE_FORM(eh, n, values, ia, ja, log_det, singular, negative);
  } else {
    L_DENSE_FORM(eh, n, values, ia, ja, log_det, singular, negative);
  }
  if (eh.terminate) return;
  if (negative + singular <= 0) return;
  EHT_ADD_MESSAGE(eh, {.message = "GIV matrix of order " + INTEGER_I8B_TO_STRING(n) + " has LogDet " +
                                  REAL_WP_TO_STRING(log_det, "F0.6") + ", " + INTEGER_I8B_TO_STRING(negative) +
                                  " negative pivots and " + INTEGER_I8B_TO_STRING(singular) + " singularities",
                       .etype = ETYPE_NOTE});
  // This continues the note just added, so it has to come after it.
  if (negative >= 1)
    EHT_ADD_MESSAGE(eh, {.message = "negative pivots may result in a non-positive definite AI matrix and poor convergence",
                         .etype = ETYPE_CONTINUATION});
}

}  // namespace miv
