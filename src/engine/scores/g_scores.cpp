// Scores of the G-structure parameters: W7KSCG

#include "engine/scores/g_scores.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/scores/xfa_zero_psi_scores.hpp"
#include "model/structure_evaluation/known_matrix_logdets.hpp"
#include "model/parameters/variance_structures.hpp"
#include "store/ainv_mtx_type.hpp"

namespace miv {

namespace {

inline std::size_t z(i8 i) { return static_cast<std::size_t>(i); }

constexpr i8 kXfa = 15;

// The state of one term of W7KSCG.
class Term {
 public:
  Term(ERROR_HANDLER& eh, const W7KSCG_ARGS& x) : eh_(eh), x_(x), s_(x.structures) {}

  // The result of a term: false when the loop must stop.
  bool score(i8 t, i8 offset, i8 Z);

 private:
  ERROR_HANDLER& eh_;
  const W7KSCG_ARGS& x_;
  const SCORE_STRUCTURES& s_;
  i8 t_ = 0, offset_ = 0, Z_ = 0;
  i8 known_code_ = 0;  // negative: the term's known matrix
  i8 type_ = 0;        // the type passed to the scoring step
  i8 absorbed_ = 0;    // the absorbed structure of a two-structure term
  i8 other_ = 0;       // its partner (W7KSCE's other structure)
  i8 partner_ = 0;     // the recorded partner of a zero-variance XFA structure
  i8 mp_ = 0;          // the partner's level count
  i8 zero_psi_ = 0;    // the product's XFA structure with zero specific variances
  fvector<wp> work_;

  i8 position(i8 g) const { return g >= 1 ? x_.PARAMETER_MAP(1, g) : 0; }
  void add(i8 g, wp v) {
    if (const i8 p = position(g); p >= 1 && p <= x_.SCORES.size()) x_.SCORES(p) += v;
  }
  bool allocate(i8 size) {
    std::vector<wp> v;
    if (!try_allocate_elements(v, size)) {
      EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = size});
      return false;
    }
    work_.adopt(std::move(v), 1);
    return true;
  }
  void scaled_identity(i8 g);
  bool score_structure(i8 k, i8 n);
  bool xfa_zero_psi(i8 k, i8 place, i8 levels, i8 n);
  bool xfa_zero_psi_cells_missing();
  bool any_zero_psi(i8 k) const;
  i8 replicates(i8 k, i8 n, bool all_rules) const;
};

void Term::scaled_identity(i8 g) {
  const wp gam = x_.GAMMAS(g);
  if (gam == 0.0) return;  // a zero scale contributes nothing
  wp T = 0.0;
  for (i8 e = offset_ + 2; e <= offset_ + Z_ + 1; ++e) T += x_.EQN_SCORE_TERMS(e);
  add(g, -0.5 * (static_cast<wp>(Z_) - T / gam) / gam);
}

// An XFA component k with zero specific variances crossed with its partner,
// an identity, a known matrix or the product of the term's other structures
// (place 1: the XFA first, 2: last; `levels` the partner's order, n the
// XFA's order): its score matrix is adjusted for the traits whose specific
// effects are loading combinations of the factors, and their inverse cells
// are rebuilt from the factor equations for what reads them later.
bool Term::xfa_zero_psi(i8 k, i8 place, i8 levels, i8 n) {
  const fmatrix<i8>& S = x_.structures.STRUC;
  const i8 g = S(4, k), r = n - S(6, k);
  if (g < 1 || r < 1) return true;
  const XFA_ZERO_PSI_TERM term{.position = place,
                               .q = levels,
                               .order = n,
                               .w = offset_,
                               .p = r,
                               .gammas = std::span<const wp>(&x_.GAMMAS(g), z(r * (S(6, k) + 1))),
                               .neq = x_.NEQ};
  if (!any_zero_psi(k)) return true;
  if (x_.inverse_cells == nullptr || x_.equation_list == nullptr) return xfa_zero_psi_cells_missing();
  std::vector<i8> markers;
  if (!try_allocate_elements(markers, x_.NEQ)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = x_.NEQ});
    return false;
  }
  const fmatrix<i8>& list = *x_.equation_list;
  for (i8 e = 1; e <= std::min(x_.NEQ, list.columns()); ++e) markers[z(e - 1)] = list(1, e);
  W7KSCX(eh_, term, work_.span(), x_.inverse, markers);
  if (eh_.terminate) return false;
  CLEAR_ZERO_WEIGHT_ENTRIES(term, *x_.inverse_cells, x_.inverse.pointers, x_.inverse.dense, x_.inverse.NDENSE,
                            x_.EQN_SCORE_TERMS);
  return true;
}

