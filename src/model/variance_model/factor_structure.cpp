// Holds NEWSTR, FORM_UNSTRUCTURED_PARAMETERS (declared in model/variance_model/factor_structure.hpp).

#include "model/variance_model/factor_structure.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/base/ftext.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "job/vocabulary/term_uses_function.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

namespace {

// Start value i (from 1); values past the array's end read as 0.
wp start_value(std::span<const wp> start, i8 i) {
  return i >= 1 && i <= static_cast<i8>(start.size()) ? start[static_cast<std::size_t>(i - 1)] : 0.0;
}

}  // namespace

i8 FORM_UNSTRUCTURED_PARAMETERS(ERROR_HANDLER& eh, i8 n, i8 ntrt, std::span<wp> start, i8 ngamma,
                                fvector<wp>& gammas, fvector<i8>& codes, fvector<i8>& types) {
  MIV_ROUTINE(eh, "FORM_UNSTRUCTURED_PARAMETERS");
  const i8 np = n * (n + 1) / 2;
  GROW_GAMMA_ARRAYS(eh, np, ngamma, gammas, codes, &types);
  if (eh.terminate) return np;
  if (n == ntrt) {
    for (i8 i = 1; i <= np; ++i) {
      if (i <= static_cast<i8>(start.size())) start[static_cast<std::size_t>(i - 1)] *= 0.5;
      gammas(ngamma + i) = 0.5 * start_value(start, i);
    }
  } else {
    const wp s1 = start_value(start, 1);
    for (i8 i = 1; i <= np; ++i) gammas(ngamma + i) = SP_0_1_SQUARED * s1;
    for (i8 i = 1; i <= n; ++i) gammas(ngamma + i * (i + 1) / 2) = SP_0_05 * s1;
  }
  return np;
}

