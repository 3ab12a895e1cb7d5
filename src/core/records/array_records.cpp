/*
 * Carries vectors, matrices and texts through a unit as a flag, then bounds, then data, and builds
 * file names with a given extension. Small templates choose between binary and free format, so
 * both forms share one control path per item. Writers go from write_flag through write_dim, which
 * settles the bounds, to write_values. Array readers run read_flag, read_dim and elements_present
 * before they allocate, and fetch the data last. The status and the unit's position link one call
 * to the next, so items must be read in the order and form in which they were written.
 */
#include "core/records/array_records.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/base/alloc_point.hpp"
#include "core/base/ftext.hpp"
#include "core/fileio/unit_free_format.hpp"
#include "core/fileio/units.hpp"

namespace miv {
namespace {

// The binary form is little-endian; the payloads are written from memory.
static_assert(std::endian::native == std::endian::little, "array records assume a little-endian host");

// All bits are set, so the lowest-bit test in read_flag sees this as true.
constexpr std::int32_t FLAG_TRUE = -1;
constexpr std::int32_t FLAG_FALSE = 0;

// Declared early because elements_present needs it before its definition among the shape helpers.
i8 bytes_of(i8 count, std::size_t each);

// ---------------------------------------------------------------------------
// Record transfers of one item, in either form.  A free-format record is one
// line of values (the flag as T or F); the reader takes values across lines.

template <class T>
i8 write_values(i4 unit, bool unformatted, const T* v, std::size_t n) {
  if (unformatted) return UNIT_WRITE_RECORD(unit, v, n * sizeof(T));
  std::vector<FORMAT_VALUE> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.emplace_back(v[i]);
  return UNIT_WRITE_FREE(unit, items);
}

i8 write_flag(i4 unit, bool unformatted, bool flag) {
  if (unformatted) {
    const std::int32_t v = flag ? FLAG_TRUE : FLAG_FALSE;
    return UNIT_WRITE_RECORD(unit, &v, sizeof v);
  }
  // The value is passed as a bool, not as FLAG_TRUE or FLAG_FALSE, so that it travels as a letter
  // rather than a number.
  return UNIT_WRITE_FREE(unit, {flag});
}

i8 write_text(i4 unit, bool unformatted, std::string_view text) {
  if (unformatted) return UNIT_WRITE_RECORD(unit, text.data(), text.size());
  // The line holds exactly the text, as the descriptor (An) writes it.
  return UNIT_WRITE(unit, text);
}

// Sets the status as well as the message, so a caller only has to return after it.
void damaged(ERROR_HANDLER& eh, i8& status, i4 unit, const std::string& what) {
  status = IOERR_CORRUPT_RECORD;
  EHT_ADD_MESSAGE(eh, {.message = "array record on unit " + std::to_string(unit) + " is damaged: " + what,
                       .etype = ETYPE_WARNING,
                       .ecode = ehc_io_error,
                       .terminate = false});
}

void allocation_failed(ERROR_HANDLER& eh, i8& status) {
  status = IOERR_NO_MEMORY;
  EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail});
}

// The length of the next unformatted record; framing that the unit refuses is
// reported like any other damage.
i8 next_length(ERROR_HANDLER& eh, i8& status, i4 unit, i8& len) {
  // For the elements this length is asked for twice, by elements_present and again by read_values,
  // which relies on the query leaving the record unread.
  status = UNIT_NEXT_RECORD_LENGTH(unit, len);
  if (status == IOERR_CORRUPT_RECORD) damaged(eh, status, unit, "record framing");
  return status;
}

// A free-format read; a value that is not what the record holds is damage.
template <class T>
i8 read_free(ERROR_HANDLER& eh, i8& status, i4 unit, T* v, std::size_t n, const char* what) {
  std::vector<READ_TARGET> targets;
  targets.reserve(n);
  for (std::size_t i = 0; i < n; ++i) targets.emplace_back(v[i]);
  i8 failed = 0;
  status = UNIT_READ_FREE(unit, targets, &failed);
  // Only an unreadable value counts as damage. Other failures, such as end of file, keep the
  // unit's own status and give no message here.
  if (status == IOERR_BAD_VALUE) damaged(eh, status, unit, std::string("value ") + std::to_string(failed) + " of the " + what);
  return status;
}

