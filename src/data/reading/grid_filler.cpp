// Holds FILLGRID (declared in data/reading/grid_filler.hpp).

#include "data/reading/grid_filler.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

// Keys each plot of a spatial grid as one integer and produces filler records for the plots that
// no data record covers. FILLGRID stores and checks a key while records are read. Once the data
// end, complete_grid compares the keys with a rectangle per section and appends the missing ones,
// and write_filler turns one key at a time back into a record. The state between calls lives in
// the caller's keys and required, so the read calls must come first, then the data-ended call,
// then the next-filler calls.
constexpr i8 SECTION_UNIT = 1000000;
constexpr i8 ROW_UNIT = 1000;

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Values of 1e9 or more in size are cut to plus or minus 1e9, which keeps llround in range and the
// section term of the key within 1e15. The negated comparison also catches NaN, which ends up as
// -1000000000 and so fails the later test for negative parts.
i8 nearest_part(wp v) {
  if (!(std::fabs(v) < 1.0e9)) return v > 0 ? i8{1000000000} : i8{-1000000000};
  return static_cast<i8>(std::llround(v));
}

// Field f of the record, with field numbers outside the record read as the
// section value 1 for f <= 0 (no section field) and as missing otherwise.
wp field_value(std::span<const wp> record, i8 f, wp absent) {
  if (f < 1 || f > static_cast<i8>(record.size())) return absent;
  return record[static_cast<std::size_t>(f - 1)];
}

// Every field is filled first and the row, column and section are written over that, so the
// position fields win even when they have levels. Key 2003015 gives row 3, column 15 and section
// 2.
void write_filler(std::span<wp> record, i8 nfields, const fvector<i8>& levels, i8 key, const FILLGRID_FIELDS& fields) {
  const i8 n = std::min<i8>(nfields, static_cast<i8>(record.size()));
  for (i8 i = 1; i <= n; ++i) {
    // A field outside the bounds of levels counts as having no levels and becomes missing.
    const i8 lev = i >= levels.lbound() && i <= levels.ubound() ? levels(i) : 0;
    record[static_cast<std::size_t>(i - 1)] = lev > 1 ? 1.0 : MISSING_VALUE;
  }
  const auto put = [&](i8 f, i8 value) {
    // A field number outside the record is passed over silently.
    if (f >= 1 && f <= n) record[static_cast<std::size_t>(f - 1)] = static_cast<wp>(value);
  };
  put(fields.row, (key / ROW_UNIT) % 1000);
  put(fields.column, key % ROW_UNIT);
  if (fields.section > 0) put(fields.section, key / SECTION_UNIT);
}

void note_counts(ERROR_HANDLER& eh, i8 n, i8 required) {
  EHT_ADD_MESSAGE(eh, {.message = i0(n) + " records obtained from the data file", .etype = ETYPE_NOTE});
  EHT_ADD_MESSAGE(eh, {.message = i0(required) + " records required to complete the spatial grid",
                       .etype = ETYPE_CONTINUATION});
  EHT_ADD_MESSAGE(eh, {.message = i0(required - n) + " records being inserted to complete the grid",
                       .etype = ETYPE_CONTINUATION});
}

