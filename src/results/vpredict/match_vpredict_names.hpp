// Names in VPREDICT statements: every name in the expression of a statement
// replaced by the number (or the range i:j) of the entry or coefficient
// vector it selects, as the evaluator reads numbers only.
// Names in VPREDICT statements replaced by entry numbers: MATCH_VPREDICT_NAMES
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Rewrites columns 1..length of `line` in place: the letter in upper case,
// commas blanked, a "/" met between items made a blank with the letter set
// to H, and each name after the label replaced by its match:
//   * an entry whose label contains the name (the first whose label text
//     equals it exactly, from there on), or, for a name P;S, one whose label
//     contains P and, after its ";", S; then a single index before ":" (and
//     before "*" in X statements), an offset for name[a] or name[a:b], and
//     otherwise the run of following entries that agree with it over the
//     name's extent;
//   * on M statements, coefficient vectors whose labels contain the name
//     (and "name : other" for a range up to the vectors matching the other).
// A range is written in a field of at least 10 columns; a field of 11 or
// more is closed up behind the written text.  `copy` receives the line as it
// stood after the letter was raised.  A name that selects nothing is the
// error "failed to locate model term which matches: <name>" (with a
// continuation line) and sets `skip` to 1.  The characters "=", "{" and "}"
// belong to the statement syntax and are never part of a name.
void MATCH_VPREDICT_NAMES(ERROR_HANDLER& eh, std::string& line, std::string& copy, const fixed_text_vector& labels,
                          i8 nk, i8 ncomp, const fixed_text_vector& klabels, i8& skip, i8 length);

}  // namespace miv
