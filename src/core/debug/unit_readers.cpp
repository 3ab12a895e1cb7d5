/*
 * Reads scalars, vectors and matrices from a file unit into storage the caller provides, using
 * free-format reads. The public functions pass a type word and their destination to shared
 * helpers, which build a list of read targets and let UnitLines feed lines to free_format_read.
 * UnitLines also remembers why the lines ran out, so that a failure can be told apart from a plain
 * end of file. Failures end as a message in the error handler plus a nonzero status; success
 * returns 0. Array sizes are checked before the first line is taken, so a refused array leaves the
 * unit where it was.
 */
#include "core/debug/unit_readers.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/debug/optional_defaults.hpp"
#include "core/fileio/units.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// The lines of a unit as a free-format read takes them, counting them and
// remembering why they ran out (IOSTAT_END or the unit's failure).
class UnitLines {
 public:
  explicit UnitLines(i4 unit) : unit_(unit) {}

  // Once a read has failed, later calls return false without touching the unit again, so the first
  // reason is the one reported. Only lines really obtained are counted.
  bool next(std::string& line) {
    if (status_ != 0) return false;
    const i8 st = UNIT_READ_LINE(unit_, line);
    if (st != 0) {
      status_ = st;
      return false;
    }
    ++count_;
    return true;
  }
  // The returned function holds a pointer to this object, which must therefore outlive it and stay
  // in place. The callers keep both as locals of the same read.
  LINE_SOURCE source() {
    return [this](std::string& line) { return next(line); };
  }
  // Why the lines ran out: the unit's failure, or the end of the file.
  i8 end_status() const noexcept { return status_ > 0 ? status_ : IOSTAT_END; }
  // Counted from the start of this read, not from the start of the file.
  i8 count() const noexcept { return count_; }

 private:
  i4 unit_;
  // Zero while lines can still be had. A positive value is a unit failure; end_status() gives any
  // other value out as IOSTAT_END.
  i8 status_ = 0;
  i8 count_ = 0;
};

// What a reader reads, for its messages: "a real matrix of 4 rows and 3
// columns", and the type word of one value: "real".
struct Subject {
  // Worded to follow "Unable to read ", so it carries its own article.
  std::string what;
  const char* type;
};

// Records the failure of a read and returns its status.  `where` names the
// item that could not be read ("value 2 of row 3", "the header line").
i8 report(ERROR_HANDLER& eh, i4 unit, const Subject& s, i8 status, const std::string& where, const UnitLines& lines) {
  std::string text = "Unable to read " + s.what + " from unit " + i0(unit) + ": ";
  if (status == IOSTAT_END) {
    text += "the file ended before " + where;
  } else if (status == IO_BAD_VALUE) {
    text += where + " is not a valid " + s.type + " value";
  } else if (status == IO_OVERFLOW) {
    text += where + " is out of range for " + s.type + " values";
  } else {
    text += UNIT_IOSTAT_TEXT(status) + " at " + where;
  }
  // With no line obtained, as for an empty file, there is no line number to give.
  if (lines.count() > 0) text += " (line " + i0(lines.count()) + " of the read)";
  EHT_ADD_MESSAGE(eh, {.message = text, .ecode = ehc_io_error, .iv = status});
  return status;
}

// IO_END says only that the line source gave nothing more. UnitLines knows whether that was the
// end of the file or a unit failure, so its status replaces the code; other codes pass unchanged.
i8 transfer_status(i4 st, const UnitLines& lines) { return st == IO_END ? lines.end_status() : st; }

