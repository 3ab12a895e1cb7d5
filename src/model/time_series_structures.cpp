/*
 * Computes the inverse of a time series correlation matrix, its log determinant and their
 * derivatives numerically, from the correlations by lag. TIME_SERIES_NUMERICAL_ROUTE expands the
 * lags into a packed Toeplitz matrix, inverts it in place and then passes that inverse with each
 * derivative generator to W7KVTS. Results are stored either as the full packed triangle or,
 * through W7KVBD, as four bands. The remaining functions are small helpers that fill a derivative
 * column, turn a structure into AR1 and choose a correlation bound.
 */
#include "model/time_series_structures.hpp"

#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed_sym_kernels.hpp"
#include "model/variance_structures.hpp"
#include "relmat/smilm.hpp"

namespace miv {

namespace {
// Rows of the lower triangle lie one after another, so (3, 2) is at index 3 + 2 - 1 = 4. Needs j
// <= i.
inline std::size_t pk(i8 i, i8 j) { return static_cast<std::size_t>(i * (i - 1) / 2 + j - 1); }

// The packed Toeplitz matrix of generator g.
void toeplitz(std::span<const wp> g, std::span<wp> p, i8 n) {
  for (i8 i = 1; i <= n; ++i)
    for (i8 j = 1; j <= i; ++j) p[pk(i, j)] = g[static_cast<std::size_t>(i - j)];
}
}  // namespace

void W7KVDE(STRUCTURE_CONTEXT& ctx, i8 p, i8 c1, i8 c2, i8 c3, i8 c4, i8 c5, i8 c6) {
  const auto col = ctx.derivative_column(p);
  col[0] = c1;
  col[1] = c2;
  col[2] = c3;
  col[3] = c4;
  col[4] = c5;
  col[5] = c6;
}

void W7KVTS(ERROR_HANDLER& eh, std::span<const wp> g, std::span<const wp> q, wp& t, std::span<wp> w, i8 n) {
  MIV_ROUTINE(eh, "W7KVTS");
  std::vector<wp> dense, tp;
  // On failure t and w are left unset, so callers must test eh.terminate.
  if (!try_allocate_elements(dense, n * n) || !try_allocate_elements(tp, n * (n + 1) / 2)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = n * n});
    return;
  }
  toeplitz(g, tp, n);
  // With q the inverse, the trace of its product with the matrix derivative is the derivative of
  // the log determinant.
  t = PACKED_SYM_TRACE_PRODUCT(tp.data(), q.data(), n);
  PACKED_SANDWICH_PRODUCT(w.data(), q.data(), tp.data(), dense.data(), n);
}

// Copies the diagonal and the three below it; entries further out are dropped. For n below 4 the
// missing diagonals simply give empty loops.
void W7KVBD(std::span<const wp> p, std::span<wp> b, i8 n) {
  for (i8 d = 0; d <= 3; ++d)
    for (i8 r = d + 1; r <= n; ++r) b[static_cast<std::size_t>(band_position(d, r, n) - 1)] = p[pk(r, r - d)];
}

bool TIME_SERIES_NUMERICAL_ROUTE(STRUCTURE_CONTEXT& ctx, std::span<const wp> r,
                                 std::span<const std::span<const wp>> dr, std::string_view label, bool four_bands,
                                 std::span<wp> ri, std::span<const std::span<wp>> dri, std::span<wp> dlogdet) {
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n;
  const i8 np = n * (n + 1) / 2;
  std::vector<wp> q, w;
  if (!try_allocate_elements(q, np) || !try_allocate_elements(w, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return false;
  }
  toeplitz(r, q, n);
  i8 info = 0;
  // From here on q holds the inverse, which the derivative step below relies on.
  SMILM(eh, q, n, ctx.logdet(), false, info);
  if (eh.terminate) return false;
  if (info > 0) {
    EHT_ADD_MESSAGE(eh, {.message = "failed to invert the " + std::string(label) + " structure (leading minor order=" +
                                    INTEGER_I8B_TO_STRING(info) + ")",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return false;
  }
  const auto store = [&](std::span<const wp> packed, std::span<wp> target) {
    if (four_bands) {
      W7KVBD(packed, target, n);
    } else {
      std::copy(packed.begin(), packed.end(), target.begin());
    }
  };
  store(q, ri);
  // dlogdet and dri need an entry for each generator in dr. w is reused, so it must be stored
  // before the next round.
  for (std::size_t k = 0; k < dr.size(); ++k) {
    W7KVTS(eh, dr[k], q, dlogdet[k], w, n);
    if (eh.terminate) return false;
    store(w, dri[k]);
  }
  return true;
}

void TIME_SERIES_REWRITE_AS_AR1(STRUCTURE_CONTEXT& ctx, i8& status) {
  // Only the kind and parameter count change here; status tells the caller to prepare the
  // structure again.
  ctx.struc(STRUC_KIND) = KIND_AR;
  ctx.struc(STRUC_NPARAM) = 1;
  status = STRUCTURE_REPREPARE;
}

wp AR1_CORRELATION_BOUND(wp setting) noexcept {
  // Zero, negative, NaN and too large settings all give the default, so a setting can only tighten
  // the bound.
  return (setting > 0.0 && setting <= AR1_DEFAULT_BOUND) ? setting : AR1_DEFAULT_BOUND;
}

}  // namespace miv
