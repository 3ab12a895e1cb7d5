// Holds L_GETGIV_READ_GRM, L_GETGIV_READ_DENSE_GIV, L_GETGIV_READ_SPARSE_GIV,
//   READ_SPARSE_MATRIX_FROM_UNITNO, READ_DENSE_MATRIX_FROM_UNITNO,
//   READ_DIAGONAL_MATRIX_FROM_UNITNO, READ_MATRIX_FROM_RGRM_UNITNO.

#include "relmat/user_matrices/matrix_readers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/fileio/file_names.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "relmat/user_matrices/grm_files.hpp"

namespace miv {
namespace {

// Loads relationship matrices into memory as triplets, a packed lower triangle or a bare diagonal.
// The L_GETGIV entry points open the unit, let the header step settle the file kind and the first
// value, hand both to one of the unit readers and close the unit. The header step may already have
// consumed the first value, so the readers store it themselves and carry on after it. Failures
// travel through the shared handler: once eh.terminate is set, the later steps are skipped. The
// .rgrm reader differs in opening its file by name and closing it itself.
constexpr i8 RGRM_BLOCK_WORDS = 5000;
// Both the record length given to the open and the step from block to block in the size
// arithmetic, so the two must stay equal.
constexpr i8 RGRM_BLOCK_BYTES = 4 * RGRM_BLOCK_WORDS;

// Grow-only: an array long enough is left alone, a shorter one grows to the
// larger of `size` and twice its length (new elements 0).
template <class T>
bool grow(ERROR_HANDLER& eh, fvector<T>& a, i8 size) {
  if (a.allocated() && a.size() >= size) return true;
  if constexpr (std::is_same_v<T, wp>)
    REALLOCATE_REAL_WP_1D(eh, a, {.new_size = size, .keep = true, .exact = false, .fill = T{}});
  else
    REALLOCATE_INTEGER_I8B_1D(eh, a, {.new_size = size, .keep = true, .exact = false, .fill = T{}});
  return !eh.terminate;
}

// Only records the terminating error; the unit stays open, and closing it is left to the entry
// point that opened it.
void read_failed(ERROR_HANDLER& eh, std::string_view name, i8 line) {
  const std::string path(name);
  EHT_ADD_MESSAGE(eh, {.message = "unable to read from " + DESCRIBE_FILE(&path) + ", attempting to read line " +
                                  INTEGER_I8B_TO_STRING(line),
                       .etype = ETYPE_ERROR, .ecode = ehc_io_error, .terminate = true});
}

// Without a have_first flag, a non-null `first` counts as given; with one, the flag decides.
bool first_given(const bool* have_first, const wp* first) { return first && (!have_first || *have_first); }

// Setting the unit to -1 makes a second call harmless, and a unit that was never opened passes
// through untouched.
void close_unit(i4& unit) {
  if (unit > 0) UNIT_CLOSE(unit);
  unit = -1;
}

// The values of a free-format read of count reals into values(from ...).
i8 read_reals(i4 unit, fvector<wp>& values, i8 from, i8 count, std::vector<READ_TARGET>& targets) {
  // The caller's vector is emptied and refilled, so reading row after row reuses its storage. The
  // targets refer to elements of `values`, which must therefore be long enough beforehand and must
  // not be reallocated until the read is done.
  targets.clear();
  for (i8 k = 0; k < count; ++k) targets.emplace_back(values(from + k));
  return UNIT_READ_FREE(unit, targets);
}

// An entry given twice with different values would be taken as the later
// one without a word: an error names the two lines (the earliest pair of
// such lines of the file).  A repeat with the same value is harmless.
void report_repeated_entries(ERROR_HANDLER& eh, i8 nnz, const fvector<i8>& rows, const fvector<i8>& cols,
                             const fvector<wp>& values, const std::vector<i8>& line_of, std::string_view name) {
  std::vector<i8> order(static_cast<std::size_t>(nnz));
  for (i8 k = 0; k < nnz; ++k) order[static_cast<std::size_t>(k)] = k + 1;
  // Sorting entry numbers rather than the entries leaves the arrays in file order. Stability
  // matters: equal positions stay in order of entry, so in each neighbouring pair below a is the
  // earlier line and b the later.
  std::stable_sort(order.begin(), order.end(), [&](i8 a, i8 b) {
    return rows(a) != rows(b) ? rows(a) < rows(b) : cols(a) < cols(b);
  });
  i8 first = 0, second = 0;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const i8 a = order[k - 1], b = order[k];
    if (rows(a) != rows(b) || cols(a) != cols(b)) continue;
    // NaN differs from itself, so two NaN entries need their own test to pass as a harmless
    // repeat.
    const bool same = values(a) == values(b) || (std::isnan(values(a)) && std::isnan(values(b)));
    // Comparing neighbours is enough, since a group of repeats that are not all equal has two
    // neighbours that differ. The pair with the smallest later entry wins: if entries 2, 5 and 7
    // share a position with values 0.5, 0.5 and 0.6, then 5 and 7 are reported.
    if (!same && (second == 0 || b < second)) {
      first = a;
      second = b;
    }
  }
  if (second == 0) return;
  const std::string path(name);
  EHT_ADD_MESSAGE(eh, {.message = "row " + INTEGER_I8B_TO_STRING(rows(first)) + ", column " +
                                  INTEGER_I8B_TO_STRING(cols(first)) + " of " + DESCRIBE_FILE(&path) +
                                  " is given twice with different values: " + REAL_WP_TO_STRING(values(first), std::nullopt, true) +
                                  " on line " + INTEGER_I8B_TO_STRING(line_of[static_cast<std::size_t>(first - 1)]) +
                                  " and " + REAL_WP_TO_STRING(values(second), std::nullopt, true) + " on line " +
                                  INTEGER_I8B_TO_STRING(line_of[static_cast<std::size_t>(second - 1)]),
                       .etype = ETYPE_ERROR, .ecode = ehc_invalid_input, .terminate = true});
}

}  // namespace

