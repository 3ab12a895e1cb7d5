// The variance-parameter update of a pass: W7KUPD

#include "engine/update/parameter_update.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/text/value_to_text.hpp"
#include "numeric/packed/half_quadratic_form.hpp"
#include "engine/update/parameter_step_rules.hpp"
#include "engine/pass/reml_iteration.hpp"
#include "engine/pass/pass_steps.hpp"
#include "engine/update/us_em_safeguards.hpp"
#include "engine/update/parameter_update_vcm.hpp"
#include "model/parameters/variance_structures.hpp"

namespace miv {

// The step of the iteration on the state of the pass (see pass_steps.hpp).
void W7KUPD(ERROR_HANDLER& eh, W7KITR_PASS& p) {
  W7KITR_ARGS& a = p.a;
  if (a.update == nullptr) {
    MIV_ROUTINE(eh, "W7KUPD");
    EHT_ADD_MESSAGE(eh, {.message = "the update of the variance parameters (W7KUPD) is not connected to the iteration "
                                    "in this build",
                         .ecode = ehc_not_implemented,
                         .terminate = true});
    return;
  }
  W7KITR_UPDATE& u = *a.update;
  fvector<i8>& types = a.structures != nullptr ? a.structures->types : u.GAMMA_TYPES;
  // These three locals collect results during the call and are copied back after it: em_count to
  // option 10, the other two to update_values.
  i8 em_count = p.opt[10 - 1];
  i8 largest = 0, restrained = 0;
  W7KUPD_ARGS x{.GAMMAS = a.GAMMAS,
                .NGAMMA = a.NGAMMA,
                .PARAMETER_MAP = p.plist,
                .NPAR = a.n,
                .AI_MATRIX = a.AI,
                .KEPT_AI = u.KEPT_AI,
                .SCORES = p.scores,
                .KEPT_STEP = u.KEPT_STEP,
                .NSTRUC = a.NSTRUC,
                .STRUC = a.STRUC,
                .EM_UPDATE_COUNT = em_count,
                .EM_CONTROL = p.opt[33 - 1],
                .STEP_CONTROL = u.STEP_CONTROL,
                .LOGL_CHANGE = a.ITSTAT[18 - 1],
                .STRUCTURE_QUADRATIC = u.STRUCTURE_QUADRATIC,
                .ESTIMATED_COUNT = u.ESTIMATED_COUNT,
                .PREVIOUS_GAMMAS = a.PREVIOUS,
                .GAMMA_TYPES = types,
                .CONSTRAINT_CODES = a.CONSTRAINT,
                .CONSTRAINT_LINKS = u.CONSTRAINT_LINKS,
                .CONSTRAINT_COEFFICIENTS = u.CONSTRAINT_COEFFICIENTS,
                .R = u.R,
                .C = u.C,
                .LOWER_BOUNDS = u.LOWER_BOUNDS,
                .RELAX_COUNT = p.opt[12 - 1],
                .STEP_FACTOR = p.update_step,
                .KEEP_COPIES = p.opt[62 - 1],
                .LARGEST_CHANGE = largest,
                .HELD_PARAMETER = p.update_scale,
                .RESTRAINED_COUNT = restrained,
                .ITERATION = a.ITER,
                .DIAGONAL_MULTIPLIER = u.DIAGONAL_MULTIPLIER,
                .SAVED_STEP_FACTOR = u.SAVED_STEP_FACTOR,
                .SINGULAR_COUNT = a.UPDATE_RESULT,
                .coefficient_stride = u.coefficient_stride,
                .SCALE = a.NTRT + a.NSECT >= 3 ? 1.0 : a.SIGMA2};
  // The residual sections whose R is a product of two structures (an
  // identity crossed with a US matrix is updated by EM with them); with one
  // structure per section the structure after it belongs to something else.
  std::vector<i8> sections;
  for (i8 k = 1; a.NSPAT == 2 && k <= a.NSECT && k <= a.NRSECT.columns() && a.NRSECT.rows() >= 3; ++k)
    sections.push_back(a.NRSECT(3, k));
  x.SECTION_STRUCTURES = sections;
  // The count is limited to the length of VCODE, and the sizes further to that of RLEVEL, so
  // neither span runs past its array; TERM_SIZES can therefore be shorter than TERM_CODES.
  const i8 terms = std::clamp<i8>(a.NFACT, 0, a.VCODE.size());
  x.TERM_CODES = std::span<const i8>(a.VCODE.data(), static_cast<std::size_t>(terms));
  x.TERM_SIZES = std::span<const i8>(a.RLEVEL.data(), static_cast<std::size_t>(std::min<i8>(terms, a.RLEVEL.size())));
  // The optional is declared at function level because x keeps a pointer into it, which must stay
  // valid until the inner W7KUPD returns. Without both the sparse cells and their pointers,
  // neither the inverse nor the solutions are handed over.
  std::optional<INVERSE_BLOCKS> inverse;
  if (p.inverse_sparse != nullptr && p.inverse_pointers != nullptr) {
    inverse.emplace(INVERSE_BLOCKS{a.XSMD, a.NEQD, *p.inverse_sparse, *p.inverse_pointers});
    x.INVERSE = &*inverse;
    x.SOLUTIONS = a.SOLUTIONS.span();
  }
  W7KUPD(eh, x);
  p.opt[10 - 1] = em_count;
  // The parameters the update coded singular, which the fitting driver
  // reports at the end of the pass (and stops on unless they are accepted).
  p.opt[36 - 1] = u.STEP_CONTROL[STEP_NSINGULAR];
  // The scale of the update in thousandths (1000 a full step), which the
  // convergence tests of the fit read.
  p.opt[37 - 1] = u.STEP_CONTROL[STEP_PERMILLE];
  a.step = p.update_step;
  p.update_values = {largest, restrained};
}

namespace {

constexpr wp kPreviousFill = static_cast<wp>(0.975f);
constexpr wp kInflationShrink = static_cast<wp>(0.6f);
constexpr wp kDampingShrink = static_cast<wp>(0.3f);
constexpr wp kRatioUp = static_cast<wp>(1.01f);
constexpr wp kRatioDown = static_cast<wp>(0.99f);
constexpr wp kLittleInformation = static_cast<wp>(0.01f);
constexpr wp kSeRatio = static_cast<wp>(0.9f);
constexpr wp kRelaxKeep = static_cast<wp>(0.7f);
constexpr wp kRelaxRoot = static_cast<wp>(0.51f);
constexpr wp kXfaPercent = static_cast<wp>(100.1f);
constexpr wp kMissing = -1e-37;
constexpr wp kVcmFixed = static_cast<wp>(0.005f);

// The lower triangle is stored row by row from offset 0, so (3, 2) and (2, 3) both give 3 * 2 / 2
// + 2 - 1 = 4. Callers such as fold() rely on either order being accepted.
inline std::size_t pk(i8 i, i8 j) {  // packed (i, j), either order, from 1
  const i8 hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1);
}

// Parameters with codes in this range are the ones eliminate() and solve() work on; every other
// code gets a zero step and a zeroed row in the inverse.
bool is_free(i8 code) { return code >= CONSTRAINT_P && code <= CONSTRAINT_U; }

// The frame of one call.
struct Update {
  ERROR_HANDLER& eh;
  W7KUPD_ARGS& a;
  i8 n;                              // NPAR
  // w is the working AI matrix, overwritten by elimination and inversion; v is the copy from which
  // each further pass restarts. s holds scores, then steps. b holds the pass-start values, which
  // restraints may move, while e keeps the values at entry for PREVIOUS_GAMMAS. t holds pivot
  // tolerances in 1..n and the diagonals before elimination in n+1..2n.
  std::vector<wp> w, v, t, s, e, b;  // W, V, T, S, E, B
  std::vector<wp> inverse_diagonal;  // C(i, i) of the last pass
  wp m = 1.0;                        // diagonal multiplier
  wp y = 0.0;                        // largest relative step of damped parameters
  i8 restrained = 0;                 // the call's restrained count
  bool restrained_flag = false;
  wp threshold = 1000.0;             // pivot inflation
  wp last_inflation = 0.0;           // 1 + 1/v of a restraint that did not restart (0: none)
  i8 em_end = -1;
  VCM_GROUP vcm;                     // the VCM group, when its head was folded
  bool has_vcm = false;

