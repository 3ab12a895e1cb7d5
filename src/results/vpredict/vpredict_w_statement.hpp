// The W statement of VPREDICT: the entries and the lower triangle of their
// variance matrix written to <label>.vpc and <label>.vpv in the working
// directory.
// The W statement of VPREDICT (.vpc, .vpv): WRITE_VVP_FILE
#pragma once

#include "core/base/kinds.hpp"
#include "results/vpredict/vpredict_support.hpp"

namespace miv {

// Writes entries i..j (default 1..ncomp; "W label i[:j]", j cut to ncomp) to
// <label>.vpc (the value in G15.6, a blank and the label, one line each) and
// the rows S(k, i..k) to <label>.vpv (seven G15.6 fields a line), then the
// note "VVP matrix for parameters <i> to <j> written to <L>.vpv  with values
// and labels in <L>.vpc".  The label must be a plain file name (not empty,
// no "/" or "\", not starting with "."); such a label or a file that cannot
// be opened is the error "failed to open file <name>" and nothing is
// written.  A first index below 1 is the parse error, the files left empty.
// `pos` is the column of the blank after the label.
void WRITE_VVP_FILE(VPREDICT_CONTEXT& ctx, i8& pos);

}  // namespace miv
