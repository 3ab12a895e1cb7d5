/*
 * Builds diagnostic dumps as text in memory and sends them to an output unit through pp_write. A
 * dump first composes an edit-descriptor text, whose field widths may depend on the data;
 * EDIT_FORMAT parses it and pp_format_lines runs the values through it into a string. The
 * sparse-matrix dumps find their entries through for_each_row_entry and row_count, which keep
 * reads inside the spans they are given. These functions keep no state of their own between calls,
 * so the output order is simply the order of the pp_write calls: the factor dump writes its
 * opening marker, then its body, then its closing marker, and flushes last.
 */
#include "core/debug/debug_utilities.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/debug/optional_defaults.hpp"
#include "core/debug/pp_format.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"

namespace miv {

i4 pp_default_unit() noexcept { return PP_DEFAULT_UNIT; }

void pp_write(i4 unit, std::string_view text) {
  // Each line goes to the unit on its own; a last piece without a line end
  // leaves the line open.  The status is ignored: a dump that cannot be
  // written is not an error of the run.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      (void)UNIT_WRITE(unit, text, false);
      return;
    }
    (void)UNIT_WRITE(unit, text.substr(0, nl), true);
    // Dropping the line end together with the line means that "a\n" leaves nothing over and writes
    // one line, while "a\nb" ends the line "a" and leaves "b" open. An empty text writes nothing
    // at all.
    text.remove_prefix(nl + 1);
  }
}

void pp_flush_unit(std::optional<i4> unit) { (void)UNIT_FLUSH(OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, unit)); }

std::string pp_indent_string(std::optional<i8> level) {
  const i8 n = OPTIONAL_OR_DEFAULT_I8B(0, level);
  return n > 0 ? std::string(static_cast<std::size_t>(3 * n), ' ') : std::string();
}

// ---------------------------------------------------------------------------
// Labels and section markers

std::string pp_label_text(std::string_view name, const PP_LABEL_ARGS& args, i8* width) {
  // Returning before anything is built keeps *width untouched, and the empty result is what
  // pp_print_label takes as the sign of a blank name.
  if (is_blank(name)) return {};
  const std::string_view sep = args.separator ? *args.separator : std::string_view(" :");
  const bool own_line = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.own_line);
  const std::string_view t = trim_view(name);

  std::string out = pp_indent_string(args.indent);
  i8 field = 0;
  // A name of up to 15 characters is padded to 15 so that the values of successive labels line up;
  // a longer one is written whole rather than cut. "ABC" therefore gives a field of 15 and a width
  // of 17, but on its own line a field of 3 and a width of 5.
  if (own_line || t.size() >= 16) {
    out += t;
    field = static_cast<i8>(t.size());
  } else {
    out += fixed_length(t, 15);
    field = 15;
  }
  out += sep;
  if (width) *width = field + 2;
  if (own_line) out += '\n';
  return out;
}

std::optional<i8> pp_print_label(std::string_view name, const PP_LABEL_ARGS& args) {
  i8 width = 0;
  const std::string text = pp_label_text(name, args, &width);
  // Any name that is not blank yields at least its own characters, so an empty text can only mean
  // a blank name.
  if (text.empty()) return std::nullopt;
  pp_write(OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, args.unit), text);
  return width;
}

std::string pp_section_marker_text(std::optional<std::string_view> title, const PP_MARKER_ARGS& args) {
  if (!title) return {};
  const bool dots = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.dots);
  const bool closing = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.closing);
  if (closing && !dots) return {};
  std::string out = pp_indent_string(args.indent);
  const std::string_view t = trim_view(*title);
  if (!dots) {
    out += t;
  } else if (!closing) {
    out += t;
    out += " ...";
  } else {
    out += "... ";
    out += t;
  }
  out += '\n';
  return out;
}

