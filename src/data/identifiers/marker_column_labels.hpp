// The labels of the marker columns, from the header line of a marker file.
// Holds GETMKRLABB.
#pragma once

#include <string_view>

#include "core/alloc/reallocate.hpp"
#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"
#include "job/statements/line_reader.hpp"

namespace miv {

// Splits the header record in state.current_line, from `position` on, into
// `labels`; the caller has read the header with GTLINE on `unit` (the name
// `file_name`).  The separator is the character at `position`; separators in
// a row count as one.  A header longer than one piece is followed through
// GTLINE while the record goes on (more_pending); the end of the input ends
// the labels.  A label longer than the element length of `labels` is cut to
// it.  On return `label_count` labels fill `labels` exactly.  With `echo` the
// echo listing (unit 7, when open) gets the count in 12 columns and " Marker
// labels found", and for more than one label "Marker labels " + the first +
// " ... " + the last.
// A failure of the array service or of GTLINE returns at once, the labels
// read so far kept (label_count of them, the array perhaps longer).
void GETMKRLABB(ERROR_HANDLER& eh, bool echo, i8 position, i4& unit, i8& label_count, fixed_text_vector& labels,
                std::string_view file_name, GTLINE_DATA& state);

}  // namespace miv
