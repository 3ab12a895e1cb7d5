// Associated factors of predict statements: the association codes that the
// record pass learns from the data, the nesting and two-factor checks, and
// the averaging weights of an associate list's members.
//
// Members k = 1 ... n (ASSOCIATED_FACTORS) have levels A(k) and equation
// offsets B(k).  The code of an equation of member k is the combination of
// the levels of the list's members before k with which that level occurs:
// the first member's level c, then c A(j) + L(j) for each further member j.
// The level of member m in a code held by member k (m < k) is read back by
// peeling members k - 1 ... m + 1 off: code = (code - 1) div A(j); then
// level = ((code - 1) mod A(m)) + 1.
// Associated factors of predict statements: L_RECORD_ASSOCIATION_CODES, L_ASSOCIATION_WEIGHTS
#pragma once

#include <span>
#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "results/prediction/prediction_design_work.hpp"

namespace miv {

// The record pass: equation e of a record gives L(k) = e - B(k) for every
// member whose equations hold e (the nested member by its saved range).
void L_RECORD_MEMBER_LEVELS(PREDICTION_DESIGN_WORK& w, i8 e);

// After a record's entries: the nested member's combined level, then the
// codes of the second list and of the first (when it has members).  A list
// whose first member has no level reports an incomplete set when another of
// its members has one and skips the rest of the record (levels kept); a
// member without a level reports one too; a level met with two different
// combinations reports a nesting error.  When both lists were treated the
// levels are cleared.
void L_RECORD_ASSOCIATION_CODES(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w);

// Abort code 1 and one more nesting message: with q = 0 the error "there is
// an incomplete set of factor levels in the nesting for predict " and a line
// of the record's member levels; else the warning "nesting error detected in
// predict with nested factor <k>".  Neither terminates.
void L_REPORT_NESTING(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 q, i8 k);

// For a factor entry of a model term (data key `key`, the term's trimmed
// name) while the design forms predicted value `value` of statement s:
// two associated factors in one term, the earlier member last, give once per
// statement the warning "in predict statement <s>, model term <name>
// involves two associated factors" (and a continuation); in list order the
// error "unable to properly weight predict statement <s>, model term <name>
// as it involves two associated factors" with two continuations, and flag 1.
void L_CHECK_TWO_ASSOCIATED(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, i8 s, i8 key, std::string_view name,
                            i8 value, i4& flag);

// The member's level in `code`, a code held by an equation of member k.
i8 member_level_in_code(const ASSOCIATED_FACTORS& a, i8 code, i8 k, i8 m);

// Turns the association counts of the list of members u + 1 ... e into
// averaging weights.  I is the list's classified member (0: none); returns
// in g the first member after max(I, u) that statement s averages with a
// weights list (PRDFAC row 4 positive: its weights start there in PVALS,
// row 5 their count), 0 when none.  Leaves S, later H, in association_total.
// The equations of the design row serve as scratch.
void L_ASSOCIATION_WEIGHTS(PREDICTION_DESIGN_WORK& w, i8 I, i8& g, i8 u, i8 e, const fmatrix<i8>& PRDFAC, i8 s,
                           i8 NPFAC, std::span<const wp> PVALS);

}  // namespace miv
