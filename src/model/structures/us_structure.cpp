// Holds W7KVNP (declared in model/structures/us_structure.hpp).

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/text/value_to_text.hpp"
#include "numeric/packed/packed_symmetric_inverse.hpp"
#include "job/options/format_option_name.hpp"
#include "numeric/packed/small_matrix_services.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/structure_evaluation/time_series_structures.hpp"
#include "model/parameters/variance_structures.hpp"
#include "model/structures/us_structure.hpp"

namespace miv {

namespace {
// These factors are single-precision constants widened to wp, so they keep the rounding of the
// float: 1.1f becomes 1.1000000238, and writing 1.1 directly would shift the results slightly.
constexpr wp kZeroCovarianceFactor = static_cast<wp>(0.00001f);  // 9.99999974737875e-06
constexpr wp kInflate = static_cast<wp>(1.1f);                   // 1.100000023841858
constexpr wp kSmallDiagonal = static_cast<wp>(0.001f);           // 0.0010000000474974513
constexpr wp kSmallDiagonalValue = static_cast<wp>(0.55f);       // 0.550000011920929

constexpr wp kBendFraction = static_cast<wp>(0.99f);              // 0.9900000095367432
constexpr i8 kPatternStructure = 100000000;  // field 2 of a pattern record: structure x this + units

// Position, counted from 1, of cell (r, c) with c <= r in a lower triangle stored row by row: (3,
// 2) gives 3 + 2 = 5.
inline i8 pnum(i8 r, i8 c) { return r * (r - 1) / 2 + c; }

void W7KVUM_PATTERNS(STRUCTURE_CONTEXT& ctx, i8& status, std::span<i8> rows);
}  // namespace

void W7KVNP(STRUCTURE_CONTEXT& ctx, ERROR_HANDLER& eh, i8 first, i8 count) {
  W7KVSF_ARGS& a = ctx.a;
  // The previous values stay as they are, so repeated calls close in on them: 4 with previous
  // value 2 goes to 3, 2.5, 2.25.
  for (i8 p = first; p < first + count; ++p) a.gammas(p) = (a.gammas(p) + a.previous(p)) / 2.0;
  std::string text = "NonPosDef US matrix modified";
  if (!a.comm.SA_LIKE) text += " at iteration " + INTEGER_I8B_TO_STRING(a.iteration);
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_NOTICE});
}

