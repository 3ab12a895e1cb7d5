// The model-term reader of the statement syntax: the factor entry that the
// term written at a column of a statement names, with the entries it makes
// for structure terms, model functions, special names and interactions
// written inside brackets, and the lookup of abbreviated names.
// Holds L_FIND_MODEL_FACTOR, L_GROUP_END, MI_PICKDS.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

// Modes of MI_PICKDS.
inline constexpr i8 MI_PICKDS_MODEL_LINE = -1;    // a term of a model line
inline constexpr i8 MI_PICKDS_KNOWN_FACTOR = 0;   // only names of existing entries
inline constexpr i8 MI_PICKDS_QUALIFIER = 4;      // the value of a qualifier

// Terms are at most this many characters (the width of the factor names).
inline constexpr i8 MI_PICKDS_TERM_LENGTH = 48;

// The entry (1 ... NFACT) that the name t denotes, 0 when none does.  An
// exact name wins, also over an earlier entry that t abbreviates; otherwise t
// abbreviates the first entry whose name begins with it, and a later entry
// that t also abbreviates draws the Warning (type 3)
//   ambiguous model term "<t>" is taken as "<first>" and not "<other>"
// Never abbreviations: a name beginning t "(" (a function or structure term),
// a text holding a full stop when the name's rest holds none, "mu"; "mv"
// finds the kind -4 entry only.  A name whose rest holds a full stop (an
// interaction that t begins) is found in modes 0 and 4 and when t ends with
// ")"; in model-line mode only when the last part of t begins no earlier
// entry than the interaction's last factor.  "units" and the trait name of
// the settings append their entry on first use (kinds -9 and -8, flag 1).
i8 L_FIND_MODEL_FACTOR(ERROR_HANDLER& eh, STATEMENT_MODEL& m, i8 mode, std::string_view t);

// The column before the first ")", "," or blank after column h of line at
// bracket count 0 (brackets opened after h counted up and down); the line's
// length when none follows.
i8 L_GROUP_END(std::string_view line, i8 h);

// Reads the term (or number) that begins at column `position` of `line`
// (after blanks, "+" signs, which become blanks, and "-" signs, which negate
// the result; a "~" or a blank rest ends the reading with result 0) and
// gives the entry of the factor list that it names, appending the entries
// of structure terms (ar1(row), id(12), fa(trait,2)), model functions
// (lin(x), at(site,1), and(a,0.5), out(5)), special names (mv, the mu name,
// zero(n), ma1), level references (x[2]) and interactions written inside
// brackets.  A term ends at the blank after it (bracketed text may hold
// blanks; a blank inside brackets not beside a comma becomes a comma) or at a
// "~"; at a full stop or slash outside brackets the caller reads the parts.
// On success `position` is the term's last column.
//
// A text beginning with a character below "@" is read as a number: whole,
// into `result` (sign times the value truncated after adding 1e-8, held
// within the 8-byte range), or with `real_numbers` into m.real_value (result
// 0); without `real_numbers` a ".", "e" or "d" in it is the error
//   unexpected value [<line around it>], maybe !r is missing from the model line
// A text with no digits sets `not_a_term`.  A name that is no entry and
// makes none draws "Variable <term> not yet defined" (or "unrecognised
// function in model term <term>") and sets `not_a_term`; in known-factor
// mode it is the error "<term> not successfully parsed".  Errors stop
// processing (codes and integer values as each names below):
//   model term name "<term>" is too long                          (over 48)
//   "<term>" is not a valid/complete model term                   (1-3 brackets, 5 nesting deeper than six levels)
//   <term> not successfully parsed                                (1-7)
//   Unrecognised argument in <term>; nrm() may only be used on a factor
//   defined with  !P; not <name>; unrecognised factor <term>; Cannot find
//   <left> to form <group>
void MI_PICKDS(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, i8& result, i8& position, i8 mode,
               bool real_numbers, i8& not_a_term);

}  // namespace miv