void READ_SPARSE_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8& nnz, fvector<i8>& rows, fvector<i8>& cols,
                                    fvector<wp>& values, i8& n, const bool* have_first, const wp* first,
                                    std::string_view name, bool refuse_repeats) {
  MIV_ROUTINE(eh, "READ_SPARSE_MATRIX_FROM_UNITNO");
  if (!grow(eh, values, 1000) || !grow(eh, rows, 1000) || !grow(eh, cols, 1000)) return;
  nnz = 0;
  n = 0;
  if (first_given(have_first, first)) {
    nnz = 1;
    n = 1;
    rows(1) = 1;
    cols(1) = 1;
    values(1) = *first;
  }
  // The data line of each entry kept (from 1), for the test of repeats.
  std::vector<i8> line_of(refuse_repeats ? static_cast<std::size_t>(nnz) : 0, 1);
  for (i8 line = nnz + 1;; ++line) {
    i8 i = 0, j = 0;
    wp v = 0.0;
    const i8 status = UNIT_READ_FREE(unit, {i, j, v});
    if (status == IOSTAT_END) break;
    if (status != 0) return read_failed(eh, name, nnz);
    if (v == 0.0 && i != j) continue;  // off-diagonal zeros are not kept; NaN is
    ++nnz;
    if (!grow(eh, values, nnz) || !grow(eh, rows, nnz) || !grow(eh, cols, nnz)) return;
    rows(nnz) = i;
    cols(nnz) = j;
    values(nnz) = v;
    if (refuse_repeats) line_of.push_back(line);
    // The order follows row indices of kept entries only; neither a column index nor a dropped
    // zero raises it.
    n = std::max(n, i);
  }
  if (refuse_repeats) report_repeated_entries(eh, nnz, rows, cols, values, line_of, name);
}

