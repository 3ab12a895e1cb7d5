// Present and associated factor tables: L_PRESENT_ASSOCIATE_SETUP, SETPRES6, L_PRESENT_VALUES_DIRECT

#include "results/prediction/present_associate_setup.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/base/ftext.hpp"
#include "core/text/value_to_text.hpp"
#include "run/prediction_tables_type.hpp"

namespace miv {

namespace {

// Used below for the statement, record and column numbers and the level counts in messages.
std::string i0(i8 v) { return INTEGER_I8B_TO_STRING(v); }

// An entry outside the table counts as 0 levels, so callers may pass entry 0 or a negative one; in
// setup_association such a member then fails the test for fewer than 2 levels.
i8 nlev(const PREDICTION_MODEL_VIEW& m, i8 e) { return e >= 1 && e <= m.NLEV.size() ? m.NLEV(e) : 0; }
// Only the entry e is checked here; the row must be one that INTER has.
i8 inter(const PREDICTION_MODEL_VIEW& m, i8 row, i8 e) {
  return e >= 1 && e <= m.INTER.columns() ? m.INTER(row, e) : 0;
}
std::string name_of(const PREDICTION_MODEL_VIEW& m, i8 e) {
  return e >= 1 && e <= m.FACTOR.size() ? trim(m.FACTOR(e)) : std::string();
}
// Reads past the end of IVALS give 0, so a block cut short yields member column 0, which
// setup_association rejects as out of range.
i8 ivals(const PREDICTION_TABLES_VIEW& s, i8 i) { return i >= 1 && i <= s.IVALS.size() ? s.IVALS(i) : 0; }

// Stage 1; false when a member cannot be set up (*failed_entry: the factor
// entry of the member last examined).
bool setup_association(PREDICTION_DESIGN_WORK& w, const PREDICTION_TABLES_VIEW& tables, const PREDICTION_MODEL_VIEW& model,
                       i8& failed_entry) {
  ASSOCIATED_FACTORS& a = w.association;
  const i8 count_code = ivals(tables, a.block);
  // The count code packs two counts as decimal digits: 32 gives 3 members in the first list, 2 in
  // the second and 5 in all. The second count therefore lies in 0 to 9 for a code that is not
  // negative.
  a.n_first = count_code / 10;
  a.n_second = count_code % 10;
  a.n = a.n_first + a.n_second;
  a.nested = 0;
  a.levels.fill(1);
  // Offsets begin at 1, so a member in the very first term has its equations from 2 on.
  a.offset.fill(1);
  if (a.n > ASSOCIATE_MEMBER_LIMIT) {
    // The tables hold eight members: the ninth cannot be set up.
    const i8 ninth = ivals(tables, a.block + ASSOCIATE_MEMBER_LIMIT + 1);
    failed_entry = ninth >= 1 && ninth <= tables.NPFAC ? tables.PRDFAC(1, ninth) : 0;
    return false;
  }
  // All member columns are stored before any is checked, so a failure in the loop below leaves a
  // partly filled table that the caller clears.
  for (i8 k = 1; k <= a.n; ++k) a.M(k) = ivals(tables, a.block + k);
  if (a.n == 0) return true;

  for (i8 k = 1; k <= a.n; ++k) {
    const i8 j = a.M(k);
    // Cleared first, so that a column out of range gives a message with an empty name and not the
    // name of the member before it.
    failed_entry = 0;
    if (j < 1 || j > tables.NPFAC) return false;
    const i8 e = tables.PRDFAC(1, j);
    failed_entry = e;
    if (tables.PRDFAC(4, j) + tables.PRDFAC(5, j) == 0) return false;
    a.A(k) = nlev(model, e);
    // A member with fewer levels than the one before it is taken as nested. When several qualify
    // the last one stands, and it is at least 2, so the member before it exists when the widening
    // below reads it.
    if (k > 1 && a.A(k) < a.A(k - 1)) a.nested = k;
    if (a.A(k) < 2 || model.NFACTP < 1) return false;
    bool found = false;
    // The walk adds up the levels of the terms in front of the member. With terms of 1 and 4
    // levels ahead of a member of 6, B(k) is 1 + 1 + 4 = 6 and its codes are 7 to 12. A term
    // matches by its own entry or by the same INTER row 3, and needs TYFACT 1 in both cases.
    for (i8 t = 1; t <= model.NFACTP; ++t) {
      const i8 f = model.NEWORD(t);
      if ((f == e || (f > 0 && inter(model, 3, f) == inter(model, 3, e))) && model.TYFACT(t) == 1) {
        found = true;
        break;
      }
      if (f > 0) a.B(k) += nlev(model, f);
    }
    if (!found) return false;
    // The upper end is cut at NEQ, so a member reaching past the last equation does not write
    // outside the codes.
    for (i8 q = a.B(k) + 1; q <= std::min(a.B(k) + a.A(k), w.NEQ); ++q) w.code(q) = 0;
  }
  if (a.nested == 0) return true;

  const i8 ks = a.nested;
  // The member's own levels and offset are kept here before both are overwritten by the widened
  // ones.
  a.saved_levels = a.A(ks);
  a.saved_offset = a.B(ks);
  a.A(ks) = a.A(ks) * a.A(ks - 1);
  // The nested member gets a fresh range behind the others, so its old place is left out of the
  // maximum. With levels 5 and 3 it is widened to 15; if the other members end at 40, its offset
  // becomes 40 and its codes are 41 to 55, which needs NEQ of at least 55.
  i8 top = 0;
  for (i8 i = 1; i <= a.n; ++i)
    if (i != ks) top = std::max(top, a.A(i) + a.B(i));
  if (a.A(ks) + top > w.NEQ) return false;  // the member last examined is named
  a.B(ks) = top;
  return true;
}

// The equation offset of entry e: the equation before its term's first one,
// over the terms whose kind code is not -12; 0 when no term has entry e.
i8 present_offset(const PREDICTION_MODEL_VIEW& model, i8 e, bool& found) {
  i8 offset = 1;
  found = false;
  for (i8 t = 1; t <= model.NFACTP; ++t) {
    const i8 f = model.NEWORD(t);
    if (f == e) {
      found = true;
      return offset;
    }
    if (f > 0 && inter(model, 1, f) != -12) offset += nlev(model, f);
  }
  return 0;
}

}  // namespace

// Both stages write into w, and the refusal marks go to PRDCTL through the reference the const
// view holds. A failed association does not end the routine: stage 2 still runs. MODEL is only
// read.
void L_PRESENT_ASSOCIATE_SETUP(ERROR_HANDLER& eh, PREDICTION_DESIGN_WORK& w, const PREDICTION_TABLES_VIEW& tables,
                               const PREDICTION_MODEL_VIEW& model) {
  MIV_ROUTINE(eh, "L_PRESENT_ASSOCIATE_SETUP");
  // Stage 1: associated factors.
  ASSOCIATED_FACTORS& a = w.association;
  a = ASSOCIATED_FACTORS{};
  // Only the block of statement 1 is looked at; it stands for all statements, and 0 means no
  // association.
  a.block = tables.NPRED >= 1 && tables.PRDCTL.columns() >= 1 ? tables.PRDCTL(9, 1) : 0;
  if (a.block != 0) {
    i8 failed_entry = 0;
    if (!setup_association(w, tables, model, failed_entry)) {
      PDW_ADD_ABORT_CODE(w, 1);
      // The statements that gave the associate members are refused; the
      // others are formed without the association.  Without such marks
      // (or when they are all of them) every statement is refused.
      const std::string lead = "failed to set up association for predict in relation to " + name_of(model, failed_entry);
      std::vector<i8> refused;
      for (i8 s = 1; s <= tables.NPRED; ++s)
        if (tables.PRDCTL(PRDCTL_ASSOCIATE_SOURCE, s) != 0) refused.push_back(s);
      // An empty list also counts as all, since then no statement can be singled out as the
      // source.
      const bool all = refused.empty() || static_cast<i8>(refused.size()) == tables.NPRED;
      if (all) {
        EHT_ADD_MESSAGE(eh, {.message = lead + ", aborting all predict statements",
                             .etype = ETYPE_WARNING,
                             .ecode = ehc_invalid_syntax});
        for (i8 s = 1; s <= tables.NPRED; ++s) tables.PRDCTL(16, s) = -1;
      } else {
        for (const i8 s : refused) {
          EHT_ADD_MESSAGE(eh, {.message = lead + ", aborting predict statement " + i0(s),
                               .etype = ETYPE_WARNING,
                               .ecode = ehc_invalid_syntax});
          tables.PRDCTL(16, s) = -1;
        }
      }
      // Drops the members set before the failure, so later readers of w do not find half an
      // association.
      a = ASSOCIATED_FACTORS{};
    }
  }

  // Stage 2: present factors.
  const i8 NPFAC = tables.NPFAC;
  // PRDFAC holds NPFAC shared columns followed by NPFAC columns for each statement. With NPFAC 4,
  // factor 3 of statement 2 is column 2 * 4 + 3 = 11. A negative row 4 there marks the factor as
  // present in that statement.
  auto role_negative_somewhere = [&](i8 j) {
    for (i8 s = 1; s <= tables.NPRED; ++s)
      if (tables.PRDFAC(4, s * NPFAC + j) < 0) return true;
    return false;
  };
  w.n_present = 0;
  w.present_flag = false;
  bool any = false;
  for (i8 j = 1; j <= NPFAC && !any; ++j) any = role_negative_somewhere(j);
  if (!any || tables.NPRED * NPFAC < 1) {
    // P tells the outcomes apart: 0 for no present factors, -1 for a failure, and otherwise the
    // product of the levels.
    w.P = 0;
    return;
  }
  w.present_flag = true;
  w.P = -1;
  // The factors in the order they are met: the classify order of statement
  // 1, of each later statement, then the present factors no statement
  // classifies.  Every present factor of every statement gets its record,
  // so that each statement's present table is its own and not cut down to
  // the factors statement 1 happens to classify.
  std::vector<i8> order;
  // A factor classified by several statements keeps its first place, and entries outside 1 to
  // NPFAC are passed over.
  auto meet = [&](i8 j) {
    if (j >= 1 && j <= NPFAC && std::find(order.begin(), order.end(), j) == order.end()) order.push_back(j);
  };
  for (i8 s = 1; s <= tables.NPRED; ++s)
    for (i8 k = 1; k <= NPFAC; ++k) meet(tables.PRDFAC(8, s * NPFAC + k));
  for (i8 j = 1; j <= NPFAC; ++j)
    if (role_negative_somewhere(j)) meet(j);
  i8 product = 1;
  for (const i8 j : order) {
    i8 e = tables.PRDFAC(4, j);
    const i8 e5 = tables.PRDFAC(5, j);
    // Row 5 replaces row 4 when row 4 is 0, or when row 4 has a single level and row 5 has more. A
    // zero in row 2 then overrides both with row 1, but only for a column that already passed the
    // tests on e.
    if (e == 0 || (e5 > 0 && nlev(model, e) == 1 && nlev(model, e5) > 1)) e = e5;
    if (e <= 0 || w.n_present >= PRESENT_FACTOR_LIMIT || !role_negative_somewhere(j)) continue;
    if (tables.PRDFAC(2, j) == 0) e = tables.PRDFAC(1, j);
    PRESENT_FACTOR& rec = w.present[static_cast<std::size_t>(w.n_present++)];
    // The running product is that of the records before this one: levels 3, 4 and 2 give 1, 3 and
    // 12, and a final product of 24. The mark holds the factor entry only for now and is zeroed at
    // the end, as SETPRES6 reads marks as list codes.
    rec = {.levels = nlev(model, e), .running_product = product, .column = j, .mark = e, .place = 0};
    product *= rec.levels;

    bool found = false;
    rec.equation_offset = present_offset(model, e, found);
    // An entry of these two kinds may have no term of its own. It then borrows the offset of the
    // first other term with TYFACT 1 and the same INTER row 3.
    if (!found && (inter(model, 1, e) == -1 || inter(model, 1, e) == -2)) {
      for (i8 t = 1; t <= model.NFACTP; ++t) {
        const i8 f = model.NEWORD(t);
        if (f != e && f > 0 && model.TYFACT(t) == 1 && inter(model, 3, f) == inter(model, 3, e)) {
          rec.equation_offset = present_offset(model, f, found);
          break;
        }
      }
    }
    if (!found) {
      EHT_ADD_MESSAGE(eh, {.message = "failed to find " + name_of(model, e) + " when forming present table with factor sizes",
                           .etype = ETYPE_ERROR,
                           .ecode = ehc_invalid_syntax});
      // The failing record is already counted in n_present, so its level count is the last one
      // listed.
      for (i8 first = 0; first < w.n_present; first += 10) {
        std::string line;
        for (i8 r = first; r < std::min(first + 10, w.n_present); ++r) {
          if (!line.empty()) line += ' ';
          line += i0(w.present[static_cast<std::size_t>(r)].levels);
        }
        EHT_ADD_MESSAGE(eh, {.message = line, .etype = ETYPE_CONTINUATION});
      }
      w.P = -1;
      return;
    }
  }

  // Reorder: the last record moves forward past records with fewer levels,
  // each later step comparing the record that stood in the place.
  const i8 n = w.n_present;
  auto rec = [&](i8 i) -> PRESENT_FACTOR& { return w.present[static_cast<std::size_t>(i - 1)]; };
  if (n >= 2 && rec(n).levels > rec(1).levels) {
    // The record is copied out because its slot is overwritten by the first move. Levels 3, 4, 6
    // become 6, 3, 4, while 5, 4, 6 become 5, 6, 4, since the second step compares the 4 with the
    // 5.
    const PRESENT_FACTOR t = rec(n);
    i8 place = n;
    while (place > 1 && rec(place).levels > rec(place - 1).levels) {
      rec(place) = rec(place - 1);
      --place;
    }
    rec(place) = t;
  }

  w.P = product;
  w.present_low = 0;
  w.present_high = 0;
  for (i8 i = 1; i <= n; ++i) {
    rec(i).mark = 0;
    // Offsets name the equation before a term, so the present equations lie in low + 1 to high.
    // Offsets 1 and 5 with 4 and 3 levels give low 1 and high 8.
    w.present_low = i == 1 ? rec(i).equation_offset : std::min(w.present_low, rec(i).equation_offset);
    w.present_high = std::max(w.present_high, rec(i).equation_offset + rec(i).levels);
  }
}

// The marks of the records must already be set for statement s, because they alone decide the list
// of each present factor. Place values come first, since they write the row 7 codes that the spans
// and the reordering of row 8 then read.
void SETPRES6(ERROR_HANDLER& eh, std::span<PRESENT_FACTOR> records, i8 n_records, fmatrix<i8>& PRDFAC, i8 s,
              i8 NPFAC, std::span<const COUNT_PAIR> table1, i8& length1, std::span<const COUNT_PAIR> table2,
              i8& length2, i8& N1, i8& N2, i8& N3) {
  MIV_ROUTINE(eh, "SETPRES6");
  N1 = N2 = 1;
  const i8 base = s * NPFAC;
  i8 p1 = 1, p2 = 1;
  const i8 nrec = std::min(n_records, static_cast<i8>(records.size()));
  // Going from the last record back makes the last one vary fastest. Two first-list records with 3
  // and 4 levels get places 4 and 1. The two lists have separate running places.
  for (i8 r = nrec; r >= 1; --r) {
    PRESENT_FACTOR& rec = records[static_cast<std::size_t>(r - 1)];
    const i8 j = rec.column;
    if (j < 1 || j > NPFAC) continue;
    // The message does not stop the loop, so further clashes are reported too, and a negative mark
    // still overwrites row 7.
    if (PRDFAC(7, base + j) != 0)
      EHT_ADD_MESSAGE(eh, {.message = "present and parallel lists clash (" + i0(r) + ", " + i0(j) + ")",
                           .ecode = ehc_invalid_syntax});
    // Marks below -100 mean the second list and -1 to -100 the first; a mark of 0 or more leaves
    // place and row 7 as they are.
    if (rec.mark < -100) {
      rec.place = p2;
      p2 *= rec.levels;
      PRDFAC(7, base + j) = -98;
    } else if (rec.mark < 0) {
      rec.place = p1;
      p1 *= rec.levels;
      PRDFAC(7, base + j) = -99;
    }
  }

  for (i8 j = 1; j <= NPFAC; ++j) {
    const i8 c = base + j;
    // Columns with no positive entry in row 1 or with a negative row 6 add nothing to any span.
    if (PRDFAC(1, c) <= 0 || PRDFAC(6, c) < 0) continue;
    if (PRDFAC(7, c) == -99)
      N1 *= PRDFAC(3, c);
    else if (PRDFAC(7, c) == -98)
      N2 *= PRDFAC(3, c);
    else
      N3 *= PRDFAC(3, c);
  }

  // A direct table ends at its last non-zero count (kept when it has none).
  auto trim_direct = [](std::span<const COUNT_PAIR> table, i8& length) {
    // Only a table whose first count is the direct mark is trimmed. In that form the counts sit in
    // the key fields, and the cells stay as they are while the length shrinks.
    if (table.empty() || table[0].count != DIRECT_TABLE_MARK) return;
    for (i8 i = std::min(length, static_cast<i8>(table.size())); i >= 1; --i)
      if (table[static_cast<std::size_t>(i - 1)].key != 0) {
        length = i;
        return;
      }
  };
  trim_direct(table1, length1);
  trim_direct(table2, length2);

  // Row 8 in present-table order: first-list present factors, then the
  // second list, then the other classified factors, by swaps.
  enum { OTHER, FIRST, SECOND, CLASSIFIED };
  auto group_at = [&](i8 k) {
    const i8 j = PRDFAC(8, base + k);
    if (j < 1 || j > NPFAC) return OTHER;
    const i8 mark = PRDFAC(7, base + j);
    if (mark == -99) return FIRST;
    if (mark == -98) return SECOND;
    return PRDFAC(1, base + j) > 0 ? CLASSIFIED : OTHER;
  };
  auto swap_entries = [&](i8 a, i8 b) { std::swap(PRDFAC(8, base + a), PRDFAC(8, base + b)); };
  // Each pass makes at most one swap and starts again, because u and v are stale after it.
  // Classified, second, first becomes second, classified, first, then first, classified, second,
  // then first, second, classified, and the fourth pass ends the loop. Other entries keep their
  // positions.
  for (i8 pass = 0; pass <= NPFAC * NPFAC + 1; ++pass) {
    bool swapped = false;
    i8 u = 0, v = 0;
    for (i8 k = 1; k <= NPFAC && !swapped; ++k) {
      switch (group_at(k)) {
        case SECOND:
          if (v > 0) {
            swap_entries(k, v);
            swapped = true;
          } else {
            u = k;
          }
          break;
        case FIRST:
          if (u > 0) {
            swap_entries(k, u);
            swapped = true;
          } else if (v > 0) {
            swap_entries(k, v);
            swapped = true;
          }
          break;
        case CLASSIFIED:
          v = k;
          break;
        default:
          break;
      }
    }
    if (!swapped) break;
  }
}

namespace {

// Marks(l) = 1 for every level l among the present values.
void mark_present_levels(i8 levels, std::span<const wp> values, i8 n_values, std::span<i8> marks) {
  std::fill(marks.begin(), marks.begin() + std::min(levels, static_cast<i8>(marks.size())), 0);
  for (i8 i = 0; i < std::min(n_values, static_cast<i8>(values.size())); ++i) {
    const wp r = std::round(values[static_cast<std::size_t>(i)]);
    // The range is tested before the conversion to an index, so a huge value or a NaN is never
    // converted. A value of 2.5 marks level 3, and 0.4 rounds to 0 and is ignored.
    if (r >= 1.0 && r <= static_cast<wp>(levels) && r <= static_cast<wp>(marks.size()))
      marks[static_cast<std::size_t>(r) - 1] = 1;
  }
}

}  // namespace

// Works through the absent levels and zeroes their cells in each outer block. The key is cleared
// because a direct table keeps its counts there. The marks span needs at least one entry for each
// level.
void L_PRESENT_VALUES_DIRECT(std::span<COUNT_PAIR> table, i8 inner, i8 levels, i8 outer, std::span<const wp> values,
                             i8 n_values, std::span<i8> marks) {
  mark_present_levels(levels, values, n_values, marks);
  const i8 size = static_cast<i8>(table.size());
  for (i8 l = 1; l <= levels; ++l) {
    if (marks[static_cast<std::size_t>(l - 1)] != 0) continue;
    for (i8 o = 0; o < outer; ++o)
      for (i8 i = 1; i <= inner; ++i) {
        // With 2 inner cells and 3 levels, level 2 in the second outer block starts at (1 * 3 + 1)
        // * 2 + 1 = 9. Cells past the end of the table, which may have been shortened, are
        // skipped.
        const i8 cell = (o * levels + (l - 1)) * inner + i;
        if (cell <= size) table[static_cast<std::size_t>(cell - 1)].key = 0;
      }
  }
}

void L_PRESENT_VALUES_SORTED(std::span<COUNT_PAIR> pairs, i8 length, i8 inner, i8 levels, std::span<const wp> values,
                             i8 n_values, std::span<i8> marks) {
  mark_present_levels(levels, values, n_values, marks);
  length = std::min(length, static_cast<i8>(pairs.size()));
  // Inner and levels are divisors below, so values under 1 must leave here.
  if (length < 1 || inner < 1 || levels < 1) return;
  if (std::all_of(marks.begin(), marks.begin() + levels, [](i8 m) { return m != 0; })) return;
  for (i8 i = 0; i < length; ++i) {
    COUNT_PAIR& p = pairs[static_cast<std::size_t>(i)];
    if (p.key <= 0) continue;
    // This inverts the cell formula of the direct form: key 9 with 2 inner cells and 3 levels
    // gives (8 / 2) % 3 + 1 = 2. The pair keeps its key and place and only its count becomes 0, so
    // the sorted order holds.
    const i8 level = ((p.key - 1) / inner) % levels + 1;
    if (marks[static_cast<std::size_t>(level - 1)] == 0) p.count = 0;
  }
}

}  // namespace miv