void pp_section_marker(std::optional<std::string_view> title, const PP_MARKER_ARGS& args) {
  if (!title) return;
  const i4 unit = OPTIONAL_OR_DEFAULT_INTEGER(PP_DEFAULT_UNIT, args.unit);
  // For closing without dots the text is empty and pp_write does nothing, yet the flush below
  // still takes place.
  pp_write(unit, pp_section_marker_text(title, args));
  if (OPTIONAL_OR_DEFAULT_LOGICAL(false, args.closing)) pp_flush_unit(unit);
}

void pp_truncation_note(bool flag, std::optional<i8> indent) {
  if (!flag) return;
  pp_write(PP_DEFAULT_UNIT,
           pp_indent_string(indent) + "output has been truncated due to lack of row labels\n");
}

// ---------------------------------------------------------------------------
// Writing through a format

std::string pp_format_lines(const EDIT_FORMAT& format, std::span<const FORMAT_VALUE> values, bool leave_open) {
  // Runs the values through a parsed format and returns the finished lines, each with its line
  // end. A format that did not parse gives an empty string, so the caller's dump merely lacks that
  // part. With leave_open the last line comes back without a line end, ready for more text to be
  // appended.
  std::string out;
  if (!format.ok()) return out;
  OUTPUT_RECORD record;
  (void)format.write(
      values, record,
      [&out](std::string&& line) {
        out += line;
        out += '\n';
      },
      !leave_open);
  if (leave_open) {
    out += record.text;
    // The position can stand beyond the text when the format ends in blanks, as the factor heading
    // does with its final 5X. Those blanks must be made real here, or whatever the caller appends
    // next would start too far left.
    if (record.position > record.text.size()) out.append(record.position - record.text.size(), ' ');
  }
  return out;
}

// Parses the format on every call; loops that print many rows use the overload above with one
// EDIT_FORMAT built beforehand.
std::string pp_format_lines(std::string_view format, std::span<const FORMAT_VALUE> values, bool leave_open) {
  return pp_format_lines(EDIT_FORMAT(format), values, leave_open);
}

// ---------------------------------------------------------------------------
// Edit-descriptor texts

namespace {

std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// Reads an unsigned decimal number at s[k]; false when there is none.
bool read_number(std::string_view s, std::size_t& k, i8& value) {
  // On success k stands just after the last digit. On failure it may have moved too: a number that
  // is too long stops at the digit that was refused, so the caller still sees unread characters.
  const std::size_t start = k;
  value = 0;
  while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
    // Testing before the multiplication bounds the result at 1000000009, so the arithmetic cannot
    // overflow.
    if (value > 100000000) return false;  // no sensible field is that wide
    value = value * 10 + (s[k] - '0');
    ++k;
  }
  return k > start;
}

// The items of a descriptor list split at the commas that stand outside
// quotes, with blanks outside quotes removed (they carry no meaning there).
// False for an unterminated quote.
bool split_items(std::string_view s, std::vector<std::string>& items) {
  // There is always at least one item, and a trailing comma adds an empty one: "I5," gives "I5"
  // and "". The width functions below reject an empty item, which makes the whole prefix count as
  // literal text.
  items.assign(1, std::string());
  char quote = 0;
  for (const char c : s) {
    if (quote) {
      items.back() += c;
      if (c == quote) quote = 0;  // a doubled quote reopens at once
    } else if (c == '\'' || c == '"') {
      quote = c;
      items.back() += c;
    } else if (c == ',') {
      items.emplace_back();
    } else if (c != ' ') {
      items.back() += c;
    }
  }
  return quote == 0;
}

// Width of a quoted text item, or nothing when the item is not one.
std::optional<i8> literal_width(std::string_view item) {
  if (item.size() < 2) return std::nullopt;
  const char q = item.front();
  if ((q != '\'' && q != '"') || item.back() != q) return std::nullopt;
  i8 w = 0;
  for (std::size_t k = 1; k + 1 < item.size(); ++k) {
    if (item[k] == q) {
      // The pair must lie wholly inside the item, since the closing quote may not serve as its
      // second half. 'It''s' measures 4: I, t, one apostrophe for the pair, and s.
      if (k + 2 >= item.size() || item[k + 1] != q) return std::nullopt;  // lone quote inside
      ++k;
    }
    ++w;
  }
  return w;
}