void READ_DENSE_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8 file_kind, i8& n, fvector<wp>& values,
                                   const bool* have_first, const wp* first, std::string_view name) {
  MIV_ROUTINE(eh, "READ_DENSE_MATRIX_FROM_UNITNO");
  // 1275 = 50 * 51 / 2, the packed triangle of order 50, so small matrices need no regrowth. It
  // also guarantees room for the first value.
  if (!grow(eh, values, 1275)) return;
  i8 h = 0;
  if (first_given(have_first, first)) {
    values(1) = *first;
    h = 1;
  }
  n = h;
  std::vector<READ_TARGET> targets;
  // Row i takes i numbers, placed from i(i-1)/2 + 1: row 3 fills elements 4 to 6. The triangle
  // grows before the read because the numbers go straight into it, and n moves only after a
  // complete row. The loop ends only by returning, so negative kinds never reach the code below.
  if (file_kind < 0) {
    for (i8 i = h + 1;; ++i) {
      if (!grow(eh, values, i * (i + 1) / 2)) return;
      const i8 status = read_reals(unit, values, i * (i - 1) / 2 + 1, i, targets);
      if (status == IOSTAT_END) return;
      if (status != 0) return read_failed(eh, name, i);
      n = i;
    }
  }
  if (file_kind >= 3 && file_kind <= 5) {
    const std::size_t w = file_kind == 3 ? 4 : 8;
    std::vector<unsigned char> row;
    if (!try_allocate_elements(row, static_cast<i8>(50 * w))) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = 50});
      return;
    }
    // Record i holds the i values of row i. The byte buffer at least doubles when it is too short,
    // which keeps reallocations few as the rows lengthen.
    for (i8 i = h + 1;; ++i) {
      if (static_cast<std::size_t>(i) * w > row.size() &&
          !allocate_work_elements(eh, row, static_cast<i8>(std::max<std::size_t>(i * w, 2 * row.size()))))
        return;
      const i8 status = UNIT_READ_RECORD(unit, row.data(), static_cast<std::size_t>(i) * w);
      if (status == IOSTAT_END) return;
      if (status != 0) return read_failed(eh, name, i);
      if (!grow(eh, values, i * (i + 1) / 2)) return;
      const i8 at = i * (i - 1) / 2;
      for (i8 k = 0; k < i; ++k) {
        if (w == 4) {
          // The buffer holds raw bytes, so each value is copied out bytewise instead of being read
          // through a cast pointer.
          sp x;
          std::memcpy(&x, row.data() + 4 * k, 4);
          values(at + k + 1) = static_cast<wp>(x);
        } else {
          std::memcpy(&values(at + k + 1), row.data() + 8 * k, 8);
        }
      }
      n = i;
    }
  }
  // The whole packed triangle of order file_kind.
  const i8 k = file_kind;
  const i8 total = k * (k + 1) / 2;
  if (!grow(eh, values, total)) return;
  // Zeros go in first because a grown array may still hold older numbers. A file that ends early
  // then leaves its missing elements 0, and n is the full order all the same. For order 3 with a
  // first value, elements 2 to 6 are cleared and 5 numbers are requested.
  for (i8 p = h + 1; p <= total; ++p) values(p) = 0.0;
  n = k;
  const i8 status = total > h ? read_reals(unit, values, h + 1, total - h, targets) : 0;
  if (status != 0 && status != IOSTAT_END) read_failed(eh, name, h);
}

void READ_DIAGONAL_MATRIX_FROM_UNITNO(ERROR_HANDLER& eh, i4 unit, i8 /*file_kind*/, i8& n, fvector<wp>& values,
                                      const bool* have_first, const wp* first, std::string_view name) {
  MIV_ROUTINE(eh, "READ_DIAGONAL_MATRIX_FROM_UNITNO");
  if (!grow(eh, values, 1000)) return;
  n = 0;
  if (first_given(have_first, first)) {
    values(1) = *first;
    n = 1;
  }
  for (;;) {
    // n counts the line being attempted, so it is right for the error text; at the end of the file
    // the attempt is taken back.
    ++n;
    wp v = 0.0;
    const i8 status = UNIT_READ_FREE(unit, {v});
    if (status == IOSTAT_END) {
      --n;
      return;
    }
    if (status != 0) return read_failed(eh, name, n);
    if (!grow(eh, values, n)) return;
    values(n) = v;
  }
}

