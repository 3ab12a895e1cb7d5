// The lines of a marker file turned into the marker store: the label line,
// a label line of marker numbers, and one genotype record into one column of
// the packed codes.  The reading state is shared by these steps and by the
// column statistics that follow them.
// Holds L_READ_GRR_HEADER, L_READ_MARKER_NUMBERS, L_READ_MARKER_RECORD.
#pragma once

#include <array>
#include <string>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"
#include "store/marker_data_type.hpp"

namespace miv {

// The working values of one read of a marker file.
struct MARKER_READING_STATE {
  GTLINE_DATA line;        // the line reader's record
  i4 unit = -1;            // the file's unit
  std::string file_name;   // the file read (for the line reader and messages)
  bool echo = false;       // progress lines to the .res listing
  i8 id_kind = 0;          // -1 no identifier field, 0 numeric, 1 alphanumeric
  char separator = ' ';    // found on the first record
  std::string id_text;     // the record's identifier (16 characters) when alphanumeric
  bool first_record = true;
  i8 layout = 1;           // 1 digits, 0 separated values, -1 separated -1/0/1 codes
  i8 label_offset = 0;     // position after which the marker labels begin
  i8 record = 0;           // the record counter r
  i8 cskip = 0;            // fields between the identifier and the first value
  i8 missing = 0;          // missing (or rejected) values
  i8 extra_records = 0;    // records with extra fields
  i8 first_rejected = 0;   // the first code outside the range
  i8 low_code = 1000;
  i8 high_code = -1000;
  wp low_value = 1e10;     // lowest and highest real value (32-bit mode)
  wp high_value = -1e10;
  wp low_mean = 200.0;     // lowest and highest marker mean
  wp high_mean = 0.0;
  wp value = 0.0;          // the current value
  std::array<wp, 2> range{0.0, 2.0};  // admitted values [lo, hi]
  bool spans_lines = false;  // the first record went on over further lines
  i8 rejected = 0;           // values outside the range (among the missing)
};

// Reads the next line as the label line: sets label_offset (-1 when no line
// could be read) and md.label_kind (4 for alphanumeric labels, else left).
// A line without comma, tab or blank is the error "failed to parse GRR Label
// Line: " + its first 50 characters (terminating).
void L_READ_GRR_HEADER(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, i8& label_offset);

// Reads the marker numbers of a numeric label line from the label offset on,
// over the further parts of the line, up to a number that is not positive;
// sets md.markers to the count and md.marker_numbers to the numbers, with
// the Note "<n> Marker/Regressor labels found: <first> ... <last>".
void L_READ_MARKER_NUMBERS(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md);

// Reads record rs.record (the caller counts it) into column `column` of
// md.codes.  identifier is set to the record number; identifier_text to the
// record's identifier (16 characters when identifiers are alphanumeric, the
// number's digits when they are numeric, untouched when there are none).  end_of_file 1 when
// the file ended before the record began.
void L_READ_MARKER_RECORD(MARKER_READING_STATE& rs, ERROR_HANDLER& eh, MARKER_DATA& md, i8& identifier,
                          std::string& identifier_text, i8 column, i8& end_of_file);

}  // namespace miv
