// The data-record file of a fit (.srs or .drs): DATA_RECORD_WRITER

#include "engine/fit/data_record_writer.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/alloc/reallocate.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

// Writes one binary record per data record, laid out as the v stored fields, then t residuals,
// then w weights. Each record is assembled in a working-precision buffer and, for a
// single-precision file, narrowed into a second buffer before writing. Residuals and weights are
// consumed through two running cursors, so records must be visited in order. Once the file is
// open, each exit closes the unit.
void DATA_RECORD_WRITER(ERROR_HANDLER& eh, const COMMUNICATION& ct, DATA_STORE& store, const DATA_RECORD_ARGS& a) {
  MIV_ROUTINE(eh, "DATA_RECORD_WRITER");
  const bool dbl = a.precision < 0;
  const std::string name = trim(a.root) + (dbl ? ".drs" : ".srs");
  const std::string description = dbl ? " in double precision binary" : " in single precision binary";
  i4 unit = -1;
  // A new file every time: records of an earlier run never survive.
  if (UNIT_OPEN_NEW(unit, {.file = name, .form = "unformatted", .status = "replace"}) != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  const i8 t = a.residuals;
  const i8 v = a.width;
  // Four codes of 1 sum to 4, so raising one of them to 2 is enough to count as a generalised fit.
  const bool glm = a.glm[0] + a.glm[1] + a.glm[2] + a.glm[3] >= 5;
  const i8 w = (a.weight_switch == 1 && (a.nhsect > 0 || glm)) ? t : 0;
  // For example, v = 6, t = 1 and w = 1 give 8 fields, or 32 bytes per record in single precision.
  const i8 n = v + t + w;
  fvector<wp> record;
  REALLOCATE_REAL_WP_1D(eh, record, {.new_size = n, .fill = 0.0});
  if (eh.terminate) {
    UNIT_CLOSE(unit);
    return;
  }
  std::vector<sp> single(dbl ? 0 : static_cast<std::size_t>(n));
  // Residuals in the order of the residual structures go back to the rows.
  std::vector<wp> by_row;
  std::span<const wp> residual_values = a.residual_values;
  if (!a.value_rows.empty()) {
    const i8 m = static_cast<i8>(residual_values.size());
    if (!try_allocate_elements(by_row, m)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = m});
      UNIT_CLOSE(unit);
      return;
    }
    // Starting from a full copy leaves a defined value in any row that value_rows doesn't name.
    std::copy(residual_values.begin(), residual_values.end(), by_row.begin());
    for (i8 i = 1; i <= std::min(m, static_cast<i8>(a.value_rows.size())); ++i) {
      const i8 row = a.value_rows[static_cast<std::size_t>(i - 1)];
      if (row >= 1 && row <= m)
        by_row[static_cast<std::size_t>(row - 1)] = residual_values[static_cast<std::size_t>(i - 1)];
    }
    // The span now views by_row, which is declared outside this block so that it outlives the
    // record loop.
    residual_values = by_row;
  }
  i8 p = 1;  // next residual
  i8 q = 0;  // weights used
  for (i8 i = 1; i <= a.records; ++i) {
    DST_READ_ROW(store, eh, a.level_table, record.span(), i, a.n_entries, a.factor_table, a.translation_mode, v);
    // Leaving the loop instead of returning lets control reach the close at the end.
    if (eh.terminate) break;
    if (t >= 1) {
      const bool missing = record(a.response_field) == MISSING_VALUE;
      // The skip comes before p and q move, so a dropped record uses up neither residuals nor
      // weights.
      if (missing && !a.keep_missing) continue;
      record(v + 1) = missing ? MISSING_VALUE : residual_values[static_cast<std::size_t>(p - 1)];
      for (i8 k = 2; k <= t; ++k) record(v + k) = residual_values[static_cast<std::size_t>(p + k - 2)];
      // A kept record with a missing response advances p too, since it has its own residual rows.
      p += t;
    }
    if (w >= 1) {
      for (i8 k = 1; k <= w; ++k) record(v + t + k) = a.weights[static_cast<std::size_t>(q + k - 1)];
      q += t;
    }
    i8 status = IOSTAT_OK;
    if (dbl) {
      status = UNIT_WRITE_RECORD(unit, record.data(), static_cast<std::size_t>(n) * sizeof(wp));
    } else {
      // The missing code is narrowed as well, so a single-precision file holds its nearest 32-bit
      // value.
      for (i8 k = 0; k < n; ++k) single[static_cast<std::size_t>(k)] = static_cast<sp>(record.data()[k]);
      status = UNIT_WRITE_RECORD(unit, single.data(), static_cast<std::size_t>(n) * sizeof(sp));
    }
    if (status != IOSTAT_OK) {
      EHT_ADD_MESSAGE(eh, {.message = "failed writing file " + name, .etype = ETYPE_ERROR, .terminate = true});
      break;
    }
  }
  if (ct.OUTPUT_TO_FILE) {
    std::string line = "  ";
    append_integer_field(line, v, 4);
    line += " data, " + INTEGER_I8B_TO_STRING(t) + " residual and " + INTEGER_I8B_TO_STRING(w) +
            " weight field(s) written to " + name + description;
    UNIT_WRITE(UNIT_LISTING, line);
  }
  UNIT_CLOSE(unit);
}

}  // namespace miv