void NEWSTR(ERROR_HANDLER& eh, const NEWSTR_ARGS& a) {
  MIV_ROUTINE(eh, "NEWSTR");
  auto S = [&](i8 row) -> i8& { return a.column[static_cast<std::size_t>(row - 1)]; };
  fmatrix<i8>& inter = a.inter;
  const i8 f = a.f;
  const i8 n = a.flevel(f);
  const i8 c = inter(4, f);
  const i8 d = c / 1000;
  const bool call = inter(1, f) == -40;

  // 1. Column start.
  for (i8 r = 2; r <= 13; ++r) S(r) = 0;
  S(STRUC_OPTION) = 1;
  const i8 g = call ? inter(3, f) : f;
  if (g > 0) S(STRUC_POSITION_LINK) = inter(3, g) + 1;
  S(STRUC_DIMENSION) = n;
  S(STRUC_TERM) = a.term;
  S(STRUC_FORM) = 1;
  S(STRUC_COMPONENT) = f;

  i8 cnt = 0;
  i8 o = c % 1000;
  bool parameters = call;
  if (!call) {
    if (inter(1, f) == -1) {
      S(STRUC_KIND) = KIND_NRM;
    } else if (TERM_USES_FUNCTION(a.comm, a.factor(f), "xfa")) {
      inter(2, f) = FUNCTION_XFA;
      o = static_cast<i8>(a.faconst(f));
      parameters = true;
    } else if (inter(1, f) == -2 && inter(4, f) > 1) {
      S(STRUC_KIND) = -1 - inter(4, f);
    }
  }

  if (parameters) {
    const i8 o1 = o != 0 ? o : 1;
    // 3. Default variance and position link.
    wp V = a.residual ? 1.0 : SP_0_1;
    const i8 k = inter(3, f);
    if (k > 0) {
      if (!a.residual) {
        S(STRUC_POSITION_LINK) = -k;
      } else {
        S(STRUC_POSITION_LINK) = inter(3, k) + 1;
        if (inter(1, k) == -5 && inter(4, k) >= 1 && a.lbin >= inter(3, k) && a.lbin >= inter(4, k))
          S(STRUC_POSITION_LINK) = inter(4, k) + 100 * (inter(3, k) + 1);
      }
    }
    // 4. The variance a copied or scaled start gives.
    if (a.m >= 1) {
      V = a.gammas(a.m);
    } else if (a.ntrt + a.nsect > 2 || a.scale_state == 1) {
      V *= start_value(a.start, 1);
    }
    if (!a.residual && a.family >= 2) V = SP_0_05;

    // 5. Variance mode.
    i8 nv = d == 2 ? n : d;
    i8 mode = d + 1;
    if (a.residual && a.scale_state <= 0 && a.nsect == 1 && c >= 1000 && c <= 1999) {
      nv = 0;
      mode = 1;
    }

    // 6. Three slots at the 0.1 default; every later slot that a function
    // gives no value starts there too.
    const i8 base = a.ngamma;
    i8 defaulted = 3;
    auto grow = [&](i8 need) {
      GROW_GAMMA_ARRAYS(eh, need, base, a.gammas, a.codes, &a.types);
      if (eh.terminate) return false;
      for (; defaulted < need; ++defaulted) a.gammas(base + defaulted + 1) = SP_0_1;
      return true;
    };
    GROW_GAMMA_ARRAYS(eh, 3, base, a.gammas, a.codes, &a.types);
    if (eh.terminate) return;
    for (i8 j = 1; j <= 3; ++j) a.gammas(base + j) = SP_0_1;
    auto G = [&](i8 j) -> wp& { return a.gammas(base + j); };
    auto T = [&](i8 j) -> i8& { return a.types(base + j); };

    i8 code = inter(2, f);
    // 7. A structure on one level.  A component of a residual term of
    // several components (exp(x) of a covariate x in exp(y):exp(x), ...)
    // takes its size from the data, once the residual records are sorted:
    // its one level now is no fault.
    const bool sized_by_data = a.residual && f != a.term;
    if (code > 0 && n == 1 && !sized_by_data)
      EHT_ADD_MESSAGE(eh, {.message = "check characteristics of " + trim(a.factor(f)) + ", more levels expected",
                           .etype = ETYPE_WARNING});
    if (code < 0 || code > 31) code = FUNCTION_RRNK;

    // 8. The function code: kind, correlation parameters first, then the
    // variance parameters (nv of them, set by mode in step 9).
    cnt = nv;
    bool variance_step = true;
    // Adds `added` correlation-type parameters with types `first_type` for
    // the first `typed_first` of them and `rest_type` for the rest of cnt
    // (0: not written); values stay at the default unless given after.
    auto add_params = [&](i8 added, i8 typed_first, i8 first_type, i8 rest_type) {
      cnt += added;
      if (!grow(cnt)) return false;
      for (i8 j = 1; j <= cnt; ++j) {
        if (j <= typed_first) {
          if (first_type != 0) T(j) = first_type;
        } else if (rest_type != 0) {
          T(j) = rest_type;
        }
      }
      return true;
    };
    // A metric form: the power forms' parameters are correlations raised
    // to the distances; the cut-off forms' first is their range (a slope
    // for LIN; typed as the Matern form's parameters are, since the set-up
    // keeps no type above 7) and a second scales the correlation.  None is
    // a variance, so none is shown times the residual variance.
    // (The one-dimensional Gaussian form keeps its parameter typed as a
    // variance ratio, as its start values and fits are set up for it.)
    auto metric = [&](i8 model, i8 added, bool typed = true) {
      S(STRUC_KIND) = KIND_METRIC;
      S(STRUC_OPTION) = model;
      if (!typed) return add_params(added, 0, 0, PTYPE_GAMMA);
      const bool cutoff = model >= METRIC_SPH && model <= METRIC_LVR;
      if (!add_params(added, cutoff ? 1 : added, cutoff ? PTYPE_UNCLASSIFIED : PTYPE_CORRELATION, PTYPE_GAMMA))
        return false;
      if (cutoff && added >= 2) T(2) = PTYPE_CORRELATION;
      return true;
    };
    auto correlation = [&](i8 added) {
      S(STRUC_KIND) = KIND_COR;
      a.correlation_count = added;
      if (!add_params(added, added, PTYPE_CORRELATION, PTYPE_GAMMA)) return false;
      for (i8 j = 1; j <= cnt; ++j) G(j) = j <= added ? SP_0_3 : V;
      return true;
    };
    bool ok = true;
    switch (code) {
      case FUNCTION_IDEN:
        if (nv > 1) {
          S(STRUC_KIND) = KIND_DIAG;
          mode = 9;
        }
        ok = grow(cnt);
        if (ok)
          for (i8 j = 1; j <= cnt; ++j) {
            G(j) = V;
            T(j) = PTYPE_GAMMA;
          }
        variance_step = false;
        break;
      case FUNCTION_AR:
        S(STRUC_KIND) = KIND_AR;
        ok = add_params(std::min<i8>(o1, 3), std::min<i8>(o1, 3), PTYPE_CORRELATION, 0);
        break;
      case FUNCTION_MA:
        S(STRUC_KIND) = KIND_MA;
        ok = add_params(std::min<i8>(o1, 2), std::min<i8>(o1, 2), PTYPE_CORRELATION, 0);
        break;
      case FUNCTION_ARMA:
        S(STRUC_KIND) = KIND_ARMA;
        ok = add_params(2, 2, PTYPE_CORRELATION, 0);
        break;
      case FUNCTION_CORU: ok = correlation(1); break;
      case FUNCTION_CORB: ok = correlation(n - 1); break;
      case FUNCTION_CORG: ok = correlation(n * (n - 1) / 2); break;
      case FUNCTION_OWN:
        S(STRUC_KIND) = KIND_OWN;
        ok = add_params(o1, 0, 0, PTYPE_GAMMA);
        break;
      case FUNCTION_SAR:
        S(STRUC_KIND) = KIND_SAR;
        ok = add_params(std::min<i8>(o1, 2), std::min<i8>(o1, 2), PTYPE_CORRELATION, 0);
        break;
      case FUNCTION_EUC:
      case FUNCTION_IEUC: ok = metric(METRIC_EUC, 1); break;
      case FUNCTION_EXP:
      case FUNCTION_IEXP: ok = metric(METRIC_EXP, 1); break;
      case FUNCTION_GAU: ok = metric(METRIC_GAU, 1, false); break;
      case FUNCTION_IGAU: ok = metric(METRIC_GAU, 1); break;
      case FUNCTION_SPH:
        ok = metric(METRIC_SPH, std::min<i8>(o1, 2));
        EHT_ADD_MESSAGE(eh, {.message = "Kriging Model ISP does not have a smooth Likelihood function because of "
                                        "the range parameter",
                             .etype = ETYPE_WARNING});
        break;
      case FUNCTION_AEXP: ok = metric(METRIC_EXP, 2); break;
      case FUNCTION_AGAU: ok = metric(METRIC_GAU, 2); break;
      case FUNCTION_LIN: ok = metric(METRIC_LIN, std::min<i8>(o1, 2)); break;
      case FUNCTION_LVR: ok = metric(METRIC_LVR, std::min<i8>(o1, 2)); break;
      case FUNCTION_AINV:
        S(STRUC_KIND) = KIND_NRM;
        variance_step = false;
        break;
      case FUNCTION_GIV:
        S(STRUC_KIND) = -2 - o1;
        variance_step = false;
        break;
      case FUNCTION_CIR:
        ok = metric(METRIC_CIR, std::min<i8>(o1, 2));
        EHT_ADD_MESSAGE(eh, {.message = "Kriging Model SPH does not have a smooth Likelihood function because of "
                                        "the range parameter",
                             .etype = ETYPE_WARNING});
        break;
      case FUNCTION_MAT:
        S(STRUC_KIND) = KIND_METRIC;
        S(STRUC_OPTION) = METRIC_MAT;
        // The form's own parameters; the variances of the "v" and "h"
        // forms after them are variance ratios like those of the other
        // metric forms, shown times the residual variance.
        ok = add_params(std::min<i8>(o1, 5), std::min<i8>(o1, 5), PTYPE_UNCLASSIFIED, PTYPE_GAMMA);
        break;
      case FUNCTION_DIAG:
        S(STRUC_KIND) = KIND_DIAG;
        mode = 9;
        cnt = n;
        ok = grow(cnt);
        if (ok)
          for (i8 j = 1; j <= cnt; ++j) {
            G(j) = SP_0_2 * V;
            T(j) = PTYPE_GAMMA;
          }
        break;
      case FUNCTION_US:
      case FUNCTION_ANTE:
        if (code == FUNCTION_US) {
          S(STRUC_KIND) = KIND_US;
        } else {
          S(STRUC_KIND) = KIND_ANTE;
          S(STRUC_OPTION) = std::min<i8>(o1, n - 1) + 1;
        }
        mode = 9;
        cnt = FORM_UNSTRUCTURED_PARAMETERS(eh, n, a.ntrt, a.start, base, a.gammas, a.codes, a.types);
        ok = !eh.terminate;
        defaulted = std::max(defaulted, cnt);
        break;
      case FUNCTION_FA:
      case FUNCTION_FACV: {
        const i8 kf = std::min<i8>(o1, n - 1);
        S(STRUC_KIND) = code == FUNCTION_FA ? KIND_FA : KIND_FACV;
        S(STRUC_OPTION) = kf;
        S(STRUC_FACTOR_FORM) = 1;
        mode = 9;
        cnt = (kf + 1) * n;
        ok = grow(cnt);
        if (!ok) break;
        if (code == FUNCTION_FA) {
          for (i8 j = 1; j <= std::min(n, cnt); ++j) G(j) = SP_0_3;
          for (i8 j = n + 1; j <= kf * n; ++j) G(j) = SP_0_1;
          for (i8 j = kf * n + 1; j <= cnt; ++j) G(j) = V;
          for (i8 j = 1; j <= kf * n; ++j) T(j) = PTYPE_CORRELATION;
        } else {
          for (i8 j = 1; j <= kf * n; ++j) G(j) = std::sqrt(SP_0_04 * V);
          for (i8 j = kf * n + 1; j <= cnt; ++j) G(j) = SP_0_1 * V;
          for (i8 j = 1; j <= cnt; ++j) T(j) = PTYPE_GAMMA;
        }
        break;
      }
      case FUNCTION_CHOL: {
        const i8 kc = std::min<i8>(o1, n - 1);
        S(STRUC_KIND) = KIND_CHOL;
        S(STRUC_OPTION) = mode == 6 ? -(kc + 1) : kc + 1;
        mode = 9;
        cnt = n * (n + 1) / 2;
        ok = grow(cnt);
        if (!ok) break;
        const wp root = std::sqrt(V);
        for (i8 j = 1; j <= cnt; ++j) G(j) = SP_0_2 * root;
        if (a.ntraits < n) {
          for (i8 i = 1; i <= n; ++i) G(i * (i + 1) / 2) = SP_0_3 * root;
          if (n == 2 * a.ntraits)
            for (i8 j = 1; j <= a.ntraits * (a.ntraits + 1) / 2; ++j) G(j) = SP_0_1 * start_value(a.start, j);
          for (i8 j = 1; j <= cnt; ++j) T(j) = PTYPE_GAMMA;
        } else {
          for (i8 j = 1; j <= cnt; ++j) G(j) = SP_0_2 * start_value(a.start, j);
        }
        break;
      }
      case FUNCTION_RRNK: break;
      case FUNCTION_XFA: {
        const i8 kx = std::min(std::max<i8>(o1, 1), n);
        const i8 p = n - kx;
        S(STRUC_KIND) = KIND_XFA;
        S(STRUC_FACTOR_FORM) = 1;
        S(STRUC_OPTION) = kx;
        S(STRUC_NCORR) = 0;
        mode = 9;
        cnt = (kx + 1) * p;
        ok = grow(cnt);
        if (!ok) break;
        const bool rr = TERM_USES_FUNCTION(a.comm, a.factor(S(STRUC_COMPONENT)), "rr");
        // Constraint codes are settled in step 10: the specific variances of
        // the rr form are fixed at zero, every other code becomes 1 there.
        for (i8 j = 1; j <= cnt; ++j) a.codes(base + j) = 0;
        for (i8 j = 1; j <= p; ++j) {
          G(j) = rr ? 0.0 : SP_0_1 * V;
          if (rr) a.codes(base + j) = CONSTRAINT_Z;
          T(j) = PTYPE_GAMMA;
        }
        for (i8 j = p + 1; j <= cnt; ++j) {
          G(j) = std::sqrt(SP_0_04 * V);
          T(j) = PTYPE_LOADING;
        }
        if (2 * p < cnt && p + 3 <= cnt)
          for (i8 j = p + 3; j <= cnt; ++j) {
            const sp f7 = static_cast<sp>(j % 7) - 2.5f;
            const sp f4 = static_cast<sp>(j % 4) - 1.5f;
            G(j) = G(j) * static_cast<wp>(f7) * static_cast<wp>(f4) * SP_0_2;
          }
        break;
      }
      default: break;
    }
    if (!ok || eh.terminate) return;

    // 9. Variance parameters by mode.
    if (variance_step) {
      if (mode == 9) {
        S(STRUC_NCORR) = 0;
      } else if (mode == 1) {
        S(STRUC_NCORR) = cnt;
      } else if (mode == 2) {
        S(STRUC_NCORR) = cnt - 1;
        if (!grow(cnt)) return;
        if (cnt >= 1) G(cnt) = SP_0_9 * V;
        S(STRUC_COMMON_SCALE) = 1;
      } else {
        S(STRUC_NCORR) = cnt - n;
        if (!grow(cnt)) return;
        for (i8 j = std::max<i8>(S(STRUC_NCORR) + 1, 1); j <= cnt; ++j) G(j) = SP_0_1 * V;
      }
      if (S(STRUC_NCORR) < 0)
        EHT_ADD_MESSAGE(eh, {.message = " Failed to form variance structure " + trim(a.factor(f)),
                             .etype = ETYPE_ERROR});
    }

    // 10. Pointers and constraint codes.
    if (cnt > 0) {
      if (S(STRUC_DIMENSION) == 1 && S(STRUC_KIND) > 1 && !sized_by_data) {
        EHT_ADD_MESSAGE(eh, {.message = trim(a.factor(S(STRUC_COMPONENT))) + " is expected to have more than 1 level",
                             .etype = ETYPE_WARNING});
        EHT_ADD_MESSAGE(eh, {.message = "change structure to id() or its argument to a factor",
                             .etype = ETYPE_CONTINUATION});
      }
      S(STRUC_FIRST) = base + 1;
      if (!grow(cnt)) return;
      for (i8 j = 1; j <= cnt; ++j) {
        i8& cj = a.codes(base + j);
        if (S(STRUC_KIND) == KIND_XFA) {
          if (cj < 2) cj = CONSTRAINT_P;
        } else if (a.m != 0) {
          cj = a.codes(a.m) < 1 ? CONSTRAINT_P : a.codes(a.m);
        } else {
          cj = CONSTRAINT_P;
        }
      }
      a.ngamma = base + cnt;
      S(STRUC_NPARAM) = cnt;
      if (S(STRUC_COMMON_SCALE) > 0) S(STRUC_COMMON_SCALE) = a.ngamma;
    }
  }

  // 11. The residual listing and the variance-scale state.
  if (a.comm.OUTPUT_TO_FILE && (cnt > 1 || (cnt == 1 && S(STRUC_COMPONENT) != S(STRUC_TERM)))) {
    const std::string part = trim(a.factor(S(STRUC_COMPONENT)));
    const std::string whole = trim(a.factor(S(STRUC_TERM)));
    UNIT_WRITE_FORMATTED(UNIT_RESIDUAL_LISTING, "( ' ', A, ' in ', A, ' has size ', I0, ', parameters:', I4, I4 )",
                         {std::string_view(part), std::string_view(whole), S(STRUC_DIMENSION), S(STRUC_FIRST),
                          S(STRUC_FIRST) + S(STRUC_NPARAM) - 1});
  }
  // A single-trait residual of one section whose structure has variances
  // of its own (us, chol, ante, corgh, diag, ...) cannot also carry a free
  // residual variance: the two are confounded.  Its scale is fixed as it is
  // for such a structure under asuv.
  const bool own_variances = S(STRUC_NPARAM) > S(STRUC_NCORR) && S(STRUC_KIND) != KIND_ID;
  if (a.residual && a.scale_state == 0 &&
      ((a.asmv == 1 && ((S(STRUC_NCORR) > 1 && S(STRUC_NCORR) == S(STRUC_DIMENSION)) || S(STRUC_KIND) > 7)) ||
       (a.ntraits <= 1 && a.nsect == 1 && own_variances)))
    a.scale_state = 2;
}

}  // namespace miv
