// Holds AIDSUM, L_PARSE_LEVEL_ARGUMENT (declared in data/summary/data_summary.hpp).

#include "data/summary/data_summary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "run/debug_switches.hpp"
#include "core/base/ftext.hpp"
#include "core/debug/debug_utilities.hpp"
#include "core/fileio/unit_formatted.hpp"
#include "core/fileio/units.hpp"
#include "core/text/value_to_text.hpp"
#include "data/summary/summary_pass.hpp"
#include "job/vocabulary/term_uses_function.hpp"

namespace miv {

// ---------------------------------------------------------------------------
// The working state

i8 aidsum_round(wp x) noexcept {
  // NaN becomes 0 and magnitudes from 9.2e18 up are clamped, because converting a double outside
  // the range of i8 is undefined; 9.2e18 lies just inside the limit of about 9.223e18.
  if (std::isnan(x)) return 0;
  const wp r = std::round(x);
  if (r >= 9.2e18) return std::numeric_limits<i8>::max();
  if (r <= -9.2e18) return std::numeric_limits<i8>::min();
  return static_cast<i8>(r);
}

// Cutting comes before rounding, so 2.7 gives 2 where aidsum_round gives 3; NaN and huge values
// are handled as there.
i8 aidsum_trunc(wp x) noexcept { return aidsum_round(std::trunc(x)); }

// A number that names no entry gives an empty name, so the line writers can be handed a component
// number of 0 without a check of their own.
std::string_view AIDSUM_PASS::name(i8 e) const {
  if (!is_entry(e) || e > a.FACTOR.size()) return {};
  return a.FACTOR(e);
}

std::string AIDSUM_PASS::trimmed(i8 e) const { return trim(name(e)); }

i8 AIDSUM_PASS::levels(i8 e) const { return is_entry(e) ? a.FLEVEL(e) : 0; }

bool AIDSUM_PASS::listed(i8 j) const noexcept {
  return std::find(a.model_terms.begin(), a.model_terms.end(), j) != a.model_terms.end();
}

// Callers pass INTER(3, j) + 1 unchecked, which need not be a data column; such a column reads as
// 0.0. The row has no lower check: it must be 1 or more.
wp AIDSUM_PASS::stat(i8 row, i8 c) const {
  if (c < 1 || c > a.statistics.columns() || row > a.statistics.rows()) return 0.0;
  return a.statistics(row, c);
}

i8 AIDSUM_PASS::missing(i8 c) const {
  return c >= 1 && c <= a.missing_counts.size() ? a.missing_counts(c) : 0;
}

i8 AIDSUM_PASS::zeros(i8 c) const { return c >= 1 && c <= a.zero_counts.size() ? a.zero_counts(c) : 0; }

i8 AIDSUM_PASS::label_code(i8 c) const { return c >= 1 && c <= a.FLLCODE.size() ? a.FLLCODE(c) : 0; }

void AIDSUM_PASS::line(const EDIT_FORMAT& format, std::initializer_list<FORMAT_VALUE> items) const {
  if (print) UNIT_WRITE_FORMATTED(unit, format, items);
}

void AIDSUM_PASS::line(std::string_view format, std::initializer_list<FORMAT_VALUE> items) const {
  if (print) UNIT_WRITE_FORMATTED(unit, EDIT_FORMAT(format), items);
}

void AIDSUM_PASS::f_full(i8 j, i8 c) const {
  line(F, {j, name(j), a.FLEVEL(j), missing(c), zeros(c), aidsum_round(stat(1, c)), stat(2, c),
           aidsum_round(stat(3, c))});
}

void AIDSUM_PASS::f_short(i8 j) const { line(F, {j, name(j), a.FLEVEL(j)}); }

void AIDSUM_PASS::v_short(i8 j) const { line(V, {j, name(j), a.FLEVEL(j)}); }

void AIDSUM_PASS::v3(i8 j, i8 c) const {
  line(V, {j, name(j), a.FLEVEL(j), missing(c), zeros(c), stat(1, c), stat(2, c), stat(3, c)});
}

void AIDSUM_PASS::v4(i8 j, i8 c) const {
  line(V, {j, name(j), a.FLEVEL(j), missing(c), zeros(c), stat(1, c), stat(2, c), stat(3, c), stat(4, c)});
}

// The message is added without terminating, so the pass can go on and report further entries. Only
// the number of the first such message is kept; AIDSUM turns that one into the terminating error
// at its end.
void AIDSUM_PASS::defer_error(std::string message) {
  EHT_ADD_MESSAGE(eh, {.message = std::move(message), .etype = ETYPE_ERROR, .terminate = false});
  if (first_deferred == 0) first_deferred = eh.n_messages;
}

namespace {

// The tail line of a special entry: j, name and a size.
void tail_line(const AIDSUM_PASS& p, i8 j, i8 s) {
  // 9999 is the largest size an I4 field can show; beyond it the name gives up width to an I7
  // field.
  if (s <= 9999)
    p.line("(I4,1X,A25,I4,A14,I5)", {j, p.name(j), s});
  else
    p.line("(I4,1X,A14,I7,A14)", {j, p.name(j), s});
}

// The line of a term on two entries encoded in its column: x = c mod 1000,
// y = c div 1000.
void two_entry_line(const AIDSUM_PASS& p, i8 j, i8 c) {
  // With INTER(3, j) = 12004 the caller passes c = 12005, which splits into x = 5 and y = 12. The
  // encoding holds only while the first entry number is below 1000.
  const i8 x = c % 1000, y = c / 1000;
  const std::string nx = p.trimmed(x), ny = p.trimmed(y);
  p.line("(I4,1X,A23,I6,I3,I6,1X,A,1X,A)", {j, p.name(j), p.a.FLEVEL(j), x, y, std::string_view(nx),
                                              std::string_view(ny)});
}

// Entries the model builds with a special kind.
void special_entry(AIDSUM_PASS& p, i8 j, i8 c) {
  const AIDSUM_ARGS& a = p.a;
  const i8 kind = a.INTER(1, j);
  switch (kind) {
    case -2:
      // Up to 1, INTER(4, j) means the pedigree itself; above that it is the id of a known matrix.
      // An id that resolves to nothing gives size 0.
      if (a.INTER(4, j) <= 1) {
        tail_line(p, j, a.pedigree_size);
      } else {
        i8 target = 0;
        AMTXS_RESOLVE_ID(a.known, a.INTER(4, j), target);
        const i8 s = target > 0 ? a.known.entry(target).nrow : 0;
        // The level count only grows here: with 50 levels and a matrix of 40 rows the entry keeps
        // 50, although its line shows 40.
        if (s > a.FLEVEL(j)) a.FLEVEL(j) = s;
        tail_line(p, j, s);
      }
      return;
    case -3:
      if (c < 1)
        p.v_short(j);
      else
        p.v4(j, c);
      return;
    case -5:
      // A column within the record is listed with its statistics; a number beyond the record
      // length is two entry numbers packed together.
      if (c < 1)
        p.v_short(j);
      else if (c <= a.record_length)
        p.v3(j, c);
      else
        two_entry_line(p, j, c);
      return;
    case -31:
      two_entry_line(p, j, c);
      return;
    case -7:
    case -13:
      if (c < 1)
        p.v_short(j);
      else
        p.v3(j, c);
      return;
    case -40: {
      // For this kind INTER(3, j) is used as an entry number, not a column offset. A base of 10
      // levels with INTER(2, j) = 31 and INTER(4, j) = 0 gives 11 levels, since at least one is
      // added.
      const i8 b = a.INTER(3, j);
      if (b >= 1) a.FLEVEL(j) = p.levels(b) + (a.INTER(2, j) == 31 ? std::max<i8>(1, a.INTER(4, j)) : 0);
      tail_line(p, j, a.FLEVEL(j));
      return;
    }
    case -15:
      tail_line(p, j, 1);
      // A condition on the traits names a trait.
      if (a.INTER(4, j) < 1 || a.INTER(4, j) > a.NTRAIT)
        EHT_ADD_MESSAGE(p.eh, {.message = p.trimmed(j) + " condition value " + INTEGER_I8B_TO_STRING(a.INTER(4, j)) +
                                          " is outside range of data",
                               .etype = ETYPE_NOTICE});
      return;
    case -12:
      // The levels are copied as they stand at this point of the pass, so a change made to a later
      // entry does not reach this one.
      a.FLEVEL(j) = p.levels(a.INTER(2, j));
      p.v_short(j);
      return;
    case -10:
      p.v3(j, c);
      return;
    case -9:
      if (a.FLEVEL(j) <= 1) a.FLEVEL(j) = a.records;
      tail_line(p, j, a.records);
      return;
    case -8: {
      const i8 s = text_eq(p.name(j), p.ct.VARIABLE_NAME_MU) ? 1 : a.NTRAIT;
      // A count of -8, equal to the kind, marks a size not yet set; another count is kept, while
      // the line shows s in either case.
      if (a.FLEVEL(j) == -8) a.FLEVEL(j) = s;
      tail_line(p, j, s);
      return;
    }
    case -6:
      a.FLEVEL(j) = a.records + 1;
      tail_line(p, j, a.records + 1);
      return;
    default:
      tail_line(p, j, a.FLEVEL(j));
  }
}

// Entries the model builds from two other entries.
void interaction_entry(AIDSUM_PASS& p, i8 j) {
  const AIDSUM_ARGS& a = p.a;
  static const EDIT_FORMAT narrow("(I4,1X,A25,I4,I3,1X,A10,':',2I4,1X,A15,':',I5)");
  static const EDIT_FORMAT middle("(I4,1X,A23,I6,I3,1X,A8,':',I6,I4,1X,A15,':',I6)");
  static const EDIT_FORMAT broad("(I4,1X,A21,I8,I3,1X,A8,':',I7,I3,1X,A15,':',I7)");
  // A zero INTER(3, j) means that both parts are plain entry numbers in rows 1 and 2 and that
  // INTER(4, j) is a number of extra levels. Otherwise rows 3 and 4 hold the sizes of the two
  // parts.
  if (a.INTER(3, j) == 0) {
    const i8 ea = a.INTER(1, j), eb = a.INTER(2, j);
    if (ea == 0 || eb == 0) {
      p.defer_error("Illegally defined term: " + p.trimmed(j));
      return;
    }
    // Parts of 3 and 4 levels with INTER(4, j) = 2 give 14 levels.
    a.FLEVEL(j) = p.levels(eb) * p.levels(ea) + a.INTER(4, j);
    p.line(narrow, {j, p.name(j), a.FLEVEL(j), ea, p.name(ea), p.levels(ea), eb, p.name(eb), p.levels(eb)});
    // A later interaction built on this one cannot be formed.
    for (i8 k = j + 1; k <= a.NFACT; ++k) {
      // Only a component-built entry with j as its second part is refused. If j is "A.B" and the
      // first part of k is "C", the advice reads "A.B.C", which puts j first.
      if (a.NLEV(k) != 0 || a.INTER(2, k) != j) continue;
      p.defer_error("Sorry but Mivern cannot form " + p.trimmed(k) + " properly.");
      p.defer_error("Specify this interaction as " + p.trimmed(j) + "." + p.trimmed(a.INTER(1, k)));
    }
    return;
  }
  const i8 ea = a.INTER(1, j);
  // Without a second part its size is set to 1, so the product below is simply the level count of
  // the first part.
  if (a.INTER(2, j) < 1) {
    a.INTER(2, j) = 0;
    a.INTER(4, j) = 1;
  } else {
    a.INTER(4, j) = p.levels(a.INTER(2, j));
  }
  const i8 eb = a.INTER(2, j);
  // A negative first size is kept for a factor whose levels cover it when
  // the second part alone sizes the term.
  const bool keep = a.INTER(3, j) < 0 && p.is_entry(ea) && a.NLEV(ea) == 1 && a.FLEVEL(ea) >= -a.INTER(3, j) &&
                    eb >= 1 && a.FLEVEL(eb) == a.FLEVEL(j) && a.INTER(4, j) == a.FLEVEL(j);
  // Say INTER(3, j) = -5, the first part has 6 levels, and both the second part and the term have
  // 20. Then -5 is kept and the term stays at 20 levels; replacing it would make the term 6 x 20 =
  // 120.
  if (!keep) a.INTER(3, j) = p.levels(ea);
  if (a.INTER(3, j) > 0)
    a.FLEVEL(j) = a.INTER(3, j) * a.INTER(4, j);
  else if (eb != 0)
    a.FLEVEL(j) = a.FLEVEL(eb);
  // The layout follows the width of the count: up to 9999 narrow, up to 999999 middle, above that
  // broad. A first size of 0 or less takes the middle layout whatever the count.
  const EDIT_FORMAT& f = a.INTER(3, j) <= 0 || (a.FLEVEL(j) > 9999 && a.FLEVEL(j) <= 999999) ? middle
                         : a.FLEVEL(j) <= 9999                                                 ? narrow
                                                                                               : broad;
  p.line(f, {j, p.name(j), a.FLEVEL(j), ea, p.name(ea), std::abs(a.INTER(3, j)), eb, p.name(eb),
             std::abs(a.INTER(4, j))});
}

// Entries read from the data.
void data_entry(AIDSUM_PASS& p, i8 j, i8 c) {
  const AIDSUM_ARGS& a = p.a;
  const i8 kind = a.INTER(1, j);
  if (kind == -6) {
    if (a.FLEVEL(j) == -6) a.FLEVEL(j) = p.levels(c) + 1;
    p.v3(j, c);
    return;
  }
  if (kind == -1) {
    p.line(p.wide ? "(I4,1X,A12,'!P ',3I8,I7,I11,I11,2I8)" : "(I4,1X,A12,'!P ',3I6,I7,I11,I11,I6,I6)",
           {j, p.name(j), a.pedigree_size, p.missing(c), p.zeros(c), aidsum_round(p.stat(1, c)),
            aidsum_round(p.stat(2, c)), aidsum_round(p.stat(3, c))});
    return;
  }
  if (kind == -34 || kind == -24 || kind == -7 || kind == -5) {
    p.v3(j, c);
    return;
  }
  if (kind == -31) {
    p.v_short(j);
    return;
  }
  const i8 nlev = a.NLEV(j), flevel = a.FLEVEL(j), order = a.INTER(4, j);
  // The order of the tests from here on matters, since the first match takes the entry: a contrast
  // order wins over the kind, and the kinds below win over declared levels.
  if ((order == -1 || order == -29) && nlev == 1 && flevel > 0) {
    AIDSUM_CONTRAST_FACTOR(p, j);
    return;
  }
  if (kind == -40 || kind == -37 || kind == -35 || kind == -33 || kind == -27 || kind == -9 || kind == -2 ||
      (flevel >= 3 && order > 0 && nlev == 1)) {
    AIDSUM_FACTOR_KINDS(p, j);
    return;
  }
  // A factor that summary_pass has just sized from its values also arrives here, when INTER(4, j)
  // is not positive. A count of 1 qualifies only if level names were supplied for the column.
  if (nlev <= 1 && (flevel >= 2 || (flevel == 1 && p.label_code(c) < -1000))) {
    AIDSUM_DECLARED_LEVELS(p, j);
    return;
  }
  switch (kind) {
    case -44: case -42: case -38: case -30: case -26: case -25: case -17: case -16: case -15:
      AIDSUM_FUNCTION_TERM(p, j);
      return;
    default:
      AIDSUM_VARIATE_LINES(p, j);
  }
}

// The summary pass over every entry.
void summary_pass(AIDSUM_PASS& p) {
  const AIDSUM_ARGS& a = p.a;
  // Entries are sized in ascending order, so terms built from earlier entries see the final counts
  // of those entries.
  for (i8 j = 1; j <= a.NFACT; ++j) {
    if (a.FACTOR(j).size() >= 48) a.FACTOR(j)[47] = ' ';
    // INTER(3, j) counts columns from 0, while the statistics and label codes are numbered from 1.
    const i8 c = a.INTER(3, j) + 1;
    // Levels of a plain data entry: a listed column of whole numbers from 1
    // to M is taken for a factor of M levels.
    if (a.NLEV(j) != 0 && a.FLEVEL(j) == 0 && a.INTER(1, j) >= 0) {
      // One level, a covariate, is the default. Only the smallest and largest non-zero values are
      // tested: 1 and 4 make a factor of 4 levels, 1 and 4.5 leave the entry at one. Columns with
      // a weight or excluded role are never converted.
      a.FLEVEL(j) = 1;
      const wp M = p.stat(3, c);
      if (c != a.weight_column && c != a.second_weight_column && c != a.excluded_column && p.listed(j) && M > 1.0 &&
          M < 1000000.0 && std::abs(p.stat(1, c) - 1.0) < 1e-6 && std::abs(M - std::trunc(M)) < 1e-6)
        a.FLEVEL(j) = aidsum_trunc(M);
    }
    // lin() of a label factor kept in its order counts its labels.
    if (a.FLEVEL(j) == 1 && a.NLEV(j) == 1 && a.FACTOR(j).starts_with("lin(") && c >= 1 && c <= a.FLLCODE.size() &&
        a.INTER(1, j) == 1) {
      const i8 k = a.FLLCODE(c);
      if (k > 0 && k <= a.FLLKEY.columns() && a.FLLKEY(3, k) == -1 && a.FLLKEY(2, k) > 1)
        a.FLEVEL(j) = a.FLLKEY(2, k);
    }
    // This test comes first, so a link term is listed as it stands, whatever its NLEV and INTER
    // say.
    if (TERM_USES_FUNCTION(p.ct, a.FACTOR(j), "link")) {
      p.v_short(j);
    } else if (a.NLEV(j) == 0 && a.INTER(1, j) < 0) {
      special_entry(p, j, c);
    } else if (a.NLEV(j) == 0) {
      interaction_entry(p, j);
    } else {
      data_entry(p, j, c);
    }
    // Deferred errors do not set this flag, so only a terminating error ends the loop early.
    if (p.eh.terminate) return;
  }
}

}  // namespace

void AIDSUM(ERROR_HANDLER& eh, const COMMUNICATION& ct, const AIDSUM_ARGS& a) {
  ROUTINE_GUARD guard(eh, "AIDSUM");
  AIDSUM_PASS p(eh, ct, a);
  // The argument struct is const, but its reference members still write to the caller's tables.
  // Both results are reset before anything can fail, so no values of an earlier run survive an
  // error.
  a.variate_mean = 0.0;
  a.qtl_weights.release();

  // Set-up must come before the pass, which reads the level counts and matrices; if it terminates,
  // nothing is listed.
  if (a.NFACT >= 1) AIDSUM_SET_UP_TERMS(p);

  if (!eh.terminate) {
    // The main listing takes precedence; the debug switch alone sends the lines to the default
    // unit. Without either, the pass still runs in full, because it also settles levels and
    // checks.
    p.listing = ct.OUTPUT_TO_FILE && a.gating_count <= 0;
    p.print = TEST_DEBUG_FLAG(eh.debug_level, "DATA_SUMMARY") || p.listing;
    p.unit = p.listing ? UNIT_LISTING : pp_default_unit();
    p.wide = a.records_read >= AIDSUM_WIDE_FROM;
    // The three shared formats are parsed once here, before the pass, and their width must agree
    // with the heading chosen below.
    p.F.parse(p.wide ? "(i4,1x,a15,3i8,I7,F11.4,I11,4x,2I8,I6)" : "(i4,1x,a15,3i6,I7,F11.4,I11,4x,I6,I6)");
    p.V.parse(p.wide ? "(i4,1x,a15,3i8,g12.4,g10.4,2g11.4,2I8)" : "(i4,1x,a15,3i6,g12.4,g10.4,2g11.4,I6,I6)");
    p.S.parse(p.wide ? "(I4,1x,A15,I8,1x,A)" : "(I4,1x,A15,I6,1x,A)");
    if (p.print) {
      UNIT_WRITE(p.unit, "");
      UNIT_WRITE(p.unit, std::string("  Model term") + std::string(10, ' ') +
                             (p.wide ? "  Size   #miss   #zero   MinNon0    Mean      MaxNon0  StndDevn"
                                     : "Size #miss #zero   MinNon0    Mean      MaxNon0  StndDevn"));
    }
    summary_pass(p);
  }

  // On every way out: the tables later stages read are allocated.
  if (!a.qtl_weights.allocated()) a.qtl_weights.adopt({}, 4, 0, 1, 1);
  if (!a.special_terms.allocated()) a.special_terms.adopt({}, 3, 0, 1, 1);
  if (p.print && p.unit == pp_default_unit()) pp_flush_unit(p.unit);
  // Errors that let the pass run to its end stop the caller now.
  if (p.first_deferred > 0 && !eh.terminate) {
    // The first deferred message is promoted and its details are copied to the handler, as if it
    // had terminated when raised. If a later error has already terminated the handler, that error
    // stays the reported cause.
    ERROR_MESSAGE& m = eh.message(p.first_deferred);
    m.terminate = true;
    eh.terminate = true;
    eh.terminated_in = m.routine;
    eh.terminate_etype = m.etype;
    eh.terminate_code = m.ecode;
  }
}

}  // namespace miv
