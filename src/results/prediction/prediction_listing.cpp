// The .pvs prediction listing: OPEN_PVS_FILE, L_DUMP_PREDICT_TABLES, L_PRINT_FACTOR_LIST, L_ADD_VALUE_LINES

#include "results/prediction/prediction_listing.hpp"

#include <cmath>
#include <initializer_list>

#include "core/base/ftext.hpp"
#include "core/fileio/units.hpp"
#include "core/text/edit_format.hpp"
#include "core/text/value_to_text.hpp"
#include "output/tables/indexed_name.hpp"
#include "output/forms/output_table_print.hpp"
#include "output/forms/output_table_lines.hpp"
#include "output/tables/titles_footnotes.hpp"
#include "results/prediction/prediction_output.hpp"
#include "run/text_output_files.hpp"

namespace miv {

namespace {

// Expands one Fortran-style format with its values into text lines and writes each as its own
// record, so a single call can lay down a whole heading or text block.
void write_lines(i4 unit, std::string_view format, std::initializer_list<FORMAT_VALUE> values = {}) {
  for (const std::string& line : format_lines(format, std::span<const FORMAT_VALUE>(values.begin(), values.size())))
    UNIT_WRITE(unit, line);
}

// Entries count from 1. An entry outside the span, such as the 0 that marks a missing one, gives
// an empty name, so the calling note is still composed.
std::string name_of(std::span<const std::string> names, i8 entry) {
  return entry >= 1 && entry <= static_cast<i8>(names.size()) ? trim(names[static_cast<std::size_t>(entry - 1)])
                                                              : std::string();
}

// Outside the span the answer is 0, which lets a caller leave an optional table such as `labelled`
// empty.
i8 entry_of(std::span<const i8> list, i8 entry) {
  return entry >= 1 && entry <= static_cast<i8>(list.size()) ? list[static_cast<std::size_t>(entry - 1)] : 0;
}

// The count is advanced through the pointer together with the text; L_DUMP_PREDICT_TABLES later
// relies on it to know how many notes to print.
void add_note(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, std::string_view text) {
  n.notes.SAT_ADD_STRING(eh, text, &n.count);
}

// The tolerance of a weight sum, 0.01 held in single precision.
constexpr wp WEIGHT_SUM_TOLERANCE = static_cast<wp>(0.01F);

// The prediction factors of statement s in the order the pass visits them:
// the classify order (row 8 of the statement's block), then the others.
std::vector<i8> visiting_order(const PREDICTION_TABLES& pt, i8 s) {
  // PRDFAC holds one block of NPFAC columns per statement after block 0. With 3 factors, statement
  // 2 has base 6 and uses columns 7 to 9.
  const i8 nf = pt.NPFAC, base = s * nf;
  std::vector<i8> order;
  order.reserve(static_cast<std::size_t>(nf));
  std::vector<bool> seen(static_cast<std::size_t>(nf) + 1, false);
  for (i8 k = 1; k <= nf; ++k) {
    const i8 j = pt.PRDFAC(8, base + k);
    // Unused or repeated positions are passed over, so no factor is visited twice. With 4 factors
    // and row 8 holding 3, 1, 0, 0 the order becomes 3, 1, 2, 4.
    if (j < 1 || j > nf || seen[static_cast<std::size_t>(j)]) continue;
    seen[static_cast<std::size_t>(j)] = true;
    order.push_back(j);
  }
  for (i8 j = 1; j <= nf; ++j)
    if (!seen[static_cast<std::size_t>(j)]) order.push_back(j);
  return order;
}

}  // namespace

// One string lives for the whole run and is empty until OPEN_PVS_FILE has it filled. The reference
// lets that routine pass its address for writing.
std::string& PVS_FIELD_SEPARATOR() {
  static std::string separator;
  return separator;
}

std::string PVS_ROOT_TAIL(std::string_view root) {
  const std::size_t at = root.find("   ");
  if (at == std::string_view::npos) return {};
  const std::size_t p = at + 1;
  // A root of 25 characters has p = 26 and keeps the 20 characters from index 5, its last 20. With
  // p = 21 the root has just 20 characters and is shown whole.
  return std::string(p >= 22 ? root.substr(p - 21, 20) : root.substr(0, p - 1));
}

void OPEN_PVS_FILE(ERROR_HANDLER& eh, i4 unit, bool& opened_before, std::string_view root, std::string_view position,
                   std::string_view heading, i8 form) {
  MIV_ROUTINE(eh, "OPEN_PVS_FILE");
  std::string separator(4, ' ');
  OPENTXTCSV(eh, trim_view(root), "pvs", form, separator, opened_before ? position : std::string_view("ASIS"), unit,
             nullptr);
  TEXT_OUTPUT_FILE_NAME(trim_view(root), "pvs", form, &PVS_FIELD_SEPARATOR());
  // Set before the error test, so a failed open also counts as the first one and the next call
  // passes `position`.
  opened_before = true;
  if (eh.terminate) return;
  // The untrimmed root is needed here: its end is recognised by the run of blanks that trimming
  // would remove.
  const std::string tail = PVS_ROOT_TAIL(root);
  write_lines(unit, "(T1,A,/,T60,A,//,' Ecode is E for Estimable, * for Not Estimable',/)",
              {std::string_view(heading), std::string_view(tail)});
}

void PVS_EXPLANATION_BLOCKS(i4 unit, bool associated) {
  write_lines(unit,
              "(' The predictions are obtained by averaging across the hypertable',/,"
              "T8,'calculated from model terms constructed solely from factors',/,"
              "T8,'in the averaging and classify sets.')");
  write_lines(unit, "(' Use !AVERAGE to move ignored factors into the averaging set.')");
  if (associated)
    write_lines(unit,
                "(' Associated factors are all included unless model terms',/,"
                "T8,'involving them are explicitly IGNOREd.')");
}

bool PREDICT_ASSOCIATION::contains(i8 column) const noexcept {
  for (i8 m : members)
    if (m == column) return true;
  return false;
}

// Returns an empty association (P = Q = 0, no members) when there is no statement, no control
// column or no usable position in IVALS; callers test `members` rather than a flag.
PREDICT_ASSOCIATION PREDICT_ASSOCIATION_OF(const PREDICTION_TABLES& pt) {
  PREDICT_ASSOCIATION a;
  if (pt.NPRED < 1 || pt.PRDCTL.columns() < 1) return a;
  const i8 at = pt.PRDCTL(9, 1);
  if (at < 1 || at > pt.IVALS.ubound()) return a;
  const i8 code = pt.IVALS(at);
  if (code < 1) return a;
  // A two-digit code holds two group sizes: 32 gives P = 3 and Q = 2. A single digit such as 4
  // gives one group, P = 4 and Q = 0.
  a.P = code >= 10 ? code / 10 : code;
  a.Q = code >= 10 ? code % 10 : 0;
  // The second test stops at the end of IVALS, so `members` can be shorter than P + Q.
  for (i8 i = 1; i <= a.P + a.Q && at + i <= pt.IVALS.ubound(); ++i) a.members.push_back(pt.IVALS(at + i));
  return a;
}

void L_ASSOCIATION_NOTE(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICTION_TABLES& pt,
                        const PREDICT_ASSOCIATION& association, std::span<const std::string> FACTOR) {
  MIV_ROUTINE(eh, "L_ASSOCIATION_NOTE");
  if (association.members.empty()) return;
  add_note(eh, n, "Associated factors:");
  std::string line;
  for (std::size_t i = 0; i < association.members.size(); ++i) {
    const i8 column = association.members[i];
    // Members are prediction-factor columns, while names go by factor-table entry; row 1 of block
    // 0 translates one into the other.
    const i8 entry = column >= 1 && column <= pt.NPFAC ? pt.PRDFAC(1, column) : 0;
    line += " " + name_of(FACTOR, entry);
    // With P = 2 and Q = 1 the line reads " A B; C". A single group gets no semicolon.
    if (association.Q > 0 && static_cast<i8>(i + 1) == association.P) line += ";";
  }
  if (!eh.terminate) add_note(eh, n, line);
}

void L_ADD_VALUE_LINES(ERROR_HANDLER& eh, i8& count, STRING_ARRAY& notes, i8 f, i8 l, i8 m, const fvector<wp>& x,
                       std::string_view fmt) {
  // Guards the division below.
  if (m < 1) return;
  // Rounds up: values 1 to 10 at 8 a line give (9 + 8) / 8 = 2 lines, of 8 and 2 values. An empty
  // range with l = f - 1 gives no line.
  const i8 lines = (l - f + m) / m;
  for (i8 k = 0; k < lines && !eh.terminate; ++k) {
    std::string line;
    for (i8 i = f + k * m; i <= std::min(l, f + (k + 1) * m - 1); ++i) {
      // A position outside x prints as 0.0, keeping the layout of the line.
      const wp v = i >= x.lbound() && i <= x.ubound() ? x(i) : 0.0;
      line += " " + REAL_WP_TO_STRING(v, fmt);
    }
    notes.SAT_ADD_STRING(eh, line, &count);
  }
}

void L_PREDICT_FACTOR_NOTES(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICT_FACTOR_PASS_ARGS& a) {
  MIV_ROUTINE(eh, "L_PREDICT_FACTOR_NOTES");
  PREDICTION_TABLES& pt = a.pt;
  const i8 base = a.s * pt.NPFAC;
  const bool random_in = pt.PRDCTL(13, a.s) == 1;
  // K starts at the number of traits; the response factor below lowers it to 1 or replaces it by
  // the number of variates classified.
  n.K = a.NTRAIT;
  // Set by a classify factor and read by the weights note of a later factor. This works because
  // visiting_order puts the classify factors first.
  i8 remembered = 0, remembered_levels = 0;  // an associated classify factor

  auto mean_of = [&](i8 key) {
    return a.summary != nullptr && key >= 1 && key <= a.summary->columns() && a.summary->rows() >= 2
               ? (*a.summary)(2, key)
               : 0.0;
  };
  // The weights note of a factor with m weights from PVALS(first).
  auto weights_note = [&](const std::string& name, i8 first, i8 m, bool ordinary_associated) {
    add_note(eh, n, name + " levels are weighted with weights");
    L_ADD_VALUE_LINES(eh, n.count, n.notes, first, first + m - 1, 8, pt.PVALS, "f9.3");
    wp sum = 0.0;
    for (i8 i = first; i <= first + m - 1; ++i) sum += i >= 1 && i <= pt.PVALS.ubound() ? pt.PVALS(i) : 0.0;
    // Written as a negated comparison so that a NaN sum also ends the note here. A sum of 0.995
    // passes as 1.
    if (!(std::abs(sum - 1.0) > WEIGHT_SUM_TOLERANCE) || eh.terminate) return;
    // Weights of an associated factor are given within each level of the remembered factor, so
    // with 3 levels they should total 3. A total of 2.5 adds the second note; a total of 3 gets
    // the first one alone.
    if (ordinary_associated && remembered > 0) {
      add_note(eh, n, "These weights should sum to 1 for each level of " + name_of(a.FACTOR, remembered));
      const wp levels = static_cast<wp>(remembered_levels);
      if (std::abs(sum - levels) > WEIGHT_SUM_TOLERANCE)
        add_note(eh, n, "but they sum to " + REAL_WP_TO_STRING(sum, "f10.3") + ", not " +
                            REAL_WP_TO_STRING(levels, "f10.3"));
    } else {
      add_note(eh, n, "Notice: The weights do not sum to 1 but to " + PREDICT_NUMBER_TEXT(sum, "G12.4"));
    }
  };

  for (const i8 j : visiting_order(pt, a.s)) {
    if (eh.terminate) return;
    const i8 c = base + j;
    // These come from the statement's own column c; the entry, key and t values below come from
    // column j of block 0, which holds what applies to the factor across statements.
    const i8 r1 = pt.PRDFAC(1, c), r2 = pt.PRDFAC(2, c), values = pt.PRDFAC(3, c), role = pt.PRDFAC(4, c),
             weights = pt.PRDFAC(5, c);
    const i8 entry = pt.PRDFAC(1, j), key = pt.PRDFAC(2, j);
    // Row 6 is read here from block 0, while the marks below go to the statement's block, so for s
    // from 1 on the writes cannot disturb this value.
    const i8 t3 = pt.PRDFAC(3, j), t4 = pt.PRDFAC(4, j), t5 = pt.PRDFAC(5, j), t6 = pt.PRDFAC(6, j);
    const std::string name = name_of(a.FACTOR, entry);
    const bool associated = a.association.contains(j);
    // Data key 0 marks the factor that stands for the response variates; its levels select
    // predicted values within a cell, not cells.
    const bool response = key == 0;
    auto join = [&](std::size_t list) { n.lists[list].push_back(entry); };
    // Association takes precedence; otherwise PRDCTL(13, s) decides between the simple averaging
    // set and the ignored set.
    auto averaging = [&] { join(associated ? LIST_ASSOCIATED : !random_in ? LIST_IGNORED : LIST_SIMPLE); };

    if (response && r1 < 1) {
      // Weighting or averaging over the variates leaves one value per cell, hence K = 1 in both
      // branches. Otherwise, with several variates, the factor becomes part of the table.
      if (weights >= 1) {
        weights_note(name, role, weights, false);
        n.K = 1;
      } else if (role >= 1) {
        averaging();
        n.K = 1;
      } else if (n.K != 1) {
        n.table_factors.push_back(entry);
      }
      pt.PRDFAC(6, c) = -1;
      continue;
    }
    if (r1 >= 1) {
      // A classify factor without values gets no note and keeps its row 6 mark.
      if (values < 1) continue;
      if (values >= 2) {
        n.table_factors.push_back(entry);
        if (response) {
          // The classified variates lie side by side within a cell, so they set K and the walk
          // must not step over them: the mark is -1, not 0.
          n.K = values;
          n.variate_list = r2;
          pt.PRDFAC(6, c) = -1;
        } else {
          if (associated) {
            remembered = entry;
            remembered_levels = values;
          }
          pt.PRDFAC(6, c) = 0;
        }
        continue;
      }
      // A single value fixes the factor, so it is described in a note instead of becoming a table
      // column.
      const wp v = r2 >= 1 && r2 <= pt.PVALS.ubound() ? pt.PVALS(r2) : 0.0;
      if (response) {
        // Variates count from 1, so a rounded value below that is raised to 1.
        n.variate = std::max<i8>(std::llround(v), 1);
        n.K = 1;
      } else if (entry_of(a.levels, entry) >= 2 && entry_of(a.fields, entry) == 1 &&
                 std::llround(1000.0 * v) == 1000 * std::llround(v)) {
        // Level text is used when the value is whole to about three decimals: 2.0004 gives 2000 on
        // both sides and prints as level 2, while 2.001 gives 2001 against 2000 and is printed as
        // a number.
        add_note(eh, n, name + " is evaluated at " +
                            trim(L_FACTOR_LEVEL_TEXT(entry, std::llround(v), a.texts, entry_of(a.labelled, entry))));
      } else {
        add_note(eh, n, name + " is evaluated at " + REAL_WP_TO_STRING(v, "f12.4"));
      }
      pt.PRDFAC(6, c) = 0;
      continue;
    }

    // From here on the factor is not in the classify set, so the walk leaves it alone whichever
    // list or note it gets.
    pt.PRDFAC(6, c) = -1;
    if (role < 0) {
      join(LIST_PRESENT);
    } else if (role > 0) {
      // A positive role is the PVALS position of the first weight. Absolute values are summed so
      // that weights such as 1 and -1 do not cancel and pass for zero weights.
      wp magnitude = 0.0;
      for (i8 i = role; i <= role + weights - 1; ++i) magnitude += i <= pt.PVALS.ubound() ? std::abs(pt.PVALS(i)) : 0.0;
      if (weights >= 1 && magnitude != 0.0) {
        weights_note(name, role, weights, associated);
      } else if (weights != 0) {
        add_note(eh, n, name + " terms have weights of ZERO");
      } else if (entry_of(a.fields, entry) < 2) {
        // No weights were given, so this is plain averaging. Entries that read two or more data
        // fields get the covariate-means note below instead.
        join(associated ? LIST_ASSOCIATED : LIST_SIMPLE);
      } else {
        add_note(eh, n, name + " is in averaging set, evaluated at covariate means");
      }
    } else if (t4 == 0 && t5 == 0) {
      // With role 0 the statement says nothing about the factor, and rows 3 to 6 of block 0
      // decide. Both t4 and t5 zero means evaluation at the mean, t4 alone set means simple
      // averaging, both set follows `averaging`, and t5 alone set leads to the ignored cases.
      add_note(eh, n, "Model terms involving " + name + " are predicted at the average: " +
                          REAL_WP_TO_STRING(mean_of(key), "f12.4"));
    } else if (t5 == 0) {
      // An associated factor joins no list here; L_ASSOCIATION_NOTE names the members.
      if (!associated) join(LIST_SIMPLE);
    } else if (t4 != 0) {
      averaging();
    } else if (t3 == 0 && t6 == 0) {
      if (entry_of(a.fields, entry) >= 2) {
        add_note(eh, n, "Model terms involving " + name + " are ignored unless explicitly included.");
      } else if (!associated) {
        join(LIST_IGNORED);
      }
    } else {
      add_note(eh, n, "Model terms involving " + name + " are ignored if random");
      add_note(eh, n, "and otherwise evaluated at " + REAL_WP_TO_STRING(mean_of(key), "f12.4"));
    }
  }
}

void L_PRESENT_WEIGHTS_NOTE(ERROR_HANDLER& eh, PREDICT_STATEMENT_NOTES& n, const PREDICTION_TABLES& pt, i8 s) {
  MIV_ROUTINE(eh, "L_PRESENT_WEIGHTS_NOTE");
  const i8 p = pt.PRDCTL(8, s);
  if (p < 1) return;
  // The number of weights is stored as a real just before the first one. If that position is
  // outside PVALS, m is 0 and the heading stands without value lines.
  const i8 m = p - 1 >= pt.PVALS.lbound() && p - 1 <= pt.PVALS.ubound() ? static_cast<i8>(pt.PVALS(p - 1)) : 0;
  add_note(eh, n, "User supplied PRESENT weights are:");
  if (!eh.terminate) L_ADD_VALUE_LINES(eh, n.count, n.notes, p, p + m - 1, 10, pt.PVALS, "f8.4");
}

void L_PRINT_FACTOR_LIST(i4 unit, std::string_view heading, std::span<const i8> list,
                         std::span<const std::string> names) {
  if (list.empty()) return;
  std::string line = std::string(heading) + ":";
  std::size_t total = 0;
  for (const i8 entry : list) {
    const std::string name = name_of(names, entry);
    total += name.size();
    // The total counts name lengths alone, not blanks or the heading. Lengths 18, 18 and 10 reach
    // 46 at the third name, which starts a new line with the total back at 10. A first name above
    // 40 leaves the heading on its own line.
    if (total > 40) {
      UNIT_WRITE(unit, line);
      line.clear();
      total = name.size();
    }
    line += " " + name;
  }
  UNIT_WRITE(unit, line);
}

namespace {

// TABLE_PREDICT_VAR_<s> holds each kept cell's predicted value followed by
// its covariances with the kept cells up to itself: row i of the listing is
// value i and its i covariances, 5 values a line.
void print_variance_table(ERROR_HANDLER& eh, const OUTPUT_TABLE& t, i4 unit) {
  OTT_CHECK_DATA_STORES(t, eh);
  if (eh.terminate) return;
  std::vector<std::string> formats;
  // The first column's format serves for each value, so an empty list leaves nothing to print
  // with.
  if (!OTT_BUILD_PRINT_FORMATS(t, eh, formats) || eh.terminate || formats.empty()) return;
  if (t.titles)
    for (i8 i = 1; i <= std::min(t.ntitles, static_cast<i8>(t.titles->size())); ++i)
      TFT_PRINT((*t.titles)[static_cast<std::size_t>(i - 1)], unit, false, false);
  const EDIT_FORMAT line_format("((" + formats[0] + ",:,4(1X," + formats[0] + ")))");
  OTT_LINE_WRITER out(unit);
  std::vector<FORMAT_VALUE> row;
  // Anything but exactly one real column gives N = 0 and no value rows.
  const i8 N = t.cinfo.nc_real == 1 && t.real_col.rows() >= 1 ? std::min(t.nrows, t.real_col.columns()) : 0;
  // Rows of 2, 3, ... m + 1 values make N = m(m + 3) / 2, solved here for m. N = 9 gives (9 - 3) /
  // 2 = 3, the rows of 2, 3 and 4 values.
  const i8 m = static_cast<i8>(std::llround((std::sqrt(9.0 + 8.0 * static_cast<wp>(N)) - 3.0) / 2.0));
  // If N does not fit that triangle, the rows cannot be told apart and the values are printed in
  // plain groups of 5.
  const bool whole = m * (m + 3) / 2 == N;
  i8 r = 1;
  for (i8 i = 1; r <= N; ++i) {
    const i8 width = whole ? i + 1 : 5;
    row.clear();
    // r runs on across rows, and its bound cuts the last group short when the values run out.
    for (i8 k = 0; k < width && r <= N; ++k, ++r) row.emplace_back(t.real_col(1, r));
    out.values_line(line_format, row);
  }
  OTT_PRINT_FOOTNOTES(t, unit, false);
}

}  // namespace

void L_DUMP_PREDICT_TABLES(ERROR_HANDLER& eh, const PREDICT_DUMP_ARGS& a) {
  MIV_ROUTINE(eh, "L_DUMP_PREDICT_TABLES");
  const std::string number = INTEGER_I8B_TO_STRING(a.s, 4);
  std::string banner;
  if (a.label_number < 1) {
    for (int i = 0; i < 3; ++i) banner += " ---- ----";
    banner += " " + number + " ";
    for (int i = 0; i < 3; ++i) banner += " ---- ----";
  } else {
    banner = " ---- ---- ---- ---- " + number + " " + trim(a.label_text) + "  ---- ---- ---- ----";
  }
  UNIT_WRITE(a.unit, "");
  UNIT_WRITE(a.unit, banner);
  if (!is_blank(a.title)) UNIT_WRITE(a.unit, a.title);
  const STRING_ARRAY& notes = a.notes.notes;
  for (i8 i = 1; i <= std::min(a.notes.count, notes.SAT_SIZE()); ++i)
    if (notes.is_set(i)) UNIT_WRITE(a.unit, notes.text(i));
  // The headings and the lists share the LIST_* order, so the two arrays must be changed together.
  // An empty list prints nothing, not even its heading.
  for (std::size_t l = 0; l < PREDICT_LIST_HEADINGS.size(); ++l)
    L_PRINT_FACTOR_LIST(a.unit, PREDICT_LIST_HEADINGS[l], a.notes.lists[l], a.names);

  // A position of 0, or one for which the store has no table, is passed over without an empty
  // line.
  for (const i8 at : {a.margin1, a.margin2, a.table}) {
    const OUTPUT_TABLE* t = at >= 1 ? a.store.table(at) : nullptr;
    if (t == nullptr) continue;
    UNIT_WRITE(a.unit, "");
    OTT_PRETTY_PRINT(*t, eh, {.unit = a.unit});
    if (eh.terminate) return;
  }
  for (const std::string_view stem : {TABLE_PREDICT_VAR_STEM, TABLE_PREDICT_SED_STEM, TABLE_PREDICT_TDIFF_STEM}) {
    // These tables are looked up by stem and statement number, so a statement that produced none
    // of them simply skips the block.
    const OUTPUT_TABLE* t = a.store.table(OTST_FIND_TABLE(a.store, INDEXED_NAME(stem, a.s)));
    if (t == nullptr) continue;
    UNIT_WRITE(a.unit, "");
    if (stem == TABLE_PREDICT_VAR_STEM) {
      // The Var table needs its own printer because its rows grow in length; the other two go
      // through the general one at 5 values a line.
      print_variance_table(eh, *t, a.unit);
    } else {
      OTT_PRETTY_PRINT(*t, eh, {.unit = a.unit, .values_per_line = 5});
    }
    if (eh.terminate) return;
  }
  const OUTPUT_TABLE* heron = a.store.table(OTST_FIND_TABLE(a.store, INDEXED_NAME(TABLE_PREDICT_HERON_STEM, a.s)));
  if (heron == nullptr) return;
  UNIT_WRITE(a.unit, "");
  if (heron->titles)
    for (i8 i = 1; i <= std::min(heron->ntitles, static_cast<i8>(heron->titles->size())); ++i)
      UNIT_WRITE(a.unit, (*heron->titles)[static_cast<std::size_t>(i - 1)].txt.value_or(""));
  const EDIT_FORMAT line_format("(A,1X,I5,2(1X,G14.6))");
  OTT_LINE_WRITER out(a.unit);
  for (i8 i = 1; i <= heron->nrows; ++i) {
    // A value missing from the real columns prints as 0.0, so the number of lines still follows
    // nrows.
    const wp v1 = heron->real_col.columns() >= i && heron->real_col.rows() >= 1 ? heron->real_col(1, i) : 0.0;
    const wp v2 = heron->real_col.columns() >= i && heron->real_col.rows() >= 2 ? heron->real_col(2, i) : 0.0;
    const std::vector<FORMAT_VALUE> row{std::string_view(" Heron:"), i, v1, v2};
    out.values_line(line_format, row);
  }
}

}  // namespace miv
