// VPREDICT statements that turn the parameters of a CORUH or XFA variance
// structure (entries I..II of the context) into the entries of the
// covariance matrix they imply.  The kind of each entry is read from columns
// 41-48 of its label: "R    1" a correlation, "V    1" a variance, "V " any
// variance; "V  0  1 " and "L k p" mark an XFA block.
// VPREDICT CORUH and XFA conversions: VCFUNC_V_STATEMENT, VCFUNC_CORUH_STATEMENT, VCFUNC_XFA_STATEMENT
#pragma once

#include "core/base/kinds.hpp"
#include "results/vpredict/vpredict_support.hpp"

namespace miv {

// Whether entry i (within 1..ncomp) carries the correlation code.
bool VPREDICT_CORRELATION_CODED(const VPREDICT_CONTEXT& ctx, i8 i);

// V label I[:II]: a CORUH block is converted; with something in the 21
// columns after `pos` (the end of the range) nothing is done; otherwise the
// block is converted as XFA, an unrecognised one adding the parse error.
void VCFUNC_V_STATEMENT(VPREDICT_CONTEXT& ctx, i8 pos);

// X label I[:II] with nothing after the range: the XFA conversion.
void VCFUNC_XFA_STATEMENT(VPREDICT_CONTEXT& ctx);

// S label I[:II] whose first entry is a correlation: the CORUH conversion
// when the block is complete (a variance next, a variance last, at least
// three entries), else the error "components <I> : <II> [<a> : <b>] are not
// recognised as a complete CORUH structure".
void VCFUNC_CORUH_STATEMENT(VPREDICT_CONTEXT& ctx);

}  // namespace miv
