/*
 * Inverts a symmetric positive definite matrix, held as a packed lower triangle by rows, through a
 * Cholesky factor in a square work copy, and returns its log determinant. The packed input is
 * overwritten only after every step has succeeded, so a failure or a log_det_only call leaves it
 * as it was.
 */
#include "relmat/smilm.hpp"

#include <lapack.h>

#include <cmath>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

void SMILM(ERROR_HANDLER& eh, std::span<wp> a, i8 n, wp& log_det, bool log_det_only, i8& info) {
  MIV_ROUTINE(eh, "SMILM");
  info = 0;
  log_det = 0.0;
  const i8 order = std::max<i8>(n, 0);
  std::vector<wp> w;
  if (!try_allocate_elements(w, order * order)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = order * order});
    info = 1;
    return;
  }
  if (order == 0) return;
  const auto at = [&](i8 r, i8 c) -> wp& { return w[static_cast<std::size_t>((c - 1) * order + (r - 1))]; };
  // Packed element (3, 2), at index 4, goes to row 2, column 3 of the column-major upper triangle.
  for (i8 i = 1; i <= order; ++i)
    for (i8 j = 1; j <= i; ++j) at(j, i) = a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)];

  lapack_int ln = static_cast<lapack_int>(order), st = 0;
  LAPACK_dpotrf("U", &ln, w.data(), &ln, &st);
  if (st != 0) {
    // A positive status means the matrix is not positive definite; it reaches the caller through
    // info alone, without a message.
    if (st < 0) EHT_ADD_MESSAGE(eh, {.message = "DPOTRF error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
  for (i8 i = 1; i <= order; ++i) log_det += std::log(at(i, i));
  // With A = U'U, the determinant is the squared product of U's diagonal.
  log_det *= 2.0;
  if (log_det_only) return;
  LAPACK_dtrtri("U", "N", &ln, w.data(), &ln, &st);
  if (st != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "DTRTRI error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
  // Multiplies the inverted factor by its own transpose, which gives the inverse of A.
  LAPACK_dlauum("U", &ln, w.data(), &ln, &st);
  if (st != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "DLAUUM error = " + INTEGER_I4B_TO_STRING(st), .etype = ETYPE_INTERNAL});
    info = st;
    return;
  }
  for (i8 i = 1; i <= order; ++i)
    for (i8 j = 1; j <= i; ++j) a[static_cast<std::size_t>(i * (i - 1) / 2 + j - 1)] = at(j, i);
}

}  // namespace miv