// An unstructured covariance matrix: the packed parameters, their
// generalised inverse and log-determinant, with start-value inflation in the
// first iteration and step halving later when it is not positive definite.
void W7KVUM(STRUCTURE_CONTEXT& ctx, i8& status) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  status = STRUCTURE_EVALUATED;
  const i8 n = ctx.n, m = n * (n + 1) / 2, f = ctx.first;
  std::vector<wp> v;
  std::vector<i8> pivots;
  if (!try_allocate_elements(v, m) || !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m});
    return;
  }
  // The structure must own exactly one parameter per cell of the lower triangle, 6 for n = 3,
  // since packed positions index the parameters directly below.
  if (ctx.struc(STRUC_NPARAM) != m) {
    status = STRUCTURE_FAILED;
    return;
  }
  WORKING_MATRIX_PLACE ri, r;
  const WORKING_MATRIX_TUPLE tuples[] = {{m, "Ri", &ri}, {m, "R", &r}};
  ADD_WORKING_MATRIX_BLOCK(eh, a.work, tuples, "Unstructured Multivariate");
  if (eh.terminate) return;
  const std::span<wp> rv = WORKING_MATRIX_VALUES(a.work, r.id, m);
  const std::span<wp> riv = WORKING_MATRIX_VALUES(a.work, ri.id, m);
  // These take a packed position from 1 and return references into the shared arrays, so every
  // assignment through them changes the model's own parameters, codes and types.
  auto g = [&](i8 t) -> wp& { return a.gammas(f + t - 1); };
  auto code = [&](i8 t) -> i8& { return a.codes(f + t - 1); };
  auto type = [&](i8 t) -> i8& { return a.types(f + t - 1); };

  if (a.iteration == 1) {
    for (i8 row = 1; row <= n; ++row) {
      const i8 d = pnum(row, row);
      for (i8 c = 1; c < row; ++c) type(pnum(row, c)) = PTYPE_COVARIANCE;
      // In a doubled structure a Z on the diagonal fixes the row up to and including that diagonal
      // at zero; otherwise each covariance is judged by its own code.
      if (ctx.doubled && code(d) == CONSTRAINT_Z) {
        for (i8 c = 1; c <= row; ++c) {
          code(pnum(row, c)) = CONSTRAINT_F;
          g(pnum(row, c)) = 0.0;
        }
      } else {
        for (i8 c = 1; c < row; ++c) {
          const i8 t = pnum(row, c);
          if (code(t) == CONSTRAINT_Z) {
            code(t) = CONSTRAINT_F;
            g(t) = 0.0;
          } else if (code(t) <= CONSTRAINT_U && g(t) == 0.0) {
            // A covariance that is not fixed but starts at exactly zero gets a tiny value scaled
            // by its row's variance, about 0.00002 for a variance of 2.
            g(t) = kZeroCovarianceFactor * g(d);
          }
        }
      }
      type(d) = ctx.variance_type;
    }
  }

  if (ctx.doubled) {
    for (i8 row = 1; row <= n; ++row) {
      // A variance coded B takes its whole row and column with it: for row 2 of 4 the cells are
      // (2,1) and (2,2), then (3,2) and (4,2).
      if (code(pnum(row, row)) != CONSTRAINT_B) continue;
      for (i8 c = 1; c <= row; ++c) g(pnum(row, c)) = 0.0, code(pnum(row, c)) = CONSTRAINT_F;
      for (i8 s = row + 1; s <= n; ++s) g(pnum(s, row)) = 0.0, code(pnum(s, row)) = CONSTRAINT_F;
    }
    // No inversion takes place on this path: the parameters themselves go into the second matrix,
    // and the routine returns before any log-determinant or derivative is formed.
    for (i8 t = 1; t <= m; ++t) riv[static_cast<std::size_t>(t - 1)] = g(t);
    const auto mc = ctx.matrix_column();
    mc[0] = FORM_SCALED_KNOWN, mc[1] = ctx.scale, mc[2] = r.id;
    mc[3] = FORM_PACKED, mc[4] = ctx.scale, mc[5] = ri.id;
    status = STRUCTURE_NO_SCALE;
    return;
  }

  i8 repairs = 0;
  while (true) {
    // Both copies are refilled on each pass because the parameters may have been repaired and the
    // inversion overwrites v; rv keeps the matrix while v ends up as its inverse.
    for (i8 t = 1; t <= m; ++t) v[static_cast<std::size_t>(t - 1)] = rv[static_cast<std::size_t>(t - 1)] = g(t);
    i8 z = 0, q = 0;
    W7KSMIGE1(eh, v, ctx.logdet(), pivots, z, n, q);
    if (eh.terminate) return;
    if (z + q == 0) break;
    // Beyond iteration 2000 a singular pivot fails the structure at once, with no repair tried.
    if (a.iteration > 2000 && z > 0) {
      status = STRUCTURE_FAILED;
      return;
    }
    if (a.iteration == 1) {
      EHT_ADD_MESSAGE(eh, {.message = "US matrix is not positive definite!", .etype = ETYPE_WARNING});
      // Shows at most three leading parameters; a matrix of order 1 has only one.
      const std::vector<wp> lead(a.gammas.data() + (f - 1), a.gammas.data() + (f - 1) + std::min<i8>(3, m));
      EHT_ADD_MESSAGE(eh, {.message = "Modified NPD matrix in structure " + INTEGER_I8B_TO_STRING(ctx.i) +
                                      " begins: " + REAL_WP_1D_TO_STRING(lead, "g12.3"),
                           .etype = ETYPE_CONTINUATION});
      // With no singular pivot, and a first code other than P, the start values are used as given
      // despite the warning.
      if (z == 0 && code(1) != CONSTRAINT_P) break;
      // Only the diagonal grows, so repeated passes make it outweigh the covariances. Variances 1
      // and 1 with covariance 1.15 fail after one pass (1.21 against 1.3225) and succeed after the
      // second (1.4641). A variance of 0.001 or less is replaced by 0.55, as scaling would hardly
      // help it.
      for (i8 row = 1; row <= n; ++row) {
        wp& d = g(pnum(row, row));
        d = d > kSmallDiagonal ? kInflate * d : kSmallDiagonalValue;
      }
      continue;
    }
    // The first parameter's code speaks for the whole matrix, and is read again on each pass
    // because a repair may have recoded it.
    const i8 k = code(1);
    const bool one_off = (a.iteration == 2 || a.iteration == 3) && repairs == 0;
    // After a halving a matrix coded U or beyond is taken as it stands only
    // without a singular pivot, as without one.
    if (k >= CONSTRAINT_U && (repairs == 1 || !one_off)) {
      if (z > 0) {
        status = STRUCTURE_FAILED;
        return;
      }
      break;
    }
    W7KVNP(ctx, eh, f, m);
    // The count is tested before it is raised, so nine halvings are tried, leaving 1/512 of the
    // step; needing a tenth means failure.
    if (eh.terminate || repairs > 8) {
      status = STRUCTURE_FAILED;
      return;
    }
    ++repairs;
    // This tally is raised only after the loop, so the test sees halvings from earlier evaluations
    // and not those of the present call. Once it exceeds 2, a further repair recodes the whole
    // matrix B.
    if (ctx.struc(STRUC_COORDINATES) > 2)
      for (i8 t = 1; t <= m; ++t) code(t) = CONSTRAINT_B;
  }

  ctx.struc(STRUC_COORDINATES) += repairs;
  // The types must be set before the next loop, which derives its multiplier from them.
  for (i8 row = 1; row <= n; ++row)
    for (i8 c = 1; c <= row; ++c) type(pnum(row, c)) = c == row ? ctx.variance_type : PTYPE_COVARIANCE;
  for (i8 t = 1; t <= m; ++t) {
    const wp vt = v[static_cast<std::size_t>(t - 1)];
    // The derivative of the log-determinant by a cell is the matching cell of the inverse times a
    // factor, which comes from the type code by integer division.
    a.dlogdet(f + t - 1) = vt * static_cast<wp>((type(t) + 1) / 2);
    if (code(t) <= 0) code(t) = CONSTRAINT_P;
    W7KVDE(ctx, f + t - 1, 1000 + t, ctx.scale, 0, 1000 + t, ctx.inverse_scale, ri.id);
    riv[static_cast<std::size_t>(t - 1)] = vt;
  }
  const auto mc = ctx.matrix_column();
  mc[0] = FORM_PACKED, mc[1] = ctx.scale, mc[2] = r.id;
  mc[3] = FORM_PACKED, mc[4] = ctx.inverse_scale, mc[5] = ri.id;

  if (n != a.ntrait || a.necode < 1) {
    if (ctx.i <= a.adjusted_count && a.adjust != 0.0) {
      if (a.nsect < 2) {
        const wp w1 = a.adjust_weights != nullptr ? (*a.adjust_weights)(1) : 0.0;
        // Log-determinant and derivatives take the same factor, so they stay consistent. With
        // adjust 10, first weight 4, n = 2 and dimension 3 it is (10 + 2) / 3 = 4.
        const wp phi = (a.adjust + w1 / static_cast<wp>(n)) / static_cast<wp>(a.struc(STRUC_DIMENSION, 1));
        ctx.logdet() *= phi;
        for (i8 t = 1; t <= m; ++t) a.dlogdet(f + t - 1) *= phi;
      } else {
        EHT_ADD_MESSAGE(eh, {.message = " You may not use " + FORMAT_OPTION_NAME(a.comm, "ADJUST") + " with " +
                                        FORMAT_OPTION_NAME(a.comm, "ASUV"),
                             .etype = ETYPE_ERROR});
      }
    }
    return;
  }
  W7KVUM_PATTERNS(ctx, status, pivots);
}

