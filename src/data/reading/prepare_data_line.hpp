// Rewrites one line of a text data file in place so that the record reader
// can take its fields as blank-separated words: "#" comments, the check of
// the first line of a comma-separated file (really semicolon-separated with
// decimal commas, or not separated at all), empty comma-separated fields
// marked "*", embedded blanks and quoted texts made single words, commas
// made blanks and runs of "*" shortened.  Every stage is one pass over the line.
// Holds PREPARE_DATA_LINE.
#pragma once

#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// `line` is a fixed-length buffer (a line reader's current line); a "*"
// inserted shifts the rest right by one, dropping what passes the buffer's
// end, and adds one to `line_length`.  `more_pending`: the physical line
// continues after this piece.  `csv` and `dsv` are the file's comma- and
// semicolon-separated flags, changed only by the check of the first line of
// the first record (record 1, field counter 0) when a record stores at least
// 2 data columns.  `hash_is_ordinary`: "#" is an ordinary character.
void PREPARE_DATA_LINE(ERROR_HANDLER& eh, i8 record_number, i8 stored_columns, i8 field_counter, std::string& line,
                       i8& line_length, bool more_pending, bool& csv, bool& dsv, bool hash_is_ordinary);

}  // namespace miv
