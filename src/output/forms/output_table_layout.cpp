// The plain layout of an output table: widths, spanning labels, headings,
// rows and inserted lines.
// Holds OTT_PRETTY_PRINT_TABLE.
#include "output/forms/output_table_layout.hpp"

#include <algorithm>
#include <limits>

#include "core/base/ftext.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/string_utilities.hpp"
#include "core/text/text_to_number.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/output_lists.hpp"
#include "output/forms/output_table_lines.hpp"

namespace miv {
namespace {

// A count or length as a 4-byte width, kept within its range.
i4 width_of(std::size_t n) noexcept {
  return static_cast<i4>(std::min<std::size_t>(n, std::numeric_limits<i4>::max() / 4));
}

std::string_view text_of(const std::optional<std::string>& s) noexcept {
  return s ? std::string_view(*s) : std::string_view();
}

struct MAIN_LABEL {
  i8 first = 0;
  i8 last = 0;
  i8 number = 0;  // position in span_labels, from 1
};

const char* const SEPARATOR = "  ";

}  // namespace

void OTT_PRETTY_PRINT_TABLE(const OUTPUT_TABLE& t, ERROR_HANDLER& eh, i4 unit, std::vector<std::string>& formats) {
  MIV_ROUTINE(eh, "OTT_PRETTY_PRINT_TABLE");
  const i8 ncol = std::max<i8>(0, std::min(t.cinfo.ncol, t.cinfo.list_size()));
  const i8 nspan = t.span_labels ? std::max<i8>(0, std::min(t.nspan_col_labels, static_cast<i8>(t.span_labels->size())))
                                 : 0;
  if (static_cast<i8>(formats.size()) < ncol) formats.resize(static_cast<std::size_t>(ncol));
  const auto column = [&](i8 c) -> const INDIVIDUAL_COLUMN_INFO& { return t.cinfo.column(c); };
  const auto label = [&](i8 k) -> const SPANNING_LABEL& { return (*t.span_labels)[static_cast<std::size_t>(k - 1)]; };
  const auto fmt = [&](i8 c) -> std::string& { return formats[static_cast<std::size_t>(c - 1)]; };

  // 1. Headings
  bool headings = nspan > 0;
  for (i8 c = 1; c <= ncol && !headings; ++c) headings = column(c).name && !is_blank(*column(c).name);

  // 2. Widths
  std::vector<i4> w;
  if (!make_output_list(w, ncol + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ncol});
    return;
  }
  for (i8 c = 1; c <= ncol; ++c) {
    i4 width = FIRST_INTEGER_IN_STRING(fmt(c));
    if (headings && column(c).name) width = std::max(width, width_of(column(c).name->size()));
    w[static_cast<std::size_t>(c)] = width;
  }

  // The columns a label spans; false when the table has no column.
  const auto span_of = [&](const SPANNING_LABEL& s, i8& first, i8& last) {
    if (ncol < 1) return false;
    last = s.to_col < 1 || s.to_col > ncol ? ncol : s.to_col;
    first = std::min(std::max<i8>(s.from_col, 1), last);
    return true;
  };
  // Width of columns first to last with their inner separators.
  const auto span_width = [&](i8 first, i8 last) {
    i8 s = 2 * (last - first);
    for (i8 c = first; c <= last; ++c) s += w[static_cast<std::size_t>(c)];
    return s;
  };

  // 3. Spanning labels widen the columns they span.
  if (headings) {
    for (i8 k = 1; k <= nspan; ++k) {
      i8 first = 0;
      i8 last = 0;
      if (!span_of(label(k), first, last)) break;
      const i8 p = last - first + 1;
      const i8 s = span_width(first, last);
      const i8 l = static_cast<i8>(text_of(label(k).label).size());
      if (s >= l) continue;
      const i8 x = (2 * (l - s) + p) / (2 * p);  // nearest, halves up
      for (i8 c = first; c <= last; ++c) w[static_cast<std::size_t>(c)] += width_of(static_cast<std::size_t>(x));
    }
  }

  // 4. Formats of headed columns take the column widths.
  for (i8 c = 1; c <= ncol; ++c) {
    if (!column(c).name) continue;
    i4 width = w[static_cast<std::size_t>(c)];
    WIDEN_FORMAT_WIDTH(fmt(c), width);
  }

  OTT_LINE_WRITER out(unit);

