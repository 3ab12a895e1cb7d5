// Labels and rows of TABLE_SLN: AIDSLN, CLASSNAME, GET_LEVEL_NAME, NEW_CSVSLN, TERM_LEVEL_NUMBER

#include "results/solutions/solution_labels.hpp"

#include <algorithm>
#include <cmath>

#include "run/communication_type.hpp"
#include "core/base/ftext.hpp"
#include "core/text/edit_fields.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/join_name_and_level.hpp"
#include "output/tables/output_table_fill.hpp"
#include "data/identifiers/unpack_identifier.hpp"

namespace miv {

namespace {

// Shown for an entry that the label tables do not hold.
constexpr std::string_view MISSING_ENTRY_TEXT = "UNKNOWN";

// k counts from 1 and must not be 0. A code beyond the end reads as 0, so a term with a short code
// list needs no special handling by the callers.
i8 code_entry(std::span<const i8> codes, std::size_t k) { return k <= codes.size() ? codes[k - 1] : 0; }

// Nearest integer, halves away from zero.
i8 nearest_integer(wp x) { return static_cast<i8>(std::llround(x)); }

// `text` written into `buffer` from 1-based position `at` on, cut at the end
// of the buffer.
void put(std::string& buffer, std::size_t at, std::string_view text) {
  // The buffer keeps its length: text past the end is cut, and a start outside the buffer writes
  // nothing. The callers rely on this fixed length.
  if (at < 1 || at > buffer.size()) return;
  const std::size_t n = std::min(text.size(), buffer.size() - (at - 1));
  buffer.replace(at - 1, n, text.substr(0, n));
}

// Blanks from 1-based position `at` to the end.
void blank_from(std::string& buffer, std::size_t at) {
  if (at >= 1 && at <= buffer.size()) std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(at - 1), buffer.end(), ' ');
}

// The number field of k, whose first character the caller replaces by '.':
// zero-padded to 3, 6 or 9 digits after it by the size of k.  Plain-integer
// identifiers skip the 3-digit form, and negative ones are written as they
// are in 10 columns.  A number of 10 or more digits keeps all of them after
// the leading character, so that distinct numbers never share a label.
std::string number_field(i8 k, bool plain_identifier) {
  // The offsets of 1000, 1000000 and 1000000000 force leading zeros and supply the character that
  // becomes the point. With the point in place, 7 shows as ".007", 1234 as ".001234", and the
  // plain identifier 7 as ".000007".
  std::string field;
  if (plain_identifier && k < 0) {
    append_integer_field(field, k, 10);
    // A leading asterisk means that the number did not fit in 10 columns; it is then written in
    // full after a blank that gives way to the point.
    if (field.front() == '*') field = " " + INTEGER_I8B_TO_STRING(k);
  } else if (!plain_identifier && k < 1000) {
    append_integer_field(field, k + 1000, 4);
  } else if (k < 1000000) {
    append_integer_field(field, k + 1000000, 7);
  } else if (k < 1000000000) {
    append_integer_field(field, k + 1000000000, 10);
  } else {
    field = " " + INTEGER_I8B_TO_STRING(k);
  }
  return field;
}

// Label-list entry e, or null when the list has none.
const std::string* label_entry(const SOLUTION_LABEL_TABLES& t, i8 e) {
  // The pointer refers to the table's own string, so it is valid only while the labels stay
  // unchanged.
  return e >= 1 && e <= static_cast<i8>(t.labels.size()) ? &t.labels[static_cast<std::size_t>(e - 1)] : nullptr;
}

// map(i), or nullopt outside the level map.
std::optional<i8> map_entry(const SOLUTION_LABEL_TABLES& t, i8 i) {
  if (i < 1 || i > static_cast<i8>(t.level_map.size())) return std::nullopt;
  return t.level_map[static_cast<std::size_t>(i - 1)];
}

// The level code of level k of factor f, or nullopt when there is none.
std::optional<i8> level_code(const SOLUTION_LABEL_TABLES& t, i8 f, i8 k) {
  if (f < 1 || f > static_cast<i8>(t.level_codes.size())) return std::nullopt;
  const fvector<i8>& codes = t.level_codes[static_cast<std::size_t>(f - 1)];
  // The codes of a factor are checked against their own array bounds, which need not start at 1.
  if (!codes.allocated() || k < codes.lbound() || k > codes.ubound()) return std::nullopt;
  return codes(k);
}

// The plain-integer identifier at position p, or nullopt.
std::optional<i8> plain_identifier(const SOLUTION_LABEL_TABLES& t, i8 p) {
  if (p < 1 || p > static_cast<i8>(t.identifiers.size())) return std::nullopt;
  return t.identifiers[static_cast<std::size_t>(p - 1)];
}

std::string unpacked_identifier(const SOLUTION_LABEL_TABLES& t, i8 p) {
  i8 length = 0;
  // The text is copied into a string at once, so the result does not depend on the object that
  // UNPACK_IDENTIFIER returned.
  return std::string(UNPACK_IDENTIFIER(t.identifiers, p, t.identifier_kind, t.identifier_count, length).text());
}

// A row or column that the factor table lacks reads as 0. The table itself must be present, since
// the pointer is followed without a test.
i8 factor_column(const SOLUTION_LABEL_TABLES& t, i8 f, i8 column) {
  const fmatrix<i8>& ft = *t.factors;
  if (f < ft.rlbound() || f > ft.rubound() || column < ft.clbound() || column > ft.cubound()) return 0;
  return ft(f, column);
}

// Keeps the length of text: a short value is padded with blanks and a long one is cut. The caller
// must therefore size text beforehand, as an empty string stays empty.
void set_text(std::string& text, std::string_view value) {
  std::fill(text.begin(), text.end(), ' ');
  put(text, 1, value);
}

}  // namespace

