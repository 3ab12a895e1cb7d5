// Writing an inverse relationship matrix held as a packed lower triangle
// (n(n+1)/2 values by rows) to a file that the G-inverse readers accept.
// Holds L_SAVEGRMINVERSE, L_SAVEMAT.
#pragma once

#include <span>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The inverse of a marker-based relationship matrix: mode below 2 "GRR.giv"
// (row i on new lines, F12.6, ten to a line), else "GRR.dgiv" (row i one
// record of 8i bytes), in the working directory, replacing a file there.
void L_SAVEGRMINVERSE(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, i8 mode);

// The inverse of a user-supplied G next to it: stem of `name` (folder kept)
// with the extension of `mode`: 3 sgiv, 4 dgiv, 5 and above bgiv (binary with
// the full header; sgiv and bgiv single precision), 1 sparse giv, 2 dense
// giv, 0 or less giv, sparse when more than n div 2 values of row n are 0.
// Text forms begin with " !LDET " and the log-determinant (" !GROUPSDF g"
// with groups); sparse lines hold (1,1), then the off-diagonals above
// `threshold` in magnitude and every diagonal.  Records "G Inverse written to
// <path>" with `message_type`, which becomes 9999.
void L_SAVEMAT(ERROR_HANDLER& eh, std::string_view name, i8 n, wp log_det, i8 groups, std::span<const wp> values,
               i8 mode, wp threshold, i8& message_type);

}  // namespace miv
