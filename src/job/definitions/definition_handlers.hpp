// The definitions a job gives for its model terms before the linear model is
// read: the knot points of a spline, a basis-function covariate file (mbf),
// a family coding (fam), a selection index (gindex) and the points of
// covariates (pval).  Each appends what it defines to the factor list and
// the known-matrix store of `m`.  All but the spline read the text of one
// statement of the job language through the statement readers.
//
// Errors terminate and end the handler at once; a factor appended by the
// statement reader before a failed check stays in the list.
// Holds HANDLE_SPLINE, HANDLE_MBF, HANDLE_FAM, HANDLE_GINDEX, RESOLVE_GINDEX_TERM, HANDLE_PVAL.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"
#include "job/definitions/statement_readers.hpp"
#include "json/json_core.hpp"

namespace miv {

// The knot points of `spline.knot_points`, else of `options.knot_points`
// (none: nothing happens): `name` (a variable x) and `values` (n reals; a
// missing key is the missing-key error naming it).  The factor spl(x,n),
// named with the brace and separator symbols of the formula settings, is
// appended as a derived factor of x (INTER (-3, id, INTER(3, x), n)) unless
// a factor of that name exists, which must then be a spline of n knots
// (else "issue processing the spline information").  x not in the list:
// "variable supplied with knot points (x) does not appear in the model".  A
// new known-matrix entry (id) of kind storage_spline holds the knots in the
// order given.
void HANDLE_SPLINE(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m);

// The statement under "mbf" (none: nothing happens).  Its "!MBF" qualifier
// names the factor E; the entry the reader made last must be an mbf term
// (kind -24), else "issue processing the mbf information", and an E other
// than that entry gets the notice "ignoring redefinition of <E>".  The
// covariate file goes to a new known-matrix entry of kind storage_mbf with
// its r keys as order and c values per key as column count (a failed read:
// the mbf error); DEFTAB gains the column (id, r, r), whose number goes to
// INTER(2, E).  A mapping factor (kind -35) takes c levels, a sparse one
// (-34) the levels -34.  `brief` is the job option handed to the reader.
void HANDLE_MBF(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                i8 brief, fmatrix<i8>& DEFTAB, i8& NDEFTAB);

// The statement under "fam" (none: nothing happens).  Its "!FAM" qualifier
// must name the family term (kind -33) that the reader made last, else
// "issue processing the fam information" (so is a failed read).  The codes
// of the file go to a new known-matrix entry of kind storage_fam (its index
// array) with their count s as order and the largest code c as column
// count; DEFTAB gains (id, s, s), whose number goes to INTER(2, E); INTER(4,
// E) and the levels of E become c.
void HANDLE_FAM(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                fmatrix<i8>& DEFTAB, i8& NDEFTAB);

// The selection index of the statement under "gindex": GINDEX from -1 to n
// holds n, the factor that its "!GIN" qualifier names (default 1) and the n
// coefficients that follow (room for 20; more, or a list the value reader
// refuses: "issue processing the gindex information").  A repeated key is
// reported and terminates.  Without the key GINDEX is allocated and empty.
//
// The statement only refers to a term: the entries that reading its term
// appends are dropped again, so that the model builds the term itself.
// (0) keeps a factor that was an entry before (or one given by its
// number); a named term that was not is 0.  The term's text as written goes
// to `term` (empty for a number) for RESOLVE_GINDEX_TERM once the model is
// read.
void HANDLE_GINDEX(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers,
                   fvector<wp>& GINDEX, std::string* term = nullptr);

// GINDEX(0) = the entry among the first NFACT whose name is the term's
// (written with ":" or, in the statement form, "." between factors); none:
// 0 and the Notice "gindex ignored as <term> is not in the model.".
// Nothing happens for an empty term or an empty list.
void RESOLVE_GINDEX_TERM(ERROR_HANDLER& eh, const COMMUNICATION& ct, const std::string& term, i8 NFACT,
                         const fixed_text_vector& FACTOR, fvector<wp>& GINDEX);

// Every statement under a "pval" key, in order, read by the pval reader; one
// it cannot use ends the walk with "issue processing the pval information".
void HANDLE_PVAL(ERROR_HANDLER& eh, JSON_CORE& json, JPTR job, STATEMENT_MODEL& m, STATEMENT_READERS& readers);

}  // namespace miv