// Lists are numbered from first, so with first = 5 list 6 is element 1. A number outside the range
// and an unallocated list both give null.
const fvector<wp>* VALUE_LISTS::entry(i8 number) const noexcept {
  const i8 k = number - first;
  if (k < 0 || k >= static_cast<i8>(entries.size())) return nullptr;
  const fvector<wp>& e = entries[static_cast<std::size_t>(k)];
  return e.allocated() ? &e : nullptr;
}

// Looks up the term's list, numbered by its second code, in one of two opposite directions. For
// the list 10, 20, 40, TERM_CODE_LISTED_VALUE turns level 2 into 20, while TERM_CODE_LIST_POSITION
// turns level 20 into 2. Other codes return the level unchanged, and -1 reports a list or entry
// that was not found.
i8 TERM_LEVEL_NUMBER(i8 level, std::span<const i8> codes, const VALUE_LISTS* lists) {
  const i8 model_code = code_entry(codes, 1);
  if (model_code != TERM_CODE_LIST_POSITION && model_code != TERM_CODE_LISTED_VALUE) return level;
  const fvector<wp>* values = lists != nullptr ? lists->entry(code_entry(codes, 2)) : nullptr;
  if (values == nullptr) return -1;
  if (model_code == TERM_CODE_LISTED_VALUE) {
    if (level < values->lbound() || level > values->ubound()) return -1;
    return nearest_integer((*values)(level));
  }
  // The fourth code limits the search. When it is absent it reads as 0, so nothing is searched and
  // the result is -1. Values are compared after rounding, and the first of equal entries wins.
  const i8 last = std::min(code_entry(codes, 4), values->ubound());
  for (i8 i = std::max<i8>(1, values->lbound()); i <= last; ++i)
    if (nearest_integer((*values)(i)) == level) return i;
  return -1;
}