  i8 param(i8 i) const { return a.PARAMETER_MAP(2, i); }
  i8 position(i8 g) const { return a.PARAMETER_MAP(1, g); }
  i8& code(i8 g) { return a.CONSTRAINT_CODES(g); }
  wp coefficient(i8 g) const { return a.CONSTRAINT_COEFFICIENTS((g - 1) * a.coefficient_stride + 1); }
  i8 link(i8 g) const { return a.CONSTRAINT_LINKS(g); }
  wp& W(i8 i, i8 j) { return w[pk(i, j)]; }
  wp& V(i8 i, i8 j) { return v[pk(i, j)]; }
  wp& S(i8 i) { return s[static_cast<std::size_t>(i - 1)]; }
  wp& B(i8 g) { return b[static_cast<std::size_t>(g - 1)]; }
  wp& T(i8 i) { return t[static_cast<std::size_t>(i - 1)]; }
  // 1 / size^2 of parameter g in the units of the response: a variance
  // (kind 1) is its value times the residual variance of the pass; other
  // kinds (ratios, correlations) carry no units.
  wp units(i8 g) const {
    if (a.GAMMA_TYPES(g) != 1) return 1.0;
    const wp size = std::abs(a.GAMMAS(g) * a.SCALE);
    // A zero or non-finite size falls back to 1, so the tolerances built on it stay usable. A
    // variance of 2 with SCALE 2 gives 1 / 16 = 0.0625.
    return size > 0.0 && std::isfinite(size) ? 1.0 / (size * size) : 1.0;
  }
  i8& damping() { return a.STEP_CONTROL[STEP_DAMPING_PERCENT]; }

  // Row f of the inverse by bordering: the rows before it already hold the
  // inverse of their block; a row that takes no part is zeroed.
  void border(std::vector<wp>& x, i8 f, bool keep) {
    const auto X = [&](i8 i, i8 j) -> wp& { return x[pk(i, j)]; };
    if (!keep) {
      for (i8 j = 1; j <= f; ++j) X(f, j) = 0.0;
      return;
    }
    // Row f still holds the coefficients left by eliminate(), and these are saved in u before the
    // row is overwritten. For the matrix with rows (4, 2) and (2, 2), elimination leaves the
    // pivots 2 and 2 and row 1 inverts to 0.5. Row 2 then has g = 0.5 and u = -1, so the
    // off-diagonal is -0.5 and the diagonal 0.5 + 0.5 = 1. Rows must be bordered in rising order.
    const wp g = 1.0 / X(f, f);
    std::vector<wp> u(static_cast<std::size_t>(f));
    for (i8 j = 1; j < f; ++j) u[static_cast<std::size_t>(j - 1)] = -g * X(f, j);
    wp diag = g;
    for (i8 j = 1; j < f; ++j) {
      wp sum = 0.0;
      for (i8 k = 1; k < f; ++k) sum += X(j, k) * u[static_cast<std::size_t>(k - 1)];
      X(f, j) = sum;
      diag += u[static_cast<std::size_t>(j - 1)] * sum;
    }
    X(f, f) = diag;
  }

