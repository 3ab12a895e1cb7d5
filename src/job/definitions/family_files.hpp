// The family code file of a family (fam) statement: one code per record.
// Holds GETFAM.
#pragma once

#include <span>
#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Reads the file that the statement `text` names, with INTER(4) of the
// family factor (`inter`) values to a record (1 when below 1).
//
// The text is taken as a field of 100 characters (cut or padded): its !SKI
// (or !ski) qualifier gives the lines skipped at the top and is blanked; the
// file name starts at the first non-blank character at or after column 12
// and ends before three blanks within the field; the field is then replaced
// by the name.  Each record is read free format as that many values over as
// many lines as it takes, the last of them kept and truncated toward zero
// into `codes` (1 ... count); what follows it on its last line is passed
// over.  `largest` is the largest code, 0 when none is above 0.
//
// `failed` becomes 1 when no name follows column 11 or the file does not
// open.  The list ends at the end of the file, or at the first record that
// does not read, which draws the warning "family code file <name>: record
// <k> could not be read; the list ends after record <k - 1>".  Running out
// of lines while skipping gives no codes.
void GETFAM(ERROR_HANDLER& eh, fvector<i8>& codes, std::span<const i8> inter, std::string& text, i8& largest,
            i8& count, i8& failed);

}  // namespace miv
