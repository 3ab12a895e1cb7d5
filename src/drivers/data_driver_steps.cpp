// Holds AIDATA_MAIN_EFFECTS_WANTED, AIDATA_CHECK_TERM_FACTORS, AIDATA_ANALYSIS_TRAIT,
//   AIDATA_MULTIVARIATE_SWITCH, AIDATA_ORDINAL_TRAITS, AIDATA_DROP_REPEATED_FACTORS,
//   AIDATA_EXPAND_TRAITS, AIDATA_NEST_FACTOR, AIDATA_GLM_RESIDUAL_VARIANCES,
//   AIDATA_DEFAULT_EM_UPDATES, AIDATA_ADVANCE_PARAMETER_POSITION, AIDATA_CHECK_WEIGHT_COLUMN,
//   AIDATA_CHECK_THRESHOLD_TERM, AIDATA_LABEL_SORTING, AIDATA_SOLVER_CHOICE, AIDATA_GATE,
//   AIDATA_STAGE_STOP (declared in drivers/data_driver_steps.hpp).

#include "drivers/data_driver_steps.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/errors/error_printing.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

std::string str(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Leaves the terminate flag unset, so a routine that must stop after this message returns by
// itself, and the run goes on until AIDATA_GATE counts the stored messages. error() below asks for
// termination at once.
void internal(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_INTERNAL});
}

void error(ERROR_HANDLER& eh, std::string text) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(text), .etype = ETYPE_ERROR, .terminate = true});
}

// A code outside 1 ... names.size() gives an empty name. Callers may therefore pass term entries
// that are 0 or negative, such as those AIDATA_DROP_REPEATED_FACTORS leaves behind, without
// reading outside the list.
std::string name_of(const fixed_text_vector& names, i8 f) {
  return f >= 1 && f <= names.size() ? trim(names(f)) : std::string();
}

}  // namespace

bool AIDATA_MAIN_EFFECTS_WANTED(i8 largest_submodel, i8 reference_submodel, bool design_only) {
  return largest_submodel == 0 && reference_submodel == 0 && !design_only;
}

void AIDATA_CHECK_TERM_FACTORS(ERROR_HANDLER& eh, const fvector<i8>& NEWORD, i8 nterms, i8 NVAR) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  for (i8 i = 1; i <= nterms && i <= NEWORD.size(); ++i) {
    const i8 v = NEWORD(i);
    // Tests the upper bound alone: zero and negative entries are vacated or dropped positions in
    // the term list and must pass.
    if (v > NVAR) {
      internal(eh, "issue occurred trying to set up the model, I = " + str(i) + ", NEWORD(I) = " + str(v) +
                       ", NFACT = " + str(NVAR));
      return;
    }
  }
}

void AIDATA_ANALYSIS_TRAIT(ERROR_HANDLER& eh, i8 NYFAC, const fmatrix<i8>& INTER, i8 LBIN, i8& NYCOL) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  // The factor is tested before its row is read.
  NYCOL = NYFAC >= 1 && NYFAC <= INTER.columns() ? std::abs(INTER(3, NYFAC)) + 1 : 0;
  // With INTER(3, NYFAC) = -4 the column is 4 + 1 = 5, which is accepted as long as LBIN is at
  // least 5. The sign of the entry plays no part.
  if (NYFAC < 1 || NYCOL > LBIN) {
    internal(eh, "invalid analysis trait number, NYFAC = " + str(NYFAC) + ", NYCOL = " + str(NYCOL) +
                     ", LBIN = " + str(LBIN));
  }
}