// Reads one record that must hold exactly n values of type T.
template <class T>
i8 read_values(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, T* v, std::size_t n, const char* what) {
  if (!unformatted) return read_free(eh, status, unit, v, n, what);
  i8 len = 0;
  if (next_length(eh, status, unit, len) != IOSTAT_OK) return status;
  // The length is compared before the transfer, so a record of another size is not read into v.
  // Three vector bounds, for example, need exactly 24 bytes.
  if (len != static_cast<i8>(n * sizeof(T))) {
    damaged(eh, status, unit,
            std::string(what) + " record of " + std::to_string(len) + " bytes, expected " +
                std::to_string(n * sizeof(T)));
    return status;
  }
  status = UNIT_READ_RECORD(unit, v, n * sizeof(T));
  return status;
}

i8 read_flag(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, bool& flag) {
  // Cleared first, so a failed read leaves the flag false.
  flag = false;
  if (!unformatted) return read_free(eh, status, unit, &flag, 1, "flag");
  std::int32_t v = 0;
  if (read_values(eh, status, unit, true, &v, 1, "flag") != IOSTAT_OK) return status;
  // Only bit 0 decides: -1 and 1 give true, 0 and 2 give false.
  flag = (v & 1) != 0;
  return status;
}

i8 read_integers(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, i8* v, std::size_t n) {
  return read_values(eh, status, unit, unformatted, v, n, "bounds");
}

