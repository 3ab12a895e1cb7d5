// Copying a run of rows of a packed lower triangle into the columns of a
// dense strided block (the supernodal back pass), and opening the
// unformatted files of the matrix export.
// Holds COPY_PACKED_BLOCK, OPEN_UNFORMATTED_BIN.
#pragma once

#include <optional>
#include <string_view>

#include "core/base/kinds.hpp"
#include "core/errors/error_handler_type.hpp"

namespace miv {

// A packed lower triangle (row by row, element (v, r) at position
// v(v-1)/2 + r) read with its own element stride: position p is data[(p-1)*stride].
struct PACKED_SOURCE_VIEW {
  const wp* data;
  i8 stride = 1;
};

// A dense block with its own strides: element (r, t) is
// data[(r-1)*row_stride + (t-1)*column_stride]; rows is its first extent.
struct DENSE_TARGET_VIEW {
  wp* data;
  i8 rows;
  i8 row_stride;
  i8 column_stride;
};

// For t = 1 ... b, with v = g + t - 1, target column t receives row v of the
// packed source: when flags(v) = 0 (flags indexed by global column, flags[v-1])
// its first `rows` rows are cleared; otherwise rows a ... v receive the source
// elements (v, a ... v) and rows v+1 ... g+b-1 become 0, and with a > 1 row 1
// becomes 0 while rows 2 ... a-1 are not written.  a defaults to 1; b <= 0
// does nothing.  The target holds at least g + b - 1 rows and b columns.
void COPY_PACKED_BLOCK(const wp* flags, const PACKED_SOURCE_VIEW& source, const DENSE_TARGET_VIEW& target, i8 g, i8 b,
                       std::optional<i8> first_row = std::nullopt);

// Opens <name>_<stem>.bin (both texts without trailing blanks), unformatted
// and sequential, replacing an existing file, on `unit` when given, else on
// a new unit returned in *new_unit.  When the open fails, or neither is given,
// the terminating error "unable to open file " + the file name.
void OPEN_UNFORMATTED_BIN(ERROR_HANDLER& eh, std::string_view stem, std::string_view name,
                          std::optional<i4> unit = std::nullopt, i4* new_unit = nullptr);

}  // namespace miv