// Width of an nX item (a plain X counts as one blank), or nothing.
std::optional<i8> blank_width(std::string_view item) {
  std::size_t k = 0;
  i8 n = 1;
  // read_number sets n to 0 before it looks for digits, so it is called only when a digit is
  // there; otherwise a plain X would lose its default of 1.
  if (!item.empty() && std::isdigit(static_cast<unsigned char>(item[0])) && !read_number(item, k, n))
    return std::nullopt;
  // Exactly one character may follow the count. The length test comes first because it also guards
  // item[k] for an empty item.
  if (k + 1 != item.size() || (item[k] != 'X' && item[k] != 'x') || n < 1) return std::nullopt;
  return n;
}

// Width written by a data item of the given class ('A', 'I' or 'R' for E and
// F) when it receives the trial value of that class: the text "A", the
// integer 1 or the real 1.0.
std::optional<i8> data_width(std::string_view item, char cls) {
  if (item.empty()) return std::nullopt;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
  std::size_t k = 1;
  i8 w = 0, d = 0, e = 0;
  const bool has_w = read_number(item, k, w);
  if (cls == 'A' && c == 'A') {
    // This test has to precede the one on has_w: a width too long for read_number also leaves
    // has_w false, but with digits unread, and must not pass for a plain A of width 1.
    if (k != item.size()) return std::nullopt;
    if (!has_w) return 1;
    return w >= 1 ? std::optional<i8>(w) : std::nullopt;
  }
  if (cls == 'I' && c == 'I') {
    if (!has_w) return std::nullopt;
    i8 m = 0;
    if (k < item.size()) {
      if (item[k] != '.') return std::nullopt;
      ++k;
      if (!read_number(item, k, m) || k != item.size()) return std::nullopt;
      if (w > 0 && m > w) return std::nullopt;
    }
    // A width of 0 asks for the smallest field, so the integer 1 takes one digit or the m digits
    // demanded: I0 gives 1, I0.3 gives 3 and I5.3 gives 5.
    return w > 0 ? w : (m > 1 ? m : 1);
  }
  if (cls == 'R' && (c == 'E' || c == 'F')) {
    if (!has_w || k >= item.size() || item[k] != '.') return std::nullopt;
    ++k;
    if (!read_number(item, k, d)) return std::nullopt;
    bool has_e = false;
    if (c == 'E' && k < item.size()) {
      if (item[k] != 'E' && item[k] != 'e') return std::nullopt;
      ++k;
      if (!read_number(item, k, e) || e < 1) return std::nullopt;
      has_e = true;
    }
    if (k != item.size()) return std::nullopt;
    if (w > 0) return w;
    // Minimal width of 1.0: "1." and d digits, or "0.", d digits and the
    // exponent "E+1" (with e digits when the exponent width is given).
    if (c == 'F') return d + 2;
    // With w = 0 and d = 2, F writes 1.00, which is 4 wide; E writes 0.10E+1, which is 7; and
    // E0.2E2 writes 0.10E+01, which is 8.
    return d + 2 + (has_e ? 2 + e : 3);
  }
  return std::nullopt;
}

}  // namespace

std::optional<i8> pp_prefix_item_width(std::string_view prefix) {
  const std::string_view p = trim_view(prefix);
  if (p.empty()) return std::nullopt;
  char cls = 0;
  // The first character alone decides which kind of data item may lead the list. A prefix that
  // starts with a blank item such as 3X falls under the default and is treated as text, although
  // nX is accepted further along.
  switch (p[0]) {
    case '\'': case '"': cls = 0; break;
    case 'A': case 'a': cls = 'A'; break;
    case 'I': case 'i': cls = 'I'; break;
    case 'E': case 'e': case 'F': case 'f': cls = 'R'; break;
    default: return std::nullopt;
  }
  std::vector<std::string> items;
  if (!split_items(p, items)) return std::nullopt;
  i8 width = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    std::optional<i8> w = literal_width(items[k]);
    if (!w) w = blank_width(items[k]);
    // Only the first item may take the trial value.
    if (!w && k == 0 && cls != 0) w = data_width(items[k], cls);
    if (!w) return std::nullopt;
    width += *w;
  }
  return width;
}

