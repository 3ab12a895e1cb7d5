// Holds L_GETGIV_INVERT (declared in relmat/user_matrices/g_matrix_inversion.hpp).

#include "relmat/user_matrices/g_matrix_inversion.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/diagonal_g.hpp"
#include "relmat/user_matrices/g_inverse_files.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"
#include "relmat/user_matrices/matrix_readers.hpp"
#include "relmat/dense/dense_generalised_inverse.hpp"
#include "relmat/dense/packed_cholesky_inverse.hpp"
#include "relmat/user_matrices/dataset_matrices.hpp"
#include "relmat/dense/lagrangian_g_inverse.hpp"

namespace miv {
namespace {

// Reads a user's relationship matrix, brings it to a packed lower triangle, checks and optionally
// raises its diagonal, and replaces it in the entry by its inverse. A diagonal matrix leaves this
// path early; the rest is routed by the singularity option, the criterion, nullsing and the number
// of null rows. The options object is shared state: message_type, group, nonull and nullsing are
// rewritten along the way and read by later steps. An accepted inverse is checked again before it
// is summarised and saved, while a refusal raises a terminating error.
enum class ROUTE { cholesky, dense, singular_g };

// Uses the fixed continuation type and leaves o.message_type alone, so a line of the block must
// already have been written.
void continuation(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_CONTINUATION});
}

// Built from the current nrow on each call. A span taken before the Singular G inverter has run
// must not be kept, since added rows lengthen the triangle.
std::span<wp> packed_of(AINV_MTX& entry) {
  return {entry.AINV.data(), static_cast<std::size_t>(entry.nrow * (entry.nrow + 1) / 2)};
}

std::string diagonal_statistics(const G_CHECK_RESULT& r) {
  // The per-thousand count times 0.1 is a percentage: 500 prints as 50.0%.
  return REAL_WP_1D_TO_STRING(r.statistics, "3g14.6") + ", Average Covariance: " +
         REAL_WP_TO_STRING(r.average_covariance, "g14.6") + "; " +
         REAL_WP_TO_STRING(static_cast<wp>(r.zero_covariance_permille) * 0.1, "f5.1") + "% of covariances are zero";
}

// The check of an inverse and its statistics line.
G_CHECK_RESULT check_inverse(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry) {
  const G_CHECK_RESULT r =
      CHECK_G_MATRIX(eh, packed_of(entry), G_LABEL_INVERSE, entry.nrow, o.add_amount, o.message_type);
  // Written only when the smallest diagonal is below about a fifth of the largest: 0.3 against 2.0
  // is, 0.5 is not. The factor is the single-precision 0.2 widened, slightly above 0.2, so a plain
  // 0.2 would move cases on the boundary.
  if (r.statistics[2] * static_cast<wp>(0.2f) > r.statistics[0])
    G_BLOCK_LINE(eh, "Min Mean Max of diag(inverse(" + trim(o.name) + ")) is " + diagonal_statistics(r),
                 o.message_type);
  return r;
}

// The lines about zero and negative diagonal elements left in an inverse.
void inverse_fault_lines(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const G_CHECK_RESULT& r) {
  if (o.singularity_mode == G_SINGULARITY_NONE) {
    G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(r.zero_rows) + " zero and " + INTEGER_I8B_TO_STRING(r.problems - r.zero_rows) +
                         " negative diagonal elements have been detected in this inverse",
                 o.message_type);
    if (r.zero_rows < r.problems)
      G_BLOCK_LINE(eh, "negative elements may have arisen because of rounding errors, in rows that should have been "
                       "declared singular, use !ADD or !PRECISION and !NSD to coarsen the SINGULARITY criterion",
                   o.message_type);
  }
  if (o.add >= 1)
    G_BLOCK_LINE(eh, "since !ADD has not resolved the problem, you may need to examine the matrix more closely",
                 o.message_type);
}

