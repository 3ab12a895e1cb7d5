// The record format of a fixed-column data file, such as (A8,2X,3F6.1/I4),
// turned into a table with one entry per data field.
// Holds AIDFMT.
#pragma once

#include <string>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

inline constexpr i8 AIDFMT_MAX_FIELDS = 500;
inline constexpr i8 AIDFMT_MAX_COLUMN = 2048;

// Fills the field table (2 x n) from the format `text`:
//   row 1: blank mode + 10 x the record advances since the previous field
//          (blank mode 1 at first, BM 1, BZ 0, BN 2);
//   row 2: (start column x 100 + width) x 100 + decimals
// with start columns counted from 0 within the record.  Reading starts after
// the first '(' and takes A w, I w, F w.d (decimals the first digit after the
// point), nX, Tc (the field after it starts at column c), '/' and n'/',
// BM/BZ/BN, ',' and 'D' (skipped), groups with repeat counts (a counted group
// only at the outer level) and repeat counts before descriptors; the closing
// ')' of the format reverts to the last outer group (or the format's start)
// on the next record.  Letters are upper-cased in the text as they are read;
// on success the text is blanked from its start up to the last character
// read, leaving what follows for the caller.  n < 1 blanks the text up to
// its '(' and fills nothing.
//
// Every fault is the terminating Error "error parsing the format: " + the
// text without trailing blanks (code invalid syntax), its integer value the
// site: 1 n above 500 or no '('; 2 a blank or the end of the text before n
// fields, or a reversion with no field read since the format's start or the
// previous reversion; 3 decimals above the width; 4 a counted group inside a
// group; 5 any other character, or a width missing, below 1 or above 99; 6 a
// field ending past column 2048.  The table keeps what was filled.
void AIDFMT(ERROR_HANDLER& eh, std::string& text, fmatrix<i8>& table, i8 n);

}  // namespace miv