void INTEGER_FORMAT(std::string& FMT, i8 N, std::optional<std::string_view> item,
                    std::optional<std::string_view> prefix, std::optional<i8> prefix_width) {
  const std::string n = i0(N > 0 ? N : 1);
  const std::string_view it = trim_view(item ? *item : std::string_view("I5"));

  std::string q;  // the prefix item
  i8 p = 0;       // its width
  if (prefix) {
    // A caller's width is taken without measuring the prefix, which must then already be valid
    // descriptor text because it is not quoted.
    if (prefix_width) {
      p = *prefix_width;
      q = *prefix;
    } else if (const std::optional<i8> w = pp_prefix_item_width(*prefix)) {
      p = *w;
      q = *prefix;
    } else {
      // Literal text, quoted whole (trailing blanks included) with its own
      // apostrophes doubled so that the descriptor stays valid.
      q = "'";
      for (const char c : *prefix) {
        q += c;
        if (c == '\'') q += c;
      }
      q += "'";
      p = static_cast<i8>(prefix->size());
    }
  }
  // Zero or negative widths leave the item out, so no 0X or negative count gets into the
  // descriptor.
  const std::string width_text = p > 0 ? i0(p) + "X," : std::string();

  // The colon ends the output when no values remain, so a list that fits on one line is not
  // followed by an empty indented one. When values outlast the format, it resumes at the last
  // parenthesised group, which holds the indentation and N items. With the prefix "KEYD: " and N =
  // 10, twelve keys give one line of ten and a second line of two behind 6 blanks.
  std::string body = n + "(1X," + std::string(it) + "),:,/,(" + width_text + n + "(1X," + std::string(it) + "))";
  // The trim cannot shorten quoted literal text, because its trailing blanks stand inside the
  // closing apostrophe.
  if (prefix) body = std::string(trim_view(q)) + "," + body;
  FMT = "(" + body + ")";
}

i8 pp_decimal_digits(i8 maximum) noexcept {
  i8 d = 1;
  // Each division by ten drops one digit: 999, 99, 9 makes 3. Zero and negative values never enter
  // the loop and give 1.
  for (i8 v = maximum; v >= 10; v /= 10) ++d;
  return d;
}

PP_SPARSE_FORMATS pp_sparse_matrix_formats(std::optional<std::string_view> real,
                                           std::optional<std::string_view> integer,
                                           std::optional<i8> maximum) {
  PP_SPARSE_FORMATS r;
  r.real = real ? std::string(*real) : std::string("F12.3");
  if (integer)
    r.integer = *integer;
  else if (maximum)
    r.integer = "I" + i0(pp_decimal_digits(*maximum));
  else
    r.integer = "I5";
  return r;
}

std::string pp_sparse_entry_format(std::string_view entry_field, std::string_view index_field,
                                   std::string_view real_format) {
  return "(" + std::string(trim_view(entry_field)) + ", 1X,2(1X," + std::string(trim_view(index_field)) +
         ")," + std::string(trim_view(real_format)) + ")";
}