void AIDATA_MULTIVARIATE_SWITCH(i8& asuv, i8& mv_factor, i8 ntrt, const std::array<i8, 2>& family,
                                const std::array<i8, 2>& link, bool& multivariate) {
  // The decisions below run on these copies, so a has to be kept in step with asuv wherever asuv
  // changes. Three traits with asuv 0, mv_factor 0 and a link code of 2 give asuv 1, multivariate
  // true and mv_factor -2.
  i8 a = asuv;
  const i8 m = mv_factor;
  if (a == 0) {
    if (ntrt > 1 && (m > 0 || family[0] > 1 || family[1] > 1 || link[0] > 1 || link[1] > 1)) {
      asuv = 1;
      multivariate = true;
      a = 1;
    }
    // Must follow the switch above, because an ordinal family turns asuv back to 0. With several
    // traits and no mv factor the choice below then falls on -1 instead of -2.
    if (family[0] == FAMILY_ORDINAL) {
      asuv = 0;
      a = 0;
    }
  }
  // A positive mv_factor is kept. Without one, asuv 1 with two or more traits gives -2; several
  // traits with another asuv, or asuv above 1 with a single trait, give -1; one trait with asuv 0
  // or 1 stays at 0.
  if (m == 0 && a == 1 && ntrt >= 2) {
    mv_factor = -2;
  } else if (m == 0 && ((a != 1 && ntrt > 1) || a > 1)) {
    mv_factor = -1;
  }
}

void AIDATA_ORDINAL_TRAITS(ERROR_HANDLER& eh, i8 K, i8& ntrt, wp ymin, wp ymax, fvector<i8>& trait_factor,
                           fvector<i8>& trait_column, i8* trait_level_count) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  if (K == 1) {
    error(eh, "issue in the threshold model specification, unexpected number of threshold levels (" + str(K) + ")");
    return;
  }
  if (ntrt >= K) return;
  const auto lo = static_cast<i8>(std::trunc(ymin));
  const auto hi = static_cast<i8>(std::trunc(ymax));
  // For K = 4, one trait running from 1.0 to 5.0 passes (lo 1, hi 5). A maximum of 4.9 truncates
  // to 4, which is not above K, and is an error.
  if (ntrt != 1 || lo >= 2 || K >= hi) {
    error(eh, "issue in the threshold model specification");
    return;
  }
  // The larger of K and the present size is requested so that a longer list is not shortened, and
  // the old values are kept because entry 1 is the source of the copies below.
  REALLOCATE_INTEGER_I8B_1D(eh, trait_factor, {.new_size = std::max(K, trait_factor.size()), .keep = true});
  if (eh.terminate) return;
  REALLOCATE_INTEGER_I8B_1D(eh, trait_column, {.new_size = std::max(K, trait_column.size()), .keep = true});
  if (eh.terminate) return;
  // Raised after both lists have grown, so a failed allocation leaves ntrt matching the entries
  // that are filled.
  ntrt = K;
  for (i8 t = 2; t <= K; ++t) {
    trait_factor(t) = trait_factor(1);
    trait_column(t) = trait_column(1);
  }
  if (trait_level_count != nullptr) *trait_level_count = K;
}

void AIDATA_DROP_REPEATED_FACTORS(ERROR_HANDLER& eh, fvector<i8>& NEWORD, i8 NVAR, const fixed_text_vector& names,
                                  fvector<wp>& GAMMAS, fvector<i8>* list1, fvector<i8>* list2) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  // Asks before the std::vector below is built, so that a refusal is recorded as ehc_alloc_fail
  // with the size wanted, and the term list is still untouched.
  if (!allocation_permitted(static_cast<std::size_t>(std::max<i8>(NVAR, 0)) * sizeof(i8))) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = NVAR});
    return;
  }
  // first[f] is the packed position of factor f, 0 while it has not been met. The extra element
  // lets the factor code serve directly as index.
  std::vector<i8> first(static_cast<std::size_t>(std::max<i8>(NVAR, 0)) + 1, 0);
  const auto move = [](auto* list, i8 from, i8 to) {
    if (list != nullptr && from <= list->size() && to <= list->size()) (*list)(to) = (*list)(from);
  };
  // j counts the first occurrences kept and cannot pass i, so packing never overwrites an unread
  // entry. NEWORD 5, 3, 5, 7 warns with [1, 3] for the second 5; the 7 then moves to position 3,
  // giving 5, 3, 7, 0.
  i8 j = 0;
  for (i8 i = 1; i <= NVAR && i <= NEWORD.size(); ++i) {
    const i8 f = NEWORD(i);
    if (f <= 0 || f > NVAR) continue;
    i8& seen = first[static_cast<std::size_t>(f)];
    if (seen == 0) {
      ++j;
      seen = j;
      if (j < i) {
        NEWORD(j) = f;
        NEWORD(i) = 0;
        // Initial values travel with their term and the source is zeroed. GAMMAS may be shorter
        // than the term list, so both positions are tested; the per-term lists are copied without
        // clearing the source.
        if (i <= GAMMAS.size() && j <= GAMMAS.size()) {
          GAMMAS(j) = GAMMAS(i);
          GAMMAS(i) = 0.0;
        }
        move(list1, i, j);
        move(list2, i, j);
      }
    } else {
      EHT_ADD_MESSAGE(eh, {.message = "second occurrence of " + name_of(names, f) + " is droped from the model [" +
                                      str(seen) + ", " + str(i) + "]",
                           .etype = ETYPE_WARNING});
      NEWORD(i) = -f;
    }
  }
}

