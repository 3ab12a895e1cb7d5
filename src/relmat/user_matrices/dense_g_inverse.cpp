// Holds L_GETGIV_CREATE_INVERSE_DENSE (declared in relmat/user_matrices/dense_g_inverse.hpp).

#include "relmat/user_matrices/dense_g_inverse.hpp"

#include <span>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"

namespace miv {

// Takes a ready-made inverse through its checks, settles log|G| and hands the values to the entry.
// Reports come first and do not stop the work; only a failed factorisation or a failed
// registration ends it early. log_det is the caller's variable, so a value computed here is also
// seen there after the return.
void L_GETGIV_CREATE_INVERSE_DENSE(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, i8 n, wp& log_det,
                                   fvector<wp>& values) {
  MIV_ROUTINE(eh, "L_GETGIV_CREATE_INVERSE_DENSE");
  AMTX_CLEAR(entry);
  const std::span<wp> g{values.data(), static_cast<std::size_t>(n * (n + 1) / 2)};
  const G_CHECK_RESULT r = CHECK_G_MATRIX(eh, g, G_LABEL_INVERSE, n, o.add_amount, o.message_type);
  // Printed only when the smallest diagonal is below a fifth of the mean: 0.1 against a mean of
  // 1.0 is reported, 0.5 is not. The permille count times 0.1 is a percentage, so 437 shows as
  // 43.7.
  if (r.statistics[0] < static_cast<wp>(0.2f) * r.statistics[1])
    G_BLOCK_LINE(eh, "Min Mean Max of diag(inverse(" + trim(o.name) + ")) is " +
                         REAL_WP_1D_TO_STRING(r.statistics, "3g14.6") + ", Average Covariance: " +
                         REAL_WP_TO_STRING(r.average_covariance, "g14.6") + "; " +
                         REAL_WP_TO_STRING(static_cast<wp>(r.zero_covariance_permille) * 0.1, "f5.1") +
                         "% of covariances are zero",
                 o.message_type);
  if (r.problems > 0 && o.singularity_mode == G_SINGULARITY_NONE)
    G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(r.zero_rows) + " zero and " + INTEGER_I8B_TO_STRING(r.problems - r.zero_rows) +
                         " negative diagonal elements have been detected in this inverse",
                 o.message_type);
  if (log_det == 0.0 || log_det == MISSING_VALUE) {
    // An ldet equal to MISSING_VALUE is what forces the calculation at any order; otherwise, from
    // n = 2000 on, log_det goes into the entry still unknown.
    if (o.ldet != MISSING_VALUE && n >= 2000) {
      EHT_ADD_MESSAGE(eh, {.message = "specify the LDET option to set or force the calculation of log|G|",
                           .etype = ETYPE_NOTE});
    } else {
      // Log-determinant only: the values are left as they are.
      wp inverse_log_det = 0.0;
      i8 info = 0;
      SMILM(eh, g, n, inverse_log_det, true, info);
      if (eh.terminate || info != 0) {
        EHT_ADD_MESSAGE(eh, {.message = "the GRM matrix is not positive definite", .etype = ETYPE_ERROR,
                             .terminate = true});
        return;
      }
      // The factorised matrix is the inverse, hence the sign: diagonals 0.5 and 0.5 give -1.386,
      // so log|G| is 1.386.
      log_det = -inverse_log_det;
    }
  }
  AINV_MTX_TYPE_CREATE(entry, eh, storage_dense, {.nrow = n, .aux_int = o.group, .logdet = log_det, .values = &values});
  if (eh.terminate) return;
  G_BLOCK_LINE(eh, "inverse G structure of " + INTEGER_I8B_TO_STRING(n) + " rows obtained from " + trim(o.name),
               o.message_type);
}

}  // namespace miv
