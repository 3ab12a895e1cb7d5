/*
 * Formats numeric and string matrices as readable text and sends it to the default output unit
 * through pp_write. The allocation and pointer variants first settle whether there is a matrix at
 * all, then pass it to the plain dumps. Integer dumps measure one common field width before they
 * join the real dumps in dump_numeric, which writes the heading, clips the view and builds the
 * groups of lines. String matrices take a path of their own: one pass measures the column widths
 * and a second writes the lines. Text gathers in a local string that is handed on in pieces, so
 * nothing is kept between calls.
 */
#include "core/debug/matrix_dumps.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Complete lines are handed on in pieces, so that a large matrix never needs
// its whole dump in memory.
void flush_when_long(std::string& out) {
  // Called after a line end has been appended, so that a piece never stops inside a line. A single
  // group longer than the limit is still held whole.
  if (out.size() < 65536) return;
  pp_write(PP_DEFAULT_UNIT, out);
  out.clear();
}

// The label that heads a plain dump; " (transposed)" is added to a name that is not blank.
std::string heading(std::string_view name, std::optional<i8> indent, bool transposed) {
  // A blank name returns before the suffix is added. The pointer dumps rely on this: they print
  // the label themselves and then pass "".
  if (is_blank(name)) return {};
  if (!transposed) return pp_label_text(name, {.indent = indent});
  return pp_label_text(trim(name) + " (transposed)", {.indent = indent});
}

// Magnitude of an integer as an unsigned number (the most negative value
// counts with its true magnitude).
std::uint64_t magnitude(i8 v) noexcept {
  // Negating v directly would overflow for the most negative value. Adding 1 first keeps the
  // negation in range, and the 1 is given back in unsigned arithmetic: -5 becomes 4, then 5.
  return v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
}

// Derives the common field from the largest magnitude M. For M = 1000 the loop stops at d = 3,
// giving width 4 and 20 values per line; M = 1001 needs d = 4, giving width 5 and 10 per line.
template <class T>
PP_INTEGER_FIELD integer_field(std::span<const T> values) {
  std::uint64_t m = 0;
  for (const T x : values) m = std::max(m, magnitude(static_cast<i8>(x)));
  // All zeros, or no values, must be settled here, because the loop below would end with d = 0 and
  // give width 1 instead of 2.
  if (m == 0) return {2, 20};
  // d: the fewest decimal digits with 10^d >= M, counted exactly (10^19 still
  // fits 64 unsigned bits and exceeds every magnitude).
  i8 d = 0;
  for (std::uint64_t p = 1; p < m; p *= 10) ++d;
  PP_INTEGER_FIELD f;
  // The extra character leaves room for a sign. From d = 15 on, that is for magnitudes above
  // 10^14, the width becomes 0, the minimal-width field.
  f.width = d + 1 >= 16 ? 0 : d + 1;
  f.per_line = d > 3 ? 10 : 20;
  return f;
}

// A numeric matrix clipped to the values it really holds.
template <class T>
PP_MATRIX_VIEW<T> clipped(const PP_MATRIX_VIEW<T>& m) {
  // Keeps whole columns only: a 4 x 3 shape over 10 values becomes 4 x 2 over the first 8. After
  // this every position computed from the shape lies inside the span.
  PP_MATRIX_VIEW<T> v = m;
  v.rows = std::max<i8>(v.rows, 0);
  v.columns = std::max<i8>(v.columns, 0);
  // Dividing the value count by the rows avoids a product of unchecked sizes that could overflow.
  // With 0 rows the division is skipped, and the product below is 0 anyway.
  if (v.rows > 0) v.columns = std::min(v.columns, static_cast<i8>(v.values.size()) / v.rows);
  v.values = v.values.first(static_cast<std::size_t>(v.rows * v.columns));
  return v;
}

// The same E11.4 field that pp_matrix_row_format names for reals; change both together.
struct RealField {
  void operator()(std::string& out, wp v) const { append_real_field(out, v, {.kind = 'E', .w = 11, .d = 4}); }
};

