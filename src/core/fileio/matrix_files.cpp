/*
 * Reads text tables into real matrices, with or without leading label fields. The file readers
 * release the old matrix, open the file, count its lines and fields, allocate to that size, and
 * hand the unit to the matching unit reader. Both unit readers end in read_lines, which takes the
 * shape of the matrix as the number of lines and values to expect, so the matrix must be allocated
 * before that call. The counting functions rewind the unit, and the second pass over the file
 * depends on it. Failures go to the error handler, and unread parts of the matrix are set to NaN
 * when lines run out or change width.
 */
#include "core/fileio/matrix_files.hpp"

#include <algorithm>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/containers/split_string.hpp"
#include "core/fileio/units.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {
namespace {

constexpr wp NaN = std::numeric_limits<wp>::quiet_NaN();

std::string delimiter_char(std::optional<std::string_view> delimiter) {
  // Only the first character counts, and an absent or empty delimiter means a blank.
  return std::string(1, delimiter && !delimiter->empty() ? delimiter->front() : ' ');
}

// The fields of a line: white space compressed, then split at the delimiter,
// with double quotes protecting a delimiter when asked for.
void line_fields(STRING_ARRAY& fields, std::string& line, std::string_view delim, bool quotes) {
  // Compressing first turns a run of blanks or tabs into one blank, so aligned columns split
  // cleanly at a blank delimiter. The caller's line is changed in place.
  COMPRESS_WHITESPACE(line);
  SPLIT_STRING(fields, line,
               {.delimiters = delim, .opening = quotes ? std::optional<std::string_view>("\"") : std::nullopt});
}

// A field as a value; text that is not a number gives a quiet NaN.
wp field_value(std::string_view field) {
  wp value = 0.0;
  STRING_TO_REAL_WP(field, value);
  return value;
}

std::string unit_name(i4 unit) { return trim(UNIT_FILE_NAME(unit).value_or("")); }

// The reading loop shared by both unit readers; `labels` is null for the
// reader without labels.
void read_lines(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i4 unit, std::vector<STRING_ARRAY>* labels, bool header,
                bool by_columns, const std::string& delim) {
  // L is the number of data lines expected and V the number of values on each. A matrix of 3 rows
  // and 10 columns read by columns has L = 10 and V = 3.
  const i8 L = by_columns ? matrix.columns() : matrix.rows();
  const i8 V = by_columns ? matrix.rows() : matrix.columns();
  // Addresses value k of line p whichever way the matrix is filled, so the rest of the loop need
  // not know the orientation.
  auto at = [&](i8 p, i8 k) -> wp& { return by_columns ? matrix(k, p) : matrix(p, k); };
  auto spoil_from = [&](i8 p) {
    for (i8 q = p; q <= L; ++q) {
      for (i8 k = 1; k <= V; ++k) at(q, k) = NaN;
    }
  };
  std::string line;
  if (header) {
    const i8 s = UNIT_READ_LINE(unit, line);
    // A missing header is no error when the matrix expects no data lines.
    if (s != IOSTAT_OK && L > 0) {
      EHT_ADD_MESSAGE(eh, {.message = s == IOSTAT_END ? "data file " + unit_name(unit) + " ended after 0 of " +
                                                            INTEGER_I8B_TO_STRING(L) + " lines"
                                                      : "error reading line 1 of data file " + unit_name(unit),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      spoil_from(1);
      return;
    }
  }
  STRING_ARRAY fields;
  // u is the field count of the first line, e its surplus over V when labels are wanted, and f the
  // number of leading fields to pass over before the values.
  i8 u = 0, f = 0, e = 0;
  for (i8 p = 1; p <= L; ++p) {
    const i8 s = UNIT_READ_LINE(unit, line);
    if (s != IOSTAT_OK) {
      EHT_ADD_MESSAGE(eh, {.message = s == IOSTAT_END ? "data file " + unit_name(unit) + " ended after " +
                                                            INTEGER_I8B_TO_STRING(p - 1) + " of " +
                                                            INTEGER_I8B_TO_STRING(L) + " lines"
                                                      : "error reading line " + INTEGER_I8B_TO_STRING(p) +
                                                            " of data file " + unit_name(unit),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      spoil_from(p);
      return;
    }
    line_fields(fields, line, delim, true);
    const i8 n = fields.SAT_SIZE();
    if (p == 1) {
      u = n;
      // The surplus can be negative on a short line, so f is held at 0. Without labels f is also
      // 0, and surplus fields at the end of the line are ignored.
      e = labels != nullptr ? u - V : 0;
      f = std::max<i8>(e, 0);
    } else if (n != u) {
      EHT_ADD_MESSAGE(eh, {.message = "number of words read in changed from " + INTEGER_I8B_TO_STRING(u) + " to " +
                                      INTEGER_I8B_TO_STRING(n) + " at line " + INTEGER_I8B_TO_STRING(p),
                           .etype = ETYPE_INTERNAL});
      // Lines before p keep their values; line p and those after it become NaN.
      spoil_from(p);
      return;
    }
    if (labels != nullptr) {
      STRING_ARRAY& lab = (*labels)[static_cast<std::size_t>(p - 1)];
      // The list has at least one element, so a line without labels still ends up with one empty
      // text.
      lab.SAT_RESIZE(eh, e >= 2 ? e : 1, 0);
      if (eh.terminate) return;
      if (e < 1) {
        lab.element(1).TEXT = std::string();
      } else {
        for (i8 k = 1; k <= e; ++k) lab.element(k).TEXT = trim(fields.text(k));
      }
    }
    // With V = 3, u = 5 and labels, f is 2 and fields 3 to 5 become the values. With u = 2, f is
    // 0, fields 1 and 2 are stored, and the loop after next sets value 3 to NaN.
    const i8 last = std::min(u, V + f);
    i8 k = 1;
    for (i8 j = f + 1; j <= last; ++j, ++k) at(p, k) = field_value(fields.text(j));
    for (; k <= V; ++k) at(p, k) = NaN;
  }
}

// Opens the file and counts its lines and fields; the unit is left rewound.
bool open_and_measure(ERROR_HANDLER& eh, std::string_view file_name, const std::string& delim, bool header,
                      std::optional<i8> scan_lines, i4& unit, i8& lines, i8& fields) {
  // On failure no unit is open, so the callers return without closing one.
  if (UNIT_OPEN_NEW(unit, {.file = file_name, .form = "formatted", .access = "sequential", .action = "read",
                           .status = "old"}) != IOSTAT_OK) {
    EHT_ADD_MESSAGE(eh, {.message = "unable to open data file: " + trim(file_name),
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    return false;
  }
  // COUNT_UNIT_LINES counts the header too, so it is taken off here. The lower bound of 0 covers
  // an empty file, where the count would be -1.
  lines = std::max<i8>(COUNT_UNIT_LINES(unit) - (header ? 1 : 0), 0);
  fields = COUNT_UNIT_FIELDS(unit, scan_lines, delim);
  return true;
}

bool shape_matrix(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i8 lines, i8 values, bool by_columns,
                  const char* routine) {
  const i8 rows = by_columns ? values : lines;
  const i8 cols = by_columns ? lines : values;
  std::vector<wp> elements;
  // The elements are allocated apart from the matrix, which stays unallocated if this fails; on
  // success adopt takes them over with both lower bounds at 1.
  if (!try_allocate_elements(elements, rows * cols)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = rows * cols, .routine = routine});
    return false;
  }
  matrix.adopt(std::move(elements), rows, cols, 1, 1);
  return true;
}

}  // namespace

void READ_REAL_ARRAY_FROM_UNITNO(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i4 unitno, std::optional<bool> header,
                                 std::optional<bool> by_columns, std::optional<std::string_view> delimiter) {
  MIV_ROUTINE(eh, "READ_REAL_ARRAY_FROM_UNITNO");
  read_lines(eh, matrix, unitno, nullptr, header.value_or(true), by_columns.value_or(true),
             delimiter_char(delimiter));
}

void READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO(ERROR_HANDLER& eh, fmatrix<wp>& matrix, i4 unitno,
                                                 std::optional<std::vector<STRING_ARRAY>>& labels,
                                                 std::optional<bool> header, std::optional<bool> by_columns,
                                                 std::optional<std::string_view> delimiter) {
  MIV_ROUTINE(eh, "READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO");
  const bool bc = by_columns.value_or(true);
  const i8 L = bc ? matrix.columns() : matrix.rows();
  // A list that is already long enough is kept, and its elements beyond L are not touched.
  if (!labels || static_cast<i8>(labels->size()) < L) {
    if (!allocation_permitted(static_cast<std::size_t>(L) * sizeof(STRING_ARRAY))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = L, .routine = "READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO"});
      return;
    }
    if (!labels) labels.emplace();
    labels->resize(static_cast<std::size_t>(L));
  }
  read_lines(eh, matrix, unitno, &*labels, header.value_or(true), bc, delimiter_char(delimiter));
}

void READ_REAL_ARRAY_FROM_FILE(ERROR_HANDLER& eh, fmatrix<wp>& matrix, std::string_view file_name,
                               std::optional<bool> header, std::optional<bool> by_columns,
                               std::optional<i8> scan_lines, std::optional<std::string_view> delimiter) {
  MIV_ROUTINE(eh, "READ_REAL_ARRAY_FROM_FILE");
  matrix.release();
  const std::string delim = FILE_DELIMITER(file_name, delimiter);
  // by_columns defaults to false here but to true in the unit readers, so the settled values must
  // be passed on explicitly.
  const bool hd = header.value_or(true), bc = by_columns.value_or(false);
  i4 unit = -1;
  i8 lines = 0, fields = 0;
  if (!open_and_measure(eh, file_name, delim, hd, scan_lines, unit, lines, fields)) return;
  if (shape_matrix(eh, matrix, lines, fields, bc, "READ_REAL_ARRAY_FROM_FILE")) {
    READ_REAL_ARRAY_FROM_UNITNO(eh, matrix, unit, hd, bc, delim);
  }
  // Reached whether or not the allocation worked, so the unit is closed either way.
  UNIT_CLOSE(unit);
}

void READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE(ERROR_HANDLER& eh, fmatrix<wp>& matrix, std::string_view file_name,
                                               std::optional<std::vector<STRING_ARRAY>>& labels,
                                               std::optional<bool> header, std::optional<bool> by_columns,
                                               std::optional<i8> scan_lines, std::optional<i8> nlabels,
                                               std::optional<std::string_view> delimiter) {
  MIV_ROUTINE(eh, "READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE");
  matrix.release();
  const std::string delim = FILE_DELIMITER(file_name, delimiter);
  const bool hd = header.value_or(true), bc = by_columns.value_or(false);
  i4 unit = -1;
  i8 lines = 0, fields = 0;
  if (!open_and_measure(eh, file_name, delim, hd, scan_lines, unit, lines, fields)) return;
  // With 5 fields on the widest line and nlabels 2, the matrix gets 3 values per line. The reader
  // is not told nlabels: it finds the 2 labels again as the surplus of fields over values.
  const i8 values = std::max<i8>(fields - nlabels.value_or(1), 0);
  if (shape_matrix(eh, matrix, lines, values, bc, "READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_FILE")) {
    READ_REAL_ARRAY_WITH_ROW_LABELS_FROM_UNITNO(eh, matrix, unit, labels, hd, bc, delim);
  }
  UNIT_CLOSE(unit);
}

i8 COUNT_UNIT_LINES(i4 unitno) {
  i8 n = 0;
  std::string line;
  while (UNIT_READ_LINE(unitno, line) == IOSTAT_OK) ++n;
  UNIT_REWIND(unitno);
  return n;
}

i8 COUNT_UNIT_FIELDS(i4 unitno, std::optional<i8> scan_lines, std::optional<std::string_view> delimiter) {
  const std::string delim = delimiter_char(delimiter);
  const i8 limit = scan_lines.value_or(-1);
  i8 most = 0, read = 0;
  std::string line;
  STRING_ARRAY fields;
  // The limit is tested before the read, so no line beyond it is consumed.
  while ((limit <= 0 || read < limit) && UNIT_READ_LINE(unitno, line) == IOSTAT_OK) {
    ++read;
    line_fields(fields, line, delim, false);
    most = std::max(most, fields.SAT_SIZE());
  }
  UNIT_REWIND(unitno);
  return most;
}

std::string FILE_DELIMITER(std::string_view file_name, std::optional<std::string_view> delimiter) {
  // The text is returned whole; its first character is picked later by delimiter_char.
  if (delimiter) return std::string(*delimiter);
  std::string ext;
  SPLIT_FILE_NAME(file_name, nullptr, nullptr, &ext);
  TO_LOWER(ext);
  return text_eq(ext, "csv") ? "," : " ";
}

}  // namespace miv
