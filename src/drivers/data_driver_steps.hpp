// The preprocessing driver's own bookkeeping steps, each a routine of its own
// so that it can run on a prepared state: the checks of the model terms and
// the analysis trait, the multivariate switch, the ordinal traits, repeated
// factors among the terms, the column and threshold checks, label sorting,
// the solver choice, the gate before the fit and the preprocessing-only
// stop.  Messages are worded as the driver's table gives them; integers in
// decimal digits, names without trailing blanks.
// Holds AIDATA_MAIN_EFFECTS_WANTED, AIDATA_CHECK_TERM_FACTORS, AIDATA_ANALYSIS_TRAIT,
//   AIDATA_MULTIVARIATE_SWITCH, AIDATA_ORDINAL_TRAITS, AIDATA_DROP_REPEATED_FACTORS,
//   AIDATA_EXPAND_TRAITS, AIDATA_NEST_FACTOR, AIDATA_GLM_RESIDUAL_VARIANCES,
//   AIDATA_DEFAULT_EM_UPDATES, AIDATA_ADVANCE_PARAMETER_POSITION, AIDATA_CHECK_WEIGHT_COLUMN,
//   AIDATA_CHECK_THRESHOLD_TERM, AIDATA_LABEL_SORTING, AIDATA_SOLVER_CHOICE, AIDATA_GATE,
//   AIDATA_STAGE_STOP.
#pragma once

#include <array>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/vocabulary/glm_family.hpp"

