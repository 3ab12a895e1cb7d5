// Relationship-matrix files: the file kind told by the extension, opening a
// file (and, for a missing G inverse, the matching G file in its place), and
// the header lines and first data line that decide between the text forms.
//
// File kind (8-byte code passed between the opener, the header step and the
// readers):  0 text whose first data line decides the form; negative dense
// text (the header step sets -1); 3 binary single precision; 4 or 5 binary
// double precision; 1, 2 or 6 and above text holding the whole packed
// triangle of that order.  Extensions by their first two letters, in lower
// case: "dg" 4, "bg"/"sg" 3, "rg" a direct-access .rgrm file; any other keeps
// the caller's kind (binary when it is 3 to 5).
// Holds DESCRIBE_FILE, L_OPEN_GRM_FILE, L_GETGIV_PROCESS_FILE_HEADER.
#pragma once

#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// The number that stands for an absent number on the work line of the first
// data line.
inline constexpr wp GRM_ABSENT_NUMBER = -987.0;

// "the file " + the name without trailing blanks, or "file" without a name.
std::string DESCRIBE_FILE(const std::string* name = nullptr);

// Opens the matrix file `name` by its extension; `unit` is the open unit or
// -1.  When the file cannot be opened: "unable to open file <name>" (a
// notice for a giv-family name, whose matching G file is then looked for in
// the name's folder, then in the working directory, in the order grm, sgrm,
// bgrm, dgrm; otherwise an error), `form_code` receives the form of the
// missing file (2 below kind 3, 5 for bgiv, else the kind), the kind becomes
// 0 and `alternative` is set.  No file opened: "error processing <name>"
// (terminating).  A .rgrm name is only marked (`rgrm`); a caller that does
// not ask for the mark gets "was not expecting a .rgrm extension on <name>".
void L_OPEN_GRM_FILE(ERROR_HANDLER& eh, i4& unit, std::string_view name, i8& file_kind, bool* alternative = nullptr,
                     i8* form_code = nullptr, bool* rgrm = nullptr);

// What the header step reports on the first data line.
struct GRM_FIRST_LINE {
  i8 count = 0;           // numbers on the first data line (file kind 0 only)
  bool have_first = false;
  wp first = 0.0;         // the matrix's first value
};

// Reads the header lines of the open unit: `skip` lines of a text file (with
// their "!GROUP" and "!LDET" qualifiers), the first data line (sparse start
// 1 1 x: kind stays 0 and the first value is x; otherwise kind -1 and the
// first value the line's first number); the header record of a binary file
// (full: two reals and an integer 0..31999; short: two reals; else none).
// `groups` and `log_det` change only when the file supplies them.
// `kind_word` is ".GIV" (which names the form found) or "GRM".
void L_GETGIV_PROCESS_FILE_HEADER(ERROR_HANDLER& eh, i4 unit, i8 skip, i8& file_kind, i8& groups, wp& log_det,
                                  GRM_FIRST_LINE& first, std::string_view kind_word, std::string_view name);

}  // namespace miv
