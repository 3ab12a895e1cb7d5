// Holds DEFAULT_STRUCTURE_ROUTINES, W7KVSF, STRUCTURE_FAILURE_ERROR, W7KVSF_METRIC_STEP,
//   W7KVSF_OWN_STEP, W7KVSF_FACTOR_STEP, W7KVSF_XFA_STEP, KNOWN_MATRIX_LOGDETS.

#include "model/structure_evaluation/structure_driver.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"
#include "model/structure_evaluation/structure_routines.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Allocates and zeroes the four result arrays; false, with the handler told,
// when one of them cannot be had.
bool allocate_results(ERROR_HANDLER& eh, W7KVSF_ARGS& a) {
  // Negative counts are taken as zero, so the tables and vectors then come out empty.
  const i8 ns = std::max<i8>(a.nstruc, 0);
  const i8 ng = std::max<i8>(a.ngamma, 0);
  ERROR_HANDLER scratch;
  REALLOCATE_INTEGER_I8B_2D(scratch, a.matrix_desc, {.new_rows = 12, .new_columns = ns, .fill = 0, .row_lower_bound = 7});
  if (!scratch.terminate) REALLOCATE_INTEGER_I8B_2D(scratch, a.derivative_desc, {.new_rows = 6, .new_columns = ng, .fill = 0});
  if (!scratch.terminate) REALLOCATE_REAL_WP_1D(scratch, a.dlogdet, {.new_size = ng, .fill = 0.0});
  if (!scratch.terminate) REALLOCATE_REAL_WP_1D(scratch, a.logdet, {.new_size = ns, .fill = 0.0});
  if (scratch.terminate) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(ns, ng)});
    return false;
  }
  return true;
}

// Step 4.2: reads the structure's rows into the context.  False after the
// failure error (dimension 0 or below).
bool prepare(STRUCTURE_CONTEXT& c) {
  W7KVSF_ARGS& a = c.a;
  c.n = c.struc(STRUC_DIMENSION);
  c.p = c.struc(STRUC_NPARAM);
  c.kind = c.struc(STRUC_KIND);
  c.first = c.struc(STRUC_FIRST);
  c.struc(STRUC_POSITION_LINK) = 0;
  c.level_reference = -c.struc(STRUC_SUBSECTION);
  c.doubled = c.struc(STRUC_FORM) == 2;
  if (c.doubled) {
    // Halved in the context alone: the row keeps the full size, so a second preparation does not
    // halve it again.
    c.n = c.n / 2;
  } else {
    c.struc(STRUC_FORM) = 1;
  }
  c.correlation_form = c.struc(STRUC_OPTION) == 1;
  if (c.n <= 0) {
    STRUCTURE_FAILURE_ERROR(c.eh, c.kind);
    return false;
  }
  // Without a parameter position a positive kind drops to 0 and goes to the identity routine,
  // while a negative kind keeps its value.
  if (c.first >= 1) {
    c.leading = a.gammas(c.first);
  } else {
    c.kind = std::min<i8>(c.kind, 0);
    c.leading = 1.0;
  }
  c.scale = 0;
  c.inverse_scale = 0;
  c.struc(STRUC_NCORR) = c.p;
  return true;
}

// Raises a scale parameter below the floor to it, with code P.
void floor_scale(W7KVSF_ARGS& a, i8 k) {
  // The floor of 1e-18 also catches zero and negative values, and keeps the reciprocals and
  // logarithms taken later finite.
  if (a.gammas(k) < SCALE_FLOOR) {
    a.gammas(k) = SCALE_FLOOR;
    a.codes(k) = CONSTRAINT_P;
  }
}

