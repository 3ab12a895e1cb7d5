// One line of a pedigree file in any of its loose forms (blanks, commas and
// tabs mixed as separators, names with blanks inside double quotes, unknown
// parents written as "0", "*", "." or "NA", as an empty CSV field or by
// successive separators) turned into its individual, sire, dam and the rest
// of the line.  The line is normalised in place, so that the sort can echo
// it in its messages.
// Holds L_READLINE, NEXT_PEDIGREE_FIELD.
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// Longest pedigree line and longest field.
inline constexpr i8 PEDIGREE_LINE_LENGTH = 4096;
inline constexpr i8 PEDIGREE_FIELD_LENGTH = 256;

// The sort's line record: the line, its options and the fields read from it.
struct PEDIGREE_LINE {
  std::string line;     // a non-blank line with its comment removed; normalised by L_READLINE
  bool csv = false;     // a CSV pedigree file
  i8 cskip = 0;         // leading CSV fields to drop
  bool uppercase = false;
  std::string individual, sire, dam;  // at most 256 characters each
  std::string rest;                   // the fourth-field text, at most 256 characters
  bool successive = false;            // successive separators were rewritten on this line
};

// Normalises the line and reads its fields.  Returns 1 when the line is to
// be skipped (a CSV line with no field after the dropped ones), else 0.
// Embedded blanks and commas turned into "_" give the notice "Embedded blank
// in Pedigree Name changed to _"; successive separators give "Multiple
// successive COMMAs/TABs imply unknown parent" once per line.
i8 L_READLINE(ERROR_HANDLER& eh, PEDIGREE_LINE& p);

// The field that starts after the blanks from position `start` (0-based) of
// the line, up to the next blank (at most 256 characters kept); `end`
// receives the position of that blank (or the line's length).  With
// `translate` a field that is exactly "*", "." or "NA" is first rewritten to
// "0" in the line itself; with `uppercase` the field is upper-cased.
std::string NEXT_PEDIGREE_FIELD(std::string& line, std::size_t start, bool translate, bool uppercase,
                                std::size_t& end);

}  // namespace miv
