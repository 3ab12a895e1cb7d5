// Tpredict statements: the coefficients of a selection index for one model
// term (the gindex coefficients), read from the job's "tpredict" statement,
// and their check against the model once it is set up.
// Tpredict statements and the selection-index check: HANDLE_TPREDICT, W7KPRI, CHECK_SELINDEX
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"

namespace miv {

// The factor table as the statements are read against it.
struct GINDEX_FACTORS {
  i8 NFACT = 0;                       // entries of the table
  const fixed_text_vector& FACTOR;    // names
  const fvector<i8>& NLEV;            // levels (equations) of each entry
  const fvector<i8>& FLEVEL;          // data fields each entry reads; 0 for an interaction
  const fmatrix<i8>& INTER;           // 4 x entries
};

// The gindex coefficient list GINCOEF, indexed from -1: (-1) the number of
// coefficients m (set only for a statement read without fault), (0) the
// factor-table entry of the term (0 after a fault), (1 .. m) the
// coefficients in the order given.
//
// Every "tpredict" member of the job, padded with 20 blanks, goes to W7KPRI.
// A list that already holds entries (from the job's "gindex" part or an
// earlier tpredict) is the internal message "there looks to be something
// wrong with the way that selindex is implemented" and ends the walk.  A
// list still without entries afterwards is made empty.
void HANDLE_TPREDICT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, fvector<wp>& GINCOEF, const GINDEX_FACTORS& f);

// One statement: the term e after "!ONL" (else "!USE"), which must be an
// entry without a data field of its own; the factor l after "!AV", whose
// level count m must equal INTER(3, e) or INTER(4, e); then exactly m values
// of the value list.  A fault leaves (0) = 0 and records the warning "Max is
// 20: Failed to parse " + the first 30 characters of the line (qualifiers
// read so far blanked out).  The list always has room for max(e, m) values.
void W7KPRI(ERROR_HANDLER& eh, std::string& line, fvector<wp>& GINCOEF, const GINDEX_FACTORS& f);

// The check before the fit: silent for an empty list or an entry
// (nearest whole number of GINCOEF(0)) outside the table.  When a model term
// (NEWORD(1 .. NFACTP)) is the entry and the entry has no data field, the
// count must be a multiple of m = min(INTER(3, e), INTER(4, e)) (m = 0: no
// test): else the terminating error "the gindex coefficients (g) for X must
// be a multiple of m".  No such term: the notice "gindex ignored as X is not
// in the model."; a model term with a data field of its own: the notice
// "gindex ignored as X is not an interaction in the model.".  GINCOEF is
// not changed.
void CHECK_SELINDEX(ERROR_HANDLER& eh, const fvector<wp>& GINCOEF, const GINDEX_FACTORS& f, i8 NFACTP,
                    const fvector<i8>& NEWORD);

}  // namespace miv