// The dump shared by the three numeric kinds; `append` writes one value in its field.
template <class T, class Append>
void dump_numeric(std::string_view name, const PP_MATRIX_VIEW<T>& matrix, const PP_MATRIX_ARGS& args, i8 per_line,
                  Append append) {
  const bool transposed = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.transposed);
  std::string out = heading(name, args.indent, transposed);
  // Reports the shape as stated, before clipping, so a span too short for its shape does not alter
  // the size shown. Negative extents show as 0.
  if (OPTIONAL_OR_DEFAULT_LOGICAL(false, args.size_only)) {
    out += " is of size " + i0(std::max<i8>(matrix.rows, 0)) + "x" + i0(std::max<i8>(matrix.columns, 0)) + "\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  const PP_MATRIX_VIEW<T> m = clipped(matrix);
  if (m.rows < 1 || m.columns < 1) {
    out += " None\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  out += '\n';

  // A group is a matrix row, or a column when transposed; count is the number of values in each
  // group.
  i8 groups = transposed ? m.columns : m.rows;
  const i8 count = transposed ? m.rows : m.columns;
  bool truncated = false;
  std::size_t label_width = 0;
  // Too few labels shorten the dump instead of leaving groups unlabelled. Labels beyond the last
  // group are not printed, yet they still count in the label width.
  if (args.row_labels) {
    const std::span<const std::string> labels = *args.row_labels;
    if (static_cast<i8>(labels.size()) < groups) {
      groups = static_cast<i8>(labels.size());
      truncated = true;
    }
    for (const std::string& s : labels) label_width = std::max(label_width, len_trim(s));
  }
  // As wide as the label field plus its three blanks, so continued values line up under the first:
  // 5 + 3 = 8 for row numbers, 6 + 3 = 9 for labels of at most six characters.
  const std::string further(args.row_labels ? label_width + 3 : 8, ' ');

  for (i8 g = 0; g < groups; ++g) {
    if (args.row_labels) {
      out += fixed_length((*args.row_labels)[static_cast<std::size_t>(g)], label_width);
    } else {
      append_integer_field(out, g + 1, 5);
    }
    out += "   ";
    for (i8 k = 0; k < count; ++k) {
      // Breaking before a value, not after one, means that exactly 20 values at 20 per line leave
      // no blank continuation line behind.
      if (k > 0 && k % per_line == 0) {
        out += '\n';
        out += further;
      }
      out += ' ';
      // Values are stored column by column, so zero-based row r and column c lie at c * rows + r.
      // In a 4 x 3 matrix, row 2 of column 1 is at 1 * 4 + 2 = 6, reached with g = 2, k = 1, or
      // with g = 1, k = 2 when transposed.
      const i8 pos = transposed ? g * m.rows + k : k * m.rows + g;
      append(out, m.values[static_cast<std::size_t>(pos)]);
    }
    out += '\n';
    flush_when_long(out);
  }
  // The remaining text must go out before the note, or the note would appear ahead of the last
  // groups.
  pp_write(PP_DEFAULT_UNIT, out);
  pp_truncation_note(truncated, args.indent);
}

// Measures the field on the clipped values, so that those outside the shape cannot widen it. The
// unclipped matrix is passed on because the size-only heading needs the stated shape.
template <class T>
void dump_integer(std::string_view name, const PP_MATRIX_VIEW<T>& matrix, const PP_MATRIX_ARGS& args) {
  const PP_MATRIX_VIEW<T> m = clipped(matrix);
  const PP_INTEGER_FIELD f = integer_field(m.values);
  dump_numeric(name, matrix, args, f.per_line,
               [w = static_cast<i4>(f.width)](std::string& out, T v) { append_integer_field(out, v, w); });
}

void not_there(std::string_view name, std::optional<i8> indent, const char* what) {
  pp_write(PP_DEFAULT_UNIT, pp_label_text(name, {.indent = indent}) + " " + what + "\n");
}

}  // namespace

// ---------------------------------------------------------------------------
// Layout pieces

PP_ROW_LABEL_FORMATS pp_row_label_formats(std::optional<std::span<const std::string>> row_labels) {
  if (!row_labels) return {"I5,3X", "8X"};
  std::size_t l = 0;
  for (const std::string& s : *row_labels) l = std::max(l, len_trim(s));
  // Labels of at most six characters give "A6,3X" and "9X", the same widths that dump_numeric uses
  // for its label and continuation blanks.
  return {"A" + i0(static_cast<i8>(l)) + ",3X", i0(static_cast<i8>(l) + 3) + "X"};
}