void AIDATA_EXPAND_TRAITS(const fvector<i8>& responses, const fvector<i8>& VARLEVELS, const fvector<i8>& VARSPAN,
                          const fmatrix<i8>& INTER, i8 ntrt, fvector<i8>& trait_factor, fvector<i8>& trait_column) {
  i8 t = 0;
  for (i8 r = 1; r <= responses.size(); ++r) {
    const i8 f = responses(r);
    if (f < 1) break;
    const bool one_field = VARSPAN(f) == 1;
    for (i8 l = 1; l <= VARLEVELS(f); ++l) {
      if (one_field && t >= ntrt) break;
      if (t >= trait_factor.size() || t >= trait_column.size()) return;
      ++t;
      trait_factor(t) = f;
      // With INTER(3, f) = 4 and three levels, a factor held in one field gives columns 5, 5, 5,
      // and one spread over several fields gives 5, 6, 7.
      trait_column(t) = INTER(3, f) + (one_field ? 1 : l);
    }
  }
}

void AIDATA_NEST_FACTOR(ERROR_HANDLER& eh, i8 f, const fvector<i8>& NEWORD, i8 nterms,
                        const fvector<i8>& equations, const fvector<i8>& VARSPAN, const fmatrix<i8>& INTER,
                        const fixed_text_vector& names, i8 NVAR, std::array<i8, 3>& nest, std::string* line) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  if (line != nullptr) line->clear();
  if (f <= 0) return;
  i8 e = 1;
  for (i8 k = 1; k <= nterms && k <= NEWORD.size(); ++k) {
    // Added before the tests that skip a term, so that terms with unusable codes still move the
    // equation count on. With counts 3 and 2 the third term starts at equation 1 + 3 + 2 = 6.
    if (k > 1 && k - 1 <= equations.size()) e += equations(k - 1);
    const i8 v = NEWORD(k);
    if (v < 1 || v > VARSPAN.size()) continue;
    if (VARSPAN(v) == 0 && (v == f || INTER(1, v) == f || INTER(2, v) == f)) {
      if (line != nullptr) {
        *line = " Equation ordering: nesting on " + fixed_length(name_of(names, v), 24) +
                adjustr(fixed_length(str(INTER(3, v)), 7)) + adjustr(fixed_length(str(INTER(4, v)), 7));
      }
      nest = {e, INTER(3, v), k};
      return;
    }
    if (VARSPAN(v) != 0 && v == f) {
      // The walk ends at the first match here too.
      nest = {e, 1, k};
      return;
    }
  }
  const std::string name =
      f <= NVAR ? name_of(names, f) : "Factor" + adjustr(fixed_length(str(f), 4));
  EHT_ADD_MESSAGE(eh, {.message = "!NEST qualifier ignored, " + name + " was not found in the model",
                       .etype = ETYPE_WARNING});
}

void AIDATA_GLM_RESIDUAL_VARIANCES(const std::array<i8, 2>& family, const std::array<i8, 2>& link, i8 NSECT,
                                   const fmatrix<i8>& NRSECT, wp dispersion, bool dispersion_flag,
                                   fvector<wp>& GAMMAS, fvector<i8>& GCODE) {
  if (std::max({family[0], family[1], link[0], link[1]}) <= 1) return;
  constexpr i8 estimated = 3, fixed = 4;
  for (i8 i = 1; i <= NSECT && NRSECT.allocated() && i <= NRSECT.columns(); ++i) {
    const i8 p = NRSECT(2, i);
    // A section whose parameter position lies outside either list is passed over; the others are
    // still set.
    if (p < 1 || p > GAMMAS.size() || p > GCODE.size()) continue;
    GCODE(p) = dispersion_flag ? estimated : fixed;
    GAMMAS(p) = dispersion;
  }
}