// Mode -2: the missing plots of every section, appended to the keys.
void complete_grid(ERROR_HANDLER& eh, fvector<i8>& keys, i8 n, i8 nfields, std::span<wp> record,
                   const fvector<i8>& levels, i8& required, const FILLGRID_FIELDS& fields, i8& supplied) {
  // Starting at n means that an early return leaves no filler outstanding for the next-filler
  // calls.
  required = n;
  if (n < 1) return;
  i8 largest = 0;
  for (i8 r = 1; r <= n; ++r) largest = std::max(largest, keys(r));
  // The section is the leading part of the key, so the largest key carries the highest section
  // number: 3002005 gives 3 sections.
  const i8 nsections = largest / SECTION_UNIT;

  // Per section: smallest and largest row, smallest and largest column.
  fvector<i8> table;
  REALLOCATE_INTEGER_I8B_1D(eh, table, {.new_size = 4 * nsections, .fill = 0});
  if (eh.terminate) return;
  for (i8 s = 1; s <= nsections; ++s) {
    // 1000 lies above any row or column taken from a key, since both are remainders of 1000. A
    // section that still holds 1000 after the scan has no plots, and the loops below pass over it.
    table(4 * s - 3) = 1000;
    table(4 * s - 1) = 1000;
  }
  for (i8 r = 1; r <= n; ++r) {
    const i8 key = keys(r), s = key / SECTION_UNIT, row = (key / ROW_UNIT) % 1000, col = key % ROW_UNIT;
    if (s < 1) continue;  // refused when the record was read
    table(4 * s - 3) = std::min(table(4 * s - 3), row);
    table(4 * s - 2) = std::max(table(4 * s - 2), row);
    table(4 * s - 1) = std::min(table(4 * s - 1), col);
    table(4 * s) = std::max(table(4 * s), col);
  }

  i8 row_span = 0, col_span = 0;
  for (i8 s = 1; s <= nsections; ++s) {
    if (table(4 * s - 3) == 1000) continue;
    if (table(4 * s - 3) < 1 || table(4 * s - 1) < 1) {
      EHT_ADD_MESSAGE(eh, {.message = "row index " + i0(table(4 * s - 3)) + " or column index " + i0(table(4 * s - 1)) +
                                      " in Section " + i0(s) + " is invalid",
                           .etype = ETYPE_NOTICE});
      EHT_ADD_MESSAGE(eh, {.message = "indexes need to be positive integers for filling out the grid, aborting "
                                      "attempt to fillout data point grid",
                           .etype = ETYPE_CONTINUATION});
      return;
    }
    // The largest row span times the largest column span is enough for every section's rectangle,
    // so one array of cells serves them all.
    row_span = std::max(row_span, table(4 * s - 2) - table(4 * s - 3) + 1);
    col_span = std::max(col_span, table(4 * s) - table(4 * s - 1) + 1);
  }

  fvector<i8> cells;
  REALLOCATE_INTEGER_I8B_1D(eh, cells, {.new_size = row_span * col_span, .fill = 0});
  if (eh.terminate) return;
  for (i8 s = 1; s <= nsections; ++s) {
    const i8 r0 = table(4 * s - 3), r1 = table(4 * s - 2), c0 = table(4 * s - 1), c1 = table(4 * s);
    if (r0 == 1000) continue;
    const i8 nrows = r1 - r0 + 1;
    std::fill(cells.begin(), cells.end(), 0);
    // Only the n real records are counted; the keys appended for earlier sections lie beyond n.
    for (i8 r = 1; r <= n; ++r) {
      const i8 key = keys(r);
      if (key / SECTION_UNIT != s) continue;
      // Cells run down the rows within a column. With r0 = 2, c0 = 1 and nrows = 3, row 3 of
      // column 2 is cell 1 * 3 + 1 + 1 = 5. The lookup below must use the same formula.
      ++cells(((key % ROW_UNIT) - c0) * nrows + ((key / ROW_UNIT) % 1000 - r0) + 1);
    }
    for (i8 col = c0; col <= c1; ++col) {
      for (i8 row = r0; row <= r1; ++row) {
        const i8 count = cells((col - c0) * nrows + (row - r0) + 1);
        if (count > 1) {
          EHT_ADD_MESSAGE(eh, {.message = i0(count) + " instances of row " + i0(row) + ", column " + i0(col) +
                                          " in Section " + i0(s) + ", aborting attempt to fillout data point grid",
                               .etype = ETYPE_NOTICE});
          // Setting required back to n discards the fillers already counted for earlier cells and
          // sections; their keys stay in the array but are no longer reached.
          required = n;
          return;
        }
        if (count == 0) {
          ++required;
          // The existing keys must be kept, because later sections are still counted from them.
          REALLOCATE_INTEGER_I8B_1D(eh, keys, {.new_size = required, .keep = true, .exact = false, .fill = 0});
          if (eh.terminate) {
            required = n;
            return;
          }
          keys(required) = s * SECTION_UNIT + row * ROW_UNIT + col;
        }
      }
    }
  }

  if (required == n) return;
  note_counts(eh, n, required);
  // Only the first filler is written here; each later one takes its own call in next-filler mode.
  write_filler(record, nfields, levels, keys(n + 1), fields);
  supplied = 1;
}

}  // namespace

