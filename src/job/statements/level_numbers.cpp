// Holds MI_LEVNUM (declared in job/statements/level_numbers.hpp).

#include "job/statements/level_numbers.hpp"

#include <algorithm>

#include "core/base/ftext.hpp"
#include "core/text/free_format.hpp"
#include "core/text/value_to_text.hpp"
#include "job/vocabulary/factor_information.hpp"
#include "job/statements/numeric_field_scan.hpp"

namespace miv {

namespace {

// The line being read: its first `end` columns, blanks beyond them.
struct LEVEL_LINE {
  std::string& text;
  i8 end;

  char at(i8 k) const { return k >= 1 && k <= end ? text[static_cast<std::size_t>(k - 1)] : ' '; }
  void blank(i8 first, i8 last) {
    for (i8 k = std::max<i8>(first, 1); k <= std::min(last, end); ++k) text[static_cast<std::size_t>(k - 1)] = ' ';
  }
  std::string columns(i8 first, i8 last) const {
    std::string s;
    for (i8 k = first; k <= last; ++k) s += at(k);
    return s;
  }
};

// Where the item of a level name lies: the name's columns and the item's
// last column (the closing quote of a quoted name).
struct LEVEL_ITEM {
  i8 first = 0, last = -1, end = 0;
};

LEVEL_ITEM item_extent(LEVEL_LINE& l, i8 s) {
  i8 blank = s;
  while (blank <= l.end && l.at(blank) != ' ') ++blank;
  const char q = l.at(s);
  i8 close = 0;
  if (q == '\'' || q == '"') {
    for (i8 k = s + 1; k <= l.end && close == 0; ++k)
      if (l.at(k) == q) close = k;
  }
  LEVEL_ITEM it;
  if (close > 0) {
    // A quoted name is taken whole, blanks included.
    it = {.first = s + 1, .last = close - 1, .end = close};
    l.blank(close, close);
  } else {
    it = {.first = q == '\'' || q == '"' ? s + 1 : s, .last = blank - 1, .end = blank - 1};
  }
  if (it.last >= it.first && l.at(it.last) == ')') {
    --it.last;
    if (close == 0) it.end = it.last;
  }
  return it;
}

}  // namespace

i8 MI_LEVNUM(ERROR_HANDLER& eh, std::string& line, i8& position, i8 factor, const MI_LEVNUM_TABLES& tables,
             i8 length) {
  MIV_ROUTINE(eh, "MI_LEVNUM");
  LEVEL_LINE l{line, std::clamp<i8>(length, 0, static_cast<i8>(line.size()))};
  if (position < 1) position = 1;

  // The item's context: the line up to four columns past the position.
  const auto context = [&] {
    return line.substr(0, static_cast<std::size_t>(std::clamp<i8>(position + 4, 0, l.end))) + " ...";
  };
  const auto number_only = [&] {
    EHT_ADD_MESSAGE(eh, {.message = "error in list at position " + INTEGER_I8B_TO_STRING(position) +
                                    " (only numbers are allowed!)",
                         .etype = ETYPE_ERROR,
                         .terminate = true});
    EHT_ADD_MESSAGE(eh, {.message = context(), .etype = ETYPE_CONTINUATION});
    return i8{-1};
  };

  while (position <= l.end && l.at(position) == ' ') {
    ++position;
    if (l.at(position) == ',') l.blank(position, position);
    if (l.at(position) >= '1' && l.at(position) <= '9') {
      i8 ival = 0;
      wp rval = 0.0;
      MI_ININTR(eh, line, position, ival, rval, length);
      return eh.terminate ? -1 : ival;
    }
  }
  if (position > l.end) {
    // Nothing but blanks up to the line's length.
    position = std::min(position, std::max<i8>(l.end, 1));
    return number_only();
  }

  const bool known = factor >= 1 && factor <= tables.INTER.columns() && factor <= tables.FLEVEL.size() &&
                     factor <= tables.FACTOR.size();
  if (!known || tables.INTER(1, factor) == KIND_TRAIT_FACTOR) return number_only();

  const LEVEL_ITEM it = item_extent(l, position);
  const std::string name = l.columns(it.first, it.last);
  const auto fail = [&](bool numbers) {
    if (numbers) {
      number_only();
    } else {
      EHT_ADD_MESSAGE(eh, {.message = "error in list: " + trim(name) + " is not recognised as a level of " +
                                      trim(tables.FACTOR(factor)),
                           .etype = ETYPE_ERROR,
                           .terminate = true});
      EHT_ADD_MESSAGE(eh, {.message = context(), .etype = ETYPE_CONTINUATION});
    }
    position = it.end;
    return i8{-1};
  };

  // The label table of the factor's first data column.
  const i8 column = tables.INTER(3, factor) + 1;
  const fvector<i2>& codes = tables.FLLCODE;
  const i8 t = codes.allocated() && column >= codes.lbound() && column <= codes.ubound() ? codes(column) : 0;
  if (t < 1 || t > tables.records.columns() || tables.records.rows() < 5) return fail(false);
  const i8 levels = tables.FLEVEL(factor);

  if (tables.records(5, t) == 2) {
    // Integer codes: the name read as an integer and found among the codes.
    i8 code = 0;
    if (free_format_read_text(name, {code}) != IO_OK) return fail(true);
    if (levels < 1 || t > static_cast<i8>(tables.codes.size())) return fail(false);
    const fvector<i8>& v = tables.codes[static_cast<std::size_t>(t - 1)].values;
    for (i8 j = 1; v.allocated() && j <= levels && v.lbound() + j - 1 <= v.ubound(); ++j) {
      if (v(v.lbound() + j - 1) == code) {
        position = it.end;
        return j;
      }
    }
    return fail(false);
  }

  // Text labels: the first label that begins with the name (an empty name
  // begins every label and names none).
  if (levels < 1 || name.empty()) return fail(false);
  const i8 offset = tables.records(1, t);
  const std::size_t n = name.size();
  i8 j = 0;
  for (i8 k = 1; k <= levels && j == 0; ++k) {
    const i8 slot = offset + k;
    const std::string_view label =
        slot >= 1 && slot <= tables.labels.size() ? std::string_view(tables.labels(slot)) : std::string_view();
    bool match = true;
    for (std::size_t c = 0; c < n && match; ++c) match = (c < label.size() ? label[c] : ' ') == name[c];
    if (match) j = k;
  }
  if (j == 0) return fail(false);
  if (l.at(it.end + 1) != ')') l.blank(position, it.end);

  // The level's place in the level order, when the table has been ordered:
  // its order list starts after the table's offset (0 for the first ordered
  // table) in row 1 of the order table.
  i8 level = j;
  const i8 o = tables.records(3, t);
  const fmatrix<i8>* order = tables.order;
  if (o >= 0 && order != nullptr && order->rows() >= 1 && order->columns() >= o + levels) {
    level = 0;
    for (i8 r = 1; r <= levels && level == 0; ++r)
      if ((*order)(1, o + r) == j) level = r;
    if (level == 0) return fail(true);
  }
  position = it.end;
  return level;
}

}  // namespace miv
