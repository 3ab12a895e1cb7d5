// Holds L_GETGIV_CREATE_AND_INVERT_DIAGONAL, L_INVERT_DIAGONAL.

#include "relmat/user_matrices/diagonal_g.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"

namespace miv {

// Turns a diagonal G into its registered inverse in a fixed order: report the values as supplied,
// add the amount, register, then invert inside the entry. The addition has to come before
// registration, because the entry takes the values over, and before inversion, because it applies
// to G and not to 1/G. The log_det passed in is only provisional, as the inversion overwrites the
// entry's log-determinant.
void L_GETGIV_CREATE_AND_INVERT_DIAGONAL(ERROR_HANDLER& eh, AINV_MTX& entry, i8 n, wp log_det, fvector<wp>& values,
                                         i8 group, i8 add, wp criterion, wp add_amount, std::string_view name,
                                         i8& message_type) {
  MIV_ROUTINE(eh, "L_GETGIV_CREATE_AND_INVERT_DIAGONAL");
  AMTX_CLEAR(entry);
  EHT_ADD_MESSAGE(eh, {.message = "diagonal matrix of " + INTEGER_I8B_TO_STRING(n) + " rows from from " + trim(name),
                       .etype = ETYPE_NOTE});
  // The first four and the last two values; a matrix below four rows shows
  // each of its values once.
  const auto shown = [&](i8 k) { return REAL_WP_TO_STRING(values(k), "g12.5") + ", "; };
  std::string line = "values ";
  if (n >= 4) {
    for (i8 k = 1; k <= 4; ++k) line += shown(k);
    line += " ... " + shown(n - 1) + shown(n);
  } else {
    for (i8 k = 1; k <= n; ++k) line += shown(k);
  }
  EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION});
  // add serves as a switch and add_amount is what is added: with 0.5, the values 2, 0, 4 become
  // 2.5, 0, 4.5.
  if (add > 0)
    for (i8 k = 1; k <= n; ++k)
      if (values(k) != 0.0) values(k) += add_amount;
  AINV_MTX_TYPE_CREATE(entry, eh, storage_diagonal,
                       {.nrow = n, .aux_int = std::max<i8>(group, 0), .logdet = log_det, .values = &values});
  if (eh.terminate) return;
  L_INVERT_DIAGONAL(eh, entry, criterion, message_type);
  if (add > 0)
    EHT_ADD_MESSAGE(eh, {.message = "!ADD " + INTEGER_I8B_TO_STRING(add) + " has instructed Mivern to add " +
                                    REAL_WP_TO_STRING(add_amount, "f10.6") + " to non-zero diagonal",
                         .etype = ETYPE_NOTICE});
}

void L_INVERT_DIAGONAL(ERROR_HANDLER& eh, AINV_MTX& entry, wp criterion, i8& message_type) {
  MIV_ROUTINE(eh, "L_INVERT_DIAGONAL");
  if (entry.nrow < 1) {
    entry.logdet = 0.0;
    return;
  }
  i8 negative = 0, near_zero = 0, zero = 0;
  wp sum = 0.0;
  for (i8 k = 1; k <= entry.nrow; ++k) {
    wp& d = entry.AINV(entry.AINV.lbound() + k - 1);
    // Skipping zeros avoids log(0) and a division by zero; the row keeps 0 in the inverse.
    if (d == 0.0) {
      ++zero;
      continue;
    }
    // The classes only feed the report: negative and near zero values are still inverted. With
    // criterion 0.01, 0.005 counts as near zero and becomes 200.
    if (d < -criterion) ++negative;
    else if (d <= criterion) ++near_zero;
    sum += std::log(std::abs(d));
    d = 1.0 / d;
  }
  // The logs were taken before each inversion, so this is log|G|, not log|G^-1|: values 2 and 4
  // give ln 8 = 2.079.
  entry.logdet = sum;
  if (negative + near_zero + zero > 0)
    G_BLOCK_LINE(eh, "this matrix has " + INTEGER_I8B_TO_STRING(negative) + " negative, " +
                         INTEGER_I8B_TO_STRING(near_zero) + " near zero and " + INTEGER_I8B_TO_STRING(zero) +
                         " zero values on the diagonal", message_type);
}

}  // namespace miv
