// The arrays of a fit around one structure-evaluation call, for tests.
#pragma once

#include <utility>
#include <vector>

#include "model/structure_evaluation/structure_driver.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv::testfit {

// Owns the arrays that the driver reads and writes. Call add() first, adjust gammas, codes or
// struc as needed, then evaluate(); results are read from the members afterwards.
struct Fit {
  COMMUNICATION comm;
  fmatrix<i8> struc;
  fvector<wp> gammas, previous, known_logdets, logdet, dlogdet;
  fvector<i8> codes, types;
  AINV_MTXS work, known;
  fmatrix<i8> dd, md;
  i4 flag = 7;
  i8 bending = 7;
  i8 nstruc = 0;
  wp correlation_bound = 0.0;
  ERROR_HANDLER eh;

  // Adds a structure column (rows 1 ... 4, row 6 = 1, row 15 = 1, then the
  // rows given by `more`) with p parameters 0.5, 0.6, ...
  i8 add(i8 n, i8 p, i8 kind, std::vector<std::pair<i8, i8>> more = {}) {
    ++nstruc;
    // Keeps the columns of earlier structures; rows not set below stay 0.
    REALLOCATE_INTEGER_I8B_2D(eh, struc, {.new_rows = 16, .new_columns = nstruc, .keep = true, .fill = 0});
    struc(1, nstruc) = n;
    struc(2, nstruc) = p;
    struc(3, nstruc) = kind;
    struc(6, nstruc) = 1;
    struc(15, nstruc) = 1;
    if (p > 0) {
      // Taken before param() lengthens the arrays: after a structure with 2 parameters the next
      // one starts at 3. Without parameters the row stays 0.
      struc(4, nstruc) = ngamma() + 1;
      for (i8 k = 0; k < p; ++k) param(0.5 + 0.1 * static_cast<wp>(k));
    }
    // Applied last, so `more` can override the rows set above.
    for (auto [r, v] : more) struc(r, nstruc) = v;
    return nstruc;
  }
  void param(wp v, i8 code = CONSTRAINT_P) {
    const i8 k = ngamma() + 1;
    REALLOCATE_REAL_WP_1D(eh, gammas, {.new_size = k, .keep = true, .fill = 0.0});
    // codes and types grow together with gammas, so one index serves all three.
    REALLOCATE_INTEGER_I8B_1D(eh, codes, {.new_size = k, .keep = true, .fill = 0});
    REALLOCATE_INTEGER_I8B_1D(eh, types, {.new_size = k, .keep = true, .fill = 0});
    gammas(k) = v;
    codes(k) = code;
  }
  // Before the first parameter gammas is not allocated, which counts as 0.
  i8 ngamma() const { return gammas.allocated() ? gammas.size() : 0; }

  W7KVSF_ARGS args(i8 iteration = 1, i8 release = 0) {
    return W7KVSF_ARGS{.comm = comm, .nstruc = nstruc, .struc = struc, .gammas = gammas, .previous = previous,
                       .ngamma = ngamma(), .work = work, .derivative_desc = dd, .matrix_desc = md, .known = known,
                       .known_logdets = known_logdets, .codes = codes, .types = types, .logdet = logdet,
                       .dlogdet = dlogdet, .zeroed_flag = flag, .bending = bending,
                       .correlation_bound = correlation_bound, .iteration = iteration, .release_iteration = release};
  }
  void evaluate(const STRUCTURE_ROUTINE_TABLE* routines = nullptr, i8 iteration = 1) {
    // Built anew for each call, so that the counts include structures and parameters added since
    // the last one.
    W7KVSF_ARGS a = args(iteration);
    W7KVSF(eh, a, routines);
  }
  // Values of the working matrix with the given id.
  std::vector<wp> values(i8 id, i8 count) {
    const auto v = WORKING_MATRIX_VALUES(work, id, count);
    return {v.begin(), v.end()};
  }
};

}  // namespace miv::testfit