PP_INTEGER_FIELD pp_integer_matrix_field(std::span<const i8> values) { return integer_field(values); }
PP_INTEGER_FIELD pp_integer_matrix_field(std::span<const i4> values) { return integer_field(values); }

// The colon before the slash ends the output when the values run out, so a full first line is not
// followed by an empty one. The inner parentheses are what the format returns to when values
// remain, which repeats the continuation line as often as needed.
std::string pp_matrix_row_format(const PP_ROW_LABEL_FORMATS& labels, std::optional<PP_INTEGER_FIELD> field) {
  const std::string item = field ? i0(field->per_line) + "(1X,I" + i0(field->width) + ")" : "10(1X,E11.4)";
  return "(" + labels.first + "," + item + ",:,/,(:," + labels.further + "," + item + "))";
}

// ---------------------------------------------------------------------------
// Numeric matrices

void pp_dump_integer_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<i4>& m, const PP_MATRIX_ARGS& args) {
  dump_integer(name, m, args);
}

void pp_dump_integer_i8b_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<i8>& m,
                                        const PP_MATRIX_ARGS& args) {
  dump_integer(name, m, args);
}

void pp_dump_real_wp_matrix_noalloc(std::string_view name, const PP_MATRIX_VIEW<wp>& m, const PP_MATRIX_ARGS& args) {
  dump_numeric(name, m, args, 10, RealField{});
}

// The test must come before the conversion to a view: an unallocated matrix reads as 0 x 0 there
// and would print " None", like an allocated empty one.
void pp_dump_integer_matrix_alloc(std::string_view name, const fmatrix<i4>& m, const PP_MATRIX_ARGS& args) {
  if (m.allocated())
    pp_dump_integer_matrix_noalloc(name, m, args);
  else
    not_there(name, args.indent, "Not allocated");
}

void pp_dump_integer_i8b_matrix_alloc(std::string_view name, const fmatrix<i8>& m, const PP_MATRIX_ARGS& args) {
  if (m.allocated())
    pp_dump_integer_i8b_matrix_noalloc(name, m, args);
  else
    not_there(name, args.indent, "Not allocated");
}

void pp_dump_real_wp_matrix_alloc(std::string_view name, const fmatrix<wp>& m, const PP_MATRIX_ARGS& args) {
  if (m.allocated())
    pp_dump_real_wp_matrix_noalloc(name, m, args);
  else
    not_there(name, args.indent, "Not allocated");
}

// The label is written without a line end and the plain dump continues that line. Because the
// label is made here, it does not get the " (transposed)" suffix. Only a null pointer counts as
// not associated; an unallocated matrix behind a valid pointer prints as empty.
void pp_dump_integer_matrix_ptr(std::string_view name, const fmatrix<i4>* m, const PP_MATRIX_ARGS& args) {
  if (!m) return not_there(name, args.indent, "Not associated");
  pp_write(PP_DEFAULT_UNIT, pp_label_text(name, {.indent = args.indent}));
  pp_dump_integer_matrix_noalloc("", *m, args);
}

void pp_dump_integer_i8b_matrix_ptr(std::string_view name, const fmatrix<i8>* m, const PP_MATRIX_ARGS& args) {
  if (!m) return not_there(name, args.indent, "Not associated");
  pp_write(PP_DEFAULT_UNIT, pp_label_text(name, {.indent = args.indent}));
  pp_dump_integer_i8b_matrix_noalloc("", *m, args);
}

void pp_dump_real_wp_matrix_ptr(std::string_view name, const fmatrix<wp>* m, const PP_MATRIX_ARGS& args) {
  if (!m) return not_there(name, args.indent, "Not associated");
  pp_write(PP_DEFAULT_UNIT, pp_label_text(name, {.indent = args.indent}));
  pp_dump_real_wp_matrix_noalloc("", *m, args);
}

// ---------------------------------------------------------------------------
// String matrices

namespace {

// Used for measuring as well as printing, so an unset entry widens its column to at least these 15
// characters.
constexpr std::string_view NOT_SET = "<not allocated>";

std::string_view cell(const STRING_ARRAY& list, i8 p) { return list.is_set(p) ? list.text(p) : NOT_SET; }

i8 cell_width(const STRING_ARRAY& list, i8 p) { return static_cast<i8>(cell(list, p).size()); }

// A cell right-aligned in w characters; a field of width 0 takes no room.
void append_cell(std::string& out, std::string_view text, i8 w) {
  if (w > 0) append_text_field(out, text, static_cast<i4>(w));
}

}  // namespace