// Before the elements are allocated: the record that holds them must be
// there with exactly their size (unformatted), or the file must be large
// enough to hold that many values at two characters each (free format).
bool elements_present(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, i8 count, std::size_t each,
                      const std::string& what) {
  // The writers leave out the data record when nothing is carried, so a look at the next length
  // here would inspect the item that follows.
  if (count <= 0) return true;
  if (unformatted) {
    i8 len = 0;
    if (next_length(eh, status, unit, len) != 0) return false;
    // A product too large for an array comes back from bytes_of as -1, which matches no real
    // record length.
    if (bytes_of(count, each) != len) {
      damaged(eh, status, unit, what + " in a record of " + std::to_string(len) + " bytes");
      return false;
    }
    return true;
  }
  i8 size = 0;
  status = UNIT_FILE_SIZE(unit, size);
  if (status != 0) return false;
  // The size is that of the whole file, so this is a coarse upper limit, not an exact count: 100
  // bytes admit at most 50 values. Halving the size, rather than doubling the count, cannot
  // overflow.
  if (count > size / 2) {
    damaged(eh, status, unit, what + " in a file of " + std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Shapes

// One dimension as the writers store it.
struct Dim {
  // last tells how many elements follow in the file, stored_ub how large the reader makes the
  // dimension. They differ only when shrinking is off.
  i8 lb, stored_ub, last;
};

// For bounds 1:10 and last 4 the result is {1, 4, 4} with shrink and {1, 10, 4} without. A last of
// 15 is capped at 10. A last below lb means that no elements are written.
Dim write_dim(bool empty, i8 lb, i8 ub, std::optional<i8> last, bool shrink) {
  if (empty) {
    lb = 1;
    ub = 0;
  }
  const i8 m = last.value_or(ub);
  const i8 written = std::min(m, ub);
  return {lb, shrink ? written : ub, written};
}

// The number of elements from lb to ub (0 when ub < lb), or -1 when it cannot
// be represented.
i8 extent(i8 lb, i8 ub) {
  if (ub < lb) return 0;
  // The difference of two 64-bit bounds can overflow 64 bits, so it is taken in 128. Bounds -2:3
  // give 6, while 0 up to the largest i8 gives one too many and returns -1.
  const __int128 n = static_cast<__int128>(ub) - lb + 1;
  return n > std::numeric_limits<i8>::max() ? -1 : static_cast<i8>(n);
}

// Elements count times bytes each, or -1 beyond what an array can hold.
i8 bytes_of(i8 count, std::size_t each) {
  const __int128 b = static_cast<__int128>(count) * static_cast<__int128>(each);
  return b > std::numeric_limits<std::ptrdiff_t>::max() ? -1 : static_cast<i8>(b);
}

// A dimension as read: the allocated bounds (1..0 when empty) and the count of
// elements carried from the file.
struct ReadDim {
  // n elements are allocated and the first carried of them come from the file. read_dim keeps
  // carried between 0 and n.
  i8 lb = 1, ub = 0, last = 0, n = 0, carried = 0;
};

// b points at three values: lower bound, stored upper bound and last index. For 1, 10, 4 this
// gives n = 10 and carried = 4.
bool read_dim(ERROR_HANDLER& eh, i8& status, i4 unit, const i8* b, const char* which, ReadDim& d) {
  // Capping the last index at the upper bound keeps carried from exceeding n, so the later read
  // cannot run past the allocation.
  d.last = std::min(b[2], b[1]);
  d.n = extent(b[0], b[1]);
  if (d.n < 0) {
    damaged(eh, status, unit, std::string(which) + " bounds " + std::to_string(b[0]) + ":" + std::to_string(b[1]));
    return false;
  }
  d.lb = d.n > 0 ? b[0] : 1;
  d.ub = d.n > 0 ? b[1] : 0;
  // The subtraction cannot overflow: last is at most the upper bound, and the extent up to that
  // bound was found representable above.
  d.carried = d.last >= b[0] ? d.last - b[0] + 1 : 0;
  return true;
}

// The lower bound matters, not just the size: 1:5 passes for 5, but 0:4 fails although it also has
// five elements. An empty dimension passes only for 0.
bool shape_ok(bool empty, i8 lb, i8 ub, i8 expected) {
  return (empty || lb == 1) && (empty ? 0 : ub) == expected;
}

// ---------------------------------------------------------------------------

template <class T>
void write_vector(i8& status, i4 unit, bool unformatted, const fvector<T>& v, std::optional<i8> last,
                  std::optional<bool> shrink) {
  if (status != 0) return;
  status = write_flag(unit, unformatted, v.allocated());
  if (status != 0 || !v.allocated()) return;
  const Dim d = write_dim(v.empty(), v.lbound(), v.ubound(), last, shrink.value_or(true));
  const i8 b[3] = {d.lb, d.stored_ub, d.last};
  status = write_values(unit, unformatted, b, 3);
  // With no elements to carry, the item ends after its bounds. The reader finds carried = 0 from
  // the same bounds and expects no further record.
  if (status != 0 || d.last < d.lb) return;
  status = write_values(unit, unformatted, v.data(), static_cast<std::size_t>(d.last - d.lb + 1));
}

template <class T>
void read_vector(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fvector<T>& v, i8* last_read,
                 std::optional<i8> expected_upper) {
  // Released before the status is tested, so a call skipped because of an earlier failure does not
  // leave old data in the output.
  v.release();
  if (last_read != nullptr) *last_read = 0;
  if (status != 0) return;
  bool flag = false;
  if (read_flag(eh, status, unit, unformatted, flag) != 0 || !flag) return;
  i8 b[3] = {};
  if (read_integers(eh, status, unit, unformatted, b, 3) != 0) return;
  ReadDim d;
  if (!read_dim(eh, status, unit, b, "vector", d)) return;
  // Set as soon as the bounds are accepted, so it can be non-zero even when the elements then fail
  // to arrive.
  if (last_read != nullptr) *last_read = d.last;
  // The elements must be there before anything is allocated for them.
  if (!elements_present(eh, status, unit, unformatted, d.carried, sizeof(T),
                        "elements " + std::to_string(b[0]) + ":" + std::to_string(d.last))) {
    return;
  }
  std::vector<T> elements;
  // elements_present vouches only for the carried elements. After a write without shrink, n can be
  // larger than that, so the full size needs its own checks.
  if (bytes_of(d.n, sizeof(T)) < 0 || !try_allocate_elements(elements, d.n)) {
    allocation_failed(eh, status);
    return;
  }
  // The storage is handed over before the read, so the values land in place. If that read fails, v
  // stays allocated, and the caller must go by the status.
  v.adopt(std::move(elements), d.lb);
  status = 0;
  if (d.carried > 0) read_values(eh, status, unit, unformatted, v.data(), static_cast<std::size_t>(d.carried), "elements");
  // A mismatch sets status 1 but keeps the vector. An item with a false flag has already returned
  // above and is not tested against the expected bound.
  if (status == 0 && expected_upper && !shape_ok(v.empty(), v.lbound(), v.ubound(), *expected_upper)) status = 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Vectors

void WRITE_INTEGER_VECTOR(i8& status, i4 unit, bool unformatted, const fvector<i8>& vector, std::optional<i8> last,
                          std::optional<bool> shrink) {
  write_vector(status, unit, unformatted, vector, last, shrink);
}

void WRITE_REAL_WP_VECTOR(i8& status, i4 unit, bool unformatted, const fvector<wp>& vector, std::optional<i8> last,
                          std::optional<bool> shrink) {
  write_vector(status, unit, unformatted, vector, last, shrink);
}

void READ_INTEGER_VECTOR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fvector<i8>& vector,
                         i8* last_read, std::optional<i8> expected_upper) {
  MIV_ROUTINE(eh, "READ_INTEGER_VECTOR");
  read_vector(eh, status, unit, unformatted, vector, last_read, expected_upper);
}

void READ_REAL_WP_VECTOR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fvector<wp>& vector,
                         i8* last_read, std::optional<i8> expected_upper) {
  MIV_ROUTINE(eh, "READ_REAL_WP_VECTOR");
  read_vector(eh, status, unit, unformatted, vector, last_read, expected_upper);
}

// ---------------------------------------------------------------------------
// Matrices

void WRITE_INTEGER_2D_ARRAY(i8& status, i4 unit, bool unformatted, const fmatrix<i8>& matrix,
                            std::optional<i8> last_row, std::optional<i8> last_col, std::optional<bool> shrink) {
  if (status != 0) return;
  status = write_flag(unit, unformatted, matrix.allocated());
  if (status != 0 || !matrix.allocated()) return;
  const bool sh = shrink.value_or(true);
  const Dim r = write_dim(matrix.rows() == 0, matrix.rlbound(), matrix.rubound(), last_row, sh);
  const Dim c = write_dim(matrix.columns() == 0, matrix.clbound(), matrix.cubound(), last_col, sh);
  const i8 b[6] = {r.lb, r.stored_ub, r.last, c.lb, c.stored_ub, c.last};
  status = write_values(unit, unformatted, b, 6);
  // An empty range in either dimension leaves no block, whatever the other one holds.
  if (status != 0 || r.last < r.lb || c.last < c.lb) return;
  const i8 nr = r.last - r.lb + 1, nc = c.last - c.lb + 1;
  // This depends on the row count alone: leaving out trailing columns still gives one unbroken run
  // from the first column.
  if (nr == matrix.rows()) {
    // Whole columns: the block is contiguous already.
    status = write_values(unit, unformatted, matrix.column(c.lb), static_cast<std::size_t>(nr * nc));
    return;
  }
  // With fewer rows than the matrix has, the wanted parts of the columns lie apart and are packed
  // first. Writing 2 rows of a 5 by 3 matrix gives 6 values, with column j starting at 2 * j.
  std::vector<i8> block(static_cast<std::size_t>(nr * nc));
  for (i8 j = 0; j < nc; ++j) {
    std::copy_n(matrix.column(c.lb + j), nr, block.begin() + j * nr);
  }
  status = write_values(unit, unformatted, block.data(), block.size());
}

void READ_INTEGER_2D_ARRAY(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, fmatrix<i8>& matrix,
                           i8* last_row_read, i8* last_col_read, std::optional<i8> expected_rows,
                           std::optional<i8> expected_cols) {
  MIV_ROUTINE(eh, "READ_INTEGER_2D_ARRAY");
  matrix.release();
  if (last_row_read != nullptr) *last_row_read = 0;
  if (last_col_read != nullptr) *last_col_read = 0;
  if (status != 0) return;
  bool flag = false;
  if (read_flag(eh, status, unit, unformatted, flag) != 0 || !flag) return;
  i8 b[6] = {};
  if (read_integers(eh, status, unit, unformatted, b, 6) != 0) return;
  ReadDim r, c;
  // The row bounds are b[0] to b[2] and the column bounds b[3] to b[5], in the order in which the
  // writer stored them.
  if (!read_dim(eh, status, unit, b, "row", r) || !read_dim(eh, status, unit, b + 3, "column", c)) return;
  if (last_row_read != nullptr) *last_row_read = r.last;
  if (last_col_read != nullptr) *last_col_read = c.last;
  // Must agree with the writer's test for leaving out the block, or the reader would take the next
  // item's record for data.
  const bool block = r.carried > 0 && c.carried > 0;
  // Each factor fits 64 bits but their product may not, so it is formed in 128 bits and narrowed
  // only after the range checks.
  const __int128 cells = static_cast<__int128>(r.n) * c.n;
  const __int128 carried = block ? static_cast<__int128>(r.carried) * c.carried : 0;
  if (cells > std::numeric_limits<i8>::max()) {
    damaged(eh, status, unit, "a matrix of " + std::to_string(r.n) + " by " + std::to_string(c.n));
    return;
  }
  if (carried > std::numeric_limits<i8>::max()) {
    damaged(eh, status, unit, "a block of " + std::to_string(r.carried) + " by " + std::to_string(c.carried));
    return;
  }
  const i8 count = static_cast<i8>(carried);
  if (!elements_present(eh, status, unit, unformatted, count, sizeof(i8),
                        "a block of " + std::to_string(r.carried) + " by " + std::to_string(c.carried))) {
    return;
  }
  std::vector<i8> elements;
  const i8 n = static_cast<i8>(cells);
  if (bytes_of(n, sizeof(i8)) < 0 || !try_allocate_elements(elements, n)) {
    allocation_failed(eh, status);
    return;
  }
  matrix.adopt(std::move(elements), r.n, c.n, r.lb, c.lb);
  status = 0;
  if (block) {
    // When every row is carried, the block has the matrix's own column length and can be read
    // straight into its leading columns.
    if (r.carried == r.n) {
      read_values(eh, status, unit, unformatted, matrix.data(), static_cast<std::size_t>(count), "block");
    } else {
      // The file packs columns r.carried apart, the matrix holds them r.n apart. With 2 of 5 rows
      // carried, the second column starts at 2 in the buffer but at 5 in the matrix, so each is
      // copied separately.
      std::vector<i8> buf(static_cast<std::size_t>(count));
      read_values(eh, status, unit, unformatted, buf.data(), buf.size(), "block");
      // The status is part of the loop condition, so nothing is copied out of the buffer after a
      // failed read.
      for (i8 j = 0; status == 0 && j < c.carried; ++j) {
        std::copy_n(buf.begin() + j * r.carried, r.carried, matrix.column(c.lb + j));
      }
    }
  }
  if (status != 0) return;
  // Rows and columns are judged separately, and a mismatch in either gives status 1 with the
  // matrix kept.
  if (expected_rows && !shape_ok(r.n == 0, matrix.rlbound(), matrix.rubound(), *expected_rows)) status = 1;
  if (expected_cols && !shape_ok(c.n == 0, matrix.clbound(), matrix.cubound(), *expected_cols)) status = 1;
}

// ---------------------------------------------------------------------------
// Texts

void WRITE_CHARACTER_SCALAR(i8& status, i4 unit, bool unformatted, std::optional<std::string_view> fixed_text,
                            std::optional<std::string_view> dynamic_text, std::optional<bool> shrink) {
  if (status != 0) return;
  // A fixed text wins whenever it is present, even when it is empty or blank.
  const std::optional<std::string_view> source = fixed_text ? fixed_text : dynamic_text;
  status = write_flag(unit, unformatted, source.has_value());
  if (status != 0 || !source) return;
  const i8 full = static_cast<i8>(source->size());
  const i8 t = static_cast<i8>(len_trim(*source));
  // A text "AB" followed by two blanks stores 2 and 2 with shrink, 4 and 2 without. The trailing
  // blanks themselves are not written; the reader restores them from the first number.
  const i8 b[2] = {shrink.value_or(true) ? t : full, t};
  status = write_values(unit, unformatted, b, 2);
  if (status != 0 || t == 0) return;
  status = write_text(unit, unformatted, source->substr(0, static_cast<std::size_t>(t)));
}

void READ_CHARACTER_SCALAR(ERROR_HANDLER& eh, i8& status, i4 unit, bool unformatted, std::string* fixed_text,
                           std::optional<std::string>* dynamic_text) {
  MIV_ROUTINE(eh, "READ_CHARACTER_SCALAR");
  if (dynamic_text != nullptr) dynamic_text->reset();
  if (status != 0 || (fixed_text == nullptr && dynamic_text == nullptr)) return;
  bool flag = false;
  if (read_flag(eh, status, unit, unformatted, flag) != 0 || !flag) return;
  i8 b[2] = {};
  if (read_integers(eh, status, unit, unformatted, b, 2) != 0) return;
  const i8 stored = b[0], t = b[1];
  // Passing this test also means that stored is not negative, so both lengths can be converted to
  // sizes below.
  if (t < 0 || stored < t) {
    damaged(eh, status, unit, "text lengths " + std::to_string(stored) + " and " + std::to_string(t));
    return;
  }
  // Only the binary form has a record length to compare with t. In free format the text is a line
  // of its own, which is fitted to t after reading.
  if (t > 0 && unformatted && !elements_present(eh, status, unit, true, t, 1, "a text of " + std::to_string(t) + " characters")) {
    return;
  }
  if (!allocation_permitted(static_cast<std::size_t>(t))) {
    allocation_failed(eh, status);
    return;
  }
  std::string work(static_cast<std::size_t>(t), ' ');
  if (t > 0) {
    if (unformatted) {
      // elements_present has already matched the record's length to t, so the record fills work
      // exactly.
      status = UNIT_READ_RECORD(unit, work.data(), work.size());
    } else {
      // The line read through the descriptor (At): its first t characters,
      // blank-padded when it is shorter.
      std::string line;
      // Read as a whole line rather than as free-format values, since the text may itself contain
      // blanks.
      status = UNIT_READ_LINE(unit, line);
      if (status == 0) work = fixed_length(line, static_cast<std::size_t>(t));
    }
    // On failure a fixed text keeps its old value and a dynamic one stays nullopt, because both
    // are assigned only below.
    if (status != 0) return;
  }
  if (fixed_text != nullptr) {
    *fixed_text = fixed_length(work, fixed_text->size());
    return;
  }
  if (stored == t) {
    *dynamic_text = std::move(work);
    return;
  }
  if (!allocation_permitted(static_cast<std::size_t>(stored))) {
    status = IOERR_NO_MEMORY;
    return;
  }
  // Restores the trailing blanks that the writer left out: stored 4 and t 2 turn "AB" into "AB"
  // and two blanks.
  work.resize(static_cast<std::size_t>(stored), ' ');
  *dynamic_text = std::move(work);
}

// ---------------------------------------------------------------------------

void SET_FILE_EXTENSION(std::string& result, std::string_view file_name, std::string_view extension,
                        std::optional<bool> append, std::optional<bool> from_last_dot) {
  std::string ext = trim(adjustl(extension));
  // "dat" becomes ".dat" and ".dat" stays as it is. A blank extension stays empty, so no lone dot
  // is added to the name.
  if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
  if (append.value_or(false)) {
    // The whole name without the blanks around it.
    const std::string_view name = trim_view(file_name);
    const std::size_t first = name.find_first_not_of(' ');
    // A blank name has no first non-blank character, and substr would throw on npos, so that case
    // gives an empty name.
    result.assign(first == std::string_view::npos ? std::string_view{} : name.substr(first));
  } else {
    // "a.b.txt" is cut to "a" by default and to "a.b" with from_last_dot. A name without a dot is
    // kept, less its trailing blanks.
    const std::size_t dot = from_last_dot.value_or(false) ? file_name.rfind('.') : file_name.find('.');
    result.assign(dot == std::string_view::npos ? trim_view(file_name) : file_name.substr(0, dot));
  }
  result += ext;
}

}  // namespace miv