// Tries the special cases first and returns at the first that applies: the term name as label, a
// failed list lookup, no factor, identifiers, text labels, and last integer level codes. Every
// path writes through set_text, so text keeps its length.
void GET_LEVEL_NAME(ERROR_HANDLER& eh, std::string& text, i8 factor, std::string_view term_name, i8 offset,
                    i8 level, std::span<const i8> codes, const SOLUTION_LABEL_TABLES& tables) {
  MIV_ROUTINE(eh, "GET_LEVEL_NAME");
  if (code_entry(codes, 1) == TERM_CODE_NAME_IS_LEVEL) return set_text(text, term_name);
  const i8 g = TERM_LEVEL_NUMBER(level, codes, tables.value_lists);
  if (g == -1) return set_text(text, "NA");
  if (factor == 0) return set_text(text, INTEGER_I8B_TO_STRING(g));
  // These two factor codes must be tested before the general negative case, which would look them
  // up as identifiers.
  if (factor == -2 || factor == -3) return set_text(text, "1");
  if (factor < 0) {
    if (tables.identifier_kind == 1) {
      const std::optional<i8> id = plain_identifier(tables, level);
      return set_text(text, id ? INTEGER_I8B_TO_STRING(*id) : std::string(MISSING_ENTRY_TEXT));
    }
    return set_text(text, unpacked_identifier(tables, level + offset));
  }

  const i8 label_offset = factor_column(tables, factor, 1);
  const i8 nlevels = factor_column(tables, factor, 2);
  const i8 map_column = factor_column(tables, factor, 3);
  // Column 5 equal to 1 selects factors whose levels have text labels. Column 1 is where the
  // factor's labels begin in the common list, column 2 its number of levels and column 3 its place
  // in the level map.
  if (factor_column(tables, factor, 5) == 1) {
    // Levels past the known ones are numbered from 1 again: with 5 levels, level 7 becomes
    // "Extra_2".
    if (g > nlevels) return set_text(text, "Extra_" + INTEGER_I8B_TO_STRING(g - nlevels));
    std::optional<i8> entry;
    if (map_column < 0) {
      entry = offset + label_offset + g;
    } else if (const std::optional<i8> mapped = map_entry(tables, g + map_column + offset)) {
      entry = label_offset + *mapped;
    }
    const std::string* label = entry ? label_entry(tables, *entry) : nullptr;
    if (label == nullptr) return set_text(text, MISSING_ENTRY_TEXT);
    // A stored label "NA" is replaced by the level number, so it cannot be confused with the "NA"
    // shown for a failed list lookup.
    if (text_eq(*label, "NA")) return set_text(text, "Level_" + INTEGER_I8B_TO_STRING(g));
    return set_text(text, *label);
  }

  const i8 k = g + offset;
  // Here an extra level shows its negated number, not a count past the last level: with 5 levels,
  // level 7 gives "-7".
  if (k > nlevels) return set_text(text, INTEGER_I8B_TO_STRING(-k));
  std::optional<i8> code;
  // A map column of 2 or more means that the level goes through the level map before its code is
  // read; otherwise k indexes the codes directly. If either lookup fails, code stays empty and the
  // fallback text is shown.
  if (map_column >= 2) {
    if (const std::optional<i8> mapped = map_entry(tables, g + map_column + offset)) code = level_code(tables, factor, *mapped);
  } else {
    code = level_code(tables, factor, k);
  }
  if (!code) return set_text(text, MISSING_ENTRY_TEXT);
  if (*code == UNDEFINED_LEVEL_CODE) {
    // The label falls back to the negative level number and the report goes on.
    EHT_ADD_MESSAGE(eh, {.message = "not expecting undefined factor information", .etype = ETYPE_INTERNAL,
                         .terminate = false});
    return set_text(text, INTEGER_I8B_TO_STRING(-k));
  }
  set_text(text, INTEGER_I8B_TO_STRING(*code));
}

// Appends the level name to what text already holds, within its fixed length. "A" in a buffer of
// 10 gets a point in column 2 and the name from column 3; a blank buffer gets the name from column
// 1 without a point. A term number outside the list leaves text untouched.
void CLASSNAME(ERROR_HANDLER& eh, std::string& text, std::span<const SOLUTION_TERM> terms, i8 term, i8 level,
               const SOLUTION_LABEL_TABLES& tables) {
  MIV_ROUTINE(eh, "CLASSNAME");
  if (term < 1 || term > static_cast<i8>(terms.size())) return;
  const SOLUTION_TERM& t = terms[static_cast<std::size_t>(term - 1)];
  // The fourth code is the first level used, counted from 1, so a value of 4 gives an offset of 3
  // and level 1 is looked up as level 4.
  const i8 offset = code_entry(t.codes, 1) == TERM_CODE_OFFSET_LEVELS ? code_entry(t.codes, 4) - 1 : 0;
  const std::size_t u = len_trim(text);
  std::size_t start = 1;
  if (u > 0) {
    if (u >= text.size()) return;
    text[u] = '.';
    start = u + 2;
  }
  // Reached when the point took the last column: the point stays and no name follows.
  if (start > text.size()) return;
  // The label is exactly as long as the rest of text, so the replacement below does not change the
  // length.
  std::string label(text.size() - start + 1, ' ');
  GET_LEVEL_NAME(eh, label, t.factor, t.name, offset, level, t.codes, tables);
  text.replace(start - 1, label.size(), label);
}