// One free-format read of the values, after the label and separator words
// when asked.  `item` names value k (1-based) for the messages.
template <class Item>
i8 read_list(ERROR_HANDLER& eh, i4 unit, const Subject& s, bool label, std::span<const READ_TARGET> values,
             Item item) {
  // The two words receive the label and the separator and are then dropped. They must live until
  // the read is over, because the targets refer to them.
  std::string word1, word2;
  std::vector<READ_TARGET> targets;
  if (label) {
    targets.emplace_back(word1, std::size_t{100});
    targets.emplace_back(word2, std::size_t{100});
  }
  // Label, separator and values form one target list and therefore one read; a fresh read for the
  // values would start on a new line.
  targets.insert(targets.end(), values.begin(), values.end());
  UnitLines lines(unit);
  i8 failed = 0;
  const i4 st = free_format_read(lines.source(), targets, std::nullopt, &failed);
  if (st == IO_OK) return 0;
  // The failed position counts the two words as well. With a label, position 5 is value 3,
  // position 2 gives k = 0, the separator, and position 1 gives k = -1, the label.
  const i8 k = label ? failed - 2 : failed;
  const std::string where = k >= 1 ? item(k) : std::string(k == 0 ? "the separator" : "the label");
  return report(eh, unit, s, transfer_status(st, lines), where, lines);
}

// Called before any line is read. The message and its integer value both carry the number of
// values the array can hold.
i8 refuse_short_array(ERROR_HANDLER& eh, i4 unit, const Subject& s, i8 held) {
  EHT_ADD_MESSAGE(eh, {.message = "Unable to read " + s.what + " from unit " + i0(unit) +
                                  ": the array given holds only " + i0(held) + " values",
                       .ecode = ehc_io_error,
                       .iv = held});
  return IO_BAD_VALUE;
}

// When the label flag is absent, a label and a separator are expected before the value. The item
// function ignores its index because there is just one value to name.
i8 read_scalar(ERROR_HANDLER& eh, i4 unit, READ_TARGET target, std::optional<bool> label, const Subject& s) {
  const READ_TARGET values[] = {std::move(target)};
  return read_list(eh, unit, s, OPTIONAL_OR_DEFAULT_LOGICAL(true, label), values,
                   [](i8) { return std::string("the value"); });
}

// A negative n counts as 0. Even then the read is made, and by default it still takes the label
// and the separator. Elements of v beyond n are not among the targets.
template <class T>
i8 read_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<T> v, std::optional<bool> label, const char* type) {
  const i8 count = std::max<i8>(n, 0);
  const Subject s{"a vector of " + i0(count) + " " + type + " values", type};
  if (static_cast<i8>(v.size()) < count) return refuse_short_array(eh, unit, s, static_cast<i8>(v.size()));
  std::vector<READ_TARGET> values;
  values.reserve(static_cast<std::size_t>(count));
  for (i8 k = 0; k < count; ++k) values.emplace_back(v[static_cast<std::size_t>(k)]);
  return read_list(eh, unit, s, OPTIONAL_OR_DEFAULT_LOGICAL(true, label), values,
                   [](i8 k) { return "element " + i0(k); });
}