namespace {
// Missing-value patterns of a multivariate residual: one generalised inverse
// of the matrix restricted to the observed traits per pattern record, its
// log-determinant weighted by the record's units (or adjustment weights).
void W7KVUM_PATTERNS(STRUCTURE_CONTEXT& ctx, i8& status, std::span<i8> rows) {
  W7KVSF_ARGS& a = ctx.a;
  ERROR_HANDLER& eh = ctx.eh;
  const i8 n = ctx.n, m = n * (n + 1) / 2, f = ctx.first;
  fmatrix<i8>* table = a.patterns;
  // Integer division recovers the structure and the remainder gives the units: 300000012 is
  // structure 3 with 12 units. Units must therefore stay below 100000000.
  const auto carries = [&](i8 r) { return (*table)(2, r) / kPatternStructure == ctx.i; };
  bool any = false;
  for (i8 r = 1; table != nullptr && r <= a.necode; ++r) any = any || carries(r);
  if (!any) {
    // Without a record for this structure, the whole-matrix results already set by W7KVUM are left
    // standing.
    status = STRUCTURE_NO_SCALE;
    return;
  }
  std::vector<wp> w, trait;
  std::vector<i8> pivots;
  if (!try_allocate_elements(w, m) || !try_allocate_elements(trait, n) || !try_allocate_elements(pivots, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m});
    return;
  }
  // A view of the parameters and not a copy, so anything W7KVUS writes through it lands in the
  // model.
  const std::span<wp> g(a.gammas.data() + (f - 1), static_cast<std::size_t>(m));
  // The whole-matrix derivatives are discarded here, and the log-determinant below, because both
  // are rebuilt as sums over the records.
  for (i8 t = 1; t <= m; ++t) a.dlogdet(f + t - 1) = 0.0;
  if (a.codes(f) == CONSTRAINT_P) {
    i8 mode = 0;
    W7KVUS(eh, g, w, n, mode, 0, kBendFraction, a.bending);
    if (eh.terminate) return;
  }
  ctx.logdet() = 0.0;
  const bool plain = a.weights_numerator < 1 || a.variance_scale == 0;
  i8 last = 0;
  for (i8 r = 1; r <= a.necode; ++r) {
    if (!carries(r)) continue;
    const i8 units = (*table)(2, r) % kPatternStructure, mask = (*table)(1, r);
    i8 missing = 0;
    for (i8 t = 1; t <= n; ++t) {
      // The highest of the n bits belongs to trait 1: for n = 3 a mask of 5 means traits 1 and 3
      // are observed and 2 is missing.
      const bool seen = ((mask >> (n - t)) & 1) != 0;
      trait[static_cast<std::size_t>(t - 1)] = seen ? 1.0 : 0.0;
      missing += seen ? 0 : 1;
    }
    WORKING_MATRIX_PLACE place;
    ADD_WORKING_MATRIX(eh, a.work, {.vector_length = m, .out = &place});
    if (eh.terminate) return;
    // Zeroes the rows and columns of missing traits; with traits 1 and 3 observed, only packed
    // cells 1, 4 and 6 survive.
    for (i8 s = 1; s <= n; ++s)
      for (i8 t = 1; t <= s; ++t)
        w[static_cast<std::size_t>(pnum(s, t) - 1)] = g[static_cast<std::size_t>(pnum(s, t) - 1)] *
                                                     trait[static_cast<std::size_t>(s - 1)] *
                                                     trait[static_cast<std::size_t>(t - 1)];
    wp ell = 0.0;
    // Goes in as the mode and comes back as the number of singular pivots, so it has to be set
    // afresh for each record.
    i8 singular = W7KSMI_GENERALISED, rank = n, negative = 0;
    W7KSMI(eh, w, ell, rows, pivots, singular, n, rank, negative);
    if (eh.terminate) return;
    wp weight = static_cast<wp>(units);
    if (plain) {
      ctx.logdet() += weight * ell;
      // Each missing trait accounts for one singular pivot; any other count means the observed
      // part is itself not of full rank.
      if (singular != missing) {
        status = STRUCTURE_FAILED;
        return;
      }
    } else {
      const wp wr = a.adjust_weights != nullptr ? (*a.adjust_weights)(r) : 0.0;
      if (singular == 0) ctx.logdet() += a.adjust * ell;
      ctx.logdet() += wr * ell;
      if (singular > 0 && a.adjust != 0.0)
        EHT_ADD_MESSAGE(eh, {.message = " You must use " + FORMAT_OPTION_NAME(a.comm, "ASUV") + " with " +
                                        FORMAT_OPTION_NAME(a.comm, "ADJWTS"),
                             .etype = ETYPE_ERROR});
      if (singular != missing) {
        status = STRUCTURE_FAILED;
        return;
      }
      // Must match the weights just given to the log-determinant: with adjust 5 and record weight
      // 2, a complete record counts 7 and an incomplete one 2.
      weight = wr + (singular == 0 ? a.adjust : 0.0);
    }
    // Every cell is doubled because a covariance stands twice in the symmetric matrix; the
    // diagonal is corrected once, after all records.
    for (i8 t = 1; t <= m; ++t) a.dlogdet(f + t - 1) += 2.0 * weight * w[static_cast<std::size_t>(t - 1)];
    const std::span<wp> mv = WORKING_MATRIX_VALUES(a.work, place.id, m);
    std::copy(w.begin(), w.end(), mv.begin());
    (*table)(3, r) = FORM_PACKED;
    (*table)(4, r) = 0;
    (*table)(5, r) = place.id;
    last = place.id;
  }
  // Undoes the doubling for the variances, which stand only once in the matrix; it must stay
  // outside the record loop.
  for (i8 row = 1; row <= n; ++row) a.dlogdet(f + pnum(row, row) - 1) /= 2.0;
  const auto mc = ctx.matrix_column();
  mc[0] = FORM_SCALED_KNOWN, mc[1] = ctx.scale, mc[2] = a.necode + 1;
  mc[3] = FORM_PACKED, mc[4] = ctx.inverse_scale, mc[5] = last;
}

}  // namespace

}  // namespace miv