  // 5. The line of spanning labels
  std::vector<MAIN_LABEL> mains;
  if (nspan > 0) {
    std::vector<i8> pos;
    if (!make_output_list(pos, ncol + 1)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ncol});
      return;
    }
    for (i8 c = 2; c <= ncol; ++c) {
      pos[static_cast<std::size_t>(c)] = pos[static_cast<std::size_t>(c - 1)] + w[static_cast<std::size_t>(c - 1)] + 2;
    }
    if (!make_output_list(mains, nspan)) {
      EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = nspan});
      return;
    }
    mains.clear();
    i8 l0 = 0;  // last column of the label written last on this line
    i8 rest = 0;  // blanks that followed its text within its span
    bool written = false;
    for (i8 k = 1; k <= nspan; ++k) {
      i8 first = 0;
      i8 last = 0;
      if (!span_of(label(k), first, last)) break;
      if (label(k).main_label) {
        mains.push_back({first, last, k});
        continue;
      }
      i8 skip = 0;
      if (l0 < first) {
        skip = l0 == 0 ? pos[static_cast<std::size_t>(first)]
                       : rest + pos[static_cast<std::size_t>(first)] - pos[static_cast<std::size_t>(l0 + 1)] + 2;
      } else {
        out.end_line();
        skip = pos[static_cast<std::size_t>(first)];
      }
      const std::string_view text = text_of(label(k).label);
      const i8 d = span_width(first, last) - static_cast<i8>(text.size());
      skip += d / 2;
      if (skip > 0) out.blanks(static_cast<std::size_t>(skip));
      out.text(text);
      rest = d - d / 2;
      l0 = last;
      written = true;
    }
    if (written) out.end_line();
  }

  // 6. The line of headings, with the main labels
  if (headings) {
    std::size_t next = 0;
    for (i8 c = 1; c <= ncol;) {
      if (next < mains.size() && mains[next].first == c) {
        const MAIN_LABEL& m = mains[next++];
        bool headed = false;
        for (i8 j = c; j <= m.last && !headed; ++j) headed = column(j).name && !is_blank(*column(j).name);
        if (!headed) {
          if (c > 1) out.text(SEPARATOR);
          out.text(JUSTIFY_STRING(text_of(label(m.number).label), width_of(static_cast<std::size_t>(span_width(c, m.last))),
                                  su_justify_center));
          c = m.last + 1;
          continue;
        }
      }
      if (c > 1) out.text(SEPARATOR);
      const i4 width = w[static_cast<std::size_t>(c)];
      if (column(c).name) {
        out.text(JUSTIFY_STRING(*column(c).name, width, su_justify_center));
      } else if (c < ncol) {
        out.blanks(static_cast<std::size_t>(std::max(width, 0)));
      }
      ++c;
    }
    out.end_line();
  }

  // 7. Text formats, and the print formats parsed once for all rows
  std::vector<EDIT_FORMAT> text_formats;
  std::vector<EDIT_FORMAT> print_formats;
  if (!make_output_list(text_formats, ncol + 1) || !make_output_list(print_formats, ncol + 1)) {
    EHT_ADD_MESSAGE(eh, {.ecode = ehc_alloc_fail, .iv = ncol});
    return;
  }
  for (i8 c = 1; c <= ncol; ++c) {
    text_formats[static_cast<std::size_t>(c)].parse("(A" + INTEGER_I4B_TO_STRING(w[static_cast<std::size_t>(c)]) + ")");
    print_formats[static_cast<std::size_t>(c)].parse(fmt(c));
  }

  // 8. Rows, with the inserted lines; 9. the lines left after the last row.
  const LINE_INSERTS& li = t.line_inserts;
  const i8 ninserts = li.inserts ? std::max<i8>(0, std::min(li.n_inserts, static_cast<i8>(li.inserts->size()))) : 0;
  i8 next_insert = 1;
  // The lines not yet written whose line number is below r (all of them
  // without r).
  const auto insert_lines_before = [&](std::optional<i8> r) {
    for (; next_insert <= ninserts; ++next_insert) {
      const LINE_INSERT* line = (*li.inserts)[static_cast<std::size_t>(next_insert - 1)].p.get();
      if (line == nullptr) continue;
      if (r && line->lineno >= *r) return;
      UNIT_WRITE(unit, line->txt);
    }
  };
  for (i8 r = 1; r <= t.nrows; ++r) {
    insert_lines_before(r);
    for (i8 c = 1; c <= ncol; ++c) {
      if (c > 1) out.text(SEPARATOR);
      ott_write_cell(out, t, r, c, print_formats[static_cast<std::size_t>(c)], text_formats[static_cast<std::size_t>(c)],
                     w[static_cast<std::size_t>(c)]);
    }
    out.end_line();
  }
  insert_lines_before(std::nullopt);
}

}  // namespace miv
