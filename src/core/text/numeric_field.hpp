// One numeric field of a text line: the missing codes of the system's texts
// ("*" and "." before a separator, "NA" and "na", an empty field between two
// commas, minus zero), the number text and its free-format conversion.
//
// Shared by the field reader of text files (ININTR) and that of statement
// texts (MI_ININTR).  The scan itself records no message and reads no line;
// the readers decide what a field that starts no number, a number text that
// does not convert and a comma that ends the line mean to them.
#pragma once

#include <limits>
#include <string>

#include "core/base/kinds.hpp"

namespace miv {

// The columns 1 .. length of a text; columns beyond the length, beyond the
// string's end or before column 1 read as blanks and are never written.
struct TEXT_COLUMNS {
  std::string& text;
  i8 length = std::numeric_limits<i8>::max();

  char at(i8 k) const {
    return k >= 1 && k <= length && k <= static_cast<i8>(text.size()) ? text[static_cast<std::size_t>(k - 1)] : ' ';
  }
  void set(i8 k, char c) {
    if (k >= 1 && k <= length && k <= static_cast<i8>(text.size())) text[static_cast<std::size_t>(k - 1)] = c;
  }
  // The first column at or after `from` that is not blank; 0 when none is.
  i8 next_non_blank(i8 from) const;
};

enum class NUMERIC_FIELD_KIND {
  number,          // a number converted: value, whole and position set
  missing,         // a missing code, or only blanks were left: position set
  no_number,       // column `start` holds a character that begins no number; position one before it
  unconvertible,   // columns start .. stop - 1 hold a number text that does not convert
  trailing_comma,  // column `start` holds a comma with only blanks after it
};

struct NUMERIC_FIELD {
  NUMERIC_FIELD_KIND kind = NUMERIC_FIELD_KIND::missing;
  i8 position = 0;  // number: on the separator behind it, else on its last character; missing: past the code
                    // unconvertible and trailing_comma: start
  i8 start = 0;
  i8 stop = 0;
  wp value = MISSING_VALUE;  // also for a number text beginning with "-" whose value is 0
  i8 whole = 0;              // the value truncated toward zero, held within the 8-byte range
};

struct SCAN_NUMERIC_FIELD_OPTIONS {
  // Begin a field: position 0 is column 1, one comma there is stepped over,
  // and the missing codes and letters of the field's start are looked for.
  // Without it the scan goes straight to the loop over blanks and commas.
  bool field_start = true;
  // Stop at a comma that has only blanks after it (a line to be continued);
  // otherwise such a comma is stepped over like any other.
  bool trailing_comma = false;
};

// Scans the field at `position`.  Positions after the missing codes:
//   at the field's start: "*" or "." then a separator: 2 on; "NA" or "na"
//   then a separator: 3 on; a character above "9": no number;
//   in the scan: ",NA," ",NA ": 3 on; ",*," ",* " ",.," ",. ": 2 on; ",,": 1
//   on; a blank: 1 on, and then only blanks: missing there, the codes of the
//   field's start: as there; a comma: 1 on; a digit, "+", "-", ".": a number;
//   anything else: no number.
// A number text is a sign, digits, a point and digits, and an exponent letter
// D, E, d or e with a sign and digits; a tab right behind it becomes a blank.
NUMERIC_FIELD SCAN_NUMERIC_FIELD(TEXT_COLUMNS t, i8 position, SCAN_NUMERIC_FIELD_OPTIONS options = {});

// The columns from..from+10 of the text, trailing blanks removed: the text
// shown after "Unable to parse value at ".
std::string NUMERIC_FIELD_SHOWN(const TEXT_COLUMNS& t, i8 from);

}  // namespace miv