void AIDATA_DEFAULT_EM_UPDATES(i8& em_updates) {
  constexpr i8 single_standard_update = 5;
  if (em_updates <= 0) em_updates = single_standard_update;
}

void AIDATA_ADVANCE_PARAMETER_POSITION(i8& b, i8 n, const fvector<wp>& g) {
  constexpr wp missing = -1e-37;
  while (b < n && b >= 1 && b <= g.size() && (g(b) == missing || g(b) == 0.0)) ++b;
}

void AIDATA_CHECK_WEIGHT_COLUMN(ERROR_HANDLER& eh, i8 weight_column, i8 LBIN) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  if (LBIN < weight_column)
    error(eh, "unexpected number of columns, NCOL = " + str(weight_column) + ", LBIN = " + str(LBIN));
}

void AIDATA_CHECK_THRESHOLD_TERM(ERROR_HANDLER& eh, const fvector<i8>& NEWORD, i8 nterms,
                                 const fixed_text_vector& names, std::string_view trait) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  for (i8 i = 1; i <= nterms && i <= NEWORD.size(); ++i) {
    if (text_eq(name_of(names, NEWORD(i)), trait)) return;
  }
  error(eh, "the model term \"" + trim(trait) + "\" must be fitted in multinomial models to model the Thresholds");
}

void AIDATA_LABEL_SORTING(ERROR_HANDLER& eh, fmatrix<i8>& FLLKEY, i8 NLABTAB, const fixed_text_vector& names) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  for (i8 k = 1; k <= NLABTAB && k <= FLLKEY.columns(); ++k) {
    if (FLLKEY(2, k) != 0 || FLLKEY(3, k) <= 0 || FLLKEY(4, k) <= 0) continue;
    FLLKEY(3, k) = 0;
    EHT_ADD_MESSAGE(eh, {.message = "sorting classes not possible for " + name_of(names, FLLKEY(4, k)),
                         .etype = ETYPE_WARNING});
  }
}

void AIDATA_SOLVER_CHOICE(ERROR_HANDLER& eh, i8& blup, i8& maxiterations, i8 family1, i8 link1, i8 nequations,
                          i8& solver_mode) {
  // Comes before the test on blup above 3, so that a solver picked here for its size also draws
  // the notice and has its iteration limit folded in.
  if (blup == 1 && family1 == 1 && link1 == 1 && nequations > 100000) blup = 4;
  if (blup > 3) {
    EHT_ADD_MESSAGE(eh, {.message = "use  !BLUP 4  to solve the MME by PCG iteration, !BLUP i [10<i<19] for "
                                    "Gauss-Seidel iteration with relaxer i/10",
                         .etype = ETYPE_NOTICE});
    // Keeps the last digit of blup and puts the iteration limit in front of it: blup 4 with 150
    // iterations becomes 4 + 10 x 15 = 154. It has to read maxiterations before the next line
    // resets it; a limit of 100 or less leaves blup as it was.
    if (maxiterations > 100) blup = blup % 10 + 10 * (maxiterations / 10);
    maxiterations = 1;
  }
  solver_mode = blup;
}

bool AIDATA_GATE(ERROR_HANDLER& eh) {
  MIV_ROUTINE(eh, "AIDATA_BODY");
  // Internal messages do not terminate when they are stored, so this count is what keeps a model
  // with such messages from reaching the fit.
  if (COUNT_ERROR_MESSAGES(eh, ETYPE_ERROR) == 0) return true;
  error(eh, "variance structure does not match data");
  return false;
}

bool AIDATA_STAGE_STOP(i8 STAGE_STOP, std::string& stage_text) {
  if (STAGE_STOP != 1) return false;
  stage_text = fixed_length("Finished Preprocessing", STAGE_TEXT_LENGTH);
  return true;
}

}  // namespace miv