PP_FACTOR_FORMATS pp_factor_table_formats(i8 u, i8 w) {
  // t and v are the blanks before and after a heading word, and both grow with w. The dump passes
  // w of at least 5, which keeps t at 1 or more; for w = 5, w - 5 - t is -1, and the clamp makes v
  // 1 instead of 0.
  const i8 t = (w - 5) / 2 + 1;
  const i8 v = (w - 5 - t > 0 ? w - 5 - t : 0) + 1;
  PP_FACTOR_FORMATS r;
  r.row = "(I5,1X,A,1X,A" + i0(u) + ",1X,1X,I" + i0(w) + ",1X,I5,5X,4(1X,I" + i0(w) + "))";
  // The leading 5X,3X covers the same 8 columns as the row's I5, blank, one-character mark and
  // blank, so FACTOR starts above the names.
  r.heading = "(5X,3X,A" + i0(u) + ",1X,1X," + i0(t) + "X,A6," + i0(v) + "X,1X,A4,5X," + i0(t) + "X,A15," +
              i0(v) + "X,5X)";
  return r;
}

// ---------------------------------------------------------------------------
// Dumps of the design-matrix store and of the factor table

namespace {

// The stored entries of row i (1-based) of a row-wise sparse matrix: f(p)
// for each entry position p (1-based).  The entries start at keyd(i)+1 and
// run while the column key strictly increases; a first key of 0 or less is
// an empty row.  Positions outside the arrays are never read.
template <class F>
void for_each_row_entry(i8 i, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                        std::span<const i8> keyd, F f) {
  // i must lie between 1 and the size of keyd, which the callers ensure by looping up to
  // row_count.
  const i8 last = std::min({e, static_cast<i8>(values.size()), static_cast<i8>(colkey.size())});
  i8 p = keyd[static_cast<std::size_t>(i - 1)] + 1;
  if (p < 1) return;
  // Starting from 0 means that f only ever sees column keys of 1 or more, which the dense dump
  // relies on when it subtracts 1 to index its row. With the keys 1, 3, 2, 0, a row starting at
  // position 1 visits 1 and 3 and stops at 2.
  i8 previous = 0;
  while (p <= last && colkey[static_cast<std::size_t>(p - 1)] > previous) {
    f(p);
    previous = colkey[static_cast<std::size_t>(p - 1)];
    ++p;
  }
}

// The rows a dump can visit: n, but no more than the row keys handed in.
i8 row_count(i8 n, std::span<const i8> keyd) { return std::clamp<i8>(n, 0, static_cast<i8>(keyd.size())); }

std::string title_and_size_lines(std::optional<std::string_view> title, i8 n) {
  std::string out;
  if (title) out += pp_section_marker_text(title);
  out += "NROW: " + i0(n) + "\n";
  return out;
}

}  // namespace

void pp_dump_sparse_matrix(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                           std::span<const i8> keyd, const PP_SPARSE_ARGS& args) {
  if (OPTIONAL_OR_DEFAULT_LOGICAL(false, args.entry_list))
    pp_dump_sparse_matrix_entries(n, e, values, colkey, keyd, args);
  else
    pp_dump_sparse_matrix_rows(n, e, values, colkey, keyd, args);
}