  void damping_step();
  void release_bounds();
  bool fold();
  void screen();
  void eliminate();
  enum class Solve { done, restart };
  Solve solve(bool first_pass);
  bool restrained_step(bool& end_pass);
  bool structures(bool& end_pass);
  bool exit_test(wp& f);
  void end_of_pass();
  bool finish(wp f);
  bool vcm_restraints(i8 i, bool& large_change, i8& count);
  bool vcm_fix(i8 count);
  US_EM_FRAME em_frame() { return US_EM_FRAME{.a = a, .n = n, .V = v, .B = b, .E = e, .em_end = em_end}; }
};

// Adapts the damping percentage to the last change of the log-likelihood and turns it into the
// diagonal multiplier m. A percentage of -1 switches the adaptation off and gives m = 1. The first
// iteration only records the step factor, as there is no earlier change to judge.
void Update::damping_step() {
  i8& c = damping();
  wp& x = a.STEP_FACTOR;
  const i8 old = c;
  if (a.ITERATION == 1) {
    a.SAVED_STEP_FACTOR = x;
  } else if (c != -1) {
    const wp d = a.LOGL_CHANGE;
    if (d < -5) {
      // After a fall of more than 5 the percentage ends at 50 or less, and the step factor at 0.4
      // or less. From 10 percent and a full step the result is 15 percent, a factor of 0.4 and m =
      // 1.15.
      c = std::min<i8>(c, 45) + 5;
      x = std::min(0.6 * x, 0.4);
    } else if (d < -0.5) {
      c = c <= 7 ? c + 3 : c + 2;
      x = std::min(0.6 * x, 0.5);
    } else if (d <= 0) {
      c += 7;
    } else if (d <= 5) {
      // Integer halving stops at 1 (12, 6, 3, 2, 1), so a positive percentage does not reach 0
      // this way. The branch for old and new both 1 below takes over from there.
      c = (c + 1) / 2;
    } else {
      c = (3 * c + 1) / 4;
    }
  }
  const wp p = a.DIAGONAL_MULTIPLIER;
  if (c < 1) {
    m = 1.0;
  } else if (old == 1 && c == 1) {
    // With the percentage resting at 1, the multiplier decays from that of the previous call
    // instead of staying at 1.01: 1.01 gives 1.0055, and later values close in on 1.0001.
    m = p > 1.002 ? (p + 1.001) / 2 : (p + 1.0001) / 2;
  } else {
    m = 1.0 + 0.01 * static_cast<wp>(c);
  }
}

// A parameter held at a bound (code B) whose score points back into its
// space is not at its optimum: it is freed again, and the step of this call
// moves it.  The bound of a variance or ratio is zero, below it; that of a
// loading (the communality cap of the correlation form) or a correlation
// lies beyond its value, away from zero; a covariance or loading held at
// zero has space on both sides.  The score counts as pointing inward when
// one AI step along it alone would raise the log-likelihood by more than
// 1e-6, so that rounding in the scores of a parameter at its optimum on the
// bound does not free it.  Members of a VCM group keep their codes.
void Update::release_bounds() {
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    if (p < 1 || code(p) != CONSTRAINT_B || link(p) < 0) continue;
    const wp score = a.SCORES(i), info = v[pk(i, i)], value = a.GAMMAS(p);
    // One step along this parameter alone is score / info and gains score^2 / (2 info). With info
    // 100, a score of 0.01 gains 5e-7 and stays bound, while 0.02 gains 2e-6 and qualifies.
    // Writing the tests in negated form also rejects NaN.
    if (!(info > 0.0) || !(0.5 * score * score / info > 1e-6)) continue;
    const i8 kind = a.GAMMA_TYPES(p);
    wp inward = 0.0;
    if (kind == PTYPE_VARIANCE || kind == PTYPE_GAMMA) {
      inward = score;
    } else if (kind == PTYPE_LOADING || kind == PTYPE_COVARIANCE || kind == PTYPE_CORRELATION) {
      // For a value of 0.9 and a score of -3 this gives +3, a pull back towards zero, so the
      // parameter is freed. At zero either sign of the score leads into the space.
      inward = std::abs(value) < 1e-9 ? std::abs(score) : -std::copysign(1.0, value) * score;
    }
    if (inward > 0.0) code(p) = CONSTRAINT_P;
  }
}

// Step 6: linked parameters folded into their masters (first pass).
bool Update::fold() {
  bool any = false;
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i), k = link(p);
    if (code(p) == CONSTRAINT_F) S(i) = 0.0;
    if (k == p || k == 0) continue;
    if (k == -p) {
      // The head of the group, linked to minus itself, triggers the transformation of the whole
      // group. The other members have negative links too and are passed over by the range test
      // below.
      if (!VCM_READ_GROUP(eh, a, vcm)) return false;
      VCM_FRAME frame{.a = a, .W = w, .V = v, .S = s, .B = b};
      VCM_TRANSFORM(eh, frame, vcm);
      if (eh.terminate) return false;
      has_vcm = true;
      continue;
    }
    if (k < 0 || k > a.NGAMMA) continue;
    if (a.ITERATION == 1 && a.GAMMA_TYPES(p) != a.GAMMA_TYPES(k))
      EHT_ADD_MESSAGE(eh, {.message = "Parameter constraints link parameters of different types!",
                           .etype = ETYPE_WARNING});
    const i8 q = position(k);
    const wp c = coefficient(p);
    if (is_free(code(p))) code(p) = CONSTRAINT_C;
    // The parameter equals c times its master, so by the chain rule its score and information are
    // added to the master's. With c = 2, W(i, i) = 3 and W(i, q) = 1, the master's diagonal grows
    // by (6 + 2) * 2 = 16. The diagonal must come first and the clearing of row i last, since both
    // updates read that row.
    S(q) += c * S(i);
    W(q, q) += (c * W(i, i) + 2 * W(i, q)) * c;
    for (i8 j = 1; j <= n; ++j)
      if (j != q && j != i) W(q, j) += c * W(i, j);
    for (i8 j = 1; j <= n; ++j) W(i, j) = 0.0;
    any = true;
  }
  if (any) {
    // Folding is done in the first pass only, so the folded matrix and scores must replace the
    // copies from which later passes start. Otherwise a repeated pass would lose the contributions
    // of the linked parameters.
    v = w;
    for (i8 i = 1; i <= n; ++i) a.SCORES(i) = S(i);
  }
  return true;
}

