// Sorting and checking a pedigree file: every line read in its loose text or
// CSV form, the relations checked (own parent, duplicates, contradictions,
// respecified base animals), lines added for parents that have none, the
// pedigree optionally trimmed to the identities with data records and their
// ancestors, and the result written next to the input, parents before
// progeny and genetic groups first, one identity per plain line.
// Holds WRITE_SORTED_PEDIGREE_ROW, AIPSRT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "json/json_core.hpp"
#include "relmat/pedigree_file/pedigree_identity_table.hpp"
#include "relmat/ainverse/pedigree_progress.hpp"

namespace miv {

// The options of the pedigree that the sort takes from its caller.
struct PEDIGREE_SORT_OPTIONS {
  i8 skip = 0;            // header lines, copied to the sorted file
  i8 cskip = 0;           // leading CSV fields to drop
  bool csv = false;       // a CSV pedigree file
  i8 groups = 0;          // genetic groups: the first new identities of the file
  bool repeat = false;    // repeated lines are expected: duplicates are not counted
  bool uppercase = false; // names are upper-cased
  // Receives the progress line; without one it goes to standard output.
  PEDIGREE_PROGRESS progress;
  // Receives the first word of the first non-blank fourth field of an
  // ordinary line (empty when there is none): the first line's sex code of
  // an X-linked pedigree, which the sorted file may no longer have first.
  std::string* first_fourth_word = nullptr;
};

// What the row writer needs besides the table.
struct SORTED_ROW_FORMAT {
  // The first non-blank fourth field of an ordinary line and the first later
  // one that differs from it; they stand in for the fourth field of parents
  // that have no line of their own.
  std::string first_fourth, second_fourth;
  i8 groups = 0;
  bool trim = false;  // a trim file is in use: rows without a mark are left out
};

// Formats one row: individual, sire, dam, the fourth field where one was
// met, and the tag (" !RETAIN" for "0", the groups and identities with data
// records, " !REMOVE" for other kept identities under a trim).  The line is
// written to `unit` when given (a trimmed row without a mark is not) and
// recorded as a continuation line of `eh` when given.  False when the write
// to the unit fails.
bool WRITE_SORTED_PEDIGREE_ROW(i8 row, const PEDIGREE_IDENTITY_TABLE& table, const SORTED_ROW_FORMAT& format,
                               std::optional<i4> unit = std::nullopt, ERROR_HANDLER* eh = nullptr);

// Sorts, checks and (with a `trim` object in the pedigree node) trims the
// pedigree file `file_name`.  The sorted file is the file name with ".SRT"
// appended (".TRM" under a trim); its name is set in `sorted_name` as soon as
// it is formed, also when the run fails later.  Success is a handler that is
// not terminated; every file opened is closed on every way out.
void AIPSRT(ERROR_HANDLER& eh, JSON_CORE& json, JPTR pedigree, std::string_view file_name,
            std::string& sorted_name, const PEDIGREE_SORT_OPTIONS& options);

}  // namespace miv
