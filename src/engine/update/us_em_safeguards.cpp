// EM safeguards of unstructured G matrices in the update: US_EM_STRUCTURE_STEP, US_EM_POSITION_STEP

#include "engine/update/us_em_safeguards.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "engine/update/em_us_update.hpp"
#include "engine/update/parameter_step_rules.hpp"
#include "model/parameters/variance_structures.hpp"
#include "numeric/packed/packed_generalised_inverse.hpp"

namespace miv {

namespace {

constexpr wp kEmHalving = static_cast<wp>(0.8f);  // single precision

inline std::size_t pk(i8 i, i8 j) {  // packed (i, j), either order, from 1
  const i8 hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi - 1) / 2 + lo - 1);
}

wp& pass_start(US_EM_FRAME& fr, i8 g) { return fr.B[static_cast<std::size_t>(g - 1)]; }

// Structure s's parameters through W7KSMIGE at order k: positive definite
// when no pivot is dropped or negative; inverse_11 the (1, 1) element of
// the inverse.  False on termination.
bool test_us(ERROR_HANDLER& eh, US_EM_FRAME& fr, i8 s, i8 k, bool& positive_definite, i8& negative, wp& inverse_11) {
  W7KUPD_ARGS& a = fr.a;
  const i8 f = a.STRUC(4, s), np = a.STRUC(2, s);
  std::vector<wp> work;
  if (!try_allocate_elements(work, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return false;
  }
  for (i8 j = 0; j < np; ++j) work[static_cast<std::size_t>(j)] = a.GAMMAS(f + j);
  wp logdet = 0.0;
  i8 zero = 0;
  negative = 0;
  W7KSMIGE(eh, work, logdet, zero, k, negative);
  if (eh.terminate) return false;
  positive_definite = zero == 0 && negative == 0;
  inverse_11 = work.empty() ? 0.0 : work[0];
  return true;
}

// Values pulled two thirds of the way back to their previous ones.
void pull_back(W7KUPD_ARGS& a, i8 f, i8 np) {
  for (i8 j = f; j < f + np; ++j) a.GAMMAS(j) = (2.0 * a.PREVIOUS_GAMMAS(j) + a.GAMMAS(j)) / 3.0;
}

// W7KEMU restricted to the structure holding parameter f, in the mode of
// EM_CONTROL: the current values are those at entry (E), at which the
// equations were solved; the new values go into B and GAMMAS.  False on
// termination.
bool call_emu(ERROR_HANDLER& eh, US_EM_FRAME& fr, i8 f) {
  W7KUPD_ARGS& a = fr.a;
  const i8 n = fr.n;
  std::vector<i8> before(static_cast<std::size_t>(a.NGAMMA));
  for (i8 g = 1; g <= a.NGAMMA; ++g) before[static_cast<std::size_t>(g - 1)] = a.CONSTRAINT_CODES(g);
  i8 marked = 0, stop = 0;
  EM_PARAMETER_STATE state{.PARAMETER_MAP = a.PARAMETER_MAP, .NPAR = n,
                           .AI_MATRIX = std::span<const wp>(fr.V.data(), static_cast<std::size_t>(n * (n + 1) / 2)),
                           .SCORES = a.SCORES, .CURRENT = fr.E, .NEW_VALUES = fr.B, .CODES = a.CONSTRAINT_CODES,
                           .MARKED = marked};
  W7KEMU_ARGS x{.t = a.EM_CONTROL % 10, .o = f, .STRUC = a.STRUC, .SECTION_STRUCTURES = a.SECTION_STRUCTURES,
                .selector = 2, .TERM_CODES = a.TERM_CODES, .state = state, .updates = fr.em_end, .stop = stop,
                .inverse = a.INVERSE, .SOLUTIONS = a.SOLUTIONS, .TERM_SIZES = a.TERM_SIZES, .scale = a.SCALE};
  W7KEMU(eh, x);
  if (eh.terminate) return false;
  for (i8 g = 1; g <= a.NGAMMA; ++g)
    if (a.CONSTRAINT_CODES(g) != before[static_cast<std::size_t>(g - 1)]) a.GAMMAS(g) = pass_start(fr, g);
  return true;
}

}  // namespace

