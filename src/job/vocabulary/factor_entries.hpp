// Appending entries to the factor list of a model: the append step, derived
// factors that take their data from another factor, and the completion of a
// model-function entry from its function code and its base factor.
// Holds APPEND_FACTOR_ENTRY, ADD_DERIVED_FACTOR, NEW_MI_NEXTFACT.
#pragma once

#include <optional>
#include <string_view>

#include "core/errors/error_handler_type.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "json/json_core.hpp"

namespace miv {

struct AINV_MTXS;
struct COMMUNICATION;

// With append [true]: NFACT rises by one, every table is grown to hold the
// new entry (REALLOCATE_FACTOR_INFORMTAION) and its code in the seventh
// table becomes 1; the entry's other fields are the caller's to fill.  With
// append false nothing changes.
void APPEND_FACTOR_ENTRY(ERROR_HANDLER& eh, FACTOR_TABLES& f, std::optional<bool> append = std::nullopt);

// Entry F (appended unless append is false, then F = NFACT) becomes a factor
// named `name` that takes its data from `source`: levels -3, the source's
// fields, INTER (-3, 0, INTER(3, source), inter4 when given, else as it
// was), FACONST 0.
void ADD_DERIVED_FACTOR(ERROR_HANDLER& eh, std::string_view name, FACTOR_TABLES& f, i8 source,
                        std::optional<bool> append = std::nullopt, std::optional<i8> inter4 = std::nullopt);

// What a model-function entry is completed from.
struct NEXTFACT_TERM {
  JPTR arguments = nullptr;  // the term's argument array (argument i is element i)
  std::string_view written;  // the function name as written ("ge", "gt", ...)
  std::string_view term;     // the term name, in messages and argument reads
  i8 code = 0;               // the function code
  i8 base = 0;               // B, the entry of the first argument
  i8 order = 0;              // o, set by the caller from the term (xfa)
};

// Completes entry F (appended unless append is false, then F = NFACT) of
// the function term t: levels and INTER columns by the function code from
// the base factor, further arguments read from the term (lin/dev 2, qtl and
// pow 3 as reals; fac/pol/leg/mbf/bis and uni 3 as integers), and for code
// -2 the check of its level count against the order of the known matrix
// that INTER(4, F) + 1 names (FLEVEL then becomes that order).  spl (-3) is
// a derived factor.  With append false the caller's INTER(4, F) (codes -2,
// -15) and FACONST(F) (codes -22, -23, -30) are inputs.  Errors terminate:
// "invalid function call in model", "invalid argument for <term>" with
// "<base> does not contain <NTRAIT> variables.", "unable to find any
// information on the structure, check that the associated matrices have
// been supplied"; the rest are warnings and notices.
void NEW_MI_NEXTFACT(ERROR_HANDLER& eh, const COMMUNICATION& ct, JSON_CORE& json, const NEXTFACT_TERM& t,
                     FACTOR_TABLES& f, i8& NTRAIT, const AINV_MTXS& known,
                     std::optional<bool> append = std::nullopt);

}  // namespace miv
