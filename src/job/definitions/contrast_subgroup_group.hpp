// Contrasts, subsets and groups of the levels of a factor that the job
// defines, each as a new factor the linear model can use.
// Holds HANDLE_CONTRAST_SUBGROUP_GROUP.
#pragma once

#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"
#include "job/definitions/statement_readers.hpp"
#include "json/json_core.hpp"

namespace miv {

// Every "contrast" statement of the job, in order.  SUBSETNO starts at 0.
//   !CON name base values   a contrast covariate: one coefficient per level of base
//   !SUB name base values   a subset of the levels of base
//   !GRO name base values   the group of each level of base
//   !SUB number             sets SUBSETNO (so does a text holding "!CON" and "!SUB")
// A text without these qualifiers, or whose name begins with a character
// below "A", or with nothing (or a "!") after the name, defines nothing.
// The new factor k takes its data from the base b (INTER(3, k) = INTER(3,
// b)) and its values from a new known-matrix entry of kind storage_spline
// (INTER(2, k) its id; room for max(levels of b, 1000) values, order the
// number read):
//   contrast: kind -25, 1 level, INTER(4, k) the number of coefficients;
//   subset:   kind -27, trailing zero levels dropped (at least two kept),
//             levels and INTER(4, k) the number kept, negative when the
//             list is not ascending, the fields of b;
//   group:    kind -37, the largest value as its level count.
// The checks against the levels of b give the warnings "expected L
// coefficients in definition of contrast C based on factor B, found n"
// (with the values, F8.3, ten to a line) and "contrast C is based on a
// covariate B", the notices "contrast C: B assigned n levels" and
// "!SUBGROUP/!SUBSET list for C is longer than declared size of B"; over the
// trait factor the list sets its levels.  A base that is no factor, a value
// list the reader refuses, a "!GRO" beside another qualifier and a name
// character outside 0-9, @-Z, _-z are the terminating "issue processing
// <contrast|subset|group>" (the last with "character c is not permitted in
// this name: C"); the walk stops and NFACT counts only completed factors.
void HANDLE_CONTRAST_SUBGROUP_GROUP(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m,
                                    STATEMENT_READERS& readers, i8& SUBSETNO);

}  // namespace miv