// Makes one free-format read per row, or per column when by_columns is set, and stops at the first
// failure. Without arguments a header line is skipped, the data come by rows and there is no label
// field.
template <class T>
i8 read_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<T> m, const PP_READ_MATRIX_ARGS& args,
               const char* type) {
  const bool skip_header = OPTIONAL_OR_DEFAULT_LOGICAL(true, args.skip_header);
  const bool by_columns = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.by_columns);
  const bool row_labels = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.row_labels);
  const Subject s{std::string("a ") + type + " matrix of " + i0(R) + " rows and " + i0(C) + " columns", type};

  const i8 rows = std::max<i8>(R, 0);
  const i8 columns = std::max<i8>(C, 0);
  const i8 held = static_cast<i8>(m.size());
  // Dividing avoids an overflowing rows * columns. For 4 rows and 3 columns, 11 values give 11 / 4
  // = 2 and are refused, while 12 give 3 and pass. Zero rows need no storage.
  if (rows > 0 && columns > held / rows) return refuse_short_array(eh, unit, s, held);

  // A negative count needs no clamping here, since the loop then does not run. If per_read is 0,
  // one read per group is still made, with no targets.
  const i8 reads = by_columns ? C : R;
  const i8 per_read = by_columns ? rows : columns;
  const char* group = by_columns ? "column " : "row ";

  // One counter serves the whole matrix, so line numbers in messages include the header and all
  // earlier groups.
  UnitLines lines(unit);
  const LINE_SOURCE source = lines.source();
  std::string line;
  // The header's content is ignored; only its absence is an error.
  if (skip_header && !lines.next(line)) return report(eh, unit, s, lines.end_status(), "the header line", lines);

  std::vector<READ_TARGET> targets;
  targets.reserve(static_cast<std::size_t>(std::max<i8>(per_read, 0)));
  for (i8 g = 1; g <= reads; ++g) {
    targets.clear();
    for (i8 k = 1; k <= per_read; ++k) {
      // The matrix is filled column by column whichever way the file is laid out. With 4 rows, the
      // value in row 2, column 3 goes to 2 * 4 + 1 = 9, reached with g = 2, k = 3 by rows or g =
      // 3, k = 2 by columns.
      const i8 pos = by_columns ? (g - 1) * rows + (k - 1) : (k - 1) * rows + (g - 1);
      targets.emplace_back(m[static_cast<std::size_t>(pos)]);
    }
    std::optional<std::string_view> rest;
    if (row_labels) {
      // The label field is cut off by character position and not read as a word, so a label may
      // contain blanks.
      const std::string where = "the label field of " + std::string(group) + i0(g);
      if (!lines.next(line)) return report(eh, unit, s, lines.end_status(), where, lines);
      // Without this test, substr would throw for a line shorter than the field. A line of exactly
      // the field's length passes and leaves an empty rest.
      if (line.size() < PP_READ_LABEL_FIELD) {
        EHT_ADD_MESSAGE(eh, {.message = "Unable to read " + s.what + " from unit " + i0(unit) + ": line " +
                                        i0(lines.count()) + " of the read has " + i0(static_cast<i8>(line.size())) +
                                        " characters, fewer than " + where + " needs (" +
                                        i0(static_cast<i8>(PP_READ_LABEL_FIELD)) + ")",
                             .ecode = ehc_io_error,
                             .iv = static_cast<i8>(line.size())});
        return IO_BAD_VALUE;
      }
      // This is a view into line, which must stay unchanged until the group's read is finished.
      rest = std::string_view(line).substr(PP_READ_LABEL_FIELD);
    }
    i8 failed = 0;
    // Reading starts with the rest of the labelled line, if there is one, and takes further lines
    // from the source. Text left over after the last value is not carried into the next group.
    const i4 st = free_format_read(source, targets, rest, &failed);
    if (st != IO_OK) {
      // A group without values has no value number to name, so the message gives the group alone.
      const std::string where = per_read > 0 ? "value " + i0(failed) + " of " + group + i0(g) : group + i0(g);
      return report(eh, unit, s, transfer_status(st, lines), where, lines);
    }
  }
  return 0;
}