// Step 9: tolerances, singular and collinear parameters, pairs that are not
// positive definite.
void Update::screen() {
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    // The absolute parts of the tolerances are taken in the units of the
    // parameter: the AI element of a variance scales as 1 / variance^2 when
    // the response changes its units (ratios and correlations have none),
    // so that the tests, and the fit, do not change with those units.
    const wp unit = units(p);
    T(i) = (std::abs(W(i, i)) + 1e-9 * unit) * 1e-9;
    // The diagonal is kept before any multiplier or elimination touches it. solve() multiplies it
    // by the inverse diagonal to measure how far the other parameters inflate the variance of this
    // one.
    T(n + i) = W(i, i);
    if (!is_free(code(p))) continue;
    if (std::abs(W(i, i)) < 1e-18 * unit) {
      code(p) = CONSTRAINT_S;
      continue;
    }
    for (i8 j = 1; j < i; ++j) {
      if (!is_free(code(param(j)))) continue;
      // This is the squared correlation of the pair implied by the AI matrix, which cannot exceed
      // 1 if the matrix is positive definite. W(i, j) = 3 with diagonals 2 and 4 gives 9 / 8 =
      // 1.125, and both diagonals are multiplied by m. Within 1e-9 of 1 the pair is treated as
      // collinear, and the later parameter is dropped so that the earlier one can still be
      // estimated.
      const wp r = std::abs(W(i, j) * W(i, j) / W(i, i) / W(j, j));
      if (r > 1.000000001) {
        W(i, i) *= m;
        W(j, j) *= m;
        if (a.ITERATION < 2000) {
          EHT_ADD_MESSAGE(eh, {.message = "AI matrix negative definite, diagonal has been increased at iteration " +
                                          INTEGER_I8B_TO_STRING(a.ITERATION),
                               .etype = ETYPE_ERROR, .unique = true});
        } else {
          EHT_ADD_MESSAGE(eh, {.message = "AI matrix negative definite, diagonal has been increased whilst "
                                          "calculating the Kenward statistics",
                               .unique = true});
        }
      } else if (r > 0.999999999) {
        ++a.SINGULAR_COUNT;
        code(p) = CONSTRAINT_S;
        break;
      }
    }
    // The information is below one hundredth of the score, so a step on its own would exceed 100:
    // a score of 50 with information 0.4 asks for 125. The correlation is fixed instead.
    if (is_free(code(p)) && W(i, i) < kLittleInformation * std::abs(a.SCORES(i)) &&
        a.GAMMA_TYPES(p) == STEP_KIND_CORRELATION) {
      code(p) = CONSTRAINT_B;
      EHT_ADD_MESSAGE(eh, {.message = "Correlation parameter fixed; little information", .etype = ETYPE_WARNING});
    }
  }
}

// Step 10: elimination from the last position to the first.
void Update::eliminate() {
  // Running backwards leaves each row with coefficients on earlier positions only, which lets
  // solve() run forwards and restrain one parameter at a time. With rows (4, 2) and (2, 2) and
  // scores (6, 4), eliminating position 2 leaves pivot 2 and score 2 at position 1.
  for (i8 i = n; i >= 1; --i) {
    const i8 p = param(i);
    if (!is_free(code(p)) || std::abs(W(i, i)) < T(i)) continue;
    if (a.GAMMA_TYPES(p) == STEP_KIND_DAMPED) W(i, i) *= m;
    for (i8 j = 1; j < i; ++j) {
      if (!is_free(code(param(j)))) {
        // A parameter that is not free must not feed into this row, so its coefficient is cleared
        // before solve() and border() read it.
        W(i, j) = 0.0;
        continue;
      }
      const wp f = W(i, j) / W(i, i);
      for (i8 l = 1; l <= j; ++l) W(j, l) -= f * W(i, l);
      S(j) -= f * S(i);
    }
  }
}

