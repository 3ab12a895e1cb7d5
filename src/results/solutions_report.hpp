// The solutions table of a fit, TABLE_SLN, and the labels it makes for
// levels that have none.
#pragma once

#include <string>
#include <string_view>

#include "api/communication_type.hpp"
#include "core/base/kinds.hpp"

namespace miv {

// The label of level d of a term whose level has no label: for an xfa term
// (name `term`, `nlev` equations, `factors` = row 4 of its INTER column) the
// levels past nlev - factors are its factors, "Factor_" and the factor
// number (all of its digits); otherwise "Class__7", "Class_42", "Class317",
// the number alone from 1000 to 999999, and the number right-justified in 8
// characters from 1000000 on.
std::string L_GENERATED_LEVEL_LABEL(const COMMUNICATION& ct, std::string_view term, i8 nlev, i8 factors, i8 d);

}  // namespace miv
