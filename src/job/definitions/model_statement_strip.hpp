// The model line of the statement syntax, rewritten before its terms are
// read, so that the term reader meets only simple terms.
// Holds AIMSTRIP.
#pragma once

#include <string>

#include "core/errors/error_handler_type.hpp"

namespace miv {

// Rewrites the model line in place, columns counted from 1:
//   - an at( or sat( term naming a list or range of levels (at(site,1:3).gen,
//     at(site,1,3,5), at(site, 1:2, 7)) becomes one term per level, each
//     followed by one blank, the levels written with all their digits; a
//     single level is left as written;
//   - a blank written directly after an opening bracket is removed;
//   - in a variance-structure term (one whose first two or three letters are
//     a structure prefix) a blank or comma inside its outer brackets goes,
//     together with what follows it up to the closing bracket, when only
//     blanks follow it or the term begins with "-" (ar1(row,) and
//     -ar1(row,0.5) read ar1(row) and -ar1(row)); model functions
//     (giv(animal,2), pow(x,2)) and other terms keep theirs;
//   - a term has at most four parts joined by "." outside brackets.
// A line without "(" is left alone.  The tagged block form "!<" is refused.
// Every failure terminates (the line is then not to be used): the Errors
// " !< needs to be preceded by a variance structure model term", "Badly
// formed model term <term up to the character after its bracket>...",
// "Failed to parse <term>", "at() string is too long", "Expected a Number at
// <11 columns>" followed by "Failed to parse <20 columns>", those of
// MI_ININTR, and the internal "SHOULD NOT BE GETTING HERE - AS IT USES A
// TEMPORARY FILE??" with id 1 ("!<"), 2 (a structure bracket holding "!...")
// or 3 (holding anything else).
void AIMSTRIP(ERROR_HANDLER& eh, std::string& line);

}  // namespace miv