// Steps 11 and 12.
Update::Solve Update::solve(bool first_pass) {
  if (first_pass) {
    // The inverse is formed on a copy before the step rules below can change codes, and it
    // replaces AI_MATRIX. Later passes leave it alone, so the caller receives the inverse of the
    // first pass, without the effect of restraints made afterwards.
    std::vector<wp> inv(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n * (n + 1) / 2));
    for (i8 i = 1; i <= n; ++i) {
      const i8 p = param(i);
      const bool keep = is_free(code(p)) && std::abs(inv[pk(i, i)]) >= T(i);
      if (is_free(code(p)) && !keep) {
        code(p) = CONSTRAINT_S;
        ++a.SINGULAR_COUNT;
      }
      border(inv, i, keep);
    }
    std::copy(inv.begin(), inv.end(), a.AI_MATRIX.data());
  }
  // restrained carries the total from earlier passes, while LARGEST_CHANGE serves within a pass as
  // the count of parameters restrained in it; finish() gives it its final meaning.
  a.RESTRAINED_COUNT = restrained;
  a.LARGEST_CHANGE = 0;
  a.ESTIMATED_COUNT = 0.0;
  std::fill(inverse_diagonal.begin(), inverse_diagonal.end(), 0.0);
  std::vector<wp> delta(static_cast<std::size_t>(n), 0.0);
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    const wp value = a.GAMMAS(p);
    const i8 c = code(p), kind = a.GAMMA_TYPES(p);
    // Linked parameters, fixed ones of the damped kind or equal to 1, near-zero values with codes
    // above U, and zeros are not counted. A parameter fixed at 0.5 with another kind still counts.
    if (!(c == CONSTRAINT_C || (c == CONSTRAINT_F && kind == STEP_KIND_DAMPED) || (c == CONSTRAINT_F && value == 1.0) ||
          (c > CONSTRAINT_U && std::abs(value) < 1e-6) || value == 0.0))
      a.ESTIMATED_COUNT += 1.0;
    if (is_free(code(p)) && std::abs(W(i, i)) < T(i)) {
      code(p) = CONSTRAINT_S;
      ++a.SINGULAR_COUNT;
    }
    if (!is_free(code(p))) {
      S(i) = 0.0;
      border(w, i, false);
      continue;
    }
    wp sum = S(i);
    // Forward substitution uses the steps already settled. In the example of eliminate(), the
    // first step is 2 / 2 = 1 and the second (4 - 2 * 1) / 2 = 1. A clamped correlation step
    // enters here as clamped.
    for (i8 j = 1; j < i; ++j) sum -= W(i, j) * delta[static_cast<std::size_t>(j - 1)];
    S(i) = sum / W(i, i);
    border(w, i, true);
    const wp cii = W(i, i);
    inverse_diagonal[static_cast<std::size_t>(i - 1)] = cii;
    // The held parameter keeps its value, although its computed step still enters the substitution
    // for later positions.
    if (p != a.HELD_PARAMETER) {
      const wp proposal = a.GAMMAS(p) + S(i);
      PARAMETER_STEP rule{.gamma = a.GAMMAS(p), .delta = S(i), .se = std::sqrt(std::abs(cii)), .start = B(p),
                          .previous = a.PREVIOUS_GAMMAS(p), .kind = kind, .code = code(p), .link = link(p),
                          .step_factor = a.STEP_FACTOR, .saved_step_factor = a.SAVED_STEP_FACTOR,
                          .lower_bound = a.LOWER_BOUNDS(p), .largest_damped = y};
      PARAMETER_STEP_RULE(rule);
      // A stored value that differs from the plain proposal means that a rule stepped in. This is
      // counted, and may lead to a new pass in which the restrained parameter is held.
      if (std::abs(a.GAMMAS(p) - proposal) > 1e-10) {
        ++a.LARGEST_CHANGE;
        bool inflated = false;
        if (threshold <= 9999999.0) {
          const wp ratio = cii * T(n + i);
          const wp factor = 1.0 + 1.0 / ratio;
          // cii times the original diagonal is 1 for a parameter unrelated to the others and grows
          // with collinearity. Above the threshold every diagonal of V is raised slightly, by
          // 1.0005 for a ratio of 2000, and the pass starts again with 60 percent of the step.
          if (ratio > threshold) {
            for (i8 k = 1; k <= n; ++k) V(k, k) *= factor;
            for (i8 g = 1; g <= a.NGAMMA; ++g)
              if (code(g) >= 50 && code(g) <= 59) code(g) -= CONSTRAINT_RESTRAINED_OFFSET;
            a.LARGEST_CHANGE = 0;
            a.STEP_FACTOR *= kInflationShrink;
            // The new threshold lies above the limit tested on entry to this block, so the
            // inflation and its restart happen at most once in a call.
            threshold = 100000000.0;
            restrained = 0;
            inflated = true;
          } else {
            last_inflation = factor;
          }
        }
        if (inflated) return Solve::restart;
        restrained_flag = true;
        // The offset marks the parameter as restrained in this call. Codes above U, such as those
        // the rule has just set for fixing or pinning, are kept.
        if (code(p) <= CONSTRAINT_U) code(p) += CONSTRAINT_RESTRAINED_OFFSET;
      }
    }
    delta[static_cast<std::size_t>(i - 1)] = S(i);
  }
  return Solve::done;
}

// Step 13: after a pass with restraints.  Returns false on termination.
bool Update::restrained_step(bool& end_pass) {
  end_pass = false;
  // A nonzero total means an earlier pass has already dealt with restraints, so this step does not
  // ask for yet another one.
  if (restrained != 0 || a.LARGEST_CHANGE < 1) return true;
  wp& x = a.STEP_FACTOR;
  if (a.ITERATION == 1 && y > 5 * x) {
    x *= kDampingShrink;
    // With the percentage at 0, c becomes 30, the stored percentage 40 and m = 1.4.
    const i8 c = std::max<i8>(damping(), 30);
    damping() = c + 10;
    m = static_cast<wp>(static_cast<float>(c + 110) * 0.01f);
  }
  for (i8 k = 1; k <= n; ++k) {
    const i8 p = param(k), c = code(p);
    // Integer division makes the tens of EM_CONTROL the number of opening iterations in which
    // every position is offered to the EM step: 35 covers iterations 1 to 3. After that it is
    // offered for codes 51 to 53 and for pinned variances.
    if (!(a.ITERATION <= a.EM_CONTROL / 10 || c == 51 || c == 52 || c == 53 || c == CONSTRAINT_PINNED)) continue;
    US_EM_FRAME frame = em_frame();
    const i8 status = US_EM_POSITION_STEP(eh, frame, k);
    if (eh.terminate) return false;
    if (status == US_EM_END_PASS) {
      end_pass = true;
      return true;
    }
  }
  if (em_end < 1) {
    for (i8 l = 1; l <= n; ++l) {
      const i8 p = param(l);
      if (code(p) <= 50) continue;
      // The restrained move becomes the new pass start, so end_of_pass() keeps it. The scores of
      // parameters still being estimated are corrected to first order for that move: V(l, j) = 4
      // and a move of 0.5 lower the score by 2. Without this the next pass would solve as if
      // nothing had moved.
      const wp g = a.GAMMAS(p) - B(p);
      B(p) = a.GAMMAS(p);
      for (i8 j = 1; j <= n; ++j)
        if (j != l && code(param(j)) < 10) a.SCORES(j) -= V(l, j) * g;
    }
  }
  end_pass = true;
  return true;
}