void FILLGRID(ERROR_HANDLER& eh, fvector<i8>& keys, i8 record_number, i8 mode, i8 nfields, std::span<wp> record,
              const fvector<i8>& levels, i8& required, const FILLGRID_FIELDS& fields, i8& supplied) {
  MIV_ROUTINE(eh, "FILLGRID");
  supplied = 0;
  if (mode == FILLGRID_DATA_ENDED) {
    complete_grid(eh, keys, record_number, nfields, record, levels, required, fields, supplied);
    return;
  }
  if (mode == FILLGRID_NEXT_FILLER) {
    // record_number counts the fillers already supplied. With 10 records and required 12, the
    // data-ended call writes key 11, a call with 11 writes key 12, and a call with 12 leaves
    // supplied at 0.
    if (record_number >= required || record_number + 1 > keys.ubound()) return;
    write_filler(record, nfields, levels, keys(record_number + 1), fields);
    supplied = 1;
    return;
  }

  // A record has been read.
  if (keys.ubound() < record_number) {
    REALLOCATE_INTEGER_I8B_1D(eh, keys, {.new_size = record_number, .keep = true, .exact = false, .fill = 0});
    if (eh.terminate) {
      supplied = 1;
      return;
    }
  }
  // Without a section field the section is 1; a section field beyond the end of the record reads
  // as missing instead.
  const wp sv = fields.section > 0 ? field_value(record, fields.section, MISSING_VALUE) : 1.0;
  const wp rv = field_value(record, fields.row, MISSING_VALUE);
  const wp cv = field_value(record, fields.column, MISSING_VALUE);
  const i8 S = nearest_part(sv), R = nearest_part(rv), C = nearest_part(cv);
  // Section 2, row 3, column 15 becomes 2000000 + 3000 + 15 = 2003015.
  const i8 key = S * SECTION_UNIT + R * ROW_UNIT + C;
  keys(record_number) = key;
  // The limits are tested on the field values, while the message shows the rounded parts. NaN
  // passes this test, as its comparisons are false, and is refused by the next one.
  if (sv > 2000.0 || rv >= 1000.0 || cv >= 1000.0) {
    EHT_ADD_MESSAGE(eh, {.message = "at record " + i0(record_number) +
                                    " Either Section, Row or Column is too large for Filling out the Grid of plots, "
                                    "Section = " + i0(S) + ", Row = " + i0(R) + ", Column = " + i0(C),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    supplied = 1;
    return;
  }
  // A negative part, or section 0, would be read back as another plot.
  if (key <= 1000 || S < 1 || R < 0 || C < 0) {
    EHT_ADD_MESSAGE(eh, {.message = "invalid Spatial Grid Values at record " + i0(record_number) + "[" +
                                    REAL_WP_TO_STRING(sv, "F6.0") + ", " + REAL_WP_TO_STRING(rv, "F6.0") + ", " +
                                    REAL_WP_TO_STRING(cv, "F6.0") + "]",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    supplied = 1;
    return;
  }
  // This applies when required is already above this record's number on entry and keys already
  // holds the following plot, so a filler can follow at once.
  if (required > record_number && record_number + 1 <= keys.ubound()) {
    note_counts(eh, record_number, required);
    write_filler(record, nfields, levels, keys(record_number + 1), fields);
    supplied = 1;
  }
}

}  // namespace miv