// Step 4.3.  False when the handler is terminated.
bool set_up_scale(STRUCTURE_CONTEXT& c) {
  W7KVSF_ARGS& a = c.a;
  ERROR_HANDLER& eh = c.eh;
  const i8 n = c.n, p = c.p, kind = c.kind;
  // One variance, the last parameter of the structure, scales the whole matrix. Its working
  // matrices hold the variance itself and its reciprocal, not square roots as in the heterogeneous
  // case below.
  if (c.struc(STRUC_COMMON_SCALE) >= 1 && kind != KIND_OWN) {
    c.struc(STRUC_NCORR) = p - 1;
    const i8 k = c.first + p - 1;
    floor_scale(a, k);
    WORKING_MATRIX_PLACE s, si;
    ADD_WORKING_MATRIX(eh, a.work, {.vector_length = 1, .out = &s, .name = "OSCALE"});
    if (eh.terminate) return false;
    ADD_WORKING_MATRIX(eh, a.work, {.vector_length = 1, .out = &si, .name = "OSCINV"});
    if (eh.terminate) return false;
    WORKING_MATRIX_VALUES(a.work, s.id, 1)[0] = a.gammas(k);
    WORKING_MATRIX_VALUES(a.work, si.id, 1)[0] = 1.0 / a.gammas(k);
    // The sign tells the two cases apart later: a negative id means a single common value, a
    // positive id a vector of n values.
    c.scale = -s.id;
    c.inverse_scale = -si.id;
    return true;
  }
  const bool time_series = (kind >= KIND_AR && kind <= KIND_XXXX) || kind == KIND_METRIC;
  // A COR structure with only its correlations (one, one per lag or one per
  // pair) has no variances of its own.
  const bool heterogeneous =
      (n < p && time_series) || (kind == KIND_COR && p != 1 && p != n - 1 && p != n * (n - 1) / 2);
  if (!heterogeneous) return true;
  // With n = 4, a COR structure of 1, 3 or 6 parameters has correlations alone, and one of 5, 7 or
  // 10 adds four variances to them. A count of 8 fits neither list and ends here.
  if (kind == KIND_COR && p != n + 1 && p != 2 * n - 1 && p != n * (n + 1) / 2) {
    EHT_ADD_MESSAGE(eh, {.message = "size of structure seems wrong, nrow = " + INTEGER_I8B_TO_STRING(n) +
                                    ", gammas count = " + INTEGER_I8B_TO_STRING(p),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return false;
  }
  WORKING_MATRIX_PLACE s, si;
  ADD_WORKING_MATRIX(eh, a.work, {.diagonal_length = n, .out = &s, .name = "OSCALE"});
  if (eh.terminate) return false;
  ADD_WORKING_MATRIX(eh, a.work, {.diagonal_length = n, .out = &si, .name = "OSCINV"});
  if (eh.terminate) return false;
  // The variances are the last n parameters. With first = 10, p = 5 and n = 4 the correlation sits
  // at 10 and the loop reads g = 11 to 14.
  c.struc(STRUC_NCORR) = p - n;
  const auto sv = WORKING_MATRIX_VALUES(a.work, s.id, n);
  const auto si_v = WORKING_MATRIX_VALUES(a.work, si.id, n);
  for (i8 k = 1; k <= n; ++k) {
    const i8 g = c.first + p - n + k - 1;
    floor_scale(a, g);
    // Square roots are stored because element (r, c) is scaled by the product of entries r and c,
    // which puts the full variance on the diagonal.
    sv[static_cast<std::size_t>(k - 1)] = std::sqrt(a.gammas(g));
    si_v[static_cast<std::size_t>(k - 1)] = 1.0 / sv[static_cast<std::size_t>(k - 1)];
  }
  c.scale = s.id;
  c.inverse_scale = si.id;
  return true;
}

// Step 4.4: the routine of the kind and order; nullptr for none.
STRUCTURE_ROUTINE routine_for(const STRUCTURE_ROUTINE_TABLE& t, i8 kind, i8 order) {
  // The order passed in is the parameter count left after the variances were taken off. Orders
  // without a routine, such as AR 4 or SAR 3, give nullptr and leave the failure to the caller.
  if (kind <= 0) return t.identity;
  switch (kind) {
    case KIND_AR: return order == 1 ? t.ar1 : order == 2 ? t.ar2 : order == 3 ? t.ar3 : nullptr;
    case KIND_MA: return order == 1 ? t.ma1 : t.arma;
    case KIND_ARMA: return t.arma;
    case KIND_COR: return t.correlation;
    case KIND_METRIC: return t.metric;
    case KIND_OWN: return t.own;
    case KIND_DIAG: return t.diagonal;
    case KIND_US: return t.unstructured;
    case KIND_FA:
    case KIND_FACV: return t.factor_analytic;
    case KIND_CHOL: return t.cholesky;
    case KIND_ANTE: return t.antedependence;
    case KIND_SAR: return order == 1 ? t.sar1 : order == 2 ? t.sar2 : nullptr;
    case KIND_XFA: return t.xfa;
    default: return nullptr;
  }
}

// Step 4.6: the scale terms of the log-determinant and their derivatives.
void add_scale_terms(STRUCTURE_CONTEXT& c) {
  // Must follow the structure routine: it copies the matrix column that routine filled and adds to
  // the log-determinant already there. The derivative by a scale needs no working matrix of its
  // own, since it is the same matrix with another scaling of its elements.
  W7KVSF_ARGS& a = c.a;
  const auto copy_column = [&](i8 k) {
    const auto m = c.matrix_column();
    const auto d = c.derivative_column(k);
    std::copy(m.begin(), m.end(), d.begin());
  };
  const i8 k0 = c.struc(STRUC_COMMON_SCALE);
  if (k0 >= 1 && c.kind != KIND_OWN) {
    copy_column(k0);
    // Scaling an n x n matrix by v multiplies its determinant by v^n. With n = 3 and v = 2 the
    // log-determinant grows by 3 log 2, about 2.08, and its derivative is 3/2.
    a.dlogdet(k0) = static_cast<wp>(c.n) / a.gammas(k0);
    c.logdet() += static_cast<wp>(c.n) * std::log(std::abs(a.gammas(k0)));
    return;
  }
  // Here a variance contributes its logarithm once. When the correlation count equals p there are
  // no variances and the loop body is not entered.
  for (i8 k = c.first + c.struc(STRUC_NCORR); k <= c.first + c.p - 1; ++k) {
    copy_column(k);
    a.dlogdet(k) = 1.0 / a.gammas(k);
    c.logdet() += std::log(std::abs(a.gammas(k)));
  }
}

}  // namespace

void STRUCTURE_FAILURE_ERROR(ERROR_HANDLER& eh, i8 kind) {
  const char* text = kind <= 5    ? "Correlation structure is not positive definite"
                     : kind <= 25 ? "Variance structure is not positive definite"
                                  : "Failed absorbing C matrix";
  EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .terminate = true, .iv = kind + 1000});
}

