// Holds SETUP_QUADRATURE_POINTS (declared in model/design/quadrature_setup.hpp).

#include "model/design/quadrature_setup.hpp"

#include <algorithm>
#include <span>

#include "core/base/ftext.hpp"
#include "model/design/quadrature_points.hpp"

namespace miv {

// The order of the steps matters: first_row is fixed before any row is added, the zero rows go in
// next, and QUINIT runs last on the finished design.
void SETUP_QUADRATURE_POINTS(ERROR_HANDLER& eh, i8 factor, i8 q, i8 r, i8 NTRT, i8 NEQR, const fvector<i8>& FLEVEL,
                             const fvector<i8>& NEWORD, const fixed_text_vector& FACTOR, DESIGN_MTX& dm,
                             QUADRATURE_ARRAYS& work, i8& first_row, i8 p, fvector<wp>& row_weights,
                             i8& row_count) {
  MIV_ROUTINE(eh, "SETUP_QUADRATURE_POINTS");
  work.record_values.release();
  work.nodes.release();
  work.weights.release();
  first_row = row_count;
  // R0 keeps the count at entry, because row_count itself moves with each row appended below.
  const i8 R0 = row_count;
  // Gives an empty allocation to each work array still unallocated; arrays that QUINIT filled are
  // left alone.
  const auto finish = [&] {
    if (!work.nodes.allocated()) work.nodes.adopt({}, 0, 0, 1, 1);
    if (!work.weights.allocated()) work.weights.adopt({}, 1);
    if (!work.record_values.allocated()) work.record_values.adopt({}, 0, 0, 1, 1);
  };
  if (factor == 0) {
    finish();
    return;
  }
  // An empty NEWORD gives 0, which fails the range test, so FLEVEL is not indexed with it.
  const i8 first = NEWORD.size() >= 1 ? NEWORD(1) : 0;
  const bool first_known = first >= 1 && first <= FLEVEL.size();
  // The count is that of a packed triangle of order q: q = 2 needs a first term of 3 levels, q = 3
  // one of 6.
  if (!first_known || FLEVEL(first) != q * (q + 1) / 2 || NTRT != 1) {
    const std::string name = first >= 1 && first <= FACTOR.size() ? trim(FACTOR(first)) : std::string();
    EHT_ADD_MESSAGE(eh, {.message = "unable to preform quadrature, " + name + " may not be correct for quadrature",
                         .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
    EHT_ADD_MESSAGE(eh, {.message = "multivariate not permitted with quadrature", .etype = ETYPE_CONTINUATION});
    finish();
    return;
  }
  const i8 levels = factor >= 1 && factor <= FLEVEL.size() ? FLEVEL(factor) : 0;
  // With r = 10 points and 5 levels this is 55 rows. An unknown factor gives 0 levels, and no row
  // is added.
  const i8 E = (r + 1) * levels;
  if (E > 0) {
    DMT_ADD_ROWS(dm, eh, E);
    if (eh.terminate) return;
    if (dm.NROW.size() < R0 + E) {
      REALLOCATE_INTEGER_I8B_1D(eh, dm.NROW, {.new_size = R0 + E, .keep = true});
      if (eh.terminate) return;
    }
    REALLOCATE_REAL_WP_1D(eh, row_weights, {.new_size = R0 + E, .keep = true, .fill = 0.0});
    if (eh.terminate) return;
    DMT_RESERVE(dm, eh, E * std::max<i8>(NEQR, 0));
    if (eh.terminate) return;
    for (i8 j = R0 + 1; j <= R0 + E; ++j) {
      row_count = j;
      // Taken before the row's values are added, so it counts the entries ahead of row j, which is
      // the 0-based start QUINIT expects.
      dm.NROW(j) = dm.entry_count;
      row_weights(j) = 0.0;
      DMT_ADD_CONSTANT_RUN(dm, eh, 0.0, 1, NEQR, 0);
      if (eh.terminate) return;
    }
    DMT_FINISH(dm);
  }
  // The spans are formed only after the appends, since growing the design can move its storage.
  const std::span<const wp> values(dm.LYXZ.data(), static_cast<std::size_t>(dm.entry_count));
  const std::span<const i8> columns(dm.KEYD.data(), static_cast<std::size_t>(dm.entry_count));
  const std::span<const i8> starts(dm.NROW.data(), static_cast<std::size_t>(dm.NROW.size()));
  // first_row is passed as the column count, so Z covers the data rows and not the zero rows just
  // added. r is the total node count and p the points per dimension: q = 2 with p = 10 needs r =
  // 100.
  QUINIT(eh, q, first_row, work.record_values, values, columns, starts, work.nodes, work.weights, r, p);
  finish();
}

}  // namespace miv