void READ_MATRIX_FROM_RGRM_UNITNO(ERROR_HANDLER& eh, std::string_view name, i8& n, fvector<wp>& values,
                                  wp& log_det, i8& groups) {
  MIV_ROUTINE(eh, "READ_MATRIX_FROM_RGRM_UNITNO");
  n = 0;
  const std::string path = trim(name);
  std::vector<sp> block;
  if (!allocate_work_elements(eh, block, RGRM_BLOCK_WORDS)) return;
  i4 unit = -1;
  i8 size = -1;
  // The size is asked for only after a successful open, so a failure there leaves an open unit
  // that has to be closed.
  if (UNIT_OPEN_NEW(unit, {.file = path, .form = "unformatted", .access = "direct", .action = "read",
                           .status = "old", .recl = RGRM_BLOCK_BYTES}) != 0 ||
      UNIT_FILE_SIZE(unit, size) != 0) {
    if (unit > 0) UNIT_CLOSE(unit);
    EHT_ADD_MESSAGE(eh, {.message = "unable to open file " + path, .etype = ETYPE_INTERNAL, .terminate = true});
    return;
  }
  // Block b (from 1) holds the words 5000(b-1)+1 ...; the last may be short.
  i8 loaded = 0;
  const auto load = [&](i8 b) {
    // A file of 50000 bytes has blocks of 20000, 20000 and 10000 bytes. A negative result means
    // the block starts past the end of the file.
    const i8 bytes = std::min(RGRM_BLOCK_BYTES, size - (b - 1) * RGRM_BLOCK_BYTES);
    if (bytes < 0 || UNIT_READ_DIRECT(unit, b, block.data(), static_cast<std::size_t>(bytes)) != 0) {
      EHT_ADD_MESSAGE(eh, {.message = "unable to read from file " + path, .etype = ETYPE_ERROR, .terminate = true});
      return false;
    }
    loaded = b;
    return true;
  };
  if (!load(1)) return close_unit(unit);

  const i8 words = size / 4;
  // With order m and h header words the file has 4(m(m+1)/2 + h) bytes, half of which is m*m + m +
  // 2h. For m = 100 and h = 3 that is 20212 bytes, giving 10104.5 here, a root of about 100.5 and
  // order 100. The words left over beside the triangle are the header.
  const sp root_arg = static_cast<sp>(static_cast<sp>(size) * 0.5f - 1.5f);
  const i8 order = root_arg > 0.0f ? static_cast<i8>(std::sqrt(root_arg)) : 0;
  const i8 triangle = order * (order + 1) / 2;
  const i8 header_words = words - triangle;
  const i8 claimed = words >= 1 ? static_cast<i8>(std::llround(block[0])) : 0;
  // Without header words there is no stated order to compare with, so the size alone decides.
  if (header_words < 0 || header_words > 3 || (header_words >= 1 && claimed != order)) {
    EHT_ADD_MESSAGE(eh, {.message = "unexpected format in file " + path + ", expected " +
                                    INTEGER_I8B_TO_STRING(order) + " records, file claims to contain " +
                                    INTEGER_I8B_TO_STRING(claimed),
                         .etype = ETYPE_ERROR, .terminate = true});
    return close_unit(unit);
  }
  log_det = 0.0;
  groups = 0;
  // The header words have fixed places: the order, then the groups, then the log-determinant. A
  // later one is present only with those before it.
  if (header_words >= 2) groups = static_cast<i8>(block[1]);
  if (header_words == 3) log_det = static_cast<wp>(block[2]);
  if (!grow(eh, values, triangle)) return close_unit(unit);
  // Words are visited in ascending order, so each block is loaded once. With three header words, p
  // = 4997 is word 5000, the first word of block 2.
  for (i8 p = 0; p < triangle; ++p) {
    const i8 word = header_words + p;  // from 0
    const i8 b = word / RGRM_BLOCK_WORDS + 1;
    if (b != loaded && !load(b)) return close_unit(unit);
    values(p + 1) = static_cast<wp>(block[static_cast<std::size_t>(word % RGRM_BLOCK_WORDS)]);
  }
  // Set last, so that n stays 0 after any failure above.
  n = order;
  close_unit(unit);
}