const STRUCTURE_ROUTINE_TABLE& DEFAULT_STRUCTURE_ROUTINES() {
  static const STRUCTURE_ROUTINE_TABLE table{
      .identity = W7KVID, .ar1 = W7KVR1, .ar2 = W7KVR2, .ar3 = W7KVR3, .ma1 = W7KVM1, .arma = W7KVMA,
      .correlation = W7KVCO, .diagonal = W7KVDI, .unstructured = W7KVUM, .cholesky = W7KVCH,
      .antedependence = W7KVAN, .sar1 = W7KVS1, .sar2 = W7KVS2, .metric = W7KVSF_METRIC_STEP,
      .own = W7KVSF_OWN_STEP, .factor_analytic = W7KVSF_FACTOR_STEP, .xfa = W7KVSF_XFA_STEP,
  };
  return table;
}

void W7KVSF(ERROR_HANDLER& eh, W7KVSF_ARGS& a, const STRUCTURE_ROUTINE_TABLE* routines) {
  const STRUCTURE_ROUTINE_TABLE& table = routines != nullptr ? *routines : DEFAULT_STRUCTURE_ROUTINES();
  // The former results go first, so a failed allocation below leaves no stale values for the
  // caller to read.
  a.derivative_desc.release();
  a.matrix_desc.release();
  a.logdet.release();
  a.dlogdet.release();
  AMTXS_RELEASE(a.work);
  a.work = AINV_MTXS{};
  MIV_ROUTINE(eh, "W7KVSF");
  if (!allocate_results(eh, a)) return;
  a.bending = 0;
  a.zeroed_flag = 0;

  STRUCTURE_CONTEXT c{.eh = eh, .a = a};
  c.variance_type = (a.variance_scale == 1 && a.nsect < 2) ? PTYPE_GAMMA : PTYPE_VARIANCE;

  if (a.iteration <= 1)
    for (i8 m = 1; m <= std::min(a.known.NAINV, a.known_logdets.size()); ++m) a.known_logdets(m) = 0.0;
  KNOWN_MATRIX_LOGDETS(c);
  if (eh.terminate) return;

  for (i8 k = 1; k <= a.ngamma; ++k) {
    i8& code = a.codes(k);
    // Codes of 12 and above keep their last digit, so 12 becomes 2 and 23 becomes 3, while 10 and
    // 11 stay. The reduction comes first so that a reduced code can still match H at the release
    // iteration.
    if (code >= 12) code %= 10;
    if (a.iteration == a.release_iteration && code == CONSTRAINT_H) code = CONSTRAINT_P;
  }

  for (i8 i = 1; i <= a.nstruc; ++i) {
    c.i = i;
    if (a.struc(STRUC_MATCH, i) == -1) {
      i8 twin = 0;
      // The nearest earlier match serves as the twin. It may itself be a copy, since its columns
      // were completed in its own turn.
      for (i8 j = i - 1; j >= 1 && twin == 0; --j)
        if (a.struc(STRUC_DIMENSION, j) == a.struc(STRUC_DIMENSION, i) &&
            a.struc(STRUC_KIND, j) == a.struc(STRUC_KIND, i) && a.struc(STRUC_FIRST, j) == a.struc(STRUC_FIRST, i))
          twin = j;
      if (twin == 0) {
        STRUCTURE_FAILURE_ERROR(eh, a.struc(STRUC_KIND, i));
        return;
      }
      // Copied columns carry the same working-matrix ids, so both structures share the stored
      // values. The derivative entries belong to parameters, not structures, and the two start at
      // the same parameter position.
      for (i8 r = 7; r <= 12; ++r) a.matrix_desc(r, i) = a.matrix_desc(r, twin);
      for (i8 r = 5; r <= 10; ++r) a.struc(r, i) = a.struc(r, twin);
      a.logdet(i) = a.logdet(twin);
      continue;
    }
    i8 status = STRUCTURE_REPREPARE;
    while (status == STRUCTURE_REPREPARE) {
      if (!prepare(c)) return;
      if (!set_up_scale(c)) return;
      // Preset before the call, so a routine that leaves the word alone reports success.
      status = STRUCTURE_EVALUATED;
      c.order = c.struc(STRUC_NCORR);
      const STRUCTURE_ROUTINE r = routine_for(table, c.kind, c.order);
      if (r == nullptr) {
        if (c.kind == KIND_SAR && c.n == 1) {
          c.struc(STRUC_KIND) = KIND_ID;
          status = STRUCTURE_REPREPARE;
          continue;
        }
        STRUCTURE_FAILURE_ERROR(eh, c.kind);
        return;
      }
      r(c, status);
      if (eh.terminate) return;
      switch (status) {
        case STRUCTURE_EVALUATED:
          // The metric and user-defined steps signal success with STRUCTURE_EVALUATED_ALT; the
          // untouched word means they found no usable registry entry.
          if (c.kind == KIND_METRIC || c.kind == KIND_OWN) {
            STRUCTURE_FAILURE_ERROR(eh, c.kind);
            return;
          }
          add_scale_terms(c);
          break;
        case STRUCTURE_EVALUATED_ALT: add_scale_terms(c); break;
        case STRUCTURE_REPREPARE:
        case STRUCTURE_NO_SCALE: break;
        case STRUCTURE_TERMINATED: return;
        case STRUCTURE_FAILED: STRUCTURE_FAILURE_ERROR(eh, c.kind); return;
        default:
          EHT_ADD_MESSAGE(eh, {.message = "unexpected value for idks, idks=" + INTEGER_I8B_TO_STRING(status),
                               .etype = ETYPE_INTERNAL});
          return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Delegating steps

namespace {

// The next entry after list position m of the registry (in the order of its
// id list) with n rows and the given storage kind; 0 for none.
i8 next_structure_entry(const AINV_MTXS& reg, i8& m, i8 n, i8 storage) {
  // m is the caller's cursor: stepping it before the test makes a repeated call resume after the
  // last match. Ids that do not resolve are passed over.
  while (++m <= reg.NAINV) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(reg, reg.ainv_id(m), target) == 0) continue;
    const AINV_MTX& e = reg.entry(target);
    if (e.nrow == n && e.storage == storage) return target;
  }
  return 0;
}

}  // namespace

void W7KVSF_METRIC_STEP(STRUCTURE_CONTEXT& ctx, i8& status) {
  // Entries for structure i carry storage kind 6000 + i, so 6003 for structure 3. They are tried
  // in registry order until one is accepted with flag 0; if none is, the status stays as the
  // driver preset it and the driver raises the failure.
  AINV_MTXS& reg = ctx.a.known;
  i8 m = 0;
  for (i8 t = next_structure_entry(reg, m, ctx.n, ctx.i + 6000); t != 0;
       t = next_structure_entry(reg, m, ctx.n, ctx.i + 6000)) {
    i8 flag = 0;
    W7KVDG(ctx, reg.entry(t), flag);
    if (ctx.eh.terminate) {
      status = STRUCTURE_TERMINATED;
      return;
    }
    if (flag == 0) {
      status = STRUCTURE_EVALUATED_ALT;
      return;
    }
  }
}

void W7KVSF_OWN_STEP(STRUCTURE_CONTEXT& ctx, i8& status) {
  AINV_MTXS& reg = ctx.a.known;
  i8 m = 0;
  const i8 t = next_structure_entry(reg, m, ctx.n, ctx.i + 7000);
  if (t == 0) return;
  i8 own_status = 0;
  W7KOWN(ctx, reg.entry(t), own_status);
  if (ctx.eh.terminate) {
    status = STRUCTURE_TERMINATED;
  } else {
    status = own_status != 0 ? STRUCTURE_FAILED : STRUCTURE_EVALUATED_ALT;
  }
}

void W7KVSF_FACTOR_STEP(STRUCTURE_CONTEXT& ctx, i8& status) {
  if (ctx.n == 1) {
    // The parameter count is rewritten with the kind, because the next preparation reads both rows
    // again.
    ctx.struc(STRUC_NPARAM) = 1;
    ctx.struc(STRUC_KIND) = KIND_ID;
    status = STRUCTURE_REPREPARE;
    return;
  }
  W7KVFA(ctx);
  // The routine may change the parameter count in the row; the context copy must follow, since
  // add_scale_terms runs its loop up to it.
  if (!ctx.eh.terminate) ctx.p = ctx.struc(STRUC_NPARAM);
}

void W7KVSF_XFA_STEP(STRUCTURE_CONTEXT& ctx, i8& status) {
  if (ctx.n == 1) {
    ctx.struc(STRUC_KIND) = KIND_ID;
    status = STRUCTURE_REPREPARE;
    return;
  }
  W7KVRX(ctx);
  if (!ctx.eh.terminate) ctx.p = ctx.struc(STRUC_NPARAM);
}

}  // namespace miv