// The position-wise EM step for the parameter at position i.
i8 US_EM_POSITION_STEP(ERROR_HANDLER& eh, US_EM_FRAME& fr, i8 i) {
  W7KUPD_ARGS& a = fr.a;
  const i8 g = a.PARAMETER_MAP(2, i);
  if (a.EM_CONTROL == 0 && a.CONSTRAINT_CODES(g) <= 50) return US_EM_GOES_ON;
  for (i8 s = 1; s <= a.NSTRUC; ++s) {
    const i8 f = a.STRUC(4, s), np = a.STRUC(2, s);
    if (a.STRUC(3, s) != KIND_US || f < 1 || g < f || g >= f + np || a.CONSTRAINT_CODES(f) % 10 != 1) continue;
    bool constrained = false;
    for (i8 j = f; j < f + np; ++j) {
      const i8 c = a.CONSTRAINT_CODES(j);
      constrained = constrained || (c != CONSTRAINT_P && c < 10);
    }
    if (constrained) {
      EHT_ADD_MESSAGE(eh, {.message = "No EM update of constrained US structure", .etype = ETYPE_NOTICE});
      continue;
    }
    const i8 form = a.STRUC(15, s), k = a.STRUC(1, s) / (form > 0 ? form : 1);
    bool pd = false;
    i8 negative = 0;
    wp inverse_11 = 0.0;
    if (!test_us(eh, fr, s, k, pd, negative, inverse_11)) return US_EM_STANDS;
    if (pd && (a.EM_CONTROL == 0 || inverse_11 * a.GAMMAS(f) < 1000.0)) return US_EM_STANDS;
    if (negative == 0 && form == 2) return US_EM_STANDS;
    if (a.ITERATION <= 9 && a.STEP_FACTOR > kEmHalving) {
      a.STEP_FACTOR *= 0.5;
      return US_EM_END_PASS;
    }
    bool high = false;
    for (i8 j = f; j < f + np; ++j) high = high || a.CONSTRAINT_CODES(j) % 10 >= 4;
    if (!high) {
      fr.em_end = std::max<i8>(fr.em_end, 0);
      if (call_emu(eh, fr, f)) ++a.EM_UPDATE_COUNT;
      return US_EM_STANDS;
    }
    pull_back(a, f, np);
    for (i8 j = f; j < f + np; ++j)
      if (a.CONSTRAINT_CODES(j) <= 9) a.CONSTRAINT_CODES(j) += CONSTRAINT_RESTRAINED_OFFSET;
    return US_EM_GOES_ON;
  }
  return US_EM_STANDS;
}

// The structure EM step of US structure s.
i8 US_EM_STRUCTURE_STEP(ERROR_HANDLER& eh, US_EM_FRAME& fr, i8 s) {
  W7KUPD_ARGS& a = fr.a;
  const i8 f = a.STRUC(4, s), np = a.STRUC(2, s), form = a.STRUC(15, s);
  const i8 k = a.STRUC(1, s) / (form > 0 ? form : 1);
  if (a.ITERATION > a.EM_CONTROL / 10) {
    for (i8 j = f; j < f + np; ++j)
      if (a.CONSTRAINT_CODES(j) == CONSTRAINT_F || a.CONSTRAINT_CODES(j) == CONSTRAINT_C) return US_EM_GOES_ON;
    bool pd = false;
    i8 negative = 0;
    wp inverse_11 = 0.0;
    if (!test_us(eh, fr, s, k, pd, negative, inverse_11)) return US_EM_STANDS;
    if (pd || (negative == 0 && form == 2)) return US_EM_GOES_ON;
    if (a.ITERATION >= 2 && a.ITERATION <= 9 && a.STEP_FACTOR > kEmHalving) {
      a.STEP_FACTOR *= 0.5;
      return US_EM_END_PASS;
    }
    ++a.EM_UPDATE_COUNT;
    for (i8 j = f; j < f + np; ++j)
      if (a.CONSTRAINT_CODES(j) >= CONSTRAINT_F && a.CONSTRAINT_CODES(j) <= CONSTRAINT_B) {
        pull_back(a, f, np);
        return US_EM_END_LOOP;
      }
  }
  if (a.EM_CONTROL % 10 <= 0 && a.ITERATION <= 2) {
    US_EM_SCORE_STEP(eh, fr, s);
    return US_EM_STANDS;
  }
  for (i8 j = f; j < f + np; ++j)
    if (a.CONSTRAINT_CODES(j) == CONSTRAINT_PINNED) a.CONSTRAINT_CODES(j) = 51;
  // A partner given by a known matrix takes the single basic step.
  if (a.EM_CONTROL != 5 && s + 1 <= a.NSTRUC && a.STRUC(3, s + 1) < 0) a.EM_CONTROL = 5;
  fr.em_end = 0;
  if (!call_emu(eh, fr, f)) return US_EM_STANDS;
  if (fr.em_end >= 1) return a.EM_CONTROL >= 11 ? US_EM_GOES_ON : US_EM_END_PASS;
  return US_EM_STANDS;
}