namespace {

// The number of fields of the next line of the unit that is not blank
// (fields are separated by blanks, tabs or commas), -1 at the end of the
// file.  The lines are consumed.
i8 fields_of_next_line(i4 unit) {
  std::string line;
  i8 fields = 0;
  // Blank lines are passed over, as the free-format reads pass them.
  while (fields == 0) {
    if (UNIT_READ_LINE(unit, line) != 0) return -1;
    bool in_field = false;
    for (const char c : line) {
      // Counting the carriage return as a separator keeps a line ending of CR LF from adding a
      // field, and lets a line holding only that pass as blank.
      const bool separator = c == ' ' || c == '\t' || c == ',' || c == '\r';
      if (!separator && !in_field) ++fields;
      in_field = !separator;
    }
  }
  return fields;
}

}  // namespace

void L_GETGIV_READ_GRM(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, i8& form_code, i8 skip,
                       std::string_view name, GIV_MATRIX_READ& m) {
  MIV_ROUTINE(eh, "L_GETGIV_READ_GRM");
  // The readers never shrink an array, so storage from an earlier matrix is dropped here.
  m.values.release();
  m.rows.release();
  m.cols.release();
  m.diagonal = false;
  m.n = 0;
  m.nnz = 0;
  i4 unit = -1;
  bool rgrm = false;
  L_OPEN_GRM_FILE(eh, unit, name, file_kind, nullptr, &form_code, &rgrm);
  if (eh.terminate) return close_unit(unit);
  // A .rgrm name is only marked by the opener, so there is no unit to close on this path.
  if (rgrm) {
    READ_MATRIX_FROM_RGRM_UNITNO(eh, name, m.n, m.values, m.log_det, groups);
    return;
  }
  m.log_det = ldet_default;
  // The header step overwrites the kind, the groups and the log-determinant, so the starting
  // values are kept for a second pass over the same file.
  const i8 kind_asked = file_kind;
  const i8 groups_given = groups;
  GRM_FIRST_LINE first;
  L_GETGIV_PROCESS_FILE_HEADER(eh, unit, skip, file_kind, groups, m.log_det, first, "GRM", name);
  // One number on the first line is a diagonal only when the next line holds
  // one number too: the second row of a lower triangle holds two.  Any other
  // count fits neither form.  The file is read again from its start.
  bool dense = false;
  if (!eh.terminate && file_kind == -1 && first.count == 1) {
    // This consumes the line, which is why the file is rewound afterwards. The result is 2 for a
    // lower triangle, 1 for a diagonal and -1 when no line follows, which leaves a diagonal of
    // order 1.
    const i8 second = fields_of_next_line(unit);
    if (second > 2) {
      EHT_ADD_MESSAGE(eh, {.message = "the second line of values of " + trim(name) + " holds " +
                                      INTEGER_I8B_TO_STRING(second) +
                                      " values: a diagonal matrix holds one value to a line, a lower triangle two "
                                      "values on its second line",
                           .etype = ETYPE_ERROR, .ecode = ehc_io, .terminate = true});
      return close_unit(unit);
    }
    dense = second == 2;
    if (UNIT_REWIND(unit) != 0) {
      read_failed(eh, name, 2);
      return close_unit(unit);
    }
    // The second header pass has to start from the same state as the first, otherwise it would see
    // the kind -1 the first one set.
    file_kind = kind_asked;
    groups = groups_given;
    m.log_det = ldet_default;
    first = GRM_FIRST_LINE{};
    L_GETGIV_PROCESS_FILE_HEADER(eh, unit, skip, file_kind, groups, m.log_det, first, "GRM", name);
    if (!eh.terminate && dense)
      READ_DENSE_MATRIX_FROM_UNITNO(eh, unit, std::min<i8>(file_kind, -1), m.n, m.values, &first.have_first,
                                    &first.first, name);
    if (dense) return close_unit(unit);
  }
  if (!eh.terminate) {
    if (file_kind == 0) {
      READ_SPARSE_MATRIX_FROM_UNITNO(eh, unit, m.nnz, m.rows, m.cols, m.values, m.n, &first.have_first,
                                     &first.first, name, true);
    } else if (file_kind == -1 && first.count == 1) {
      // Dense text starting with a single number has already returned above, so what arrives here
      // is a diagonal.
      m.diagonal = true;
      READ_DIAGONAL_MATRIX_FROM_UNITNO(eh, unit, file_kind, m.n, m.values, &first.have_first, &first.first, name);
    } else {
      READ_DENSE_MATRIX_FROM_UNITNO(eh, unit, file_kind, m.n, m.values, &first.have_first, &first.first, name);
    }
  }
  close_unit(unit);
}