// Step 14.  Returns false on termination.
bool Update::structures(bool& end_pass) {
  end_pass = false;
  a.LARGEST_CHANGE = 0;
  for (i8 st = 1; st <= a.NSTRUC; ++st) a.STRUCTURE_QUADRATIC(st) = 0.0;
  const wp reference = last_inflation > 0.0 ? last_inflation : a.DIAGONAL_MULTIPLIER;
  for (i8 st = 1; st <= a.NSTRUC; ++st) {
    const i8 kind = a.STRUC(3, st), dim = a.STRUC(1, st), np = a.STRUC(2, st), first = a.STRUC(4, st);
    if (kind == KIND_XFA && m > 1.0 && first >= 1) {
      // The number of factors is recovered from the parameter count, which is q specific values
      // plus q * k loadings with q = dim - k. For dim = 7 and np = 15, k = 1 gives 6 < 9 and k = 2
      // gives 10 = 10, so there are 2 factors.
      i8 k = 1;
      while ((dim - k) * k < np - (dim - k)) ++k;
      const i8 q = dim - k, lead = first + q, t0 = position(lead);
      wp sd = 0.0, sg = 0.0;
      for (i8 j = 0; j < q; ++j) {
        sd += std::abs(S(t0 + j));
        sg += std::abs(B(lead + j));
      }
      for (i8 r = 0; r < k; ++r) {
        if ((sg < sd || y > 1) && m <= reference) {
          // Steps larger in sum than the loadings call for more damping: 15 percent if there was
          // none, otherwise ten points more. Since m then exceeds the reference, the raise is not
          // repeated for the next factor.
          damping() = damping() < 1 ? 15 : static_cast<i8>((m - 1) * kXfaPercent + 10);
          m = static_cast<wp>(static_cast<float>(damping() + 100) * 0.01f);
          ++a.LARGEST_CHANGE;
        }
      }
    } else if (kind == KIND_US && first >= 1) {
      const i8 t0 = position(first);
      if (a.ITERATION == 1)
        HALF_QUADRATIC_FORM(a.STRUCTURE_QUADRATIC(st), std::span<const wp>(a.SCORES.data(), static_cast<std::size_t>(n)),
                            w, t0, t0 + np - 1);
      const i8 c = code(first);
      // Codes ending in 1 below 61 qualify, for example 1, 11 and 51; 61 marks a matrix already
      // updated by EM. A matrix of order 1 is left to the ordinary step.
      if (c < 61 && c % 10 == 1 && a.STRUC(15, st) != 0 && dim / a.STRUC(15, st) > 1) {
        US_EM_FRAME frame = em_frame();
        const i8 status = US_EM_STRUCTURE_STEP(eh, frame, st);
        if (eh.terminate) return false;
        if (status == US_EM_END_PASS) {
          end_pass = true;
          return true;
        }
        if (status == US_EM_END_LOOP) break;
      }
    }
  }
  // Another pass is requested only if no earlier pass recorded restraints, which keeps this step
  // from repeating the loop endlessly.
  end_pass = restrained == 0 && a.LARGEST_CHANGE > 0;
  return true;
}

// Step 15.  True when the loop ends (with f); false when the pass repeats.
bool Update::exit_test(wp& f) {
  a.LARGEST_CHANGE = 0;
  wp& x = a.STEP_FACTOR;
  for (i8 st = 1; st <= a.NSTRUC; ++st)
    if (a.STRUC(3, st) == KIND_US) {
      f = x;
      return true;
    }
  // Oscillation is looked for on even iterations, and only when this step and the saved one were
  // both full, since shortened steps already damp it.
  if (!(x == 1.0 && a.SAVED_STEP_FACTOR == 1.0 && a.ITERATION % 2 == 0)) {
    f = x;
    return true;
  }
  i8 counted = 0, oscillating = 0;
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    const wp bp = B(p);
    if (!(bp > 0) || a.GAMMA_TYPES(p) == STEP_KIND_DAMPED) continue;
    if (link(p) != 0) {
      f = 1.0;
      return true;
    }
    const wp u = a.PREVIOUS_GAMMAS(p), wv = a.GAMMAS(p);
    // The value turned back and moved by more than 1 percent. With previous 1.2, start 1.0 and new
    // 1.3, the move of 0.3 exceeds the 0.2 before it, so it counts as oscillating and is set to
    // the midpoint 1.15.
    const bool up = u > bp && wv > kRatioUp * bp, down = u < bp && wv < kRatioDown * bp;
    if (!up && !down) continue;
    ++counted;
    if ((up && wv - bp > u - bp) || (down && bp - wv > bp - u)) {
      ++oscillating;
      a.GAMMAS(p) = (wv + bp) / 2;
    }
  }
  if (oscillating >= 2 && a.RESTRAINED_COUNT == 0) {
    // The pass is repeated at half step, and end_of_pass() discards the midpoints. With the factor
    // no longer 1, the test for full steps above then ends the loop.
    x = 0.5;
    return false;
  }
  f = 1.0;
  if (oscillating > 1 && oscillating < counted) f = x = 0.25;
  return true;
}

// Step 16.
void Update::end_of_pass() {
  wp& x = a.STEP_FACTOR;
  if (y > 3 && damping() > 0) {
    m = std::max(m, 1.1);
    x = std::min(x, 0.75);
  }
  // The running total is what stops restrained_step() and structures() from asking for a further
  // pass once restraints have been recorded.
  restrained += a.LARGEST_CHANGE;
  if (em_end < 1 && a.LARGEST_CHANGE > 2 && a.LOGL_CHANGE > 1) x = std::min(x, 0.74);
  // Elimination and inversion have overwritten w, so it is reloaded from v. The values go back to
  // the pass starts, which already include accepted restraints and EM moves.
  w = v;
  for (i8 g = 1; g <= a.NGAMMA; ++g) a.GAMMAS(g) = B(g);
}

// Step 18 for a member of the VCM group at position i: the back-mapping at
// the head, then the restraint to the parameter space.  False on
// termination.
bool Update::vcm_restraints(i8 i, bool& large_change, i8& count) {
  const i8 p = param(i);
  if (link(p) == -p) {
    VCM_FRAME frame{.a = a, .W = w, .V = v, .S = s, .B = b};
    VCM_BACK_MAP(eh, frame, vcm);
    if (eh.terminate) return false;
    // The scan covers the members from the head onwards. If one of them grew more than tenfold,
    // every member that is not restrained goes half way back to its previous value, so 12 with a
    // previous value of 1 becomes 6.5.
    large_change = false;
    for (i8 j = i; j <= n; ++j) {
      const i8 q = param(j);
      if (link(q) < 0 && std::abs(a.GAMMAS(q) / a.PREVIOUS_GAMMAS(q)) > 10) large_change = true;
    }
  }
  wp value = a.GAMMAS(p);
  const wp u = a.PREVIOUS_GAMMAS(p);
  if (VCM_RESTRAIN(value, u, a.GAMMA_TYPES(p))) {
    ++count;
    EHT_ADD_MESSAGE(eh, {.message = "Some VCM constrained parameters restrained to parameter space",
                         .etype = ETYPE_WARNING});
  } else if (large_change) {
    value = (value + u) / 2;
  }
  a.GAMMAS(p) = value;
  return true;
}

