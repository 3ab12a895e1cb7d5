// Qualifiers of statements of the job language read against the model: a
// "!" and a name, then a value that may be a number or a factor of the
// model (!GIN Trt, !SUB 3).  The qualifier and its value are blanked out of
// the line, so that a statement's handler reads its qualifiers one after the
// other and what is left is the statement's own text.
// Holds PAD_WITH_20_BLANKS, MI_OPTION_FULL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/level_numbers.hpp"
#include "job/statements/statement_model.hpp"

namespace miv {

// Appends 20 blanks, so that every value of a statement read from the job
// is followed by a blank.
void PAD_WITH_20_BLANKS(std::string& text);

// Optional arguments of MI_OPTION_FULL.
struct MI_OPTION_FULL_ARGS {
  std::optional<i8> level_factor;  // the factor whose levels a quoted value names
  const MI_LEVNUM_TABLES* levels = nullptr;  // the level labels of the data, for level_factor
  std::string* text = nullptr;     // out: a text value
  i8* text_length = nullptr;       // out: its length (0 when none was read)
  i4* factor_found = nullptr;      // out: -1 when the value named a factor, else 0
};

// `names` holds the qualifier's upper-case and lower-case forms of n
// characters each, back to back ("!GIN!gin"); only these two forms are
// found, the upper-case one first.  Neither on the line: returns 0 and
// leaves the line alone.  Otherwise the qualifier's name is blanked and the
// columns after it scanned: letters right after the name belong to its word
// (!SUBSET for !SUB); a "-" makes the result negative; a run of digits is the
// value; a quote starts a text value (up to the next blank, the closing
// quote dropped; result 0) when a text output is given, else a level label
// of `level_factor` (its level number, read by MI_LEVNUM), else it is the
// terminating error "unexpected quote in: <text>".  A name after at least
// one separator is a text value for the qualifiers NAM and USE (with a text
// output), CON and ..SV; otherwise it is read by the term parser (qualifier
// mode) and the value is its factor entry, with the warning "failed to
// recognise factor <name>" when the parser finds no entry without calling
// the name no term and the default is 0.  A name the parser calls no term is
// taken as a text value: with a text output it is read (result the default
// times the sign) and blanked, otherwise it stays on the line and the result
// is the default.  Names joined by full stops (a.b.c) append one
// interaction entry per stop, named as written, and the value is the last.
// The scan stops at a "!" or "~", after the value, or at the 14th separator
// (a blank or sign below "0"; ":" to "@" count without ending it).  The
// qualifier and what was scanned are then blanked, and the result (the
// default when no value was met) is returned times the sign.  When the factor
// list grew, every table is brought to its size.
i8 MI_OPTION_FULL(ERROR_HANDLER& eh, STATEMENT_MODEL& m, std::string& line, std::string_view names, i8 n,
                  i8 default_value, const MI_OPTION_FULL_ARGS& a = {});

}  // namespace miv