void L_GETGIV_READ_DENSE_GIV(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, bool& alternative,
                             i8 skip, std::string_view name, GIV_MATRIX_READ& m) {
  MIV_ROUTINE(eh, "L_GETGIV_READ_DENSE_GIV");
  m.values.release();
  m.n = 0;
  m.log_det = ldet_default;
  i4 unit = -1;
  L_OPEN_GRM_FILE(eh, unit, name, file_kind, &alternative);
  // With `alternative` set, an opened unit belongs to the matching G file and not to the inverse,
  // so it is closed unread.
  if (!alternative && !eh.terminate && file_kind != 0) {
    GRM_FIRST_LINE first;
    L_GETGIV_PROCESS_FILE_HEADER(eh, unit, skip, file_kind, groups, m.log_det, first, ".GIV", name);
    if (!eh.terminate)
      READ_DENSE_MATRIX_FROM_UNITNO(eh, unit, file_kind, m.n, m.values, &first.have_first, &first.first, name);
  }
  close_unit(unit);
}

void L_GETGIV_READ_SPARSE_GIV(ERROR_HANDLER& eh, wp ldet_default, i8& file_kind, i8& groups, bool& alternative,
                              i8 skip, std::string_view name, GIV_MATRIX_READ& m) {
  MIV_ROUTINE(eh, "L_GETGIV_READ_SPARSE_GIV");
  m.rows.release();
  m.cols.release();
  m.nnz = 0;
  m.n = 0;
  m.log_det = ldet_default;
  // The caller's kind is discarded. The opener may then set a binary kind from the extension, and
  // the header step may set -1 for dense text; hence kind 0 is tested after each, and on a
  // mismatch the new kind is handed back.
  file_kind = 0;
  i4 unit = -1;
  L_OPEN_GRM_FILE(eh, unit, name, file_kind, &alternative);
  if (!alternative && !eh.terminate && file_kind == 0) {
    m.log_det = ldet_default;
    GRM_FIRST_LINE first;
    L_GETGIV_PROCESS_FILE_HEADER(eh, unit, skip, file_kind, groups, m.log_det, first, ".GIV", name);
    if (!eh.terminate && file_kind == 0)
      READ_SPARSE_MATRIX_FROM_UNITNO(eh, unit, m.nnz, m.rows, m.cols, m.values, m.n, &first.have_first,
                                     &first.first, name);
  }
  close_unit(unit);
}

}  // namespace miv
