// Eigen analysis of a fitted covariance matrix, TABLE_FACTOR_EIGEN_<i>: W7KEIGMKL

#include "results/components/eigen_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_table_fill.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "output/tables/indexed_name.hpp"

extern "C" {
// LAPACK's divide-and-conquer solver for a real symmetric matrix, called by the Fortran
// convention: each argument goes by pointer, and the lengths of the two character arguments follow
// by value at the end. With "V" the eigenvectors overwrite a, one per column, and the eigenvalues
// arrive in w in ascending order; the code below relies on both.
void dsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
             const int* lwork, int* iwork, const int* liwork, int* info, std::size_t jobz_len, std::size_t uplo_len);
// BLAS search for the element of largest absolute value. The position returned counts from 1, so a
// C++ index needs 1 taken off.
int idamax_(const int* n, const double* x, const int* incx);
}

namespace miv {

namespace {

// The double just above 2^-53: components and eigenvalues at most this far
// from zero count as zero.
constexpr wp EIGEN_NEGLIGIBLE = 1.1102230246251568e-16;

}  // namespace

// Expands the packed triangle to a square, solves it in place, fixes signs and tiny negatives, and
// registers the table only once the solver has succeeded, so a failed solve leaves no empty table
// behind.
void W7KEIGMKL(ERROR_HANDLER& eh, OUTPUT_TABLE_STORE& store, i8 counter, std::span<const wp> packed, i8 n,
               std::string_view name1, std::string_view name2, wp scale) {
  MIV_ROUTINE(eh, "W7KEIGMKL");
  if (n < 2) return;

  std::vector<wp> a;
  std::vector<wp> w;
  std::vector<wp> t;
  // The full n x n square is needed although the input is packed, because the solver returns the
  // eigenvectors in the same array.
  if (!try_allocate_elements(a, n * n) || !try_allocate_elements(w, n) || !try_allocate_elements(t, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }

  // The scaled upper triangle, column by column, and the trace.
  wp trace = 0.0;
  for (i8 i = 1; i <= n; ++i) {
    const i8 row = i * (i - 1) / 2;
    // Row i of the packed lower triangle becomes column i of a column-major array, which is its
    // upper triangle. With n = 3, element (3, 2) is read from packed[4] and stored in a[7]. The
    // other triangle is left unfilled, since "U" tells the solver not to read it.
    for (i8 j = 1; j <= i; ++j) a[static_cast<std::size_t>((i - 1) * n + (j - 1))] = scale * packed[row + j - 1];
    trace += a[static_cast<std::size_t>((i - 1) * n + (i - 1))];
  }

  const int nn = static_cast<int>(n);
  int info = 0;
  int query_liwork = 0;
  wp query_lwork = 0.0;
  const int minus_one = -1;
  // Lengths of -1 make this a workspace query: only the two best sizes come back and the matrix is
  // still intact for the real call.
  dsyevd_("V", "U", &nn, a.data(), &nn, w.data(), &query_lwork, &minus_one, &query_liwork, &minus_one, &info, 1, 1);
  if (info != 0) return;
  const int lwork = std::max(7, static_cast<int>(query_lwork));
  const int liwork = query_liwork;
  std::vector<wp> work;
  std::vector<int> iwork;
  if (!try_allocate_elements(work, lwork) || !try_allocate_elements(iwork, liwork)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max<i8>(lwork, liwork)});
    return;
  }
  dsyevd_("V", "U", &nn, a.data(), &nn, w.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1);
  if (info != 0) return;
  work = {};
  iwork = {};

  const int one = 1;
  // An eigenvector is determined only up to its sign, so a fixed rule keeps the printed signs from
  // depending on the solver.
  for (i8 j = 0; j < n; ++j) {
    wp* v = a.data() + j * n;
    wp lead = v[0];
    if (std::abs(lead) <= EIGEN_NEGLIGIBLE) lead = v[idamax_(&nn, v, &one) - 1];
    if (lead < 0.0) std::for_each(v, v + n, [](wp& x) { x = -x; });
  }
  // This must precede the running sums and the table. A value of -1e-17 becomes 0, while -1e-10 is
  // kept as a real sign of an indefinite matrix.
  for (wp& lambda : w)
    if (lambda < 0.0 && std::abs(lambda) <= EIGEN_NEGLIGIBLE) lambda = 0.0;
  t[static_cast<std::size_t>(n - 1)] = w[static_cast<std::size_t>(n - 1)];
  // The eigenvalues ascend, so summing from the end gives the running total from the largest down:
  // w = {1, 3, 6} gives t = {10, 9, 6}.
  for (i8 j = n - 2; j >= 0; --j) t[static_cast<std::size_t>(j)] = w[static_cast<std::size_t>(j)] + t[static_cast<std::size_t>(j + 1)];

  const i8 it = OTST_REGISTER_TABLE(store, eh);
  if (eh.terminate) return;
  OUTPUT_TABLE& table = *store.table(it);
  OTT_INITIALISE(table, eh, INDEXED_NAME("TABLE_FACTOR_EIGEN", counter), {.nrows = n, .nreal = n + 3});
  if (eh.terminate) return;

  // The last eigenvalue is the largest, and it alone chooses the format of the whole column.
  const std::string value_format = w[static_cast<std::size_t>(n - 1)] <= 999.0 ? "F10.4" : "F10.1";
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "EIGEN_VALUES", {.name = "Eigen values", .fmt = value_format});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "EIGEN_PERCENT", {.name = "Percentage", .fmt = "F10.4"});
  OTT_ADD_COLUMN(table, eh, ot_col_type_real, "EIGEN_TOTAL", {.name = "Total %", .fmt = "F10.4"});
  for (i8 k = 1; k <= n; ++k)
    OTT_ADD_COLUMN(table, eh, ot_col_type_real, INDEXED_NAME("EIGEN_VECTOR", k),
                   {.name = INTEGER_I8B_TO_STRING(k), .fmt = "F10.4"});
  OTT_ADD_TITLE(table, eh,
                "Eigen Analysis of " + std::string(trim_view(name1)) + " matrix for " + std::string(trim_view(name2)));

  // A zero trace has no shares: the percentage columns stay missing.
  const bool shares = trace != 0.0;
  // The trace carries the same scale as the eigenvalues, so the scale cancels in the shares. With
  // a negative eigenvalue a share can pass 100: eigenvalues 5 and -1 have trace 4 and show 125 and
  // -25 percent.
  const wp per_trace = shares ? 1.0 / trace : 0.0;
  for (i8 j = n - 1; j >= 0; --j) {
    OTT_NEXT_ROW(table, eh);
    if (eh.terminate) return;
    const wp lambda = w[static_cast<std::size_t>(j)];
    OTT_SET_REAL_VALUES(table, eh, lambda, shares ? lambda * per_trace * 100.0 : MISSING_VALUE,
                        shares ? t[static_cast<std::size_t>(j)] * per_trace * 100.0 : MISSING_VALUE);
    // Column j of a holds the eigenvector of w[j], so the two stay paired although the rows run
    // backwards. The values follow the order in which the columns were added.
    for (i8 k = 0; k < n; ++k) OTT_SET_REAL_VALUES(table, eh, a[static_cast<std::size_t>(j * n + k)]);
  }
}

}  // namespace miv