void pp_dump_sparse_matrix_rows(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                                std::span<const i8> keyd, const PP_SPARSE_ARGS& args) {
  const PP_SPARSE_FORMATS f = pp_sparse_matrix_formats(args.real_format, args.integer_format);
  const i8 k = OPTIONAL_OR_DEFAULT_I8B(10, args.per_line);
  std::string out = title_and_size_lines(args.title, n);

  std::string fmt;
  // The text begins with K, which starts no descriptor that pp_prefix_item_width accepts, so it is
  // quoted as a literal.
  INTEGER_FORMAT(fmt, k, f.integer, "KEYD: ");
  const i8 rows = row_count(n, keyd);
  {
    const std::vector<FORMAT_VALUE> keys(keyd.begin(), keyd.begin() + rows);
    out += pp_format_lines(fmt, keys);
  }

  // The row width: the largest column key among the stored entries.
  const i8 last = std::min({e, static_cast<i8>(values.size()), static_cast<i8>(colkey.size())});
  // Covers the same positions that for_each_row_entry may visit, so each key it reports fits the
  // row buffer. Without a positive key the width stays 0 and each line holds only the row number.
  i8 width = 0;
  for (i8 p = 0; p < last; ++p) width = std::max(width, colkey[static_cast<std::size_t>(p)]);

  // The integer descriptor serves as the prefix and takes the row number, the first value of each
  // list. With the defaults it is I5, so the continuation lines of a long row are indented by 5.
  INTEGER_FORMAT(fmt, k, f.real, f.integer);
  const EDIT_FORMAT row_format(fmt);
  std::vector<wp> row(static_cast<std::size_t>(width));
  std::vector<FORMAT_VALUE> items;
  for (i8 i = 1; i <= rows; ++i) {
    // One buffer serves all rows, so it is cleared each time; otherwise entries of an earlier row
    // would show up as values of this one.
    std::fill(row.begin(), row.end(), 0.0);
    for_each_row_entry(i, e, values, colkey, keyd, [&](i8 p) {
      row[static_cast<std::size_t>(colkey[static_cast<std::size_t>(p - 1)] - 1)] =
          values[static_cast<std::size_t>(p - 1)];
    });
    items.assign(1, FORMAT_VALUE(i));
    items.insert(items.end(), row.begin(), row.end());
    out += pp_format_lines(row_format, items);
  }
  pp_write(PP_DEFAULT_UNIT, out);
}

void pp_dump_sparse_matrix_entries(i8 n, i8 e, std::span<const wp> values, std::span<const i8> colkey,
                                   std::span<const i8> keyd, const PP_SPARSE_ARGS& args) {
  const i8 rows = row_count(n, keyd);
  // A first pass finds the largest number the index field must hold. It starts from n because the
  // same descriptor prints both row and column: with n = 12 and a largest column of 345 the field
  // is I3, and with e = 1500 the running number gets I4, giving (I4, 1X,2(1X,I3),F12.3).
  i8 d = n;
  for (i8 i = 1; i <= rows; ++i)
    for_each_row_entry(i, e, values, colkey, keyd,
                       [&](i8 p) { d = std::max(d, colkey[static_cast<std::size_t>(p - 1)]); });
  const std::string real = args.real_format ? std::string(*args.real_format) : std::string("F12.3");
  const std::string entry_field =
      args.integer_format ? std::string(*args.integer_format) : "I" + i0(pp_decimal_digits(e));
  const std::string index_field =
      args.integer_format ? std::string(*args.integer_format) : "I" + i0(pp_decimal_digits(d));
  const EDIT_FORMAT fmt(pp_sparse_entry_format(entry_field, index_field, real));

  std::string out = title_and_size_lines(args.title, n);
  out += "LYXZ: " + i0(e) + "\n";
  i8 count = 0;
  for (i8 i = 1; i <= rows; ++i)
    for_each_row_entry(i, e, values, colkey, keyd, [&](i8 p) {
      // The counter lives outside the row loop, so the numbering runs on across rows, and empty
      // rows use up no number.
      const FORMAT_VALUE items[] = {++count, i, colkey[static_cast<std::size_t>(p - 1)],
                                    values[static_cast<std::size_t>(p - 1)]};
      out += pp_format_lines(fmt, items);
    });
  pp_write(PP_DEFAULT_UNIT, out);
}

