// Holds L_SAVEGRMINVERSE, L_SAVEMAT (declared in relmat/user_matrices/g_inverse_files.hpp).

#include "relmat/user_matrices/g_inverse_files.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "relmat/user_matrices/g_matrix_checks.hpp"

namespace miv {
namespace {

// Writes a packed lower triangle to disk row by row, either as bare rows or after a header
// carrying the log-determinant and group count. Both writers cut their rows with the same helper:
// row i starts at offset i(i-1)/2 and has i values, so row 3 is elements 3 to 5. A status carried
// from step to step stops the loops at the first failure, but the unit is still closed before a
// single terminating error is raised.
std::span<const wp> row_of(std::span<const wp> values, i8 i) {
  return values.subspan(static_cast<std::size_t>(i * (i - 1) / 2), static_cast<std::size_t>(i));
}

// Writes the values with the format (one write statement), `items` reused.
i8 write_values(i4 unit, const EDIT_FORMAT& f, std::span<const wp> v, std::vector<FORMAT_VALUE>& items) {
  items.assign(v.begin(), v.end());
  // One statement per row, so each row starts on a new line and a long one reuses the format: 12
  // values at ten to a line take two lines.
  return UNIT_WRITE_FORMATTED(unit, f, items);
}

template <class REAL>
i8 write_binary(i4 unit, i8 n, wp log_det, i8 groups, std::span<const wp> values) {
  // Element (1,1) is the whole of row 1 and travels in the header record, which is why the row
  // records start at row 2. values[0] is read without a test, so n must be at least 1.
  const REAL head[2] = {static_cast<REAL>(values[0]), static_cast<REAL>(log_det)};
  const UNIT_BYTES parts[2] = {{head, sizeof head}, {&groups, sizeof groups}};
  i8 status = UNIT_WRITE_RECORD_PARTS(unit, parts, 2);
  std::vector<REAL> row;
  row.reserve(static_cast<std::size_t>(n));
  for (i8 i = 2; i <= n && status == 0; ++i) {
    const std::span<const wp> r = row_of(values, i);
    row.assign(r.begin(), r.end());
    status = UNIT_WRITE_RECORD(unit, row.data(), row.size() * sizeof(REAL));
  }
  return status;
}

}  // namespace

void L_SAVEGRMINVERSE(ERROR_HANDLER& eh, i8 n, std::span<const wp> values, i8 mode) {
  MIV_ROUTINE(eh, "L_SAVEGRMINVERSE");
  const bool text = mode < 2;
  const std::string name = text ? "GRR.giv" : "GRR.dgiv";
  i4 unit = -1;
  if (UNIT_OPEN_NEW(unit, {.file = name, .form = text ? "formatted" : "unformatted", .status = "replace"}) != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + name, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  const EDIT_FORMAT f("(10F12.6)");
  std::vector<FORMAT_VALUE> items;
  i8 status = 0;
  for (i8 i = 1; i <= n && status == 0; ++i) {
    const std::span<const wp> r = row_of(values, i);
    status = text ? write_values(unit, f, r, items) : UNIT_WRITE_RECORD(unit, r.data(), r.size() * sizeof(wp));
  }
  const i8 closed = UNIT_CLOSE(unit);
  if (status != 0 || closed != 0)
    EHT_ADD_MESSAGE(eh, {.message = "unable to write to file " + name, .etype = ETYPE_ERROR, .terminate = true});
}

void L_SAVEMAT(ERROR_HANDLER& eh, std::string_view name, i8 n, wp log_det, i8 groups, std::span<const wp> values,
               i8 mode, wp threshold, i8& message_type) {
  MIV_ROUTINE(eh, "L_SAVEMAT");
  const std::string stem = STRIP_FILE_EXTENSION(trim(name));
  i8 form = mode;
  if (mode <= 0) {
    i8 zeros = 0;
    // Only the last row is sampled. n / 2 truncates, so with n = 5 it takes 3 zeros to choose the
    // sparse form; 2 still give the dense one.
    for (const wp v : row_of(values, n)) zeros += v == 0.0;
    form = zeros > n / 2 ? 1 : 2;
  }
  const bool binary = form >= 3;
  const std::string ext = form == 3 ? "sgiv" : form == 4 ? "dgiv" : form >= 5 ? "bgiv" : "giv";
  const std::string path = stem + "." + ext;
  i4 unit = -1;
  OPEN_AND_CHECK_FILE(eh, {.newunit = &unit,
                           .stem = path,
                           .form = binary ? std::optional<std::string_view>("unformatted") : std::nullopt,
                           .status = "replace"});
  if (eh.terminate) return;
  i8 status = 0;
  if (form == 4) {
    status = write_binary<wp>(unit, n, log_det, groups, values);
  } else if (binary) {
    // Form 3 and forms 5 and above share this layout and differ only in the extension.
    status = write_binary<sp>(unit, n, log_det, groups, values);
  } else {
    // Zero groups leave !GROUPSDF out of the text header, while the binary header holds the count
    // in either case.
    status = groups != 0
                 ? UNIT_WRITE_FORMATTED(unit, "(' !LDET ',G18.9,' !GROUPSDF ',I0)", {log_det, groups})
                 : UNIT_WRITE_FORMATTED(unit, "(' !LDET ',G18.9)", {log_det});
    if (form == 1) {
      const EDIT_FORMAT f("(2I7,G18.9)");
      if (status == 0) status = UNIT_WRITE_FORMATTED(unit, f, {i8{1}, i8{1}, values[0]});
      for (i8 i = 2; i <= n && status == 0; ++i) {
        const std::span<const wp> r = row_of(values, i);
        for (i8 j = 1; j < i && status == 0; ++j)
          if (std::abs(r[static_cast<std::size_t>(j - 1)]) > threshold)
            status = UNIT_WRITE_FORMATTED(unit, f, {i, j, r[static_cast<std::size_t>(j - 1)]});
        // The diagonal is written whatever its size and after the row's off-diagonals, because the
        // sparse reader takes it as the end of the row.
        if (status == 0) status = UNIT_WRITE_FORMATTED(unit, f, {i, i, r[static_cast<std::size_t>(i - 1)]});
      }
    } else {
      const EDIT_FORMAT f("(5G18.9)");
      std::vector<FORMAT_VALUE> items;
      for (i8 i = 1; i <= n && status == 0; ++i) status = write_values(unit, f, row_of(values, i), items);
    }
  }
  const i8 closed = UNIT_CLOSE(unit);
  if (status != 0 || closed != 0) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to write to file " + path, .etype = ETYPE_ERROR, .terminate = true});
    return;
  }
  G_BLOCK_LINE(eh, "G Inverse written to " + path, message_type);
}

}  // namespace miv
