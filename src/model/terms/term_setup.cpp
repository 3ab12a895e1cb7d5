// Holds MORE_AIDATA_SETUP (declared in model/terms/term_setup.hpp).

#include "model/terms/term_setup.hpp"

#include <algorithm>
#include <string>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/term_kinds.hpp"

namespace miv {

void MORE_AIDATA_SETUP(ERROR_HANDLER& eh, MORE_AIDATA_SETUP_ARGS& a) {
  MIV_ROUTINE(eh, "MORE_AIDATA_SETUP");
  const i8 n = std::max<i8>(a.NFACT, 0);
  // The lists are emptied and rebuilt as n zeros, so positions skipped in the walk read as no
  // levels and no constraint code.
  for (fvector<i8>* list : {a.work, a.GCODE, a.LEVELL}) {
    list->release();
    REALLOCATE_INTEGER_I8B_1D(eh, *list, {.new_size = n, .fill = 0});
    if (eh.terminate) return;
  }
  a.RANDOM_TERM_COUNT = 1;
  a.NEQR = 1;
  a.NEQD = 1;
  a.FIRST_RANDOM_TERM = 0;
  // r and u are each one more than the equations counted so far, for all terms and for the dense
  // fixed terms.
  i8 r = 1, u = 1;
  bool dense_open = true;
  const fvector<i8>& NEWORD = *a.NEWORD;
  const fvector<i8>& FLEVEL = *a.FLEVEL;
  fmatrix<i8>& INTER = *a.INTER;
  fvector<wp>& GAMMAS = *a.GAMMAS;
  const auto name = [&](i8 f) { return f <= a.FACTOR->size() ? trim((*a.FACTOR)(f)) : std::string(); };
  const auto error = [&](const std::string& text) {
    EHT_ADD_MESSAGE(eh, {.message = text, .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
  };
  if (n < 1) {
    a.FIRST_RANDOM_TERM = a.NFACTP;
  } else {
    const i8 last = std::min({n, NEWORD.size(), GAMMAS.size()});
    for (i8 j = 1; j <= last; ++j) {
      const i8 f = NEWORD(j);
      // Empty and passed-over positions count for nothing and do not advance NFACTP.
      if (f <= 0 || f > FLEVEL.size() || f > INTER.columns()) continue;
      const wp g = GAMMAS(j);
      const i8 kind = INTER(1, f);
      (*a.LEVELL)(j) = FLEVEL(f);
      (*a.GCODE)(j) = f <= a.GMCSTR->size() ? (*a.GMCSTR)(f) : 0;
      if (kind == TERM_KIND_CON && g != 0.0) {
        INTER(4, f) = 1;
      } else if (kind == TERM_KIND_IDE && INTER(4, f) >= a.known_limit) {
        error("no .giv file for " + name(f));
        return;
      }
      if (FLEVEL(f) <= 0 && g != 0.0) {
        error(name(f) + " is null model term, with a non zero gamma, gamma = " +
              REAL_WP_TO_STRING(g, std::nullopt, true));
        return;
      }
      if (kind == TERM_KIND_AND) {
        // An and() term may not have more levels than there are equations before it: with r = 13,
        // 12 levels pass and 13 are an error.
        if (FLEVEL(f) >= r) {
          error("invalid model term: " + name(f) + " [" + INTEGER_I8B_TO_STRING(r) + ", " +
                INTEGER_I8B_TO_STRING((*a.LEVELL)(j)) + ", " + INTEGER_I8B_TO_STRING(j) + "]");
          return;
        }
        (*a.LEVELL)(j) = 0;
        // The term adds no equations of its own. g was read before this reset, so the tests below
        // still see the original value.
        GAMMAS(j) = 0.0;
      }
      r += (*a.LEVELL)(j);
      a.NEQR = r;
      a.NFACTP = j;
      if (dense_open) {
        // With dense = 801 and u = 701, a term of 100 levels fits and one of 101 does not. The
        // first term that fails closes the block for good, even if a later one would fit.
        if (g == 0.0 && u + (*a.LEVELL)(j) <= a.dense) {
          u += (*a.LEVELL)(j);
          a.NEQD = u;
        } else {
          dense_open = false;
        }
      }
      // A missing initial value closes the dense block but is not counted as a random term.
      if (g != 0.0 && g != MISSING_VALUE) {
        if (a.FIRST_RANDOM_TERM == 0) a.FIRST_RANDOM_TERM = j;
        a.RANDOM_TERM_COUNT += 1;
      }
    }
    if (a.FIRST_RANDOM_TERM == 0) a.FIRST_RANDOM_TERM = a.NFACTP;
  }
  a.NEQ_DENSE_FIXED = u;
  if (a.gdense > 0) a.NEQD = u + a.gdense;
  if (a.step_size != nullptr) {
    wp& s = *a.step_size;
    // The order matters, as later rules override earlier ones: a given 0.5 becomes 1.0 with one
    // iteration, and 0.01 if the family codes also add up to 3.
    if (s == 0.0) s = a.NTRT < 2 ? STEP_SIZE_ONE_TRAIT : STEP_SIZE_TRAITS;
    if (a.maxiterations <= 2 && a.maxiterations != -999) s = 1.0;
    if (a.family1 + a.family2 >= 3) s = STEP_SIZE_NON_NORMAL;
  }
}

}  // namespace miv