namespace miv {

// The width of the stage text handed to the fit and the final-status routines.
inline constexpr std::size_t STAGE_TEXT_LENGTH = 120;

// Whether the missing-main-effects pass runs: only for a model without
// sub-models (the largest sub-model value of the terms is 0 and the
// prediction set-up refers to no sub-model) that is not formed for its
// design matrix alone.
bool AIDATA_MAIN_EFFECTS_WANTED(i8 largest_submodel, i8 reference_submodel, bool design_only);

// Every model term i = 1 ... nterms with NEWORD(i) > NVAR is the internal
// message "issue occurred trying to set up the model, I = <i>, NEWORD(I) =
// <v>, NFACT = <NVAR>" (the first such term only).
void AIDATA_CHECK_TERM_FACTORS(ERROR_HANDLER& eh, const fvector<i8>& NEWORD, i8 nterms, i8 NVAR);

// NYCOL := |INTER(3, NYFAC)| + 1, read only when NYFAC is a factor; NYFAC < 1
// or NYCOL > LBIN is the internal message "invalid analysis trait number,
// NYFAC = <a>, NYCOL = <b>, LBIN = <c>" (NYCOL 0 when NYFAC < 1).
void AIDATA_ANALYSIS_TRAIT(ERROR_HANDLER& eh, i8 NYFAC, const fmatrix<i8>& INTER, i8 LBIN, i8& NYCOL);

// The multivariate switch on asuv, the mv factor number and the trait count.
// `multivariate` is set when the switch turns asuv on (kept apart from the
// file-root length that the listing step set).
void AIDATA_MULTIVARIATE_SWITCH(i8& asuv, i8& mv_factor, i8 ntrt, const std::array<i8, 2>& family,
                                const std::array<i8, 2>& link, bool& multivariate);

// The ordinal family with k categories: k = 1 is an error naming the
// unexpected number of threshold levels; fewer traits than k are raised to k
// when there is one trait whose response runs from below 2 to above k (ymin,
// ymax from the data summary, truncated), the first trait's factor and column
// copied; any other mismatch is an error on the threshold model as a whole.
// `trait_level_count` is the level count of the trait factor, set to k when
// raised (null: none).
void AIDATA_ORDINAL_TRAITS(ERROR_HANDLER& eh, i8 K, i8& ntrt, wp ymin, wp ymax, fvector<i8>& trait_factor,
                           fvector<i8>& trait_column, i8* trait_level_count);

// Repeated factors among the model terms: a factor met again at position i
// after position p draws the Warning "second occurrence of <name> is droped
// from the model [<p>, <i>]" and NEWORD(i) is negated; first occurrences are
// packed at the front in their order, with their initial values (GAMMAS)
// and entries of the two per-term lists (when given).  names(f) is the name
// of factor f.
void AIDATA_DROP_REPEATED_FACTORS(ERROR_HANDLER& eh, fvector<i8>& NEWORD, i8 NVAR, const fixed_text_vector& names,
                                  fvector<wp>& GAMMAS, fvector<i8>* list1 = nullptr, fvector<i8>* list2 = nullptr);

// The response list expanded into traits: for each response factor f in
// order (up to the first entry below 1) and each of its VARLEVELS(f) levels
// l, the next trait takes factor f and data column INTER(3, f) + 1 when one
// field carries every level (VARSPAN(f) = 1; the expansion then stops once
// ntrt traits are set), else INTER(3, f) + l.  The trait lists must hold
// ntrt entries.
void AIDATA_EXPAND_TRAITS(const fvector<i8>& responses, const fvector<i8>& VARLEVELS, const fvector<i8>& VARSPAN,
                          const fmatrix<i8>& INTER, i8 ntrt, fvector<i8>& trait_factor, fvector<i8>& trait_column);

// The !NEST factor f among the model terms k = 1 ... nterms (v = NEWORD(k),
// e the first equation of the term from the equation counts): a model
// factor (VARSPAN(v) = 0) equal to f or with INTER(1, v) or INTER(2, v) = f
// gives (e, INTER(3, v), k) and, in `line`, the listing line " Equation
// ordering: nesting on <name, 24 characters><INTER(3, v), I7><INTER(4, v),
// I7>"; a data variable equal to f gives (e, 1, k) without a line.  The walk
// ends at the first match.  Without one, the Warning "!NEST qualifier
// ignored, <name> was not found in the model" (the factor's name, or
// "Factor" and f in 4 characters beyond NVAR) and nest stays as it was.
void AIDATA_NEST_FACTOR(ERROR_HANDLER& eh, i8 f, const fvector<i8>& NEWORD, i8 nterms,
                        const fvector<i8>& equations, const fvector<i8>& VARSPAN, const fmatrix<i8>& INTER,
                        const fixed_text_vector& names, i8 NVAR, std::array<i8, 3>& nest, std::string* line);

// Step 58 for a generalised model (any of the two family codes or the two
// link codes above 1): the residual variance of every section i = 1 ...
// NSECT, at position NRSECT(2, i) of the parameters, starts at the
// dispersion and gets the constraint code 3 (estimated) when the dispersion
// flag is set, else 4 (fixed).  A gaussian identity model is left alone.
void AIDATA_GLM_RESIDUAL_VARIANCES(const std::array<i8, 2>& family, const std::array<i8, 2>& link, i8 NSECT,
                                   const fmatrix<i8>& NRSECT, wp dispersion, bool dispersion_flag,
                                   fvector<wp>& GAMMAS, fvector<i8>& GCODE);

// The count of expectation-maximisation updates (AIOPT(33), the emflag and
// pxem options): a count that is 0 or below becomes 5, the single standard
// EM update.
void AIDATA_DEFAULT_EM_UPDATES(i8& em_updates);

// Advances the first-non-zero parameter position b over the initial values
// g(b) that are the missing value -1e-37 or 0, up to n.
void AIDATA_ADVANCE_PARAMETER_POSITION(i8& b, i8 n, const fvector<wp>& g);

// LBIN below the first weight column: the error "unexpected number of
// columns, NCOL = <a>, LBIN = <b>".
void AIDATA_CHECK_WEIGHT_COLUMN(ERROR_HANDLER& eh, i8 weight_column, i8 LBIN);

// The ordinal family without a model term naming the trait factor: the
// error 'the model term "<trait>" must be fitted in multinomial models to
// model the Thresholds'.
void AIDATA_CHECK_THRESHOLD_TERM(ERROR_HANDLER& eh, const fvector<i8>& NEWORD, i8 nterms,
                                 const fixed_text_vector& names, std::string_view trait);

// A label table without levels that asks for sorting and has an owning
// field: its request is cleared with the Warning "sorting classes not
// possible for <name>".  FLLKEY rows 2, 3 and 4: levels, sort, owning field.
void AIDATA_LABEL_SORTING(ERROR_HANDLER& eh, fmatrix<i8>& FLLKEY, i8 NLABTAB, const fixed_text_vector& names);

// The solver choice: blup 1 for a single gaussian identity model of more
// than 100000 equations becomes 4; blup above 3 draws the Notice advising
// !BLUP, takes 10 x (maxiterations div 10) when maxiterations > 100, and
// maxiterations becomes 1.  solver_mode receives blup.
void AIDATA_SOLVER_CHOICE(ERROR_HANDLER& eh, i8& blup, i8& maxiterations, i8 family1, i8 link1, i8 nequations,
                          i8& solver_mode);

// The gate before the fit: any stored Error, User or Internal message adds
// the Error "variance structure does not match data" (terminating); returns
// whether the gate is passed.
bool AIDATA_GATE(ERROR_HANDLER& eh);

// STAGE_STOP 1 (preprocessing only): the stage text becomes "Finished
// Preprocessing" and true is returned (no fit).
bool AIDATA_STAGE_STOP(i8 STAGE_STOP, std::string& stage_text);

}  // namespace miv