// Whether a specific variance of XFA component k is zero (-0.0 too).
bool Term::any_zero_psi(i8 k) const {
  const i8 g = x_.structures.STRUC(4, k);
  const i8 r = x_.structures.STRUC(1, k) - x_.structures.STRUC(6, k);
  for (i8 i = 0; i < r; ++i)
    if (g >= 1 && x_.GAMMAS(g + i) == 0.0) return true;
  return false;
}

// Without the cells of the inverse coefficient matrix (a caller outside the
// pass) the zero-variance traits cannot be scored: the term stops.
bool Term::xfa_zero_psi_cells_missing() {
  EHT_ADD_MESSAGE(eh_, {.message = "XFA structures with zero specific variances cannot be scored "
                                   "without the cells of the inverse coefficient matrix",
                        .ecode = ehc_not_implemented, .terminate = true});
  return false;
}

i8 Term::replicates(i8 k, i8 n, bool all_rules) const {
  const fmatrix<i8>& S = x_.structures.STRUC;
  i8 m = n > 0 ? Z_ / n : 0;
  if (known_code_ < 0) {
    i8 target = 0;
    if (AMTXS_RESOLVE_ID(x_.structures.known, -known_code_, target) != 0) {
      const AINV_MTX& e = x_.structures.known.entry(target);
      const i8 xr = AMTX_ALLOWED_SINGULAR_PIVOTS(e), o = e.nrow;
      if (xr >= 1 && o > 0) return (o - xr) * (m / o);
    }
  }
  if (zero_psi_ != 0 && zero_psi_ != k) return (m / S(1, zero_psi_)) * (S(1, zero_psi_) - S(7, zero_psi_));
  if (!all_rules) return m;
  if (partner_ != 0 && partner_ != k && S(7, partner_) > 0 && mp_ > 0) return (m / mp_) * (mp_ - S(7, partner_));
  if (known_code_ == 0 && type_ == 0 && k == absorbed_ && mp_ > 0) return Z_ / mp_;
  return m;
}

bool Term::score_structure(i8 k, i8 n) {
  const fmatrix<i8>& STRUC = x_.structures.STRUC;
  const i8 g = STRUC(4, k);
  i8 m = replicates(k, n, true);
  const i8 d = type_;
  i8 p = position(g);
  if (d == 0) {
    if (p >= 1 && p <= x_.SCORES.size())
      SCORE_TRACE_TERM(work_.span(), m, n, s_.structures,
                       std::span<const i8, 3>(s_.structure_records.column(k) + 3, 3), x_.SCORES(p),
                       x_.LOGDET_DERIVATIVES(g));
    return true;
  }
  const auto halve = [n](std::span<wp> v, wp f) {
    for (i8 i = 1; i <= n; ++i) v[z(i * (i + 1) / 2 - 1)] *= f;
  };
  i8 gi = g;
  // The diagonal, unstructured and factor-analytic kinds are scored from
  // the transformed matrix M S M whatever their derivative records hold.
  const bool transformed_kind = d == 8 || d == 9 || d == 10 || d == 13;
  if (!transformed_kind && (d == kXfa || s_.parameter_records(6, g) != 0) && STRUC(15, k) != 2) {
    halve(work_.span(), 0.5);
    W7KSCE(eh_, {.code = d, .N = m, .n = n, .PARAMETER_MAP = x_.PARAMETER_MAP, .SCORES = x_.SCORES, .k = k,
                 .other = other_, .sigma = 1.0, .mode = 4, .LOGDET_DERIVATIVES = x_.LOGDET_DERIVATIVES,
                 .position = p, .parameter = gi, .S = work_.span()},
           s_);
    if (eh_.terminate) return false;
    halve(work_.span(), 2.0);
    return true;
  }
  std::vector<wp> W;
  if (!try_allocate_elements(W, n * (n + 1) / 2)) {
    EHT_ADD_MESSAGE(eh_, {.ecode = ehc_alloc_fail, .iv = n * (n + 1) / 2});
    return false;
  }
  if (STRUC(15, k) == 2) {
    std::copy_n(work_.data(), W.size(), W.begin());
  } else {
    wp t = 0.0;
    W7KSCM(eh_, std::span<const wp>(work_.data(), W.size()), n, std::span<i8, 3>(s_.structure_records.column(k) + 3, 3),
           k, s_, t, W);
    if (eh_.terminate) return false;
  }
  halve(W, 0.5);
  m = replicates(k, n, false);
  W7KSCE(eh_, {.code = d, .N = m, .n = n, .PARAMETER_MAP = x_.PARAMETER_MAP, .SCORES = x_.SCORES, .k = k,
               .other = other_, .sigma = 1.0, .mode = 1, .LOGDET_DERIVATIVES = x_.LOGDET_DERIVATIVES,
               .position = p, .parameter = gi, .S = W},
         s_);
  return !eh_.terminate;
}

