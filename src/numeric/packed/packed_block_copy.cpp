// Holds COPY_PACKED_BLOCK, OPEN_UNFORMATTED_BIN (declared in numeric/packed/packed_block_copy.hpp).

#include "numeric/packed/packed_block_copy.hpp"

#include <string>

#include "core/base/ftext.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/fileio/units.hpp"

namespace miv {

void COPY_PACKED_BLOCK(const wp* flags, const PACKED_SOURCE_VIEW& source, const DENSE_TARGET_VIEW& target, i8 g, i8 b,
                       std::optional<i8> first_row) {
  const i8 a = OPTIONAL_OR_DEFAULT_I8B(1, first_row);
  const i8 last = g + b - 1;
  // With g = 3 and b = 2, columns 1 and 2 take source rows 3 and 4, and last = 4.
  for (i8 t = 1; t <= b; ++t) {
    const i8 v = g + t - 1;
    wp* column = target.data + (t - 1) * target.column_stride;
    auto at = [&](i8 r) -> wp& { return column[(r - 1) * target.row_stride]; };
    if (flags[v - 1] == 0.0) {
      // A cleared column is zeroed over the whole target extent, whereas a copied one is written
      // no further than row last.
      for (i8 r = 1; r <= target.rows; ++r) at(r) = 0.0;
      continue;
    }
    if (a > 1) at(1) = 0.0;
    // Rows 1 ... v-1 hold v(v-1)/2 elements, so row 4 starts 6 strides in.
    const wp* row = source.data + (v * (v - 1) / 2) * source.stride;  // element (v, 1)
    for (i8 r = a; r <= v; ++r) at(r) = row[(r - 1) * source.stride];
    for (i8 r = v + 1; r <= last; ++r) at(r) = 0.0;
  }
}

void OPEN_UNFORMATTED_BIN(ERROR_HANDLER& eh, std::string_view stem, std::string_view name, std::optional<i4> unit,
                          i4* new_unit) {
  MIV_ROUTINE(eh, "OPEN_UNFORMATTED_BIN");
  // The name comes first although stem is the earlier parameter: stem "job" and name "G" give
  // "G_job.bin".
  const std::string file = trim(name) + "_" + trim(stem) + ".bin";
  const UNIT_OPEN_ARGS request{.file = file, .form = "unformatted", .access = "sequential", .status = "replace"};
  // Starting from a failure status sends a call with neither unit nor new_unit into the same error
  // as a failed open. When both are given, unit wins and *new_unit is not written.
  i8 status = IOERR_BAD_UNIT;
  if (unit) {
    status = UNIT_OPEN(*unit, request);
  } else if (new_unit) {
    status = UNIT_OPEN_NEW(*new_unit, request);
  }
  if (status != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + file,
                         .etype = ETYPE_ERROR,
                         .ecode = ehc_io_error,
                         .terminate = true});
  }
}

}  // namespace miv
