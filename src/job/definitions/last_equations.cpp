// Holds SETHIGH (declared in job/definitions/last_equations.hpp).

#include "job/definitions/last_equations.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Calls take(first, last) for every run of consecutive equations that the
// pair (F, c) selects, term by term in model order; returns the count.
template <class TAKE>
i8 visit_pair(i8 F, i8 c, const fvector<i8>& NEWORD, const fmatrix<i8>& INTER, i8 nterms, const fvector<i8>& FLEVEL,
              const fvector<i8>& NLEV, TAKE take) {
  const i8 nf = std::min({FLEVEL.size(), NLEV.size(), INTER.columns()});
  const auto known = [&](i8 f) { return f >= 1 && f <= nf; };
  const auto same_column = [&](i8 f) { return known(f) && NLEV(f) == 1 && INTER(3, f) == INTER(3, F); };
  i8 count = 0;
  const auto run = [&](i8 first, i8 last) {
    if (last < first) return;
    take(first, last);
    count += last - first + 1;
  };
  i8 s = 1;  // equations before the term
  for (i8 k = 1; k <= std::min(nterms, NEWORD.size()); ++k) {
    const i8 t = NEWORD(k);
    if (!known(t)) continue;
    const bool interaction = NLEV(t) == 0 && INTER(1, t) > 0;
    if (t == F) {
      run(s + 1, s + std::min(FLEVEL(F), c));
    } else if (interaction && same_column(INTER(1, t))) {
      // The first component on F's column: its first levels with every
      // level of the second component are consecutive.
      run(s + 1, s + std::min(INTER(3, t), c) * INTER(4, t));
    } else if (interaction && same_column(INTER(2, t))) {
      // The second component on F's column: its first levels within every
      // level of the first component.
      for (i8 a = 1; a <= INTER(3, t); ++a) {
        const i8 base = s + (a - 1) * INTER(4, t);
        run(base + 1, base + std::min(INTER(4, t), c));
      }
    } else if (!interaction && FLEVEL(t) >= FLEVEL(F) && INTER(3, t) == INTER(3, F)) {
      run(s + 1, s + std::min(FLEVEL(t), c));
    }
    s += FLEVEL(t);
  }
  return count;
}

}  // namespace

void SETHIGH(ERROR_HANDLER& eh, fvector<i8>& last_list, const fvector<i8>& NEWORD, const fmatrix<i8>& INTER,
             i8 nterms, const fixed_text_vector& FACTOR, const fvector<i8>& FLEVEL, const fvector<i8>& NLEV,
             const fmatrix<i8>& EQHIGH) {
  MIV_ROUTINE(eh, "SETHIGH");
  // The pairs up to the first factor code below 1, at most three.
  i8 pairs = 0;
  while (pairs < std::min<i8>(3, EQHIGH.columns()) && EQHIGH.rows() >= 2 && EQHIGH(1, pairs + 1) >= 1) ++pairs;
  const auto factor_known = [&](i8 f) { return f <= std::min({FLEVEL.size(), NLEV.size(), INTER.columns()}); };

  i8 total = 0;
  for (i8 v = 1; v <= pairs; ++v) {
    const i8 F = EQHIGH(1, v);
    const i8 n = factor_known(F) ? visit_pair(F, EQHIGH(2, v), NEWORD, INTER, nterms, FLEVEL, NLEV, [](i8, i8) {})
                                 : 0;
    if (n == 0) {
      const std::string name = F <= FACTOR.size() ? trim(FACTOR(F)) : INTEGER_I8B_TO_STRING(F);
      EHT_ADD_MESSAGE(eh, {.message = "!LAST " + name + ": Term not found in model.", .etype = ETYPE_NOTICE});
    }
    total += n;
  }
  REALLOCATE_INTEGER_I8B_1D(eh, last_list, {.new_size = total});
  if (eh.terminate) return;

  i8 at = 0;
  for (i8 v = 1; v <= pairs; ++v) {
    const i8 F = EQHIGH(1, v);
    if (!factor_known(F)) continue;
    visit_pair(F, EQHIGH(2, v), NEWORD, INTER, nterms, FLEVEL, NLEV, [&](i8 first, i8 last) {
      for (i8 e = first; e <= last; ++e) last_list(++at) = e;
    });
  }
}

}  // namespace miv