// Step 19: the restrained members projected onto the VCM model; when that
// leaves them nearly where they were, the VCM parameters are fixed.
bool Update::vcm_fix(i8 count) {
  VCM_PROJECT(eh, vcm, a.GAMMAS);
  if (eh.terminate) return false;
  wp sum = 0.0;
  i8 members = 0;
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    if (link(p) >= 0) continue;
    // The projection has changed the values again, so the changes are recomputed before they are
    // judged. Mean relative changes below 0.005 fix the group: 0.001, 0.002 and 0.003 average
    // 0.002.
    S(i) = a.GAMMAS(p) - a.PREVIOUS_GAMMAS(p);
    sum += std::abs(S(i) / a.PREVIOUS_GAMMAS(p));
    ++members;
  }
  if (members > 0 && sum / static_cast<wp>(members) < kVcmFixed) {
    for (i8 g = 1; g <= a.NGAMMA; ++g)
      if (link(g) < 0) code(g) = CONSTRAINT_B;
    EHT_ADD_MESSAGE(eh, {.message = "Modelled parameters, sigma_m, derived from the VCM parameters",
                         .etype = ETYPE_WARNING});
    for (const char* line : {"using sigma_m = M sigma_n, are restrained to their parameter space",
                             "and the VCM parameters, sigma_n, are therefore now fixed;",
                             "but they and related parameters are probably not at optimum values.",
                             "The VCM model should be reparametrized using the restrained",
                             "parameters and fixing these.",
                             "Please ask Orvik for further details on how to overcome this challenge."})
      EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION});
  }
  a.RESTRAINED_COUNT += count;
  return true;
}

// Steps 17 to 21.  False on termination.
bool Update::finish(wp f) {
  a.SAVED_STEP_FACTOR = f;
  a.LARGEST_CHANGE = restrained_flag ? 100 : 0;
  for (i8 k = 1; k <= a.NGAMMA; ++k) {
    const wp bk = B(k);
    const i8 i = position(k);
    // The comparison needs a parameter solved in the last pass, as its inverse diagonal is zero
    // otherwise. The change is expressed in percent of the standard error: from 1.0 to 1.05 with
    // an error of 0.1 gives 50. The cap of 10000 keeps the conversion to an integer in range.
    if (bk != 0.0 && bk != kMissing && i >= 1 && i <= n && inverse_diagonal[static_cast<std::size_t>(i - 1)] > 0.0) {
      const wp se = std::sqrt(inverse_diagonal[static_cast<std::size_t>(i - 1)]);
      if (a.GAMMAS(k) / se > kSeRatio) {
        const i8 change = static_cast<i8>(std::round(std::min(std::abs((bk - a.GAMMAS(k)) * 100.0 / se), 10000.0)));
        a.LARGEST_CHANGE = std::max(a.LARGEST_CHANGE, change);
      }
    }
    // The entry values are stored, not the pass starts, because b may have moved during restrained
    // passes.
    a.PREVIOUS_GAMMAS(k) = e[static_cast<std::size_t>(k - 1)];
    const i8 master = link(k);
    if (master >= 1 && master <= a.NGAMMA) a.GAMMAS(k) = a.GAMMAS(master) * coefficient(k);
    // Each code moves one stage per call: a variance pinned now becomes Z, and one that still has
    // Z at the end of a later call returns to P. The else keeps a newly pinned variance from being
    // released at once.
    if (code(k) == CONSTRAINT_Z) {
      code(k) = CONSTRAINT_P;
    } else if (code(k) == CONSTRAINT_PINNED) {
      code(k) = CONSTRAINT_Z;
      a.LARGEST_CHANGE = std::max<i8>(a.LARGEST_CHANGE, 100);
    }
  }
  bool large_change = false;
  i8 vcm_restrained = 0;
  for (i8 i = 1; i <= n; ++i) {
    const i8 p = param(i);
    S(i) = a.GAMMAS(p) - a.PREVIOUS_GAMMAS(p);
    if (code(p) == CONSTRAINT_S) ++a.STEP_CONTROL[STEP_NSINGULAR];
    const i8 k = link(p);
    if (k < 0 && has_vcm && !vcm_restraints(i, large_change, vcm_restrained)) return false;
    if (k >= 1 && k <= a.NGAMMA && k != p) {
      const i8 q = position(k);
      const wp c = coefficient(p);
      // The inverse row of a linked parameter is c times that of its master. For a master at an
      // earlier position with variance 3 and c = 2, the covariance becomes 6 first, and the
      // variance then 12.
      for (i8 j = 1; j <= n; ++j) a.AI_MATRIX(static_cast<i8>(pk(i, j)) + 1) = c * a.AI_MATRIX(static_cast<i8>(pk(q, j)) + 1);
    }
  }
  if (vcm_restrained > 0 && !vcm_fix(vcm_restrained)) return false;
  i8& mark = a.STEP_CONTROL[STEP_MARK_ITERATION];
  if ((mark == 0 ? 1 : mark) == a.ITERATION) {
    bool any = false;
    for (i8 g = 1; g <= a.NGAMMA; ++g)
      if (code(g) == 11) {
        code(g) = CONSTRAINT_P;
        any = true;
      }
    if (any) EHT_ADD_MESSAGE(eh, {.message = "XFA model; all loadings now updated each iteration.", .etype = ETYPE_NOTE});
  }
  wp& x = a.STEP_FACTOR;
  // Factors above 1 are handled through their reciprocal and turned back at the end. Without a
  // relax count, 0.4 recovers to its square root 0.632, and 2.5 likewise to 1.58; with a count of
  // 2, 0.4 becomes 0.45.
  const wp sx = std::min(x, 1.0 / x);
  wp next = 1.0;
  if (a.RELAX_COUNT > 0) {
    next = std::min(sx + static_cast<wp>(0.1f / static_cast<float>(a.RELAX_COUNT)), 1.0);
  } else if (sx > kRelaxKeep) {
    next = 1.0;
  } else if (sx < kRelaxRoot || a.RESTRAINED_COUNT >= 2 || a.LARGEST_CHANGE >= 101) {
    next = std::sqrt(sx);
  }
  x = x > 1.0 ? 1.0 / next : next;
  return true;
}

}  // namespace