// The score-based EM step of US structure s (the first two iterations of
// EM mode 0).
void US_EM_SCORE_STEP(ERROR_HANDLER& eh, US_EM_FRAME& fr, i8 s) {
  W7KUPD_ARGS& a = fr.a;
  const i8 n = fr.n;
  const i8 f = a.STRUC(4, s), np = a.STRUC(2, s), form = a.STRUC(15, s);
  const i8 k = a.STRUC(1, s) / (form > 0 ? form : 1);
  const i8 t0 = a.PARAMETER_MAP(1, f);
  std::vector<wp> scores, current, increment;
  if (!try_allocate_elements(scores, np) || !try_allocate_elements(current, np) ||
      !try_allocate_elements(increment, np)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = np});
    return;
  }
  for (i8 j = 0; j < np; ++j) {
    scores[static_cast<std::size_t>(j)] = t0 >= 1 ? a.SCORES(t0 + j) : 0.0;
    current[static_cast<std::size_t>(j)] = pass_start(fr, f + j);
  }
  for (i8 i = 1; i <= k && i * (i + 1) / 2 <= np; ++i) scores[static_cast<std::size_t>(i * (i + 1) / 2 - 1)] *= 2.0;
  W7KEMP(eh, current.data(), scores.data(), increment.data(), k);
  if (eh.terminate) return;
  // The replicates: the partner of the first product term that starts at
  // s, else the structure before it (none before the first).
  i8 q = s >= 2 ? a.STRUC(1, s - 1) : 1;
  for (const i8 id : a.TERM_CODES)
    if (id > 20000 && id % 10000 == s && s + 1 <= a.NSTRUC) {
      q = a.STRUC(1, s + 1);
      break;
    }
  if (q < 1) q = 1;
  for (i8 j = 0; j < np; ++j)
    a.GAMMAS(f + j) = increment[static_cast<std::size_t>(j)] / static_cast<wp>(q) + pass_start(fr, f + j);
  for (int halving = 0; halving < 4; ++halving) {
    bool pd = false;
    i8 negative = 0;
    wp inverse_11 = 0.0;
    if (!test_us(eh, fr, s, k, pd, negative, inverse_11)) return;
    if (pd) break;
    for (i8 j = f; j < f + np; ++j) a.GAMMAS(j) = (a.GAMMAS(j) + fr.E[static_cast<std::size_t>(j - 1)]) / 2.0;
  }
  for (i8 j = f; j < f + np; ++j) a.CONSTRAINT_CODES(j) += CONSTRAINT_RESTRAINED_OFFSET;
  for (i8 j = f; j < f + np; ++j) {
    const wp delta = a.GAMMAS(j) - pass_start(fr, j);
    const i8 p = a.PARAMETER_MAP(1, j);
    if (p < 1) continue;
    for (i8 m = 1; m <= n; ++m)
      if (m != p && a.CONSTRAINT_CODES(a.PARAMETER_MAP(2, m)) < 10) a.SCORES(m) -= fr.V[pk(m, p)] * delta;
  }
  a.LARGEST_CHANGE += np;
  for (i8 j = f; j < f + np; ++j) pass_start(fr, j) = a.GAMMAS(j);
}

}  // namespace miv