// Fills one row from left to right, so the table's columns must come in the same order: the name,
// the level only with SA_LIKE, the solution and its standard error, then the two extra values if
// asked for.
void NEW_CSVSLN(ERROR_HANDLER& eh, const COMMUNICATION& settings, std::string_view name, std::string_view level,
                wp solution, wp standard_error, wp gi, wp gi_variance, bool extra_columns, OUTPUT_TABLE& table) {
  MIV_ROUTINE(eh, "NEW_CSVSLN");
  OTT_NEXT_ROW(table, eh);
  if (eh.terminate) return;
  if (settings.SA_LIKE) {
    OTT_SET_STRING_VALUES(table, eh, name, trim_view(level));
  } else {
    OTT_SET_STRING_VALUES(table, eh, name);
  }
  if (eh.terminate) return;
  OTT_SET_REAL_VALUES(table, eh, solution, standard_error);
  if (eh.terminate || !extra_columns) return;
  // The ratio needs a positive variance; otherwise 0 is stored, which avoids a division by zero or
  // the root of a negative number. With gi = 3 and a variance of 4 the value is 1.5.
  OTT_SET_REAL_VALUES(table, eh, gi, gi_variance > 0.0 ? gi / std::sqrt(gi_variance) : 0.0);
}

// Adds one row per solution of the block. With selector 0 the label comes from GET_LEVEL_NAME;
// otherwise it is a fixed prefix, a point in column L and a level field that is rebuilt for each
// row. Both ways end in add_row, which reads the label from the shared buffer, so the buffer must
// be complete before that call.
void AIDSLN(ERROR_HANDLER& eh, const COMMUNICATION& settings, const SOLUTION_BLOCK& block,
            const SOLUTION_LABEL_TABLES& tables, OUTPUT_TABLE& table) {
  MIV_ROUTINE(eh, "AIDSLN");
  std::string buffer(SLN_LABEL_LENGTH, ' ');
  std::string joined;
  const fmatrix<wp>& soln = *block.soln;
  auto add_row = [&](i8 j, std::optional<i8> count) {
    JOIN_NAME_AND_LEVEL(joined, settings, block.term_name, buffer, count);
    // Columns 2 and 3 of the solutions are read only when extra columns are wanted, so a block
    // without them may have a single column.
    const wp gi = block.extra_columns ? soln(j, 2) : 0.0;
    const wp gi_variance = block.extra_columns ? soln(j, 3) : 0.0;
    NEW_CSVSLN(eh, settings, joined, buffer, soln(j, 1),
               block.se_factors[static_cast<std::size_t>(j - 1)] * block.scale, gi, gi_variance,
               block.extra_columns, table);
  };

  if (block.prefix_selector == 0) {
    for (i8 j = 1; j <= block.n; ++j) {
      GET_LEVEL_NAME(eh, buffer, block.factor, block.term_name, block.first, j, block.codes, tables);
      if (eh.terminate) return;
      add_row(j, block.n);
      if (eh.terminate) return;
    }
    return;
  }

  // The prefix and the separator position L.
  std::size_t L = 0;
  if (!is_blank(block.prefix_text)) {
    put(buffer, 1, block.prefix_text);
    // L is the column of the point, just after the prefix: "Age" gives L = 4 and, for level 7
    // without a factor, the label "Age.007".
    L = len_trim(block.prefix_text) + 1;
  } else if (block.prefix_selector < 0) {
    const std::string* label = label_entry(tables, -block.prefix_selector);
    const std::string_view prefix = label != nullptr ? std::string_view(*label) : MISSING_ENTRY_TEXT;
    put(buffer, 1, prefix);
    // Only the prefix up to its first blank counts; what was written after it is cleared in the
    // row loop. An empty prefix, or one that begins with a blank, puts the point in column 10.
    const std::size_t blank = prefix.find(' ');
    L = blank == std::string_view::npos ? prefix.size() + 1 : blank + 1;
    if (L < 2) L = 10;
  } else if (block.prefix_selector <= 9999999) {
    std::string field;
    append_integer_field(field, block.prefix_selector, 7);
    put(buffer, 1, field);
    L = 8;
  } else {
    std::string field;
    append_integer_field(field, block.prefix_selector, 10);
    put(buffer, 1, field);
    L = 11;
  }
  // Keeps the write of the point at buffer[L - 1] inside the buffer when the prefix is long.
  L = std::min(L, SLN_LABEL_LENGTH);

  const i8 model_code = code_entry(block.codes, 1);
  // This is a first filter only: TERM_LEVEL_NUMBER still returns the number unchanged unless the
  // code is one of the two list codes.
  const bool renumber = model_code <= TERM_CODE_LISTED_VALUE;
  // Stays set once a row has passed the last known level. That holds for the rows that follow too,
  // since y only grows while the number of levels is fixed.
  bool extra = false;
  for (i8 j = 1; j <= block.n; ++j) {
    const i8 y = block.first + j;
    // Clears the previous row's field, so a shorter label leaves no old characters behind; the
    // prefix before L is kept for the whole block.
    blank_from(buffer, L);
    if (block.factor == 0) {
      put(buffer, L, number_field(y, false));
    } else if (block.factor < 0) {
      if (tables.identifier_kind == 1) {
        const std::optional<i8> id = plain_identifier(tables, y);
        if (id) {
          put(buffer, L, number_field(*id, true));
        } else {
          // Text starts at L + 1 and number fields at L. A number field brings a leading character
          // to be overwritten by the point, whereas text would lose its first letter.
          put(buffer, L + 1, MISSING_ENTRY_TEXT);
        }
      } else {
        put(buffer, L + 1, unpacked_identifier(tables, y));
      }
    } else {
      const i8 label_offset = factor_column(tables, block.factor, 1);
      const i8 nlevels = factor_column(tables, block.factor, 2);
      const i8 map_column = factor_column(tables, block.factor, 3);
      if (factor_column(tables, block.factor, 5) != 1) {
        std::optional<i8> value;
        if (y > nlevels) {
          // Extra levels count from 1 after the known ones: with 5 levels, y = 7 gives 2.
          value = y - nlevels;
          extra = true;
        } else if (map_column >= 2) {
          if (const std::optional<i8> mapped = map_entry(tables, map_column + y))
            value = level_code(tables, block.factor, *mapped);
        } else {
          value = level_code(tables, block.factor, y);
        }
        if (value && renumber) value = TERM_LEVEL_NUMBER(*value, block.codes, tables.value_lists);
        if (value) {
          put(buffer, L, number_field(*value, false));
        } else {
          put(buffer, L + 1, MISSING_ENTRY_TEXT);
        }
      } else {
        i8 level = y;
        if (y <= nlevels && map_column >= 2) {
          const std::optional<i8> mapped = map_entry(tables, map_column + y);
          // A failed map lookup becomes -1, and a level below 1 writes no text, so the label can
          // end at the point.
          level = mapped ? *mapped : -1;
        }
        if (renumber) level = TERM_LEVEL_NUMBER(level, block.codes, tables.value_lists);
        if (level >= 1) {
          const std::string* label = label_entry(tables, level + label_offset);
          put(buffer, L + 1, label != nullptr ? std::string_view(*label) : MISSING_ENTRY_TEXT);
        }
      }
    }
    // Must follow the writing of the field, because it replaces the leading character that
    // number_field put in column L.
    buffer[L - 1] = '.';
    if (extra) put(buffer, L, ".Fac");
    add_row(j, std::nullopt);
    if (eh.terminate) return;
  }
}

// Copies the first s(q) elements, either all of them, when s(p) < r, or only those whose code
// equals r. With s(p) = 2, r = 3 copies everything, while r = 2 and codes 1, 2, 2 copy the second
// and third elements. Other target elements keep their values, and code is not read when
// everything is copied.
void COPY_VALUES_WHERE_CODE_MATCHES(std::span<const i8> code, std::span<const i8> s, i8 p, i8 q, i8 r,
                                    std::span<const wp> source, std::span<wp> target) {
  const i8 count = s[static_cast<std::size_t>(q - 1)];
  const bool all = s[static_cast<std::size_t>(p - 1)] < r;
  for (i8 i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (all || code[k] == r) target[k] = source[k];
  }
}

}  // namespace miv