bool Term::score(i8 t, i8 offset, i8 Z) {
  t_ = t;
  offset_ = offset;
  Z_ = Z;
  known_code_ = type_ = absorbed_ = other_ = partner_ = mp_ = zero_psi_ = 0;
  work_.release();
  const fmatrix<i8>& STRUC = x_.structures.STRUC;
  const i8 c = x_.TYFACT(t);
  if (c <= 10000) {
    scaled_identity(c);
    return true;
  }
  const i8 ns = c / 10000, k1 = c % 10000;
  wp one = 1.0;
  i8 scored = 0, n = 0;
  if (ns == 1) {
    const i8 k = k1, ty = STRUC(3, k);
    if (ty == 0) {
      const i8 g = STRUC(4, k);
      if (g < 1) {
        EHT_ADD_MESSAGE(eh_, {.message = "Scaling parameter is expected for Identity matrix", .etype = ETYPE_NOTICE});
        return true;
      }
      scaled_identity(g);
      return true;
    }
    i8 u = 1, v = STRUC(1, k);
    if (ty < 0) {
      u = STRUC(1, k);
      v = 1;
      known_code_ = ty;
      type_ = 0;
    } else {
      type_ = ty;
    }
    if (!allocate(std::max(v * (v + 1) / 2, u * v))) return false;
    W7KSCF(eh_, known_code_, 1, u, v, offset_, work_.span(), one, k, 0, s_, x_.inverse);
    if (eh_.terminate) return false;
    scored = k;
    n = v;
  } else if (ns == 2 && (STRUC(4, k1) == 0 || STRUC(4, k1 + 1) == 0)) {
    const i8 ty1 = STRUC(3, k1), ty2 = STRUC(3, k1 + 1), ord1 = STRUC(1, k1), ord2 = STRUC(1, k1 + 1);
    const i8 L = ty2 > 0 ? k1 : ((ord1 < ord2 || ty1 > 0) ? k1 + 1 : k1);
    const i8 A = 2 * k1 + 1 - L;
    const i8 S = STRUC(4, k1) == 0 ? k1 + 1 : k1;
    absorbed_ = L;
    other_ = A;
    known_code_ = STRUC(3, L);
    type_ = STRUC(3, A);
    mp_ = STRUC(1, L);
    n = STRUC(1, A);
    if (!allocate(std::max(n * (n + 1) / 2, n * mp_))) return false;
    if (L < A) {
      W7KSCF(eh_, known_code_, 1, mp_, n, offset_, work_.span(), one, L, STRUC(3, A), s_, x_.inverse);
    } else {
      W7KSCF(eh_, known_code_, n, mp_, 1, offset_, work_.span(), one, L, STRUC(3, A), s_, x_.inverse);
    }
    if (eh_.terminate) return false;
    if (STRUC(3, S) == kXfa) {
      partner_ = S == L ? A : L;
      if (!xfa_zero_psi(S, L < A ? 2 : 1, mp_, n)) return false;
    }
    scored = S;
  } else {
    for (i8 j = 1; j <= ns; ++j) {
      const i8 k = k1 + j - 1;
      if (STRUC(3, k) < 0) known_code_ = STRUC(3, k);
      if (STRUC(3, k) == kXfa && STRUC(7, k) > 0) {
        if (zero_psi_ != 0) {
          EHT_ADD_MESSAGE(eh_, {.message = "Only one XFA term with zero PSIs is permitted", .etype = ETYPE_ERROR,
                                .terminate = true});
          return false;
        }
        if (j > 1 && j < ns) {
          EHT_ADD_MESSAGE(eh_, {.message = "XFA term with Zero PSIs must be first or last in direct product",
                                .etype = ETYPE_ERROR, .terminate = true});
          return false;
        }
        zero_psi_ = k;
      }
    }
    if (zero_psi_ != 0 && any_zero_psi(zero_psi_))
      for (i8 j = 1; j <= ns; ++j)
        if (const i8 k = k1 + j - 1; k != zero_psi_ && STRUC(2, k) > 0) {
          // The working variables of such a partner would need its own
          // matrix applied to the eliminated traits' blocks.
          EHT_ADD_MESSAGE(eh_, {.message = "XFA structures with zero specific variances can only be used cross I "
                                           "or a known matrix for now",
                                .ecode = ehc_not_implemented, .terminate = true});
          return false;
        }
    for (i8 j = 1; j <= ns; ++j) {
      const i8 k = k1 + j - 1, nk = STRUC(1, k), g = STRUC(4, k);
      if (STRUC(2, k) == 0) continue;
      if (STRUC(2, k) > 1) {
        W7KSCB(eh_, j, ns, offset_, work_, k1, s_, x_.inverse);
        if (eh_.terminate) return false;
        mp_ = nk > 0 ? Z_ / nk : 0;
        if (k == zero_psi_) {
          // The other structures together are the XFA's partner, of order
          // Z / n_k, their product's levels the term's steps of the XFA
          // first, or of the XFA last.
          partner_ = j == 1 ? k + 1 : k1;
          if (!xfa_zero_psi(k, j == 1 ? 1 : 2, mp_, nk)) return false;
        } else if (zero_psi_ != 0) {
          partner_ = zero_psi_;
        }
        type_ = STRUC(3, k);
        other_ = k;
        if (!score_structure(k, nk)) return false;
      } else {
        const wp sum = W7KSCA(eh_, j, ns, offset_, k1, std::span<i8, 3>(s_.parameter_records.column(g) + 3, 3),
                              std::max<i8>(1 - STRUC(5, k), 0), s_, x_.inverse);
        if (eh_.terminate) return false;
        i8 M = Z_;
        if (zero_psi_ != 0) M = Z_ * (STRUC(1, zero_psi_) - STRUC(7, zero_psi_)) / STRUC(1, zero_psi_);
        add(g, sum - 0.5 * static_cast<wp>(nk > 0 ? M / nk : 0) * x_.LOGDET_DERIVATIVES(g));
      }
    }
    return true;
  }
  if (STRUC(4, scored) == 0) {
    EHT_ADD_MESSAGE(eh_, {.message = "failed forming G scores", .etype = ETYPE_ERROR, .terminate = true,
                          .iv = t + 3000});
    return false;
  }
  return score_structure(scored, n);
}

}  // namespace

void W7KSCG(ERROR_HANDLER& eh, const W7KSCG_ARGS& x) {
  MIV_ROUTINE(eh, "W7KSCG");
  x.SCORES.release();
  std::vector<wp> scores;
  if (!try_allocate_elements(scores, std::max<i8>(x.NPAR, 0))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = x.NPAR});
    return;
  }
  x.SCORES.adopt(std::move(scores), 1);
  Term term(eh, x);
  i8 offset = 0;
  for (i8 t = 1; t <= x.NFACT; ++t) {
    if (t > 1) offset += x.RLEVEL(t - 1);
    i8 Z = x.RLEVEL(t);
    const i8 c = x.TYFACT(t);
    if (c <= 0 || (x.TERM_GROUP(t) >= 1 && x.TERM_GROUP(t) != x.CURRENT_GROUP)) continue;
    for (i8 u = t + 1; u <= x.NFACT && x.TYFACT(u) < 0; ++u) Z += x.RLEVEL(u);
    if (!term.score(t, offset, Z)) return;
  }
}

}  // namespace miv