// The lists may differ in length, and entries are counted from 1. For the lists (a, bbb) and (cc),
// the normal layout uses widths 2 and 3, one per position; the transposed layout uses 3 and 2, one
// per list.
void pp_dump_string_matrix_noalloc(std::string_view name, std::span<const STRING_ARRAY> m,
                                   const PP_STRING_MATRIX_ARGS& args) {
  const bool transposed = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.transposed);
  std::string out = heading(name, args.indent, transposed);
  const i8 n = static_cast<i8>(m.size());
  if (OPTIONAL_OR_DEFAULT_LOGICAL(false, args.size_only)) {
    out += " is of size " + i0(n);
    if (n > 0) {
      // Both extremes start from the first list, which exists because n > 0 was tested.
      i8 shortest = m.front().SAT_SIZE();
      i8 longest = shortest;
      for (const STRING_ARRAY& list : m) {
        shortest = std::min(shortest, list.SAT_SIZE());
        longest = std::max(longest, list.SAT_SIZE());
      }
      out += " minimum column length " + i0(shortest) + ", maximum column length " + i0(longest);
    }
    out += '\n';
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  if (n < 1) {
    out += " None\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  out += '\n';

  i8 h = 0;
  for (const STRING_ARRAY& list : m) h = std::max(h, list.SAT_SIZE());
  // The widths: one per list (transposed) or one per position.
  std::vector<i8> widths;
  // The heading line has already been ended, so a failed allocation is reported on a line of its
  // own in place of the content.
  if (!try_allocate_elements(widths, transposed ? n : h)) {
    out += " allocation error in debug utility pp_dump_string_matrix_noalloc\n";
    pp_write(PP_DEFAULT_UNIT, out);
    return;
  }
  // Unlike the numeric dumps, which indent only the label, every content line here starts with the
  // indent.
  const std::string indent = pp_indent_string(args.indent);

  if (transposed) {
    for (i8 k = 0; k < n; ++k)
      for (i8 p = 1; p <= m[static_cast<std::size_t>(k)].SAT_SIZE(); ++p)
        widths[static_cast<std::size_t>(k)] =
            std::max(widths[static_cast<std::size_t>(k)], cell_width(m[static_cast<std::size_t>(k)], p));
    for (i8 j = 1; j <= h; ++j) {
      out += indent;
      for (i8 k = 0; k < n; ++k) {
        const STRING_ARRAY& list = m[static_cast<std::size_t>(k)];
        const i8 w = widths[static_cast<std::size_t>(k)];
        if (k > 0) out += ' ';
        // A list that has run out is filled with blanks, which keeps later columns and the closing
        // Q aligned and avoids asking the list for an entry it does not have.
        if (list.SAT_SIZE() < j)
          out.append(static_cast<std::size_t>(w), ' ');
        else
          append_cell(out, cell(list, j), w);
      }
      out += " Q\n";
      flush_when_long(out);
    }
  } else {
    // Here a width belongs to position p across all lists. A shorter list simply ends its line
    // early, without padding.
    for (const STRING_ARRAY& list : m)
      for (i8 p = 1; p <= list.SAT_SIZE(); ++p)
        widths[static_cast<std::size_t>(p - 1)] = std::max(widths[static_cast<std::size_t>(p - 1)], cell_width(list, p));
    for (const STRING_ARRAY& list : m) {
      out += indent;
      for (i8 p = 1; p <= list.SAT_SIZE(); ++p) {
        if (p > 1) out += ' ';
        append_cell(out, cell(list, p), widths[static_cast<std::size_t>(p - 1)]);
      }
      out += '\n';
      flush_when_long(out);
    }
  }
  pp_write(PP_DEFAULT_UNIT, out);
}

// A present but empty vector is not "Not allocated": it goes to the plain dump and prints " None".
void pp_dump_string_matrix_alloc(std::string_view name, const std::optional<std::vector<STRING_ARRAY>>& m,
                                 const PP_STRING_MATRIX_ARGS& args) {
  if (m)
    pp_dump_string_matrix_noalloc(name, *m, args);
  else
    not_there(name, args.indent, "Not allocated");
}

}  // namespace miv