// Covers the whole storage in its column-by-column order, the order in which read_matrix computes
// positions.
template <class T>
std::span<T> all_of(fmatrix<T>& m) {
  return {m.data(), static_cast<std::size_t>(m.size())};
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalars

i8 pp_read_string_scalar(ERROR_HANDLER& eh, i4 unit, std::string& value, std::optional<bool> label,
                         std::optional<std::size_t> length) {
  MIV_ROUTINE(eh, "PP_READ_STRING_SCALAR");
  // The target is built explicitly to pass the optional length along; the other scalar readers let
  // their variable convert by itself.
  return read_scalar(eh, unit, READ_TARGET(value, length), label, {"a text", "text"});
}

i8 pp_read_integer_scalar(ERROR_HANDLER& eh, i4 unit, i4& value, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_SCALAR");
  return read_scalar(eh, unit, value, label, {"an integer", "integer"});
}

i8 pp_read_integer_i8b_scalar(ERROR_HANDLER& eh, i4 unit, i8& value, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_I8B_SCALAR");
  return read_scalar(eh, unit, value, label, {"an 8-byte integer", "8-byte integer"});
}

i8 pp_read_real_wp_scalar(ERROR_HANDLER& eh, i4 unit, wp& value, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_REAL_WP_SCALAR");
  return read_scalar(eh, unit, value, label, {"a real", "real"});
}

i8 pp_read_logical_scalar(ERROR_HANDLER& eh, i4 unit, bool& value, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_LOGICAL_SCALAR");
  return read_scalar(eh, unit, value, label, {"a logical", "logical"});
}

// ---------------------------------------------------------------------------
// Vectors

i8 pp_read_logical_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::vector<bool>& v, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_LOGICAL_VECTOR");
  // Read through plain flags (a vector of bool has no addressable elements);
  // those the read leaves alone keep their old values.
  const std::size_t count = static_cast<std::size_t>(std::clamp<i8>(n, 0, static_cast<i8>(v.size())));
  const std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(count);
  std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count), flags.get());
  // A vector shorter than n is refused by read_vector, which sees only count flags.
  const i8 st = read_vector(eh, unit, n, std::span<bool>(flags.get(), count), label, "logical");
  // Copied back after a failure too, which is harmless because the flags began as the old values.
  // With n = 5 and a vector of 3, count is 3, read_vector refuses the read and the same three
  // values return.
  std::copy(flags.get(), flags.get() + count, v.begin());
  return st;
}

// The targets refer directly to the caller's elements, so no copy is needed as it is for logical
// values.
i8 pp_read_integer_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<i4> v, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_VECTOR");
  return read_vector(eh, unit, n, v, label, "integer");
}

i8 pp_read_integer_i8b_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<i8> v, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_I8B_VECTOR");
  return read_vector(eh, unit, n, v, label, "8-byte integer");
}

i8 pp_read_real_wp_vector(ERROR_HANDLER& eh, i4 unit, i8 n, std::span<wp> v, std::optional<bool> label) {
  MIV_ROUTINE(eh, "PP_READ_REAL_WP_VECTOR");
  return read_vector(eh, unit, n, v, label, "real");
}

// ---------------------------------------------------------------------------
// Matrices

i8 pp_read_integer_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<i4> matrix,
                          const PP_READ_MATRIX_ARGS& args) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_MATRIX");
  return read_matrix(eh, unit, R, C, matrix, args, "integer");
}

i8 pp_read_integer_i8b_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<i8> matrix,
                              const PP_READ_MATRIX_ARGS& args) {
  MIV_ROUTINE(eh, "PP_READ_INTEGER_I8B_MATRIX");
  return read_matrix(eh, unit, R, C, matrix, args, "8-byte integer");
}

i8 pp_read_real_wp_matrix(ERROR_HANDLER& eh, i4 unit, i8 R, i8 C, std::span<wp> matrix,
                          const PP_READ_MATRIX_ARGS& args) {
  MIV_ROUTINE(eh, "PP_READ_REAL_WP_MATRIX");
  return read_matrix(eh, unit, R, C, matrix, args, "real");
}

// The matrix must already have its shape: its rows and columns decide how much is read, and it is
// not resized here. The overload called names the routine to the error handler, so this one does
// not.
i8 pp_read_integer_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<i4>& matrix, const PP_READ_MATRIX_ARGS& args) {
  return pp_read_integer_matrix(eh, unit, matrix.rows(), matrix.columns(), all_of(matrix), args);
}

i8 pp_read_integer_i8b_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<i8>& matrix, const PP_READ_MATRIX_ARGS& args) {
  return pp_read_integer_i8b_matrix(eh, unit, matrix.rows(), matrix.columns(), all_of(matrix), args);
}

i8 pp_read_real_wp_matrix(ERROR_HANDLER& eh, i4 unit, fmatrix<wp>& matrix, const PP_READ_MATRIX_ARGS& args) {
  return pp_read_real_wp_matrix(eh, unit, matrix.rows(), matrix.columns(), all_of(matrix), args);
}

}  // namespace miv