void pp_dump_model_factors(i8 f, std::span<const std::string> factor, std::span<const i8> flevel,
                           std::span<const i8> nlev, std::span<const i8> inter, const PP_FACTOR_ARGS& args) {
  const bool dots = OPTIONAL_OR_DEFAULT_LOGICAL(false, args.dots);
  pp_section_marker(args.title, {.dots = dots});

  // Never read beyond the arrays that were handed in.
  const i8 nf = std::clamp<i8>(f, 0,
                               std::min({static_cast<i8>(factor.size()), static_cast<i8>(flevel.size()),
                                         static_cast<i8>(nlev.size()), static_cast<i8>(inter.size() / 4)}));

  // Starting at 1 keeps the name field from becoming A0 when there are no factors or all names are
  // blank.
  i8 u = 1;
  i8 m = 0;
  for (i8 i = 0; i < nf; ++i) {
    u = std::max(u, static_cast<i8>(len_trim(factor[static_cast<std::size_t>(i)])));
    const i8 lv = flevel[static_cast<std::size_t>(i)];
    // The smallest 64-bit integer has no positive counterpart, so negating it would overflow; the
    // largest one stands in for it and has the same number of digits.
    m = std::max(m, lv < 0 ? (lv == INT64_MIN ? INT64_MAX : -lv) : lv);
  }
  // Measuring -m reserves room for a minus sign: m = 123456 gives 7, while m = 123 gives 4 and is
  // raised to 5. Since m is never negative, the negation cannot overflow.
  const i8 w = std::max<i8>(5, static_cast<i8>(i0(-m).size()));
  const PP_FACTOR_FORMATS fmts = pp_factor_table_formats(u, w);
  const EDIT_FORMAT row_format(fmts.row);
  const EDIT_FORMAT constant_format("(10X,E10.3)");

  std::string out;
  {
    const FORMAT_VALUE heading[] = {std::string_view("FACTOR"), std::string_view("FLEVEL"),
                                    std::string_view("NLEV"), std::string_view("INTER")};
    // Left open so that the FACONST word can join the same line; without constants the line end is
    // added by hand. The table rows below follow the same pattern.
    out += pp_format_lines(fmts.heading, heading, true);
    if (args.faconst) {
      const FORMAT_VALUE word[] = {std::string_view("FACONST")};
      // 10 + 3 + 7 makes 20 columns, the same as 10X,E10.3 in the rows.
      out += pp_format_lines("(10X,3X,A7)", word);
    } else {
      out += '\n';
    }
  }
  for (i8 i = 0; i < nf; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const FORMAT_VALUE row[] = {i + 1,
                                std::string_view(":"),
                                trim_view(factor[k]),
                                flevel[k],
                                nlev[k],
                                inter[4 * k],
                                inter[4 * k + 1],
                                inter[4 * k + 2],
                                inter[4 * k + 3]};
    out += pp_format_lines(row_format, row, true);
    if (!args.faconst) {
      out += '\n';
    } else if (k < args.faconst->size()) {
      const FORMAT_VALUE value[] = {(*args.faconst)[k]};
      out += pp_format_lines(constant_format, value);
    } else {
      // The constants may be fewer than the factors; such a row still prints its other columns and
      // is marked instead of reading past the span.
      out += " <truncated>\n";
    }
  }

  i8 c = nf;
  if (args.nfactp) {
    out += "NFACTP = " + i0(*args.nfactp) + "\n";
    c = *args.nfactp;
  }
  // Both lists print the same number of items, so the shorter array limits them both: NFACTP = 12
  // with 12 NEWORD and 8 SUBMDS values prints 8 of each, though the NFACTP line still shows 12.
  // Together with the lower bound of 0, this keeps v.begin() + c inside either span.
  if (args.neword) c = std::min(c, static_cast<i8>(args.neword->size()));
  if (args.submds) c = std::min(c, static_cast<i8>(args.submds->size()));
  c = std::max<i8>(c, 0);
  const auto list = [&](std::string_view prefix, std::span<const i8> v) {
    std::string fmt;
    INTEGER_FORMAT(fmt, 10, "I5", prefix);
    std::vector<FORMAT_VALUE> items(v.begin(), v.begin() + c);
    out += pp_format_lines(fmt, items);
  };
  if (args.neword) list("NEWORD: ", *args.neword);
  if (args.submds) list("SUBMDS: ", *args.submds);
  // The body must go out before the closing marker, which writes to the unit directly.
  pp_write(PP_DEFAULT_UNIT, out);

  pp_section_marker(args.title, {.dots = dots, .closing = true});
  // Needed because the closing marker returns before its own flush when there is no title.
  pp_flush_unit(PP_DEFAULT_UNIT);
}

}  // namespace miv
