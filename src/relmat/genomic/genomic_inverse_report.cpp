// Holds L_RESWRITE (declared in relmat/genomic/genomic_inverse_report.hpp).

#include "relmat/genomic/genomic_inverse_report.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/g_inverse_files.hpp"
#include "relmat/genomic/genomic_relationship.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"
#include "relmat/dense/lagrangian_g_inverse.hpp"
#include "run/job_files_open.hpp"

namespace miv {
namespace {

// Lines are dropped silently while the listing unit is closed.
void to_res(const std::string& line) {
  if (UNIT_IS_OPEN(UNIT_RES)) UNIT_WRITE(UNIT_RES, line);
}

// The summary line: first value, value at `last`, the mean diagonal and the
// mean covariance over rows 1 ... n, divided as if the order were n - s.
void summary(const AINV_MTX& matrix, std::string_view heading, i8 n, i8 s, i8 last) {
  // Leaving early also saves a pass over the whole triangle, whose cost grows with n squared.
  if (!UNIT_IS_OPEN(UNIT_RES)) return;
  wp diagonal = 0.0, below = 0.0;
  for (i8 q = 1; q <= n; ++q) {
    // Elements before row q in the 1-based packed triangle: for q = 3 this is 3, so the row is
    // AINV(4) to AINV(6) with the diagonal last.
    const i8 row = q * (q - 1) / 2;
    for (i8 i = 1; i < q; ++i) below += matrix.AINV(row + i);
    diagonal += matrix.AINV(row + q);
  }
  const auto order = static_cast<wp>(n - s);
  const wp first = matrix.AINV.size() >= 1 ? matrix.AINV(1) : 0.0;
  const wp at_last = last >= 1 && last <= matrix.AINV.size() ? matrix.AINV(last) : 0.0;
  // Only one triangle was summed, over order(order - 1)/2 pairs, hence the factor 2: order 3 gives
  // 2 * below / 6, the mean of three covariances.
  to_res(format_text("(a,4d16.8)", {heading, first, at_last, diagonal / order, 2.0 * below / (order * (order - 1.0))}));
}

// The first `count` values of the entry, five to a line.
void list_values(const AINV_MTX& matrix, i8 count) {
  if (!UNIT_IS_OPEN(UNIT_RES)) return;
  std::vector<FORMAT_VALUE> values;
  for (i8 k = 1; k <= std::min(count, matrix.AINV.size()); ++k) values.emplace_back(matrix.AINV(k));
  for (const std::string& line : format_lines("(5g16.9)", values)) to_res(line);
}

// This records the error but does not leave the caller, which must return by itself.
void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

}  // namespace

// The matrix is overwritten by its inverse, so everything shown of G itself has to be listed
// first.
void L_RESWRITE(ERROR_HANDLER& eh, AINV_MTX& matrix, MARKER_DATA& markers, bool print_codes,
                const fmatrix<i8>& codes, i8 last) {
  MIV_ROUTINE(eh, "L_RESWRITE");
  const i8 n = markers.ids, m = markers.markers;
  if (print_codes && UNIT_IS_OPEN(UNIT_RES)) {
    const i8 rows = std::min({n, codes.rows(), GRM_CODE_TABLE_SIZE});
    const i8 columns = std::min({m, codes.columns(), GRM_CODE_TABLE_SIZE});
    for (i8 i = 1; i <= rows; ++i) {
      std::string line;
      for (i8 j = 1; j <= columns; ++j) line += INTEGER_I8B_TO_STRING(codes(i, j), 4);
      to_res(line);
    }
  }
  summary(matrix, " GRR GRM 1st Lst Mean AveC", n, 0, last);

  // Stays 0 on the Cholesky path, so the closing summary then divides by the full order.
  i8 s = 0;
  if (markers.semidefinite == 0) {
    i8 info = 0;
    // The inverse replaces G in the packed storage, and the log-determinant goes into the entry.
    SMILM(eh, matrix.AINV.span(), n, matrix.logdet, false, info);
    if (eh.terminate) return;
    if (info != 0) {
      error(eh, "failed to invert the GRM based on .grr file (leading minor order=" + INTEGER_I8B_TO_STRING(info) + ")");
      return;
    }
  } else {
    // G is listed before the inversion destroys it; order 4 gives 10 values.
    if (n <= 4) list_values(matrix, n * (n + 1) / 2);
    i8 negative = 0, empty_seen = 0, q = 0;
    W7KSMISG(eh, matrix, negative, empty_seen, 0, GRM_SINGULAR_TOLERANCE, s, q);
    // Stored ahead of the error check, so the caller sees the count even when the inversion fails.
    markers.grm_work = s;
    if (eh.terminate) return;
    if (n <= 4) list_values(matrix, last);
    // Negative pivots alone give a notice and the run goes on; only s can stop it below.
    if (s + q > 0) {
      EHT_ADD_MESSAGE(eh, {.message = INTEGER_I8B_TO_STRING(s) + " singular rows and " + INTEGER_I8B_TO_STRING(q) +
                                      " negative pivots detected in GRR based GRM",
                           .etype = ETYPE_NOTICE});
      if (n > m)
        EHT_ADD_MESSAGE(eh, {.message = "the GRM matrix will always be singular when there are more genotypes than "
                                        "regressors!",
                             .etype = ETYPE_NOTICE});
      // One singular row is accepted, more are not.
      if (s > 1) {
        error(eh, "specify the NSD option to proceed using Singular GRM");
        return;
      }
    }
  }
  // With n = 10 and s = 1 the sums still cover 10 rows, but the divisors are 9 for the diagonal
  // and 9 * 8 = 72 for the covariances.
  summary(matrix, " GRR GIV 1st Lst Mean AveC", n, s, last);
  // The order passed is nrow and not n, because the inverse can have grown by the s added rows.
  if (markers.save > 0) L_SAVEGRMINVERSE(eh, matrix.nrow, matrix.AINV.span(), markers.save);
}

}  // namespace miv