// Drives the passes of one update. Each pass reloads the scores, scales them, screens, eliminates
// and solves, and then either ends the loop or starts again from v and b. Folding and the returned
// inverse belong to the first pass. Termination returns before finish(), leaving the previous
// values and codes without their final adjustment.
void W7KUPD(ERROR_HANDLER& eh, W7KUPD_ARGS& a) {
  MIV_ROUTINE(eh, "W7KUPD");
  const i8 n = std::max<i8>(a.NPAR, 0), packed = n * (n + 1) / 2;
  Update u{.eh = eh, .a = a, .n = n};
  // Step 1.
  a.KEPT_AI.release();
  a.KEPT_STEP.release();
  REALLOCATE_REAL_WP_1D(eh, a.KEPT_AI, {.new_size = packed, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_2D(eh, a.KEPT_STEP, {.new_rows = a.NGAMMA, .new_columns = 2, .fill = 0.0});
  if (eh.terminate) return;
  REALLOCATE_REAL_WP_1D(eh, a.STRUCTURE_QUADRATIC, {.new_size = a.NSTRUC, .keep = true, .fill = 0.0});
  if (eh.terminate) return;
  a.RESTRAINED_COUNT = 0;
  const i8 work = packed + n;
  if (!try_allocate_elements(u.w, work) || !try_allocate_elements(u.v, work) ||
      !try_allocate_elements(u.t, std::max(2 * n, a.NGAMMA)) || !try_allocate_elements(u.s, n) ||
      !try_allocate_elements(u.e, a.NGAMMA) || !try_allocate_elements(u.b, a.NGAMMA) ||
      !try_allocate_elements(u.inverse_diagonal, n)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = std::max(work, a.NGAMMA)});
    return;
  }
  // Steps 2 to 4.
  u.damping_step();
  // Both copies are taken before solve() replaces AI_MATRIX with its inverse.
  for (i8 k = 0; k < packed; ++k) u.w[static_cast<std::size_t>(k)] = u.v[static_cast<std::size_t>(k)] = a.AI_MATRIX(k + 1);
  for (i8 g = 1; g <= a.NGAMMA; ++g) {
    const wp value = a.GAMMAS(g);
    u.e[static_cast<std::size_t>(g - 1)] = u.b[static_cast<std::size_t>(g - 1)] = value;
    if (a.ITERATION >= 2 && a.CONSTRAINT_CODES(g) == CONSTRAINT_P && std::abs(value) < 1e-9)
      a.CONSTRAINT_CODES(g) = CONSTRAINT_B;
    // A nonzero value gets a nonzero predecessor, since the VCM steps divide by it: 2.0 is given
    // 1.95.
    if (a.PREVIOUS_GAMMAS(g) == 0.0 && value != 0.0) a.PREVIOUS_GAMMAS(g) = kPreviousFill * value;
  }
  if (a.ITERATION >= 2 && a.ITERATION < 2000) u.release_bounds();
  bool first_pass = true;
  wp f = a.STEP_FACTOR;
  while (n > 0) {
    // Step 5.
    for (i8 i = 1; i <= n; ++i) u.S(i) = a.SCORES(i);
    i8& mark = a.STEP_CONTROL[STEP_MARK_ITERATION];
    // While the log-likelihood still rises by more than 1, the iteration at which finish() turns
    // codes 11 into P is put off by one.
    if (mark > 5 && mark == a.ITERATION && a.LOGL_CHANGE > 1) mark = a.ITERATION + 1;
    a.STEP_CONTROL[STEP_NSINGULAR] = 0;
    a.STEP_CONTROL[STEP_PERMILLE] = 1000;
    u.y = 0.0;
    u.last_inflation = 0.0;
    if (first_pass && !u.fold()) return;
    if (a.KEEP_COPIES > 0) {
      for (i8 k = 0; k < packed; ++k) a.KEPT_AI(k + 1) = u.v[static_cast<std::size_t>(k)];
      for (i8 i = 1; i <= n; ++i) a.KEPT_STEP(i, 1) = u.S(i);
      for (i8 g = 1; g <= a.NGAMMA; ++g) a.KEPT_STEP(g, 2) = a.GAMMAS(g);
    }
    // Step 8.
    const wp x = a.STEP_FACTOR, scale = std::min(x, 1.0 / x);
    a.DIAGONAL_MULTIPLIER = u.m;
    if (scale < 1.0) {
      for (i8 i = 1; i <= n; ++i) u.S(i) *= scale;
      a.STEP_CONTROL[STEP_PERMILLE] = static_cast<i8>(1000.0 * scale);
    }
    u.screen();
    u.eliminate();
    const Update::Solve solved = u.solve(first_pass);
    // Cleared before the restart test, so that a restarted pass neither folds the links a second
    // time nor replaces the returned inverse.
    first_pass = false;
    if (solved == Update::Solve::restart) {
      u.w = u.v;
      for (i8 g = 1; g <= a.NGAMMA; ++g) a.GAMMAS(g) = u.B(g);
      continue;
    }
    bool end_pass = false;
    if (!u.restrained_step(end_pass)) return;
    if (!end_pass && !u.structures(end_pass)) return;
    if (!end_pass && u.exit_test(f)) break;
    u.end_of_pass();
  }
  u.finish(f);
}

}  // namespace miv