// The summary line and the saved inverse.
void summary_and_save(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, i8 form_code) {
  G_BLOCK_LINE(eh, "inverse G structure of " + INTEGER_I8B_TO_STRING(entry.nrow) +
                       " rows obtained by inverting matrix read from " + trim(o.name),
               o.message_type);
  // The criterion serves as the threshold of the sparse text form, so off-diagonals no larger than
  // it in magnitude are left out of the file. A form code of 0 saves nothing; a negative one lets
  // the writer choose between sparse and dense text.
  if (form_code != 0)
    L_SAVEMAT(eh, o.name, entry.nrow, entry.logdet, o.group, packed_of(entry), form_code, o.criterion,
              o.message_type);
}

// Acceptance does not depend on this second check: faults found in the inverse are reported, and
// it is still summarised and saved.
void finish_accepted(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, i8 form_code) {
  const G_CHECK_RESULT r = check_inverse(eh, o, entry);
  if (r.problems >= 1) inverse_fault_lines(eh, o, r);
  summary_and_save(eh, o, entry, form_code);
}

// The counts an inversion route returns.
struct INVERSION_COUNTS {
  i8 singular = 0;
  i8 empty = 0;
  i8 negative = 0;
};

// Report on a Cholesky or default dense inversion that met singular rows,
// empty rows or negative pivots, and the decision on the inverse.
void singularity_report(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, const INVERSION_COUNTS& c,
                        i8 zero_rows, ROUTE route, const fvector<i8>& row_list, i8 form_code) {
  const i8 n = entry.nrow;
  G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(c.singular) + " singularities and " + INTEGER_I8B_TO_STRING(c.negative) +
                       " negative pivots found inverting G matrix of order " + INTEGER_I8B_TO_STRING(n),
               o.message_type);
  const i8 listed = c.singular + c.empty + c.negative;
  // Only the dense route fills row_list. It goes out twelve to a line: 30 rows make lines of 12,
  // 12 and 6.
  if (listed > 0 && route == ROUTE::dense) {
    for (i8 first = 0; first < listed; first += 12) {
      const i8 count = std::min<i8>(12, listed - first);
      continuation(eh, INTEGER_I8B_1D_TO_STRING(
                           std::span<const i8>(row_list.data() + first, static_cast<std::size_t>(count)), 6));
    }
  }
  if (zero_rows > 0 && c.singular + c.empty == zero_rows) {
    G_BLOCK_LINE(eh, "since the singularities appear &to be structurally NULL rows, the generalised inverse is "
                     "permitted but", o.message_type);
    continuation(eh, "the singular rows must be associated with NULL columns of the design matrix");
    continuation(eh, "(To confirm, check the corresponding random effects are zero) otherwise use the !PSD flag to "
                     "invoke the alternate inverse");
    // Passed on as the group count: if the inverse is then accepted and saved as text, 3 null rows
    // give !GROUPSDF 3 in its header.
    o.group = zero_rows;
  } else if (!(zero_rows == 0 && o.singularity_mode == G_SINGULARITY_ND)) {
    G_BLOCK_LINE(eh, "singularity check criterion value is " + REAL_WP_TO_STRING(o.criterion, "e10.3"),
                 o.message_type);
    continuation(eh, "singularities and Negative Pivots may be structural or due to insufficient precision in the "
                     "GRM matrix");
    continuation(eh, "to proceed, try the following:");
    continuation(eh, "1) remake the matrix with greater precision or as a binary file");
    continuation(eh, "2) Use !ADD to increase the diagonal values slightly to make the GRM positive definite");
    if (c.singular > 0) {
      continuation(eh, c.negative > 0
                           ? "3) Use !NSD to use a different inversion routine which accommodates singularities"
                           : "3) Use !PSD to &use a different inversion routine which accommodates singularities");
      continuation(eh, "and then you can also use !PRECISION to change the threshold at which a singularity is "
                       "declared");
    } else {
      continuation(eh, "3) Use !ND to force Mivern to proceed using this Negative definite &matrix");
    }
  }
  G_BLOCK_LINE(eh, "determinant " + REAL_RP_TO_STRING(static_cast<sp>(entry.logdet)), o.message_type);
  // An inverse that is not accepted stops the job: no fit runs on it.
  if (c.singular == zero_rows) {
    // Accepted when the singular rows match the null rows in number and, without a singularity
    // option, no pivot was negative. With 2 null rows, 2 singular and 0 negative pass, 2 and 1
    // pass only with an option, and 3 singular fall through to the last error.
    if (o.singularity_mode != G_SINGULARITY_NONE || c.negative == 0) return finish_accepted(eh, o, entry, form_code);
    EHT_ADD_MESSAGE(eh, {.message = "the GRM matrix was not positive (semi) definite, either use !ADD to modify the "
                                    "matrix, !ND to proceed with the default inverter or !NSD to invoke the "
                                    "alternate inverter",
                         .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
    return;
  }
  EHT_ADD_MESSAGE(eh, {.message = "there were functional singularities in the Inverse, either use !ADD to modify "
                                  "the matrix or else !NSD to invoke the alternate inverter",
                       .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
}

void singular_g_route(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, AINV_MTX& entry, i8 zero_rows, i8 form_code) {
  G_BLOCK_LINE(eh, "the GRM is being inverted using a 'Singular G' routine which accommodates " +
                       (zero_rows > 0 ? "the " + INTEGER_I8B_TO_STRING(zero_rows) + " " : std::string(" ")) +
                       "zero rows and singularities by adding Lagrangian rows to the inverse",
               o.message_type);
  o.nullsing = zero_rows;
  i8 negative = 0, added = 0, reported = 0;
  // Taken before the inverter runs, since appended rows raise nrow: for a G of order 50 with 2
  // Lagrangian rows, named_rows is still 50.
  const i8 rows = entry.nrow;
  W7KSMISG(eh, entry, negative, o.group, o.nullsing, o.criterion, added, reported);
  if (eh.terminate) return;
  // The Lagrangian rows follow the rows of G.
  entry.named_rows = rows;
  const i8 singular = added;
  const G_CHECK_RESULT r = check_inverse(eh, o, entry);
  // As many zero diagonals as there are added rows are expected and not reported on their own.
  // Other problems bring the fault lines only if the inverter counted no negatives.
  if (r.zero_rows > singular || (r.problems > r.zero_rows && negative == 0)) inverse_fault_lines(eh, o, r);
  if (o.singularity_mode == G_SINGULARITY_PSD && negative >= 1) {
    EHT_ADD_MESSAGE(eh, {.message = "fault declared because matrix has negative roots but !PSD is declared",
                         .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
    o.message_type = ETYPE_CONTINUATION;
    return;
  }
  summary_and_save(eh, o, entry, form_code);
}

}  // namespace

// The order matters: the null-row marking and the !ADD step work on m.values, so both must be
// finished before the entry is created from it, and the route depends on the null rows counted
// before the addition.
void L_GETGIV_INVERT(ERROR_HANDLER& eh, G_MATRIX_OPTIONS& o, const USER_DATASET_STORE& datasets, AINV_MTX& entry) {
  MIV_ROUTINE(eh, "L_GETGIV_INVERT");
  AMTX_CLEAR(entry);
  // The opener may replace this by the form of a missing G-inverse file.
  i8 form_code = o.savegiv;
  GIV_MATRIX_READ m;
  // Settled once here, because o.dense is overwritten with the order of the matrix further down.
  const bool sparse_input = [&] {
    if (o.from_file) {
      L_GETGIV_READ_GRM(eh, o.ldet, o.dense, o.group, form_code, o.skip, o.name, m);
      return o.dense == 0;
    }
    m.log_det = 0.0;
    if (o.dense != 0) {
      L_COPY_DENSE_FROM_UDSTORE(eh, datasets, o.dataset, o.variable, m.values, m.n, m.diagonal);
      return false;
    }
    L_COPY_SPARSE_FROM_UDSTORE(eh, datasets, o.dataset, o.variable, m.values, m.cols, m.rows, m.nnz, m.n);
    return true;
  }();
  if (eh.terminate) return;
  if (m.diagonal)
    return L_GETGIV_CREATE_AND_INVERT_DIAGONAL(eh, entry, m.n, m.log_det, m.values, o.group, o.add, o.criterion,
                                               o.add_amount, o.name, o.message_type);
  const i8 n = m.n;
  if (sparse_input) {
    fvector<wp> packed;
    REALLOCATE_REAL_WP_1D_OUT(eh, packed, n * (n + 1) / 2);
    if (eh.terminate) return;
    // Elements absent from the sparse list count as 0. A position given twice keeps its last
    // value.
    std::fill(packed.begin(), packed.end(), 0.0);
    for (i8 k = 1; k <= m.nnz; ++k) {
      const i8 i = m.rows(k), j = m.cols(k);
      // Keeps the column within its row, since the index below addresses the lower triangle only:
      // entry (3,2) goes to 3*2/2 + 2 = 5, whereas (2,3) would land on 4, the place of (3,1).
      if (j < 1 || j > i) {
        EHT_ADD_MESSAGE(eh, {.message = "sparse format of matrix looks incorrect for the " + ORDINAL_STRING(k) +
                                        " entry",
                             .etype = ETYPE_ERROR, .terminate = true});
        return;
      }
      packed(i * (i - 1) / 2 + j) = m.values(k);
    }
    m.values = std::move(packed);
  }
  o.dense = n;

  std::span<wp> g{m.values.data(), static_cast<std::size_t>(n * (n + 1) / 2)};
  const G_CHECK_RESULT check = CHECK_G_MATRIX(eh, g, G_LABEL_MATRIX, n, o.add_amount, o.message_type);
  if (check.statistics[2] * static_cast<wp>(0.99f) > check.statistics[0])
    G_BLOCK_LINE(eh, "Min Mean Max of diag(" + trim(o.name) + ") is " + diagonal_statistics(check), o.message_type);
  if (check.zero_rows > 0)
    G_BLOCK_LINE(eh, "this " + trim(o.name) + " matrix contains " + INTEGER_I8B_TO_STRING(check.zero_rows) +
                         " zero rows", o.message_type);

  i8 negative_diagonals = 0;
  if (o.add >= 1) {
    const std::string amount = REAL_WP_TO_STRING(o.add_amount, "f10.6");
    G_BLOCK_LINE(eh, o.nullsing < 0 ? "!ADD " + INTEGER_I8B_TO_STRING(o.add) +
                                          "  with !NONULL has instructed Mivern to add " + amount +
                                          " to all diagonal elements hoping to make the matrix " +
                                          " positive (semi) definite"
                                    : "!ADD " + INTEGER_I8B_TO_STRING(o.add) + " has instructed Mivern to add " +
                                          amount +
                                          " to non-zero diagonal elements hoping to make the matrix positive "
                                          "(semi) definite",
                 o.message_type);
    o.nonull = 0;
    wp largest_negative = 0.0;
    for (i8 i = 1; i <= n; ++i) {
      wp& d = g[static_cast<std::size_t>(i * (i + 1) / 2 - 1)];
      // Zero diagonals and marked null rows are raised only under !NONULL (nullsing below 0);
      // otherwise they are just counted, so that a null row does not turn into a small variance.
      // Adding 0.00001 to the marker of -1e-37 gives 0.00001, as the marker is lost in rounding.
      if (d == 0.0 || d == MISSING_VALUE) {
        ++o.nonull;
        if (o.nullsing < 0) d += o.add_amount;
      } else {
        d += o.add_amount;
        if (d < 0.0) {
          ++negative_diagonals;
          largest_negative = std::max(largest_negative, -d);
        }
      }
    }
    if (o.nonull > 0) {
      continuation(eh, INTEGER_I8B_TO_STRING(o.nonull) + " zero diagonal elements in this matrix");
      if (o.nullsing == 0)
        G_BLOCK_LINE(eh, "specify !NONULL with !ADD i  to add i*0.000001 to all diagonal elements", o.message_type);
    }
    if (negative_diagonals > 0) {
      G_BLOCK_LINE(eh, INTEGER_I8B_TO_STRING(negative_diagonals) + " negative diagonal elements in this matrix",
                   o.message_type);
      // Formed in 64 bits: large negative diagonals overflow a 32-bit count.
      const i8 k = static_cast<i8>(largest_negative * 1000000.0) + 1;
      continuation(eh, "use !ADD " + INTEGER_I8B_TO_STRING(k) +
                           " to incease all (non-zero) diagonal elements greater making all the negative values "
                           "positive");
    }
  }
  if (o.from_file) {
    EHT_ADD_MESSAGE(eh, {.message = "GRM " + INTEGER_I8B_TO_STRING(o.number) + ": Inversion " +
                                    std::string(28, '-'),
                         .etype = ETYPE_NOTE});
    // The note above opens a new block, so the lines that follow must continue it.
    o.message_type = ETYPE_CONTINUATION;
  }
  AINV_MTX_TYPE_CREATE(entry, eh, storage_dense,
                       {.nrow = n, .aux_int = o.group, .logdet = m.log_det, .values = &m.values});
  if (eh.terminate) return;

  const bool mode_none = o.singularity_mode == G_SINGULARITY_NONE;
  const bool default_criterion = o.criterion == 1e-10;
  // The criterion test is exact equality, so any other value leads to the Singular G route. With
  // the default criterion and no option, 2 null rows go to Cholesky if nullsing is non-zero and to
  // Singular G if it is 0; a matrix without null rows goes to the dense inverter. The ND option
  // does not use Cholesky: its null rows go to dense unless nullsing is 0. The remaining options
  // take Singular G.
  const ROUTE route =
      mode_none && default_criterion && o.nullsing != 0 && check.zero_rows >= 1 ? ROUTE::cholesky
      : (mode_none || o.singularity_mode == G_SINGULARITY_ND) && default_criterion &&
              (o.nullsing != 0 || check.zero_rows == 0)
          ? ROUTE::dense
          : ROUTE::singular_g;
  if (route == ROUTE::singular_g) return singular_g_route(eh, o, entry, check.zero_rows, form_code);

  INVERSION_COUNTS c;
  fvector<i8> row_list;
  if (route == ROUTE::cholesky) {
    // This route supplies no count of empty rows. With nothing else counted the sum tested at the
    // end is -100, not 0, so the report still runs, with its test of singular rows against null
    // rows.
    c.empty = -100;
    i8 info = 0;
    SMILM(eh, packed_of(entry), n, entry.logdet, false, info);
    if (eh.terminate || info != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "the GRM matrix is not positive definite", .etype = ETYPE_ERROR,
                           .terminate = true});
      continuation(eh, "use the positive semi definite or negative semi definite options to invoke a different "
                       "inversion routine");
      return;
    }
    // nonull is a count made in this call only if the !ADD loop has run; otherwise it still holds
    // the incoming option and must not be taken for singular rows.
    c.singular = o.add >= 1 ? o.nonull : 0;
    c.negative = negative_diagonals;
  } else {
    if (check.zero_rows > 0 && o.nullsing > 0)
      G_BLOCK_LINE(eh, "the default inversion routine generates a generalized inverse where the zero rows are "
                       "retained", o.message_type);
    fvector<wp> work;
    REALLOCATE_REAL_WP_1D_OUT(eh, work, n);
    REALLOCATE_INTEGER_I8B_1D_OUT(eh, row_list, n);
    if (eh.terminate) return;
    SMIDENSE(eh, packed_of(entry), n, entry.logdet, work, row_list, c.empty, o.nonull, c.negative, 0, 0);
    if (eh.terminate) return;
    // After the dense inverter nonull is taken as the number of singular rows, whatever it counted
    // before.
    c.singular = o.nonull;
  }
  // On the dense route a single singular, empty or negative row is enough to require the report
  // and its decision; with none the inverse is accepted at once.
  if (c.singular + c.empty + c.negative != 0)
    return singularity_report(eh, o, entry, c, check.zero_rows, route, row_list, form_code);
  finish_accepted(eh, o, entry, form_code);
}

}  // namespace miv
