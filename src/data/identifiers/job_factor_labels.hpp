// Filling the factor-label tables with the labels the job lists for its text
// factors.
// Holds INITFLL.
#pragma once

#include <span>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "data/identifiers/factor_labels.hpp"
#include "json/json_core.hpp"

namespace miv {

// Creates FCTRLL up to the end mark of the last text table, every slot "NA",
// copies the factor_labels of each text table's variable into its slots
// (cut or padded) and puts the end mark after them; then NFCTRLL and the
// closing column of FLLKEY.  group_sizes (the record fields of each
// variable) find the variable that owns a table's field.  Without text
// tables the job is not read.  Internal messages (terminating): "FLLKEY not
// consistent with labels listed in JSON", "size of FCTRLL not consistent
// with FLLKEY".
void INITFLL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR description, variable_text_vector& FCTRLL, i8& NFCTRLL,
             i8 NLABTAB, fmatrix<i8>& FLLKEY, std::span<const i8> group_sizes);

}  // namespace miv
